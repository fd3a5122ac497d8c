// Changeover watchdog users and the virtual network address (see xover_watchdog.h).
#include "panel/xover_watchdog.h"
#include "platform/shell.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "comm/tcpip/comtcpip_linux.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "panel/panel_standin.h"
#include "platform/dbgout.h"
#include "platform/report.h"

// Keeps a countdown for each registered user and withholds this unit's readiness while one has run
// out; it also raises and lowers the virtual network address. A user registers for a handle and
// must renew its timer through the update calls before it expires. The check task passes its
// waiting time to xover_watchdog_check, which counts the timers down and reports the outcome as
// readiness user 2. Handles come from a free stack under the same lock as the users. Counting
// happens only while the watchdog is enabled through its system variable.
XOVER_WATCHDOG_USER xover_watchdog_user[XOVER_WATCHDOG_USERS];
BOOL xover_watchdog_enabled = FALSE;
// Highest handle given out since init. It limits the scans and is not lowered when a handle comes
// back.
DWORD xover_watchdog_high_handle = 0;
LONG xover_watchdog_highest_elapsed = 0;
int (*xover_vip_shell)(const char* command) = [](const char* command) { return platform_shell(command); };

namespace {

// Guards the users, the free stack and the high handle.
std::recursive_mutex cs_xover_watchdog;
using Lock = std::lock_guard<std::recursive_mutex>;

DWORD free_stack[XOVER_WATCHDOG_USERS];
DWORD free_count = 0;  // handles on the stack; the top is free_stack[free_count - 1]

bool stack_ready = false;  // the free stack is filled at the first use or by init

void fill_stack() {
  // Filled in descending order, so the top of the stack is handle 0, then 1, and so on. Low
  // handles go out first, which keeps the scans short.
  for (DWORD i = 0; i < XOVER_WATCHDOG_USERS; ++i) free_stack[i] = XOVER_WATCHDOG_USERS - 1 - i;
  free_count = XOVER_WATCHDOG_USERS;
  stack_ready = true;
}

void clear_user(XOVER_WATCHDOG_USER& u) {
  u.timer = 0;
  u.timed_out = FALSE;
}

}  // namespace

// Takes all handles back, so a user registered earlier must register again. The watchdog is left
// disabled.
void xover_watchdog_init() {
  Lock hold(cs_xover_watchdog);
  fill_stack();  // handle 0 is handed out first
  for (XOVER_WATCHDOG_USER& u : xover_watchdog_user) {
    clear_user(u);
    u.name[0] = 0;
    u.in_use = FALSE;
  }
  xover_watchdog_enabled = FALSE;
  xover_watchdog_high_handle = 0;
  xover_watchdog_highest_elapsed = 0;
}

DWORD xover_watchdog_register(const char* name) {
  Lock hold(cs_xover_watchdog);
  if (!stack_ready) fill_stack();
  if (free_count == 0) {
    REPORT_ERROR(RPT_FATAL, "");
    return XOVER_WATCHDOG_NONE;
  }
  // The new user's timer is 0, so it is not watched until its first update.
  const DWORD h = free_stack[--free_count];
  if (h > xover_watchdog_high_handle) xover_watchdog_high_handle = h;
  XOVER_WATCHDOG_USER& u = xover_watchdog_user[h];
  // 57 characters is the longest name that fits the time-out text: 26 characters of fixed text,
  // the name and the final zero fill its 84 bytes.
  std::snprintf(u.name, sizeof u.name, "%.57s", name ? name : "");
  u.in_use = TRUE;
  return h;
}

void xover_watchdog_unregister(DWORD wd_handle) {
  if (wd_handle >= XOVER_WATCHDOG_USERS) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  Lock hold(cs_xover_watchdog);
  if (!stack_ready) fill_stack();
  XOVER_WATCHDOG_USER& u = xover_watchdog_user[wd_handle];
  // A handle given back twice would sit on the free stack twice and later be handed
  // to two users sharing one timer: only a handle in use goes back.
  if (!u.in_use || free_count >= XOVER_WATCHDOG_USERS) {
    REPORT_ERROR(RPT_WARNING, "xover_watchdog handle given back while free");
    return;
  }
  // A removed driver must not withhold readiness for ever: its flag goes too.
  clear_user(u);
  u.in_use = FALSE;
  free_stack[free_count++] = wd_handle;
}

void xover_watchdog_update(DWORD wd_handle, WORD timeout) {
  if (wd_handle >= XOVER_WATCHDOG_USERS) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  if (!xover_watchdog_enabled) return;
  Lock hold(cs_xover_watchdog);
  // A timeout of 0 ends the countdown but does not clear an earlier time-out; that takes a
  // non-zero timeout still running after the next check.
  xover_watchdog_user[wd_handle].timer = timeout;
}

void xover_watchdog_check(LONG elapsed) {
  // Recorded even while the watchdog is disabled, so the longest wait is known in either case.
  if (elapsed > xover_watchdog_highest_elapsed) xover_watchdog_highest_elapsed = elapsed;
  if (!xover_watchdog_enabled) return;
  bool any_timed_out = false;
  {
    Lock hold(cs_xover_watchdog);
    if (!stack_ready || free_count == XOVER_WATCHDOG_USERS) return;
    const LONG step = static_cast<short>(elapsed);
    for (DWORD h = 0; h <= xover_watchdog_high_handle && h < XOVER_WATCHDOG_USERS; ++h) {
      XOVER_WATCHDOG_USER& u = xover_watchdog_user[h];
      if (u.timer > 0) {
        // With a timeout of 1000 and steps of 250 the timer goes 750, 500, 250, 0, and the fourth
        // check times out. An update before that starts the count again.
        u.timer -= step;
        if (u.timer > 0) {
          u.timed_out = FALSE;
        } else {
          u.timer = 0;
          u.timed_out = TRUE;
          any_timed_out = true;
          char text[84];
          std::snprintf(text, sizeof text, "xover_watchdog timeout on %s", u.name);
          text[79] = 0;  // the report text is cut to 79 characters
          REPORT_ERROR(RPT_WARNING, text);
        }
      } else if (u.timed_out) {
        any_timed_out = true;
      }
    }
  }
  // Called after the lock is released, so the readiness change does not run under it. One expired
  // user is enough for FALSE.
  xover_toggle_enable(2, any_timed_out ? FALSE : TRUE);
}

// Clears timers and flags but keeps the registrations. The start function has nothing to do,
// because a user's next update sets its timer again.
void xover_watchdog_stop() {
  {
    Lock hold(cs_xover_watchdog);
    for (XOVER_WATCHDOG_USER& u : xover_watchdog_user) clear_user(u);
  }
  xover_toggle_enable(2, TRUE);
}

void xover_watchdog_start() {}

void xover_variable_hdlr(SYSVAR_TYPE type, const char* info) {
  if (type != SV_XOVER_WATCHDOG) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  if (info && strcasecmp(info, "enable") == 0) {
    xover_watchdog_enabled = TRUE;
    if (debug_flag[14]) dbg_printf("\nxover watchdog enabled");
    return;
  }
  // Anything but "enable" in any letter case, a null info included, disables. The flags are
  // cleared and readiness given back here because a disabled check returns before it could do so.
  if (debug_flag[14]) dbg_printf("\nxover watchdog disabled");
  {
    Lock hold(cs_xover_watchdog);
    for (DWORD h = 0; h <= xover_watchdog_high_handle && h < XOVER_WATCHDOG_USERS; ++h)
      clear_user(xover_watchdog_user[h]);
  }
  xover_toggle_enable(2, TRUE);
  xover_watchdog_enabled = FALSE;
}

WORD xover_watchdog_register16(const char* name) { return static_cast<WORD>(xover_watchdog_register(name)); }
void xover_watchdog_unregister16(WORD wd_handle) { xover_watchdog_unregister(wd_handle); }
void xover_watchdog_update16(WORD wd_handle, WORD timeout) { xover_watchdog_update(wd_handle, timeout); }
void xover_watchdog_update32(DWORD wd_handle, DWORD timeout) {
  // Limited rather than cut to 16 bits: 70000 becomes 65535, not 4464.
  xover_watchdog_update(wd_handle, static_cast<WORD>(timeout > 0xFFFF ? 0xFFFF : timeout));
}

// Returns 0, or -1 if any selected network failed; a failure does not keep the remaining networks
// from being handled. The failure texts are reported only with debug flag 126, the result is set
// regardless.
int set_virtual_ip(WORD netmap, BOOL active) {
  const bool trace = debug_flag[126] != FALSE;
  if (trace) dbg_printf("\nset_virtual_ip(netmap=%x, active=%d)", netmap, active ? 1 : 0);
  int result = 0;
  auto fail = [&](const char* text) {
    if (trace) REPORT_ERROR(RPT_WARNING, text);
    result = -1;
  };
  for (int n = 1; n <= COMTCPIP_NETS; ++n) {
    // Bit n-1 selects network n, so a netmap of 5 means networks 1 and 3. A selected network
    // without an interface name is passed over and is no failure.
    if (!(netmap & (1U << (n - 1)))) continue;
    char name[16] = "";
    if (comm_tcpip_get_ethname(n, name, sizeof name) < 0 || name[0] == 0) continue;
    // The alias name must fit the interface-name field with its ":1".
    if (std::strlen(name) > 13) {
      fail("Could not get virtual IP socket.");
      continue;
    }
    char alias[IFNAMSIZ];
    std::snprintf(alias, sizeof alias, "%.13s:1", name);
    DWORD vaddress = 0, vmask = 0;
    {
      // Address and mask are copied together under the lock, which is released before the
      // interface calls.
      std::lock_guard<std::recursive_mutex> hold(comtcpip_local_network_mx);
      vaddress = comtcpip_local_network_info[n - 1][NETINFO_VADDRESS];
      vmask = comtcpip_local_network_info[n - 1][NETINFO_VMASK];
    }
    short flags = 0;
    if (comtcpip_if_ops.get_flags(alias, &flags) != 0) {
      fail("Cannot read Virtual IP state ");
      continue;
    }
    const bool up = (flags & IFF_UP) != 0;
    // An active unit without a virtual address takes the other branch, so an alias that is still
    // up goes down.
    if (active && vaddress != 0) {
      if (!comtcpip_if_change_allowed()) {
        fail("Cannot set virtual IP up.");
        continue;
      }
      if (!up) {
        if (trace) dbg_printf("\nVirtual IP %s: down, setting up. Flags = %u", alias, static_cast<unsigned>(flags));
        if (comtcpip_if_ops.set_flags(alias, static_cast<short>(flags | IFF_UP)) != 0) {
          fail("Cannot set virtual IP up.");
          continue;
        }
      }
      dbg_printf("\nVirtual IP %s: setting address and mask. Flags = %u", alias, static_cast<unsigned>(flags));
      // Written even if the alias was already up, so a changed address takes effect. The stored
      // values are in host byte order, hence htonl here and the plain shifts in the command below.
      if (comtcpip_if_ops.set_address(alias, htonl(vaddress)) != 0) {
        fail("Cannot set virtual IP address.");
        continue;
      }
      if (comtcpip_if_ops.set_netmask(alias, htonl(vmask)) != 0) {
        fail("Cannot set virtual IP subnet mask.");
        continue;
      }
      char command[256];
      // Announces the address once by ARP on the base interface, so that neighbours replace the
      // other unit's hardware address in their tables. A failure gives a warning but leaves the
      // result unchanged.
      std::snprintf(command, sizeof command, "arping -A -c 1 -I %s %u.%u.%u.%u", name, (vaddress >> 24) & 0xFF,
                    (vaddress >> 16) & 0xFF, (vaddress >> 8) & 0xFF, vaddress & 0xFF);
      dbg_printf("\nCommand: %s\n", command);
      if (xover_vip_shell(command) != 0) REPORT_ERROR(RPT_WARNING, "Arping command returned non-zero.");
    } else if (up) {
      if (trace) dbg_printf("\nVirtual IP %s: up, setting down. Flags = %u", alias, static_cast<unsigned>(flags));
      if (!comtcpip_if_change_allowed() ||
          comtcpip_if_ops.set_flags(alias, static_cast<short>(flags & ~IFF_UP)) != 0) {
        fail("Cannot set virtual IP down.");
        continue;
      }
    }
  }
  return result;
}
