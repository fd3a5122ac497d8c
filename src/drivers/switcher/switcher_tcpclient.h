// A switcher client's main and backup TCP connections: the addresses handed over by
// set-up and adopted by the port task, the main and backup installs, the switch of the
// connection read from at each reset and the reset of both connections once the reset
// passes have added up to more than 5,000 ms. Used by every switcher reader that
// connects to its switcher as a client.
//
// `cs_port` guards `new_ip` and the three handles: set-up stores both addresses under
// it and the task reads them under it, so the task sees both new addresses or neither.
// Everything else belongs to the port task.
#pragma once

#include <mutex>

#include "qmx_types.h"

constexpr LONG SWITCHER_TCPCLIENT_RESET_MS = 5000;

struct SWITCHER_TCPCLIENT {
  const char* name = "";         // debug prefix
  WORD connect_delay = 0;        // ms after a failed connect; 0: the TCP layer's global delay
  BOOL (*debug_on)() = nullptr;  // debug lines while it gives TRUE; null: none
  std::recursive_mutex cs_port;
  DWORD new_ip[2] = {0, 0};      // main and backup handed over by set-up; 0: nothing pending
  DWORD ip_addr1 = 0, ip_addr2 = 0;
  DWORD ip_port[2] = {0, 0};     // TCP ports of the main and the backup address
  WORD sock_main = 0xFFFF, sock_backup = 0xFFFF, sock_current = 0xFFFF;
  LONG reset_timer = 0, reset_timer_gtick = 0;
};

// Start-up values: no address, no connection, both ports `default_port`.
void switcher_tcpclient_init(SWITCHER_TCPCLIENT& c, const char* name, DWORD default_port, WORD connect_delay,
                             BOOL (*debug_on)());
// Set-up's hand-over of the main and backup address (under cs_port).
void switcher_tcpclient_address(SWITCHER_TCPCLIENT& c, DWORD main_address, DWORD backup_address);
// The task's adoption of handed-over addresses: the old connections closed, the new
// ones installed (the backup only when it is set and differs from the main; a backup
// alone serves as main too); the connection read from is the backup, which is the main
// without a distinct backup. An install failure leaves no connection. TRUE when
// addresses were adopted.
BOOL switcher_tcpclient_adopt(SWITCHER_TCPCLIENT& c);
// TRUE while addresses are pending or a connection is installed.
BOOL switcher_tcpclient_active(SWITCHER_TCPCLIENT& c);
// Restarts the reset sum (an idle pass).
void switcher_tcpclient_reset_clear(SWITCHER_TCPCLIENT& c);
// A reset pass: FALSE without main connection. Otherwise the time since the previous
// idle or reset pass is added to the reset sum; above 5,000 ms both connections are
// reset (backup, then main) and the sum restarts; with a backup, the connection read
// from switches to the other one. TRUE.
BOOL switcher_tcpclient_reset(SWITCHER_TCPCLIENT& c);
// Closes the connections (the backup when it is another handle); no connection after.
void switcher_tcpclient_close(SWITCHER_TCPCLIENT& c);
// The connection to read from (0xFFFF: none).
WORD switcher_tcpclient_current(SWITCHER_TCPCLIENT& c);
