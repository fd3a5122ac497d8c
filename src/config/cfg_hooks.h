// Calls of the configuration store into areas above it. Each row stands for the
// function it is named after; the defaults are neutral stand-ins until the owning
// area is built, and the composition root fills every row at start-up. Tests put
// recording fakes in rows.
#pragma once

#include "config/cfg_file.h"
#include "config/qmv_source.h"
#include "qmx_types.h"

struct CFG_HOOKS {
  // Fills the web permission fields of a new record of type mtype and sets display
  // to 0; record_no is not touched. Default: no account may edit, display 0.
  void (*web_set_default_info)(WORD mtype, RECORD_INFO_TAG* info);
  // Rebuilds the web console's account table after the load. Default: nothing.
  void (*web_account_init)();
  // A configuration message that came from elsewhere than the web console was taken
  // (cfgbuf_message_taken): its source, the message from its mnemonic on, the letters
  // of the mnemonic and the body bytes its handler used. Called on the task that applied
  // the message (a console, the buffer task, a port's task) with no lock of the store
  // held; it must not wait. Default: nothing.
  void (*wapi_console_change_push)(WORD message_source, const char* message, WORD mnemonic_length,
                                   WORD body_length);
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

  // ---- The configuration-change buffer task ----
  // Binds a model's driver to a port of an interface. Default: nothing bound, TRUE.
  BOOL (*comm_device_setup)(WORD interface_no, WORD physical_port, DWORD address1, DWORD address2, WORD new_model,
                            WORD old_model, const char* format, DEVIDX device_index, BOOL xover_request);
  // After the load: the communication area's own follow-up. Default: TRUE.
  BOOL (*comm_post_cfg_init)();
  // Creates the tally task and the refresh task. Default: nothing.
  void (*tally_setup)();
  // A general tally evaluation of change origin `origin` (2: all device status).
  // Default: nothing.
  void (*_tally_calc_post2)(WORD origin, const char* cfile, int line);
  // Evaluates output objects (unit EXP_NULL with device DEVIDX_NONE: all of them).
  // Default: nothing.
  void (*tally_evaluate_request)(UNIT_TYPE display_type, DEVIDX device_index, BOOL force);
  // Runs the on-air and tally-area traces (`force`: even while configuring).
  // Default: nothing.
  void (*tally_onair_trace_request)(BOOL force);
  // Reads the stored non-volatile variables once the refresh timer has run out.
  // Default: nothing.
  void (*variable_refresh)();
  // The expression engine's stack settings; the buffer task's stack is their
  // product. Default: 6,144 bytes per level, 30 levels.
  const WORD* expression_handler_stack;
  const WORD* expression_complexity;
  // Sets the global display intensity from the configured status devices. Default:
  // nothing.
  void (*statdev_intensity_init)();
  // Decides and sets up the GPI ports after a load: FALSE once the set-up is
  // complete, TRUE while in progress. Default: FALSE.
  BOOL (*gpiport_configure)();
  // Marks the GPI port set-up in progress. Default: nothing.
  void (*gpiport_setup_wait_start)();
  // Changeover: the watchdog, the check, a master/slave event. Default: nothing.
  void (*xover_watchdog_start)();
  void (*xover_check_activate)();
  void (*xover_master_event)(WORD event);
  // Slow requests of the External Interface Port and the unit network, one step
  // each: TRUE while more remain. Default: FALSE / nothing.
  BOOL (*ExtPortCfgRequestExecute)(HASHSCAN_WKSPC* workspace, BOOL* first_call);
  BOOL (*ExtPortCfgRequestExecute2)(HASHSCAN_WKSPC* workspace, BOOL* first_call, WORD* count, WORD* total);
  void (*ExtPortCfgGenericRequestExecute)();
  void (*vidiru_wapi_user_refresh_execute)();
  // TRUE while the serial configuration console is on line. Default: FALSE.
  BOOL (*QMXcona_online)();
  // TRUE while the serial configuration console owns its port (option console1_enable).
  // Default: FALSE.
  BOOL (*QMXcona_enabled)();

  // ---- The project file's reader of the live configuration (qmv_source.h) ----
  // Each row hands every item of its kind to `each`, in the owner's listing order.
  // Default: nothing to list.
  void (*qmv_status_devices)(QMV_EACH_STATDEV each, void* ctx);
  void (*qmv_routers)(QMV_EACH_ROUTER each, void* ctx);
  void (*qmv_router_items)(QMV_EACH_ITEM each, void* ctx);
  void (*qmv_output_controls)(QMV_EACH_OUTPUT_CONTROL each, void* ctx);
  void (*qmv_signals)(QMV_EACH_SIGNAL each, void* ctx);
  void (*qmv_variables)(QMV_EACH_VARIABLE each, void* ctx);
  // The code character of a status-device type in the type table; 0 when the type
  // is not in it. Default: 0.
  char (*statdev_type_code)(WORD sdtype);
  // The long device name of a driver-table model. Default: "".
  const char* (*comm_long_device_name)(WORD model);
};

// Events of xover_master_event the buffer task sends.
constexpr WORD XME_IDLE = 0;
constexpr WORD XME_LOCAL_CONSOLE_ONLINE = 1;

// The table in use.
extern CFG_HOOKS cfg_hooks;
// The neutral defaults.
extern const CFG_HOOKS cfg_hooks_default;
