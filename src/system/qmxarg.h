// Start-up options: lines of the form name=value that set the settings of many
// modules, from the command line, from the option file "QMXARG.TXT" and at run time
// from the system variable "_SYSVAR_QMXARG"; and the root file that names the
// configuration folder.
//
// One processor, qmxarg_process, handles every source. Later lines overwrite earlier
// ones, so the option file (read after the command line) wins. Option names are
// case-sensitive except the 32 on/off switches of qmxarg_std_boolean.
//
// Bounds: a line is scanned as a name of at most 80 characters and a value of at most
// 119 (switches), a word value of at most QMXARG_VALUE_MAX characters (standard rows),
// each field-parser field within the width its row gives. A value longer than its
// bound is refused with "\nQMXARG: %s value too long (more than %d characters) -
// ignored " and changes nothing. Paths that do not fit the directory settings are
// refused the same way ("\nQMXARG: %s path too long - ignored ").
//
// Paths in the root_file, root_file_override and system_path options and the fixed
// root-file paths are unit paths: an absolute path resolves under the root folder
// (paths.h), which is "/" on a unit.
//
// Runs on the main thread during start-up; at run time on the task that writes the
// system variable. The settings are plain variables, each written in one store.
#pragma once

#include <cstddef>
#include <cstdio>

#include "system/option_globals.h"
#include "qmx_types.h"

// One on/off switch: keyword (compared ignoring case) and the setting it writes.
struct tag_qmxarg_std_boolean {
  const char* keyword;
  BOOL* flag;
};
// Number of switches; their table (values "enable"/"on" and "disable"/"off") is
// installed with qmxarg_install.
constexpr size_t QMXARG_STD_BOOLEAN_COUNT = 32;

// One named option: how a row is matched and how its value reaches the handler.
enum class OptionForm : BYTE {
  OnOff,        // "name=" and "on"/"off" (any case) into flag
  EnableOnOff,  // "name=" and "enable"/"on", "disable"/"off" into flag
  Word,         // "name=" and a word: apply(name, word)
  Text,         // "name=" and a number form: apply(name, text after "=")
  FieldParser,  // my_sscanf over the whole line: apply(name, line); blanks around the name skipped
};

// What a row's value is, declared by every row: the refusal names `takes`, and a check
// derives values outside the declaration from the rest.
enum class ValueKind : BYTE {
  Choice,     // one of `words` and/or a decimal number of min..max
  Fields,     // `fields` values between `separator`s, numbers of min..max (or `words`)
  AnyWord,    // any word: only an empty value is refused
  Folder,     // the path of a folder that exists, or one of `words`
  NewFolder,  // the path of a folder, made at start-up when it does not exist
  KnownName,  // a name the owning area knows
  Address,    // a dotted IPv4 address
  Interface,  // a network interface name of at most 9 characters
};

// The setting a refused value leaves as it was (bytes of one variable).
struct QMXARG_SETTING {
  const void* at = nullptr;
  size_t size = 0;
};
template <typename T>
constexpr QMXARG_SETTING qmxarg_setting(const T& setting) {
  return {&setting, sizeof setting};
}

struct QMXARG_OPTION {
  const char* name;
  OptionForm form;
  BOOL* flag;  // OnOff, EnableOnOff
  // Takes the value (true) or refuses it (false) leaving every setting as it was; the
  // option processor alone prints the refusal, so a handler never has to.
  bool (*apply)(const char* name, const char* arg);
  // What the option takes, named in the refusal (the switch forms name their words).
  const char* takes = nullptr;
  ValueKind kind = ValueKind::Choice;
  const char* words = nullptr;  // the words it takes, "|" between them
  long min = 1, max = 0;        // the number it takes; min > max: none
  int fields = 1;
  char separator = ',';
  QMXARG_SETTING keeps = {};
};

// Installs the option rows and the QMXARG_STD_BOOLEAN_COUNT switches (the composition
// root does it before any option is read). Until then every line is unrecognised.
void qmxarg_install(const QMXARG_OPTION* options, size_t count, const tag_qmxarg_std_boolean* switches);

// The longest line of the option file, its line ending not counted. The longest value an
// option takes is a trusted_hosts list of 16 entries of the longest form
// ("255.255.255.255/32", 303 characters with their commas): a line holds it with its name
// and a blank on either side of every entry. A longer line is refused whole.
constexpr size_t QMXARG_LINE_MAX = 511;
// Line buffer of the option file.
constexpr size_t QMXARG_LINE_SIZE = QMXARG_LINE_MAX + 1;
// Longest word value of an option (characters).
constexpr size_t QMXARG_VALUE_MAX = 95;

// The option file, found in the system folder by the path translation.
constexpr const char* QMXARG_FILE_NAME = "QMXARG.TXT";
// Root files and default configuration folders (unit paths).
constexpr const char* QMXARG_ROOT_FILE = "/home/QMXROOT.TXT";
constexpr const char* QMXARG_ROOT_FILE_MP = "/home/QMXCFG/QMXROOT.TXT";
constexpr const char* QMXARG_ROOT_DIR = "/home/";
constexpr const char* QMXARG_ROOT_DIR_MP = "/home/QMXCFG/";
constexpr const char* QMXARG_DEFAULT_CFG = "/home/QMXROOT";
constexpr const char* QMXARG_DEFAULT_CFG_MP = "/home/QMXCFG/QMXROOT";

// Processes one option line (it may still hold its line ending; it is not changed).
// FALSE for an ignored line (first character ";", CR, LF or NUL), for a switch that
// was set and for an unrecognised name ("\nQMXARG: unrecognized argument %s ");
// TRUE when a named option matched. A known option or switch whose value is none of
// those it takes keeps its setting and is reported as
// "\nQMXARG: bad value %s=%s (takes %s) - ignored " (a value of more than 100 characters
// shown as its first 80, "..." and its length in characters). A named option's line with a
// blank before its name or between its name and "=" changes nothing and is reported as
// "\nQMXARG: blank before option name %s - ignored " or
// "\nQMXARG: blank between option name %s and \"=\" - ignored ". Every non-ignored line
// is echoed first as "\nStartup argument: %*.*s " (a line of more than QMXARG_LINE_MAX
// characters as its first QMXARG_LINE_MAX, "..." and its length). Lines longer than one
// print holds are printed in pieces, so that each line is whole and ends with its reason.
BOOL qmxarg_process(const char* buffer1);
// What qmxarg_read_line made of the option file's next line.
enum class QmxargLine : BYTE {
  Text,      // the line, whole, without its line ending
  TooLong,   // more than QMXARG_LINE_MAX characters: the buffer holds the first QMXARG_LINE_MAX
  HoldsNul,  // a NUL character in the line: the buffer holds the text up to it
  End,       // no line left
};
struct QMXARG_LINE_READ {
  QmxargLine kind;
  size_t length;  // characters of the line, its line ending not counted
};
// Reads the next line of `fp`: the bytes up to the next "\n" or the end of the file, and
// of them a "\r" at the end belongs to the line ending. Every line is read to its end, so
// the next call reads the next line whatever this one was; `line` is always terminated.
QMXARG_LINE_READ qmxarg_read_line(FILE* fp, char (&line)[QMXARG_LINE_SIZE]);
// Reads the option file line by line through qmxarg_process, after printing
// "\nQMXARG file found"; a missing file is silent. A line that is too long or holds a NUL
// character changes nothing and is reported with its number and beginning as
// "\nQMXARG: option file line %u too long: %s... (%zu characters; a line holds at most
// %zu) - ignored " or "\nQMXARG: option file line %u holds a NUL character after %s -
// ignored "; a comment line (";" first) is ignored whatever it holds.
void qmxarg_read();
// Reads the root file: unless the configuration folder was overridden, a root file
// sets it to the root folder + the file's first word (state RPS_CONSOLE). With
// check_default, a still empty folder becomes the default one, and the folder is
// created when it does not exist.
void qmxarg_rootfile(BOOL check_default);
// Prefix handler of the system variable "_SYSVAR_QMXARG": type SV_QMXARG processes
// `text` as an option line; other types are ignored; vname_suffix is not used.
void qmxarg_check(SYSVAR_TYPE type, const char* vname_suffix, const char* text);
// TRUE when `name` equals one of the switch keywords, ignoring case.
BOOL qmxarg_check_booleans(const char* name);
