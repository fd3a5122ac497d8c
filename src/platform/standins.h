// Services the error reporter and the start-up need from modules that are not in
// the tree yet. Each is replaced by its owning module's real implementation, which
// then removes the line here and in standins.cpp.
#pragma once

#include "qmx_types.h"

// Screen model (keyboard and screen module).
extern BOOL screen_enable;
int scr_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int scr_printf_at(WORD row, WORD col, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Debug-file lock (debug file module) and remote terminal send lock (remote terminal).
void debug_file_lock();
void debug_file_unlock();
void remterm_lock();
void remterm_unlock();

// Core-dump helper step and the debugger hook (crash handling).
void system_coredump(int reason);
int breakpoint(int brknum);

// Short version text (version module).
extern const char* QMX_short_version;
