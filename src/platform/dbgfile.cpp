// The debug file's open, close and suspend rules, the start-up scan for the last
// fatal error, and the debug log table with its writers and dumps.
#include "platform/dbgfile.h"

#include "exec/exec.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "exec/handle.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/paths.h"
#include "platform/pathxlate.h"
#include "platform/report.h"

CRITICAL_SECTION cs_debug_file = nullptr;
CRITICAL_SECTION cs_debug_file_logic = nullptr;

FILE* fp_debug = nullptr;
DEBUG_FILE_STATE debug_file_state = DFS_IDLE;
DEBUG_FILE_MODE debug_file_mode = DFM_IDLE;
long debug_file_pos = 0;
char debug_file_open_mode[4] = "w";
DWORD debug_file_limit_kb = DEBUG_FILE_LIMIT_KB;

WORD debug_log[DBL_SIZE];
DWORD dbl_put = 0;
BOOL dbl_disable = FALSE;
BOOL dbl_full_message_displayed = FALSE;

namespace {

constexpr const char* kDebugFileName = "debug.txt";
// Line buffer of the start-up scan.
constexpr int kScanLine = 120;

HANDLE dbl_write_cs = nullptr;
HANDLE dbl_write2_cs = nullptr;

// Mode of a successful open; DFM_IDLE for a mode string that is not one of the four.
DEBUG_FILE_MODE mode_of(const char* format) {
  if (strcasecmp(format, "r") == 0) return DFM_READ;
  if (strcasecmp(format, "w") == 0 || strcasecmp(format, "a") == 0 || strcasecmp(format, "a+") == 0) return DFM_WRITE;
  return DFM_IDLE;
}

void close_stream() {
  if (fp_debug) _file_close_raw(0, fp_debug, __FILE__, __LINE__);
  fp_debug = nullptr;
}

// The translated path of the debug file; empty when it does not fit.
std::string debug_file_path() {
  char path[QMX_PATH_MAX];
  _fileuser_path_translate(path, sizeof path, kDebugFileName, __FILE__, __LINE__);
  return path;
}

// A unit runs for years: a debug file open for writing that reached the limit is
// renamed to its one previous copy and begun anew, so that it never fills the disk
// the record files are saved on. Called under cs_debug_file.
void rotate_when_full() {
  if (!fp_debug || debug_file_limit_kb == 0) return;
  struct stat st {};
  if (fstat(fileno(fp_debug), &st) != 0 || st.st_size < static_cast<off_t>(debug_file_limit_kb) * 1024) return;
  const std::string path = debug_file_path();
  if (path.empty()) return;
  fflush(fp_debug);
  close_stream();
  rename(path.c_str(), (path + DEBUG_FILE_PREVIOUS_SUFFIX).c_str());
  FILE* fp = _file_open_raw(0, kDebugFileName, "a", __FILE__, __LINE__);
  if (!fp) {
    debug_file_state = DFS_CLOSED;
    debug_file_mode = DFM_CLOSED;
    return;
  }
  fp_debug = fp;
}

// Sets "_READVAR_FATAL" from every line of `next_line` that starts, after the
// millisecond stamp, with "FATAL"; true when one did.
template <typename NextLine>
bool scan_fatal_lines(NextLine next_line) {
  bool found = false;
  char line[kScanLine];
  bool line_start = true;
  while (next_line(line, static_cast<int>(sizeof line))) {
    size_t len = strlen(line);
    const bool complete = len > 0 && line[len - 1] == '\n';
    // The rest of a line longer than the buffer is not a line of its own.
    if (line_start) {
      const char* p = line;
      while (isdigit(static_cast<unsigned char>(*p)) || *p == ' ') ++p;
      if (strncmp(p, "FATAL", 5) == 0) {
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
        exec_hooks.glbvar_printf("_READVAR_FATAL", "%s", line);
        found = true;
      }
    }
    line_start = complete;
  }
  return found;
}

// Writes to the open debug file as dbf_printf does (a leading newline becomes the
// millisecond stamp while stamps are on), without flushing: the dumps flush once.
void file_printf(FILE* fp, const char* format, ...) __attribute__((format(printf, 2, 3)));
void file_printf(FILE* fp, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  if (dbg_printf_timestamp && format[0] == '\n') {
    fprintf(fp, "\n%lu ", static_cast<unsigned long>(debug_ms_stamp()));
    ++format;
  }
  vfprintf(fp, format, ap);
  va_end(ap);
}

// Holds a debug-log mutex; while it holds dbl_write_cs, critical-section entries of
// every thread wait (see cs_debug_write_active in exec/handle.h).
class DblWriteGuard {
 public:
  explicit DblWriteGuard(HANDLE mutex, bool gate) : mutex_(mutex), gate_(gate) {
    if (!mutex_) return;
    WaitForSingleObject(mutex_, INFINITE);
    if (gate_) cs_debug_write_active.fetch_add(1);
  }
  ~DblWriteGuard() {
    if (!mutex_) return;
    if (gate_) cs_debug_write_active.fetch_sub(1);
    ReleaseMutex(mutex_);
  }
  DblWriteGuard(const DblWriteGuard&) = delete;
  DblWriteGuard& operator=(const DblWriteGuard&) = delete;

 private:
  HANDLE mutex_;
  bool gate_;
};

// The gate's wait: returns once no other thread is writing the debug log.
void dbl_gate_wait() {
  WaitForSingleObject(dbl_write_cs, INFINITE);
  ReleaseMutex(dbl_write_cs);
}

bool dbl_room(DWORD words) { return !dbl_disable && dbl_put <= DBL_SIZE && DBL_SIZE - dbl_put >= words; }

void dbl_store(WORD value) {
  if (dbl_room(1)) debug_log[dbl_put++] = value;
}

// Stores at the wrapping position.
void dbl_store_wrap(WORD value) {
  if (dbl_disable) return;
  if (dbl_put >= DBL_SIZE) dbl_put = 0;
  debug_log[dbl_put] = value;
  dbl_put = (dbl_put + 1) % DBL_SIZE;
}

// Saves and sets the switches of a debug-log dump; restores them at the end.
class DblDumpScope {
 public:
  DblDumpScope() : disable_(dbl_disable), timestamp_(dbg_printf_timestamp) {
    dbl_disable = TRUE;
    dbg_printf_timestamp = FALSE;
    dbl_dump_in_progress = TRUE;
  }
  ~DblDumpScope() {
    dbl_dump_in_progress = FALSE;
    dbg_printf_timestamp = timestamp_;
    dbl_disable = disable_;
  }
  DblDumpScope(const DblDumpScope&) = delete;
  DblDumpScope& operator=(const DblDumpScope&) = delete;

 private:
  BOOL disable_;
  BOOL timestamp_;
};

enum class DumpLines { kColumns, kRecords };

void dbl_dump_used(WORD col, DumpLines lines) {
  const DWORD n = dbl_put < DBL_SIZE ? dbl_put : DBL_SIZE;
  dbg_printf("\nDumping debug log %s ", n == DBL_SIZE ? "(full)" : "(!full)");
  dbg_printf("\n");
  {
    DblDumpScope scope;
    WORD columns = col ? col : memory_columns;
    if (columns == 0) columns = 16;
    debug_file_lock();
    if (FILE* fp = debug_file_writeable()) {
      for (DWORD i = 0; i < n; ++i) {
        const bool new_line = lines == DumpLines::kColumns
                                  ? i % columns == 0
                                  : (i + 1 < n && debug_log[i] == 0x00A5 && debug_log[i + 1] == 0x00A5);
        if (new_line) file_printf(fp, "\n");
        file_printf(fp, i == dbl_put ? "%04x<" : "%04x\t", debug_log[i]);
      }
      fflush(fp);
    }
    debug_file_unlock();
  }
  dbg_printf("\n%d debug log records dumped - see DEBUG.TXT ", static_cast<int>(n));
}

}  // namespace

// ---- Locks ----

void debug_file_lock_init() {
  if (!cs_debug_file) {
    InitializeCriticalSection(&cs_debug_file, 257);
    exec_set_cs_debug_name(&cs_debug_file, __FILE__, __LINE__);
  }
  if (!cs_debug_file_logic) {
    InitializeCriticalSection(&cs_debug_file_logic, 258);
    exec_set_cs_debug_name(&cs_debug_file_logic, __FILE__, __LINE__);
  }
}

void debug_file_lock() {
  if (cs_debug_file) EnterCriticalSection(&cs_debug_file);
}

void debug_file_unlock() {
  if (cs_debug_file) LeaveCriticalSection(&cs_debug_file);
}

void debug_file_logic_lock() {
  if (cs_debug_file_logic) EnterCriticalSection(&cs_debug_file_logic);
}

void debug_file_logic_unlock() {
  if (cs_debug_file_logic) LeaveCriticalSection(&cs_debug_file_logic);
}

// ---- Open, close, state ----

FILE* debug_file_open_raw(const char* format) {
  if (!format) format = "";
  // A stream left open by an earlier open would be lost for good: close it first.
  close_stream();
  FILE* fp = _file_open_raw(0, kDebugFileName, format, __FILE__, __LINE__);
  if (!fp) {
    debug_file_state = DFS_CLOSED;
    debug_file_mode = DFM_CLOSED;
    return nullptr;
  }
  fp_debug = fp;
  debug_file_state = DFS_OPEN;
  const DEBUG_FILE_MODE mode = mode_of(format);
  if (mode == DFM_IDLE)
    _report_error(RPT_FATAL, "", __FILE__, __LINE__, FALSE, FALSE);
  else
    debug_file_mode = mode;
  return fp_debug;
}

FILE* debug_file_open(const char* format) {
  debug_file_lock();
  debug_file_logic_lock();
  FILE* fp = debug_file_open_raw(format);
  debug_file_logic_unlock();
  debug_file_unlock();
  return fp;
}

void debug_file_close_raw() {
  if (fp_debug)
    close_stream();
  else
    report_error_raw(RPT_SOFTWARE, "", __FILE__, __LINE__);
  debug_file_state = DFS_CLOSED;
  debug_file_mode = DFM_CLOSED;
}

void debug_file_close() {
  debug_file_lock();
  debug_file_logic_lock();
  debug_file_close_raw();
  debug_file_logic_unlock();
  debug_file_unlock();
}

FILE* debug_file_writeable() {
  if (debug_file_mode != DFM_WRITE || debug_file_state != DFS_OPEN) return nullptr;
  rotate_when_full();
  return debug_file_mode == DFM_WRITE && debug_file_state == DFS_OPEN ? fp_debug : nullptr;
}

BOOL debug_file_idle() {
  const bool mode_idle = debug_file_mode == DFM_IDLE || debug_file_mode == DFM_CLOSED;
  const bool state_idle = debug_file_state == DFS_IDLE || debug_file_state == DFS_CLOSED;
  return mode_idle && state_idle ? TRUE : FALSE;
}

char* debug_file_fgets(char* buffer, int buffersize) {
  char* result = nullptr;
  debug_file_lock();
  debug_file_logic_lock();
  if (buffer && buffersize > 0 && fp_debug && debug_file_mode == DFM_READ && debug_file_state == DFS_OPEN)
    result = fgets(buffer, buffersize, fp_debug);
  else
    _report_error(RPT_SOFTWARE, "", __FILE__, __LINE__, FALSE, FALSE);
  debug_file_logic_unlock();
  debug_file_unlock();
  return result;
}

void debug_file_lockw() {
  debug_file_lock();  // kept until debug_file_unlockw
  debug_file_logic_lock();
  if (debug_file_state == DFS_OPEN) {
    debug_file_pos = fp_debug ? ftell(fp_debug) : 0;
    close_stream();
    debug_file_state = DFS_SUSPEND;
  }
  debug_file_logic_unlock();
}

void debug_file_unlockw() {
  debug_file_logic_lock();
  if (debug_file_state == DFS_SUSPEND) {
    if (debug_file_mode == DFM_READ || debug_file_mode == DFM_WRITE) {
      const bool reading = debug_file_mode == DFM_READ;
      FILE* fp = _file_open_raw(0, kDebugFileName, reading ? "r" : "a", __FILE__, __LINE__);
      if (!fp) {
        debug_file_state = DFS_CLOSED;
        debug_file_mode = DFM_CLOSED;
      } else {
        fp_debug = fp;
        debug_file_state = DFS_OPEN;
        if (reading && fseek(fp, debug_file_pos, SEEK_SET) != 0)
          _report_error(RPT_SYSTEM, "file seek error", __FILE__, __LINE__, FALSE, FALSE);
      }
    } else {
      _report_error(RPT_FATAL, "", __FILE__, __LINE__, FALSE, FALSE);
    }
  }
  debug_file_logic_unlock();
  debug_file_unlock();  // the one taken by debug_file_lockw
}

// ---- Start-up scan ----

void debug_retrieve_fatal_error() {
  exec_hooks.variable_lock();
  debug_file_lock();
  bool found = false;
  if (debug_file_idle()) {
    // The previous copy first: its lines are older than the current file's.
    const std::string path = debug_file_path();
    if (FILE* previous = path.empty() ? nullptr : fopen((path + DEBUG_FILE_PREVIOUS_SUFFIX).c_str(), "r")) {
      found = scan_fatal_lines([previous](char* line, int size) { return fgets(line, size, previous) != nullptr; });
      fclose(previous);
    }
  }
  if (debug_file_idle() && debug_file_open("r")) {
    if (scan_fatal_lines([](char* line, int size) { return debug_file_fgets(line, size) != nullptr; })) found = true;
    debug_file_close();
  }
  if (!found && restart_log_enable) {
    if (debug_file_idle()) {
      if (debug_file_open("a+")) {
        debug_restart_report();
        debug_file_close();
      }
    } else if (debug_file_writeable()) {
      debug_restart_report();
    }
  }
  debug_file_unlock();
  exec_hooks.variable_unlock();
}

void dump(const char* str, const void* ptr, int num_element, int element_size) {
  debug_file_lock();
  if (FILE* fp = debug_file_writeable()) {
    file_printf(fp, "\n%s\n", str ? str : "");
    if (ptr && num_element > 0 && element_size > 0) {
      // Counted in size_t: a 16-bit counter would never reach a total of 65,536 or more.
      const size_t total = static_cast<size_t>(num_element) * static_cast<size_t>(element_size);
      const size_t width = element_size > 15 ? 16 : static_cast<size_t>(element_size);
      const BYTE* bytes = static_cast<const BYTE*>(ptr);
      for (size_t i = 0; i < total; ++i) {
        if (i % width == 0) file_printf(fp, "\n%03zx: ", i);
        file_printf(fp, "%02x ", bytes[i]);
      }
    }
    fflush(fp);
  }
  debug_file_unlock();
}

// ---- Debug log ----

void dbl_init() {
  if (!dbl_write_cs) dbl_write_cs = CreateMutex(nullptr, FALSE, nullptr);
  if (!dbl_write2_cs) dbl_write2_cs = CreateMutex(nullptr, FALSE, nullptr);
  if (!dbl_write_cs || !dbl_write2_cs) throw_a_fatal(__FILE__, __LINE__);
  cs_debug_write_wait = dbl_gate_wait;
}

void dbl_write_lock() {
  if (!dbl_write_cs) return;
  WaitForSingleObject(dbl_write_cs, INFINITE);
  cs_debug_write_active.fetch_add(1);
}

void dbl_write_unlock() {
  if (!dbl_write_cs) return;
  cs_debug_write_active.fetch_sub(1);
  ReleaseMutex(dbl_write_cs);
}

void _dbl_write4(WORD value) { dbl_store(value); }

void _dbl_write(WORD value) {
  DblWriteGuard guard(dbl_write2_cs, false);
  dbl_store(value);
}

void _dbl_write_buffer(const WORD* buffer, DWORD length) {
  if (!buffer) return;
  DblWriteGuard guard(dbl_write_cs, true);
  if (!dbl_room(length)) return;
  memcpy(&debug_log[dbl_put], buffer, static_cast<size_t>(length) * sizeof(WORD));
  dbl_put += length;
}

void _dbl_writew(WORD value) {
  DblWriteGuard guard(dbl_write_cs, true);
  dbl_store_wrap(value);
}

void _dbl_writew_ts(WORD idbyte, WORD n1, WORD n2, WORD n3, WORD n4, DWORD) {
  DblWriteGuard guard(dbl_write_cs, true);
  const DWORD stamp = debug_ms_stamp();
  for (WORD w : {idbyte, static_cast<WORD>(stamp >> 16), static_cast<WORD>(stamp & 0xFFFF), n1, n2, n3, n4})
    dbl_store_wrap(w);
}

void dbl_write_ts(WORD idbyte, WORD n1, WORD n2, WORD n3, WORD n4, DWORD current_thread) {
  DblWriteGuard guard(dbl_write_cs, true);
  const DWORD stamp = debug_ms_stamp();
  for (WORD w : {WORD{0x00A5}, WORD{0x00A5}, idbyte, n1, n2, n3, n4, static_cast<WORD>(current_thread & 0xFFFF),
                 static_cast<WORD>(stamp >> 16), static_cast<WORD>(stamp & 0xFFFF)})
    dbl_store(w);
}

void _dbl_write2(WORD) {}
void _dbl_write3(WORD) {}

void dbl_check() {
  if (dbl_put >= DBL_SIZE && !dbl_full_message_displayed) {
    _report_error(RPT_DEBUG, "Debug log full", __FILE__, __LINE__, FALSE, FALSE);
    dbl_full_message_displayed = TRUE;
  }
}

void dbl_clear() {
  dbl_put = 0;
  memset(debug_log, 0, sizeof debug_log);
  dbl_full_message_displayed = FALSE;
}

void dbl_dump(WORD col, BOOL) { dbl_dump_used(col, DumpLines::kColumns); }

void dbl_dump3(WORD col, BOOL) { dbl_dump_used(col, DumpLines::kRecords); }

void dbl_dump2() {
  dbf_printf("\nDumping debug log");
  dbf_printf("\n");
  const BOOL disable = dbl_disable;
  dbl_disable = TRUE;
  debug_file_lock();
  if (FILE* fp = debug_file_writeable()) {
    for (DWORD i = 0; i < DBL_SIZE; ++i) fprintf(fp, i == dbl_put ? "%04x<" : "%04x ", debug_log[i]);
    fflush(fp);
  }
  debug_file_unlock();
  dbf_printf("\nDump done");
  dbl_disable = disable;
}

void dummy_routine(DWORD count) {
  static volatile DWORD dummy_counter = 0;
  for (DWORD i = 0; i < count; ++i) dummy_counter = dummy_counter + 1;
}

void dbg_timer_init() {}
void dbg_timer_arm() {}
void dbg_timer_reset() {}
DWORD dbg_timer_read(int) { return 0; }
void dbg_timer_stop() {}
