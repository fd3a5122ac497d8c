// Diagnostics console, remote log and remote terminal: the few settings and calls
// that the debug output and the error reporter use, in a minimal form until the
// diagnostics subsystem itself is built (it replaces this file).
#pragma once

#include <string>
#include <vector>

#include "qmx_types.h"

// ---- Debug console ----

constexpr int DEBUG_FLAG_COUNT = 160;
// The 160 debug flags of the debug console; a flag is on while its entry is TRUE.
// Call sites gate their debug output on them. All off at start.
extern BOOL debug_flag[DEBUG_FLAG_COUNT];

// Debug page on show: STDOUT_PAGE (0) is the plain scrolling output; while any other
// page is shown, console debug text is withheld.
constexpr WORD STDOUT_PAGE = 0;
extern WORD page_type;

// Column count of the memory page (1..16, default 16); dbl_dump uses it for 0 columns.
extern WORD memory_columns;

// ---- Remote log ----

// Remote-log mode: 0 off, 2 on (plain records), 3 debug copy, 4 debug only.
constexpr WORD RMTLOG_OFF = 0;
constexpr WORD RMTLOG_ON = 2;
constexpr WORD RMTLOG_DEBUG = 3;
constexpr WORD RMTLOG_DEBUG_ONLY = 4;
extern WORD rmtlog_enable;

// Appends one record: `count` items of `size` bytes from ptr (at most 1,024 bytes are
// kept). dbg_printf passes event 0, line 0, size 1. Thread-safe.
void rmtlog_data(WORD event, WORD line, WORD size, WORD count, const void* ptr);

// One record as the stand-in keeps it (the newest 1,024 are kept).
struct RMTLOG_STANDIN_RECORD {
  WORD event;
  WORD line;
  std::string data;
};
// Copy of the records kept so far, oldest first.
std::vector<RMTLOG_STANDIN_RECORD> rmtlog_standin_records();
// Forgets every record.
void rmtlog_standin_clear();

// ---- Remote terminal ----

// Enter and leave the remote terminal's send-buffer lock (recursive). Taken after the
// debug-file locks by reports and debug output.
void remterm_lock();
void remterm_unlock();
