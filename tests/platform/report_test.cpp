// Error reporter: formats, level gate, logfile copy and the FATAL stop.
#include "platform/report.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "exec/thread.h"
#include "include/qmx_exit.h"
#include "platform/dbgfile.h"
#include "platform/paths.h"
#include "platform/screen.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::run_in_child;
using qmxtest::TempDir;

// The attribute makes the compiler check the arguments against the format, counting f as parameter
// 1 and the first variadic argument as 2. It sits on a separate declaration because GCC does not
// take it after the parameter list of a definition.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  // The size bound cuts longer results to 511 characters plus the terminator.
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// A file that cannot be opened gives an empty string, so callers cannot tell a missing file from
// an empty one.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each case runs in its own child: the reporter keeps process-wide state.
struct FormatCase {
  const char* name;
  WORD level;
  BOOL logfile;
  // With this set the text is expected on the console twice, first with the thread number and then
  // without it.
  BOOL raw;
  BOOL timestamp;
  // Reports show only the last part of this path: "/src/a/b.cpp" becomes "b.cpp", and "C:file.c"
  // loses its drive prefix too.
  const char* cfile;
  // Expected console text; %d is replaced with the thread number.
  const char* console;
  // The whole file must match, so an empty pattern demands that nothing was written.
  const char* debug_file;  // pattern of the debug file's contents
};

const FormatCase kFormatCases[] = {
    {"info_is_silent", RPT_INFO, TRUE, FALSE, FALSE, "/src/a/b.cpp", "", ""},
    {"debug_plain", RPT_DEBUG, FALSE, FALSE, FALSE, "/src/a/b.cpp", "\n%03d DEBUG: b.cpp-42 hello", ""},
    {"warning_logfile", RPT_WARNING, TRUE, FALSE, FALSE, "dir/x.cpp", "\n%03d WARNING: x.cpp-42 hello",
     "\n[0-9]+ WARNING: x\\.cpp-42 hello"},
    {"drive_prefix", RPT_SYSTEM, FALSE, FALSE, FALSE, "C:file.c", "\n%03d SYSTEM: file.c-42 hello", ""},
    {"raw_route", RPT_SOFTWARE, FALSE, TRUE, FALSE, "q/r.cpp", "\n%03d SOFTWARE: r.cpp-42 hello\nSOFTWARE: r.cpp-42 hello",
     ""},
};

class ReportFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ReportFormat, PrintsExactly) {
  const FormatCase& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(qmx_root_set(dir.path().c_str()));
  // The debug file is read back from this directory, which a fresh temporary root does not have
  // yet.
  ASSERT_EQ(0, system(("mkdir -p " + dir.path() + "/home/QMXLOG").c_str()));
  // Taken in the parent, yet compared with the number that the child's reports carry.
  int tid = static_cast<int>(FindCurrentThreadId());
  auto r = run_in_child([&] {
    scr_init(0);
    debug_file_open("w");
    error_report_timestamp = c.timestamp;
    _report_error(c.level, "hello", c.cfile, 42, c.logfile, c.raw);
    debug_file_close();
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(0, r.status);
  std::string expected = c.console;
  // Only texts with a thread number go through fmt; the empty text of the silent case is compared
  // as it stands.
  if (expected.find("%03d") != std::string::npos) expected = fmt(c.console, tid);
  EXPECT_EQ(expected, qmxtest::console_text(r.output));
  std::string file = read_file(dir.path() + "/home/QMXLOG/debug.txt");
  EXPECT_TRUE(std::regex_match(file, std::regex(c.debug_file))) << file;
  // The root is process-wide state of the parent, so it is put back for the tests that run after
  // this one.
  qmx_root_set("/");
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportFormat, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Report, TimeStampedFormStartsWithTick) {
  auto r = run_in_child([] {
    scr_init(0);
    error_report_timestamp = TRUE;
    _report_error(RPT_WARNING, "stamped", "m.cpp", 7, FALSE, FALSE);
  });
  ASSERT_TRUE(r.exited);
  // The tick cannot be known beforehand, so a pattern takes any digits there, followed by the
  // three-digit thread number.
  EXPECT_TRUE(std::regex_match(qmxtest::console_text(r.output), std::regex("\n[0-9]+ [0-9]{3} WARNING: m\\.cpp-7 stamped")))
      << r.output;
}

// The last report at WARNING or above of the calling thread, shown or not: DEBUG and
// INFO leave it, a clear empties it, another thread's reports are not this thread's;
// the report itself prints as always.
TEST(Report, LastTextIsTheThreadsLastWarningOrAbove) {
  auto r = run_in_child([] {
    scr_init(0);
    report_last_clear();
    EXPECT_STREQ(report_last_text(), "");
    // The trailing blank is deliberate input: the stored text must keep it.
    _report_error(RPT_WARNING, "first ", "m.cpp", 1, FALSE, FALSE);
    EXPECT_STREQ(report_last_text(), "first ");
    _report_error(RPT_DEBUG, "a note", "m.cpp", 2, FALSE, FALSE);
    _report_error(RPT_INFO, "unseen", "m.cpp", 3, FALSE, FALSE);
    EXPECT_STREQ(report_last_text(), "first ");
    _report_error(RPT_SOFTWARE, "second", "m.cpp", 4, FALSE, FALSE);
    EXPECT_STREQ(report_last_text(), "second");
    // Below the shown level it is still the last report.
    error_report_level = RPT_FATAL;
    _report_error(RPT_SYSTEM, "hidden", "m.cpp", 5, FALSE, FALSE);
    EXPECT_STREQ(report_last_text(), "hidden");
    error_report_level = RPT_DEBUG;
    std::thread other([] { _report_error(RPT_WARNING, "elsewhere", "m.cpp", 6, FALSE, FALSE); });
    // Joining first guarantees that the other thread's report has been made before this thread's
    // text is checked again.
    other.join();
    EXPECT_STREQ(report_last_text(), "hidden");
    report_last_clear();
    EXPECT_STREQ(report_last_text(), "");
    const std::string long_text(300, 'x');
    _report_error(RPT_WARNING, long_text.c_str(), "m.cpp", 7, FALSE, FALSE);
    // Of the 300 characters the first 127 are kept; the rest is dropped without an error.
    EXPECT_EQ(std::string(report_last_text()), long_text.substr(0, 127));
    // The expectations above fail inside the child, where the parent's test result does not see
    // them. The verdict therefore travels as printed text, and the parent searches for "[ok]".
    printf("\n[%s]", ::testing::Test::HasFailure() ? "failed" : "ok");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(0, r.status);
  EXPECT_NE(r.output.find("[ok]"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("WARNING: m.cpp-1 first"), std::string::npos) << r.output;
  // The report below the shown level was stored as the last text but must not have reached the
  // console.
  EXPECT_EQ(r.output.find("hidden"), std::string::npos) << r.output;
}

TEST(Report, FatalWithSwitchOffIsShownAndLaterReportsStillPrint) {
  int tid = static_cast<int>(FindCurrentThreadId());
  auto r = run_in_child([] {
    scr_init(0);
    error_fatal = FALSE;
    EtsSetDebugName(GetCurrentThread(), "tally");
    _report_error(RPT_FATAL, "broken", "f.cpp", 10, FALSE, FALSE);
    _report_error(RPT_WARNING, "after", "f.cpp", 11, FALSE, FALSE);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(0, r.status);
  // A FATAL line has no leading thread number; it ends with the number and the thread's debug name
  // instead. The WARNING after it has the usual form, which shows that the reporter still works.
  EXPECT_EQ(fmt("\nFATAL: f.cpp-10 broken thread-%d-tally\n%03d WARNING: f.cpp-11 after", tid, tid), qmxtest::console_text(r.output));
}

TEST(Report, FatalWithSwitchOnStopsTheProcess) {
  TempDir dir;
  ASSERT_TRUE(qmx_root_set(dir.path().c_str()));
  ASSERT_EQ(0, system(("mkdir -p " + dir.path() + "/home/QMXLOG").c_str()));
  auto r = run_in_child([] {
    scr_init(0);
    error_fatal = TRUE;
    _report_error(RPT_FATAL, "stop now", "g.cpp", 3, FALSE, FALSE);
    // Reached only if the FATAL report returns; the parent checks that this text is absent.
    printf("\nstill running");
  });
  // Restored before the assertions, since a failing ASSERT leaves the test at once.
  qmx_root_set("/");
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(QMX_EXIT_FATAL, r.status);
  const std::string out = qmxtest::console_text(r.output);
  EXPECT_NE(std::string::npos, out.find("\nFATAL: g.cpp-3 stop now thread-")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\n\nFATAL ERROR !!!!! STOPPING QMX-4000 PROGRAM\n")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("still running"));
  std::string file = read_file(dir.path() + "/home/QMXLOG/debug.txt");
  // The child never opens the debug file itself, so the FATAL report has to get its line there
  // unaided. A search is enough here because other text may surround the line, and the tick is
  // optional.
  EXPECT_TRUE(std::regex_search(
      file, std::regex("\n([0-9]+ )?FATAL: V3\\.1\\.4\\.207\\.5\\.2k\\.1 [0-9]{4}-[0-9]{2}-[0-9]{2} g\\.cpp-3 stop now thread-")))
      << file;
}

TEST(Report, ReportsDuringAFatalStopAreDropped) {
  auto r = run_in_child([] {
    // Set by hand to imitate a stop that is already under way, without actually stopping the
    // child.
    fatal_in_progress = TRUE;
    _report_error(RPT_SOFTWARE, "dropped", "h.cpp", 1, FALSE, FALSE);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ("", r.output);
}

TEST(Report, ThrowAFatalEndsWithCrashStatus) {
  auto r = run_in_child([] { throw_a_fatal("/x/y/z.cpp", 99); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(QMX_EXIT_CRASH, r.status);
  // The path is cut to its file name here as well, and the status differs from that of a FATAL
  // report by its own constant.
  EXPECT_NE(std::string::npos, r.output.find("\n\nFATAL ERROR !!!!! STOPPING VIZ1000 PROGRAM \nz.cpp-99\n\n"));
}

}  // namespace

}  // namespace QMX_UNITY_ID
