// Changeover of an A/B pair: the changeover controller's last report, whether this
// unit is the active one, the switch between active and standby, the saved state,
// the configuration-master arbitration, the hold-off and the simulation.
//
// Port data: two bytes kept in one atomic 16-bit word (low byte XoverPortData1, high
// byte XoverPortData2), changed by compare-and-swap on their upper nibbles only and
// read once per query or decision, so that no set bit is lost between the controller
// task and the check task and no query pairs bytes of two reports. Readers take no lock.
//
//   byte 1: 0x80 fault, 0x40 present, 0x20 other unit ready, 0x10 this unit ready
//   byte 2: 0x80 manual, 0x40 absent, 0x20 this unit active, 0x10 side B
//
// The switch sequences reach the lower areas through XOVER_OPS (tests record them).
#pragma once

#include <atomic>

#include "config/cfg_hooks.h"
#include "panel/panel_options.h"
#include "qmx_types.h"

enum XOVER_ACTIVE_STATUS : WORD { XAS_UNKNOWN = 0, XAS_INACTIVE = 1, XAS_ACTIVE = 2 };
enum XOVER_QMX_TYPE : WORD { QMXT_IDLE = 0, QMXT_NOACO = 1, QMXT_A = 2, QMXT_B = 3 };
enum XOVER_QMX_MODE : WORD { QMXM_IDLE = 0, QMXM_NOACO = 1, QMXM_A = 2, QMXM_B = 3, QMXM_N = 4 };
enum XOVER_SIMULATE : WORD { XSIM_OFF = 0, XSIM_ACTIVE = 1, XSIM_INACTIVE = 2 };
// Master events (XME_IDLE 0 and XME_LOCAL_CONSOLE_ONLINE 1 are the configuration
// store's, which sends them).
constexpr WORD XME_MASTER_FROM_FILE = 2;
constexpr WORD XME_SLAVE_FROM_FILE = 3;
constexpr WORD XME_REMOTE_CONSOLE_ONLINE = 4;
static_assert(XME_IDLE == 0 && XME_LOCAL_CONSOLE_ONLINE == 1);

// Port-data bits.
constexpr BYTE XPD1_FAULT = 0x80, XPD1_PRESENT = 0x40, XPD1_REMOTE_READY = 0x20, XPD1_LOCAL_READY = 0x10;
constexpr BYTE XPD2_MANUAL = 0x80, XPD2_ABSENT = 0x40, XPD2_ACTIVE = 0x20, XPD2_SIDE_B = 0x10;

extern std::atomic<WORD> xover_port_data;     // low byte: data 1, high byte: data 2
extern std::atomic<BYTE> XoverPortData2test;  // 0x01 simulation on, 0x20 simulated active
extern BYTE OldXoverPortData1, OldXoverPortData2;
extern std::atomic<int> qmx_vur_detect_state;  // -1 register unreadable, 0/1 active/inactive, 2 none, 3
extern std::atomic<WORD> xover_qmx_type, xover_qmx_mode;
extern std::atomic<WORD> xover_active_status, xover_default_active_status;
extern std::atomic<BYTE> xover_toggle_flag_user;  // 0x01 configuration wait over, 0x02 watchdog
extern std::atomic<BYTE> XoverToggleFlags;        // 0x02: both readiness users enabled
extern std::atomic<short> xover_delay_timer;
extern std::atomic<BOOL> xover_check_permission;
extern BYTE xover_event[4];
extern BOOL xover_master;

// ---- What the switch sequences call below the panel ----
struct XOVER_OPS {
  BOOL (*vidiru_partner)(WORD qmxnode);  // default: no partner
  void (*vidiru_wapi_user_refresh_request)();
  BOOL (*comm_device_restart)(WORD interface_no, WORD physical_port, DWORD address1, DWORD address2, WORD new_model,
                              WORD old_model, const char* format, DEVIDX device_index, BOOL xover_request);
  BOOL (*comm_device_shutdown)(DEVIDX device_index, WORD physical_port, WORD model);
  BOOL (*comm_network_router3)(MEMIDX router_index, BOOL conditional);
  void (*router_outputs_reset)(MEMIDX router_index);
  void (*router_outputs_clear)(MEMIDX router_index);
  BOOL (*router_is_virtual)(MEMIDX router_index);
  void (*router_control_task_shutdown)();
  void (*router_control_task_restart)();
  void (*statdev_shutdown)();
  void (*statdev_restart)();
  void (*dio5311_shutdown)();
  void (*dio5311_restart)();
  void (*zovir_restart)();  // default: nothing (no remote panels yet)
  void (*comled_cancel)();
  void (*tally_calc_post)(WORD origin);
  void (*cfg_setup_wait_start)(WORD user);
  void (*cfg_setup_wait_end)(WORD user);
  void (*set_grace_period)(WORD port_no, WORD period);
  // Stores a configuration record (PD).
  BOOL (*record_store)(WORD mtype, const char* message, WORD message_length, WORD message_source, const char* cfile,
                    int line);
  int (*set_virtual_ip)(WORD netmap, BOOL active);
  unsigned char (*port_read)(LPORT port, unsigned char reg);
  void (*debug_vur_report)(BOOL to_active, int line);
};
extern XOVER_OPS xover_ops;
extern const XOVER_OPS xover_ops_default;

// ---- Start-up and set-up ----
// Readiness: configuration wait not over, watchdog enabled; controller absent; no
// tasks; delay and simulation zero; watchdog users reset. TRUE.
BOOL xover_init();
// A partner (or simulation): the check and watch tasks, both readiness users;
// otherwise the check task is asked to end and the controller is marked absent.
void xover_setup_check();
BOOL _xover_setup(const char* cfile, int line);
BOOL _xover_remove(const char* cfile, int line);
extern std::atomic<TASKHDL> xover_check_task_no, xover_watch_task_no;
// The 60,000 ms watch of a switch (armed at its start, disarmed at its end; a switch
// still running when it runs out is a FATAL report after a thread dump).
extern std::atomic<LONG> xover_watch_timer;
void xover_watch_arm(BOOL armed);
// The stored configuration is loaded: the check task may decide.
void xover_check_activate();

// The start-up row's and the configuration store's forms (no result).
void xover_init_step();
void xover_master_event_post(WORD event);

// ---- Controller reports ----
void xover_update(BOOL fault, BOOL manual, BOOL active, BOOL local_b, BOOL local_ready, BOOL remote_ready, int line);
// The board's register: 0x8D of logical port 12 reading 0x88 gives register 0x90 & 3;
// otherwise -1.
int xover_read_state();

// ---- Queries (no lock but the simulation's, only with simulate_allowed) ----
// The queries take the partner test from the unit network's last answer, which this
// refreshes: every set-up check (the supervisor's, every 5,000 ms and on address
// changes) and every pass of the check task call it, so a driver's query never walks
// the unit network's table. TRUE when a partner exists.
BOOL xover_partner_refresh();
BOOL xover_local_active2(WORD qmxnode, BOOL simulate_allowed);
BOOL xover_local_active(WORD qmxnode);
// The tally engine's form: the same for any node.
BOOL xover_local_active_any();
BOOL xover_local_mode();
BOOL xover_present();
BOOL xover_local_B();
BOOL xover_local_master();
BOOL xover_report_ready();
BYTE xover_get_detected_state();
WORD xover_mode_get();
const char* xover_qmx_a_or_b_text();
const char* xover_qmx_active_text();

// ---- Decisions ----
// The change check: a change of fault, present, absent or active makes a decision.
void xover_check();
// The switch decision by mode (messages and actions), then the saved "STATE".
void _xover_execute(int line);
void _xover_active(int line);
void _xover_backup(int line);
void xover_active_execute();
void xover_backup_execute();

// ---- Readiness, hold-off, master, saved records ----
void xover_toggle_enable(WORD user, BOOL enable);
void xover_delay(DWORD delay_time, BOOL refresh);
BOOL xover_master_event(WORD event);
void xover_master_status_save(BOOL master);
void xover_state_save(WORD status);
void xover_saved_status_read(const char* device_name, const char* record_name, const char* info);

// Sees each readiness, hold-off and master-event call as one text line
// ("xover_toggle_enable <user> <0|1>", "xover_delay <ms> <0|1>",
// "xover_master_event <event>"); null: nobody (tests of the callers set it).
extern void (*xover_call_observer)(const char* line);

// ---- Simulation ----
void xover_simulate2(BOOL test);
void xover_simulate3(BOOL test);
void xover_active_simulate();
