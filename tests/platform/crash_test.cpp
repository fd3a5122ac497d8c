// Crash handling and the external programs (stand-in scripts first on PATH record
// their arguments), the debug-port operations, the thread lists and the hooks.
#include "platform/crash.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "exec/exec_standins.h"
#include "exec/thread.h"
#include "include/qmx_exit.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "system/option_globals.h"
#include "platform/paths.h"
#include "platform/screen.h"
#include "platform/version.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

// What scr_init writes first to standard output.
const std::string kErase = "\x1b[2J";

// Text as the screen puts it on standard output: a newline as CR LF.
std::string on_screen(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A fatal_args / test_args line without its newline.
std::string line_of(const std::string& args) { return args.substr(0, args.size() - 1); }

// A root folder with the unit's log directory and a bin folder of stand-in programs
// that append their arguments, one call a line, to <root>/<program>.args.
class UnitRoot {
 public:
  UnitRoot() {
    std::filesystem::create_directories(root_.path() + "/home/QMXLOG");
    std::filesystem::create_directories(root_.path() + "/bin");
    stub("qmxcoredump");
    stub("qmxfirmwareswitch");
  }
  const std::string& path() const { return root_.path(); }
  std::string log_dir() const { return path() + "/home/QMXLOG"; }
  std::string debug_file() const { return log_dir() + "/debug.txt"; }
  std::string args(const char* program) const { return read_file(path() + "/" + program + ".args"); }
  // In the child: the root folder, the stand-ins first on PATH, debug output set up.
  void enter() const {
    qmx_root_set(path().c_str());
    const char* old = getenv("PATH");
    const std::string p = path() + "/bin:" + (old ? old : "/usr/bin:/bin");
    setenv("PATH", p.c_str(), 1);
    debug_init();
    vga_output = TRUE;
    scr_init(0);
  }

 private:
  void stub(const char* program) {
    const std::string script = path() + "/bin/" + program;
    std::ofstream out(script);
    out << "#!/bin/sh\necho \"$@\" >> '" << path() << "/" << program << ".args'\n";
    out.close();
    chmod(script.c_str(), 0755);
  }
  qmxtest::TempDir root_;
};

std::string fatal_args(const char* options) {
  std::string s = options;
  if (!s.empty()) s += " ";
  return s + "-e QMX40V1 -v " + QMX_short_version + " -d FATAL\n";
}

// Writes to a page that may not be touched: a real segmentation fault.
[[noreturn]] void fault_now() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
  abort();
}

// ---- Segmentation fault ----

struct FaultCase {
  const char* name;
  bool in_task_thread;  // fault on a thread of the emulation layer rather than main
  bool locks_held;      // another thread holds the debug-file and remote-terminal locks
};

class SegmentFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SegmentFault, ReportsBacktraceRunsHelperAndExitsOne) {
  const FaultCase& c = GetParam();
  UnitRoot unit;
  qmxtest::ChildResult r = qmxtest::run_in_child([&unit, &c] {
    unit.enter();
    alarm(20);  // a hung handler ends the child with SIGALRM instead of hanging the test
    debug_segment_fault_install();
    if (c.locks_held) {
      // The old handler took these locks and hung here; the handler must not need them.
      std::atomic<bool> held{false};
      std::thread holder([&held] {
        debug_file_lock();
        remterm_lock();
        held = true;
        for (;;) pause();
      });
      holder.detach();
      while (!held) std::this_thread::yield();
    }
    if (c.in_task_thread) {
      _beginthread(
          [](void*) -> void* {
            EtsSetDebugName(GetCurrentThread(), "/tasks/crash_victim");
            fault_now();
          },
          0, nullptr);
      for (;;) pause();
    }
    EtsSetDebugName(GetCurrentThread(), "/tasks/crash_victim");
    fault_now();
  });
  ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.output;
  EXPECT_EQ(r.status, QMX_EXIT_CRASH);

  const std::string line = "Segment fault found in thread crash_victim ";
  const std::string debug_txt = read_file(unit.debug_file());
  EXPECT_NE(debug_txt.find(line), std::string::npos) << debug_txt;

  const std::string stars = "\n****************************************************\n";
  const size_t first = r.output.find("\n" + line);
  const size_t star = r.output.find(stars);
  ASSERT_NE(first, std::string::npos) << r.output;
  ASSERT_NE(star, std::string::npos) << r.output;
  EXPECT_LT(first, star);
  EXPECT_NE(r.output.find(stars + "\n" + line), std::string::npos) << r.output;
  // Back-trace frames follow the report, each as "<binary>(+offset)[0x...]".
  const size_t frame = r.output.find(")[0x", star);
  EXPECT_NE(frame, std::string::npos) << r.output;

  EXPECT_EQ(unit.args("qmxcoredump"), fatal_args("-cb"));
  const size_t started = r.output.find("\nCoredump Started! option=1");
  const size_t command = r.output.find("\nqmxcoredump " + fatal_args("-cb"));
  const size_t finished = r.output.find("\nCoredump Finished!");
  ASSERT_NE(started, std::string::npos) << r.output;
  ASSERT_NE(command, std::string::npos) << r.output;
  ASSERT_NE(finished, std::string::npos) << r.output;
  EXPECT_LT(frame, started);
  EXPECT_LT(started, command);
  EXPECT_LT(command, finished);
}

INSTANTIATE_TEST_SUITE_P(Crash, SegmentFault,
                         ::testing::Values(FaultCase{"main_thread", false, false},
                                           FaultCase{"task_thread", true, false},
                                           FaultCase{"debug_locks_held_elsewhere", false, true},
                                           FaultCase{"task_thread_locks_held", true, true}),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

// Recurses until the thread's stack is gone; the frame's array keeps every level on
// the stack and the volatile sum keeps the call from becoming a loop.
__attribute__((noinline)) int recurse_forever(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == 0x7FFFFFFF) return frame[0];  // never reached: the stack ends long before
  return recurse_forever(depth + 1) + frame[0];
}

// A task that overflows its own stack has no room there for the handler: the handler
// runs on the thread's alternate signal stack and names the task.
TEST(StackOverflow, ATaskThatOverflowsItsStackIsReportedByName) {
  UnitRoot unit;
  qmxtest::ChildResult r = qmxtest::run_in_child([&unit] {
    unit.enter();
    alarm(20);
    debug_segment_fault_install();
    _beginthread(
        [](void*) -> void* {
          EtsSetDebugName(GetCurrentThread(), "/tasks/stack_hog");
          recurse_forever(0);
          return nullptr;
        },
        4000, nullptr);
    for (;;) pause();
  });
  ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.output;
  EXPECT_EQ(r.status, QMX_EXIT_CRASH);
  const std::string line = "Segment fault found in thread stack_hog ";
  EXPECT_NE(read_file(unit.debug_file()).find(line), std::string::npos) << read_file(unit.debug_file());
  EXPECT_NE(r.output.find("\n" + line), std::string::npos) << r.output;
}

TEST(SegmentFaultSwitches, HelperFollowsTheCoredumpSwitches) {
  UnitRoot unit;
  qmxtest::ChildResult r = qmxtest::run_in_child([&unit] {
    unit.enter();
    alarm(20);
    coredump_create = FALSE;
    coredump_backtrace = FALSE;
    debug_segment_fault_install();
    fault_now();
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, QMX_EXIT_CRASH);
  EXPECT_EQ(unit.args("qmxcoredump"), fatal_args(""));
}

// ---- Core dump on request ----

struct CoredumpCase {
  const char* name;
  BOOL create, backtrace;
  int option;
  std::string args;
};

class Coredump : public ::testing::TestWithParam<CoredumpCase> {};

TEST_P(Coredump, CommandLineFollowsOptionAndSwitches) {
  const CoredumpCase& c = GetParam();
  UnitRoot unit;
  qmxtest::ChildResult r = qmxtest::run_in_child([&unit, &c] {
    unit.enter();
    coredump_create = c.create;
    coredump_backtrace = c.backtrace;
    system_coredump(c.option);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(unit.args("qmxcoredump"), c.args);
  const size_t started = r.output.find("Coredump Started! option=" + std::to_string(c.option));
  const size_t command = r.output.find("qmxcoredump " + line_of(c.args) + "\r\n");
  const size_t finished = r.output.find("Coredump Finished!");
  ASSERT_NE(started, std::string::npos) << r.output;
  ASSERT_NE(command, std::string::npos) << r.output;
  ASSERT_NE(finished, std::string::npos) << r.output;
  EXPECT_LT(started, command);
  EXPECT_LT(command, finished);
  // Debug flag 127 is clear: the debug file is not touched.
  EXPECT_FALSE(file_exists(unit.debug_file()));
}

std::string test_args(const char* options) {
  return std::string(options) + " -e QMX40V1 -v " + QMX_short_version + " -d TEST\n";
}

INSTANTIATE_TEST_SUITE_P(
    Options, Coredump,
    ::testing::Values(CoredumpCase{"fatal_defaults", TRUE, TRUE, 1, fatal_args("-cb")},
                      CoredumpCase{"fatal_backtrace_only", FALSE, TRUE, 1, fatal_args("-b")},
                      CoredumpCase{"fatal_core_only", TRUE, FALSE, 1, fatal_args("-c")},
                      CoredumpCase{"fatal_both_off_is_option_0", FALSE, FALSE, 1, fatal_args("")},
                      CoredumpCase{"option_0", TRUE, TRUE, 0, fatal_args("")},
                      CoredumpCase{"test_defaults", TRUE, TRUE, 2, test_args("-b")},
                      CoredumpCase{"test_switches_off", FALSE, FALSE, 2, test_args("-b")},
                      CoredumpCase{"test_core_only", TRUE, FALSE, 2, test_args("-b")}),
    [](const ::testing::TestParamInfo<CoredumpCase>& i) { return std::string(i.param.name); });

// A machine without the helper: the stop says so in its own words, and no shell line
// ("sh: 1: qmxcoredump: not found") reads as the cause of the stop.
TEST(CoredumpMissingHelper, IsNamedAndNeverReachesTheShell) {
  UnitRoot unit;
  qmxtest::ChildResult r = qmxtest::run_in_child([&unit] {
    unit.enter();
    setenv("PATH", "/nonexistent-qmx-bin", 1);
    system_coredump(1);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_NE(r.output.find("qmxcoredump is not installed (not on PATH nor beside the program): no core dump made "),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("not found"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Coredump Finished!"), std::string::npos) << r.output;
  EXPECT_EQ(unit.args("qmxcoredump"), "");
}

TEST(CoredumpIoDump, Flag127WritesTheNameDumpsAndClosesTheFile) {
  UnitRoot unit;
  qmxtest::ChildResult r = qmxtest::run_in_child([&unit] {
    unit.enter();
    debug_flag[127] = TRUE;
    system_coredump(2);
    printf("\nIDLE:%d", static_cast<int>(debug_file_idle()));
  });
  ASSERT_TRUE(r.exited);
  const std::string txt = read_file(unit.debug_file());
  const size_t when = txt.find("system coredump in progress at ");
  const size_t in = txt.find("ROUTER INPUT NAMES: ");
  const size_t out = txt.find("ROUTER OUTPUT NAMES: ");
  const size_t sig = txt.find("SIGNAL INTERCONNECTS: ");
  ASSERT_NE(when, std::string::npos) << txt;
  ASSERT_NE(in, std::string::npos) << txt;
  ASSERT_NE(out, std::string::npos) << txt;
  ASSERT_NE(sig, std::string::npos) << txt;
  EXPECT_LT(when, in);
  EXPECT_LT(in, out);
  EXPECT_LT(out, sig);
  EXPECT_NE(r.output.find("IDLE:1"), std::string::npos) << r.output;
  EXPECT_EQ(unit.args("qmxcoredump"), test_args("-b"));
}

TEST(ContextDump, AppendsTheDumpRunsTheHelperAndRestores) {
  UnitRoot unit;
  qmxtest::ChildResult r = qmxtest::run_in_child([&unit] {
    unit.enter();
    debug_program_context_dump(FALSE);
    printf("\nIDLE:%d TS:%d", static_cast<int>(debug_file_writeable() == nullptr),
           static_cast<int>(dbg_printf_timestamp));
  });
  ASSERT_TRUE(r.exited);
  const std::string txt = read_file(unit.debug_file());
  const size_t program = txt.find("dumping tally program context");
  const size_t system = txt.find("dumping tally system context at ");
  const size_t out = txt.find("ROUTER OUTPUT NAMES: ");
  const size_t in = txt.find("ROUTER INPUT NAMES: ");
  ASSERT_NE(program, std::string::npos) << txt;
  ASSERT_NE(system, std::string::npos) << txt;
  ASSERT_NE(out, std::string::npos) << txt;
  ASSERT_NE(in, std::string::npos) << txt;
  EXPECT_LT(program, system);
  EXPECT_LT(system, out);
  EXPECT_LT(out, in);
  EXPECT_NE(r.output.find("IDLE:1 TS:1"), std::string::npos) << r.output;
  EXPECT_EQ(unit.args("qmxcoredump"), fatal_args("-cb"));
}

// ---- Other external programs ----

TEST(FirmwareSwitch, RunsTheHelperWithTypeAndProgramName) {
  UnitRoot unit;
  qmxtest::ChildResult r = qmxtest::run_in_child([&unit] {
    unit.enter();
    qmxfirmware_switch("LTTNG");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(unit.args("qmxfirmwareswitch"), "LTTNG -e QMX40V1\n");
  const size_t started = r.output.find("Firmware Switch Started! type=LTTNG");
  const size_t command = r.output.find("qmxfirmwareswitch LTTNG -e QMX40V1\r\n");
  const size_t finished = r.output.find("Firmware Switch Finished!");
  ASSERT_NE(started, std::string::npos) << r.output;
  ASSERT_NE(command, std::string::npos) << r.output;
  ASSERT_NE(finished, std::string::npos) << r.output;
  EXPECT_LT(started, command);
  EXPECT_LT(command, finished);
}

TEST(Bashrun, CopiesOutputAndReturnsTheExitStatus) {
  struct Case {
    const char* cmd;
    int status;
    std::string output;
  };
  const std::string long_line(200, 'L');
  const Case real[] = {
      {"echo hello; exit 3", 3, "hello\n"},
      {"true", 0, ""},
      {"exit 7", 7, ""},
  };
  for (const Case& c : real) {
    SCOPED_TRACE(c.cmd);
    qmxtest::ChildResult r = qmxtest::run_in_child([&c] {
      scr_init(0);
      const int rc = system_bashrun(c.cmd);
      printf("RC:%d", rc);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.output, kErase + on_screen(c.output) + "RC:" + std::to_string(c.status));
  }
  // A line longer than one piece arrives whole.
  const std::string cmd = "printf '" + long_line + "\\nend\\n'";
  qmxtest::ChildResult r = qmxtest::run_in_child([&cmd] {
    scr_init(0);
    const int rc = system_bashrun(cmd.c_str());
    printf("RC:%d", rc);
  });
  EXPECT_EQ(r.output, kErase + on_screen(long_line + "\nend\n") + "RC:0");
}

TEST(SystemLog, AppendsToTheCoredumpLog) {
  UnitRoot unit;
  qmxtest::ChildResult r = qmxtest::run_in_child([&unit] {
    unit.enter();
    system_log("disk full");
    system_log_hex("count", 0x1F);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(read_file(unit.log_dir() + "/qmxcoredump.log"), "SYSLOG: disk full\nSYSLOG: count 1f\n");
}

// ---- Debug port ----

TEST(DebugPort, RowDescribesTheDbgportModel) {
  const DEBUG_PORT_MODEL* row = debug_port_model_row();
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->name, "DBGPORT");
  EXPECT_EQ(row->type, 92);
  EXPECT_EQ(row->hardware, 0);
  EXPECT_EQ(row->ip_type, 5);
  EXPECT_EQ(row->ip_port, 0);
  EXPECT_EQ(row->attribute, 8u);
  EXPECT_EQ(row->max_ports, 13);
  EXPECT_EQ(row->setup, &debug_setup);
  EXPECT_EQ(row->remove, &debug_remove);
  EXPECT_EQ(row->register_port, &debug_register);
  EXPECT_EQ(debug_remove(3, 0, TRUE), TRUE);
}

TEST(DebugPort, OnlyTheFirstDeviceStartsOneDebugConsole) {
  qmxtest::ChildResult r = qmxtest::run_in_child([] {
    debug_init();
    exec_init1();
    exec_init2();
    const BOOL not_first = debug_setup(1, 0, 0, "", RM_DEBUGPORT, 0, FALSE);
    const int calls0 = display_page_init_standin_calls();
    const WORD info0 = memory_info_buffer_length;
    const BOOL first = debug_setup(1, 0, 0, "", RM_DEBUGPORT, 0, TRUE);
    const int calls1 = display_page_init_standin_calls();
    const BOOL other_port = debug_setup(2, 0, 0, "", RM_DEBUGPORT, 1, TRUE);
    const int calls2 = display_page_init_standin_calls();
    char expected[64];
    snprintf(expected, sizeof expected, "\ndebug_log %lx &dbl_put %lx",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(debug_log)),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&dbl_put)));
    printf("R:%u,%d,%u,%u,%d,%u,%d,%d", not_first, calls0, static_cast<unsigned>(info0), first, calls1, other_port,
           calls2, strstr(memory_info_buffer, expected) != nullptr ? 1 : 0);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_NE(r.output.find("R:0,0,0,1,1,0,1,1"), std::string::npos) << r.output;
}

TEST(DebugPort, FindCommandTable) {
  struct Case {
    char c;
    const char* seen;
    int depth;
    int result;
  };
  const Case cases[] = {
      {'[', "", 0, FIND_COMMAND_MORE}, {'A', "[", 1, 0},  {'B', "[", 1, 1},
      {'C', "[", 1, 2},                {'D', "[", 1, 3},  {'E', "[", 1, FIND_COMMAND_NONE},
      {'x', "", 0, FIND_COMMAND_NONE}, {'A', "", 0, FIND_COMMAND_NONE}, {'A', "[A", 2, FIND_COMMAND_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(find_command(c.c, c.seen, c.depth), c.result) << c.c << " " << c.depth;
}

TEST(DebugPort, CheckCommandsEchoesAndNamesTheArrows) {
  qmxtest::ChildResult r = qmxtest::run_in_child([] {
    debug_init();
    scr_init(0);
    dbg_printf_timestamp = FALSE;
    for (char ch : std::string("\x1b[a\x1b[Dq\x1b[x")) check_commands(static_cast<unsigned char>(ch));
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.output, kErase + on_screen("\n\x1b \n[ \na \nUP"
                                          "\n\x1b \n[ \nD \nLEFT"
                                          "\nq \x07"
                                          "\n\x1b \n[ \nx \x07"));
}

// ---- Thread naming and lists ----

TEST(ThreadNames, CurrentThreadNameWithoutItsPath) {
  std::string base;
  std::string full;
  std::thread t([&] {
    EtsSetDebugName(GetCurrentThread(), "/tasks/tally/worker");
    char buf[81];
    base = get_current_thread_name(buf, sizeof buf);
    full = buf;
  });
  t.join();
  EXPECT_EQ(base, "worker");
  EXPECT_EQ(full, "/tasks/tally/worker");
}

TEST(ThreadLists, SixteenRegistrationsAreKept) {
  qmxtest::ChildResult r = qmxtest::run_in_child([] {
    debug_init();
    const BOOL before = dbg_thread_registered();
    for (DWORD id = 100; id < 117; ++id) dbg_thread_register1(id);
    const UINT after17 = thread_list_put;
    const DWORD last = thread_list[THREAD_LIST_SIZE - 1];
    dbg_thread_register1(GetCurrentThreadId());
    const BOOL self = dbg_thread_registered();
    printf("R:%u,%u,%u,%u", before, after17, static_cast<unsigned>(last), self);
  });
  ASSERT_TRUE(r.exited);
  // The 17th id and the later registration of this thread are not kept.
  EXPECT_NE(r.output.find("R:0,16,115,0"), std::string::npos) << r.output;
}

TEST(ThreadLists, DebugThreadListAndLockTraceSwitch) {
  debug_init();
  EXPECT_FALSE(debug_thread_check());
  std::atomic<int> checks_in_other{-1};
  std::thread t([&] {
    debug_thread_register();
    checks_in_other = debug_thread_check() ? 1 : 0;
  });
  t.join();
  EXPECT_EQ(checks_in_other.load(), 1);
  EXPECT_FALSE(debug_thread_check());  // only the registered thread is listed
  debug_rsclock_set(1);
  EXPECT_EQ(debug_rsclock_active(), TRUE);
  EXPECT_EQ(dbg_rscLock, TRUE);
  debug_rsclock_set(0);
  EXPECT_EQ(debug_rsclock_active(), FALSE);
}

// ---- Hooks ----

TEST(Hooks, BreakpointsReturnTheirArgument) {
  for (int n : {0, 1, 30, 255, -7, 1000}) {
    EXPECT_EQ(breakpoint(n), n);
    EXPECT_EQ(breakpoint_G(n), n);
  }
}

TEST(Hooks, FatalErrorIsAFatalReportAtTheGivenPlace) {
  UnitRoot unit;
  qmxtest::ChildResult r = qmxtest::run_in_child([&unit] {
    unit.enter();
    FatalError("/src/somewhere/module.cpp", 42);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, QMX_EXIT_FATAL);
  EXPECT_NE(r.output.find("FATAL: module.cpp-42"), std::string::npos) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
