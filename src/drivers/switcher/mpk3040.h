// BTS master-control switcher read over its MPK bus (driver row "BTSMPK"). Each device
// of the row is one MPK device the unit plays on the bus, found by its long poll number;
// the switcher sends it parallel-output status bytes whose bits are the tally lines of
// its A and B buses, its keys K1 and K2 and its bypass. Once a burst of status has
// settled, the state goes to the device's router as "PGM" (on air), "PST" (preset) and
// "BP" (bypass). Several devices may share one port.
#pragma once

#include "drivers/switcher/mpk_link.h"
#include "exec/exec.h"
#include "qmx_types.h"

constexpr WORD MPK3040_PORTS = 6;
constexpr WORD MPK3040_DEVICES = 8;
constexpr WORD MPK3040_STATUS_BYTES = 5;
constexpr WORD MPK3040_EVENT_SIZE = 96;
constexpr WORD MPK3040_IDLE_MS = 1000;  // the task's wait between status cycles
constexpr WORD MPK3040_CYCLE_MS = 20;   // its wait while a cycle runs

// One status byte of a device in the current cycle.
struct MPK3040_PBYTE {
  BYTE pvalue = 0;     // latest value
  BOOL change = FALSE;  // a further value came in this cycle
  BOOL first = TRUE;    // no value yet in this cycle
  BOOL update = FALSE;  // a first value came in this cycle
};

struct MPK3040_PORT {
  TASKHDL task_no = TASK_NONE;
  LPORT logical_port = 0;
  MAILBOX rx_rdy{};
  BOOL ready = FALSE;  // rx_rdy set up
  BOOL installed = FALSE;
  MPK_LINK_PORT link;
  WORD devices[MPK3040_DEVICES];  // the port's device records, in set-up order
  WORD device_count = 0;
  WORD comled_handle = WORD_NONE;
  // Status cycle.
  LONG pbyte_message_timer = 0;  // ms until the cycle's state is applied; 0 = none
  WORD pbyte_message_device_no = MPK3040_DEVICES;
  WORD pbyte_message_count = 0;
  BOOL transition = FALSE;
  WORD rx_check_time = MPK3040_IDLE_MS;
};

struct MPK3040_DEVICE {
  MPK_LINK_DEVICE link;
  MEMIDX device_index = WORD_NONE;  // the router; WORD_NONE = record free
  WORD port = MPK3040_PORTS;        // the port record
  // The device's own status bytes: each device's state goes to its own router.
  MPK3040_PBYTE pbyte[MPK3040_STATUS_BYTES];
};

extern MPK3040_PORT mpk3040_port_ctrl[MPK3040_PORTS];
extern MPK3040_DEVICE mpk3040_device_ctrl[MPK3040_DEVICES];
extern WORD mpk3040_port_by_logical_port[13];
extern BYTE mpk3040a_event[MPK3040_EVENT_SIZE];

BOOL mpk3040_init();
// Set-up of one device: `device_address1` is its long poll number; the port is installed
// with the first device. FALSE (with a WARNING, everything taken given back) when the
// port cannot be installed or no port or device record is free.
BOOL mpk3040_setup(LPORT lport, DWORD device_address1, DWORD device_address2, const char* format, WORD model,
                   DEVIDX device_index, BOOL first_device);
BOOL mpk3040_remove(LPORT lport, DEVIDX device_index, BOOL last_device);
// The debug page line of the first bound device from *device_no on; its length, 0 when
// none is bound.
WORD mpk3040_device_dump(char* buffer, WORD length, WORD* device_no);

// Link operations on the port's records.
void mpk3040_interrupt(WORD lport, WORD event, void* user);
BOOL mpk3040_send_main_is_back(LPORT lport, BYTE poll_no);
BOOL mpk3040_send_byte_in(LPORT lport, BYTE poll_no, BYTE byte_no);
void mpk3040_reset(LPORT lport, BYTE poll_no);

// The port task and one pass of it: `posted` when the wait ended on a post, `elapsed`
// the ms the wait lasted. The wait the next pass makes, in nominal ms.
DWORD mpk3040_task(void* lport);
WORD mpk3040_task_pass(LPORT lport, BOOL posted, LONG elapsed);
// A device set up as set-up does, without serial port and task (tests, fuzz target and
// benchmark drive its port's link and passes directly).
BOOL mpk3040_attach(LPORT lport, DWORD long_poll_no, DEVIDX device_index, BOOL first_device);
