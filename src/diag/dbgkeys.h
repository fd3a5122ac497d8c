// Debug console keys: what each key does on the page type on show (the keyboard
// console offers every key twice: first pass before its own keys, second pass for
// the keys it did not use), number entries, debug flags and channel, and the unit's
// network settings editor on the comm-debug page.
#pragma once

#include "qmx_types.h"

// Number-entry mode: idle, or the code of the function key that opened the entry.
enum DBG_ENTRY : int {
  DBGE_IDLE = 0,
  DBGE_F1 = 1059,
  DBGE_F2 = 1060,
  DBGE_F3 = 1061,
  DBGE_F4 = 1062,
  DBGE_F5 = 1063,
};
extern int entry_mode;
extern DWORD entry_value;  // number being typed (shared by all pages)

extern DWORD debug_ipaddress_edit;
extern DWORD debug_ipaddress_octet;
extern BOOL trace_freeze;               // comm-debug traces frozen
extern WORD debug_dump_port;            // port of the resource-panel and network dumps
extern DWORD cpu_slack_test_interation;  // CPU-slack page iterations
extern WORD debug_device;               // ping page device; 0xFFFF none
extern LONG debug_interval;             // ping interval, ms (1,000)
extern LONG debug_timeout;              // ping time-out, ms (2,000)
constexpr int DBG_EDIT_SIZE = 30;
extern char edit_buffer[DBG_EDIT_SIZE + 2];  // the settings editor's text and cursor mark
extern WORD edit_buffer_put;
extern WORD my_interface_no_old;  // unit id before an edit; 56 none
// The unit-network page's debug node (the unit network's vidiru_debug_channel when
// wired; a word of this module before).
extern WORD* dbg_vidiru_debug_channel;

// The gateway check the settings editor applies an address through
// (commtcpip_local_network_gateway_validate; tests put their own here).
extern int (*dbg_gateway_validate)(WORD row);

BOOL debug_key_handler(int chr, BOOL first_pass);
void set_display_mode(int chr, WORD nmodes, WORD nsubmodes);
void set_sub_index1(int chr, WORD limit);
void set_sub_index2(int chr, WORD limit);
void set_debug_flag(int chr);
BOOL set_debug_ipaddress(int chr);
BOOL set_debug_thread(int chr);
void setup_ip_address(int chr);

// Entry state and the editor back to their start values (tests).
void dbgkeys_reset();
