// Operations of the start-up option rows: value scanning shared with the option
// processor, and one operation per row that is more than an on/off switch.
#include "system/qmxarg_options.h"

#include "exec/exec.h"
#include <strings.h>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exec/rws.h"
#include "exec/thread.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/scan.h"
#include "platform/strutil.h"
#include "system/syscheck.h"
#include "platform/sysport.h"
#include "system/watchdog.h"
#include "system/system_hooks.h"


namespace qmxopt {

// ---- Value scanning ----

// Liveness checks closer than this are refused.
constexpr DWORD kTaskCheckTimeoutMin = 3000;
// A liveness check delays the watchdog start to at least this (ms after start).
constexpr LONG kTaskCheckWatchdogDelay = 120000;
// The watchdog start time's minutes and seconds, each bounded so that the sum in ms fits.
constexpr long kWatchdogMinutesMax = INT32_MAX / 60000;
constexpr long kWatchdogSecondsMax = INT32_MAX / 1000;

bool is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }
bool is_word(const char* w, const char* keyword) { return strcasecmp(w, keyword) == 0; }

// The first whitespace-delimited word of `text` into word (kWordSize bytes).
WordScan read_word(const char* text, char* word) {
  while (*text && is_space(*text)) ++text;
  if (!*text) return WordScan::None;
  const char* start = text;
  while (*text && !is_space(*text)) ++text;
  size_t length = static_cast<size_t>(text - start);
  if (length > QMXARG_VALUE_MAX) return WordScan::TooLong;
  memcpy(word, start, length);
  word[length] = '\0';
  return WordScan::Ok;
}

// A decimal number as "%ld" reads it; p moves past it.
bool read_long(const char*& p, long& value) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(p, &end, 10);
  if (end == p) return false;
  value = v;
  p = end;
  return true;
}

// A hexadecimal number as "%lx" reads it; p moves past it.
bool read_hex(const char*& p, unsigned long& value) {
  char* end = nullptr;
  unsigned long v = strtoul(p, &end, 16);
  if (end == p) return false;
  value = v;
  p = end;
  return true;
}

// A literal character of the format: must be the next input character.
bool read_literal(const char*& p, char c) {
  if (*p != c) return false;
  ++p;
  return true;
}

// A word of decimal digits only, as a number; false for another word or a number
// that does not fit 32 bits.
bool digits_value(const char* word, DWORD& value) {
  if (!str_numeric(word)) return false;
  errno = 0;
  unsigned long long v = strtoull(word, nullptr, 10);
  if (errno == ERANGE || v > 0xFFFFFFFFull) return false;
  value = static_cast<DWORD>(v);
  return true;
}

bool fits_long32(long v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Blanks and the line ending: all that may follow a value.
bool rest_is_blank(const char* p) {
  while (*p && (is_space(*p) || static_cast<unsigned char>(*p) < 0x20)) ++p;
  return *p == '\0';
}

bool number_in(const char* text, long min, long max, long& value) {
  const char* p = text;
  long v;
  if (!read_long(p, v) || errno == ERANGE || !rest_is_blank(p) || v < min || v > max) return false;
  value = v;
  return true;
}

bool digits_in(const char* word, long min, long max, long& value) {
  DWORD v;
  if (!digits_value(word, v) || static_cast<long>(v) < min || static_cast<long>(v) > max) return false;
  value = static_cast<long>(v);
  return true;
}

bool is_one_of(const char* word, const char* words) {
  const size_t length = strlen(word);
  for (const char* p = words; *p;) {
    const char* end = strchr(p, '|');
    const size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    if (n == length && strncasecmp(p, word, n) == 0) return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

bool folder_exists(const char* path) {
  struct stat st{};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// "on" 1, "off" 0, anything else -1.
int on_off(const char* w) {
  if (is_word(w, "on")) return 1;
  if (is_word(w, "off")) return 0;
  return -1;
}

// "enable"/"on" 1, "disable"/"off" 0, anything else -1.
int enable_on_off(const char* w) {
  if (is_word(w, "enable") || is_word(w, "on")) return 1;
  if (is_word(w, "disable") || is_word(w, "off")) return 0;
  return -1;
}

void value_too_long(const char* name, int limit) {
  std_printf("\nQMXARG: %s value too long (more than %d characters) - ignored ", name, limit);
}

void bad_value(const char* name, const char* value, const char* takes) {
  // Two prints, each well within what one print holds, so that the line always ends
  // with what the option takes: an over-long value by its beginning and its length (the
  // line's echo just before shows it whole).
  const size_t length = strlen(value);
  if (length <= kShownValueMax)
    std_printf("\nQMXARG: bad value %s=%s", name, value);
  else
    std_printf("\nQMXARG: bad value %s=%.*s... (%zu characters)", name, static_cast<int>(kShownValueHead), value,
               length);
  std_printf(" (takes %s) - ignored ", takes);
}

// A field-parser row's last field ends at the line's end; when the line goes on at
// `consumed` the field was cut to its width.
bool field_cut(const char* line, int consumed) {
  const char c = line[consumed < 0 ? 0 : consumed];
  return c != '\0' && c != '\r' && c != '\n';
}

void path_too_long(const char* name) { std_printf("\nQMXARG: %s path too long - ignored ", name); }

// ---- Paths ----

// A unit path into dst: absolute paths resolve under the root folder, others are
// kept as given. false when it does not fit.
bool unit_path(char* dst, size_t dstlen, const char* path) {
  if (path[0] == '/') return qmx_root_resolve(dst, dstlen, path) != 0;
  size_t length = strlen(path);
  if (length >= dstlen) return false;
  memcpy(dst, path, length + 1);
  return true;
}

void set_directory(char (&dst)[QMX_PATH_MAX], const char* src) {
  size_t length = strnlen(src, QMX_PATH_MAX - 1);
  memmove(dst, src, length);
  dst[length] = '\0';
}

void set_cfg_path(const char* path) {
  set_directory(fileuser_cfg_path, path);
  fileuser_permission_path_update();
}



// Paths and files.

bool opt_root_file(const char* name, const char* word) {
  if (fileuser_cfg_path_state != RPS_IDLE) {
    // Taken but of no effect: a root file or root_file_override has fixed the folder.
    std_printf("\nQMXARG: %s=%s has no effect - the configuration folder is already %s ", name, word,
               fileuser_cfg_path);
    return true;
  }
  char path[QMX_PATH_MAX];
  if (!unit_path(path, sizeof path, word)) {
    path_too_long(name);
    return true;
  }
  set_cfg_path(path);
  if (fileuser_legacy_path) set_directory(fileuser_system_path, path);
  return true;
}

bool opt_root_file_override(const char* name, const char* word) {
  char path[QMX_PATH_MAX];
  if (!unit_path(path, sizeof path, word)) {
    path_too_long(name);
    return true;
  }
  // Nothing creates an overriding folder: a missing one would fail every file later.
  if (!folder_exists(path)) return false;
  fileuser_cfg_path_state = RPS_OVERRIDE;
  set_cfg_path(path);
  return true;
}

bool opt_system_path(const char* name, const char* word) {
  if (is_word(word, "root_file")) {
    // An empty configuration folder would send every DOS-style name to the file-system
    // root: the system folder keeps its place until a folder is known.
    if (fileuser_cfg_path[0]) set_directory(fileuser_system_path, fileuser_cfg_path);
    fileuser_legacy_path = TRUE;
  } else if (is_word(word, "default")) {
    fileuser_legacy_path = FALSE;
  } else {
    char path[QMX_PATH_MAX];
    if (!unit_path(path, sizeof path, word)) {
      path_too_long(name);
      return true;
    }
    if (!folder_exists(path)) return false;
    set_directory(fileuser_system_path, path);
  }
  return true;
}

bool opt_device_disable(const char*, const char* word) { return system_hooks.comm_device_disable(word) != FALSE; }

bool opt_statdev_disable(const char*, const char* word) { return system_hooks.statdev_type_disable(word) != FALSE; }

bool opt_accepted(const char*, const char*) { return true; }

bool opt_accepted_number(const char*, const char* text) {
  long v;
  return number_in(text, INT32_MIN, INT32_MAX, v);
}

bool opt_debug_file_mode(const char*, const char* word) {
  if (is_word(word, "write"))
    strncopy2(debug_file_open_mode, "w", sizeof debug_file_open_mode - 1);
  else if (is_word(word, "append"))
    strncopy2(debug_file_open_mode, "a", sizeof debug_file_open_mode - 1);
  else
    return false;
  return true;
}

bool opt_debug_file_limit(const char*, const char* word) {
  // Up to 4 GiB, so that the size in bytes fits the file layer's 32-bit sizes.
  constexpr DWORD kMaxKb = 4194303;
  DWORD kb = 0;
  if (!digits_value(word, kb) || kb > kMaxKb) return false;  // reported by the option processor
  debug_file_limit_kb = kb;
  return true;
}

bool opt_debug_file(const char*, const char* word) {
  if (!is_word(word, "on") && !is_word(word, "append")) return false;
  if (!debug_file_idle()) return true;
  if (is_word(word, "on")) {
    if (debug_file_open("w")) dbf_printf("\ndebug file opened (w) from argument file ");
  } else if (is_word(word, "append")) {
    if (debug_file_open("a")) {
      char date[16], time[16];
      dbf_printf("\ndebug file opened (a) from argument file %s:%s", _strdate(date), _strtime(time));
    }
  }
  return true;
}

// Debug output.

// "0x"hex or decimal index, ",", then "on"/"off": the index's entry of `table`.
bool indexed_switch(const char* name, const char* text, BOOL* table, unsigned long count) {
  unsigned long index = 0;
  bool found = false;
  const char* p = text;
  // The hexadecimal form is tried first.
  if (p[0] == '0' && p[1] == 'x') {
    p += 2;
    found = read_hex(p, index) && read_literal(p, ',');
  }
  if (!found) {
    p = text;
    long v;
    found = read_long(p, v) && read_literal(p, ',');
    // A negative index is out of range like one above the table.
    index = v < 0 ? ULONG_MAX : static_cast<unsigned long>(v);
  }
  if (!found || index >= count) return false;
  char word[kWordSize];
  WordScan scan = read_word(p, word);
  if (scan == WordScan::None) return false;
  if (scan == WordScan::TooLong) {
    value_too_long(name);
    return true;
  }
  const int state = on_off(word);
  if (state < 0 || !rest_is_blank(p + strspn(p, " \t") + strlen(word))) return false;
  table[index] = state ? TRUE : FALSE;
  return true;
}

bool opt_debug_flag(const char* name, const char* text) {
  return indexed_switch(name, text, debug_flag, DEBUG_FLAG_COUNT);
}

bool opt_debug_channel(const char*, const char* text) {
  long v;
  if (!number_in(text, 0, 15, v)) return false;
  debug_channel = static_cast<WORD>(v);
  return true;
}

bool opt_debug_index(const char*, const char* text) {
  long v;
  if (!number_in(text, 0, 0xFFFF, v)) return false;
  debug_index = static_cast<WORD>(v);
  return true;
}

bool opt_debug_ipaddress(const char*, const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '-' || *p == '+') return false;
  unsigned long v;
  errno = 0;
  if (!read_hex(p, v) || errno == ERANGE || v > 0xFFFFFFFFul || !rest_is_blank(p)) return false;
  debug_ipaddress = static_cast<DWORD>(v);
  return true;
}

bool opt_debug_test_mode(const char*, const char* text) {
  long v;
  if (!number_in(text, INT32_MIN, INT32_MAX, v)) return false;
  dbg_test_mode = static_cast<int>(v);
  return true;
}

bool opt_debug_verbosity(const char*, const char* text) {
  long v;
  if (!number_in(text, 0, 0xFFFF, v)) return false;
  debug_output_verbosity = static_cast<WORD>(v);
  return true;
}

bool opt_remote_logger(const char*, const char* word) {
  if (is_word(word, "off"))
    rmtlog_enable = RMTLOG_OFF;
  else if (is_word(word, "on") || is_word(word, "ASCII"))
    rmtlog_enable = RMTLOG_ON;
  else if (is_word(word, "DEBUG"))
    rmtlog_enable = RMTLOG_DEBUG;
  else if (is_word(word, "DEBUG_ONLY"))
    rmtlog_enable = RMTLOG_DEBUG_ONLY;
  else
    return false;
  return true;
}

bool opt_vga_output(const char*, const char* word) {
  int state = on_off(word);
  if (state < 0) {
    program_printf("\nBad vga_output assignment: vga_output value remains at %d ", vga_output);
    return false;
  }
  vga_output = state ? TRUE : FALSE;
  return true;
}

// Start-up, watchdog and supervision.

bool opt_reboot_time(const char*, const char* text) {
  long ms;
  if (number_in(text, 0, INT32_MAX, ms)) {
    // 0 changes nothing, like "off".
    if (ms > 0) watchdog_reboot_set(static_cast<INT>(ms));
    return true;
  }
  char word[kWordSize];
  return read_word(text, word) == WordScan::Ok && is_word(word, "off") &&
         rest_is_blank(text + strspn(text, " \t") + strlen(word));
}

bool opt_watchdog_start_time(const char* name, const char* line) {
  char minutes[80] = "", seconds[80] = "";
  int consumed = 0;
  if (my_sscanf(line, "watchdog_start_time=%80s:%80s%n", minutes, seconds, &consumed) != 3) return false;
  if (field_cut(line, consumed)) {
    value_too_long(name, 79);
    return true;
  }
  long m, s;
  // Bounded before multiplying: the start time is a 32-bit count of milliseconds.
  if (!number_in(minutes, 0, kWatchdogMinutesMax, m) || !number_in(seconds, 0, kWatchdogSecondsMax, s)) return false;
  long ms = (m * 60 + s) * 1000;
  if (ms <= 0 || ms > INT32_MAX) return false;
  watchdog_schedule_time = static_cast<LONG>(ms);
  std_printf("\nQMXARG: watchdog start time: %s:%s=%ld  milliseconds ", minutes, seconds, ms);
  return true;
}

bool opt_task_check(const char*, const char* word) {
  program_printf("\ntask_check flags %u %u %u", static_cast<unsigned>(exec_task_check_enable),
                 static_cast<unsigned>(exec_task_check_fatal), static_cast<unsigned>(exec_task_check_timeout));
  bool delay_watchdog = false;
  if (is_word(word, "on")) {
    exec_task_check_enable = TRUE;
    exec_task_check_fatal = TRUE;
    delay_watchdog = true;
  } else if (is_word(word, "report")) {
    exec_task_check_enable = TRUE;
    exec_task_check_fatal = FALSE;
    delay_watchdog = true;
  } else if (is_word(word, "on:raw")) {
    exec_task_check_enable = TRUE;
    exec_task_check_fatal = TRUE;
  } else if (is_word(word, "report:raw")) {
    exec_task_check_enable = TRUE;
    exec_task_check_fatal = FALSE;
  } else if (is_word(word, "off")) {
    exec_task_check_enable = FALSE;
  } else {
    return false;
  }
  if (delay_watchdog && watchdog_schedule_time < kTaskCheckWatchdogDelay) {
    watchdog_schedule_time = kTaskCheckWatchdogDelay;
    program_printf("\nTask checking on so watchdog turn-on is delayed ");
  }
  return true;
}

bool opt_task_check_timeout(const char*, const char* word) {
  DWORD v;
  if (!digits_value(word, v)) return false;
  if (v < kTaskCheckTimeoutMin) {
    program_printf("\nbad taskcheck interval %d (ignored - timeout is still %d) ", static_cast<int>(v),
                   static_cast<int>(exec_task_check_timeout));
    return false;
  }
  exec_task_check_timeout = v;
  return true;
}

bool bootctrl_setting(const char* word, WORD* setting) {
  if (is_word(word, "disable")) {
    bootctrl_time = 0;
    bootctrl_retry = 0;
    return true;
  }
  long v;
  if (!digits_in(word, 0, 0xFFFF, v)) return false;
  *setting = static_cast<WORD>(v);
  return true;
}

bool opt_bootctrl_time(const char*, const char* word) { return bootctrl_setting(word, &bootctrl_time); }
bool opt_bootctrl_retry(const char*, const char* word) { return bootctrl_setting(word, &bootctrl_retry); }

bool opt_thread_priority_ceiling(const char*, const char* word) {
  DWORD v = 0;
  if (!str_numeric(word)) return false;
  if (!digits_value(word, v) || v > 99) {
    program_printf("\nBad ThreadPriorityCeiling: value remains at %d ", ThreadPriorityCeiling);
    return false;
  }
  ThreadPriorityCeiling = static_cast<int>(v);
  return true;
}

bool opt_cpu_no(const char*, const char* word) {
  DWORD v = 0;
  if (!str_numeric(word)) return false;
  if (!digits_value(word, v) || v > 3) {
    program_printf("\nBad CPU Core assignment: cpuCoreno value remains at %d ", cpuCoreno);
    return false;
  }
  usingSingleCore = TRUE;
  cpuCoreno = static_cast<int>(v);
  return true;
}

bool opt_shared_cpu(const char*, const char* word) {
  DWORD v = 0;
  if (!str_numeric(word)) return false;
  if (!digits_value(word, v) || v > 3) {
    program_printf("\nBad Shared CPU Core assignment: sharedCpuno value remains at %d ", sharedCpuno);
    return false;
  }
  sharedCpuno = static_cast<int>(v);
  return true;
}

bool opt_exec_message_expiry(const char*, const char* text) {
  long v;
  // 0 is no expiry; a negative time would be no expiry too, by mistake.
  if (!number_in(text, 0, INT32_MAX, v)) return false;
  long old = exec_message_expiry_time;
  exec_message_expiry_time = static_cast<LONG>(v);
  std_printf("\nexec_message_expiry_time:%ld=>%ld ", old, v);
  return true;
}

// Networking, consoles and configuration sharing.

bool opt_console2_enable(const char*, const char* word) {
  int state = on_off(word);
  if (state == 1) {
    console2_enable = TRUE;
    system_hooks.extport_enable_set(TRUE);
  } else if (state == 0) {
    console2_enable = FALSE;
    vidiru_config_share = TRUE;
  } else {
    return false;
  }
  return true;
}

bool opt_cfg_transfer(const char*, const char* word) {
  if (isdigit(static_cast<unsigned char>(word[0])) && str_numeric(word)) {
    DWORD v = 0xFFFFFFFF;
    digits_value(word, v);
    if (v > CFGT_MSK) {
      program_printf("\ninvalid cfg transfer enable state 0x%x ", static_cast<unsigned>(v));
      return false;
    }
    cfg_transfer_enable = v;
  } else if (is_word(word, "disable") || is_word(word, "off")) {
    cfg_transfer_enable = CFGT_NONE;
  } else if (is_word(word, "enable") || is_word(word, "on")) {
    cfg_transfer_enable = CFGT_ALL;
  } else if (is_word(word, "redundant")) {
    cfg_transfer_enable = CFGT_BKP;
  } else if (is_word(word, "expansion")) {
    cfg_transfer_enable = CFGT_EXP;
  } else if (is_word(word, "webserver")) {
    cfg_transfer_enable = CFGT_WBC;
  } else if (is_word(word, "no_webshare")) {
    cfg_transfer_enable = CFGT_WBN;
  } else {
    return false;  // never read as "disable": a misspelt word must not turn transfers off
  }
  program_printf("\ncfg transfer enable state %d ", static_cast<int>(cfg_transfer_enable));
  return true;
}

bool delay_option(const DELAY_OPTION& o, const char* word) {
  if (is_word(word, "on")) {
    *o.enable = TRUE;
    std_printf("%s", o.on_text);
  } else if (is_word(word, "off")) {
    *o.enable = FALSE;
    std_printf("%s", o.off_text);
  } else if (isdigit(static_cast<unsigned char>(word[0]))) {
    errno = 0;
    long ms = strtol(word, nullptr, 10);
    if (str_numeric(word) && errno != ERANGE && ms >= 1 && ms <= o.max) {
      *o.enable = TRUE;
      o.set_time(ms);
      std_printf(o.time_text, ms);
    } else {
      std_printf(o.range_text, word);
      return false;
    }
  } else {
    return false;
  }
  return true;
}

bool opt_connect_delay(const char*, const char* word) {
  static const DELAY_OPTION kConnectDelay = {
      &TCPIP_connect_delay,
      [](long ms) { TCPIP_connect_delay_time = static_cast<WORD>(ms); },
      1799,
      "\nTCPConnectDelay: on ",
      "\nTCPConnectDelay: off ",
      "\nTCPConnectDelay: on - time=%ld ",
      "\nTCPConnectDelay: (parameter %s out of range - ignored) ",
  };
  return delay_option(kConnectDelay, word);
}

bool opt_network_device(const char*, const char* word) {
  if (is_word(word, "motherboard"))
    comtcpip_use_onboard_network_device = TRUE;
  else if (is_word(word, "PCIcard"))
    comtcpip_use_onboard_network_device = FALSE;
  else
    return false;
  return true;
}

// Four decimal parts of 0-255 between dots (blanks after it allowed), as the address
// form get_dword_ip_address gives.
bool dotted_address(const char* text, DWORD& ip) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  const char* start = p;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && !read_literal(p, '.')) return false;
    // At most three digits, so the value is bounded before it is compared.
    int digits = 0;
    unsigned value = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
      if (++digits > 3) return false;
      value = value * 10 + static_cast<unsigned>(*p++ - '0');
    }
    if (digits == 0 || value > 255) return false;
  }
  if (!rest_is_blank(p)) return false;
  const std::string address(start, static_cast<size_t>(p - start));
  ip = get_dword_ip_address(address.c_str());
  return true;
}

template <int kSlot>
bool opt_default_ipa(const char* name, const char* line) {
  char format[32];
  snprintf(format, sizeof format, "DefaultIPA%d=%%81s%%n", kSlot);
  char address[81] = "";
  int consumed = 0;
  if (my_sscanf(line, format, address, &consumed) != 2) return false;
  if (field_cut(line, consumed)) {
    value_too_long(name, 80);
    return true;
  }
  DWORD ip;
  if (!dotted_address(address, ip)) return false;
  comtcpip_default_ip_address[kSlot] = ip;
  return true;
}

// Network interface names hold at most 9 characters: a longer one is refused, never cut
// to another interface's name.
bool network_interface(const char* name, const char* line, const char* format, char (&dst)[COMTCPIP_DEVICE_NAME_SIZE]) {
  char device[81] = "";
  int consumed = 0;
  if (my_sscanf(line, format, device, &consumed) != 2) return false;
  if (field_cut(line, consumed)) {
    value_too_long(name, 80);
    return true;
  }
  size_t length = strlen(device);
  while (length > 0 && (is_space(device[length - 1]) || static_cast<unsigned char>(device[length - 1]) < 0x20))
    device[--length] = '\0';
  if (length == 0 || length > COMTCPIP_DEVICE_NAME_SIZE - 1 || strpbrk(device, " \t/")) return false;
  strncopy2(dst, device, COMTCPIP_DEVICE_NAME_SIZE - 1);
  return true;
}

bool opt_nc_vidiru(const char* name, const char* line) {
  return network_interface(name, line, "NC-VIDIRU=%81s%n", comtcpip_str_vidiru_network_device);
}
bool opt_nc_gblnet(const char* name, const char* line) {
  return network_interface(name, line, "NC-GBLNET=%81s%n", comtcpip_str_gblnet_network_device);
}
bool opt_nc_ndfhdl(const char* name, const char* line) {
  return network_interface(name, line, "NC-NDFHDL=%81s%n", comtcpip_str_ndfhdl_network_device);
}
bool opt_nc_web(const char* name, const char* line) {
  return network_interface(name, line, "NC-WEB=%81s%n", comtcpip_str_web_network_device);
}

bool opt_pci_net_device_mask(const char*, const char* line) {
  char mask[81] = "";
  long v;
  return my_sscanf(line, "PCINetDeviceMask=%81s", mask) == 1 && number_in(mask, 0, 0xFFFF, v);
}

bool opt_qmx_id(const char*, const char* text) {
  long v;
  if (!number_in(text, 0, 55, v)) return false;
  my_interface_no_update = static_cast<WORD>(v);
  return true;
}

bool opt_sysvar(const char* option, const char* line) {
  char name[81] = "", value[120] = "";
  int consumed = 0;
  if (my_sscanf(line, "SYSVAR=%81s,%120s%n", name, value, &consumed) != 3) return false;
  if (field_cut(line, consumed)) {
    value_too_long(option, 119);
    return true;
  }
  system_hooks.system_variable_execute(name, value);
  return true;
}

// Tally, routers, panels and drivers.

bool opt_name_tally_area_count(const char*, const char* text) {
  long v;
  if (!number_in(text, 1, 8, v)) return false;
  name_tally_area_count = static_cast<WORD>(v);
  return true;
}



bool opt_tally_refresh_mode(const char*, const char* word) {
  if (is_word(word, "tally_task") || is_word(word, "TallyTask"))
    tally_refresh_in_tally_task = TRUE;
  else if (is_word(word, "device_task") || is_word(word, "DeviceTask"))
    tally_refresh_in_tally_task = FALSE;
  else
    return false;
  return true;
}


constexpr const char* kLimitEcho = "\ntq_chglist_limit:%ld=>%ld ";
constexpr const char* kTimeoutEcho = "\ntq_chglist_timeout:%ld=>%ld ";

bool opt_tcp5312_wait_msec(const char*, const char* text) {
  return echoed_setting(text, &tcp5312_wait_msec, "\t(%ld=>%ld) ");
}
bool opt_output_change_queue_limit(const char*, const char* text) {
  return echoed_setting(text, &dio5312_output_change_queue_limit, kLimitEcho);
}
bool opt_output_change_queue_timeout(const char*, const char* text) {
  return echoed_setting(text, &dio5312_output_change_queue_timeout, kTimeoutEcho);
}

bool opt_cfgsave(const char*, const char* word) {
  if (is_word(word, "fast")) {
    cfg_file_fast_save = TRUE;
    std_printf("\nCFGSAVE mode: fast ");
  } else if (is_word(word, "secure")) {
    cfg_file_fast_save = FALSE;
    std_printf("\nCFGSAVE mode: secure ");
  } else {
    return false;
  }
  return true;
}

bool opt_xover_sim(const char*, const char* word) {
  // On: the supervisor toggles the simulated state at its next turn, then every 20 s.
  const int state = on_off(word);
  if (state < 0) return false;
  xover_sim_timer = state;
  return true;
}

bool opt_con2bkp_check(const char*, const char* word) {
  if (is_word(word, "crc"))
    syschk_conbkp = 2;
  else if (is_word(word, "size"))
    syschk_conbkp = 1;
  else if (is_word(word, "disable") || is_word(word, "off"))
    syschk_conbkp = 0;
  else
    return false;
  return true;
}


template bool opt_default_ipa<0>(const char*, const char*);
template bool opt_default_ipa<1>(const char*, const char*);
template bool opt_default_ipa<2>(const char*, const char*);
template bool opt_default_ipa<3>(const char*, const char*);

}  // namespace qmxopt
