// Calls of the configuration store into areas above it. Each row stands for the
// function it is named after; the defaults are neutral stand-ins until the owning
// area is built, and the composition root fills every row at start-up. Tests put
// recording fakes in rows.
#pragma once

#include "config/cfg_file.h"
#include "qmx_types.h"

struct CFG_HOOKS {
  // Fills the web permission fields of a new record of type mtype and sets display
  // to 0; record_no is not touched. Default: no account may edit, display 0.
  void (*web_set_default_info)(WORD mtype, RECORD_INFO_TAG* info);
  // Rebuilds the web console's account table after the load. Default: nothing.
  void (*web_account_init)();
  // Applies one stored web-account record to web user user_idx. Default: nothing.
  void (*web_update_user)(char* message, WORD length, WORD user_idx);
  // Empties the folder of the web users' record-permission files. Default: nothing.
  void (*wapi_rpf_clear)();
  // Shows a text (first byte a control byte, 0x04 here) on the front panel for
  // timeout ms. Default: nothing.
  void (*zez_program_message)(char* text, DWORD timeout);
  // Blinks the CPU LED in a colour (0 message executed, 3 record stored or files
  // closed). Default: nothing.
  void (*cpuled_event)(WORD colour);
  // Re-arms the one-time refresh of non-volatile variables. Default: nothing.
  void (*variable_refresh_event)();
  // The unit's own number and network settings (communication area), run by the
  // buffer task: a unit number given at start-up, before the configuration loads
  // (TRUE: changed, the unit reboots); queued settings saved and the interface file
  // written once activity has settled (TRUE: restart the unit). Default: FALSE.
  BOOL (*comm_interface_no_change)();
  BOOL (*comtcpip_local_network_info_save)();
  BOOL (*comtcpip_local_network_info_save2)();
  // The store's pauses (250 ms during the load, 2,000 ms after the file deletes), so
  // that tests run them at once. Default: the executive's Sleep.
  void (*Sleep)(DWORD ms);
};

// The table in use.
extern CFG_HOOKS cfg_hooks;
// The neutral defaults.
extern const CFG_HOOKS cfg_hooks_default;
