// Frame of the name-exchange drivers that serve a TCP port per port name: the
// switcher-names server and the tally logger server. A server port is the part of a
// device's name before "::" (else the driver's default name); each has a control
// block, a task, the lists of changed, new, evaluated and registered devices, pending
// removal requests, a start-up wait, a hold-off and (when the driver has one) a slot
// that sends the head of the device list once a second and moves it to the tail. The
// driver gives its transport (open, close for standby, close at removal, the output of
// a changed device, the slot's send, admission) through a table of operations, and the
// positions of its info words.
//
// Locks: the driver lock (set-up, port creation, port removal and the task's exit
// check) before the port lock; inside them cs_direct_text before cs_changed_rdu, and
// the device-record locks innermost.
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

constexpr WORD NSRV_USER_NEW = 0;
constexpr WORD NSRV_USER_CHANGED = 1;
constexpr WORD NSRV_USER_DEVICES = 2;
constexpr WORD NSRV_USER_EVALUATE = 3;
constexpr WORD NSRV_USERS = 4;
constexpr WORD NSRV_REMOVE_SLOTS = 256;
constexpr size_t NSRV_REMOVE_ADDRESS_SIZE = 29;  // 28 characters and NUL
constexpr DWORD NSRV_SEND_TIMEOUT_MS = 250;
constexpr WORD NSRV_LED_NONE = 0xFFFF;
constexpr DWORD NSRV_LED_OPEN_MS = 10000;  // the LED's time-out when the task opens the server
constexpr DWORD NSRV_LED_MS = 4000;        // each start-up step, and each write a client took
constexpr LONG NSRV_LED_REGISTER_MS = 30000;

// One server port. A port exists (`in_use`) from the set-up that names it until its
// task removes it.
struct NSRV_CTRL {
  std::atomic<TASKHDL> task_no{TASK_NONE};
  MAILBOX rdy{};
  MAILBOX startup{};
  QUEUE_START changed_rdu{0xFFFF, 0xFFFF};
  QUEUE_START new_rdu{0xFFFF, 0xFFFF};
  QUEUE_START device_list{0xFFFF, 0xFFFF};
  QUEUE_START evaluation_list{0xFFFF, 0xFFFF};  // under the status-device queues' lock
  std::deque<WORD> removed_rdu;  // removal slots, under the driver's cs_removed_rdu
  std::atomic<LONG> holdoff_time{0};
  LONG startup_time = 10000;  // under cs_startup
  std::recursive_mutex cs_new_rdu, cs_changed_rdu, cs_startup, cs_direct_text, cs_evaluate;
  RW_SEMAPHORE port_rws{};
  BOOL evaluation_request = FALSE;  // under cs_evaluate
  UMD_NETPORT net;                  // the transmit buffer
  char port_name[UMD_NAME_SIZE] = "";
  SDVIDX sdvalloc_port = 0x17FF0FFF;
  WORD sdv_queue_user[NSRV_USERS] = {8192, 8192, 8192, 8192};
  bool in_use = false;
  WORD ip_port = 0;                // the IP port found when the port was made
  std::atomic<BOOL> active{TRUE};  // the changeover state the task last acted on
  std::atomic<bool> evaluating{false};  // a pass is evaluating a new device
  // The port's activity LED while its server is open (NSRV_LED_NONE: none); written
  // under the port lock, read by the task for its updates.
  std::atomic<WORD> comled_handle{0xFFFF};
};

// What a driver's task does beside the frame's steps.
struct NSRV_OPS {
  // Opens the server (task start and going active); FALSE on failure.
  BOOL (*port_setup)(WORD port);
  // Closes server and clients for standby (the frame empties the lists itself).
  void (*standby)(WORD port);
  // Closes server and clients when the port is removed (under both locks).
  void (*port_close)(WORD port);
  // A new port was made for the device (under both locks; null: nothing).
  void (*port_created)(WORD port, SDVIDX index);
  // The start of the main loop (null: nothing).
  void (*loop_start)(WORD port);
  // The start of each pass, before its wait (null: nothing).
  void (*pass_begin)(WORD port);
  // Each active pass after the removal step, with the ms passed since the previous
  // pass: admission and the client timer; TRUE asks for a refresh of every device.
  bool (*pass_step)(WORD port, DWORD elapsed_ms);
  // Sends the device of the slot (under the port lock; null: no slot).
  void (*slot)(WORD port, SDVIDX index);
  // Registers the port's activity LED when its server opens, with the driver's model,
  // name and device; the handle, COMLED_NO_HANDLE when none was free (null: no LED).
  WORD (*led_register)(WORD port);
  // A device was registered (its words written; under both locks; null: nothing).
  void (*registered)(WORD port, SDVIDX index);
  // Sends the line of a changed device (under the port lock). Null: changed devices
  // are dropped, their names go out in their slot.
  COMERR (*output)(WORD port, SDVIDX index);
  // The change post of an evaluation that changed a device (null: nsrv_change_post).
  void (*change_post)(SDVIDX index);
  // Each device of a refresh before it is queued (under the port lock; null: nothing).
  void (*refresh_device)(WORD port, SDVIDX index);
};

// The status-display read-back requested after a device's evaluation.
enum class NSRV_SDR_UPDATE : BYTE { NONE, CHANGED, ALWAYS };

// Info words of a registered device.
struct NSRV_WORDS {
  WORD marker;  // the driver's marker while registered
  WORD port;    // its server port
  WORD node;    // its node in the device list
};

struct NSRV_CONFIG {
  const char* tag;                // "RDU_GSWR": debug lines
  const char* default_port_name;  // "RDU_GSWR~"
  const char* lock_name;          // driver lock
  const char* port_lock_name;     // port locks: name and port number
  const char* too_many_ports;     // WARNING when no server port is free
  const char* other_sdv_port;     // WARNING for a device of another status-device port
  const char* id_out_of_range;    // WARNING for an ID above max_id
  const char* startup_done;       // console line after the start-up wait
  WORD model;
  WORD marker;
  NSRV_WORDS words;
  WORD ports;
  WORD max_id;  // IDs above are refused
  BOOL too_many_result;     // set-up's result when no server port is free
  WORD (*ip_port_of)(SDVIDX index);  // the IP port a port made for the device takes
  bool new_devices;         // set-up queues the device for an evaluation of its own
  bool evaluate_all;        // without the tally engine's queue logic a request evaluates every device
  NSRV_SDR_UPDATE sdr_update;
  DWORD startup_step_ms;
  bool (*debug_lines)();
  const UNIT_SDV* unit;  // the status-device unit of the driver's evaluations
  EXEC_TASK_ENTRY task;  // the driver's task entry (argument: the port)
  NSRV_OPS ops;
};

// A driver: its configuration and driver-wide state. Never destroyed (its tasks run
// until the process ends).
struct NSRV_DRIVER {
  explicit NSRV_DRIVER(const NSRV_CONFIG& config, NSRV_CTRL* control) : cfg(config), ctrl(control) {}
  const NSRV_CONFIG& cfg;
  NSRV_CTRL* const ctrl;
  UMD_NETPORT_TEXTS texts{};
  RW_SEMAPHORE rws{};
  std::vector<WORD> free_ports;       // a stack: port 0 handed out first
  std::map<std::string, WORD> names;  // port names in use
  std::recursive_mutex cs_removed_rdu;
  std::vector<WORD> remove_free;  // free removal slots (a stack)
  char remove_address[NSRV_REMOVE_SLOTS][NSRV_REMOVE_ADDRESS_SIZE] = {};
  std::atomic<uint64_t> changed_ports{0};  // bit n: port n has changed devices waiting
  bool initialised = false;
};

class NsrvDriverLock {
 public:
  explicit NsrvDriverLock(NSRV_DRIVER& d) : d_(d) { rws_lockw(&d_.rws); }
  ~NsrvDriverLock() { rws_unlockw(&d_.rws); }
  NsrvDriverLock(const NsrvDriverLock&) = delete;
  NsrvDriverLock& operator=(const NsrvDriverLock&) = delete;

 private:
  NSRV_DRIVER& d_;
};
class NsrvPortLock {
 public:
  NsrvPortLock(NSRV_DRIVER& d, WORD port) : rws_(&d.ctrl[port].port_rws) { rws_lockw(rws_); }
  ~NsrvPortLock() { rws_unlockw(rws_); }
  NsrvPortLock(const NsrvPortLock&) = delete;
  NsrvPortLock& operator=(const NsrvPortLock&) = delete;

 private:
  RW_SEMAPHORE* rws_;
};

// ---- Driver-table operations ----

BOOL nsrv_init(NSRV_DRIVER& d);
// Registers a device with the server port of its port name. too_many_result when no
// server port is left for its port name, TRUE when an ID out of range leaves it
// unregistered (WARNING both); FALSE (WARNING, nothing bound) for a device of another
// status-device port than the port's devices.
BOOL nsrv_setup(NSRV_DRIVER& d, DEVIDX index);
void nsrv_change_fnc(NSRV_DRIVER& d);

// ---- Posting, evaluation, removal ----

void nsrv_change_post(NSRV_DRIVER& d, SDVIDX index);
void nsrv_new_post(NSRV_DRIVER& d, SDVIDX index);
// Queues a registered device for a single evaluation by its port's task (a device of
// another driver or model, or a port without task: nothing). TRUE.
BOOL nsrv_evaluation_request(NSRV_DRIVER& d, UNIT_TYPE display_type, SDTYPE sd_type, SDVIDX index);
// Queues every device of the port as changed, each through ops.refresh_device first
// (under the port lock).
void nsrv_post_every_device(NSRV_DRIVER& d, WORD port);
BOOL nsrv_remove_request(NSRV_DRIVER& d, SDVIDX index);
BOOL nsrv_remove_execute(NSRV_DRIVER& d, WORD port);
// Empties the changed, new and evaluation lists and gives back the port's own removal slots
// (standby and port removal).
void nsrv_lists_empty(NSRV_DRIVER& d, WORD port);
// The device's server port while it is registered; d.cfg.ports otherwise.
WORD nsrv_get_port(const NSRV_DRIVER& d, SDVIDX index);

// ---- The activity LED ----

// The server has opened (under the port lock): registers the port's LED through
// ops.led_register. A port that has one already keeps it (SOFTWARE report).
void nsrv_led_open(NSRV_DRIVER& d, WORD port);
// Keeps the port's LED lit for `ms` more (nothing while it has none).
void nsrv_led_update(NSRV_DRIVER& d, WORD port, DWORD ms);
// The port's LED handle; NSRV_LED_NONE when it has none.
WORD nsrv_led_handle(const NSRV_DRIVER& d, WORD port);

// ---- The task ----

// The port task's body (never returns while the port lives; ends the task).
DWORD nsrv_task(NSRV_DRIVER& d, WORD port);

// ---- Inspection ----

WORD nsrv_port_of(NSRV_DRIVER& d, const char* port_name);  // d.cfg.ports when none
TASKHDL nsrv_task_no(const NSRV_DRIVER& d, WORD port);
// TRUE when the port has no new device left to evaluate and no pass is evaluating one.
bool nsrv_new_devices_done(NSRV_DRIVER& d, WORD port);
// Free removal slots of the driver.
size_t nsrv_remove_free_count(NSRV_DRIVER& d);
// TRUE while the port has changed devices waiting.
bool nsrv_changed_bit(const NSRV_DRIVER& d, WORD port);
