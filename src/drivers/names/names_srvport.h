// The name-exchange drivers that serve a TCP port per port name (the switcher-names
// server and the tally logger server) on the named-port frame
// (drivers/common/named_port.h). This layer adds what is theirs: the transmit buffer
// of each port, the port's activity LED (registered when its server opens, released
// with it at standby and removal) and the driver's operations (open, close for
// standby, close at removal, the output of a changed device, the slot's send,
// admission) and info-word positions.
//
// Locks: as the frame's; the device-record locks innermost.
#pragma once

#include <atomic>

#include "comm/comm_port_lock.h"
#include "comm/tcpip/comerr.h"
#include "drivers/common/named_port.h"
#include "drivers/umd/umd_netport.h"
#include "exec/exec.h"
#include "qmx_types.h"
#include "statdev/statdev.h"

static_assert(NPORT_NAME_SIZE == UMD_NAME_SIZE);

constexpr WORD NSRV_REMOVE_SLOTS = NPORT_REMOVE_SLOTS;
constexpr DWORD NSRV_SEND_TIMEOUT_MS = NPORT_SEND_TIMEOUT_MS;
constexpr WORD NSRV_LED_NONE = 0xFFFF;
constexpr DWORD NSRV_LED_OPEN_MS = NPORT_LED_OPEN_MS;  // the LED's time-out when the task opens the server
constexpr DWORD NSRV_LED_MS = NPORT_LED_MS;  // each start-up step, and each write a client took
constexpr LONG NSRV_LED_REGISTER_MS = 30000;

// One server port: the frame's part and the server's.
struct NSRV_CTRL : NPORT_CTRL {
  UMD_NETPORT net;  // the transmit buffer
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
  // The change post of an evaluation that changed a device (null: nport_change_post).
  void (*change_post)(SDVIDX index);
  // Each device of a refresh before it is queued (under the port lock; null: nothing).
  void (*refresh_device)(WORD port, SDVIDX index);
};

using NSRV_SDR_UPDATE = NPORT_SDR_UPDATE;
using NSRV_WORDS = NPORT_WORDS;

struct NSRV_CONFIG {
  NPORT_NAMES names;
  const char* id_out_of_range;    // WARNING for an ID above max_id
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

// A driver: the frame's driver, the server's configuration and its port blocks. Never
// destroyed (its tasks run until the process ends).
struct NSRV_DRIVER : NPORT_DRIVER {
  NSRV_DRIVER(const NSRV_CONFIG& config, NSRV_CTRL* control);
  const NSRV_CONFIG& server;
  NSRV_CTRL* const ctrl;
  UMD_NETPORT_TEXTS texts{};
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

// ---- The activity LED (the rest is the frame's: nport_*) ----

// The server has opened (under the port lock): registers the port's LED through
// ops.led_register. A port that has one already keeps it (SOFTWARE report).
void nsrv_led_open(NSRV_DRIVER& d, WORD port);
// Keeps the port's LED lit for `ms` more (nothing while it has none).
void nsrv_led_update(NSRV_DRIVER& d, WORD port, DWORD ms);
// The port's LED handle; NSRV_LED_NONE when it has none.
WORD nsrv_led_handle(const NSRV_DRIVER& d, WORD port);
