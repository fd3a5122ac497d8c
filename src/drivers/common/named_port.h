// Frame of the drivers that serve named ports: the TSL network builds (TCP server and
// UDP, drivers/umd/rdutsls_frame.h) and the name-exchange servers (switcher names and
// tally logger, drivers/names/names_srvport.h). A driver port is the part of a
// device's name before "::" (else the driver's default name); each port has a control
// block, a task, the lists of changed, new, evaluated and registered devices, pending
// removal requests, a start-up wait, a hold-off and (when the driver has one) a slot
// that sends the head of the device list once a second and moves it to the tail.
//
// A driver gives what is its own through a table of operations: the transport (open,
// close for standby, close at removal, the output of a changed device, the slot's
// send, admission), its per-port state beside the frame's (a control block derived
// from NPORT_CTRL), its info words, its activity LED and its debug lines. Every
// operation receives the driver, so a family of drivers fills the table once.
//
// Locks: the driver lock (set-up, port creation, port removal and the task's exit
// check) before the port lock; inside them cs_direct_text before cs_changed_rdu, and
// the device-record locks innermost. Both locks are recursive.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "comm/tcpip/comerr.h"
#include "exec/exec.h"
#include "exec/rws.h"
#include "platform/report.h"
#include "qmx_types.h"
#include "queue/queue.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "tally/exp.h"

// The port's status-device queue users, one per list.
constexpr WORD NPORT_USER_NEW = 0;
constexpr WORD NPORT_USER_CHANGED = 1;
constexpr WORD NPORT_USER_DEVICES = 2;
constexpr WORD NPORT_USER_EVALUATE = 3;
constexpr WORD NPORT_USERS = 4;
constexpr WORD NPORT_REMOVE_SLOTS = 256;
constexpr size_t NPORT_REMOVE_ADDRESS_SIZE = 29;  // 28 characters and NUL
constexpr size_t NPORT_NAME_SIZE = 28;            // port names: 27 characters and NUL
constexpr DWORD NPORT_SEND_TIMEOUT_MS = 250;
constexpr DWORD NPORT_LED_OPEN_MS = 10000;  // the LED's time-out when the task opens the port
constexpr DWORD NPORT_LED_MS = 4000;        // each start-up step (and each active pass where asked)

// One driver port: what the frame keeps of it. A driver derives its own control block
// from it. A port exists (`in_use`) from the set-up that names it until its task
// removes it.
struct NPORT_CTRL {
  std::atomic<TASKHDL> task_no{TASK_NONE};
  MAILBOX rdy{};
  MAILBOX startup{};
  QUEUE_START changed_rdu{0xFFFF, 0xFFFF};
  QUEUE_START new_rdu{0xFFFF, 0xFFFF};
  QUEUE_START device_list{0xFFFF, 0xFFFF};
  QUEUE_START evaluation_list{0xFFFF, 0xFFFF};  // under the status-device queues' lock
  std::deque<WORD> removed_rdu;                 // removal slots, under the driver's cs_removed_rdu
  std::atomic<LONG> holdoff_time{0};
  LONG startup_time = 10000;  // under cs_startup
  std::recursive_mutex cs_new_rdu, cs_changed_rdu, cs_startup, cs_direct_text, cs_evaluate;
  RW_SEMAPHORE port_rws{};
  BOOL evaluation_request = FALSE;  // under cs_evaluate
  char port_name[NPORT_NAME_SIZE] = "";
  SDVIDX sdvalloc_port = 0x17FF0FFF;
  WORD sdv_queue_user[NPORT_USERS] = {8192, 8192, 8192, 8192};
  bool in_use = false;
  WORD ip_port = 0;                     // the IP port found when the port was made
  std::atomic<BOOL> active{TRUE};       // the changeover state the task last acted on
  std::atomic<bool> evaluating{false};  // a pass is evaluating a new device
};

struct NPORT_DRIVER;

// What a driver does beside the frame's steps. Null slots do nothing unless said.
struct NPORT_OPS {
  // Opens the transport (task start and going active); FALSE on failure.
  BOOL (*port_setup)(NPORT_DRIVER& d, WORD port);
  // Closes the transport for standby (the frame empties the lists itself).
  void (*standby)(NPORT_DRIVER& d, WORD port);
  // Closes the transport when the port is removed (under both locks).
  void (*port_close)(NPORT_DRIVER& d, WORD port);
  // The driver's own state of every port at the driver's start.
  void (*port_init)(NPORT_DRIVER& d, WORD port);
  // The IP port a port made for the device takes.
  WORD (*ip_port_of)(NPORT_DRIVER& d, WORD device_model, SDVIDX index);
  // A new port was made for the device (its frame state set; under both locks): the
  // driver's own state of the port, with the address the set-up was given.
  void (*port_created)(NPORT_DRIVER& d, WORD port, SDVIDX index, DWORD address);
  // The port was removed (under both locks): the driver's own state goes.
  void (*port_removed)(NPORT_DRIVER& d, WORD port);
  // A device was registered (its words written; under both locks).
  void (*registered)(NPORT_DRIVER& d, WORD port, SDVIDX index);
  // A device was taken off the device list by a removal request (under both locks).
  void (*unregistered)(NPORT_DRIVER& d, WORD port, SDVIDX index);
  // After the start-up wait: the driver's console line and its own start.
  void (*started)(NPORT_DRIVER& d, WORD port);
  // After `started`, on an active unit (null: the frame does not ask the changeover
  // before the main loop). A unit that starts as standby empties the lists and closes
  // the transport for standby instead.
  void (*first_pass)(NPORT_DRIVER& d, WORD port);
  // The start of the main loop.
  void (*loop_start)(NPORT_DRIVER& d, WORD port);
  // The start of each pass, before its wait.
  void (*pass_begin)(NPORT_DRIVER& d, WORD port);
  // Each active pass after the removal step, with the ms passed since the previous
  // pass (under the port lock): admission and the client timer; TRUE asks for a
  // refresh of every device.
  bool (*pass_step)(NPORT_DRIVER& d, WORD port, DWORD elapsed_ms);
  // Sends the device of the slot (under the port lock; null: no slot).
  void (*slot)(NPORT_DRIVER& d, WORD port, SDVIDX index);
  // Sends the message of a changed device (under the port lock). Null: changed devices
  // are dropped, their names go out in their slot.
  COMERR (*output)(NPORT_DRIVER& d, WORD port, SDVIDX index);
  // The change post of an evaluation that changed a device (null: nport_change_post).
  void (*change_post)(NPORT_DRIVER& d, SDVIDX index);
  // Each device of a refresh before it is queued (under the port lock).
  void (*refresh_device)(NPORT_DRIVER& d, WORD port, SDVIDX index);
  // Keeps the port's activity LED lit for `ms` more.
  void (*led_update)(NPORT_DRIVER& d, WORD port, DWORD ms);
  // The port's activity LED goes (after standby and port_close).
  void (*led_release)(NPORT_DRIVER& d, WORD port);
  // The debug line of a set-up refused for a device of another status-device port,
  // with the port's status-device port.
  void (*debug_other_port)(NPORT_DRIVER& d, SDVIDX index, SDVIDX port_sdv);
  // The debug line of a pass that takes a new device.
  void (*debug_new)(NPORT_DRIVER& d);
};

// The status-display read-back requested after a device's evaluation.
enum class NPORT_SDR_UPDATE : BYTE { NONE, CHANGED, ALWAYS };

// Info words of a registered device.
struct NPORT_WORDS {
  WORD marker;  // the driver's marker while registered
  WORD port;    // its driver port
  WORD node;    // its node in the device list
};

// A driver's names and texts.
struct NPORT_NAMES {
  const char* tag;                // "RDUTSLS": debug lines
  const char* default_port_name;  // "RDUTSLS~"
  const char* lock_name;          // driver lock
  const char* port_lock_name;     // port locks: name and port number
  const char* too_many_ports;     // WARNING when no driver port is free
  const char* other_sdv_port;     // WARNING for a device of another status-device port
  const char* startup_done;       // console line after the start-up wait (the driver's `started`)
};

struct NPORT_CONFIG {
  NPORT_NAMES names;
  const char* id_out_of_range;    // WARNING for an ID above max_id
  WORD model;
  WORD marker;
  NPORT_WORDS words;
  WORD ports;
  WORD max_id;             // IDs above are refused
  BOOL refuse_no_address;  // set-up refuses an address of 0 or all-ones
  BOOL too_many_result;    // set-up's result when no driver port is free
  bool new_devices;        // set-up queues the device for an evaluation of its own
  bool evaluate_all;       // without the tally engine's queue logic a request evaluates every device
  NPORT_SDR_UPDATE sdr_update;
  bool new_sdr_update;           // a new device's evaluation asks for the read-back once more
  bool led_each_pass;            // each active pass keeps the LED lit
  bool slot_restart_on_standby;  // standby restarts the slot's second
  // A removal request takes its slot under the port lock that unlinks the device (a
  // task ending on the emptied list gives it back); otherwise after the locks.
  bool remove_slot_with_unlink;
  bool request_port_check;  // an evaluation request checks the device's status-device port (FATAL)
  BOOL debug_task;          // the port task's debug-task flag
  DWORD startup_step_ms;
  DWORD (*ms)(DWORD nominal_ms);                           // the driver folder's time seam
  BOOL (*local_active)(WORD node, BOOL simulate_allowed);  // the changeover state
  bool (*debug_lines)();
  const UNIT_SDV* unit;  // the status-device unit of the driver's evaluations
  EXEC_TASK_ENTRY task;  // the driver's task entry (argument: the port)
  NPORT_OPS ops;
};

// A driver: its configuration and driver-wide state. A driver's own structure derives
// from it. Never destroyed (its tasks run until the process ends).
struct NPORT_DRIVER {
  template <class CTRL>
  NPORT_DRIVER(const NPORT_CONFIG& config, CTRL* control) : cfg(config) {
    static_assert(std::is_base_of_v<NPORT_CTRL, CTRL>);
    for (WORD p = 0; p < cfg.ports; ++p) port_ctrl.push_back(&control[p]);
  }
  NPORT_DRIVER(const NPORT_DRIVER&) = delete;
  NPORT_DRIVER& operator=(const NPORT_DRIVER&) = delete;
  const NPORT_CONFIG cfg;
  std::vector<NPORT_CTRL*> port_ctrl;  // the frame's part of each port's control block
  RW_SEMAPHORE rws{};
  std::vector<WORD> free_ports;       // a stack: port 0 handed out first
  std::map<std::string, WORD> names;  // port names in use
  std::recursive_mutex cs_removed_rdu;
  std::vector<WORD> remove_free;  // free removal slots (a stack)
  char remove_address[NPORT_REMOVE_SLOTS][NPORT_REMOVE_ADDRESS_SIZE] = {};
  std::atomic<uint64_t> changed_ports{0};  // bit n: port n has changed devices waiting
  bool initialised = false;
};

// The status-device unit of a driver's evaluations, with the driver's port lookup.
constexpr UNIT_SDV nport_unit(WORD (*get_pport)(SDVIDX)) {
  return UNIT_SDV{
      .type = EXP_STATDEV,
      .get_name = statdev_get_name,
      .get_size = statdev_get_size,
      .get_id = statdev_get_id,
      .get_model = [](SDVIDX index) -> int { return statdev_get_model(index); },
      .get_pport = get_pport,
      .get_port_idx = statdev_get_port_idx,
      .get_variable_handle = statdev_get_variable_handle,
      .clock_assignment_setup = [](SDVIDX) {},
      .clock_assignment_check = [](SDVIDX) {},
      .cmdvar_event = [](SDVIDX, WORD) {},
  };
}

// Calls fn(index) for every device of the port's device list, in order; stops at a
// node that is its own successor (FATAL). Under the port lock.
template <typename F>
void nport_device_walk(NPORT_CTRL& c, F fn) {
  const WORD user = c.sdv_queue_user[NPORT_USER_DEVICES];
  for (WORD node = c.device_list.start; node != 0xFFFF;) {
    SDVIDX index = SDVIDX_NULL;
    const WORD next = queueSDV_forward(user, &index, node);
    if (next == node) {
      REPORT_ERROR(RPT_FATAL, "");
      return;
    }
    fn(index);
    node = next;
  }
}

// ---- Driver-table operations ----

BOOL nport_init(NPORT_DRIVER& d);
// Registers a device with the driver port of its port name. FALSE (WARNING) for an
// address of 0 or all-ones where refuse_no_address; too_many_result (WARNING) when no
// driver port is left for its port name; TRUE when an ID above max_id leaves it
// unregistered (WARNING); FALSE (WARNING, nothing bound) for a device of another
// status-device port than the port's devices.
BOOL nport_setup(NPORT_DRIVER& d, DEVIDX index, WORD device_model, DWORD address);
void nport_change_fnc(NPORT_DRIVER& d);

// ---- Posting, evaluation, removal ----

void nport_change_post(NPORT_DRIVER& d, SDVIDX index);
void nport_new_post(NPORT_DRIVER& d, SDVIDX index);
// Queues a registered device for a single evaluation by its port's task (a device of
// another driver or model, or a port without task: nothing). TRUE.
BOOL nport_evaluation_request(NPORT_DRIVER& d, UNIT_TYPE display_type, SDTYPE sd_type, SDVIDX index);
// Queues every device of the port as changed, each through ops.refresh_device first
// (under the port lock).
void nport_post_every_device(NPORT_DRIVER& d, WORD port);
// Takes a device off its port's list and queues the removal of its address. FALSE for
// a device not registered, without address or when no removal slot is free
// ("Too many RDUs removed").
BOOL nport_remove_request(NPORT_DRIVER& d, SDVIDX index);
// A device-list node of the port (under the port lock): TRUE while its device is the
// port's; otherwise the node is stale (its device went, or its record became another
// device's, without the driver's removal) and is taken off the list: FALSE, and the
// caller sends nothing for it.
bool nport_device_check(NPORT_DRIVER& d, WORD port, SDVIDX index, WORD node);
// The device's driver port while it is registered; d.cfg.ports otherwise.
WORD nport_get_port(const NPORT_DRIVER& d, SDVIDX index);

// ---- The task ----

// The port task's body (never returns while the port lives; ends the task).
DWORD nport_task(NPORT_DRIVER& d, WORD port);

// ---- Inspection ----

WORD nport_port_of(NPORT_DRIVER& d, const char* port_name);  // d.cfg.ports when none
TASKHDL nport_task_no(const NPORT_DRIVER& d, WORD port);
// TRUE when the port has no new device left to evaluate and no pass is evaluating one.
bool nport_new_devices_done(NPORT_DRIVER& d, WORD port);
// Free removal slots of the driver.
size_t nport_remove_free_count(NPORT_DRIVER& d);
// TRUE while the port has changed devices waiting.
bool nport_changed_bit(const NPORT_DRIVER& d, WORD port);
