// A switcher client's main and backup connections.
#include "drivers/switcher/switcher_tcpclient.h"

#include <cstdio>

#include "comm/tcpip/comtcpip.h"
#include "exec/exec.h"
#include "platform/dbgout.h"

namespace {

// The callback is optional; null means no debug output.
BOOL switcher_tcpclient_debug(const SWITCHER_TCPCLIENT& c) { return c.debug_on != nullptr && c.debug_on(); }

// "a.b.c.d" of an address held most significant byte first.
void switcher_tcpclient_text(DWORD address, char* text, size_t size) {
  // The longest result is 15 characters and a NUL, which the caller's 20 bytes hold.
  snprintf(text, size, "%u.%u.%u.%u", static_cast<unsigned>(address >> 24), static_cast<unsigned>((address >> 16) & 0xFF),
           static_cast<unsigned>((address >> 8) & 0xFF), static_cast<unsigned>(address & 0xFF));
}

// Installs a client connection to address:port; 0xFFFF when it cannot be.
WORD switcher_tcpclient_install(SWITCHER_TCPCLIENT& c, DWORD address, DWORD port, const char* which) {
  char host[20];
  switcher_tcpclient_text(address, host, sizeof host);
  char text[40];
  snprintf(text, sizeof text, "%s:%u", host, static_cast<unsigned>(port));
  WORD handle = 0xFFFF;
  const COMERR rc = _TCPIPInstall(0, text, nullptr, 0, 0, &handle, c.connect_delay, __FILE__, __LINE__);
  if (rc != COMERR_OK) {
    // A failed install may still have filled in a handle. It is given back here, since the caller
    // learns only 0xFFFF and could not release it.
    if (handle != 0xFFFF) _TCPIPUninstall(handle, __FILE__, __LINE__);
    if (switcher_tcpclient_debug(c))
      dbg_printf("\n%s: can't create SOCKET for IP address %s:%u ", c.name, host, static_cast<unsigned>(port));
    return 0xFFFF;
  }
  if (switcher_tcpclient_debug(c))
    dbg_printf("\n%s: %s port installed at %s:%u ", c.name, which, host, static_cast<unsigned>(port));
  return handle;
}

// The caller holds `cs_port`. With a single address main and backup share one handle, so the
// comparison keeps it from being uninstalled twice.
void switcher_tcpclient_close_locked(SWITCHER_TCPCLIENT& c) {
  if (c.sock_main != 0xFFFF) _TCPIPUninstall(c.sock_main, __FILE__, __LINE__);
  if (c.sock_backup != 0xFFFF && c.sock_backup != c.sock_main) _TCPIPUninstall(c.sock_backup, __FILE__, __LINE__);
  c.sock_main = c.sock_backup = c.sock_current = 0xFFFF;
}

}  // namespace

void switcher_tcpclient_init(SWITCHER_TCPCLIENT& c, const char* name, DWORD default_port, WORD connect_delay,
                             BOOL (*debug_on)()) {
  std::lock_guard<std::recursive_mutex> g(c.cs_port);
  c.name = name;
  c.connect_delay = connect_delay;
  c.debug_on = debug_on;
  c.new_ip[0] = c.new_ip[1] = 0;
  c.ip_addr1 = c.ip_addr2 = 0;
  c.ip_port[0] = c.ip_port[1] = default_port;
  c.sock_main = c.sock_backup = c.sock_current = 0xFFFF;
  c.reset_timer = 0;
  c.reset_timer_gtick = 0;
}

// Only notes the request; switcher_tcpclient_adopt opens the connections. A second call before
// that replaces the first, and two zero addresses count as no request.
void switcher_tcpclient_address(SWITCHER_TCPCLIENT& c, DWORD main_address, DWORD backup_address) {
  std::lock_guard<std::recursive_mutex> g(c.cs_port);
  c.new_ip[0] = main_address;
  c.new_ip[1] = backup_address;
}

// TRUE means that a request was taken up, not that a connection exists: after a failed install all
// three handles are 0xFFFF.
BOOL switcher_tcpclient_adopt(SWITCHER_TCPCLIENT& c) {
  std::lock_guard<std::recursive_mutex> g(c.cs_port);
  if (c.new_ip[0] == 0 && c.new_ip[1] == 0) return FALSE;
  switcher_tcpclient_close_locked(c);
  c.ip_addr1 = c.new_ip[0];
  c.ip_addr2 = c.new_ip[1];
  // The request is used up before the installs, so a failure is not tried again until an address
  // is set anew.
  c.new_ip[0] = c.new_ip[1] = 0;
  // A backup address given alone becomes the main one. Both are then equal, so one connection is
  // opened, on the main port number.
  if (c.ip_addr1 == 0) c.ip_addr1 = c.ip_addr2;
  BOOL failed = FALSE;
  if (c.ip_addr1 != 0) {
    c.sock_main = switcher_tcpclient_install(c, c.ip_addr1, c.ip_port[0], "main");
    failed = c.sock_main == 0xFFFF;
  }
  c.sock_backup = c.sock_main;
  if (!failed && c.ip_addr2 != 0 && c.ip_addr2 != c.ip_addr1) {
    c.sock_backup = switcher_tcpclient_install(c, c.ip_addr2, c.ip_port[1], "bckp");
    failed = c.sock_backup == 0xFFFF;
  }
  // Starting on the backup makes the first switcher_tcpclient_reset turn to main.
  c.sock_current = c.sock_backup;
  // Both or neither: when the backup cannot be installed, the main connection just opened is
  // closed too.
  if (failed) switcher_tcpclient_close_locked(c);
  return TRUE;
}

BOOL switcher_tcpclient_active(SWITCHER_TCPCLIENT& c) {
  std::lock_guard<std::recursive_mutex> g(c.cs_port);
  // A request not yet adopted counts as active, even while no connection is open.
  return c.new_ip[0] != 0 || c.new_ip[1] != 0 || c.sock_main != 0xFFFF || c.sock_backup != 0xFFFF;
}

void switcher_tcpclient_reset_clear(SWITCHER_TCPCLIENT& c) {
  c.reset_timer = 0;
  // Called to bring the tick up to date; the time it returns is dropped, so the next reset call
  // does not count it.
  exec_elapsed_time(&c.reset_timer_gtick);
}

// Each call selects the other connection: after an adopt with two addresses, successive calls give
// main, backup, main. The connections themselves are reset only once the time summed over the
// calls exceeds SWITCHER_TCPCLIENT_RESET_MS. With one shared handle the selection does not change.
BOOL switcher_tcpclient_reset(SWITCHER_TCPCLIENT& c) {
  std::lock_guard<std::recursive_mutex> g(c.cs_port);
  if (c.sock_main == 0xFFFF) return FALSE;
  c.reset_timer += exec_elapsed_time(&c.reset_timer_gtick);
  if (c.reset_timer > SWITCHER_TCPCLIENT_RESET_MS) {
    c.reset_timer = 0;
    // A shared handle is reset once, by the main call below.
    if (c.sock_backup != 0xFFFF && c.sock_backup != c.sock_main) TCPIPReset(c.sock_backup);
    TCPIPReset(c.sock_main);
  }
  if (c.sock_backup != 0xFFFF) {
    if (c.sock_current != c.sock_main)
      c.sock_current = c.sock_main;
    else if (c.sock_backup != c.sock_main)
      c.sock_current = c.sock_backup;
  }
  return TRUE;
}

void switcher_tcpclient_close(SWITCHER_TCPCLIENT& c) {
  std::lock_guard<std::recursive_mutex> g(c.cs_port);
  switcher_tcpclient_close_locked(c);
}

WORD switcher_tcpclient_current(SWITCHER_TCPCLIENT& c) {
  std::lock_guard<std::recursive_mutex> g(c.cs_port);
  // The handle is a snapshot: once the lock is released, an adopt or close may uninstall it, so
  // fetch it afresh rather than keep it.
  return c.sock_current;
}
