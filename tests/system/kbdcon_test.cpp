// Keyboard console: the command table, the debug pages' first refusal, the guarded
// sequences on a clock the test drives, and the console task itself in child
// processes, fed through the local reader with terminal bytes, with the helper
// programs as recording scripts first on PATH.
#include "system/kbdcon.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "system/standins.h"
#include "exec/exec_standins.h"
#include "exec/exec.h"
#include "memory/memmap.h"
#include "include/qmx_exit.h"
#include "platform/bformat.h"
#include "platform/crash.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/keyboard.h"
#include "system/option_globals.h"
#include "platform/paths.h"
#include "platform/screen.h"
#include "system/testtasks.h"
#include "platform/timebase.h"
#include "platform/version.h"
#include "system/watchdog.h"
#include "support/child_process.h"
#include "support/debug_env.h"
#include "support/typed_keys.h"

namespace QMX_UNITY_ID {

namespace {

namespace fs = std::filesystem;
using qmxtest::run_in_child;
using qmxtest::TempDir;

// Exit status of a child whose body ran to its end. A test that expects the console to end the
// process compares with QMX_EXIT_OK, 1 or QMX_EXIT_CRASH instead, so reaching this exit there
// means the action did not happen. The values 90, 91 and 92 are kept for a failed set-up in the
// child.
constexpr int kReturned = 42;

// A file that cannot be opened gives an empty string, not an error, so a check on a helper's
// arguments or on debug.txt fails on its text when nothing was written.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The search goes on one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Compares whole strings, so a call counts only with its exact arguments: "debug_key_handler 1 1"
// is not found by way of "debug_key_handler 1121 1".
bool contains(const std::vector<std::string>& calls, const std::string& call) {
  for (const std::string& c : calls)
    if (c == call) return true;
  return false;
}

// Calls of the stand-ins other than the debug pages' key offers.
std::vector<std::string> service_calls() {
  std::vector<std::string> out;
  // rfind with position 0 can match at the start of the string only, which makes it a prefix test.
  // The order of the remaining calls is kept, and the tests compare it.
  for (const std::string& c : console_standin_calls())
    if (c.rfind("debug_key_handler", 0) != 0) out.push_back(c);
  return out;
}

// ---- Test clock and test-task seam ----

std::atomic<DWORD> g_now{100000};
// Installed as kbdcon_clock. Time stands still between calls of advance(), so a test can stand
// exactly one millisecond before or on the end of a quiet period.
DWORD fake_now() { return g_now.load(); }

// One task creation asked for through the seam. The task handle and the creation's other arguments
// are dropped, since the tests look at core, priority and entry alone.
struct CrashEvent {
  int core;
  int priority;
  EXEC_TASK_ENTRY entry;
};
std::vector<CrashEvent> g_creates;
std::vector<std::pair<TASKHDL, int>> g_priorities;
TASKHDL g_next_task = 10;

TASKHDL fake_assign() { return g_next_task++; }
// Records the request and reports success without starting a thread. The crash tasks' code
// therefore does not run, and the crash flags the console sets stay as they are for the test to
// read.
RETURN_CODE fake_create(TASKHDL, EXEC_TASK_ENTRY entry, DWORD, int core, int priority, void*) {
  g_creates.push_back({core, priority, entry});
  return RET_OK;
}
void fake_priority(TASKHDL task, int priority) { g_priorities.push_back({task, priority}); }
void no_locks() {}

// Every test: a temporary root, stand-ins and key rings empty, the console's state
// fresh, the test clock, no real crash tasks. Console output is captured.
class KbdconTest : public ::testing::Test {
 protected:
  // Puts the process-wide state into a known condition, as all tests in this program share it. The
  // temporary root comes first because the directories and the debug file live below it; the
  // capture comes last so that set-up output stays out of what output() returns.
  void SetUp() override {
    ASSERT_TRUE(qmx_root_set(dir_.path().c_str()));
    fs::create_directories(dir_.path() + "/root/QMXSYS");
    fs::create_directories(dir_.path() + "/home/QMXLOG");
    console_standin_reset();
    remterm_standin_reset();
    webterm_standin_reset();
    localkbd_init();
    kbdcon_reset();
    // The clock and the sequence time are set after kbdcon_reset(), and TearDown puts them back in
    // the same order. The 2000 ms here is what the 1999 and 2000 steps in the sequence tests are
    // measured against.
    kbdcon_clock = fake_now;
    kbdcon_sequence_time = 2000;
    g_now = 100000;
    g_creates.clear();
    g_priorities.clear();
    g_next_task = 10;
    cpu_crash_test_init();
    // The crash key test expects lttng_profile_task to be the first creation recorded, so a handle
    // left by an earlier test must not remain.
    lttng_profile_task_no = TASK_NONE;
    for (CRASH_CTRL& c : crash_ctrl) c.crash = FALSE;
    testtask_ops = {fake_assign, fake_create, fake_priority, no_locks, no_locks};
    // These settings are switched by the keys under test. They are saved here and written back in
    // TearDown, so a test that ends with one of them toggled does not change the next one. A new
    // test that touches another global needs the same pair of lines.
    saved_stamps_ = dbg_printf_timestamp;
    saved_output_ = debug_output_enable;
    saved_verbosity_ = debug_output_verbosity;
    saved_rmtlog_ = rmtlog_enable;
    saved_sim_timer_ = xover_sim_timer;
    saved_echo_ = debug_flag[KBDCON_ECHO_FLAG];
    saved_flag5_ = debug_flag[5];
    // Empties the stdio buffer before standard output is redirected; text still waiting in it
    // would otherwise count as console output of this test.
    fflush(stdout);
    testing::internal::CaptureStdout();
  }

  void TearDown() override {
    // Failure messages printed while capturing are in the captured text: show them.
    const std::string rest = output();
    fflush(stdout);
    testing::internal::GetCapturedStdout();
    // Printed after the capture has ended, so it reaches the real standard output. Failure
    // messages are written while capturing and would be lost without this line.
    if (HasFailure()) printf("%s\n", rest.c_str());
    // A test may fail between the key that opens the debug file and the one that closes it. The
    // file is closed while the temporary root still exists, since dir_ is destroyed only after
    // TearDown.
    if (fp_debug) debug_file_close();
    kbdcon_reset();
    kbdcon_clock = read_timer_tick;
    kbdcon_sequence_time = 2000;
    testtask_ops = testtask_ops_default;
    dbg_printf_timestamp = saved_stamps_;
    debug_output_enable = saved_output_;
    debug_output_verbosity = saved_verbosity_;
    rmtlog_enable = saved_rmtlog_;
    xover_sim_timer = saved_sim_timer_;
    debug_flag[KBDCON_ECHO_FLAG] = saved_echo_;
    debug_flag[5] = saved_flag5_;
    console_standin_reset();
    qmx_root_set("/");
  }

  // Console output since the test started (CR of the screen's newlines dropped);
  // capturing goes on.
  std::string output() {
    // Reading the captured text ends the capture, so it is started again right away and the piece
    // is added to out_. Each call thus returns everything since SetUp, not just what is new:
    // counts cover the whole test, and a position found in one call stays valid in the next.
    fflush(stdout);
    std::string more = testing::internal::GetCapturedStdout();
    std::erase(more, '\r');
    out_ += more;
    testing::internal::CaptureStdout();
    return out_;
  }

  // Stores the keys in the local ring (an extended key as 224 and its code) and lets
  // the console serve them.
  static void type(std::initializer_list<int> keys) { qmxtest::type_keys(keys); }

  // Moves the clock without serving the console. Nothing runs out until the test calls type(),
  // kbdcon_service() or kbdcon_sequence_check() afterwards.
  static void advance(DWORD ms) { g_now += ms; }

  std::string debug_file() const { return read_file(dir_.path() + "/home/QMXLOG/debug.txt"); }

  TempDir dir_;
  qmxtest::ScreenOn screen_;
  std::string out_;
  BOOL saved_stamps_ = TRUE;
  BOOL saved_output_ = TRUE;
  WORD saved_verbosity_ = 0;
  WORD saved_rmtlog_ = 0;
  LONG saved_sim_timer_ = 0;
  BOOL saved_echo_ = FALSE;
  BOOL saved_flag5_ = FALSE;
};

// ---- Command table ----

struct CommandCase {
  const char* name;
  int key;
  std::vector<std::string> calls;  // exactly these stand-in calls, in order
};

// googletest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the type. Without it a failing case would be shown as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

// One row for each key the command table takes in this suite. The names become part of the test
// names, so they must be unique and hold only letters, digits and underscores. Calls are compared
// in order: F11 has to dump 8 before 15.
const CommandCase kCommandCases[] = {
    {"CtrlV", KEY_CTRL_V, {"dump_expression_trace"}},
    {"PgUp", KEY_PGUP, {"change_page 0"}},
    {"PgDn", KEY_PGDN, {"change_page 1"}},
    {"Del", KEY_DEL, {"clear_counters", "tally_index_clear"}},
    {"ShiftF5", KEY_SHIFT_F5, {"vur_version_override_enable"}},
    {"CtrlF7", KEY_CTRL_F7, {"zez_watchdog_toggle"}},
    {"AltF1", KEY_ALT_F1, {"vur_set_command 1 1"}},
    {"AltF2", KEY_ALT_F2, {"vur_set_command 1 2"}},
    {"AltF3", KEY_ALT_F3, {"vur_set_command 1 4"}},
    {"AltF5", KEY_ALT_F5, {"uipmain_force_firmware_update"}},
    {"AltF6", KEY_ALT_F6, {"uipmain_start_screen_capture"}},
    {"AltF9", KEY_ALT_F9, {"xover_active_simulate", "xover_active_execute"}},
    {"AltF10", KEY_ALT_F10, {"comtcpip_dump", "rpp_port_dump"}},
    {"CtrlPgDn", KEY_CTRL_PGDN, {"change_page_type 1"}},
    {"CtrlHome", KEY_CTRL_HOME, {"home_page_type"}},
    {"CtrlF12", KEY_CTRL_F12, {"home_page_type"}},
    {"CtrlPgUp", KEY_CTRL_PGUP, {"change_page_type 0"}},
    {"F12", KEY_F12, {"change_page_type 0"}},
    {"F11", KEY_F11, {"cfg_file_dump 8", "cfg_file_dump 15"}},
    {"AltF12", KEY_ALT_F12, {"xover_toggle_enable 3 1"}},
    {"F10", KEY_F10, {"dump_debug_file"}},
    {"CtrlW", KEY_CTRL_W, {}},
    {"CtrlF11", KEY_CTRL_F11, {}},
};

class CommandTable : public KbdconTest, public ::testing::WithParamInterface<CommandCase> {};

// A key is offered to the debug pages first with 1, before the command table, and with 0 only if
// the table does not know it. For Del, "debug_key_handler 1083 1" must be there and
// "debug_key_handler 1083 0" must not. A second offer would let one key press act twice.
TEST_P(CommandTable, KeyRunsItsCommandAndNotTheSecondPageOffer) {
  const CommandCase& c = GetParam();
  type({c.key});
  EXPECT_EQ(c.calls, service_calls());
  const std::vector<std::string> all = console_standin_calls();
  EXPECT_TRUE(contains(all, "debug_key_handler " + std::to_string(c.key) + " 1"));
  EXPECT_FALSE(contains(all, "debug_key_handler " + std::to_string(c.key) + " 0"));
}

INSTANTIATE_TEST_SUITE_P(Keys, CommandTable, ::testing::ValuesIn(kCommandCases),
                         [](const ::testing::TestParamInfo<CommandCase>& i) { return i.param.name; });

// 'z' is 122 and Alt+2 is 1121. Both offers of the first key come before the first offer of the
// second, so keys are served to the end one at a time.
TEST_F(KbdconTest, KeyOutsideTheTableGoesToTheDebugPagesTwice) {
  type({'z', KEY_ALT_2});
  const std::vector<std::string> expected = {"debug_key_handler 122 1", "debug_key_handler 122 0",
                                             "debug_key_handler 1121 1", "debug_key_handler 1121 0"};
  EXPECT_EQ(expected, console_standin_calls());
  // Alt+2 alone arms nothing.
  EXPECT_EQ(0, debug_test_state);
}

TEST_F(KbdconTest, KeyUsedByTheDebugPageNeverReachesTheCommandTable) {
  console_standin_page_key_use(KEY_DEL);
  console_standin_page_key_use(KEY_CTRL_A);
  type({KEY_DEL, KEY_CTRL_A});
  EXPECT_TRUE(service_calls().empty());
  EXPECT_EQ(0, debug_test_state);
  EXPECT_FALSE(contains(console_standin_calls(), "debug_key_handler 1083 0"));
}

TEST_F(KbdconTest, PrefixZeroAndWebKeysAreServedAlike) {
  // Extended keys may arrive with 0 as prefix instead of 224. The ring gets the prefix and the
  // code as two entries, and the service call must join them to KEY_DEL.
  localkbd_putch(0);
  localkbd_putch(KEY_DEL - KEY_EXTENDED_BASE);
  ASSERT_TRUE(webterm_standin_putch(KEY_CTRL_V));
  kbdcon_service();
  // One service call empties both the local ring and the web terminal's. The test looks for each
  // call by itself and so does not fix which source is served first.
  const std::vector<std::string> calls = service_calls();
  EXPECT_TRUE(contains(calls, "clear_counters"));
  EXPECT_TRUE(contains(calls, "dump_expression_trace"));
}

TEST_F(KbdconTest, RemoteTerminalExtendedKeyArrivesAsPrefixAndCode) {
  // The remote terminal stores an extended key as 224 and the code, like the local ring.
  remterm_putch((KBD_EXTENDED << 8) | (KEY_PGDN - KEY_EXTENDED_BASE));
  kbdcon_service();
  EXPECT_EQ(std::vector<std::string>{"change_page 1"}, service_calls());
}

TEST_F(KbdconTest, DeleteReportsTheClear) {
  type({KEY_DEL});
  EXPECT_NE(std::string::npos, output().find("Debug log and counters cleared")) << output();
}

// The echo shows the code in hex and adds the character only when it can be printed: 'a' gives
// 0x61 <a>, Del is 1083 and gives 0x43b, and Ctrl+W gives 0x17 with no raw control byte in
// brackets.
TEST_F(KbdconTest, EchoFlagShowsEachKey) {
  debug_flag[KBDCON_ECHO_FLAG] = TRUE;
  type({'a', KEY_DEL, KEY_CTRL_W});
  EXPECT_NE(std::string::npos, output().find("0x61 <a> ")) << output();
  EXPECT_NE(std::string::npos, output().find("0x43b ")) << output();
  EXPECT_NE(std::string::npos, output().find("0x17 ")) << output();
  EXPECT_EQ(std::string::npos, output().find("<\x17>")) << output();
}

TEST_F(KbdconTest, F5TogglesTimeStamps) {
  dbg_printf_timestamp = TRUE;
  type({KEY_F5});
  EXPECT_FALSE(dbg_printf_timestamp);
  type({KEY_F5});
  EXPECT_TRUE(dbg_printf_timestamp);
}

TEST_F(KbdconTest, F10SwitchesConsoleDebugOutputOff) {
  debug_output_enable = TRUE;
  type({KEY_F10});
  EXPECT_FALSE(debug_output_enable);
}

// With 0x80 in the verbosity the dump adds cfg_file_dump_all after the two calls that the table
// row for Alt+F10 expects.
TEST_F(KbdconTest, DeviceDumpWithRecordFilesVerbosity) {
  debug_output_verbosity = 0x80;
  type({KEY_ALT_F10});
  const std::vector<std::string> expected = {"comtcpip_dump", "rpp_port_dump", "cfg_file_dump_all"};
  EXPECT_EQ(expected, service_calls());
  EXPECT_LT(output().find("Device dump ..."), output().find("Device dump done ")) << output();
}

TEST_F(KbdconTest, AltF7SetsTheManualDebugEvent) {
  type({KEY_ALT_F7});
  EXPECT_TRUE(debug_manual_event);
}

TEST_F(KbdconTest, CtrlF1AndF2SayLttngIsNotBuilt) {
  type({KEY_CTRL_F1, KEY_CTRL_F2});
  EXPECT_EQ(2u, count_of(output(), "LTTNG not built ")) << output();
}

// The timer doubles as the on/off state: 0 is off, and a start sets it to 1. Any other value
// counts as running, so 15000 goes to 0 with the next press. Starting makes no call; stopping ends
// the simulation through xover_simulate3 0.
TEST_F(KbdconTest, AltF8StartsAndStopsTheSimulationTimer) {
  xover_sim_timer = 0;
  type({KEY_ALT_F8});
  EXPECT_EQ(1, xover_sim_timer);
  EXPECT_NE(std::string::npos, output().find("xover simulation timer started ")) << output();
  EXPECT_TRUE(service_calls().empty());
  // Whatever the supervisor has counted since, the next press stops it.
  xover_sim_timer = 15000;
  type({KEY_ALT_F8});
  EXPECT_EQ(0, xover_sim_timer);
  EXPECT_NE(std::string::npos, output().find("xover simulation timer stopped ")) << output();
  EXPECT_EQ(std::vector<std::string>{"xover_simulate3 0"}, service_calls());
}

TEST_F(KbdconTest, CtrlF4TogglesTheRemoteLog) {
  rmtlog_enable = RMTLOG_OFF;
  type({KEY_CTRL_F4});
  EXPECT_EQ(RMTLOG_ON, rmtlog_enable);
  type({KEY_CTRL_F4});
  EXPECT_EQ(RMTLOG_OFF, rmtlog_enable);
  const std::vector<std::string> expected = {"rmtlog_setup 2", "rmtlog_setup 0"};
  EXPECT_EQ(expected, service_calls());
  EXPECT_NE(std::string::npos, output().find("Remote Logging enabled  (uses port 10022) ")) << output();
  EXPECT_NE(std::string::npos, output().find("Remote Logging disabled (uses port 10022) ")) << output();
}

// After Ctrl+F8 the keys go to the simulation, not to the command table. Ctrl+F8 itself makes no
// call; 'x' and Del each give xover_simulate2 1, so Del clears no counters here; Esc gives
// xover_simulate2 0. PgUp after it is a page command again.
TEST_F(KbdconTest, CtrlF8SimulatesUntilEscAndTakesNoOtherCommand) {
  type({KEY_CTRL_F8, 'x', KEY_DEL, KEY_ESC, KEY_PGUP});
  const std::vector<std::string> expected = {"xover_simulate2 1", "xover_simulate2 1", "xover_simulate2 0",
                                             "change_page 0"};
  EXPECT_EQ(expected, service_calls());
  EXPECT_NE(std::string::npos, output().find("Starting Xover Simulation ESC=exit End=Suspend Other key=Toggle Xover mode "));
}

// End leaves the mode as Esc does, but without the closing xover_simulate2 0. That missing call is
// what keeps the last simulated state in force.
TEST_F(KbdconTest, CtrlF8EndLeavesTheSimulatedState) {
  type({KEY_CTRL_F8, 'x', KEY_END, KEY_PGDN});
  const std::vector<std::string> expected = {"xover_simulate2 1", "change_page 1"};
  EXPECT_EQ(expected, service_calls());
  EXPECT_NE(std::string::npos, output().find("Exit over sim: xover will remain in final sim state ")) << output();
}

// Each press adds one step to the size already reached, so three presses make three steps. The
// starting value of 0 comes from kbdcon_reset() in SetUp.
TEST_F(KbdconTest, CtrlNGrowsTheTestBlockByFiveMegabytes) {
  EXPECT_EQ(0u, kbdcon_test_block_size);
  type({KEY_CTRL_N});
  EXPECT_EQ(KBDCON_TEST_BLOCK_STEP, kbdcon_test_block_size);
  type({KEY_CTRL_N, KEY_CTRL_N});
  EXPECT_EQ(3 * KBDCON_TEST_BLOCK_STEP, kbdcon_test_block_size);
}

TEST_F(KbdconTest, CtrlF10TogglesTheDebugFile) {
  type({KEY_CTRL_F10});
  EXPECT_NE(nullptr, debug_file_writeable());
  EXPECT_NE(std::string::npos, output().find("debug file active")) << output();
  type({KEY_CTRL_F10});
  EXPECT_EQ(nullptr, debug_file_writeable());
  EXPECT_NE(std::string::npos, output().find("debug file closed (F10 to dump)")) << output();
}

// The first press opens the debug file along with page printing, and the second ends both. The
// recorded calls add up over the test, so a count still at 1 shows that the second press made no
// further call.
TEST_F(KbdconTest, CtrlPSwitchesPagePrintingWithTheDebugFile) {
  type({KEY_CTRL_P});
  EXPECT_TRUE(debug_page_print_active);
  EXPECT_NE(nullptr, debug_file_writeable());
  EXPECT_EQ(std::vector<std::string>{"debug_page_print_page0"}, service_calls());
  type({KEY_CTRL_P});
  EXPECT_FALSE(debug_page_print_active);
  EXPECT_EQ(DFS_CLOSED, debug_file_state);
  EXPECT_EQ(1u, service_calls().size());
}

// The debug flags are switched off before the dumps and restored at the end, so flag output does
// not mix into the snapshot. The flag and the time stamps are set to TRUE beforehand so that a
// snapshot which fails to restore them is noticed.
TEST_F(KbdconTest, SnapshotWithAddressWritesTheDebugFileAndRestoresTheSettings) {
  console_standin_local_ip = "10.1.2.3";
  debug_flag[5] = TRUE;
  dbg_printf_timestamp = TRUE;
  type({KEY_CTRL_S});
  const std::vector<std::string> expected = {"debug_flags_off", "debug_system_dump 1", "comtcpip_dump",
                                             "comtcpip_get_local_IP ether0", "debug_flags_restore"};
  EXPECT_EQ(expected, service_calls());
  const std::string file = debug_file();
  EXPECT_TRUE(file.find("\ndate ") != std::string::npos) << file;
  for (const char* part : {"\n\nThread List ", "\n\nCOMLED info ", "\n\nTCP/IP sockets ", "\n\nscripts found ",
                           "\n\nMemory stats ", "\nSystem snapshot complete",
                           "\nTo extract snapshot \nuse FTP to download DEBUG.TXT from 10.1.2.3 "})
    EXPECT_NE(std::string::npos, file.find(part)) << part << "\n" << file;
  EXPECT_EQ(nullptr, debug_file_writeable());
  EXPECT_TRUE(dbg_printf_timestamp);
  EXPECT_TRUE(debug_flag[5]);
}

// Ctrl+B passes 0 to debug_system_dump where Ctrl+S passes 1. It asks for no local address and
// leaves out the closing text, but still pairs the flags' off and restore calls.
TEST_F(KbdconTest, SnapshotWithoutAddress) {
  type({KEY_CTRL_B});
  const std::vector<std::string> expected = {"debug_flags_off", "debug_system_dump 0", "comtcpip_dump",
                                             "debug_flags_restore"};
  EXPECT_EQ(expected, service_calls());
  EXPECT_EQ(std::string::npos, debug_file().find("System snapshot complete"));
}

TEST_F(KbdconTest, ContextDumpWritesTheNamesAndTheLogIntoTheDebugFile) {
  type({KEY_CTRL_X});
  const std::string file = debug_file();
  const size_t head = file.find("dumping debug log");
  const size_t when = file.find("tally system context dump triggered from keyboard");
  const size_t outputs = file.find("ROUTER OUTPUT NAMES");
  const size_t inputs = file.find("ROUTER INPUT NAMES");
  // The four positions are checked before they are compared: npos is the largest size_t, so a
  // missing later heading would otherwise pass as coming after the earlier ones.
  ASSERT_NE(std::string::npos, head) << file;
  ASSERT_NE(std::string::npos, when) << file;
  ASSERT_NE(std::string::npos, outputs) << file;
  ASSERT_NE(std::string::npos, inputs) << file;
  EXPECT_LT(head, when);
  EXPECT_LT(when, outputs);
  EXPECT_LT(outputs, inputs);
  EXPECT_EQ(std::vector<std::string>{"dump_status_device_names"}, service_calls());
  EXPECT_EQ(nullptr, debug_file_writeable());
}

// ---- Guarded sequences ----

struct SequenceCase {
  const char* name;
  std::vector<int> keys;
  std::vector<std::string> printed;  // in this order
  // The state holds the code of the last key accepted, or 0 when no sequence runs. The short forms
  // store the code of the matching Alt key: Ctrl+A, Ctrl+D ends in 1046, which is KEY_ALT_C.
  int final_state;                   // debug_test_state after the keys
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

// The first rows reach an armed action by the long way (Alt+1, Alt+2, letter) and by the short one
// (Ctrl+A, letter). The last four show what drops a sequence to 0: a key after it is armed, a key
// out of turn, Alt+2 without Alt+1 before it, and the start key typed twice.
const SequenceCase kSequences[] = {
    {"Alt1Alt2AltG", {KEY_ALT_1, KEY_ALT_2, KEY_ALT_G},
     {"debug_test_state 1120", "debug_test_state(1) 1121", "debug_test_state(2) 1034"}, KEY_ALT_G},
    {"CtrlACtrlD", {KEY_CTRL_A, KEY_CTRL_D}, {"debug_test_state 1", "debug_test_state(2) 1046"}, KEY_ALT_C},
    {"CtrlACtrlE", {KEY_CTRL_A, KEY_CTRL_E}, {"debug_test_state(2) 1122"}, KEY_ALT_3},
    {"CtrlACtrlF", {KEY_CTRL_A, KEY_CTRL_F}, {"debug_test_state(2) 1033"}, KEY_ALT_F},
    {"CtrlACtrlR", {KEY_CTRL_A, KEY_CTRL_R}, {"debug_test_state(2) 1019"}, KEY_ALT_R},
    {"CtrlACtrlN", {KEY_CTRL_A, KEY_CTRL_N}, {"1049", "debug_test_state(2) 1049"}, KEY_ALT_N},
    {"ExtraKeyCancels", {KEY_CTRL_A, KEY_CTRL_D, 'q'}, {"debug_test_state(2) 1046"}, 0},
    {"WrongSecondKeyCancels", {KEY_ALT_1, KEY_ALT_G}, {"debug_test_state 1120"}, 0},
    {"Alt2NeedsAlt1First", {KEY_CTRL_A, KEY_ALT_2}, {"debug_test_state 1"}, 0},
    {"StartKeyAgainCancels", {KEY_CTRL_T, KEY_CTRL_T}, {"debug_test_state 20"}, 0},
};

class SequenceTable : public KbdconTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(SequenceTable, StatesFollowTheKeys) {
  const SequenceCase& c = GetParam();
  // The 1999 ms also pass after the last key, one short of the 2000 that would run the action. The
  // armed state can therefore still be read below, and no action takes place in this table.
  for (int k : c.keys) {
    type({k});
    advance(1999);  // each key within the time of the one before
  }
  EXPECT_EQ(c.final_state, debug_test_state);
  size_t at = 0;
  for (const std::string& p : c.printed) {
    // The search starts at the last hit, not after it, which is enough to prove the order. In the
    // Ctrl+A, Ctrl+N row this means 1049 must be printed once before the line "debug_test_state(2)
    // 1049"; the number inside that line alone would not do.
    at = output().find(p, at);
    ASSERT_NE(std::string::npos, at) << p << "\n" << output();
  }
  // The keys of a running sequence are not commands: nothing else ran.
  EXPECT_TRUE(service_calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, SequenceTable, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<SequenceCase>& i) { return i.param.name; });

// The bound is inclusive. At 1999 ms the check returns false and 1 ms is left to wait; at 2000 ms
// the wait is 0 and the next service call runs the action. After that the state is 0 and the wait
// is back at the full sequence time.
TEST_F(KbdconTest, ActionRunsOnlyAfterTheQuietPeriod) {
  type({KEY_ALT_1, KEY_ALT_2, KEY_ALT_G});
  advance(1999);
  EXPECT_FALSE(kbdcon_sequence_check());
  EXPECT_EQ(1u, kbdcon_wait_time());
  EXPECT_FALSE(system_standin::comled_fail_test);
  advance(1);
  EXPECT_EQ(0u, kbdcon_wait_time());
  kbdcon_service();
  EXPECT_TRUE(system_standin::comled_fail_test);
  EXPECT_EQ(0, debug_test_state);
  EXPECT_EQ(kbdcon_sequence_time, kbdcon_wait_time());
}

// The service call must deal with an expired sequence before it looks at the new key. In the other
// order Del would cancel the armed action as an extra key instead of finding it done and clearing
// the counters.
TEST_F(KbdconTest, AKeyAfterTheQuietPeriodFindsTheActionDoneAndIsACommandAgain) {
  type({KEY_ALT_1, KEY_ALT_2, KEY_ALT_O});
  advance(2500);
  type({KEY_DEL});
  EXPECT_EQ(1u, count_of(output(), "xtest_test")) << output();
  EXPECT_EQ(0, debug_test_state);
  const std::vector<std::string> expected = {"clear_counters", "tally_index_clear"};
  EXPECT_EQ(expected, service_calls());
}

// At exactly 2000 ms the sequence has ended, so Alt+G stands alone. It is in neither a sequence
// nor the command table, and its second offer to the debug pages, "debug_key_handler 1034 0",
// proves it was treated as an ordinary key.
TEST_F(KbdconTest, LateSecondKeyDoesNotContinueTheSequence) {
  type({KEY_ALT_1, KEY_ALT_2});
  advance(2000);
  type({KEY_ALT_G});  // too late: the sequence ended with Alt+2, which does nothing
  advance(5000);
  kbdcon_service();
  EXPECT_FALSE(system_standin::comled_fail_test);
  EXPECT_TRUE(contains(console_standin_calls(), "debug_key_handler 1034 0"));
}

// Start keys, and Alt+1 with Alt+2, are only steps on the way. When their time runs out the state
// is cleared and kbdcon_sequence_check() returns true, as it does for an ended sequence, but
// nothing is carried out.
TEST_F(KbdconTest, StatesWithoutActionEndQuietly) {
  for (int start : {KEY_CTRL_A, KEY_CTRL_T, KEY_ALT_1}) {
    type({start});
    advance(2000);
    EXPECT_TRUE(kbdcon_sequence_check());
    EXPECT_EQ(0, debug_test_state);
  }
  type({KEY_ALT_1, KEY_ALT_2});
  advance(2000);
  kbdcon_service();
  EXPECT_TRUE(service_calls().empty());
  EXPECT_FALSE(system_standin::comled_fail_test);
}

// Without a sequence the wait is the full 2000 ms. Ctrl+A and then 500 ms leave 1500; Ctrl+D
// starts the time anew at 2000; 700 ms later the claimed 'p' has changed nothing and 1300 are
// left.
TEST_F(KbdconTest, WaitTimeCountsDownFromTheLastSequenceKey) {
  EXPECT_EQ(2000u, kbdcon_wait_time());
  type({KEY_CTRL_A});
  advance(500);
  EXPECT_EQ(1500u, kbdcon_wait_time());
  type({KEY_CTRL_D});
  EXPECT_EQ(2000u, kbdcon_wait_time());
  // A key the debug page takes does not prolong the sequence.
  console_standin_page_key_use('p');
  advance(700);
  type({'p'});
  EXPECT_EQ(1300u, kbdcon_wait_time());
}

TEST_F(KbdconTest, XtestActionsPrint) {
  for (int k : {KEY_ALT_O, KEY_ALT_P}) {
    type({KEY_ALT_1, KEY_ALT_2, k});
    advance(2000);
    kbdcon_service();
  }
  EXPECT_EQ(2u, count_of(output(), "xtest_test")) << output();
}

// ---- Crash test keys (test tasks reached through the seam, none started) ----

TEST_F(KbdconTest, CtrlTReachesTheCrashTestOnTheChosenCore) {
  // In the Ctrl+T state a letter picks the core and a digit the priority. 'b' is core 1, and '2'
  // starts the middle priority there. The test does not move the clock, so the state lasts until a
  // key ends it.
  type({KEY_CTRL_T, 'b', '2'});
  EXPECT_EQ(1, kbdcon_crash_core);
  EXPECT_NE(std::string::npos, output().find("crash test core 1 assigned ")) << output();
  EXPECT_NE(std::string::npos, output().find("Mid-pri crash test starting on cpu 1 ")) << output();
  // The first start creates the profile task ahead of the crash task. Later starts do not create
  // it again, which is why the next one brings the count to 3 and not to 4.
  ASSERT_EQ(2u, g_creates.size());
  EXPECT_EQ(lttng_profile_task, g_creates[0].entry);
  EXPECT_EQ(crash_test_task, g_creates[1].entry);
  EXPECT_EQ(1, g_creates[1].core);
  EXPECT_EQ(1, g_creates[1].priority);
  ASSERT_EQ(1u, g_priorities.size());
  EXPECT_EQ(0, g_priorities[0].second);
  EXPECT_TRUE(crash_ctrl[1].crash.load());

  // '0' clears the crash flag of the chosen core but does not leave the crash test, so the letters
  // and digits that follow are still taken.
  type({'0'});
  EXPECT_FALSE(crash_ctrl[1].crash.load());
  EXPECT_NE(std::string::npos, output().find("crash test cancelled ")) << output();

  // Capital letters pick a core as well. Choosing core 0 prints no "assigned" line, so the test
  // reads the core from kbdcon_crash_core and from the start message. '4' is the lowest of the
  // priorities tried, at -15.
  type({'A', '4'});
  EXPECT_EQ(0, kbdcon_crash_core);
  EXPECT_EQ(std::string::npos, output().find("crash test core 0 assigned")) << output();
  EXPECT_NE(std::string::npos, output().find("Very low-pri crash test starting on cpu 0 ")) << output();
  EXPECT_TRUE(crash_ctrl[0].crash.load());
  ASSERT_EQ(3u, g_creates.size());
  EXPECT_EQ(0, g_creates[2].core);
  EXPECT_EQ(-15, g_priorities.back().second);

  // Two starts on core 3 give two messages but just one more creation: the count goes from 3 to 4,
  // as the check at the end shows. The second start changes the priority of the task already
  // there.
  type({'d', '1', '3'});
  EXPECT_NE(std::string::npos, output().find("Hi-pri crash test starting on cpu 3 ")) << output();
  EXPECT_NE(std::string::npos, output().find("Low-pri crash test starting on cpu 3 ")) << output();
  EXPECT_EQ(KEY_CTRL_T, debug_test_state);
  type({'x'});
  EXPECT_EQ(0, debug_test_state);
  type({'1'});  // no longer a crash key
  EXPECT_EQ(4u, g_creates.size());
}

// ---- Maintenance keys by where they come from ----

// Where a key is typed: the local ring, the web terminal's, or the remote terminal's
// from a host trusted_hosts lists or not.
enum class KeySource { Local, Web, RemoteTrusted, RemoteStranger };

// Feeds one key the way its source would and has it served. The web terminal takes an extended key
// as two entries, the remote terminal as one value with the prefix in the high byte. The function
// returns void because ASSERT_TRUE leaves it with a plain return.
void type_from(KeySource source, int key) {
  const int stored = key >= KEY_EXTENDED_BASE ? (KBD_EXTENDED << 8) | (key - KEY_EXTENDED_BASE) : key;
  switch (source) {
    case KeySource::Local:
      // type_keys() serves the console itself, so this case returns and skips the service call at
      // the end.
      qmxtest::type_keys({key});
      return;
    case KeySource::Web:
      if (key >= KEY_EXTENDED_BASE) {
        ASSERT_TRUE(webterm_standin_putch(KBD_EXTENDED));
        ASSERT_TRUE(webterm_standin_putch(key - KEY_EXTENDED_BASE));
      } else {
        ASSERT_TRUE(webterm_standin_putch(key));
      }
      break;
    case KeySource::RemoteTrusted:
    case KeySource::RemoteStranger:
      // The answer about the host is set before the key is stored, so the console meets the right
      // one whenever it asks. It stays set for later keys until another remote key changes it.
      remterm_standin_trusted(source == KeySource::RemoteTrusted ? TRUE : FALSE);
      remterm_putch(stored);
      break;
  }
  kbdcon_service();
}

struct MaintenanceCase {
  const char* name;
  KeySource source;
  int key;
  // Whether the console acts on the key. Expecting false means two things at once: the refusal
  // text is printed and no state changes.
  bool taken;
};

void PrintTo(const MaintenanceCase& c, std::ostream* os) { *os << c.name; }

// Covers the three keys that start a sequence and Ctrl+N, which acts at once. For a remote
// terminal the outcome depends on the host being trusted and not on the key.
const MaintenanceCase kMaintenanceCases[] = {
    {"LocalCtrlA", KeySource::Local, KEY_CTRL_A, true},
    {"LocalAlt1", KeySource::Local, KEY_ALT_1, true},
    {"LocalCtrlT", KeySource::Local, KEY_CTRL_T, true},
    {"LocalCtrlN", KeySource::Local, KEY_CTRL_N, true},
    {"WebCtrlA", KeySource::Web, KEY_CTRL_A, true},
    {"WebAlt1", KeySource::Web, KEY_ALT_1, true},
    {"WebCtrlN", KeySource::Web, KEY_CTRL_N, true},
    {"TrustedCtrlA", KeySource::RemoteTrusted, KEY_CTRL_A, true},
    {"TrustedAlt1", KeySource::RemoteTrusted, KEY_ALT_1, true},
    {"TrustedCtrlT", KeySource::RemoteTrusted, KEY_CTRL_T, true},
    {"TrustedCtrlN", KeySource::RemoteTrusted, KEY_CTRL_N, true},
    {"StrangerCtrlA", KeySource::RemoteStranger, KEY_CTRL_A, false},
    {"StrangerAlt1", KeySource::RemoteStranger, KEY_ALT_1, false},
    {"StrangerCtrlT", KeySource::RemoteStranger, KEY_CTRL_T, false},
    {"StrangerCtrlN", KeySource::RemoteStranger, KEY_CTRL_N, false},
};

class MaintenanceKeys : public KbdconTest, public ::testing::WithParamInterface<MaintenanceCase> {};

TEST_P(MaintenanceKeys, TakenFromTheUnitsOwnConsolesAndTrustedHostsOnly) {
  const MaintenanceCase& c = GetParam();
  type_from(c.source, c.key);
  // The text is searched from its second character on.
  const bool refused = output().find(KBDCON_REFUSED_TEXT + 1) != std::string::npos;
  EXPECT_EQ(!c.taken, refused) << output();
  // Ctrl+N starts no sequence, so its trace is the size of the test block: one step if taken, 0 if
  // refused. For the others it is the state, for example 1 and "debug_test_state 1" after Ctrl+A.
  if (c.key == KEY_CTRL_N) {
    EXPECT_EQ(c.taken ? KBDCON_TEST_BLOCK_STEP : 0u, kbdcon_test_block_size);
  } else {
    EXPECT_EQ(c.taken ? c.key : 0, debug_test_state);
    EXPECT_EQ(c.taken, output().find("debug_test_state " + std::to_string(c.key)) != std::string::npos) << output();
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, MaintenanceKeys, ::testing::ValuesIn(kMaintenanceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An unknown key normally cancels a sequence, so a refused key must be dropped before it reaches
// the sequence at all. The state stays at Ctrl+A through the stranger's Ctrl+D, and the local
// Ctrl+R then goes on to KEY_ALT_R as if nothing had come between.
TEST_F(KbdconTest, StrangersKeysNeitherFinishNorCancelASequenceStartedAtTheKeyboard) {
  type_from(KeySource::Local, KEY_CTRL_A);
  ASSERT_EQ(KEY_CTRL_A, debug_test_state);
  type_from(KeySource::RemoteStranger, KEY_CTRL_D);
  EXPECT_EQ(KEY_CTRL_A, debug_test_state);
  EXPECT_EQ(1u, count_of(output(), KBDCON_REFUSED_TEXT + 1)) << output();
  type_from(KeySource::Local, KEY_CTRL_R);
  EXPECT_EQ(KEY_ALT_R, debug_test_state);
  kbdcon_reset();
}

TEST_F(KbdconTest, AStrangersTwoBytesEndNothingAndOtherRemoteKeysStillWork) {
  // Ctrl+A, Ctrl+E from a stranger, then the quiet period: nothing is armed, nothing
  // runs; a debug-page key from the same terminal is still served.
  type_from(KeySource::RemoteStranger, KEY_CTRL_A);
  type_from(KeySource::RemoteStranger, KEY_CTRL_E);
  advance(5000);
  kbdcon_service();
  EXPECT_EQ(0, debug_test_state);
  // Ctrl+E after Ctrl+A would end the program, announced by "Exiting". The 5000 ms are well past
  // the quiet period, so an action armed by mistake would have run by now.
  EXPECT_EQ(std::string::npos, output().find("Exiting")) << output();
  type_from(KeySource::RemoteStranger, KEY_PGDN);
  EXPECT_TRUE(contains(service_calls(), "change_page 1"));
}

// ---- The console task, in a child process ----

// A unit on a temporary root with recording helper programs first on PATH.
class ConsoleTask : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() + "/root/QMXSYS");
    fs::create_directories(root() + "/home/QMXLOG");
    fs::create_directories(cfg_dir());
    fs::create_directories(bin());
    for (const char* helper : {"qmxcoredump", "qmxfirmwareswitch"}) {
      const std::string path = bin() + "/" + helper;
      // The script adds its arguments as one line to a file of its own. A second run would add a
      // second line, so comparing the whole file also proves that the helper ran once.
      write_file(path, "#!/bin/sh\necho \"$@\" >> \"" + args_file(helper) + "\"\n");
      fs::permissions(path, fs::perms::owner_all);
    }
  }

  std::string root() const { return dir_.path(); }
  std::string bin() const { return dir_.path() + "/bin"; }
  std::string cfg_dir() const { return dir_.path() + "/home/QMXCFG/UNIT"; }
  std::string sys(const std::string& name) const { return root() + "/root/QMXSYS/" + name; }
  std::string args_file(const std::string& helper) const { return dir_.path() + "/" + helper + ".args"; }
  std::string args(const std::string& helper) const { return read_file(args_file(helper)); }

  // In the child: the executive, the keyboard events, and the two keyboard tasks,
  // standard input a pipe whose write end is returned; the terminal is never touched.
  int start_console() const {
    // A deadlocked task cannot hold up the test run: the signal ends the child after 20 seconds.
    alarm(20);
    qmx_root_set(root().c_str());
    MySnprintf(fileuser_cfg_path, sizeof fileuser_cfg_path, "%s", cfg_dir().c_str());
    // The recording scripts must come before the system's directories, or a helper of the same
    // name installed there would be run. The rest of PATH stays, as the scripts themselves need a
    // shell.
    const std::string path = bin() + ":" + (getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    int fds[2];
    if (pipe(fds) != 0) _exit(90);
    // Must come before kbd_tasks_start(), as the reader takes its bytes from standard input. The
    // write end is handed back to the caller, who types by writing to it.
    dup2(fds[0], STDIN_FILENO);
    console_standin_reset();
    // The list of recorded calls lives in the child's memory, out of the parent's reach. Traced to
    // standard output, the calls appear in r.output as "[standin] ..." lines.
    console_standin_trace_fd = STDOUT_FILENO;
    VOD4000_exit_enabled = TRUE;
    read_timer_tick_init();
    // Threads are started by the real functions; only the setting of priorities is replaced by one
    // that reports success, so the tests do not depend on the rights of the user running them.
    exec_thread_ops = {exec_thread_ops_system.begin, exec_thread_ops_system.begin_core, no_priority};
    main_task_thread = 0;
    exec_init1();
    exec_init2();
    // Set before the keyboard is initialised and its tasks start, so that no stty command reaches
    // the terminal the tests run from.
    kbd_system.shell = no_shell;
    scr_init(0);
    kbd_init();
    kbdcon_reset();
    kbdcon_clock = read_timer_tick;
    // A short quiet period on the real clock. The five seconds the tests sleep leave ample time
    // for an action to run, while the bytes of one sequence, sent in a single write, still arrive
    // together.
    kbdcon_sequence_time = 300;
    kbd_tasks_start();
    return fds[1];
  }

  static void type_bytes(int fd, const std::string& bytes) {
    // A short write would leave half a sequence behind and make the test fail for the wrong
    // reason, so the child ends with its own status instead.
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) _exit(91);
  }

  // Waits up to 5 s for the file to exist, then a little longer for anything more.
  static void wait_for_file(const std::string& path) {
    for (int i = 0; i < 500 && !fs::exists(path); ++i) usleep(10000);
    usleep(300000);
  }

  static BOOL no_priority(HANDLE, int) { return TRUE; }
  static int no_shell(const char*) { return 0; }
  // Atomic because the reader's thread counts while the main thread of the child polls.
  static inline std::atomic<int> restores_counted{0};
  static int count_shell(const char* command) {
    // Other commands pass uncounted, so the number tells how often the terminal was given back.
    if (std::string(command) == "stty cooked echo") ++restores_counted;
    return 0;
  }
  static int record_shell(const char* command) {
    // Written with write() and not printf(), so the line is out at once and keeps its place before
    // the text the main thread prints later. The leading newline lets the test find it apart from
    // other output.
    const std::string line = std::string("\nSHELL:") + command;
    return write(STDOUT_FILENO, line.data(), line.size()) < 0 ? -1 : 0;
  }

  TempDir dir_;
};

// The bytes are Ctrl+A (0x01) and Ctrl+R (0x12). The restart ends the process, so the sleep and
// the _exit behind it are reached only when nothing happened, and then the status is 42. The old
// autoexec.bat must survive as autoexec.sav, since the new one holds just "boot".
TEST_F(ConsoleTask, CtrlACtrlRRestartsAfterTheQuietPeriod) {
  write_file(sys("autoexec.bat"), "@echo off\nqmx\n");
  auto r = run_in_child([&] {
    const int keys = start_console();
    type_bytes(keys, "\x01\x12");
    sleep(5);
    _exit(kReturned);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(QMX_EXIT_OK, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("debug_test_state(2) 1019")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find(std::string("Restarting ") + QMX_1000_model + "...")) << r.output;
  EXPECT_EQ("boot", read_file(sys("autoexec.bat")));
  EXPECT_EQ("@echo off\nqmx\n", read_file(sys("autoexec.sav")));
}

TEST_F(ConsoleTask, CtrlACtrlDClearsTheConfigurationAndReboots) {
  write_file(cfg_dir() + "/ROUTER.CFG", "r");
  write_file(cfg_dir() + "/signal.cfg", "s");
  write_file(cfg_dir() + "/notes.txt", "n");
  auto r = run_in_child([&] {
    const int keys = start_console();
    type_bytes(keys, "\x01\x04");
    sleep(5);
    _exit(kReturned);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(QMX_EXIT_OK, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find(std::string("Clearing ") + QMX_1000_model + "...")) << r.output;
  EXPECT_EQ(1u, count_of(r.output, "[standin] cfg_files_delete")) << r.output;
  EXPECT_FALSE(fs::exists(cfg_dir() + "/ROUTER.CFG"));
  EXPECT_FALSE(fs::exists(cfg_dir() + "/signal.cfg"));
  EXPECT_TRUE(fs::exists(cfg_dir() + "/notes.txt"));
}

TEST_F(ConsoleTask, OneExtraKeyCancelsTheFactoryClear) {
  write_file(cfg_dir() + "/ROUTER.CFG", "r");
  auto r = run_in_child([&] {
    const int keys = start_console();
    type_bytes(keys, "\x01\x04q");
    usleep(1200000);  // four quiet periods
    // The state exists only in the child, so it is printed for the parent to check. The flush is
    // needed because _exit() does not write out what stdio still holds.
    printf("\nSTILL RUNNING state=%d", debug_test_state);
    fflush(stdout);
    _exit(kReturned);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(kReturned, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("debug_test_state(2) 1046")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("STILL RUNNING state=0")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("Clearing")) << r.output;
  EXPECT_TRUE(fs::exists(cfg_dir() + "/ROUTER.CFG"));
}

TEST_F(ConsoleTask, Alt1Alt2AltFRunsTheCoreDumpHelperOnce) {
  auto r = run_in_child([&] {
    const int keys = start_console();
    // The terminal sends an Alt key as ESC and the character. The literals are split because a hex
    // escape takes every hex digit that follows: "\x1bf" in one piece would be read as a single
    // escape, not as ESC and 'f'.
    type_bytes(keys, "\x1b" "1" "\x1b" "2" "\x1b" "f");
    wait_for_file(args_file("qmxcoredump"));
    _exit(kReturned);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(kReturned, r.status) << r.output;
  // This manual dump carries -b and TEST and the program goes on, unlike the Ctrl+E case, which
  // passes -cb and FATAL and then exits.
  EXPECT_EQ(std::string("-b -e ") + qmx_progname + " -v " + QMX_short_version + " -d TEST\n", args("qmxcoredump"))
      << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Coredump Started! option=2")) << r.output;
}

TEST_F(ConsoleTask, CtrlACtrlNRunsTheFirmwareSwitch) {
  auto r = run_in_child([&] {
    const int keys = start_console();
    type_bytes(keys, "\x01\x0e");
    wait_for_file(args_file("qmxfirmwareswitch"));
    _exit(kReturned);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(kReturned, r.status) << r.output;
  EXPECT_EQ(std::string("LTTNG -e ") + qmx_progname + "\n", args("qmxfirmwareswitch")) << r.output;
}

// Ctrl+E is 0x05. The status of 1 tells this exit apart from the restart and the factory clear,
// which end with QMX_EXIT_OK. The helper's file must be complete by the time the child has ended.
TEST_F(ConsoleTask, CtrlACtrlEEndsTheProgramWithCodeOneAfterTheCoreDump) {
  auto r = run_in_child([&] {
    const int keys = start_console();
    type_bytes(keys, "\x01\x05");
    sleep(5);
    _exit(kReturned);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(1, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find(std::string("Exiting ") + QMX_1000_model + "...")) << r.output;
  EXPECT_EQ("\n@echo off\necho copy autoexec.sav to autoexec.bat when done", read_file(sys("autoexec.bat")));
  EXPECT_EQ(std::string("-cb -e ") + qmx_progname + " -v " + QMX_short_version + " -d FATAL\n", args("qmxcoredump"));
}

// The armed action ends the process through the crash path. The same message has to be both on the
// console and in debug.txt, and the core dump helper must have been given FATAL.
TEST_F(ConsoleTask, AltIStopsTheWayTheCrashHandlerDoes) {
  auto r = run_in_child([&] {
    const int keys = start_console();
    type_bytes(keys, "\x1b" "1" "\x1b" "2" "\x1b" "i");
    sleep(5);
    _exit(kReturned);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(QMX_EXIT_CRASH, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Segment fault found in thread")) << r.output;
  EXPECT_NE(std::string::npos, args("qmxcoredump").find("-d FATAL")) << r.output;
  EXPECT_NE(std::string::npos, read_file(root() + "/home/QMXLOG/debug.txt").find("Segment fault found in thread"));
}

TEST_F(ConsoleTask, AltWStopsServingKeysButTheTaskCanStillBeDeleted) {
  auto r = run_in_child([&] {
    const int keys = start_console();
    type_bytes(keys, "\x1b" "1" "\x1b" "2" "\x1b" "w");
    // Longer than the 300 ms quiet period, so the action has begun and the console no longer
    // serves keys when the next byte is typed.
    usleep(700000);
    type_bytes(keys, "\x01");  // would start a sequence if keys were still served
    usleep(700000);
    printf("\nSTATE=%d", debug_test_state);
    fflush(stdout);
    // The deletion has to come back to the caller. If the console did not react to it, "DELETED"
    // would be missing from the output.
    exec_task_delete(pc_kbd_task_no);
    printf("\nDELETED");
    fflush(stdout);
    _exit(kReturned);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(kReturned, r.status) << r.output;
  EXPECT_NE(std::string::npos,
            r.output.find(std::string("WatchDog test (watchdog must be enabled or ") + QMX_1000_model + " will hang "))
      << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\nSTATE=0")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\nDELETED")) << r.output;
  // The Ctrl+A typed after the message was never offered to anyone.
  EXPECT_EQ(std::string::npos, r.output.find("[standin] debug_key_handler 1 1")) << r.output;
}

TEST_F(ConsoleTask, TasksAreProtectedAndStartOnce) {
  auto r = run_in_child([&] {
    const int keys = start_console();
    const TASKHDL console = pc_kbd_task_no;
    const TASKHDL reader = local_kbd_task_no;
    // A second start must find both tasks running and leave their numbers as they are; two readers
    // would otherwise share one standard input.
    kbd_tasks_start();
    printf("\nTASKS %d %d same=%d protect=%d,%d", console, reader,
           console == pc_kbd_task_no && reader == local_kbd_task_no ? 1 : 0, tcb[console].protect ? 1 : 0,
           tcb[reader].protect ? 1 : 0);
    // An abort of every unprotected task leaves both reading and serving keys.
    exec_task_system_abort();
    usleep(100000);
    type_bytes(keys, "\x14");
    // Ctrl+T is 0x14, which is 20. The state lasts just for the 300 ms quiet period, so it is
    // polled every 10 ms and printed as soon as it is seen.
    for (int i = 0; i < 500 && debug_test_state != KEY_CTRL_T; ++i) usleep(10000);
    printf("\nSTATE=%d", debug_test_state);
    fflush(stdout);
    _exit(kReturned);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(kReturned, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("same=1 protect=1,1")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("TASKS 256")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\nSTATE=20")) << r.output;
}

TEST_F(ConsoleTask, DeletedReaderGivesTheTerminalBack) {
  auto r = run_in_child([&] {
    start_console();
    // The reader ran its set-up through the no-op shell. It is stopped the owner's way
    // first: its loop reads the task number this case swaps, and a running first
    // reader would see the number none or take the second reader's stop. Its restore
    // is counted, not recorded; once it ran, that thread makes no more shell calls.
    kbd_system.shell = count_shell;
    const TASKHDL first = local_kbd_task_no;
    exec_task_delete(first);
    // Waits up to 10 seconds for the first reader's restore. Only then may the shell be swapped
    // again, or that restore would land in the recorded output.
    for (int i = 0; i < 1000 && restores_counted.load() == 0; ++i) usleep(10000);
    printf("\nFIRST RESTORED %d", restores_counted.load());
    // A second reader that records, then stopped the owner's way.
    kbd_system.shell = record_shell;
    // With the number cleared, kbd_tasks_start() starts a new reader. The console's number is left
    // alone, so that task must not be started again; the second figure after DELETED checks this.
    local_kbd_task_no = TASK_NONE;
    const TASKHDL saved_console = pc_kbd_task_no;
    kbd_tasks_start();
    usleep(200000);
    exec_task_delete(local_kbd_task_no);
    // The ending thread signals the deleter just before it unwinds: give it the time.
    usleep(300000);
    printf("\nDELETED %d %d", first != local_kbd_task_no ? 1 : 0, saved_console == pc_kbd_task_no ? 1 : 0);
    fflush(stdout);
    _exit(kReturned);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(kReturned, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\nFIRST RESTORED 1")) << r.output;
  // The first reader's set-up went to the no-op shell and its restore to the counter, so the two
  // lines found here both come from the second reader.
  const size_t set = r.output.find("SHELL:stty cbreak -echo");
  const size_t restore = r.output.find("SHELL:stty cooked echo");
  const size_t deleted = r.output.find("\nDELETED 1 1");
  ASSERT_NE(std::string::npos, set) << r.output;
  ASSERT_NE(std::string::npos, restore) << r.output;
  ASSERT_NE(std::string::npos, deleted) << r.output;
  EXPECT_LT(set, restore);
  EXPECT_LT(restore, deleted);
}

// The dump keys reach the real queue, store, memory and thread diagnostics.
TEST_F(ConsoleTask, DumpKeysReachTheDiagnostics) {
  // Does without start_console(): no tasks run, the keys go straight into the local ring, and a
  // single service call on the main thread handles them in order. "SERVED" shows that the call
  // came back from every dump.
  auto r = run_in_child([&] {
    qmx_root_set(root().c_str());
    scr_init(0);
    if (!pgm_memory_init()) _exit(92);
    kbdcon_reset();
    for (int key : {KEY_CTRL_Q, KEY_CTRL_F9, KEY_CTRL_Y, KEY_CTRL_Z, KEY_F8, KEY_F9, KEY_CTRL_N, KEY_CTRL_K}) {
      if (key >= KEY_EXTENDED_BASE) {
        localkbd_putch(KBD_EXTENDED);
        localkbd_putch(key - KEY_EXTENDED_BASE);
      } else {
        localkbd_putch(key);
      }
    }
    kbdcon_service();
    printf("\nSERVED");
    fflush(stdout);
    _exit(kReturned);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(kReturned, r.status) << r.output;
  for (const char* part : {"Standard queue dump", "Event queue dump", "Object total use=", "Global debug information",
                           "\nSERVED"})
    EXPECT_NE(std::string::npos, r.output.find(part)) << part << "\n" << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
