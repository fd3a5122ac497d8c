// Debug-port operations, diagnostics thread lists, breakpoint hooks, the SIGSEGV
// handler and the external programs of the crash path.
#include "platform/crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/thread.h"
#include "exec/thread_stack.h"
#include "include/qmx_exit.h"
#include "platform/bformat.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "platform/version.h"

extern char** environ;

BOOL coredump_create = TRUE;
BOOL coredump_backtrace = TRUE;
char qmx_progname[QMX_PROGNAME_SIZE] = "QMX40V1";
TASKHDL debug_task_no = TASK_NONE;
MAILBOX debug_rx_rdy = {};

DWORD thread_list[THREAD_LIST_SIZE] = {};
UINT thread_list_put = 0;
DWORD debug_thread_list[DEBUG_THREAD_LIST_SIZE] = {};
DWORD debug_thread_list_put = 0;
BOOL dbg_rscLock = FALSE;

const char* const command_str[5] = {"[A", "[B", "[C", "[D", ""};

namespace {

constexpr int kDebugFlagIoDump = 127;      // "F - Enable i/o dump"
constexpr int kBacktraceFrames = 10;
constexpr size_t kCommandLine = 256;       // command lines: at most 255 characters
constexpr size_t kSyslogCommand = 192;
constexpr size_t kThreadName = 81;
constexpr size_t kBashrunPiece = 80;       // pieces of at most 79 characters

// ---- Debug port ----

bool debug_console_started = false;
bool debug_rx_rdy_made = false;

const DEBUG_PORT_MODEL kDebugPortModel = {
    .name = "DBGPORT",
    .type = RM_DEBUGPORT,
    .hardware = 0,
    .ip_type = 5,
    .ip_port = 0,
    .attribute = 8,
    .max_ports = 13,
    .setup = debug_setup,
    .remove = debug_remove,
    .register_port = debug_register,
};

const char* const command_names[4] = {"\nUP", "\nDOWN", "\nRIGHT", "\nLEFT"};
int command_depth = -1;  // characters matched after ESC; -1 outside a sequence
char command_seen[4] = {};

// Holds the debug log's write lock for a guarded list or switch.
class DblWriteLock {
 public:
  DblWriteLock() { dbl_write_lock(); }
  ~DblWriteLock() { dbl_write_unlock(); }
  DblWriteLock(const DblWriteLock&) = delete;
  DblWriteLock& operator=(const DblWriteLock&) = delete;
};

// ---- Core-dump command ----

// What the core-dump program is given: its option letters (empty for none), the
// program's base name, the short version and the reason.
struct CoredumpArgs {
  char options[4];
  const char* progname;
  const char* version;
  const char* reason;
};

CoredumpArgs coredump_args(int withoption) {
  CoredumpArgs a{};
  a.progname = extract_filename(qmx_progname);
  a.version = QMX_short_version;
  a.reason = "FATAL";
  // The test dump always asks for a back-trace, whatever the switches say.
  if (withoption == 2) {
    a.options[0] = 'b';
    a.reason = "TEST";
    return a;
  }
  if (withoption == 0 || (!coredump_create && !coredump_backtrace)) return a;
  size_t n = 0;
  if (coredump_create) a.options[n++] = 'c';
  if (coredump_backtrace) a.options[n++] = 'b';
  return a;
}

// ---- Async-signal-safe text output ----

// Appends to a fixed buffer without the C library's formatting (usable in a signal
// handler); text that does not fit is cut.
class SafeText {
 public:
  void add(const char* s) {
    for (; s && *s && len_ < sizeof buf_ - 1; ++s) buf_[len_++] = *s;
    buf_[len_] = '\0';
  }
  void add_unsigned(unsigned long v) {
    char digits[24];
    size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v && n < sizeof digits);
    char text[24];
    for (size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = '\0';
    add(text);
  }
  const char* c_str() const { return buf_; }
  size_t size() const { return len_; }
  void write_to(int fd) const {
    size_t done = 0;
    while (done < len_) {
      ssize_t w = write(fd, buf_ + done, len_ - done);
      if (w <= 0) {
        if (w < 0 && errno == EINTR) continue;
        return;
      }
      done += static_cast<size_t>(w);
    }
  }

 private:
  char buf_[512] = {};
  size_t len_ = 0;
};

bool console_on() { return page_type == STDOUT_PAGE && debug_output_enable; }

void console_write(const SafeText& t) {
  if (console_on()) t.write_to(STDOUT_FILENO);
}

// The faulting thread's debug name, read without the handle layer's lock.
void crash_thread_name(char* name, size_t size) {
  name[0] = '\0';
  const DWORD no = pthread_entry_find_raw(pthread_self());
  if (no >= 1 && no < W32_THREAD_HANDLES) EtsGetDebugName_ex(win32_handle(no), name, static_cast<int>(size));
}

// Appends text to the debug file with plain system calls.
void debug_file_append_raw(const SafeText& t) {
  SafeText path;
  path.add(fileuser_log_path);
  path.add("/debug.txt");
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  t.write_to(fd);
  close(fd);
}

// Runs the core-dump program with argv and waits for it, using only calls that are
// safe in a signal handler: a fork without the fork handlers, a search of PATH by
// hand and execve.
void run_helper_signal_safe(const char* const argv[]) {
  const pid_t pid = _Fork();
  if (pid == 0) {
    const char* path = nullptr;
    for (char** e = environ; e && *e; ++e)
      if (strncmp(*e, "PATH=", 5) == 0) path = *e + 5;
    if (!path) path = "/usr/local/bin:/usr/bin:/bin";
    const char* program = argv[0];
    while (*path) {
      const char* end = path;
      while (*end && *end != ':') ++end;
      char full[QMX_PATH_MAX];
      const size_t dirlen = static_cast<size_t>(end - path);
      const size_t proglen = strlen(program);
      if (dirlen + proglen + 2 <= sizeof full) {
        memcpy(full, path, dirlen);
        size_t n = dirlen;
        if (n == 0) full[n++] = '.';
        full[n++] = '/';
        memcpy(full + n, program, proglen + 1);
        execve(full, const_cast<char* const*>(argv), environ);
      }
      path = *end ? end + 1 : end;
    }
    _exit(127);
  }
  if (pid < 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The core-dump step of a fatal stop, from the signal handler: the same command and
// messages as system_coredump(1), without the debug-file dumps (they need locks).
void coredump_signal_safe() {
  const CoredumpArgs a = coredump_args(1);
  SafeText started;
  started.add("\nCoredump Started! option=1");
  console_write(started);

  char option[sizeof a.options + 1] = "-";
  memcpy(option + 1, a.options, sizeof a.options);
  const char* argv[10];
  int argc = 0;
  argv[argc++] = "qmxcoredump";
  if (a.options[0]) argv[argc++] = option;
  argv[argc++] = "-e";
  argv[argc++] = a.progname;
  argv[argc++] = "-v";
  argv[argc++] = a.version;
  argv[argc++] = "-d";
  argv[argc++] = a.reason;
  argv[argc] = nullptr;

  SafeText line;
  line.add("\n");
  for (int i = 0; i < argc; ++i) {
    if (i) line.add(" ");
    line.add(argv[i]);
  }
  line.add("\n");
  console_write(line);
  run_helper_signal_safe(argv);
  SafeText finished;
  finished.add("\nCoredump Finished!");
  console_write(finished);
}

std::atomic<pid_t> segfault_reporter{0};
std::atomic<bool> segfault_exiting{false};

// Step 5 of the handler: the program exit for code 1 (core-dump step, then the end).
[[noreturn]] void segfault_exit() {
  if (!segfault_exiting.exchange(true)) coredump_signal_safe();
  _exit(QMX_EXIT_CRASH);
}

// Where the shell would find `program`: "" when a folder of PATH holds it (the shell
// finds it by name), else its path beside the running program, else null (absent).
// The helper programs are not on every machine; a missing one must not reach the
// shell, whose "not found" line would read as the cause of the stop.
const char* helper_program_where(const char* program, char* full, size_t size) {
  const char* path = getenv("PATH");
  for (const char* p = path ? path : ""; p && *p;) {
    const char* end = strchr(p, ':');
    const size_t dirlen = end ? static_cast<size_t>(end - p) : strlen(p);
    const std::string candidate = (dirlen ? std::string(p, dirlen) : std::string(".")) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return "";
    p = end ? end + 1 : nullptr;
  }
  char self[QMX_PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return nullptr;
  self[n] = '\0';
  char* slash = strrchr(self, '/');
  if (!slash) return nullptr;
  *slash = '\0';
  MySnprintf(full, size, "%s/%s", self, program);
  return access(full, X_OK) == 0 ? full : nullptr;
}

void system_shell(const char* command) {
  // The exit status of the external programs is not examined.
  if (system(command) == -1) {
  }
}

}  // namespace

// ---- Debug port ----

const DEBUG_PORT_MODEL* debug_port_model_row() { return &kDebugPortModel; }

BOOL debug_setup(LPORT, DWORD, DWORD, const char*, WORD, DEVIDX, BOOL first_device) {
  if (!first_device) return FALSE;
  if (!debug_rx_rdy_made) {
    exec_mailbox_setup(&debug_rx_rdy);
    debug_rx_rdy_made = true;
  }
  // The number is kept for the debug port's task; no task is created with it.
  if (debug_task_no == TASK_NONE) debug_task_no = exec_task_assign();
  // One debug console for the unit: a further DBGPORT port does not start another.
  BOOL started = FALSE;
  if (debug_task_no != TASK_NONE && !debug_console_started) {
    debug_console_started = true;
    started = exec_hooks.display_page_init();
  }
  dbm_printf("\ndebug_log %lx &dbl_put %lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(debug_log)),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&dbl_put)));
  return started;
}

BOOL debug_remove(LPORT, DEVIDX, BOOL) { return TRUE; }

void debug_register(WORD, WORD, BOOL, BOOL (*)(PPORT, MEMIDX, MEMIDX, WORD)) {}

void post_debug_task() {}

int find_command(char c, const char* command, int depth) {
  if (depth < 0) return FIND_COMMAND_NONE;
  const size_t d = static_cast<size_t>(depth);
  bool more = false;
  for (int i = 0; command_str[i][0]; ++i) {
    const char* entry = command_str[i];
    if (strlen(entry) <= d || strncmp(entry, command, d) != 0 || entry[d] != c) continue;
    if (entry[d + 1] == '\0') return i;
    more = true;
  }
  return more ? FIND_COMMAND_MORE : FIND_COMMAND_NONE;
}

void check_commands(int ch) {
  dbg_printf("\n%c ", ch);
  if (ch == 0x1B) {
    command_depth = 0;
    return;
  }
  if (command_depth < 0) {
    dbg_printf("%c", 7);
    return;
  }
  const char c = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  const int r = find_command(c, command_seen, command_depth);
  if (r == FIND_COMMAND_MORE && command_depth < static_cast<int>(sizeof command_seen) - 1) {
    command_seen[command_depth++] = c;
    return;
  }
  command_depth = -1;
  if (r >= 0)
    dbg_printf("%s", command_names[r]);
  else
    dbg_printf("%c", 7);
}

// The serial debug channel (debug flag 4) transmits nothing on this platform.
void srdbg_putc(int) {}

// ---- Thread naming and lists ----

char* get_current_thread_name(char* ThreadName, int ThreadNameBufferSize) {
  if (!ThreadName || ThreadNameBufferSize <= 0) return ThreadName;
  EtsGetDebugName_ex(GetCurrentThread(), ThreadName, ThreadNameBufferSize);
  return const_cast<char*>(extract_filename(ThreadName));
}

void dump_current_thread(const char* str) {
  char name[kThreadName];
  const char* base = get_current_thread_name(name, sizeof name);
  dbg_printf("\nCurrent thread: %.20s:%.80s ", str ? str : "", base);
}

void dbg_thread_register1(DWORD thid) {
  DblWriteLock lock;
  if (thread_list_put < THREAD_LIST_SIZE) thread_list[thread_list_put++] = thid;
}

void dbg_thread_register2(TASKHDL task_no) { dbg_thread_register1(exec_thread_handle(task_no)); }

BOOL dbg_thread_registered() {
  const DWORD me = GetCurrentThreadId();
  DblWriteLock lock;
  for (UINT i = 0; i < thread_list_put; ++i)
    if (thread_list[i] == me) return TRUE;
  return FALSE;
}

void debug_thread_register() {
  std::atomic_ref<DWORD> count(debug_thread_list_put);
  const DWORD n = count.load();
  if (n >= DEBUG_THREAD_LIST_SIZE) return;
  debug_thread_list[n] = GetCurrentThreadId();
  // Readers on other threads see the count only after the id is in place.
  count.store(n + 1);
}

BOOL debug_thread_check() {
  const DWORD n = std::atomic_ref<DWORD>(debug_thread_list_put).load();
  if (n == 0) return FALSE;
  const DWORD me = GetCurrentThreadId();
  for (DWORD i = 0; i < n; ++i)
    if (debug_thread_list[i] == me) return TRUE;
  return FALSE;
}

void debug_rsclock_set(BOOL code) {
  DblWriteLock lock;
  dbg_rscLock = code;
}

BOOL debug_rsclock_active() {
  DblWriteLock lock;
  return dbg_rscLock;
}

// ---- Breakpoint hooks ----

int breakpoint(int brknum) {
  if (brknum == 255 || brknum == 30) do_nothing();
  return brknum;
}

int breakpoint_G(int brknum) { return brknum; }

void FatalError(const char* filename, int line) { _report_error(RPT_FATAL, "", filename, line, FALSE, FALSE); }

void debug_evaluation_log(int, DWORD, DWORD) {}
void _debug_timestamp(int, DWORD, DWORD) {}
void _debug_timestamp2(int) {}

// ---- Crash handling ----

void debug_segment_fault(int) {
  const pid_t me = static_cast<pid_t>(syscall(SYS_gettid));
  pid_t expected = 0;
  if (!segfault_reporter.compare_exchange_strong(expected, me)) {
    // A fault inside the handler: straight to the program exit.
    if (expected == me) segfault_exit();
    // Another thread is reporting and will end the program: leave it the time to do so.
    for (;;) pause();
  }

  char name[kThreadName];
  crash_thread_name(name, sizeof name);
  const char* base = extract_filename(name);

  // The debug file's copy carries the millisecond stamp, as dbfile_printf writes it.
  SafeText file_line;
  file_line.add("\n");
  file_line.add_unsigned(debug_ms_stamp());
  file_line.add(" Segment fault found in thread ");
  file_line.add(base);
  file_line.add(" ");
  debug_file_append_raw(file_line);

  SafeText report;
  report.add("\nSegment fault found in thread ");
  report.add(base);
  report.add(" ");
  console_write(report);
  SafeText stars;
  stars.add("\n****************************************************\n");
  console_write(stars);
  console_write(report);

  void* frames[kBacktraceFrames];
  const int n = backtrace(frames, kBacktraceFrames);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);

  segfault_exit();
}

void debug_segment_fault_install() {
  // The first backtrace() loads the unwinder; do it now, outside any signal handler.
  void* frames[2];
  backtrace(frames, 2);
  // The handler runs on the thread's alternate signal stack: a thread whose own stack
  // overflowed has no room left for it there. Threads of the layer get theirs at their
  // start; the installing (main) thread gets its own here.
  thread_signal_stack_install();
  struct sigaction sa {};
  sa.sa_handler = debug_segment_fault;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_NODEFER | SA_ONSTACK;
  sigaction(SIGSEGV, &sa, nullptr);
}

void system_coredump(int withoption) {
  if (debug_flag[kDebugFlagIoDump]) {
    debug_file_lock();
    if (debug_file_idle()) debug_file_open("a+");
    dump_current_time("system coredump in progress");
    exec_hooks.dump_router_input_names();
    exec_hooks.dump_router_output_names();
    exec_hooks.dump_signal_array2();
    if (!debug_file_idle()) debug_file_close();
    debug_file_unlock();
  }
  std_printf("\nCoredump Started! option=%d", withoption);
  const CoredumpArgs a = coredump_args(withoption);
  char beside[QMX_PATH_MAX];
  const char* where = helper_program_where("qmxcoredump", beside, sizeof beside);
  if (!where) {
    std_printf("\nqmxcoredump is not installed (not on PATH nor beside the program): no core dump made ");
    std_printf("\nCoredump Finished!");
    return;
  }
  const char* program = where[0] ? where : "qmxcoredump";
  char command[kCommandLine];
  if (a.options[0])
    MySnprintf(command, sizeof command, "%s -%s -e %s -v %s -d %s", program, a.options, a.progname, a.version,
               a.reason);
  else
    MySnprintf(command, sizeof command, "%s -e %s -v %s -d %s", program, a.progname, a.version, a.reason);
  std_printf("\n%s\n", command);
  system_shell(command);
  std_printf("\nCoredump Finished!");
}

void qmxfirmware_switch(const char* type) {
  if (!type) type = "";
  std_printf("\nFirmware Switch Started! type=%s", type);
  char command[kCommandLine];
  MySnprintf(command, sizeof command, "qmxfirmwareswitch %s -e %s", type, qmx_progname);
  std_printf("\n%s\n", command);
  system_shell(command);
  std_printf("\nFirmware Switch Finished!");
}

int system_bashrun(const char* cmd) {
  if (!cmd) return -1;
  FILE* pipe = popen(cmd, "r");
  if (!pipe) return -1;
  char piece[kBashrunPiece];
  while (fgets(piece, sizeof piece, pipe)) std_printf("%s", piece);
  const int status = pclose(pipe);
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : status;
}

void system_log(const char* emsg) {
  char command[kSyslogCommand + QMX_PATH_MAX];
  char text[kSyslogCommand];
  MySnprintf(text, sizeof text, "echo SYSLOG: \"%s\"", emsg ? emsg : "");
  MySnprintf(command, sizeof command, "%s >> %s/qmxcoredump.log", text, fileuser_log_path);
  system_shell(command);
}

void system_log_hex(const char* name, DWORD value) {
  char command[kSyslogCommand + QMX_PATH_MAX];
  char text[kSyslogCommand];
  MySnprintf(text, sizeof text, "echo SYSLOG: \"%s\" %x", name ? name : "", static_cast<unsigned>(value));
  MySnprintf(command, sizeof command, "%s >> %s/qmxcoredump.log", text, fileuser_log_path);
  system_shell(command);
}

void debug_program_context_dump(BOOL) {
  if (!debug_file_idle()) debug_file_close();
  debug_file_open("a+");
  dbg_printf("\ndumping tally program context");
  const BOOL saved_timestamp = dbg_printf_timestamp;
  dbg_printf_timestamp = FALSE;
  dump_current_time("dumping tally system context");
  exec_hooks.dump_router_output_names();
  exec_hooks.dump_router_input_names();
  system_coredump(1);
  if (debug_file_writeable()) debug_file_close();
  dbg_printf_timestamp = saved_timestamp;
}
