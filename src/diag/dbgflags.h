// Debug flags and their labels, the two system variables that set flags and the
// debug channel, and the console's housekeeping: clearing the event counters the
// pages show, paging the debug file onto the console and the name dumps into it.
//
// The flags themselves (debug_flag, debug_output_verbosity) live in the core
// (platform/dbgout.h) and debug_channel / debug_index in system/option_globals.h,
// since lower areas read them; this module writes them.
#pragma once

#include <cstddef>

#include "qmx_types.h"
#include "sysvar_type.h"

// ---- Flags ----

// Label of flag n ("%X - text"); listed FALSE for labels debug_flag_name passes over.
struct DEBUG_FLAG_LABEL {
  const char* text;
  bool listed;
};
extern const DEBUG_FLAG_LABEL debug_flag_labels[160];
extern BOOL debug_flag_copy[160];

// The label of the index-th listed flag (from 0, in flag order), at most len - 1
// characters and a terminator; FALSE when fewer flags are listed.
BOOL debug_flag_name(WORD index, char* name, WORD len);
// Saves the flags and switches all off but flag 1 / copies the saved flags back.
void debug_flags_off();
void debug_flags_restore();
// Handler of _SYSVAR_DEBUG_FLAG ("n,v" pairs) and _SYSVAR_DEBUG_CHANNEL ("disable",
// empty, or 0-15).
void debug_variable_hdlr(SYSVAR_TYPE type, const char* str);

// ---- Event counters ----

// One event-counter array that Del zeroes: its name, address and size in bytes
// (address null while its owner is not built).
struct DEBUG_COUNTER_ROW {
  const char* name;
  void* ptr;
  size_t size;
};
// Hands over the counter table (app/debug_counters.cpp) at start-up.
void debug_counters_set(const DEBUG_COUNTER_ROW* table, size_t count);
// Clears the debug log, the expression-trace log, the counter arrays and the message
// type counts; prints "\nCounters cleared".
void clear_counters();

// ---- Debug file ----

// Pages the debug file onto the console (23 lines a page; Down one line, Home from
// the top, End stops).
void dump_debug_file();
void dump_router_output_names();
void dump_router_input_names();
void dump_status_device_names();
void dump_signal_array2();
