// The serial RDU port driver: driver-table rows RDUHDLR (91) and VEZIZOD (118).
//
// Per logical port it keeps the list of displays, four work queues (changed, new,
// evaluation, removed) and one port task that decides what to send and when; the
// composer, ID writers and transmit path of rdu_msge.h carry the bytes.
//
// Life of a port: idle until its first display's set-up starts the port task, which
// installs the serial port and the transmit task, waits until 10 s after the last
// set-up, sends the ID reset and every display's ID, clock map and content (five per
// pass), starts the clocks and enters its main loop: changed displays all in one pass,
// new displays and zero IDs of removed ones one per pass, one background refresh a
// second. When the device list and the removed queue are both empty the task takes
// the port down and ends.
//
// Locks: the status-device port-list lock, then the port's comm-port lock, then
// cs_direct_text, cs_changed_rdu; cs_removed_rdu always inside the comm-port lock.
// A removal takes the comm-port lock of the display's port before it unlinks it.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include "comm/comm_driver.h"
#include "comm/comm_model.h"
#include "drivers/display/rdu_msge.h"
#include "queue/queue.h"
#include "sysvar_type.h"

namespace rdu_msge {

constexpr WORD RDU_REMOVE_SLOTS = 256;
constexpr WORD RDU_PORT_FORMAT_SIZE = 20;
constexpr WORD RDU_INFO_MARKER = 0xAAAA;   // info word 0 while a display is listed
constexpr WORD RDU_EVENT_COUNTERS = 128;

// The port's lists and task, beside the transmit fields of rdu_msg_ctrl.
struct RDU_PORT_CTRL {
  MAILBOX rdu_tx_rdy;                 // set up, not used otherwise
  WORD comm_port_lookup;              // 0xFFFF
  std::atomic<WORD> clock_refresh_count;   // clock assignments still to send
  std::atomic<bool> clock_refresh_update;  // a full clock refresh is due
  MAILBOX rdy;                        // wakes the port task
  MAILBOX startup;                    // never posted; the start-up wait steps on it
  std::atomic<TASKHDL> task_no;       // the port task; TASK_NONE none
  QUEUE_START changed_rdu;            // cs_changed_rdu
  QUEUE_START new_rdu;                // cs_new_rdu
  QUEUE_START device_list;            // the comm-port lock
  std::deque<WORD> removed_rdu;       // removal slots, oldest first; cs_removed_rdu
  QUEUE_START evaluation_list;        // the status-device queue lock
  WORD comled_handle;                 // 0xFFFF none
  char port_format[RDU_PORT_FORMAT_SIZE];  // the comm-port lock
  short rdu_holdoff_time;             // cs_changed_rdu
  short rdu_startup_time;             // cs_startup
  std::recursive_mutex cs_new_rdu, cs_changed_rdu, cs_startup, cs_evaluate;
  BOOL evaluation_request;            // cs_evaluate
  WORD model;                         // the row that set the port up; 141 none
  WORD sdv_queue_user[4];             // new, changed, evaluation, devices
  BOOL users_allocated;
  std::atomic<bool> inmainloop;
  std::atomic<bool> stop;             // asks the port task to end (driver end and tests)
};

extern RDU_PORT_CTRL rdu_port_ctrl[RDU_MSG_PORTS];
extern std::atomic<DWORD> changed_rdu_port;  // bit p: port p has changed displays pending
extern const BOOL rdu_msg_self_tally;        // TRUE: the general tally pass skips this driver
extern BYTE rdu_msg_event[RDU_EVENT_COUNTERS];  // debug counters of the tasks

// Removal pool: address texts waiting for their zero ID; cs_removed_rdu.
extern char rdu_remove_request_list[RDU_REMOVE_SLOTS][RDU_MSG_ADDRESS_SIZE];
extern WORD rduremfreelist[RDU_REMOVE_SLOTS];
extern WORD rduremtop;
extern std::recursive_mutex cs_removed_rdu;
// Manual-reset event the time-code reader signals at frame 12 of every second.
extern HANDLE rdu_msg_tcr_event;

// Points where tests hold the port task (null: none). `background_held`: the task
// has unlinked the head of the device list for a background refresh and holds it.
// `exit_decided`: the task has decided to stop the port, under the locks;
// `exit_unlocked`: it has stopped the port and let the locks go, and ends next.
struct RDU_PORT_SEAMS {
  void (*background_held)(LPORT logical_port);
  void (*exit_decided)(LPORT logical_port);
  void (*exit_unlocked)(LPORT logical_port);
};
extern RDU_PORT_SEAMS rdu_port_seams;

// ---- Driver start and end ----

// The transmit side, the removal pool, direct text and every port's fields; the timer
// task and the time-code frame event. TRUE.
BOOL rdu_msg_init();
// Ends every port task and the timer task and closes the driver's ports (program end
// and tests); rdu_msg_init may follow.
void rdu_msg_shutdown();

// ---- Driver-table operations ----

BOOL rdu_msg_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX status_device_index, BOOL first_device);
BOOL rdu_msg_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
void rdu_msg_register(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc);
void rdu_msg_prelock(BOOL lock);
void rdu_msg_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);

// ---- Calls of the status-device core, the tally engine and the clocks ----

void rdu_msg_change_post(SDVIDX statdev_index);
BOOL rdu_msg_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD pport, SDVIDX statdev_index);
BOOL rdu_direct_text_setup(SDVIDX statdev_index, WORD logical_port, const char* text);
void rdu_msg_new_device();
void rdu_msg_clock_update_request();
void rdu_msg_intensity_update();
BOOL rdu_msg_busy();
BOOL rdu_msg_port_used(WORD logical_port);
// Retired port iterators: lock is a FATAL report; both TRUE.
BOOL rdu_msg_port_lock(LPORT* lport, WORD* current, WORD* next);
BOOL rdu_msg_port_unlock(LPORT lport, WORD* current, WORD* next);
void rdu_msg_variable_hdlr(SYSVAR_TYPE type, const char* str);
// The port's parameter string ("RDU:name=value;..."); only while the port task runs.
void rdu_msg_paramset_fnc(LPORT logical_port, const char* str);

// ---- Inner steps (the port task; exposed for tests) ----

BOOL _rdu_remove_request(SDVIDX statdev_index);
BOOL _rdu_remove_execute(LPORT logical_port);
BOOL rdu_port_setup(LPORT logical_port);
BOOL rdu_port_remove(LPORT logical_port);
void _rdu_msg_evaluate(LPORT logical_port);


extern const DRIVER_DESC rdu_msg_driver;  // serial RDU displays: how the lower areas reach it (comm/comm_driver.h)
}  // namespace rdu_msge
