// Calls of the configuration consoles into areas above them: the status devices,
// the clock, the unit network, changeover and the ZMODEM watcher. Each row stands
// for the function it is named after; the defaults are neutral stand-ins until the
// owning area is built, and the composition root fills the rows at start-up. Tests
// put recording fakes in rows.
#pragma once

#include "config/cfg_msgtab.h"
#include "qmx_types.h"

struct CONSOLE_HOOKS {
  // ---- Status devices ----
  // The device's address text as the console program knows it (at most size - 1
  // characters, terminated) and its length; 0 when the device has no address.
  // Default: 0.
  WORD (*statdev_get_return_address)(char* address, WORD size, SDVIDX statdev_index);
  // The device's name and its length; 0 when it has none. Default: 0.
  WORD (*statdev_get_name)(char* name, WORD size, SDVIDX statdev_index);
  // The device's current result text converted for its type, written under the
  // device's lock into `text` (at most room - 1 characters, terminated); its length,
  // -1 when there is no such device. Default: -1.
  INT (*statdev_sdr_text)(SDVIDX statdev_index, char* text, WORD room);
  // Under the device's lock: hands the device's pending report buffer of logical
  // port `port` to `update` and stores what it returns. FALSE, without calling it,
  // when there is no such device or the device gets no report (local clocks with a
  // cursor). Default: FALSE.
  BOOL (*statdev_sdrbuf_update)(SDVIDX statdev_index, WORD port, WORD (*update)(WORD current, void* ctx), void* ctx);
  // The release of a report buffer's reference (type 10). Default: nothing.
  void (*statdev_reference_delete)(SDVIDX statdev_index, WORD index, WORD type);

  // The unit interface that owns the device, after checking its index under its
  // lock; 0xFFFF for an index of no device. Default: 0xFFFF.
  WORD (*statdev_interface_no)(SDVIDX statdev_index);
  // The device of an address text (interface and port characters, address), trying
  // each address form; the last form tried goes into `saddress`. All-ones when none.
  // Default: none.
  SDVIDX (*statdev_find)(char* saddress, WORD size, char interface_no, char port_no, const char* address);
  // Steps the cursor to the next status device of any port (start 0 and 0xFFFF);
  // FALSE after the last. Default: FALSE.
  BOOL (*sdvalloc_scan_all)(SDVIDX* index, WORD* port_cursor);
  // The web console's report of a device. Default: nothing.
  void (*wapi_statdev_report_request)(SDVIDX statdev_index);

  // ---- Clock ----
  // The time-sync character ('0', '3', '1', or '4', '7', '5' with frame advance).
  // Default: '0'.
  char (*clock_time_synched)();
  // TRUE while the time-code reader has a locked reference. Default: FALSE.
  BOOL (*clock_reference_present)();
  // The date-sync state 0, 1 or 2. Default: 0.
  WORD (*clock_date_synched)();

  // ---- Unit network ----
  // A node's unit id and current IPv4 address; FALSE when the node is unknown.
  // Default: FALSE.
  BOOL (*vidiru_node_address)(WORD node, WORD* id, DWORD* ip_address);
  // Read and set a node's pending IP-report buffer (0xFFFF none). Default: a table
  // of 56 entries kept here.
  WORD (*vidiru_IP_report_status)(WORD node);
  void (*vidiru_IP_report_start)(WORD node, WORD buffer);
  // The unit network's remote-update lock. Default: nothing.
  void (*_vidiru_port_lock)(int line);
  void (*_vidiru_port_unlock)(int line);
  // A console has appeared on the serial line. Default: nothing.
  void (*vidiru_console_online_detect)();
  // After each transmit pass of the serial console: lets the tally engine's report
  // refresh go on when no transmitter is busy. Default: nothing.
  void (*SDRwait_release)();

  // The records of a status device, a GPI change and a unit address with ETX, as
  // the unit network sends them; their length, 0 when none fits. Default: 0.
  WORD (*rstatdev_remote_update)(SDVIDX statdev_index, char* buffer, WORD size);
  WORD (*rstatdev_remote_update2)(SDVIDX statdev_index, char* buffer, WORD size);
  WORD (*rgpi_remote_update)(WORD interface_no, WORD port, WORD gpi_address, BOOL state, char* buffer, WORD size);
  WORD (*vidiru_build_ipr_report)(WORD node, char* buffer, WORD size);
  // A configuration message a console applies, passed on to the peer units
  // (message source, the message's handler). Default: nothing.
  void (*vidiru_cfg_update_request)(const char* message, WORD length, WORD message_source, QMXM_CREATE_FN fnc);
  // A status-device record from a peer for the serial console. Default: nothing.
  void (*rdevice_sdr_process)(const char* buffer, WORD length);
  // TRUE while the External Interface Port's configuration traffic of a user keeps
  // reports back. Default: FALSE.
  BOOL (*ExtPortTrafficBusy)(WORD user);

  // ---- Changeover ----
  // TRUE unless this unit is the standby unit of a pair. Default: TRUE.
  BOOL (*xover_local_mode)();
  // TRUE while this unit (node 56) is the active unit. Default: TRUE.
  BOOL (*xover_local_active)(WORD node);

  // ---- GPI ports ----
  // Marks the GPI port set-up in progress. Default: nothing.
  void (*gpiport_setup_wait_start)();

  // ---- ZMODEM watcher ----
  // Every received byte of the console line with its error bits (bit 3: a break).
  // Default: nothing.
  void (*zmodem_char)(int byte, WORD error);
  // Sets the console port to the ZMODEM line format and prompts. Default: nothing.
  void (*zmodem_format)();
};

// The table in use.
extern CONSOLE_HOOKS console_hooks;
// The neutral defaults.
extern const CONSOLE_HOOKS console_hooks_default;
