// The debug file "debug.txt" (log directory) and the debug log, a preallocated table
// of 16-bit words into which drivers record raw values at full speed.
//
// Debug file. Writers test debug_file_writeable() and write while holding
// debug_file_lock(), so an open, close or suspension never cuts a line. Only an idle
// file may be opened by a writer that writes one message and closes it again.
// Lock order: cs_debug_file (257) before cs_debug_file_logic (258); both re-entrant.
// The variable lock, when needed, is taken before either.
//
// Debug log. Writers stop when it is full (it keeps the first DBL_SIZE words) and do
// nothing while dbl_disable is set. _dbl_write4 takes no lock; the other writers
// serialise on dbl_write_cs or dbl_write2_cs, and while one holds dbl_write_cs every
// critical-section entry of the process waits for it.
#pragma once

#include <cstdio>

#include "qmx_types.h"

// ---- Debug file state ----

enum DEBUG_FILE_STATE : WORD {
  DFS_IDLE = 0,     // never opened
  DFS_OPEN = 1,
  DFS_SUSPEND = 2,  // closed for a moment by debug_file_lockw, to be reopened
  DFS_CLOSED = 3,
};

enum DEBUG_FILE_MODE : WORD {
  DFM_IDLE = 0,
  DFM_READ = 1,
  DFM_WRITE = 2,
  DFM_CLOSED = 3,
};

// Changed only under cs_debug_file_logic (and, except by the raw calls, cs_debug_file).
extern FILE* fp_debug;
extern DEBUG_FILE_STATE debug_file_state;
extern DEBUG_FILE_MODE debug_file_mode;
// Read position kept while the file is suspended.
extern long debug_file_pos;
// Mode with which the dump writers of other modules open the file: "w" (default) or
// "a" (start-up option debug_file_mode=).
extern char debug_file_open_mode[4];
// Size in KiB at which the debug file is renamed to its previous copy and begun anew
// (start-up option debug_file_limit=); 0 never. Default DEBUG_FILE_LIMIT_KB (64 MiB).
constexpr DWORD DEBUG_FILE_LIMIT_KB = 65536;
extern DWORD debug_file_limit_kb;
// The previous copy's name, beside "debug.txt".
constexpr const char* DEBUG_FILE_PREVIOUS_SUFFIX = ".1";

// The debug-file lock (257) and the debug-file state lock (258): critical sections of
// the emulation layer, 0 until debug_file_lock_init.
extern CRITICAL_SECTION cs_debug_file;
extern CRITICAL_SECTION cs_debug_file_logic;

// Creates cs_debug_file and cs_debug_file_logic once (later calls do nothing).
void debug_file_lock_init();
// Enter / leave cs_debug_file (re-entrant). Do nothing before debug_file_lock_init.
void debug_file_lock();
void debug_file_unlock();
// Enter / leave cs_debug_file_logic (re-entrant; after cs_debug_file when both are
// taken). Do nothing before debug_file_lock_init.
void debug_file_logic_lock();
void debug_file_logic_unlock();

// Under both locks: opens "debug.txt" with `format` through the raw open of the file
// layer (translated, not accounted). An earlier stream is closed first. Success: state
// DFS_OPEN, mode DFM_READ for "r", DFM_WRITE for "w", "a", "a+" (any case); any other
// mode is a FATAL report (the stream is kept, state DFS_OPEN, mode unchanged). Failure:
// DFS_CLOSED / DFM_CLOSED. Returns fp_debug.
FILE* debug_file_open(const char* format);
// debug_file_open without the locks (the error reporter's file copy).
FILE* debug_file_open_raw(const char* format);
// Under both locks: closes the file; with none open, a SOFTWARE report (raw route).
// Either way the state becomes DFS_CLOSED / DFM_CLOSED.
void debug_file_close();
// debug_file_close without the locks.
void debug_file_close_raw();
// fp_debug when the file is open for writing, else null. Called by every writer under
// cs_debug_file before it writes: a file open for writing that has reached
// debug_file_limit_kb is first renamed to its previous copy "debug.txt.1" (replacing
// an older one) and a new "debug.txt" begun ("a"), so the log folder never holds much
// more than twice the limit. A failed reopen leaves it closed (null).
FILE* debug_file_writeable();
// TRUE while nobody has the file: mode idle or closed, and state idle or closed.
BOOL debug_file_idle();
// Under both locks: reads one line (at most buffersize - 1 characters) when the file
// is open for reading; otherwise a SOFTWARE report and null. Null also at the end.
char* debug_file_fgets(char* buffer, int buffersize);
// Suspends the file while another file is written: enters cs_debug_file and keeps
// it; an open file is closed with its position kept (DFS_SUSPEND).
void debug_file_lockw();
// Resumes a suspended file (reopened "r" at the kept position, or "a"; a failed seek
// is a SYSTEM report "file seek error", a failed reopen leaves it closed) and leaves
// the cs_debug_file taken by debug_file_lockw. A suspended file in another mode is a
// FATAL report.
void debug_file_unlockw();

// Start-up: sets the global variable "_READVAR_FATAL" to the last line of the debug
// file that starts, after a millisecond stamp, with "FATAL"; the previous copy
// "debug.txt.1" is read first, so a FATAL written just before a rotation is still
// found (a later one in "debug.txt" wins). Without such a line and
// with restart_log_enable on, appends the restart line.
void debug_retrieve_fatal_error();
// Hexadecimal dump into the debug file: "\n<str>\n", then lines of element_size bytes
// (16 when element_size > 15) each headed by "\n%03x: ", bytes as "%02x ".
void dump(const char* str, const void* ptr, int num_element, int element_size);

// ---- Debug log ----

constexpr DWORD DBL_SIZE = 4096000;

extern WORD debug_log[DBL_SIZE];
// Next entry to write; the log is full when it reaches DBL_SIZE.
extern DWORD dbl_put;
// While TRUE every writer returns without writing.
extern BOOL dbl_disable;
// "Debug log full" has been reported (re-armed by dbl_clear).
extern BOOL dbl_full_message_displayed;

// Creates dbl_write_cs and dbl_write2_cs and hooks the critical-section gate to
// dbl_write_cs (called by debug_init; a mutex that cannot be made is a fatal stop).
void dbl_init();
// Take / release dbl_write_cs (recursive); critical sections wait meanwhile.
void dbl_write_lock();
void dbl_write_unlock();

// Stores one word unless disabled or full; no lock.
void _dbl_write4(WORD value);
// As _dbl_write4, under dbl_write2_cs.
void _dbl_write(WORD value);
// Under dbl_write_cs: stores `length` words only when all of them fit.
void _dbl_write_buffer(const WORD* buffer, DWORD length);
// Under dbl_write_cs: stores and advances modulo DBL_SIZE (wraps).
void _dbl_writew(WORD value);
// Under dbl_write_cs, at wrapping positions: idbyte, the millisecond stamp (high and
// low word) and the four values.
void _dbl_writew_ts(WORD idbyte, WORD n1, WORD n2, WORD n3, WORD n4, DWORD current_thread);
// Under dbl_write_cs: the ten-word record 0x00A5, 0x00A5, idbyte, n1..n4, the low 16
// bits of the thread id, the stamp >> 16, the stamp's low 16 bits; each word only
// while the log is not full.
void dbl_write_ts(WORD idbyte, WORD n1, WORD n2, WORD n3, WORD n4, DWORD current_thread);
// Empty.
void _dbl_write2(WORD value);
void _dbl_write3(WORD value);
// When the log is full, reports "Debug log full" (DEBUG) once until dbl_clear.
void dbl_check();
// Empties the log (every word zero) and re-arms the "Debug log full" report.
void dbl_clear();
// Dumps the used part into the debug file, `col` words a line (0: memory_columns),
// "%04x\t" each; `wrap` is not used. dbg_printf is silent meanwhile.
void dbl_dump(WORD col, BOOL wrap);
// As dbl_dump, but a line starts at each record (two successive 0x00A5 words).
void dbl_dump3(WORD col, BOOL wrap);
// Dumps the whole table, "%04x " each, into the debug file.
void dbl_dump2();
// A delay loop: increments a dummy counter `count` times.
void dummy_routine(DWORD count);

// Debug timers: empty.
void dbg_timer_init();
void dbg_timer_arm();
void dbg_timer_reset();
DWORD dbg_timer_read(int n);
void dbg_timer_stop();
