// Start-up options and the root file.
//
// Matching follows two sets of rules. The on/off switches and the rows marked as
// field-parser rows use my_sscanf (blanks skipped before every field and literal, a
// text field runs to the next literal of the format). Every other row matches only a
// line that begins exactly with its name and "=": a word is the first
// whitespace-delimited word after the "=", a number is the whole value (blanks around
// it and a sign accepted), range-checked before it is narrowed to its setting.
//
// A row's handler takes the value or refuses it; a refusal is printed here, in one
// place, with what the row declares it takes, so that no option can drop a value
// without a word.
#include "system/qmxarg.h"

#include "system/qmxarg_options.h"

#include "exec/exec.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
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

namespace {

using qmxopt::enable_on_off;
using qmxopt::is_space;
using qmxopt::kNameSize;
using qmxopt::kSwitchValueSize;
using qmxopt::kWordSize;
using qmxopt::on_off;
using qmxopt::read_word;
using qmxopt::set_cfg_path;
using qmxopt::value_too_long;
using qmxopt::WordScan;

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// The tables the composition root installs (app/option_table.cpp).
const QMXARG_OPTION* g_options = nullptr;
size_t g_option_count = 0;
const tag_qmxarg_std_boolean* g_switches = nullptr;

// The text after "name=" when the line begins exactly with it; null otherwise.
const char* after_name(const char* line, const char* name) {
  size_t length = strlen(name);
  if (strncmp(line, name, length) != 0 || line[length] != '=') return nullptr;
  return line + length + 1;
}

// A field-parser row's name as my_sscanf matches a literal: blanks skipped before every
// character of the name and before its "="; the text after the "=", or null.
const char* after_field_name(const char* line, const char* name) {
  const char* p = line;
  for (const char* n = name; *n; ++n) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != *n) return nullptr;
    ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return *p == '=' ? p + 1 : nullptr;
}

// What a row made of a line.
enum class RowResult { NoMatch, Applied, BadValue };

// The value as the refusal shows it: the text after "=" less blanks around it and the
// line ending.
std::string shown_value(const char* text) {
  while (*text && is_space(*text)) ++text;
  std::string value(text);
  while (!value.empty() && (is_space(value.back()) || is_control(value.back()))) value.pop_back();
  return value;
}

// The one place a refused value is reported: an option that is known but whose value is
// none of those it takes is named with the value and what it takes, and keeps the value
// it had.
RowResult bad_row_value(const QMXARG_OPTION& option, const char* value) {
  qmxopt::bad_value(option.name, value, option.takes ? option.takes : "a value of the option's form");
  return RowResult::BadValue;
}

// Tries one row.
RowResult option_apply(const QMXARG_OPTION& option, const char* line) {
  if (option.form == OptionForm::FieldParser) {
    const char* text = after_field_name(line, option.name);
    if (!text) return RowResult::NoMatch;
    if (option.apply(option.name, line)) return RowResult::Applied;
    return bad_row_value(option, shown_value(text).c_str());
  }
  const char* text = after_name(line, option.name);
  if (!text) return RowResult::NoMatch;
  if (option.form == OptionForm::Text)
    return option.apply(option.name, text) ? RowResult::Applied : bad_row_value(option, shown_value(text).c_str());
  char word[kWordSize];
  WordScan scan = read_word(text, word);
  if (scan == WordScan::None) return bad_row_value(option, "");
  if (scan == WordScan::TooLong) {
    value_too_long(option.name);
    return RowResult::Applied;
  }
  switch (option.form) {
    case OptionForm::OnOff:
    case OptionForm::EnableOnOff: {
      const int state = option.form == OptionForm::OnOff ? on_off(word) : enable_on_off(word);
      if (state < 0) return bad_row_value(option, word);
      *option.flag = state ? TRUE : FALSE;
      return RowResult::Applied;
    }
    default:
      return option.apply(option.name, word) ? RowResult::Applied : bad_row_value(option, word);
  }
}

// A named option's line with a stray blank before the name or between the name and
// its "=" is reported as the blank it is (and changes nothing): true when reported.
bool stray_blank(const QMXARG_OPTION& option, const char* line) {
  if (option.form == OptionForm::FieldParser) return false;  // blanks are part of its form
  const size_t length = strlen(option.name);
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  if (strncmp(p, option.name, length) != 0) return false;
  const char* after = p + length;
  if (p != line && *after == '=') {
    std_printf("\nQMXARG: blank before option name %s - ignored ", option.name);
    return true;
  }
  const char* q = after;
  while (*q == ' ' || *q == '\t') ++q;
  if (q != after && *q == '=') {
    std_printf("\nQMXARG: blank between option name %s and \"=\" - ignored ", option.name);
    return true;
  }
  return false;
}

// Characters of a too-long or refused file line shown to name it.
constexpr size_t kLineShown = 40;

// "Startup argument: <line> ": a line longer than the option file holds by its first
// QMXARG_LINE_MAX characters and its length.
void echo_line(const char* line, size_t length) {
  std_printf("\nStartup argument: ");
  if (length <= QMXARG_LINE_MAX) {
    std_print_text(line, length);
    std_printf(" ");
  } else {
    std_print_text(line, QMXARG_LINE_MAX);
    std_printf("... (%zu characters) ", length);
  }
}

const tag_qmxarg_std_boolean* find_switch(const char* name) {
  if (!g_switches) return nullptr;
  for (size_t i = 0; i < QMXARG_STD_BOOLEAN_COUNT; ++i)
    if (strcasecmp(name, g_switches[i].keyword) == 0) return &g_switches[i];
  return nullptr;
}


}  // namespace

void qmxarg_install(const QMXARG_OPTION* options, size_t count, const tag_qmxarg_std_boolean* switches) {
  g_options = options;
  g_option_count = options ? count : 0;
  g_switches = switches;
}

BOOL qmxarg_process(const char* buffer1) {
  if (!buffer1) return FALSE;
  const char first = buffer1[0];
  if (first == ';' || first == '\n' || first == '\r' || first == '\0') return FALSE;

  // Echo without the line ending (at most two trailing control characters).
  size_t length = strlen(buffer1);
  for (int i = 0; i < 2 && length > 0 && is_control(buffer1[length - 1]); ++i) --length;
  echo_line(buffer1, length);

  // On/off switches.
  char name[kNameSize] = "";
  char value[kSwitchValueSize] = "";
  const UINT fields = my_sscanf(buffer1, "%81s=%120s", name, value);
  const tag_qmxarg_std_boolean* sw = find_switch(name);
  if (fields == 2 && sw) {
    int state = enable_on_off(value);
    if (state >= 0) {
      *sw->flag = state ? TRUE : FALSE;
      std_printf(state ? "\nQMXARG: %s=on" : "\nQMXARG: %s=off", sw->keyword);
      return FALSE;
    }
  }

  // Named options: at most one can match, since every name ends at its "=".
  for (size_t i = 0; i < g_option_count; ++i) {
    const RowResult result = option_apply(g_options[i], buffer1);
    if (result != RowResult::NoMatch) return TRUE;
  }

  for (size_t i = 0; i < g_option_count; ++i)
    if (stray_blank(g_options[i], buffer1)) return FALSE;

  // A switch's word that is none of its four keeps the switch as it was.
  if (sw) {
    qmxopt::bad_value(sw->keyword, fields == 2 ? value : "", "on, off, enable or disable");
    return FALSE;
  }
  std_printf("\nQMXARG: unrecognized argument %s ", name);
  return FALSE;
}

QMXARG_LINE_READ qmxarg_read_line(FILE* fp, char (&line)[QMXARG_LINE_SIZE]) {
  line[0] = '\0';
  int c = getc(fp);
  if (c == EOF) return {QmxargLine::End, 0};
  size_t count = 0;     // characters before the "\n" (or the end of the file)
  size_t first_nul = SIZE_MAX;
  int last = EOF;
  for (; c != EOF && c != '\n'; c = getc(fp)) {
    if (count < QMXARG_LINE_MAX) line[count] = static_cast<char>(c);
    if (c == '\0' && first_nul == SIZE_MAX) first_nul = count;
    if (count < SIZE_MAX) ++count;
    last = c;
  }
  if (last == '\r') --count;  // "\r\n", or a "\r" that ends the file
  if (count > QMXARG_LINE_MAX) {
    line[QMXARG_LINE_MAX] = '\0';
    return {QmxargLine::TooLong, count};
  }
  line[count] = '\0';
  if (first_nul < count) return {QmxargLine::HoldsNul, count};
  return {QmxargLine::Text, count};
}

void qmxarg_read() {
  FILE* fp = _file_open(0, QMXARG_FILE_NAME, "r", __FILE__, __LINE__);
  if (!fp) return;
  program_printf("\nQMXARG file found");
  char line[QMXARG_LINE_SIZE];
  unsigned number = 0;
  for (QMXARG_LINE_READ r; (r = qmxarg_read_line(fp, line)).kind != QmxargLine::End;) {
    ++number;
    if (r.kind == QmxargLine::Text) {
      qmxarg_process(line);
      continue;
    }
    // Never a part of the line: a value cut short, or its rest read as another option.
    if (line[0] == ';') continue;  // a comment, whatever it holds
    if (r.kind == QmxargLine::TooLong)
      std_printf("\nQMXARG: option file line %u too long: %.*s... (%zu characters; a line holds at most %zu) - ignored ",
                 number, static_cast<int>(kLineShown), line, r.length, QMXARG_LINE_MAX);
    else
      std_printf("\nQMXARG: option file line %u holds a NUL character after %.*s - ignored ", number,
                 static_cast<int>(kLineShown), line);
  }
  _file_close(0, fp, __FILE__, __LINE__);
}

namespace {

// First whitespace-delimited word of the root file (at most QMX_PATH_MAX - 1
// characters); false when it is longer.
bool root_file_word(FILE* fp, std::string& word) {
  int c;
  while ((c = fgetc(fp)) != EOF && is_space(static_cast<char>(c))) {
  }
  while (c != EOF && !is_space(static_cast<char>(c))) {
    if (word.size() >= QMX_PATH_MAX - 1) return false;
    word += static_cast<char>(c);
    c = fgetc(fp);
  }
  return true;
}

}  // namespace

void qmxarg_rootfile(BOOL check_default) {
  if (fileuser_cfg_path_state == RPS_OVERRIDE) return;

  char root_file[QMX_PATH_MAX];
  char folder[QMX_PATH_MAX];
  const char* root_dir = use_multi_partition ? QMXARG_ROOT_DIR_MP : QMXARG_ROOT_DIR;
  FILE* fp = nullptr;
  if (qmx_root_resolve(root_file, sizeof root_file, use_multi_partition ? QMXARG_ROOT_FILE_MP : QMXARG_ROOT_FILE))
    fp = fopen(root_file, "r");
  if (fp) {
    std::string word;
    bool fits = root_file_word(fp, word);
    fclose(fp);
    std::string path;
    if (fits && qmx_root_resolve(folder, sizeof folder, root_dir)) path = std::string(folder) + word;
    if (!fits || path.empty() || path.size() >= QMX_PATH_MAX) {
      std_printf("\nQMXARG: %s path too long - ignored ", root_file);
    } else {
      set_cfg_path(path.c_str());
      fileuser_cfg_path_state = RPS_CONSOLE;
    }
  } else if (check_default && !fileuser_cfg_path[0]) {
    if (qmx_root_resolve(folder, sizeof folder, use_multi_partition ? QMXARG_DEFAULT_CFG_MP : QMXARG_DEFAULT_CFG))
      set_cfg_path(folder);
  }
  if (check_default) system_hooks.SetupQMX_cfd_newfolder(fileuser_cfg_path);
}

void qmxarg_check(SYSVAR_TYPE type, const char*, const char* text) {
  if (type == SV_QMXARG) qmxarg_process(text);
}

BOOL qmxarg_check_booleans(const char* name) { return name && find_switch(name) ? TRUE : FALSE; }
