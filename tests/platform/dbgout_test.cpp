// Debug output: line formats in the debug file and on the console, routing to the
// sinks by the switches, stamps, bounded working buffers, the information buffers and
// the fixed reports.
#include "platform/dbgout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "exec/thread.h"
#include "include/qmx_exit.h"
#include "platform/crash.h"
#include "platform/dbgfile.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "exec/exec_standins.h"
#include "platform/timebase.h"
#include "platform/version.h"
#include "support/child_process.h"
#include "support/debug_env.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::run_in_child;
using qmxtest::TempDir;

using qmxtest::ScreenOn;

// What went to standard output since CaptureStdout; the screen sends each newline as
// CR LF, which is folded back here.
std::string captured_console() {
  // Taking the text also ends the capture, so each call needs its own CaptureStdout before it; two
  // captures of standard output cannot be open at once.
  std::string out = testing::internal::GetCapturedStdout();
  std::erase(out, '\r');
  return out;
}

// A piece of regular expression, not plain text: it matches 11 characters such as 12:34:56.78, and
// the escaped point keeps another character from matching there.
const std::string kTod = "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{2}";

// Pads to at least three digits: thread 7 gives "007" and thread 1234 stays "1234". It reads the
// number of the calling thread, so it fits only lines printed by that same thread.
std::string tid3() {
  char b[16];
  snprintf(b, sizeof b, "%03d", static_cast<int>(FindCurrentThreadId()));
  return b;
}

// A file that cannot be opened reads as an empty string, so a test that cares whether the file
// exists has to ask the file system instead.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The expression has to cover the whole text, so a stray line before or after the expected one
// fails the check as well.
bool matches(const std::string& text, const std::string& re) { return std::regex_match(text, std::regex(re)); }

// Every switch a test may change, saved and restored around each test.
struct Switches {
  // The initialisers read the globals when the object is built, so it has to exist before a test
  // changes a switch. A switch added here needs its line in restore() too.
  BOOL output = debug_output_enable;
  BOOL standard = standard_output_enable;
  BOOL timestamp = dbg_printf_timestamp;
  BOOL curthread = dbg_printf_curthread;
  BOOL realtime = dbg_printf_realtime;
  DWORD muted = dbg_printf_enable;
  BOOL dumping = dbl_dump_in_progress;
  BOOL restart = restart_log_enable;
  WORD page = page_type;
  WORD rmtlog = rmtlog_enable;
  const char* letter = xover_standin_letter;
  const char* role = xover_standin_role;

  // Only assigns the saved values, so it may run more than once; DbgoutRoute calls it early and
  // TearDown calls it again.
  void restore() const {
    debug_output_enable = output;
    standard_output_enable = standard;
    dbg_printf_timestamp = timestamp;
    dbg_printf_curthread = curthread;
    dbg_printf_realtime = realtime;
    dbg_printf_enable = muted;
    dbl_dump_in_progress = dumping;
    restart_log_enable = restart;
    page_type = page;
    rmtlog_enable = rmtlog;
    xover_standin_letter = letter;
    xover_standin_role = role;
  }
};

// Gives each test its own temporary root and a snapshot of the switches. gtest builds a fresh
// object per test, so saved_ is filled before SetUp and before the test body can change anything.
class DbgoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qmx_root_set(dir_.path().c_str()));
    std::filesystem::create_directories(dir_.path() + "/home/QMXLOG");
    // Records left by an earlier test would spoil the counts and the use of records[0] in the
    // tests below.
    rmtlog_standin_clear();
  }
  void TearDown() override {
    // The file is closed while the temporary root is still in force; dir_ is destroyed after
    // TearDown, when the debug file should no longer be open in it.
    if (fp_debug) debug_file_close();
    saved_.restore();
    rmtlog_standin_clear();
    qmx_root_set("/");
  }
  std::string log_path() const { return dir_.path() + "/home/QMXLOG/debug.txt"; }
  // Reads through a stream of its own, often while the debug file is still open, so it sees just
  // what has already reached the file.
  std::string log() const { return read_file(log_path()); }
  // Mode "w" starts the file empty, which lets tests compare its whole content. A failed ASSERT
  // here leaves only this helper; the test body goes on.
  void open_log() { ASSERT_NE(nullptr, debug_file_open("w")); }

  TempDir dir_;
  Switches saved_;
  ScreenOn screen_;
};

// ---- Line formats ----

TEST_F(DbgoutTest, DebugFileAndConsoleLineFormat) {
  open_log();
  testing::internal::CaptureStdout();
  EXPECT_EQ(TRUE, static_cast<BOOL>(dbg_printf("\nrmtlog: overrun %d", 42)));
  const std::string console = captured_console();
  // A message carries its newline in front, and the stamp goes between that newline and the text:
  // "\nrmtlog: overrun 42" becomes newline, time, thread number, text.
  const std::string line = "\n" + kTod + " " + tid3() + " rmtlog: overrun 42";
  EXPECT_TRUE(matches(log(), line)) << "[" << log() << "]";
  EXPECT_TRUE(matches(console, line)) << "[" << console << "]";
}

TEST_F(DbgoutTest, ConsoleShowsChangeoverPrefixAndFileDoesNot) {
  open_log();
  // Letter and role appear on the console straight after the newline and join the time without a
  // space, as "A1:" followed by the stamp. The saved_ snapshot puts both pointers back.
  xover_standin_letter = "A";
  xover_standin_role = "1:";
  testing::internal::CaptureStdout();
  dbg_printf("\nrole %s", "check");
  const std::string console = captured_console();
  EXPECT_TRUE(matches(console, "\nA1:" + kTod + " " + tid3() + " role check")) << "[" << console << "]";
  EXPECT_TRUE(matches(log(), "\n" + kTod + " " + tid3() + " role check")) << "[" << log() << "]";
}

TEST_F(DbgoutTest, WithoutOpenFileNothingIsWrittenToDisk) {
  testing::internal::CaptureStdout();
  dbg_printf("\nconsole only");
  dbf_printf("\nfile only");
  const std::string console = captured_console();
  // Checked on the file system, because log() would give an empty string both for a missing file
  // and for an empty one.
  EXPECT_FALSE(std::filesystem::exists(log_path()));
  // Matching the whole console text also proves that the dbf_printf message did not turn up here
  // in place of the file.
  EXPECT_TRUE(matches(console, "\n" + kTod + " " + tid3() + " console only"));
}

// ---- Routing by the switches ----

struct RouteCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  WORD rmtlog;
  WORD page;
  BOOL output;
  bool file;
  bool console;
  bool remote;
};

// With RMTLOG_DEBUG the remote copy goes along with the console: a shown page or switched-off
// output stops both, while the file still gets the line. With RMTLOG_DEBUG_ONLY the output switch
// chooses: off sends the line to the remote log alone, on sends it to file and console alone.
const RouteCase kRouteCases[] = {
    {"defaults", RMTLOG_OFF, 0, TRUE, true, true, false},
    {"remote_on_plain_records", RMTLOG_ON, 0, TRUE, true, true, false},
    {"debug_copy", RMTLOG_DEBUG, 0, TRUE, true, true, true},
    {"debug_copy_during_page", RMTLOG_DEBUG, 1, TRUE, true, false, false},
    {"debug_copy_console_off", RMTLOG_DEBUG, 0, FALSE, true, false, false},
    {"debug_only_console_off", RMTLOG_DEBUG_ONLY, 0, FALSE, false, false, true},
    {"debug_only_console_on", RMTLOG_DEBUG_ONLY, 0, TRUE, true, true, false},
    {"page_shown", RMTLOG_OFF, 5, TRUE, true, false, false},
    {"console_off", RMTLOG_OFF, 0, FALSE, true, false, false},
};

// DbgoutTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class DbgoutRoute : public DbgoutTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(DbgoutRoute, ReachesExactlyTheExpectedSinks) {
  const RouteCase& c = GetParam();
  open_log();
  rmtlog_enable = c.rmtlog;
  page_type = c.page;
  debug_output_enable = c.output;
  testing::internal::CaptureStdout();
  dbg_printf("\nrouted %d", 7);
  const std::string console = captured_console();
  // The captured text is already in hand, so the switches can go back before the checks; TearDown
  // repeating this changes nothing.
  saved_.restore();

  // Comparing two truth values checks both directions: a sink that should stay quiet fails the
  // case just as a silent one that should have printed does.
  EXPECT_EQ(c.file, log().find("routed 7") != std::string::npos) << log();
  EXPECT_EQ(c.console, console.find("routed 7") != std::string::npos) << console;
  const auto records = rmtlog_standin_records();
  // This has to be an ASSERT: it leaves the test before records[0] is read from an empty list.
  ASSERT_EQ(c.remote ? 1u : 0u, records.size());
  if (c.remote) {
    // The whole message, newline included, without stamp: event 0, line 0.
    EXPECT_EQ("\nrouted 7", records[0].data);
    EXPECT_EQ(0, records[0].event);
    EXPECT_EQ(0, records[0].line);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DbgoutRoute, ::testing::ValuesIn(kRouteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DbgoutTest, MutedThreadAndDebugLogDumpDropEverything) {
  open_log();
  // Turns on the remote copy, so that the empty record list at the end shows the message was
  // dropped there too and not merely never routed there.
  rmtlog_enable = RMTLOG_DEBUG;
  // Pass 0 mutes the calling thread and pass 1 pretends that a dump is running. Both switches are
  // cleared after each pass, so each is tested by itself.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0) dbg_printf_enable = FindCurrentThreadId();
    if (pass == 1) dbl_dump_in_progress = TRUE;
    testing::internal::CaptureStdout();
    // A dropped message still returns TRUE; a caller cannot tell from the result that nothing was
    // printed.
    EXPECT_EQ(TRUE, static_cast<BOOL>(dbg_printf("\ndropped")));
    EXPECT_EQ("", captured_console()) << "pass " << pass;
    dbg_printf_enable = 0;
    dbl_dump_in_progress = FALSE;
  }
  EXPECT_EQ("", log());
  EXPECT_TRUE(rmtlog_standin_records().empty());
}

TEST_F(DbgoutTest, StdPrintfIsSilentWhileStandardOutputIsOffAndIgnoresTheMutedThread) {
  open_log();
  // Muting the calling thread would silence dbg_printf, as the test above shows; std_printf has to
  // print all the same, to the console and to the file.
  dbg_printf_enable = FindCurrentThreadId();
  standard_output_enable = FALSE;
  testing::internal::CaptureStdout();
  std_printf("\nhidden");
  standard_output_enable = TRUE;
  std_printf("\nshown");
  const std::string console = captured_console();
  EXPECT_TRUE(matches(console, "\n" + kTod + " " + tid3() + " shown")) << console;
  EXPECT_TRUE(matches(log(), "\n" + kTod + " " + tid3() + " shown")) << log();
}

// ---- Stamps ----

struct StampCase {
  const char* name;
  // Plain function pointers, so the lambdas in the table can capture nothing; they work on the
  // global switches, which the fixture restores.
  void (*setup)();
  void (*print)();
  // Patterns; "T" stands for the thread number, "S" for a time of day, "M" for a
  // millisecond stamp.
  const char* file;
  const char* console;
};

// Replaces the capitals T, S and M wherever they stand, so literal text in a pattern has to avoid
// them. On thread 7 "\nS T x" becomes a newline, the time expression and " 007 x".
std::string expand(const char* pattern) {
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (*p == 'T')
      out += tid3();
    else if (*p == 'S')
      out += kTod;
    else if (*p == 'M')
      out += "[0-9]+";
    else
      out += *p;
  }
  return out;
}

// The rows fix these rules: a stamp needs a leading newline; turning dbg_printf_realtime off
// changes the console stamp but not the one in the file; the first argument of dbg_printf_ex is 0
// to follow the switches, 1 for no stamp, 2 for a stamp even with timestamps off; dbg_puts stamps
// with milliseconds and no thread number.
const StampCase kStampCases[] = {
    {"no_leading_newline", [] {}, [] { dbg_printf("joined"); }, "joined", "joined"},
    {"timestamp_off", [] { dbg_printf_timestamp = FALSE; }, [] { dbg_printf("\nplain"); }, "\nplain", "\nplain"},
    {"curthread_off", [] { dbg_printf_curthread = FALSE; }, [] { dbg_printf("\nx"); }, "\nS x", "\nS x"},
    {"realtime_off_console_ms", [] { dbg_printf_realtime = FALSE; }, [] { dbg_printf("\nx"); }, "\nS T x",
     "\nM T x"},
    {"ex_never", [] {}, [] { dbg_printf_ex(1, "\nx"); }, "\nx", "\nx"},
    {"ex_setting", [] {}, [] { dbg_printf_ex(0, "\nx"); }, "\nS T x", "\nS T x"},
    {"ex_always_with_stamps_off", [] { dbg_printf_timestamp = FALSE; }, [] { dbg_printf_ex(2, "\nx"); }, "\nS T x",
     "\nS T x"},
    {"ex_always_needs_newline", [] {}, [] { dbg_printf_ex(2, "x"); }, "x", "x"},
    {"puts_ms_stamp", [] {}, [] { dbg_puts("\nput text"); }, "\nM put text", "\nM put text"},
    {"puts_plain", [] { dbg_printf_timestamp = FALSE; }, [] { dbg_puts("\nput text"); }, "\nput text",
     "\nput text"},
};

class DbgoutStamp : public DbgoutTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(DbgoutStamp, StampsAsTheSwitchesSay) {
  const StampCase& c = GetParam();
  open_log();
  // Runs after the file is open and before the capture starts, so the captured text holds the
  // output of print() alone.
  c.setup();
  testing::internal::CaptureStdout();
  c.print();
  const std::string console = captured_console();
  EXPECT_TRUE(matches(log(), expand(c.file))) << "[" << log() << "]";
  EXPECT_TRUE(matches(console, expand(c.console))) << "[" << console << "]";
}

INSTANTIATE_TEST_SUITE_P(Cases, DbgoutStamp, ::testing::ValuesIn(kStampCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DbgoutTest, MillisecondStampFollowsTheTick) {
  // The stamp is taken between two tick readings and has to lie between them; equal values pass,
  // since all three may fall within the same tick. The comparison assumes the counter does not
  // wrap during the test.
  const DWORD before = read_timer_tick();
  const DWORD stamp = debug_ms_stamp();
  const DWORD after = read_timer_tick();
  EXPECT_LE(before, stamp);
  EXPECT_GE(after, stamp);
}

TEST_F(DbgoutTest, RealTimestampIsBoundedByTheBuffer) {
  char full[16];
  // The routine hands back the buffer it was given, so a call can stand directly as an argument.
  // The 11 characters and their terminator fit easily in 16 bytes.
  EXPECT_EQ(full, debug_real_timestamp(full, sizeof full));
  EXPECT_TRUE(matches(full, kTod)) << full;
  // The array has one byte more than the size passed below. With size 6, five characters go in,
  // the terminator takes index 5, and the 'z' at index 6 shows that nothing was written past the
  // bound.
  char small[7];
  memset(small, 'z', sizeof small);
  debug_real_timestamp(small, 6);
  EXPECT_EQ(5u, strlen(small));
  EXPECT_EQ('z', small[6]);
}

// ---- Bounded working buffers (these routines used to format without a bound) ----

std::string long_text() { return std::string(1500, 'q'); }

// Each row sends 1500 characters through one routine and gives the number that should come out,
// far less than went in.
struct BoundCase {
  const char* name;
  int (*print)(const std::string& text);
  size_t shown;  // characters expected on standard output
  int result;    // expected result, or -1 when not checked
};

// The counts cover all that is printed, stamps and newlines included. For dbg_printf, 198 is one
// newline, a time of 11, a three-digit thread number, two spaces and 181 characters of text. The
// 512 of program_printf is 511 characters plus the newline it adds itself.
const BoundCase kBoundCases[] = {
    {"dbg_printf_raw", [](const std::string& t) { return dbg_printf_raw("%s", t.c_str()); }, 511, TRUE},
    {"dbg_printf_raw2", [](const std::string& t) { return dbg_printf_raw2(3, 4, "%s", t.c_str()); }, 511, TRUE},
    {"std_printf_raw",
     [](const std::string& t) {
       // The result of this routine is not looked at; -1 fills the place and matches the -1 in the
       // row, which turns the result check off.
       std_printf_raw("%s", t.c_str());
       return -1;
     },
     511, -1},
    {"program_printf", [](const std::string& t) { return program_printf("%s", t.c_str()); }, 512, -1},
    {"qmx_printf", [](const std::string& t) { return qmx_printf("%s", t.c_str()); }, 199, 199},
    {"dbs_printf_without_file", [](const std::string& t) { return dbs_printf("%s", t.c_str()); }, 199, TRUE},
    {"dbv_printf", [](const std::string& t) { return dbv_printf("%s", t.c_str()); }, 199, TRUE},
    {"dbg_printf_console_line", [](const std::string& t) { return dbg_printf("\n%s", t.c_str()); }, 198, TRUE},
    {"dbfile_printf_console_copy", [](const std::string& t) { return dbfile_printf("%s", t.c_str()); }, 511, TRUE},
};

class DbgoutBound : public DbgoutTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(DbgoutBound, LongTextIsCutToTheBuffer) {
  const BoundCase& c = GetParam();
  const std::string text = long_text();
  // No debug file is opened in this test. That matters for dbs_printf, which would write to an
  // open file and leave the console empty.
  testing::internal::CaptureStdout();
  const int r = c.print(text);
  const std::string out = captured_console();
  EXPECT_EQ(c.shown, out.size());
  if (c.result >= 0) {
    EXPECT_EQ(c.result, r);
  }
  // A run of 100 letters shows that the right number of characters is really the text, not a stamp
  // or a message about the length.
  EXPECT_NE(std::string::npos, out.find(std::string(100, 'q')));
}

INSTANTIATE_TEST_SUITE_P(Cases, DbgoutBound, ::testing::ValuesIn(kBoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DbgoutTest, FileCopyIsCompleteAndRemoteCopyIsCut) {
  open_log();
  rmtlog_enable = RMTLOG_DEBUG;
  const std::string text = long_text();
  testing::internal::CaptureStdout();
  dbg_printf("\n%s", text.c_str());
  // The text is not needed, but the capture has to be ended before another can start.
  captured_console();
  // The same call is cut differently for each sink: the file gets all 1500 characters after the
  // stamp, while the remote record holds 198 in all, the newline and the first 197.
  EXPECT_TRUE(matches(log(), "\n" + kTod + " " + tid3() + " " + text));
  const auto records = rmtlog_standin_records();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("\n" + text.substr(0, 197), records[0].data);
}

TEST_F(DbgoutTest, ProgramPrintfFollowsPageAndConsoleSwitches) {
  testing::internal::CaptureStdout();
  page_type = 3;
  // With page 3 shown, nothing is printed and the result is 3; with the console off it is 0. Only
  // the last call leaves text, with a newline added that the format does not have.
  EXPECT_EQ(3, program_printf("page %d", 1));
  page_type = 0;
  debug_output_enable = FALSE;
  EXPECT_EQ(0, program_printf("off %d", 2));
  debug_output_enable = TRUE;
  EXPECT_LE(0, program_printf("on %d", 3));
  EXPECT_EQ("on 3\n", captured_console());
}

TEST_F(DbgoutTest, ProgramPrintfFromADebugThreadIsAFatalStop) {
  // The stop ends the whole process, so it happens in a child and the parent judges it by exit
  // status and output.
  auto r = run_in_child([] {
    debug_thread_register();
    program_printf("never %d", 1);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(QMX_EXIT_CRASH, r.status);
  // The text is compared up to the dash before the line number, so moving code about in dbgout.cpp
  // does not break the test.
  EXPECT_NE(std::string::npos, r.output.find("STOPPING VIZ1000 PROGRAM \ndbgout.cpp-")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("never 1")) << r.output;
}

// ---- File-only and file-first routes ----

TEST_F(DbgoutTest, DbfPrintfStampsWithMillisecondsAndDbfPrintf2DoesNot) {
  open_log();
  dbf_printf("\nfirst %d", 1);
  dbf_printf2("\nsecond");
  // Without a leading newline there is no stamp, and the text joins the line before it: "second"
  // and "tail" end up as "secondtail".
  dbf_printf("tail");
  EXPECT_TRUE(matches(log(), "\n[0-9]+ first 1\nsecondtail")) << log();
}

TEST_F(DbgoutTest, DbfilePrintfOpensAnIdleFileForOneMessage) {
  // The test is about the idle state: with a file already open, the call would have no need to
  // open one and close it again.
  ASSERT_TRUE(debug_file_idle());
  testing::internal::CaptureStdout();
  dbfile_printf("\nsnap %s", "shot");
  const std::string console = captured_console();
  EXPECT_EQ("\nsnap shot", console);  // the console copy is the message unchanged
  EXPECT_TRUE(matches(log(), "\n[0-9]+ snap shot")) << log();
  EXPECT_TRUE(debug_file_idle());
  EXPECT_EQ(nullptr, fp_debug);
  // The first line is still there afterwards, so the file is opened for appending. This variant
  // stamps with the time of day where dbfile_printf uses milliseconds.
  dbfile_printf2("\nsecond");
  EXPECT_TRUE(matches(log(), "\n[0-9]+ snap shot\n" + kTod + " second")) << log();
}

TEST_F(DbgoutTest, DbfilePrintfRawAppendsWithoutLocks) {
  // No test code opens the file: each call opens it, appends one line and closes it, so the two
  // lines stand in order and the file ends idle.
  dbfile_printf_raw("\nFATAL: x");
  dbfile_printf_raw("\nFATAL: y");
  EXPECT_TRUE(matches(log(), "\n[0-9]+ FATAL: x\n[0-9]+ FATAL: y")) << log();
  EXPECT_TRUE(debug_file_idle());
}

TEST_F(DbgoutTest, DbsPrintfPrefersTheOpenFile) {
  open_log();
  testing::internal::CaptureStdout();
  dbs_printf("to file %d", 5);
  // The counterpart of the dbs_printf_without_file row above: once a file is open the message goes
  // there, unstamped, and the console gets nothing.
  EXPECT_EQ("", captured_console());
  EXPECT_EQ("to file 5", log());
}

TEST_F(DbgoutTest, ConsoleMessageBytesAreShownOneByOne) {
  open_log();
  // Letters and '!' show as themselves; carriage return, newline, space, zero and 0x80 show in hex
  // between angle brackets. Zero comes out as <0>, not <00>. The eight bytes give len=08, and the
  // path is cut down to its file name.
  const BYTE bytes[] = {'A', 'B', '\r', '\n', ' ', 0, 0x80, '!'};
  testing::internal::CaptureStdout();
  print_console_message("rx", "/src/cfg/cfgbuf.cpp", 321, bytes, sizeof bytes);
  captured_console();
  EXPECT_TRUE(matches(log(), "\n" + kTod + " " + tid3() + " rx: len=08: cfgbuf\\.cpp-321 AB<0d><0a><20><0><80>!"))
      << log();
}

// ---- Information buffers ----

TEST_F(DbgoutTest, InformationBuffersFillToTheirBoundAndReportThePassing) {
  auto r = run_in_child([] {
    // With the fatal switch on, the report of a full buffer would end the child before the later
    // steps.
    error_fatal = FALSE;
    debug_info_buffer_length = 0;
    memory_info_buffer_length = 0;
    const std::string chunk(500, 'm');
    // Four chunks of 500 fill the buffer to exactly 2000. The "xyz" that follows finds no room:
    // the length stays 2000 and index 2000 still holds the terminator.
    for (int i = 0; i < 4; ++i) dbm_printf("%s", chunk.c_str());
    printf("\nfull=%u", static_cast<unsigned>(memory_info_buffer_length));
    dbm_printf("%s", "xyz");
    printf("\nafter=%u end=%d", static_cast<unsigned>(memory_info_buffer_length), memory_info_buffer[2000]);
    // Leaves room for one character, so of "jk" just the 'j' goes in, at index 1999: this append
    // cuts its text where dbm_printf_whole leaves it out.
    dbi_printf("%s", std::string(1999, 'i').c_str());
    dbi_printf("%s", "jk");
    printf("\ninfo=%u last=%c", static_cast<unsigned>(debug_info_buffer_length), debug_info_buffer[1999]);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.output.find("\nfull=2000")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Memory info buffer full")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\nafter=2000 end=0")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\ninfo=2000 last=j")) << r.output;
}

// The whole-line append: a line goes in whole while it fits, and one that does not
// fit is left out with no report, so the report never passes its bound.
TEST_F(DbgoutTest, AWholeLineGoesInWhileItFitsAndIsLeftOutOtherwise) {
  auto r = run_in_child([] {
    error_fatal = TRUE;  // a report of the passing would end the child
    memory_info_buffer_length = 0;
    // Each line is 100 characters long, so 20 of the 25 attempts fit in 2000 and the last five
    // return false.
    const std::string line = "\n" + std::string(99, 'w');
    int written = 0;
    for (int i = 0; i < 25; ++i) written += dbm_printf_whole("%s", line.c_str()) ? 1 : 0;
    printf("\nwritten=%d length=%u", written, static_cast<unsigned>(memory_info_buffer_length));
    // The buffer is full at this point, yet an empty text needs no room and counts as written.
    printf("\nshort=%d", dbm_printf_whole("%s", "") ? 1 : 0);
    // Moves the append position back to leave room for five characters. "12345" then ends exactly
    // at 2000, which is still allowed, and "123456" is refused and leaves length and terminator
    // alone.
    memory_info_buffer_length = 1995;
    printf("\nfive=%d", dbm_printf_whole("%s", "12345") ? 1 : 0);
    printf("\nsix=%d length=%u end=%d", dbm_printf_whole("%s", "123456") ? 1 : 0,
           static_cast<unsigned>(memory_info_buffer_length), memory_info_buffer[2000]);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(0, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\nwritten=20 length=2000")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\nshort=1")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\nfive=1")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\nsix=0 length=2000 end=0")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("Memory info buffer full")) << r.output;
}

TEST_F(DbgoutTest, DumpDebugInfoBufferPrintsHeadingAndBuffer) {
  open_log();
  debug_info_buffer_length = 0;
  dbi_printf("\nstarted %d tasks", 12);
  testing::internal::CaptureStdout();
  dump_debug_info_buffer();
  captured_console();
  // The heading is printed through the stamped route and begins with a newline of its own, hence
  // the empty stamped line. The millisecond stamp before "started" was put in when dbi_printf
  // filled the buffer.
  EXPECT_TRUE(matches(log(), "\n" + kTod + " " + tid3() + " \nGlobal debug information\n\n[0-9]+ started 12 tasks"))
      << log();
  // Empties the shared buffer for later tests. The EXPECT above does not leave the test when it
  // fails, so this runs either way.
  debug_info_buffer_length = 0;
  debug_info_buffer[0] = '\0';
}

// ---- Initialisation, locks ----

TEST_F(DbgoutTest, PrintingBeforeDebugInitIsFatal) {
  auto r = run_in_child([] {
    // Changes the child's copy of the flag alone; the parent stays initialised for the tests that
    // follow.
    debug_init_done = FALSE;
    error_fatal = TRUE;
    dbg_printf("\ntoo early");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(QMX_EXIT_FATAL, r.status);
  EXPECT_NE(std::string::npos, r.output.find("FATAL: dbgout.cpp-")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("too early")) << r.output;
}

TEST(DbgoutInit, DebugLockSerialisesItsUsers) {
  dbg_lock();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    dbg_lock();
    entered = true;
    dbg_unlock();
  });
  // Gives the other thread time to get through if the lock failed to hold it. On a slow machine
  // this may miss an error, but it cannot fail a working lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(entered.load());
  // Has to come before join(): the other thread is waiting for this lock and could not finish
  // otherwise.
  dbg_unlock();
  other.join();
  EXPECT_TRUE(entered.load());
}

// ---- Fixed reports ----

TEST_F(DbgoutTest, RestartAndChangeoverLinesOnlyWithRestartLogging) {
  open_log();
  testing::internal::CaptureStdout();
  debug_restart_report();
  debug_vur_report(TRUE, 5);
  // Relies on restart logging being off when the test starts; both calls above must then leave the
  // file empty.
  EXPECT_EQ("", log());
  restart_log_enable = TRUE;
  debug_restart_report();
  debug_vur_report(FALSE, 77);
  dump_current_time("snapshot");
  captured_console();
  const std::string date = "[0-9]{4}-[0-9]{2}-[0-9]{2}";
  const std::string time = "[0-9]{2}:[0-9]{2}:[0-9]{2}";
  const std::string head = std::string(QMX_1000_model) + " " + QMX_short_version + " " + date + " " + time;
  // Model and version go into the expression unescaped, so a point in them matches any character.
  // The restart line carries time and thread number, the two after it a millisecond stamp.
  EXPECT_TRUE(matches(log(), "\n" + kTod + " " + tid3() + " " + head + " power-cycle or watchdog restart " +
                                 "\n[0-9]+ " + head + " VUR going inactive: \\(77\\) " + "\n[0-9]+ snapshot at " + date +
                                 " " + time + " "))
      << log();
}

TEST_F(DbgoutTest, AddressAndVersionVariables) {
  my_interface_no = 7;
  debug_retrieve_qmx_address();
  // Switches does not cover this variable, so the test assigns it again itself. The value 7 was
  // already used by the call above and shows as "07", padded to two digits.
  my_interface_no = 56;
  EXPECT_EQ("07:255.255.255.255", glbvar_standin_value("_READVAR_QMXADDRESS"));
  debug_retrieve_version();
  const std::string v = glbvar_standin_value("_READVAR_VERSION");
  // Searching backwards from position 0 can find a match only at the very start, so this tests
  // that the value begins with the version and a space.
  EXPECT_EQ(0u, v.rfind(std::string(QMX_1000_version) + " ", 0)) << v;
}

}  // namespace

}  // namespace QMX_UNITY_ID
