// The TSL network builds whose driver ports are named groups of displays: the TCP
// server build (rdutsls) and the UDP build (rdutslu), on the named-port frame
// (drivers/common/named_port.h). This layer adds what is TSL's: the transmit buffer
// of each port, the port's version and pairing (read from the tally variables at the
// start and before each pass), the message of a display with its pair (the output of
// a changed display and the background refresh, once a second) and the build's
// transport through a table of operations.
//
// Driver words of a display: word 0 the build's marker while bound, word 1 its driver
// port, word 2 its node in the port's device list, double word 3 its pair (all-ones
// when unpaired); the server build also writes its listening port into word 4.
//
// Locks: as the frame's; the display-record locks innermost.
#pragma once

#include "comm/comm_port_lock.h"
#include "comm/tcpip/comerr.h"
#include "drivers/common/named_port.h"
#include "drivers/umd/umd_netport.h"
#include "exec/exec.h"
#include "qmx_types.h"
#include "statdev/statdev.h"

static_assert(NPORT_NAME_SIZE == UMD_NAME_SIZE);

// One driver port: the frame's part and the TSL build's.
struct TSLN_CTRL : NPORT_CTRL {
  UMD_NETPORT net;  // the transmit buffer (no socket table)
  BOOL buddy_logic_enable = FALSE;
  WORD version = 4;
  DWORD ipaddress = 0xFFFFFFFF;  // UDP: the port's label (with ip_port)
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
  NPORT_NAMES names;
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

// A build: the frame's driver, the build's configuration and its port blocks. Never
// destroyed (its tasks run until the process ends).
struct TSLN_DRIVER : NPORT_DRIVER {
  TSLN_DRIVER(const TSLN_CONFIG& config, TSLN_CTRL* control);
  const TSLN_CONFIG& build;
  TSLN_CTRL* const ctrl;
  UMD_NETPORT_TEXTS texts{};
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

// ---- The build's own steps (the rest is the frame's: nport_*) ----

// Forms the display's message (with its pair) into the buffer and sends it.
COMERR tsln_message_output(TSLN_DRIVER& d, WORD port, SDVIDX index);
bool tsln_debug_lines();
