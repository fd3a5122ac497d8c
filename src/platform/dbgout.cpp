// Debug output: formatting, stamping and routing of debug text to the remote log, the
// debug file, the console screen model and standard output.
#include "platform/dbgout.h"

#include "exec/exec.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "exec/handle.h"
#include "exec/thread.h"
#include "platform/crash.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "platform/strutil.h"
#include "platform/sysport.h"
#include "platform/timebase.h"
#include "platform/version.h"

// Formats printf-style text and hands it to up to four sinks: the remote-log hook, the debug file,
// the console screen model and standard output. The dbg_printf family meets in debug_print, which
// takes the debug-file locks and then serves remote log, file and console in that order; the other
// routines serve fewer sinks. A leading newline is what asks for a stamp. Two fixed buffers gather
// report text under one mutex. debug_init has to run before the dbg_printf calls, which report a
// fatal error until debug_init_done is set.
BOOL debug_flag[DEBUG_FLAG_COUNT] = {FALSE, TRUE};
BYTE debug_tally_status[DEBUG_TALLY_STATUS_SIZE];
WORD trace_event[TRACE_EVENT_COUNT] = {};
WORD page_type = STDOUT_PAGE;
WORD memory_columns = 16;
WORD rmtlog_enable = RMTLOG_OFF;

BOOL debug_output_enable = TRUE;
BOOL standard_output_enable = TRUE;
BOOL dbg_printf_timestamp = TRUE;
BOOL dbg_printf_curthread = TRUE;
BOOL dbg_printf_realtime = TRUE;
DWORD dbg_printf_enable = 0;
BOOL dbl_dump_in_progress = FALSE;
BOOL debug_init_done = FALSE;
BOOL restart_log_enable = FALSE;
WORD debug_output_verbosity = 0;

// The extra byte holds the terminator, so the buffer can carry a full 2,000 characters and still
// be printed as a string.
char debug_info_buffer[DEBUG_INFO_BUFFER_SIZE + 1] = "";
WORD debug_info_buffer_length = 0;
char memory_info_buffer[DEBUG_INFO_BUFFER_SIZE + 1] = "";
WORD memory_info_buffer_length = 0;

namespace {

// Working buffers, terminator included.
constexpr size_t kLineBuffer = 200;     // dbg_printf family: the line is at most 198 characters
// The stamp, the thread number and the message share these 198 characters on the console, so a
// stamped message has less room than a plain one.
constexpr size_t kLineChars = 198;
constexpr size_t kRawBuffer = 512;      // raw routines, dbfile_printf's console copy, program_printf
constexpr size_t kSmallBuffer = 200;    // qmx_printf, dbs_printf, dbv_printf
constexpr size_t kStampBuffer = 16;

// Stays null until debug_init creates it; dbg_lock and dbg_unlock test for that and do nothing
// before then.
CRITICAL_SECTION cs_debug_message = nullptr;

// Holds cs_debug_file, then cs_debug_file_logic, for the life of the guard.
class DebugFileLocks {
 public:
  // Release runs in the reverse order of acquisition. Code that needs both locks has to take them
  // in this same order, or two threads could each hold one and wait for the other.
  DebugFileLocks() {
    debug_file_lock();
    debug_file_logic_lock();
  }
  ~DebugFileLocks() {
    debug_file_logic_unlock();
    debug_file_unlock();
  }
  DebugFileLocks(const DebugFileLocks&) = delete;
  DebugFileLocks& operator=(const DebugFileLocks&) = delete;
};

// Holds cs_debug_file alone.
class DebugFileLock {
 public:
  DebugFileLock() { debug_file_lock(); }
  ~DebugFileLock() { debug_file_unlock(); }
  DebugFileLock(const DebugFileLock&) = delete;
  DebugFileLock& operator=(const DebugFileLock&) = delete;
};

// Console text needs both the plain output page and the output switch; while either is missing,
// the callers drop their console copy and do not save it for later.
bool console_open() { return page_type == STDOUT_PAGE && debug_output_enable; }

// Formats into buf (size bytes) with a bound; returns the characters stored, 0 (and
// an empty buffer) when the formatter fails.
size_t format_cut(char* buf, size_t size, const char* format, va_list ap) {
  if (size == 0) return 0;
  va_list aq;
  va_copy(aq, ap);
  int n = vsnprintf(buf, size, format, aq);
  va_end(aq);
  if (n < 0) {
    buf[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

// The whole text to the screen and its copies, standard output sent once.
void console_puts(const char* text) { scr_write(text); }

// The console copy through a buffer of `Size` bytes (cut to fit).
template <size_t Size>
void console_copy(const char* format, va_list ap) {
  char buf[Size];
  format_cut(buf, sizeof buf, format, ap);
  console_puts(buf);
}

// Takes finished text and a length, so percent signs in it are not interpreted again. The flush
// makes the text appear at once even when standard output is a pipe or a file.
void write_stdout(const char* text, size_t len) {
  fwrite(text, 1, len, stdout);
  fflush(stdout);
}

// The message after its stamped newline, or the whole format.
const char* message_part(const char* format, bool stamping) { return stamping ? format + 1 : format; }

// Writes the millisecond stamp line head and the message to the open debug file.
void file_write_ms(FILE* fp, bool stamping, const char* format, va_list ap) {
  if (stamping) fprintf(fp, "\n%lu ", static_cast<unsigned long>(debug_ms_stamp()));
  va_list aq;
  va_copy(aq, ap);
  vfprintf(fp, message_part(format, stamping), aq);
  va_end(aq);
  // The file is read after a crash; keep nothing in the stream buffer.
  fflush(fp);
}

// Consulted only for a format that starts with a newline; without one even kAlways gives no stamp.
enum class Stamp { kSetting, kAlways, kNever };

// The checks an entry point asks for: dbg_printf wants both, dbg_printf_ex only the initialisation
// test, std_printf neither.
struct PrintRoute {
  bool muted_thread_test;
  bool init_test;
};

// The body of dbg_printf, dbg_printf_ex and std_printf.
int debug_print(const PrintRoute& route, Stamp stamp_mode, const char* format, va_list ap) {
  if (!format) return TRUE;
  DWORD tid = 0;
  if (route.muted_thread_test) {
    tid = GetCurrentThreadId();
    // Despite its name, dbg_printf_enable holds the id of the thread to silence. The test comes
    // before the locks, so a silenced thread never waits for them here.
    if (tid == dbg_printf_enable) return TRUE;
  }
  if (route.init_test && !debug_init_done) _report_error(RPT_FATAL, "", __FILE__, __LINE__, FALSE, FALSE);

  DebugFileLocks locks;
  // Read once the locks are held, so a call that had to wait acts on the value at its turn, not at
  // its arrival.
  if (dbl_dump_in_progress) return TRUE;

  // The copy mode sends only what the console would show as well. The debug-only mode sends only
  // while console output is switched off; with it on, the message skips the remote log and goes on
  // to the file and console.
  if ((rmtlog_enable == RMTLOG_DEBUG && console_open()) ||
      (rmtlog_enable == RMTLOG_DEBUG_ONLY && !debug_output_enable)) {
    // One byte less than kLineBuffer, which leaves 198 characters and the terminator. This copy is
    // made before any stamping, so the remote log gets the bare message with its leading newline.
    char rbuf[kLineBuffer - 1];
    size_t n = format_cut(rbuf, sizeof rbuf, format, ap);
    exec_hooks.rmtlog_data(0, 0, 1, static_cast<WORD>(n), rbuf);
    // In debug-only mode the remote log replaces the other sinks: neither the file nor the console
    // sees the message.
    if (rmtlog_enable == RMTLOG_DEBUG_ONLY) return TRUE;
  }

  bool stamping = false;
  // Looks at the format, not at the finished text. With thread 7 and the thread number on, "\nport
  // %d" and 3 reach the file as "\n12:34:56.78 007 port 3"; "port %d" goes out unchanged.
  if (format[0] == '\n') {
    switch (stamp_mode) {
      case Stamp::kSetting: stamping = dbg_printf_timestamp; break;
      case Stamp::kAlways: stamping = true; break;
      case Stamp::kNever: stamping = false; break;
    }
  }
  // Routes without the silenced-thread test have not fetched the id yet, and it is needed only
  // when a stamp will show it.
  if (stamping && dbg_printf_curthread && !route.muted_thread_test) tid = GetCurrentThreadId();
  const char* message = message_part(format, stamping);

  {
    // The outer guard already holds this lock, so the code relies on the lock nesting within one
    // thread. Releasing the inner guard does not let other threads in.
    DebugFileLock file_lock;
    if (FILE* fp = debug_file_writeable()) {
      if (stamping) {
        char tod[kStampBuffer];
        fprintf(fp, "\n%s ", debug_real_timestamp(tod, sizeof tod));
        if (dbg_printf_curthread) fprintf(fp, "%03d ", static_cast<int>(tid));
      }
      va_list aq;
      // vfprintf uses up the list it is given; the console copy below still needs the original.
      va_copy(aq, ap);
      vfprintf(fp, message, aq);
      va_end(aq);
      fflush(fp);
    }
  }

  // Builds prefix and message in one buffer, so the screen gets the line in a single call. The
  // console prefix also carries the two changeover texts ahead of the stamp, which the file copy
  // does not have.
  if (console_open()) {
    char line[kLineChars + 1];
    size_t pos = 0;
    if (stamping) {
      char stamp[kStampBuffer];
      if (dbg_printf_realtime)
        debug_real_timestamp(stamp, sizeof stamp);
      else
        snprintf(stamp, sizeof stamp, "%lu", static_cast<unsigned long>(debug_ms_stamp()));
      int n = snprintf(line, sizeof line, "\n%s%s%s ", exec_hooks.xover_qmx_a_or_b_text(), exec_hooks.xover_qmx_active_text(), stamp);
      // snprintf may return more than it stored. Holding pos at 198 or less keeps line + pos
      // inside the buffer and leaves room for the terminator; the thread number below is limited
      // in the same way.
      pos = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
      if (dbg_printf_curthread) {
        n = snprintf(line + pos, sizeof line - pos, "%03d ", static_cast<int>(tid));
        if (n > 0) pos += static_cast<size_t>(n) < sizeof line - pos ? static_cast<size_t>(n) : sizeof line - pos - 1;
      }
    }
    line[pos] = '\0';
    va_list aq;
    va_copy(aq, ap);
    int n = vsnprintf(line + pos, sizeof line - pos, message, aq);
    va_end(aq);
    // Only a negative result is a failure. A message that is merely too long gives a positive n
    // and is shown cut.
    if (n < 0) {
      // The formatter failed: show the prefix only, never undefined buffer content.
      line[pos] = '\0';
      // Goes straight to standard output and not back through debug_print, so a failing format
      // cannot lead to a chain of nested prints.
      program_printf("\ndbg_printf overflow");
      printf_overflow();
    }
    console_puts(line);
  }
  return TRUE;
}

// Appends from several tasks (drivers write their lines as their ports start) go one
// at a time.
std::mutex info_append_lock;

// Appends to an information buffer of DEBUG_INFO_BUFFER_SIZE characters; text that
// would pass the end is cut there and reported, or, with `whole_only`, not written at
// all (FALSE, no report).
int info_append(char* buffer, WORD* length, const char* full_comment, bool whole_only, const char* format,
                va_list ap) {
  bool full = false;
  {
    std::lock_guard<std::mutex> hold(info_append_lock);
    const size_t room = DEBUG_INFO_BUFFER_SIZE - *length;
    va_list aq;
    va_copy(aq, ap);
    int n = -1;
    if (whole_only) {
      // A first pass without a buffer only measures. Text that exactly fills the room is accepted;
      // one character more is refused before anything is written.
      n = vsnprintf(nullptr, 0, format, aq);
      if (n < 0 || static_cast<size_t>(n) > room) {
        va_end(aq);
        return FALSE;
      }
      va_list ar;
      va_copy(ar, ap);
      n = vsnprintf(buffer + *length, room + 1, format, ar);
      va_end(ar);
    } else {
      n = vsnprintf(buffer + *length, room + 1, format, aq);
    }
    va_end(aq);
    // The old end of the text is restored and the length is untouched. The call still returns
    // TRUE, so TRUE does not prove that the text went in.
    if (n < 0) {
      buffer[*length] = '\0';
      return TRUE;
    }
    if (static_cast<size_t>(n) > room) {
      *length = DEBUG_INFO_BUFFER_SIZE;
      full = true;
    } else {
      *length = static_cast<WORD>(*length + n);
    }
  }
  // Reported after the mutex is released. A std::mutex does not nest, so an append made by this
  // thread during the report would otherwise block on itself.
  if (full) _report_error(RPT_FATAL, full_comment, __FILE__, __LINE__, FALSE, FALSE);
  return TRUE;
}

}  // namespace

// ---- Set-up ----

void debug_init() {
  // The file locks come first because the printing routines take them. The flag is set before
  // dbl_init, so a dbg_printf made from there passes the initialisation test.
  debug_file_lock_init();
  if (!cs_debug_message) {
    InitializeCriticalSection(&cs_debug_message, 259);
    exec_set_cs_debug_name(&cs_debug_message, __FILE__, __LINE__);
  }
  debug_init_done = TRUE;
  dbl_init();
}

// ---- Stamps ----

char* debug_real_timestamp(char* buffer, WORD buflen) {
  // The full text is 11 characters, so it needs 12 bytes; a smaller buffer gets a cut stamp.
  // Returning the buffer lets callers use the call directly as a %s argument.
  if (!buffer || buflen == 0) return buffer;
  dostime_t t;
  get_time(&t);
  snprintf(buffer, buflen, "%02d:%02d:%02d.%02d", t.hour, t.minute, t.second, t.hsecond);
  return buffer;
}

DWORD debug_ms_stamp() {
  // The doubling loses the top bit and the signed halving copies the next one into its place. Tick
  // 5 gives 5, but tick 1,073,741,824 doubles to the most negative 32-bit value and comes out as
  // 3,221,225,472. The stamp falls back to 0 at tick 2,147,483,648, so it is no plain running
  // count.
  const LONG doubled = static_cast<LONG>(read_timer_tick() * 2u);
  return static_cast<DWORD>(doubled / 2);
}

// ---- The dbg_printf family ----

int vdbg_printf(const char* format, va_list ap) {
  return debug_print(PrintRoute{.muted_thread_test = true, .init_test = true}, Stamp::kSetting, format, ap);
}

int dbg_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vdbg_printf(format, ap);
  va_end(ap);
  return r;
}

int dbg_printf_ex(WORD ts, const char* format, ...) {
  const Stamp mode = ts == 0 ? Stamp::kSetting : (ts == 2 ? Stamp::kAlways : Stamp::kNever);
  va_list ap;
  va_start(ap, format);
  int r = debug_print(PrintRoute{.muted_thread_test = false, .init_test = true}, mode, format, ap);
  va_end(ap);
  return r;
}

int std_printf(const char* format, ...) {
  if (!standard_output_enable) return TRUE;
  va_list ap;
  va_start(ap, format);
  int r = debug_print(PrintRoute{.muted_thread_test = false, .init_test = false}, Stamp::kSetting, format, ap);
  va_end(ap);
  return r;
}

void std_print_text(const char* text, size_t length) {
  // A piece well inside the 198 characters one print holds with its stamp.
  constexpr size_t kPiece = 150;
  if (!text) return;
  // A text of 320 characters goes out as 150, 150 and 20. The "%.*s" format prints percent signs
  // as they stand and never asks for a stamp, even if a piece begins with a newline. Each piece
  // takes the locks anew, so another thread's line can land between two pieces.
  for (size_t at = 0; at < length; at += kPiece)
    std_printf("%.*s", static_cast<int>(length - at < kPiece ? length - at : kPiece), text + at);
}

// ---- Raw routes (no locks) ----

void std_printf_raw(const char* format, ...) {
  if (!standard_output_enable || !console_open()) return;
  char buf[kRawBuffer];
  va_list ap;
  va_start(ap, format);
  size_t n = format_cut(buf, sizeof buf, format, ap);
  va_end(ap);
  write_stdout(buf, n);
}

int dbg_printf_raw(const char* format, ...) {
  // Tested before any formatting, so a withheld message costs almost nothing. The text then goes
  // to standard output directly and bypasses the screen model.
  if (!console_open()) return TRUE;
  char buf[kRawBuffer];
  va_list ap;
  va_start(ap, format);
  size_t n = format_cut(buf, sizeof buf, format, ap);
  va_end(ap);
  write_stdout(buf, n);
  return TRUE;
}

int dbg_printf_raw2(WORD, WORD, const char* format, ...) {
  if (!console_open()) return TRUE;
  char buf[kRawBuffer];
  va_list ap;
  va_start(ap, format);
  size_t n = format_cut(buf, sizeof buf, format, ap);
  va_end(ap);
  write_stdout(buf, n);
  return TRUE;
}

int xxx_dbg_printf_raw2(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vprintf(format, ap);
  va_end(ap);
  fflush(stdout);
  return n;
}

int xxx_dbg_printf(const char*, ...) { return FALSE; }

void printf_overflow() {}

int program_printf(const char* format, ...) {
  // The threads of the crash handling must not print through here.
  if (debug_thread_check()) throw_a_fatal(__FILE__, __LINE__);
  if (page_type != STDOUT_PAGE) return page_type;
  if (!debug_output_enable) return 0;
  char buf[kRawBuffer];
  va_list ap;
  va_start(ap, format);
  format_cut(buf, sizeof buf, format, ap);
  va_end(ap);
  int r = puts(buf);
  fflush(stdout);
  return r;
}

// ---- Debug file routes ----

int dbg_puts(const char* str) {
  if (!str) return TRUE;
  const bool stamping = dbg_printf_timestamp && str[0] == '\n';
  const char* rest = stamping ? str + 1 : str;
  {
    DebugFileLock file_lock;
    if (FILE* fp = debug_file_writeable()) {
      if (stamping)
        fprintf(fp, "\n%lu %s", static_cast<unsigned long>(debug_ms_stamp()), rest);
      else
        fputs(str, fp);
      fflush(fp);
    }
  }
  if (console_open()) {
    if (stamping) scr_printf("\n%lu ", static_cast<unsigned long>(debug_ms_stamp()));
    console_puts(rest);
  }
  return TRUE;
}

int dbf_printf(const char* format, ...) {
  if (!format) return TRUE;
  const bool stamping = dbg_printf_timestamp && format[0] == '\n';
  // Held from looking up the stream until the write is flushed, so no routine that takes this lock
  // can close the file in between.
  DebugFileLock file_lock;
  if (FILE* fp = debug_file_writeable()) {
    va_list ap;
    va_start(ap, format);
    file_write_ms(fp, stamping, format, ap);
    va_end(ap);
  }
  return TRUE;
}

int dbf_printf2(const char* format, ...) {
  if (!format) return TRUE;
  DebugFileLock file_lock;
  if (FILE* fp = debug_file_writeable()) {
    va_list ap;
    va_start(ap, format);
    // Passing false keeps a leading newline as ordinary text, whatever dbg_printf_timestamp says.
    file_write_ms(fp, false, format, ap);
    va_end(ap);
  }
  return TRUE;
}

int dbfile_printf(const char* format, ...) {
  if (!format) return TRUE;
  va_list ap;
  va_start(ap, format);
  DebugFileLock file_lock;
  // The console gets the format as it is, leading newline included and without a stamp; only the
  // file copy is stamped.
  if (console_open()) console_copy<kRawBuffer>(format, ap);
  const bool stamping = dbg_printf_timestamp && format[0] == '\n';
  bool opened = false;
  // The flag opened records that this call opened the file, so only then is it closed again; a
  // file already in use stays open for its user. If the open fails, there is no writeable stream
  // and the file copy is dropped silently.
  if (debug_file_idle()) opened = debug_file_open("a+") != nullptr;
  if (FILE* fp = debug_file_writeable()) file_write_ms(fp, stamping, format, ap);
  if (opened) debug_file_close();
  va_end(ap);
  return TRUE;
}

int dbfile_printf2(const char* format, ...) {
  if (!format) return TRUE;
  va_list ap;
  va_start(ap, format);
  DebugFileLock file_lock;
  const bool stamping = dbg_printf_timestamp && format[0] == '\n';
  bool opened = false;
  if (debug_file_idle()) opened = debug_file_open("a+") != nullptr;
  if (FILE* fp = debug_file_writeable()) {
    if (stamping) {
      char tod[kStampBuffer];
      fprintf(fp, "\n%s ", debug_real_timestamp(tod, sizeof tod));
    }
    va_list aq;
    va_copy(aq, ap);
    vfprintf(fp, message_part(format, stamping), aq);
    va_end(aq);
    fflush(fp);
  }
  if (opened) debug_file_close();
  va_end(ap);
  return TRUE;
}

int dbfile_printf_raw(const char* format, ...) {
  if (!format) return TRUE;
  const bool stamping = dbg_printf_timestamp && format[0] == '\n';
  bool opened = false;
  // Follows the same open, write and close steps as dbfile_printf, but through the raw calls.
  // Since it never waits for the file lock, it can still write when another thread holds that
  // lock.
  if (debug_file_idle()) opened = debug_file_open_raw("a+") != nullptr;
  if (FILE* fp = debug_file_writeable()) {
    va_list ap;
    va_start(ap, format);
    file_write_ms(fp, stamping, format, ap);
    va_end(ap);
  }
  if (opened) debug_file_close_raw();
  return TRUE;
}

int dbs_printf(const char* format, ...) {
  if (!format) return TRUE;
  va_list ap;
  va_start(ap, format);
  DebugFileLock file_lock;
  if (FILE* fp = debug_file_writeable()) {
    va_list aq;
    va_copy(aq, ap);
    vfprintf(fp, format, aq);
    va_end(aq);
    fflush(fp);
  } else if (console_open()) {
    console_copy<kSmallBuffer>(format, ap);
  }
  va_end(ap);
  return TRUE;
}

int dbv_printf(const char* format, ...) {
  if (!format || !console_open()) return TRUE;
  va_list ap;
  va_start(ap, format);
  console_copy<kSmallBuffer>(format, ap);
  va_end(ap);
  return TRUE;
}

int qmx_printf(const char* format, ...) {
  if (!format) return 0;
  char buf[kSmallBuffer];
  va_list ap;
  va_start(ap, format);
  size_t n = format_cut(buf, sizeof buf, format, ap);
  va_end(ap);
  // There is no console_open test here, unlike in dbv_printf, so the text reaches the screen model
  // whatever page is shown. The returned count is that of the cut text, at most 199.
  console_puts(buf);
  return static_cast<int>(n);
}

// ---- Information buffers ----

int dbi_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = info_append(debug_info_buffer, &debug_info_buffer_length, "", false, format, ap);
  va_end(ap);
  return r;
}

int dbm_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = info_append(memory_info_buffer, &memory_info_buffer_length, "Memory info buffer full", false, format, ap);
  va_end(ap);
  return r;
}

int dbm_printf_whole(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = info_append(memory_info_buffer, &memory_info_buffer_length, "", true, format, ap);
  va_end(ap);
  return r;
}

void dump_debug_info_buffer() {
  // With stamping on, the first newline is replaced by the stamped one and the second remains, so
  // the title stands on a line of its own below the stamp.
  dbg_printf("\n\nGlobal debug information\n");
  dbg_puts(debug_info_buffer);
}

void print_console_message(const char* str, const char* cfile, int line, const BYTE* buffer, WORD bytecount) {
  // Only this header starts with a newline, so it alone is stamped; the bytes follow it on the
  // same line. Every piece is a separate dbg_printf, so other threads' output may fall between
  // them.
  dbg_printf("\n%s: len=%02d: %s-%d ", str ? str : "", bytecount, extract_filename(cfile ? cfile : ""), line);
  if (!buffer) return;
  for (WORD i = 0; i < bytecount; ++i) {
    // The signed type sends bytes from 0x80 up to the hex branch: 0x41 prints as A, 0x20 as <20>,
    // and 0xE9 becomes -23 and prints as <e9>.
    const signed char c = static_cast<signed char>(buffer[i]);
    if (c > 0x20)
      dbg_printf("%c", c);
    else if (c != 0)
      dbg_printf("<%02x>", buffer[i]);
    else
      dbg_printf("<0>");
  }
}

// ---- Multi-call messages ----

void dbg_lock() {
  // Before debug_init this does nothing, so a lock and its unlock must both fall on the same side
  // of debug_init to stay balanced.
  if (cs_debug_message) EnterCriticalSection(&cs_debug_message);
}

void dbg_unlock() {
  if (cs_debug_message) LeaveCriticalSection(&cs_debug_message);
}

// ---- Fixed reports ----

void debug_retrieve_qmx_address() {
  // The highest byte of the value is printed as the first number of the address. Each part is
  // padded to three digits, so a byte of 5 appears as 005.
  const DWORD ip = exec_hooks._vidiru_get_local_IPDW(exec_hooks.comtcpip_network_device());
  exec_hooks.glbvar_printf("_READVAR_QMXADDRESS", "%02d:%03d.%03d.%03d.%03d", exec_hooks.my_interface_no(), static_cast<int>((ip >> 24) & 0xFF),
                static_cast<int>((ip >> 16) & 0xFF), static_cast<int>((ip >> 8) & 0xFF), static_cast<int>(ip & 0xFF));
}

// The date and time are fixed when this source file is compiled, so a rebuild that leaves it alone
// keeps the old values.
void debug_retrieve_version() { exec_hooks.glbvar_printf("_READVAR_VERSION", "%s %s %s", QMX_1000_version, __DATE__, __TIME__); }

void debug_restart_report() {
  if (!restart_log_enable) return;
  char date[16];
  char now[16];
  dbg_printf("\n%s %s %s %s power-cycle or watchdog restart ", QMX_1000_model, QMX_short_version, _strdate(date),
             _strtime(now));
}

void debug_vur_report(BOOL to_active, int line) {
  if (!restart_log_enable) return;
  char date[16];
  char now[16];
  // Goes through dbfile_printf, which opens an idle file for itself, so the line can reach the
  // file even when no debug file is open; the restart line above needs one already open.
  dbfile_printf("\n%s %s %s %s VUR going %s: (%d) ", QMX_1000_model, QMX_short_version, _strdate(date), _strtime(now),
                to_active ? "active" : "inactive", line);
}

void dump_current_time(const char* str) {
  char date[16];
  char now[16];
  dbfile_printf("\n%s at %s %s ", str ? str : "", _strdate(date), _strtime(now));
}
