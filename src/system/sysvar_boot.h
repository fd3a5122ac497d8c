// Start-up variable handlers and maintenance actions: the handlers of the system
// variables "_SYSVAR_VIZ1000_WATCHDOG", "_SYSVAR_VIZ1000_NEWFILES",
// "_SYSVAR_VIZ1000_BOOT", "_SYSVAR_VIZ1000_RDT", "_SYSVAR_VIZ1000_DA_DEV"
// (viz1000_variable_hdlr) and "_SYSVAR_DEBUG_FILE" (main_variable_hdlr), the boot
// batch files, and the maintenance routines that the keyboard console and the
// configuration-change buffer call (factory clear, identity clear, network rules).
//
// Files. "autoexec.bat" (read) and its copy "autoexec.sav", and the boot batch file
// under its two names "C:/AUTOEXEC.BAT" and "c:\autoexec.bat", all opened through
// the per-thread file accounting (fileuser.h) and so under the root folder.
//
// Reboots. A maintenance action takes every file-user lock (fileuser_open_w) so that
// no other task has a file open while files are deleted or the program ends, then
// reboots (watchdog_reboot). The reboot returns only while program exit is disabled;
// the action then releases what it took (the file-user locks, the handler's busy
// flag), so file work of the other tasks goes on instead of blocking for good.
//
// Lock order. fileuser_open_w takes the file-user locks and then the debug file's
// write lock; an action that also needs the debug-file lock takes it after them, in
// the same order, so a task that prints while it holds an accounted file open cannot
// deadlock against the action. The debug-message lock (dbg_lock) is the exception:
// its users print under it, so it is taken before the file-user locks, whose
// exclusive hold includes the debug file's write lock that printing needs.
#pragma once

#include <atomic>

#include "system/option_globals.h"
#include "qmx_types.h"

// ---- Boot batch files ----

constexpr const char* AUTOEXEC_FILE = "autoexec.bat";
constexpr const char* AUTOEXEC_SAVE_FILE = "autoexec.sav";
constexpr const char* BOOT_FILE_UPPER = "C:/AUTOEXEC.BAT";
constexpr const char* BOOT_FILE_LOWER = "c:\\autoexec.bat";
// Lines of "autoexec.bat" are copied in pieces of at most this many characters.
constexpr int AUTOEXEC_LINE_MAX = 80;

// Copies "autoexec.bat" to "autoexec.sav" line by line; nothing when "autoexec.bat"
// cannot be opened (or the copy cannot be made).
void save_autoexec();
// Opens `name` with "w" and writes the `count` texts one after the other; nothing is
// written when it cannot be opened. FALSE then.
BOOL boot_file_write(const char* name, const char* const* texts, int count);

// ---- Reboot holding the file-user locks ----

// Takes every file-user lock and reboots. When the reboot returns (program exit
// disabled) the locks are released again and the call returns.
void maintenance_reboot();

// ---- Debug file switch (shared with the keyboard console) ----

// Opens the debug file with "w": DEBUG report "debug file active", or "Could not open
// debug file" when the open fails.
void debug_file_switch_on();
// When the debug file is open for writing: DEBUG report "debug file closed (F10 to
// dump)" and close it. Otherwise nothing.
void debug_file_switch_off();
// Off when open for writing, else on.
void debug_file_switch_toggle();

// ---- Variable handlers ----

// Set when a maintenance action of viz1000_variable_hdlr has started; requests made
// meanwhile are ignored. Cleared again by every action that does not end the program.
extern std::atomic<BOOL> viz1000_variable_busy;

// Handler of the five "_SYSVAR_VIZ1000_..." variables (values compared in any case;
// a null value counts as empty):
//   WATCHDOG: disarms the watchdog, "\nWDTenable command string disabled in release version ".
//   NEWFILES: "delete" only: watchdog off, batch file saved, "C:/AUTOEXEC.BAT" = "boot",
//     peers told, file-user locks, configuration record files deleted, reboot.
//   BOOT: "ll3", "exit"/"dos", "newfiles [word]"/"delete [word]" (word all, cfg, r12,
//     id, clk), "reboot"; other values nothing. An unknown word prints "\nunknown
//     NEWFILES option" and does nothing else (checked before anything is changed).
//   RDT: "enable"/"disable" switch the console's resource-device-type reports;
//     reply "RsrcDevType messages %s".
//   DA_DEV: "enable"/"disable" as RDT; the reply is the value text itself.
// Any other type: FATAL report with an empty comment.
void viz1000_variable_hdlr(SYSVAR_TYPE type, const char* value);
// Handler of "_SYSVAR_DEBUG_FILE": "on", "off", "toggle" (any case) switch the debug
// file; other values and other types do nothing.
void main_variable_hdlr(SYSVAR_TYPE type, const char* value);

// The configuration-message type of the stored "VC" record that sets a variable.
constexpr WORD CFG_TYPE_VC = 13;

// ---- Maintenance routines ----

// Factory clear from the keyboard: "\nClearing %s..." (model name), watchdog off,
// file-user locks, then the debug-file lock, configuration record files deleted,
// reboot. Returns only when the reboot does, with both released.
void delete_configuration_files();
// Factory clear through the configuration-change buffer: "\nClearing %s...", watchdog
// off, batch file saved, "C:/AUTOEXEC.BAT" = "boot", file-user locks, configuration
// record files deleted, reboot.
void delete_configuration_files2();
// As delete_configuration_files2, deleting only the IP-identity record file.
void delete_ipid_files();
// Watchdog off, debug-message lock, file-user locks, the network-rules script of the
// script folder run through the shell (nothing to run when none was found), reboot.
// Returns only when the reboot does, with the locks released.
void cfgbuf_net_rules_modify();

// ---- Seam ----

// Waits and shell of the handlers; tests replace them. Defaults: Sleep, system().
struct SYSVAR_BOOT_OPS {
  void (*delay)(DWORD ms);
  int (*shell)(const char* command);
};
extern SYSVAR_BOOT_OPS sysvar_boot_ops;
extern const SYSVAR_BOOT_OPS sysvar_boot_ops_default;
