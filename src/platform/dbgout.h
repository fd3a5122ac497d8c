// Debug output: the printf-style routines through which every module prints to the
// remote log, the debug file, the console screen model and standard output.
//
// Gating is the call site's: a site prints only when its debug_flag entry is set and,
// at most sites, a bit of debug_output_verbosity. A message starts with "\n" rather
// than ending with it: that is where the stamp and the thread number go.
//
// Stamps: the time of day "HH:MM:SS.hh" (debug_real_timestamp) or the millisecond
// stamp (debug_ms_stamp, printed with "%ld" as an unsigned number).
//
// Locks: dbg_printf, dbg_printf_ex and std_printf hold cs_debug_file (257) and
// cs_debug_file_logic (258) for the whole call, so the three copies of one message
// never interleave with another; the console copy takes the screen side after them.
// The raw routines take no lock. Before debug_init the routines that need the locks
// run without them (start-up is single-threaded then).
//
// Working buffers: the console and remote-log copies of dbg_printf, dbg_printf_ex and
// std_printf hold at most 198 characters; dbfile_printf's console copy, the raw
// routines and program_printf at most 511; qmx_printf, dbs_printf and dbv_printf at
// most 199. Longer text is cut, never written past the buffer. The file copies are
// complete.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "exec/exec.h"
#include "platform/dbgfile.h"
#include "qmx_types.h"

// ---- Settings of the debug console (core variables the debug console writes) ----

constexpr int DEBUG_FLAG_COUNT = 160;
// The 160 debug flags; a flag is on while its entry is TRUE. Call sites gate their
// debug output on them. Flag 1 is the only flag on at start.
extern BOOL debug_flag[DEBUG_FLAG_COUNT];
// Tally byte of each display address (0-4095) as the TSL 5 switcher readers last
// received it; the debug console's generic tally status page shows it.
constexpr int DEBUG_TALLY_STATUS_SIZE = 4096;
extern BYTE debug_tally_status[DEBUG_TALLY_STATUS_SIZE];
// Trace words the debug console shows; word 5 is the GPI set-up decision's progress.
constexpr int TRACE_EVENT_COUNT = 16;
extern WORD trace_event[TRACE_EVENT_COUNT];
// Debug page on show: STDOUT_PAGE (0) is the plain scrolling output; while any other
// page is shown, console debug text is withheld.
constexpr WORD STDOUT_PAGE = 0;
extern WORD page_type;
// Column count of the memory page (1..16, default 16); dbl_dump uses it for 0 columns.
extern WORD memory_columns;
// Remote-log mode: 0 off, 2 on (plain records), 3 debug copy, 4 debug only. The remote
// log's records go out through exec_hooks.rmtlog_data.
constexpr WORD RMTLOG_OFF = 0;
constexpr WORD RMTLOG_ON = 2;
constexpr WORD RMTLOG_DEBUG = 3;
constexpr WORD RMTLOG_DEBUG_ONLY = 4;
extern WORD rmtlog_enable;

// ---- Switches (plain globals) ----

extern BOOL debug_output_enable;     // console output of debug text (TRUE)
extern BOOL standard_output_enable;  // std_printf and std_printf_raw print at all (TRUE)
extern BOOL dbg_printf_timestamp;    // stamp messages whose format starts with "\n" (TRUE)
extern BOOL dbg_printf_curthread;    // add the thread number after the stamp (TRUE)
extern BOOL dbg_printf_realtime;     // console stamp is the time of day; off: milliseconds (TRUE)
extern DWORD dbg_printf_enable;      // thread id whose dbg_printf calls are dropped (0 none)
extern BOOL dbl_dump_in_progress;    // dbg_printf, dbg_printf_ex, std_printf drop everything
extern BOOL debug_init_done;         // debug_init has run
extern BOOL restart_log_enable;      // write the restart and changeover lines (FALSE)
extern WORD debug_output_verbosity;  // verbosity mask tested at call sites (0)

// ---- Text accumulation buffers (start-up reports shown later) ----

constexpr WORD DEBUG_INFO_BUFFER_SIZE = 2000;
extern char debug_info_buffer[DEBUG_INFO_BUFFER_SIZE + 1];
extern WORD debug_info_buffer_length;
extern char memory_info_buffer[DEBUG_INFO_BUFFER_SIZE + 1];
extern WORD memory_info_buffer_length;

// ---- Set-up ----

// Called once by main before any output: creates the debug-file locks, cs_debug_message
// (259) and the debug-log mutexes, then sets debug_init_done.
void debug_init();

// ---- Printing (all return TRUE unless said otherwise) ----

// Remote log (modes 3 and 4), debug file, console. Dropped for the thread in
// dbg_printf_enable and during a debug-log dump; a FATAL report before debug_init.
int dbg_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int vdbg_printf(const char* format, va_list ap) __attribute__((format(printf, 1, 0)));
// As dbg_printf with the stamp chosen by ts: 0 as dbg_printf_timestamp, 2 always (on a
// leading newline), other never; no muted-thread test.
int dbg_printf_ex(WORD ts, const char* format, ...) __attribute__((format(printf, 2, 3)));
// As dbg_printf for start-up and status lines; returns at once while
// standard_output_enable is off; no muted-thread test, no initialisation test.
int std_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// `length` characters of `text` through std_printf in pieces each print holds, none with
// a line break of its own: a long text (an option line, a list of ports) is never cut.
void std_print_text(const char* text, size_t length);
// Standard output when standard_output_enable, page_type 0 and debug_output_enable.
void std_printf_raw(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Standard output when page_type is 0 and debug_output_enable; no file, no remote log,
// no locks (emulation layer, arrays, locks, the error reporter).
int dbg_printf_raw(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Exactly dbg_printf_raw; the coordinates are not used.
int dbg_printf_raw2(WORD x, WORD y, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Debug file (millisecond stamp "\n%ld ") and console; no remote log, no thread number.
int dbg_puts(const char* str);
// Debug file only, when open for writing; a leading newline becomes "\n%ld " while
// dbg_printf_timestamp is on.
int dbf_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Debug file only, when open for writing; no stamp.
int dbf_printf2(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Console copy, then the debug file with the millisecond stamp; an idle file is opened
// ("a+") for this message and closed again. Under cs_debug_file.
int dbfile_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// As dbfile_printf without the console copy, stamped "\n%s " with the time of day.
int dbfile_printf2(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Debug file only, millisecond stamp; no lock, raw open and close of an idle file
// (the error reporter's file copy).
int dbfile_printf_raw(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Debug file when open for writing, else the console copy.
int dbs_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Console copy only.
int dbv_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Every character on the console screen model (scr_putc); returns the count.
int qmx_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The program's own printf, kept apart from the C library's so that libraries and the
// test framework keep theirs. From a thread in the debug-thread list a fatal stop
// (throw_a_fatal); while page_type is not 0 returns page_type and prints nothing;
// while debug_output_enable is off returns 0; otherwise writes the text and a newline
// to standard output (as puts does) and returns that call's result.
int program_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Unconditional vprintf to standard output.
int xxx_dbg_printf_raw2(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Does nothing; FALSE.
int xxx_dbg_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Empty hook called after a formatting failure of dbg_printf.
void printf_overflow();

// Append to the debug / memory information buffer. Text that would pass the 2,000
// characters is cut and reported FATAL (empty comment / "Memory info buffer full").
int dbi_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int dbm_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The memory report's append for lines a driver writes as its ports start: the text
// goes in whole when it fits in what is left of the 2,000 characters (TRUE), else
// nothing is written (FALSE, no report): a diagnostic line never stops the unit.
int dbm_printf_whole(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "\n\nGlobal debug information\n" (dbg_printf), then the buffer (dbg_puts).
void dump_debug_info_buffer();

// A message of the configuration-buffer task: the header line, then each byte
// (above 0x20 as itself, 0 as "<0>", any other as "<%02x>"), each through dbg_printf.
void print_console_message(const char* str, const char* cfile, int line, const BYTE* buffer, WORD bytecount);

// ---- Stamps ----

// "%02d:%02d:%02d.%02d" (time of day, hundredths) within buflen bytes; returns buffer.
char* debug_real_timestamp(char* buffer, WORD buflen);
// The millisecond stamp: the tick doubled into a signed 32-bit value and halved
// again; equals milliseconds since start for the first 2^30 ms.
DWORD debug_ms_stamp();

// ---- Multi-call messages ----

// Enter / leave cs_debug_message: users of this pair do not interleave their blocks
// (plain dbg_printf calls are not excluded).
void dbg_lock();
void dbg_unlock();

// ---- Fixed reports ----

// "_READVAR_QMXADDRESS" = "%02d:%03d.%03d.%03d.%03d" (interface number, IPv4 address).
void debug_retrieve_qmx_address();
// "_READVAR_VERSION" = "%s %s %s" (version banner, build date, build time).
void debug_retrieve_version();
// With restart_log_enable: "\n<model> <version> <date> <time> power-cycle or watchdog
// restart " through dbg_printf.
void debug_restart_report();
// With restart_log_enable: "... VUR going active|inactive: (<line>) " through
// dbfile_printf.
void debug_vur_report(BOOL to_active, int line);
// "\n<str> at <date> <time> " through dbfile_printf.
void dump_current_time(const char* str);
