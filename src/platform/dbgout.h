// Debug output: the printf-style routines through which modules print to the
// console screen model, the debug file, the remote log and standard output.
// Call sites gate their own output on debug_flag[] and debug_output_verbosity.
#pragma once

#include "qmx_types.h"

extern BOOL debug_output_enable;     // console output of debug text is on
extern BOOL standard_output_enable;  // std_printf / std_printf_raw print at all
extern WORD page_type;               // 0: plain scrolling output; other: a debug page is on show

// Console, debug file and remote log; a format starting with "\n" gets the stamp.
int dbg_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Start-up and status lines; silent while standard_output_enable is off.
int std_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Standard output only, no locks (emulation layer, arrays, locks, the error reporter).
int dbg_printf_raw(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Debug file only (when open for writing), millisecond stamp on a leading newline.
int dbf_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Debug file only, no lock, raw open/close (the error reporter's file copy).
int dbfile_printf_raw(const char* format, ...) __attribute__((format(printf, 1, 2)));
