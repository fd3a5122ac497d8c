// Changeover watchdog users and the virtual network address of an A/B pair.
//
// Drivers whose device links matter to the pair register as watchdog users, re-arm
// their user with a time-out whenever the device answers and unregister when the port
// goes. While the watchdog is enabled (system variable _SYSVAR_XOVER_WATCHDOG set to
// "enable"), a user whose time-out ran out is reported once and, as long as any user
// has timed out, changeover readiness user 2 withdraws its enable.
//
// The virtual address is a second IPv4 address per network, on the alias
// "<interface>:1", that follows the active unit: brought up with its address and mask
// and announced with a gratuitous ARP when the unit goes active, taken down when it
// goes standby. Interface changes go through comtcpip_if_ops and only while
// comtcpip_if_change_allowed() holds.
#pragma once

#include "qmx_types.h"
#include "sysvar_type.h"

constexpr DWORD XOVER_WATCHDOG_USERS = 256;
constexpr DWORD XOVER_WATCHDOG_NONE = 256;

struct XOVER_WATCHDOG_USER {
  BOOL timed_out;
  LONG timer;  // ms left, 0 when not armed
  char name[58];
  BOOL in_use;  // handed out and not given back
};
extern XOVER_WATCHDOG_USER xover_watchdog_user[XOVER_WATCHDOG_USERS];
extern BOOL xover_watchdog_enabled;
extern DWORD xover_watchdog_high_handle;
extern LONG xover_watchdog_highest_elapsed;

// At start-up: free stack refilled (handle 0 first), every user cleared, disabled.
void xover_watchdog_init();
// The next free handle (0-255), up to 57 characters of the name kept; 256 with a
// FATAL report when all are taken.
DWORD xover_watchdog_register(const char* name);
// Gives the handle back: timer and time-out flag cleared (a removed driver withholds
// nothing). A handle above 255 is a FATAL report; one already free changes nothing
// (WARNING report).
void xover_watchdog_unregister(DWORD wd_handle);
// Re-arms the user with `timeout` ms while the watchdog is enabled.
void xover_watchdog_update(DWORD wd_handle, WORD timeout);
// One check, `elapsed` ms after the previous: counts the users down, reports each
// time-out once ("xover_watchdog timeout on %s", WARNING) and sets readiness user 2.
void xover_watchdog_check(LONG elapsed);
// The unit goes standby: every user cleared, readiness user 2 enabled.
void xover_watchdog_stop();
// End of configuration load: changes nothing.
void xover_watchdog_start();
// The handler of _SYSVAR_XOVER_WATCHDOG (type 14): "enable" (any case) enables; any
// other value disables and clears every user. Another type is a FATAL report.
void xover_variable_hdlr(SYSVAR_TYPE type, const char* info);

// The forms of the drivers' hook rows: a 16-bit handle (0-256 fits it whole) and a
// 32-bit time-out (above 65,535 ms it is taken as 65,535).
WORD xover_watchdog_register16(const char* name);
void xover_watchdog_unregister16(WORD wd_handle);
void xover_watchdog_update16(WORD wd_handle, WORD timeout);
void xover_watchdog_update32(DWORD wd_handle, DWORD timeout);

// The shell that runs the gratuitous-ARP command (default: system()).
extern int (*xover_vip_shell)(const char* command);
// Brings the virtual addresses of the networks selected by netmap (bit n: network
// n + 1) up (active) or down. 0, or -1 when a selected network failed.
int set_virtual_ip(WORD netmap, BOOL active);
