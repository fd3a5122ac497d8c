// Frame of the TSL network builds whose driver ports are named groups of displays:
// the TCP server build (rdutsls) and the UDP build (rdutslu). A driver port is the
// part of a display's name before "::" (else the build's default name); each port has
// a control block, a task, the lists of changed, new, evaluated and bound displays,
// pending removal requests, a start-up wait, a hold-off and a background refresh. The
// build gives its transport (open, close for standby, close at removal, send) through
// a table of operations.
//
// Driver words of a display: word 0 the build's marker while bound, word 1 its driver
// port, word 2 its node in the port's device list, double word 3 its pair (all-ones
// when unpaired); the server build also writes its listening port into word 4.
//
// Locks: the driver lock (set-up, port creation, port removal and the task's exit
// check) before the port lock; inside them cs_direct_text before cs_changed_rdu, and
// the display-record locks innermost.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "comm/tcpip/comerr.h"
#include "drivers/umd/umd_netport.h"
#include "exec/exec.h"
#include "exec/rws.h"
#include "queue/queue.h"
#include "qmx_types.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "tally/exp.h"

constexpr WORD TSLN_USER_NEW = 0;
constexpr WORD TSLN_USER_CHANGED = 1;
constexpr WORD TSLN_USER_EVALUATE = 2;
constexpr WORD TSLN_USER_DEVICES = 3;
constexpr WORD TSLN_REMOVE_SLOTS = 256;
constexpr size_t TSLN_REMOVE_ADDRESS_SIZE = 29;  // 28 characters and NUL
constexpr DWORD TSLN_SEND_TIMEOUT_MS = 250;

// One driver port. A port exists (`in_use`) from the set-up that names it until its
// task removes it.
struct TSLN_CTRL {
  std::atomic<TASKHDL> task_no{TASK_NONE};
  MAILBOX rdy{};
  MAILBOX startup{};
  QUEUE_START changed_rdu{0xFFFF, 0xFFFF};
  QUEUE_START new_rdu{0xFFFF, 0xFFFF};
  QUEUE_START device_list{0xFFFF, 0xFFFF};
  QUEUE_START evaluation_list{0xFFFF, 0xFFFF};
  std::deque<WORD> removed_rdu;  // removal slots, under the driver's cs_removed_rdu
  std::atomic<LONG> holdoff_time{0};
  LONG startup_time = 10000;     // under cs_startup
  std::recursive_mutex cs_new_rdu, cs_changed_rdu, cs_startup, cs_direct_text, cs_evaluate;
  RW_SEMAPHORE port_rws{};
  BOOL evaluation_request = FALSE;  // under cs_evaluate
  UMD_NETPORT net;                  // the transmit buffer (no socket table)
  BOOL buddy_logic_enable = FALSE;
  WORD version = 4;
  char port_name[UMD_NAME_SIZE] = "";
  SDVIDX sdvalloc_port = 0x17FF0FFF;
  WORD sdv_queue_user[4] = {8192, 8192, 8192, 8192};
  bool in_use = false;
  WORD ip_port = 0;              // server: listening port; UDP: the port's label
  DWORD ipaddress = 0xFFFFFFFF;  // UDP: the port's label
  std::atomic<BOOL> active{TRUE};  // the changeover state the task last acted on
};

// What a build's task does beside the frame's steps.
struct TSLN_OPS {
  // Opens the transport (task start and going active); FALSE on failure.
  BOOL (*port_setup)(WORD port);
  // Closes the transport for standby (the frame empties the lists itself).
  void (*standby)(WORD port);
  // Closes the transport when the port is removed (under both locks).
  void (*port_close)(WORD port);
  // Sends the transmit buffer for a display; the buffer is empty afterwards.
  COMERR (*send)(WORD port, SDVIDX index, DWORD timeout);
  // After the start-up wait, before the main loop (null: nothing).
  void (*loop_start)(WORD port);
  // After the start-up wait, on an active unit (null: nothing).
  void (*first_pass)(WORD port);
  // Each active pass after the removal step, with the ms passed since the previous
  // pass (null: nothing). The server admits its clients and runs its client timer.
  void (*pass_step)(WORD port, DWORD elapsed_ms);
  // The activity LED with a time-out (null: none).
  void (*led_update)(WORD port, DWORD timeout_ms);
};

// The message former of a build.
typedef WORD (*TSLN_FORM)(SDVIDX index, char* text, WORD tally_bits, BYTE colour1, BYTE colour2, WORD justify,
                          WORD version);

struct TSLN_CONFIG {
  const char* tag;                // "RDUTSLS": reports, debug lines
  const char* default_port_name;  // "RDUTSLS~"
  const char* lock_name;          // driver lock
  const char* port_lock_name;     // port locks: name and port number
  const char* too_many_ports;     // WARNING when no driver port is free
  const char* other_sdv_port;     // WARNING for a display of another status-device port
  const char* startup_done;       // console line after the start-up wait
  WORD model;
  WORD marker;
  WORD ports;
  BOOL refuse_no_address;  // set-up refuses an address of 0 or all-ones
  BOOL write_word4;        // word 4 takes the listening port
  BOOL pair_always;        // the halves pair whenever double word 3 names a display
  DWORD startup_step_ms;
  TSLN_FORM form;
  const UNIT_SDV* unit;  // the status-device unit of the build's evaluations
  EXEC_TASK_ENTRY task;  // the build's task entry (argument: the port)
  TSLN_OPS ops;
};

// A build: its configuration and driver-wide state. Never destroyed (its tasks run
// until the process ends).
struct TSLN_DRIVER {
  explicit TSLN_DRIVER(const TSLN_CONFIG& config, TSLN_CTRL* control) : cfg(config), ctrl(control) {}
  const TSLN_CONFIG& cfg;
  TSLN_CTRL* const ctrl;
  UMD_NETPORT_TEXTS texts{};
  RW_SEMAPHORE rws{};
  std::vector<WORD> free_ports;          // a stack: port 0 handed out first
  std::map<std::string, WORD> names;     // port names in use
  std::recursive_mutex cs_removed_rdu;
  std::vector<WORD> remove_free;         // free removal slots (a stack)
  char remove_address[TSLN_REMOVE_SLOTS][TSLN_REMOVE_ADDRESS_SIZE] = {};
  std::atomic<uint64_t> changed_ports{0};
  bool initialised = false;
};

class TslnDriverLock {
 public:
  explicit TslnDriverLock(TSLN_DRIVER& d) : d_(d) { rws_lockw(&d_.rws); }
  ~TslnDriverLock() { rws_unlockw(&d_.rws); }
  TslnDriverLock(const TslnDriverLock&) = delete;
  TslnDriverLock& operator=(const TslnDriverLock&) = delete;

 private:
  TSLN_DRIVER& d_;
};
class TslnPortLock {
 public:
  TslnPortLock(TSLN_DRIVER& d, WORD port) : rws_(&d.ctrl[port].port_rws) { rws_lockw(rws_); }
  ~TslnPortLock() { rws_unlockw(rws_); }
  TslnPortLock(const TslnPortLock&) = delete;
  TslnPortLock& operator=(const TslnPortLock&) = delete;

 private:
  RW_SEMAPHORE* rws_;
};

// The status-device unit of a build's evaluations, with the build's port lookup.
constexpr UNIT_SDV tsln_unit(WORD (*get_pport)(SDVIDX)) {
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

// ---- Driver-table operations ----

BOOL tsln_init(TSLN_DRIVER& d);
BOOL tsln_setup(TSLN_DRIVER& d, DWORD device_address1, WORD device_model, DEVIDX index);
void tsln_change_fnc(TSLN_DRIVER& d);

// ---- Posting, evaluation, removal ----

void tsln_change_post(TSLN_DRIVER& d, SDVIDX index);
void tsln_new_post(TSLN_DRIVER& d, SDVIDX index);
BOOL tsln_evaluation_request(TSLN_DRIVER& d, UNIT_TYPE display_type, SDTYPE sd_type, SDVIDX index);
void tsln_evaluate(TSLN_DRIVER& d, WORD port);
// Posts every display of the port as changed (under the port lock).
void tsln_post_every_display(TSLN_DRIVER& d, WORD port);
BOOL tsln_remove_request(TSLN_DRIVER& d, SDVIDX index);
BOOL tsln_remove_execute(TSLN_DRIVER& d, WORD port);
// Empties the changed, new and evaluation lists and discards the port's removal
// requests (standby and port removal).
void tsln_lists_empty(TSLN_DRIVER& d, WORD port);
// The display's driver port while it is bound; d.cfg.ports otherwise.
WORD tsln_get_port(const TSLN_DRIVER& d, SDVIDX index);

// ---- Output and the task ----

// Forms the display's message (with its pair) into the buffer and sends it.
COMERR tsln_message_output(TSLN_DRIVER& d, WORD port, SDVIDX index);
// The port task's body (never returns while the port lives; ends the task).
DWORD tsln_task(TSLN_DRIVER& d, WORD port);

// ---- Inspection ----

WORD tsln_port_of(TSLN_DRIVER& d, const char* port_name);  // d.cfg.ports when none
TASKHDL tsln_task_no(const TSLN_DRIVER& d, WORD port);
// TRUE when the port has no new display left to evaluate and no pass is evaluating one.
bool tsln_new_displays_done(TSLN_DRIVER& d, WORD port);
bool tsln_debug_lines();
