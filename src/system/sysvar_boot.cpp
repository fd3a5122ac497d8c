// Start-up variable handlers, boot batch files and the maintenance routines.
#include "system/sysvar_boot.h"
#include "platform/shell.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "system/system_hooks.h"
#include "exec/thread.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/version.h"
#include "system/watchdog.h"

std::atomic<BOOL> viz1000_variable_busy{FALSE};

namespace {

void default_delay(DWORD ms) { Sleep(ms); }
int default_shell(const char* command) { return platform_shell(command); }

// ---- Busy flag ----

// TRUE when this call set the flag (nobody else's action is running).
bool busy_take() {
  BOOL expected = FALSE;
  return viz1000_variable_busy.compare_exchange_strong(expected, TRUE);
}

void busy_release() { viz1000_variable_busy.store(FALSE); }

// Reboot while the caller holds every file-user lock; when the reboot returns the
// locks are given back, so the rest of the process can use its files again.
void reboot_holding_files() {
  watchdog_reboot();
  fileuser_close_w();
}

bool equals(const char* value, const char* word) { return strcasecmp(value, word) == 0; }

// ---- "_SYSVAR_VIZ1000_BOOT" newfiles / delete ----

enum class NewfilesOption { DEFAULT, ALL, CFG, R12, ID, CLK, UNKNOWN };

// The option named by the word after the first `prefix_length` characters.
NewfilesOption newfiles_option(const char* value, size_t prefix_length) {
  const char* p = value + prefix_length;
  while (*p == ' ' || *p == '\t') ++p;
  size_t n = 0;
  while (p[n] && p[n] != ' ' && p[n] != '\t') ++n;
  if (n == 0) return NewfilesOption::DEFAULT;
  struct Row {
    const char* word;
    NewfilesOption option;
  };
  static constexpr Row kRows[] = {{"all", NewfilesOption::ALL}, {"cfg", NewfilesOption::CFG},
                                  {"r12", NewfilesOption::R12}, {"id", NewfilesOption::ID},
                                  {"clk", NewfilesOption::CLK}};
  for (const Row& r : kRows)
    if (strlen(r.word) == n && strncasecmp(p, r.word, n) == 0) return r.option;
  return NewfilesOption::UNKNOWN;
}

void newfiles_delete(NewfilesOption option) {
  switch (option) {
    case NewfilesOption::ALL:
      system_hooks.cfg_files_delete();
      system_hooks.cfg_id_files_delete();
      system_hooks.kmr12_files_delete();
      break;
    case NewfilesOption::DEFAULT:
    case NewfilesOption::CFG:
      system_hooks.cfg_files_delete();
      break;
    case NewfilesOption::R12:
      system_hooks.kmr12_files_delete();
      break;
    case NewfilesOption::ID:
      system_hooks.cfg_id_files_delete();
      break;
    case NewfilesOption::CLK:
      system_hooks.cfg_clock_files_delete();
      break;
    case NewfilesOption::UNKNOWN:
      break;
  }
}

// Deletes the stored "VC" record that set this variable, so it is not applied again
// at the next start.
BOOL vc_record_delete(SYSVAR_TYPE type) {
  const char* name = system_hooks.system_variable_name(type);
  return system_hooks.cfg_delete(CFG_TYPE_VC, name, static_cast<WORD>(strlen(name)));
}

void boot_file(const char* name, std::initializer_list<const char*> texts) {
  boot_file_write(name, texts.begin(), static_cast<int>(texts.size()));
}

void boot_newfiles(SYSVAR_TYPE type, const char* value, size_t prefix_length) {
  // The option is checked before anything is changed: an unknown word must leave
  // neither the busy flag nor the file-user locks behind.
  const NewfilesOption option = newfiles_option(value, prefix_length);
  if (option == NewfilesOption::UNKNOWN) {
    dbg_printf("\nunknown NEWFILES option");
    busy_release();
    return;
  }
  watchdog_enable(FALSE);
  save_autoexec();
  boot_file(BOOT_FILE_UPPER, {"boot"});
  system_hooks.vidiru_newfiles();
  fileuser_open_w();
  newfiles_delete(option);
  if (vc_record_delete(type)) {
    reboot_holding_files();
  } else {
    fileuser_close_w();
  }
  busy_release();
}

void boot_hdlr(SYSVAR_TYPE type, const char* value) {
  const bool ll3 = equals(value, "ll3");
  const bool dos = equals(value, "exit") || equals(value, "dos");
  const bool newfiles = strncasecmp(value, "newfiles", 8) == 0;
  const bool del = strncasecmp(value, "delete", 6) == 0;
  const bool reboot = equals(value, "reboot");
  if (!(ll3 || dos || newfiles || del || reboot)) return;
  if (!busy_take()) return;

  if (newfiles || del) {
    boot_newfiles(type, value, newfiles ? 8 : 6);
    return;
  }
  if (ll3) {
    save_autoexec();
    boot_file(BOOT_FILE_UPPER, {"\n@echo off", "\nll3", "\ncall boot"});
    vc_record_delete(type);
    system_hooks.vidiru_ll3();
    maintenance_reboot();
  } else if (dos) {
    watchdog_enable(FALSE);
    save_autoexec();
    boot_file(BOOT_FILE_UPPER, {"\n@echo off", "\necho copy autoexec.sav to autoexec.bat when done"});
    vc_record_delete(type);
    dbg_printf("\nBooting to DOS...copy autoexec.sav to autoexec.bat before rebooting");
    sysvar_boot_ops.delay(3000);
    system_hooks.vidiru_dosboot();
    maintenance_reboot();
  } else {
    save_autoexec();
    boot_file(BOOT_FILE_UPPER, {"boot"});
    system_hooks.vidiru_reboot();
    if (vc_record_delete(type)) maintenance_reboot();
  }
  busy_release();
}

// "enable" / "disable" switch the console's resource-device-type messages.
void rdt_switch(const char* value) {
  if (equals(value, "enable"))
    system_hooks.qmxcona_rdt_enable_set(TRUE);
  else if (equals(value, "disable"))
    system_hooks.qmxcona_rdt_enable_set(FALSE);
}

}  // namespace

SYSVAR_BOOT_OPS sysvar_boot_ops = {default_delay, default_shell};
const SYSVAR_BOOT_OPS sysvar_boot_ops_default = {default_delay, default_shell};

// ---- Boot batch files ----

void save_autoexec() {
  FILE* in = _file_open(0, AUTOEXEC_FILE, "r", __FILE__, __LINE__);
  if (!in) return;
  FILE* out = _file_open(0, AUTOEXEC_SAVE_FILE, "w", __FILE__, __LINE__);
  if (out) {
    char line[AUTOEXEC_LINE_MAX + 1];
    while (fgets(line, sizeof line, in)) fputs(line, out);
    _file_close(0, out, __FILE__, __LINE__);
  }
  _file_close(0, in, __FILE__, __LINE__);
}

BOOL boot_file_write(const char* name, const char* const* texts, int count) {
  FILE* fp = _file_open(0, name, "w", __FILE__, __LINE__);
  if (!fp) return FALSE;
  for (int i = 0; i < count; ++i)
    if (texts[i]) fputs(texts[i], fp);
  _file_close(0, fp, __FILE__, __LINE__);
  return TRUE;
}

void maintenance_reboot() {
  fileuser_open_w();
  reboot_holding_files();
}

// ---- Debug file switch ----

void debug_file_switch_on() {
  if (debug_file_open("w"))
    REPORT_ERROR(RPT_DEBUG, "debug file active");
  else
    REPORT_ERROR(RPT_DEBUG, "Could not open debug file");
}

void debug_file_switch_off() {
  debug_file_lock();
  if (debug_file_writeable()) {
    REPORT_ERROR(RPT_DEBUG, "debug file closed (F10 to dump)");
    debug_file_close();
  }
  debug_file_unlock();
}

void debug_file_switch_toggle() {
  debug_file_lock();
  if (debug_file_writeable())
    debug_file_switch_off();
  else
    debug_file_switch_on();
  debug_file_unlock();
}

// ---- Variable handlers ----

void viz1000_variable_hdlr(SYSVAR_TYPE type, const char* value) {
  if (!value) value = "";
  switch (type) {
    case SV_VIZ1000_WATCHDOG:
      watchdog_enable(FALSE);
      dbg_printf("\nWDTenable command string disabled in release version ");
      break;
    case SV_VIZ1000_NEWFILES:
      if (!equals(value, "delete") || !busy_take()) break;
      watchdog_enable(FALSE);
      save_autoexec();
      boot_file(BOOT_FILE_UPPER, {"boot"});
      system_hooks.vidiru_newfiles();
      fileuser_open_w();
      system_hooks.cfg_files_delete();
      reboot_holding_files();
      busy_release();
      break;
    case SV_VIZ1000_BOOT:
      boot_hdlr(type, value);
      break;
    case SV_VIZ1000_RDT:
      rdt_switch(value);
      system_hooks.sysvar_printf(type, "RsrcDevType messages %s", system_hooks.qmxcona_rdt_enabled() ? "ON" : "OFF");
      break;
    case SV_VIZ1000_DA_DEV:
      rdt_switch(value);
      // The value is data, never a format; a global variable keeps 119 characters.
      system_hooks.sysvar_printf(type, "%.119s", value);
      break;
    default:
      REPORT_ERROR(RPT_FATAL, "");
      break;
  }
}

void main_variable_hdlr(SYSVAR_TYPE type, const char* value) {
  if (type != SV_DEBUG_FILE || !value) return;
  if (equals(value, "on"))
    debug_file_switch_on();
  else if (equals(value, "off"))
    debug_file_switch_off();
  else if (equals(value, "toggle"))
    debug_file_switch_toggle();
}

// ---- Maintenance routines ----

void delete_configuration_files() {
  dbg_printf("\nClearing %s...", QMX_1000_model);
  watchdog_enable(FALSE);
  // The file-user locks first, then the debug-file lock: the order of fileuser_open_w.
  fileuser_open_w();
  debug_file_lock();
  system_hooks.cfg_files_delete();
  watchdog_reboot();
  debug_file_unlock();
  fileuser_close_w();
}

void delete_configuration_files2() {
  dbg_printf("\nClearing %s...", QMX_1000_model);
  watchdog_enable(FALSE);
  save_autoexec();
  boot_file(BOOT_FILE_UPPER, {"boot"});
  fileuser_open_w();
  system_hooks.cfg_files_delete();
  reboot_holding_files();
}

void delete_ipid_files() {
  dbg_printf("\nClearing %s...", QMX_1000_model);
  watchdog_enable(FALSE);
  save_autoexec();
  boot_file(BOOT_FILE_UPPER, {"boot"});
  fileuser_open_w();
  system_hooks.cfg_ipid_files_delete();
  reboot_holding_files();
}

void cfgbuf_net_rules_modify() {
  watchdog_enable(FALSE);
  dbg_lock();
  fileuser_open_w();
  if (fileuser_script_modify_rules_filename[0]) {
    const std::string command = std::string(fileuser_script_path) + "/" + fileuser_script_modify_rules_filename;
    sysvar_boot_ops.shell(command.c_str());
  }
  reboot_holding_files();
  dbg_unlock();
}
