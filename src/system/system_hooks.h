// The system layer's calls into the areas above it (configuration store, ports and
// LEDs, debug console pages, tally engine, unit network, front panel and changeover,
// status devices, device readers, system snapshot, web server): the keyboard console, the test
// tasks, the boot variables, the system check, the watchdog and the start-up options
// make them through this one table.
//
// Each row is named after the function it stands for. Its default (system_hooks_default)
// is the recording stand-in of standins.h or option_globals.h, which serves until the
// owning area is built; app/wiring.cpp points a row at the owner's function before any
// init step. Tests put fakes of their own in a row and copy the default back.
#pragma once

#include "qmx_types.h"
#include "sysvar_type.h"

struct SYSTEM_HOOKS {
  // ---- Debug console pages ----
  BOOL (*debug_key_handler)(int key, BOOL first);  // offer a key to the pages; TRUE when used
  void (*dbg_data_priority_debug)();               // extend the high-priority debug time
  void (*debug_flags_off)();                       // save the flags, all but flag 1 off
  void (*debug_flags_restore)();                   // restore the saved flags
  void (*change_page_type)(int direction);         // next (1) / previous (0) page type
  void (*home_page_type)();                        // page type 0
  void (*change_page)(int direction);              // page within the type
  void (*clear_counters)();                        // clear the debug log and page counters
  void (*dump_debug_file)();                       // page the debug file onto the console
  void (*debug_page_print_page0)();                // print the current page (type 0)
  void (*rmtlog_setup)();                          // remote log again for rmtlog_enable

  // ---- Tally engine ----
  void (*dump_expression_trace)();
  void (*tally_index_clear)();
  // The system-variable services of the variable store: the dispatcher (the "SYSVAR="
  // option), a reply into "_READVAR_" + the row's name after "_SYSVAR_", and a row's name.
  void (*system_variable_execute)(const char* name, const char* cmd);
  void (*sysvar_printf)(SYSVAR_TYPE type, const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* (*system_variable_name)(SYSVAR_TYPE type);

  // ---- Configuration store ----
  BOOL (*cfg_delete)(WORD type, const char* text, WORD length);  // queue a record's deletion
  void (*cfg_files_delete)();                      // delete the record files
  void (*cfg_id_files_delete)();
  void (*cfg_clock_files_delete)();
  void (*cfg_ipid_files_delete)();
  void (*cfg_file_dump_all)();
  void (*cfg_file_dump)(WORD type);
  void (*qmvnet_server_setup2)(WORD user);         // console-over-TCP listening socket of a user
  // The serial console's resource-device-type reports: the switch read and set
  // (default: no console, off, setting does nothing).
  BOOL (*qmxcona_rdt_enabled)();
  void (*qmxcona_rdt_enable_set)(BOOL on);

  // ---- Communication ports and LEDs ----
  void (*comled_fail_test_set)(BOOL on);           // sets the port layer's comled_fail_test
  void (*comtcpip_dump)();
  // Address and mask of the device as text into buffer (at most buflen - 1 characters).
  void (*comtcpip_get_local_IP)(const char* device, char* buffer, int buflen);
  BOOL (*comm_device_disable)(const char* model_name);  // disable a driver-table model; FALSE: no such model
  void (*cpuled_register)(WORD user, WORD colour1, WORD colour2);  // CPU status LED user
  void (*cpuled_update)(WORD user, BOOL flag);

  // ---- GPI and panel I/O ----
  void (*rpp_port_dump)();

  // ---- Unit network: remote commands to the peer units ----
  void (*vidiru_newfiles)();
  void (*vidiru_reboot)();
  void (*vidiru_dosboot)();
  void (*vidiru_ll3)();
  // Makes the configuration folder `path` (one level) when it is not a directory yet.
  void (*SetupQMX_cfd_newfolder)(const char* path);

  // ---- Front panel and changeover ----
  void (*xover_simulate2)(BOOL toggle);
  void (*xover_simulate3)(BOOL toggle);
  void (*xover_active_simulate)();
  void (*xover_active_execute)();
  void (*xover_toggle_enable)(WORD user, BOOL enable);
  void (*vur_set_command)(WORD port, WORD command);
  void (*vur_version_override_enable)();
  void (*zez_watchdog_toggle)();
  void (*zez_set_watchdog_update)(WORD port_no, DWORD timeout);  // controller watchdog time-out (ms)
  void (*uipmain_force_firmware_update)();
  void (*uipmain_start_screen_capture)();

  // ---- Status devices ----
  void (*dump_status_device_names)();              // status-device names to the debug file
  void (*sdvalloc_lock_all)();                     // every status-device port lock, in port order
  void (*sdvalloc_unlock_all)();                   // released in reverse order
  BOOL (*statdev_type_disable)(const char* type_name);  // disable a status-device type; FALSE: no such type

  // ---- Device readers ----
  void (*kmr12_files_delete)();

  // ---- System snapshot ----
  void (*debug_system_dump)(BOOL wait);

  // ---- Web server ----
  void (*webserver_enable_set)(BOOL enable);       // the web server's on/off setting

  // ---- External Interface Port ----
  void (*extport_enable_set)(BOOL enable);         // its on/off setting ("console2_enable=on")
};
extern SYSTEM_HOOKS system_hooks;
extern const SYSTEM_HOOKS system_hooks_default;
