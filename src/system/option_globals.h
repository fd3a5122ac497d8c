// Settings and services of subsystems that are not in the tree yet, which the start-up
// options, the watchdog and the system check set or call.
//
// This is the one place for them. Each entry names the area that will own it; when
// that area is built it defines the entry in its own module and the line here goes.
// Values are the units' initial settings. The settings are plain variables written
// by the option processor on the main thread before any task runs (and, at run time,
// by whichever task writes "_SYSVAR_QMXARG"); each is written in one store.
//
// The stand-in services at the end keep just enough state for the option processor
// and its tests: the disabled models and types, the last call of each service.
#pragma once

#include <cstddef>

#include "memory/arraysize.h"
#include "platform/crash.h"
#include "platform/screen.h"
#include "qmx_types.h"
#include "sysvar_type.h"

// ---- Supervisor main loop (owned by app/, the supervisor) ----
extern BOOL autoreboot_enable;    // a watched program or option file change reboots the unit (FALSE)
extern BOOL system_context_dump;  // context dump after device-create events (FALSE)
extern LONG xover_sim_timer;      // ms to the next simulated changeover toggle; 0 off


// ---- Threads (owned by src/exec/thread*) ----
extern int ThreadPriorityCeiling;  // accepted 0-99 (50); no further effect

// ---- Debug output ----
// Written by the debug console (src/diag/); read by the network drivers' traces.
extern DWORD debug_ipaddress;  // address selected for diagnostics (0)

// ---- Local screen and crash handling ----
// vga_output (platform/screen.h), coredump_create and coredump_backtrace
// (platform/crash.h) are core variables the options write.

// ---- Debug console settings read below it ----
// Written by the debug console (src/diag/) and the start-up options; comm, tally and
// the display drivers read the channel and the index.
extern WORD debug_channel;                            // logical port traced; 255 every port
extern WORD debug_index;                              // the console's index (65535)
extern int dbg_test_mode;                             // keyboard test mode (0)
extern int dbg_test_command;                          // pending test-mode command (0 none)
extern int sharedCpuno;                               // shared core shown on the system page (-1)

// ---- Configuration store and console protocol (owned by src/config/) ----
extern BOOL cfg_file_fast_save;  // fast (TRUE) or secure (FALSE) record saving (TRUE)
// Installs the console-over-TCP listening socket of user 0 or 1: system_hooks row
// qmvnet_server_setup2 (stand-in: records it).

// ---- Communication ports and transports (owned by src/comm/) ----
constexpr size_t COMTCPIP_DEVICE_NAME_SIZE = 10;
extern DWORD comtcpip_default_ip_address[4];  // default IP addresses (0)
extern char comtcpip_str_vidiru_network_device[COMTCPIP_DEVICE_NAME_SIZE];
extern char comtcpip_str_gblnet_network_device[COMTCPIP_DEVICE_NAME_SIZE];
extern char comtcpip_str_ndfhdl_network_device[COMTCPIP_DEVICE_NAME_SIZE];
extern char comtcpip_str_web_network_device[COMTCPIP_DEVICE_NAME_SIZE];
extern BOOL comtcpip_use_onboard_network_device;  // TRUE
extern BOOL TCPIP_connect_delay;                  // TRUE
extern WORD TCPIP_connect_delay_time;             // ms (200)
extern WORD my_interface_no_update;               // requested interface number; 56 none
// Marking a driver-table model disabled (exact, case-sensitive name) and the CPU
// status LED: system_hooks rows comm_device_disable, cpuled_register, cpuled_update.
// TRUE when the stand-in comm_device_disable has disabled `model_name`.
BOOL comm_device_disabled(const char* model_name);

// ---- Router state (owned by src/router/) ----
// name_tally_area_count (memory/arraysize.h) is a core variable the options write.

// ---- Tally engine, variables and system variables (owned by src/tally/) ----
extern BOOL exp_auto_variable_enable;               // TRUE
extern BOOL expression_evaluation_lock;             // FALSE
extern BOOL gpi_prioritization_lock;                // TRUE
extern BOOL process_TATT_variables;                 // FALSE

// Stand-ins of the system-variable services (the SYSTEM_HOOKS rows sysvar_printf,
// system_variable_name and system_variable_execute) until the variable store is
// wired: a small list of the platform's own rows.
namespace system_standin {
// As glbvar_printf (exec_hooks row) into "_READVAR_" + the row's name without its
// "_SYSVAR_" prefix; a type without a row sets nothing.
void sysvar_printf(SYSVAR_TYPE type, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The system variable's name ("" when the type has no row).
const char* system_variable_name(SYSVAR_TYPE type);
// Runs the handler of system variable `name` (names not starting "_SYSVAR" ignored):
// the maintenance variables (viz1000_variable_hdlr), "_SYSVAR_DEBUG_FILE"
// (main_variable_hdlr) and the prefix row "_SYSVAR_QMXARG" (qmxarg_check).
void system_variable_execute(const char* name, const char* cmd);
}  // namespace system_standin

// ---- Status devices (owned by src/statdev/) ----
extern BOOL statdev_console1_mvp_address;  // FALSE
extern BOOL statdev_delete_enable;         // FALSE
extern BOOL tally_refresh_in_tally_task;   // FALSE
// Marking a status-device type disabled: system_hooks row statdev_type_disable.
// TRUE when the stand-in statdev_type_disable has disabled `type_name`.
BOOL statdev_type_disabled(const char* type_name);

// ---- GPI and panel I/O (owned by src/gpi/) ----
extern DWORD tcp5312_wait_msec;                   // 1,000
extern WORD dio5312_output_change_queue_limit;    // 2,000
extern LONG dio5312_output_change_queue_timeout;  // 30,000

// ---- Web server (owned by src/web/) ----
// webserver_enable and websocket_task_priority: src/web/web_options.h; the system
// check switches the server on through the system_hooks row webserver_enable_set.
// Until the web server is wired the row's default keeps the value written (TRUE at
// start and after option_standins_reset), which this reads back.
BOOL webserver_enable_written();
extern WORD webserver_version;       // web console version; 201 with the version-2 marker

// ---- Multi-unit networking and external ports (owned by src/net/) ----
enum CFGTXF : DWORD {
  CFGT_NONE = 0,
  CFGT_BKP = 1,
  CFGT_EXP = 2,
  CFGT_WBC = 4,
  CFGT_WBN = 8,
  CFGT_WBUP = 16,
  CFGT_QMX = 3,
  CFGT_ALL = 7,
  CFGT_MSK = 31,
};
extern DWORD cfg_transfer_enable;             // CFGTXF bits (0)
extern BOOL vidiru_config_share;              // TRUE
extern BOOL vidiru_backup_xpt_update_enable;  // TRUE
extern BOOL vidiru_orq_enable;                // FALSE
// extport_enable, ExtPortHoldOpen, ExtPortCfgSave and console2_comm_*:
// src/net/extport_options.h; "console2_enable=on" sets extport_enable through the
// system_hooks row extport_enable_set.
extern BOOL FtpServerHold;                    // FALSE

// ---- Front panel and changeover (owned by src/panel/) ----
// The panel's ports, boot loader, data-event queue and changeover mode settings:
// panel/panel_options.h.
// The front-panel controller's watchdog time-out: system_hooks row
// zez_set_watchdog_update.

// ---- Drivers (owned by src/drivers/...) ----

// ---- Stand-ins of the services above (defaults of their system_hooks rows) ----
namespace system_standin {
// Records every name and takes it (no driver table / type table to check it against).
BOOL comm_device_disable(const char* model_name);
BOOL statdev_type_disable(const char* type_name);
// Keeps the value (webserver_enable_written reads it).
void webserver_enable_set(BOOL enable);
// Remember the last call.
void cpuled_register(WORD user, WORD colour1, WORD colour2);
void cpuled_update(WORD user, BOOL flag);
void qmvnet_server_setup2(WORD user);
void zez_set_watchdog_update(WORD port_no, DWORD timeout);
}  // namespace system_standin

// ---- Stand-in observation for tests of the callers ----
// Last calls of the stand-in services, so that callers' tests can see them.
struct OPTION_STANDIN_LOG {
  int cpuled_user = -1;
  WORD cpuled_colour1 = 0;
  WORD cpuled_colour2 = 0;
  int cpuled_update_user = -1;
  BOOL cpuled_flag = FALSE;
  int qmvnet_server_user = -1;
  int zez_watchdog_port = -1;
  DWORD zez_watchdog_timeout = 0;
};
extern OPTION_STANDIN_LOG option_standin_log;
// Forgets the disabled models and types and the stand-in log.
void option_standins_reset();
