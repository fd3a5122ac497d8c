// The operations behind the start-up option rows, and the value scanning they share
// with the option processor. The option table (app/) names these operations; an area
// that owns a setting may give its own operation of the same shape.
#pragma once

#include <cstddef>

#include <cstdint>

#include "platform/dbgout.h"
#include "platform/paths.h"
#include "qmx_types.h"
#include "system/qmxarg.h"

namespace qmxopt {

// ---- Value scanning ----

// Buffer of a word value (QMXARG_VALUE_MAX characters and the terminator).
constexpr size_t kWordSize = QMXARG_VALUE_MAX + 1;
// Field widths of the switch scan: a name of 80 and a value of 119 characters.
constexpr int kNameSize = 81;
constexpr int kSwitchValueSize = 120;

enum class WordScan { None, Ok, TooLong };

bool is_space(char c);
// Keyword comparison, ignoring case.
bool is_word(const char* w, const char* keyword);
// The first whitespace-delimited word of `text` into word (kWordSize bytes).
WordScan read_word(const char* text, char* word);
// A decimal number as "%ld" reads it; p moves past it.
bool read_long(const char*& p, long& value);
// A hexadecimal number as "%lx" reads it; p moves past it.
bool read_hex(const char*& p, unsigned long& value);
// A literal character of the format: must be the next input character.
bool read_literal(const char*& p, char c);
// A word of decimal digits only, as a number; false for another word or a number
// that does not fit 32 bits.
bool digits_value(const char* word, DWORD& value);
bool fits_long32(long v);
// Nothing but blanks and the line ending from p on.
bool rest_is_blank(const char* p);
// The whole of `text` (blanks and the line ending around it allowed) as one decimal
// number of min..max: checked before the caller narrows it to its setting.
bool number_in(const char* text, long min, long max, long& value);
// A word of decimal digits only, as a number of min..max.
bool digits_in(const char* word, long min, long max, long& value);
// `word` is one of `words` ("|" between them), ignoring case.
bool is_one_of(const char* word, const char* words);
bool folder_exists(const char* path);
// A dotted IPv4 address of four parts of 0-255 (blanks after it allowed).
bool dotted_address(const char* text, DWORD& ip);
// "on" 1, "off" 0, anything else -1.
int on_off(const char* w);
// "0x"hex or decimal index, ",", then "on"/"off": sets or clears the index's entry
// of `table` (count entries; an index beyond it changes nothing).
bool indexed_switch(const char* name, const char* text, BOOL* table, unsigned long count);
// "enable"/"on" 1, "disable"/"off" 0, anything else -1.
int enable_on_off(const char* w);
// "\nQMXARG: %s value too long (more than %d characters) - ignored ".
void value_too_long(const char* name, int limit = static_cast<int>(QMXARG_VALUE_MAX));
// A refused value of more than kShownValueMax characters is shown as its first
// kShownValueHead, "..." and its length, so that its part of the refusal line stays within
// one print.
constexpr size_t kShownValueMax = 100;
constexpr size_t kShownValueHead = 80;
// "\nQMXARG: bad value %s=%s (takes %s) - ignored ": a known option whose value is
// none of those it takes keeps the value it had (its default unless set before).
void bad_value(const char* name, const char* value, const char* takes);
// A field-parser row's last field ends at the line's end; when the line goes on at
// `consumed` the field was cut to its width.
bool field_cut(const char* line, int consumed);
// "\nQMXARG: %s path too long - ignored ".
void path_too_long(const char* name);
// A unit path into dst: absolute paths resolve under the root folder, others are
// kept as given. false when it does not fit.
bool unit_path(char* dst, size_t dstlen, const char* path);
void set_directory(char (&dst)[QMX_PATH_MAX], const char* src);
// Sets the configuration folder and updates the file permissions of the paths.
void set_cfg_path(const char* path);

// "on", "off" or a time of 1..max (ms): the shared shape of the delay options. "on"
// and "off" set *enable and print their text; a time in range sets *enable, passes the
// time to set_time and prints time_text (%ld); a time out of range prints range_text
// (%s, the word) and is refused; another word is refused.
struct DELAY_OPTION {
  BOOL* enable;
  void (*set_time)(long ms);
  long max;
  const char* on_text;
  const char* off_text;
  const char* time_text;
  const char* range_text;
};
bool delay_option(const DELAY_OPTION& o, const char* word);

// A number of 0 up to what the setting holds (at most INT32_MAX), checked before it is
// narrowed, into *setting; echoed as "old=>new" with `echo` (two %ld).
template <typename T>
bool echoed_setting(const char* text, T* setting, const char* echo) {
  constexpr long kMax = static_cast<long>(static_cast<T>(-1)) > 0 && sizeof(T) < 4
                            ? static_cast<long>(static_cast<T>(-1))
                            : static_cast<long>(INT32_MAX);
  long v;
  if (!number_in(text, 0, kMax, v)) return false;
  const long old = static_cast<long>(*setting);
  *setting = static_cast<T>(v);
  std_printf(echo, old, static_cast<long>(*setting));
  return true;
}

// ---- Row operations (see QMXARG_OPTION in qmxarg.h for what each receives) ----

bool opt_root_file(const char* name, const char* word);
bool opt_root_file_override(const char* name, const char* word);
bool opt_system_path(const char* name, const char* word);
bool opt_device_disable(const char*, const char* word);
bool opt_statdev_disable(const char*, const char* word);
bool opt_accepted(const char*, const char*);
bool opt_accepted_number(const char*, const char* text);
bool opt_debug_file_mode(const char*, const char* word);
bool opt_debug_file(const char*, const char* word);
// 0 (no limit) or the debug file's size in KiB at which it is begun anew.
bool opt_debug_file_limit(const char* name, const char* word);
bool opt_debug_flag(const char* name, const char* text);
bool opt_debug_channel(const char*, const char* text);
bool opt_debug_index(const char*, const char* text);
bool opt_debug_ipaddress(const char*, const char* text);
bool opt_debug_test_mode(const char*, const char* text);
bool opt_debug_verbosity(const char*, const char* text);
bool opt_remote_logger(const char*, const char* word);
bool opt_vga_output(const char*, const char* word);
bool opt_reboot_time(const char*, const char* text);
bool opt_watchdog_start_time(const char* name, const char* line);
bool opt_task_check(const char*, const char* word);
bool opt_task_check_timeout(const char*, const char* word);
bool opt_bootctrl_time(const char*, const char* word);
bool opt_bootctrl_retry(const char*, const char* word);
bool opt_thread_priority_ceiling(const char*, const char* word);
bool opt_cpu_no(const char*, const char* word);
bool opt_shared_cpu(const char*, const char* word);
bool opt_exec_message_expiry(const char*, const char* text);
bool opt_console2_enable(const char*, const char* word);
bool opt_cfg_transfer(const char*, const char* word);
bool opt_connect_delay(const char*, const char* word);
bool opt_network_device(const char*, const char* word);
bool opt_nc_vidiru(const char* name, const char* line);
bool opt_nc_gblnet(const char* name, const char* line);
bool opt_nc_ndfhdl(const char* name, const char* line);
bool opt_nc_web(const char* name, const char* line);
bool opt_pci_net_device_mask(const char*, const char* line);
bool opt_qmx_id(const char*, const char* text);
bool opt_sysvar(const char* option, const char* line);
bool opt_name_tally_area_count(const char*, const char* text);
bool opt_tally_refresh_mode(const char*, const char* word);
bool opt_tcp5312_wait_msec(const char*, const char* text);
bool opt_output_change_queue_limit(const char*, const char* text);
bool opt_output_change_queue_timeout(const char*, const char* text);
bool opt_cfgsave(const char*, const char* word);
bool opt_xover_sim(const char*, const char* word);
bool opt_con2bkp_check(const char*, const char* word);


// "DefaultIPA<n>=" rows, n = 0..3.
template <int kSlot>
bool opt_default_ipa(const char* name, const char* line);

// Rows of decimal digits only into a LONG setting.
template <LONG* kSetting>
bool opt_digits_long(const char*, const char* word) {
  long v;
  if (!digits_in(word, 0, INT32_MAX, v)) return false;
  *kSetting = static_cast<LONG>(v);
  return true;
}

}  // namespace qmxopt
