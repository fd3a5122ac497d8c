// Defaults of the system_hooks rows (system_hooks.h): the services of other areas that
// the keyboard console, the start-up variable handlers and the test tasks call, in a
// minimal form that serves until those areas are built: the debug console pages, the
// tally engine, the configuration store, the ports, the unit network, the front panel
// and changeover, the status devices, the device readers and the system snapshot.
// They live in namespace system_standin, so an owner's function of the same name never
// clashes with them; app/wiring.cpp points the row at the owner's function.
//
// Each stand-in records its call as one text line ("name" or "name arg ...") in a
// call log, so that tests of the callers can see which services ran and in what
// order. With console_standin_trace_fd set, every line is also written at once to
// that descriptor (write(2), unbuffered), so a test whose child process ends through
// a reboot still sees the calls. The log is guarded by its own mutex.
#pragma once

#include <string>
#include <vector>

#include "exec/exec_standins.h"
#include "qmx_types.h"
#include "system/system_hooks.h"

namespace system_standin {

// ---- Debug console pages ----

// Offers a key to the debug pages; TRUE when a page used it. The stand-in uses the
// keys given to console_standin_page_key_use and records "debug_key_handler <key> <first>".
BOOL debug_key_handler(int key, BOOL first);
// Extends the high-priority debug time (counted, not recorded).
void dbg_data_priority_debug();
// Saves the 160 debug flags and switches all but flag 1 off / restores the saved flags.
void debug_flags_off();
void debug_flags_restore();
// Page navigation: next (1) or previous (0) page type; page type 0; page within the type.
void change_page_type(int direction);
void home_page_type();
void change_page(int direction);
// Clears the debug log and the counters of the debug pages.
void clear_counters();
// Pages the debug file onto the console.
void dump_debug_file();
// Prints the current page when it is page type 0.
void debug_page_print_page0();
// Writes the status-device names to the debug file.
void dump_status_device_names();
// Sets the remote log up again for the current rmtlog_enable mode.
void rmtlog_setup();

// ---- Tally engine ----

void dump_expression_trace();
void tally_index_clear();

// ---- Configuration store ----

// Queues the deletion of the stored record keyed by `text`; the stand-in answers
// console_standin_cfg_delete_result (TRUE unless a test changes it).
BOOL standin_cfg_delete(WORD type, const char* text, WORD length);
// Deletes the configuration record files: the stand-in removes every regular file
// whose name ends ".CFG" (any case) in the configuration folder (nothing when the
// folder is not set).
void standin_cfg_files_delete();
void standin_cfg_id_files_delete();
void standin_cfg_clock_files_delete();
void standin_cfg_ipid_files_delete();
void standin_cfg_file_dump_all();
void standin_cfg_file_dump(WORD type);

// ---- Communication ports ----

// The port layer's LED failure test switch (FALSE) and the row that sets it.
extern BOOL comled_fail_test;
void comled_fail_test_set(BOOL on);
void comtcpip_dump();
// Writes the device's address and mask as text into buffer (at most buflen - 1
// characters): the stand-in writes console_standin_local_ip.
void comtcpip_get_local_IP(const char* device, char* buffer, int buflen);

// ---- GPI and panel I/O ----

void rpp_port_dump();

// ---- Unit network: remote commands to the peer units ----

void vidiru_newfiles();
void vidiru_reboot();
void vidiru_dosboot();
void vidiru_ll3();
// Records "SetupQMX_cfd_newfolder <path>" and makes the one folder with mkdir(2)
// (a failure other than an existing one is a WARNING report naming it).
void SetupQMX_cfd_newfolder(const char* path);
// Records "extport_enable_set <0|1>" (the port's setting lives with the port).
void extport_enable_set(BOOL enable);

// ---- Front panel and changeover ----

void xover_simulate2(BOOL toggle);
void xover_simulate3(BOOL toggle);
void xover_active_simulate();
void xover_active_execute();
void xover_toggle_enable(WORD user, BOOL enable);
void vur_set_command(WORD port, WORD command);
void vur_version_override_enable();
void zez_watchdog_toggle();
void uipmain_force_firmware_update();
void uipmain_start_screen_capture();

// ---- Status devices ----

// Take every status-device port lock in port order / release them in reverse order.
void sdvalloc_lock_all();
void sdvalloc_unlock_all();

// ---- System snapshot ----

// The system snapshot of the crash-handling module (the stand-in never waits).
void debug_system_dump(BOOL wait);

}  // namespace system_standin

// ---- Stand-in control and observation ----

// Answer of cfg_delete (TRUE).
extern BOOL console_standin_cfg_delete_result;
// Text comtcpip_get_local_IP writes ("0.0.0.0").
extern const char* console_standin_local_ip;
// Descriptor that receives each recorded line as "\n[standin] <line>"; -1 none.
extern int console_standin_trace_fd;
// Marks a key that debug_key_handler uses (on both passes).
void console_standin_page_key_use(int key);
// The recorded calls, oldest first.
std::vector<std::string> console_standin_calls();
// Forgets the calls and the used keys; restores the three settings above and the
// flags debug_test_state, debug_page_print_active, comled_fail_test, debug_manual_event.
void console_standin_reset();
