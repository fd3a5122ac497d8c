// Debug file: the open modes and their states, re-opening, suspension and
// resumption, the start-up scan for the last fatal error and the hex dump; the debug
// log: writers, bounds, the full report, dumps and the critical-section gate.
#include "platform/dbgfile.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exec/handle.h"
#include "exec/thread.h"
#include "include/qmx_exit.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "exec/exec_standins.h"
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
  // This also ends the capture, so every call needs its own CaptureStdout before it.
  std::string out = testing::internal::GetCapturedStdout();
  std::erase(out, '\r');
  return out;
}

// A missing file gives an empty string, just as an empty one does; tests for which the difference
// matters ask the file system instead.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The count includes the "." and ".." entries and the descriptor opendir itself holds. That
// surplus is the same at each call, so only the difference between two counts means anything.
int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

class DbgfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qmx_root_set(dir_.path().c_str()));
    // The folder has to exist before write_file can place a prepared debug.txt in it, since an
    // ofstream creates no directories.
    std::filesystem::create_directories(dir_.path() + "/home/QMXLOG");
    // These switches are process-wide and tests change them, so the values found here are put back
    // in TearDown.
    timestamp_ = dbg_printf_timestamp;
    restart_ = restart_log_enable;
  }
  void TearDown() override {
    // Closing without an open stream reports an error, so the close is made only when a test left
    // one open.
    if (fp_debug) debug_file_close();
    dbg_printf_timestamp = timestamp_;
    restart_log_enable = restart_;
    // The root is moved away before dir_ is destroyed, which happens after TearDown, so it does
    // not keep pointing at the temporary folder.
    qmx_root_set("/");
  }
  std::string log_path() const { return dir_.path() + "/home/QMXLOG/debug.txt"; }
  // This reads through a stream of its own, often while the debug file is still open for writing.
  // The tests therefore also rely on written text reaching the file without a close.
  std::string log() const { return read_file(log_path()); }

  TempDir dir_;
  BOOL timestamp_ = TRUE;
  BOOL restart_ = FALSE;
  ScreenOn screen_;
};

// ---- Open modes and states ----

struct ModeCase {
  const char* name;
  const char* mode;
  bool file_exists;
  bool opens;
  DEBUG_FILE_STATE state;
  DEBUG_FILE_MODE file_mode;
  // Whether debug_file_writeable hands out a stream; a file open for reading counts as open but
  // not as writeable.
  bool writeable;
  bool idle;
};

// The update mode "a+" is expected to count as plain writing. Reading a missing file is the one
// open here that fails, and it must leave both state and mode closed.
const ModeCase kModeCases[] = {
    {"write", "w", false, true, DFS_OPEN, DFM_WRITE, true, false},
    {"append", "a", false, true, DFS_OPEN, DFM_WRITE, true, false},
    {"append_update", "a+", true, true, DFS_OPEN, DFM_WRITE, true, false},
    {"read_existing", "r", true, true, DFS_OPEN, DFM_READ, false, false},
    {"read_missing", "r", false, false, DFS_CLOSED, DFM_CLOSED, false, true},
};

class DbgfileMode : public DbgfileTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DbgfileMode, StateAndModeFollowTheOpen) {
  const ModeCase& c = GetParam();
  if (c.file_exists) write_file(log_path(), "\nold");
  FILE* fp = debug_file_open(c.mode);
  EXPECT_EQ(c.opens, fp != nullptr);
  // The returned pointer and the shared fp_debug must agree on failure too, where both are null.
  EXPECT_EQ(fp, fp_debug);
  EXPECT_EQ(c.state, debug_file_state);
  EXPECT_EQ(c.file_mode, debug_file_mode);
  EXPECT_EQ(c.writeable, debug_file_writeable() != nullptr);
  EXPECT_EQ(c.idle, debug_file_idle() == TRUE);
  if (fp) {
    debug_file_close();
    EXPECT_EQ(DFS_CLOSED, debug_file_state);
    EXPECT_EQ(DFM_CLOSED, debug_file_mode);
    EXPECT_TRUE(debug_file_idle());
  }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DbgfileMode, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DbgfileTest, UnknownModeOpensThenStopsWithFatal) {
  write_file(log_path(), "\nabc");
  // The fatal report ends the process, so it runs in a child; the missing "still running" shows
  // that the call did not return.
  auto stop = run_in_child([] {
    error_fatal = TRUE;
    debug_file_open("rb");
    printf("\nstill running");
  });
  ASSERT_TRUE(stop.exited);
  EXPECT_EQ(QMX_EXIT_FATAL, stop.status);
  EXPECT_NE(std::string::npos, stop.output.find("FATAL: dbgfile.cpp-")) << stop.output;
  EXPECT_EQ(std::string::npos, stop.output.find("still running"));

  // With the fatal switch off the file is open and the earlier mode kept.
  auto run = run_in_child([] {
    error_fatal = FALSE;
    FILE* fp = debug_file_open("rb");
    printf("\nopen=%d state=%d mode=%d", fp != nullptr, debug_file_state, debug_file_mode);
  });
  ASSERT_TRUE(run.exited);
  // The child's mode is compared with the parent's own debug_file_mode, which the child's open
  // does not touch. That makes the expected number the mode held before the open.
  EXPECT_NE(std::string::npos, run.output.find("\nopen=1 state=1 mode=" + std::to_string(debug_file_mode)))
      << run.output;
}

TEST_F(DbgfileTest, ReopeningClosesTheEarlierStream) {
  ASSERT_NE(nullptr, debug_file_open("w"));
  // The baseline is taken with one stream already open. If a re-open left its predecessor open,
  // the 50 rounds below would raise the count by 50.
  const int before = open_descriptors();
  // Only append modes are used, starting with "a+" for i = 0.
  for (int i = 0; i < 50; ++i) ASSERT_NE(nullptr, debug_file_open(i % 2 ? "a" : "a+"));
  EXPECT_EQ(before, open_descriptors());
  dbf_printf2("one stream");
  debug_file_close();
  // The exact match also shows that dbf_printf2 adds neither a stamp nor a line break.
  EXPECT_EQ("one stream", log());
}

TEST_F(DbgfileTest, CloseWithoutFileReportsAndStillCloses) {
  auto r = run_in_child([] {
    error_fatal = FALSE;
    debug_file_close();
    printf("\nstate=%d mode=%d", debug_file_state, debug_file_mode);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_TRUE(std::regex_search(r.output, std::regex("SOFTWARE: dbgfile\\.cpp-[0-9]+"))) << r.output;
  // The states are compared as raw enum numbers, so renumbering either enum changes what this line
  // has to expect.
  EXPECT_NE(std::string::npos, r.output.find("\nstate=3 mode=3")) << r.output;
}

TEST_F(DbgfileTest, ReadingAFileOpenForWritingIsRefused) {
  ASSERT_NE(nullptr, debug_file_open("w"));
  auto r = run_in_child([] {
    error_fatal = FALSE;
    char buf[32];
    // A refused read returns null like the end of a file does; the SOFTWARE report is what tells
    // the two apart.
    printf("\nresult=%s", debug_file_fgets(buf, sizeof buf) ? "line" : "null");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_TRUE(std::regex_search(r.output, std::regex("SOFTWARE: dbgfile\\.cpp-[0-9]+"))) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\nresult=null")) << r.output;
}

// ---- Suspension ----

TEST_F(DbgfileTest, SuspendAndResumeKeepTheReadingPosition) {
  write_file(log_path(), "line1\nline2\nline3\nline4\n");
  ASSERT_NE(nullptr, debug_file_open("r"));
  char buf[64];
  ASSERT_NE(nullptr, debug_file_fgets(buf, sizeof buf));
  ASSERT_NE(nullptr, debug_file_fgets(buf, sizeof buf));
  EXPECT_STREQ("line2\n", buf);

  // Suspending closes the stream but remembers mode and position. The state is then neither open
  // nor idle, so code that asks debug_file_idle does not take the file for free.
  debug_file_lockw();
  EXPECT_EQ(DFS_SUSPEND, debug_file_state);
  EXPECT_EQ(nullptr, fp_debug);
  EXPECT_FALSE(debug_file_idle());
  debug_file_unlockw();

  EXPECT_EQ(DFS_OPEN, debug_file_state);
  EXPECT_EQ(DFM_READ, debug_file_mode);
  // Two lines of six characters were read before the suspension, so reading has to go on at offset
  // 12. A re-open without the saved position would return line1 again.
  ASSERT_NE(nullptr, debug_file_fgets(buf, sizeof buf));
  EXPECT_STREQ("line3\n", buf);
}

TEST_F(DbgfileTest, SuspendedWriterResumesAppending) {
  ASSERT_NE(nullptr, debug_file_open("w"));
  dbf_printf2("before ");
  debug_file_lockw();
  // Meanwhile another writer rewrites the file; the resumed writer appends to it.
  write_file(log_path(), "rewritten ");
  // The file was first opened with "w", but resuming with that mode would empty it and lose the
  // other writer's text. The resumed stream has to append.
  debug_file_unlockw();
  EXPECT_EQ(DFM_WRITE, debug_file_mode);
  dbf_printf2("after");
  EXPECT_EQ("rewritten after", log());
}

TEST_F(DbgfileTest, SuspendedFileThatCannotReopenEndsClosed) {
  write_file(log_path(), "x\n");
  ASSERT_NE(nullptr, debug_file_open("r"));
  debug_file_lockw();
  // A reader cannot create the file it opens, so removing it makes the re-open fail. The state
  // must then end as closed and not stay suspended, or the file would never count as idle again.
  std::filesystem::remove(log_path());
  debug_file_unlockw();
  EXPECT_EQ(DFS_CLOSED, debug_file_state);
  EXPECT_EQ(DFM_CLOSED, debug_file_mode);
  EXPECT_TRUE(debug_file_idle());
}

TEST_F(DbgfileTest, SuspensionHoldsOffOtherWriters) {
  ASSERT_NE(nullptr, debug_file_open("w"));
  debug_file_lockw();
  std::atomic<bool> written{false};
  // The write runs in a second thread because the suspension must hold off threads other than the
  // one that made it.
  std::thread writer([&] {
    dbf_printf2("late");
    written = true;
  });
  // A writer that was not held off would have this time to finish and set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(written.load());
  debug_file_unlockw();
  // Joining first makes sure the late write is complete before the file is read.
  writer.join();
  EXPECT_EQ("late", log());
}

// ---- Start-up scan for the last fatal error ----

struct FatalScanCase {
  const char* name;
  const char* file;      // null: no debug file
  // Value given to restart_log_enable; when it is set and no fatal line is found, the scan writes
  // a restart line.
  BOOL restart_log;
  const char* variable;  // expected _READVAR_FATAL (stand-in store)
  // The pattern has to match the entire file and so includes the text that was there before, such
  // as "\n100 hello". Null with a prepared file means that the file must stay unchanged.
  const char* appended;  // pattern of what the scan appends to the file, or null
};

// The first 119 characters of the long line fill the scan's buffer; the rest starts
// with "FATAL" but is not a line of its own.
const std::string kLongNoise = "\n" + std::string(119, 'n') + "FATAL: inside a long line";

// A line counts when a plain number stands before FATAL, so a time of day such as 14:03:27.45 is
// passed over. The stored text keeps leading blanks, as in "  77 FATAL", but not the line break.
// One entry points into kLongNoise, which must therefore be defined above this table and stay
// unmodified.
const FatalScanCase kFatalScanCases[] = {
    {"two_fatal_lines_last_wins",
     "\n1200 WARNING: a.cpp-1 x\n1300 FATAL: 2024-01-02 b.cpp-7 first thread-3-t\n1400 text\n"
     "1500 FATAL: 2024-01-02 c.cpp-9 second thread-4-u\n1600 after",
     FALSE, "1500 FATAL: 2024-01-02 c.cpp-9 second thread-4-u", nullptr},
    {"time_of_day_stamp_not_recognised", "\n14:03:27.45 FATAL: d.cpp-1 x\n", FALSE, "", nullptr},
    {"last_line_without_newline", "\n  77 FATAL: e.cpp-2 end", FALSE, "  77 FATAL: e.cpp-2 end", nullptr},
    {"rest_of_long_line_is_not_a_line", kLongNoise.c_str(), FALSE, "", nullptr},
    {"no_fatal_restart_log_appends", "\n100 hello", TRUE, "",
     "\n100 hello\n[0-9:.]+ [0-9]{3} VOD4000 V3\\.1\\.4\\.207\\.5\\.2k\\.1 [0-9-]+ [0-9:]+ power-cycle or watchdog "
     "restart "},
    {"no_file_restart_log_creates", nullptr, TRUE, "",
     "\n[0-9:.]+ [0-9]{3} VOD4000 V3\\.1\\.4\\.207\\.5\\.2k\\.1 [0-9-]+ [0-9:]+ power-cycle or watchdog restart "},
    {"fatal_found_no_restart_line", "\n5 FATAL: f.cpp-3 y\n", TRUE, "5 FATAL: f.cpp-3 y", "\n5 FATAL: f.cpp-3 y\n"},
};

class DbgfileFatalScan : public DbgfileTest, public ::testing::WithParamInterface<FatalScanCase> {};

TEST_P(DbgfileFatalScan, SetsTheVariableFromThePreparedFile) {
  const FatalScanCase& c = GetParam();
  // A null entry leaves the folder empty, which differs from an empty file: the scan then has to
  // create debug.txt itself.
  if (c.file) write_file(log_path(), c.file);
  restart_log_enable = c.restart_log;
  // Each case runs in a child: the variable store is process-wide.
  auto r = run_in_child([] {
    debug_retrieve_fatal_error();
    // The tags make an empty variable visible and keep extra text around the value from passing.
    // The idle flag shows that the scan closed the file again.
    printf("<var>%s</var>idle=%d", glbvar_standin_value("_READVAR_FATAL").c_str(), debug_file_idle());
  });
  ASSERT_TRUE(r.exited);
  EXPECT_NE(std::string::npos, r.output.find(std::string("<var>") + c.variable + "</var>idle=1")) << r.output;
  if (c.appended) {
    EXPECT_TRUE(std::regex_match(log(), std::regex(c.appended))) << "[" << log() << "]";
  } else if (c.file) {
    // Without an expected restart line, the scan must leave the prepared file exactly as it was.
    EXPECT_EQ(std::string(c.file), log());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DbgfileFatalScan, ::testing::ValuesIn(kFatalScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DbgfileTest, ScanFindsTheLineTheReporterWrites) {
  // The error reporter's stop writes its line through dbfile_printf_raw.
  auto stop = run_in_child([] {
    error_fatal = TRUE;
    // Only the last part of the path reaches the line, so the pattern below expects z.cpp-44.
    _report_error(RPT_FATAL, "broken invariant", "/x/y/z.cpp", 44, FALSE, FALSE);
  });
  ASSERT_TRUE(stop.exited);
  ASSERT_EQ(QMX_EXIT_FATAL, stop.status);
  // The second child shares no memory with the first; the fatal line gets across only through the
  // file in the temporary folder. This ties the scan's pattern to the reporter's real format, so a
  // change to one of them alone fails here.
  auto r = run_in_child([] {
    debug_retrieve_fatal_error();
    printf("<var>%s</var>", glbvar_standin_value("_READVAR_FATAL").c_str());
  });
  EXPECT_TRUE(std::regex_search(r.output, std::regex("<var>[0-9]+ FATAL: V3\\.1\\.4\\.207\\.5\\.2k\\.1 [0-9-]+ z\\.cpp-44 "
                                                     "broken invariant thread-[0-9]+-[^<]*</var>")))
      << r.output;
}

// ---- Size limit ----

// A debug file that grows without bound fills the disk the record files are saved on:
// past the limit it is renamed to its one previous copy and begun anew.
class DbgfileLimit : public DbgfileTest {
 protected:
  void SetUp() override {
    DbgfileTest::SetUp();
    limit_ = debug_file_limit_kb;
    // The unit is 1024 bytes, and this smallest non-zero limit lets a few short lines cause a
    // rotation.
    debug_file_limit_kb = 1;
    // A stamp would add a varying number of characters, and the sizes below count on exactly 41
    // bytes a line.
    dbg_printf_timestamp = FALSE;
  }
  void TearDown() override {
    // The limit is process-wide, so it is put back for the tests that follow.
    debug_file_limit_kb = limit_;
    DbgfileTest::TearDown();
  }
  std::string previous() const { return read_file(log_path() + ".1"); }
  // Writes `count` numbered lines of 40 characters through the file copy of reports.
  static std::string write_lines(int from, int count) {
    std::string all;
    for (int i = from; i < from + count; ++i) {
      char line[64];
      // A line break, "line ", four digits, a blank and 30 dots make 41 bytes. The text is also
      // collected in `all`, so callers can compare the files with exactly what was sent.
      snprintf(line, sizeof line, "\nline %04d ..............................", i);
      dbf_printf("%s", line);
      all += line;
    }
    return all;
  }
  DWORD limit_ = DEBUG_FILE_LIMIT_KB;
};

TEST_F(DbgfileLimit, PastTheLimitTheFileBecomesItsPreviousCopyAndBeginsAnew) {
  ASSERT_NE(nullptr, debug_file_open("w"));
  const std::string first = write_lines(0, 30);  // 1230 bytes: one rotation
  // 24 lines are 984 bytes and 25 are 1025, so the 25th line is the first to pass 1024. Reading
  // the previous copy and then the current file must give back all 30 lines, with none lost or
  // doubled at the change.
  EXPECT_EQ(previous() + log(), first);
  EXPECT_GE(previous().size(), 1024u);
  EXPECT_LT(log().size(), 1024u);
  EXPECT_NE(nullptr, debug_file_writeable());
  // A second rotation replaces the older copy: the folder holds at most two files.
  const std::string second = write_lines(30, 30);
  // After the older copy is dropped, the two files together must be the exact tail of everything
  // written, so its last bytes are cut out at their combined size.
  EXPECT_EQ(previous() + log(), (first + second).substr((first + second).size() - previous().size() - log().size()));
  // A file may pass the limit by the line that crosses it, but by no more than those 41 bytes.
  EXPECT_LE(previous().size(), 1024u + 41u);
  EXPECT_EQ(previous().find("line 0000"), std::string::npos);
  debug_file_close();
  // With no limit the file only grows.
  debug_file_limit_kb = 0;
  ASSERT_NE(nullptr, debug_file_open("a"));
  const size_t before = log().size();
  write_lines(60, 40);
  // These 40 lines are 1640 bytes, enough to force a rotation if the limit were still 1 KB; zero
  // has to mean no limit.
  EXPECT_EQ(log().size(), before + 40 * 41);
}

// A FATAL line written just before a rotation is in the previous copy only; the
// start-up read-back still finds it, and a later one in the new file wins.
TEST_F(DbgfileLimit, ReadBackFindsAFatalLineWrittenJustBeforeARotation) {
  ASSERT_NE(nullptr, debug_file_open("w"));
  // Twenty lines are 820 bytes and the fatal line adds 57, which makes 877. The fourth of the ten
  // lines after it brings the file to 1041 bytes and past the limit, so the fatal line moves to
  // the previous copy.
  write_lines(0, 20);
  dbf_printf("\n812 FATAL: 2024-05-06 a.cpp-9 before rotation thread-3-t");
  write_lines(20, 10);
  debug_file_close();
  // Both checks guard the set-up: if the fatal line were still in the current file, the read-back
  // would prove nothing about the previous copy.
  ASSERT_NE(previous().find("FATAL"), std::string::npos);
  ASSERT_EQ(log().find("FATAL"), std::string::npos);
  auto r = run_in_child([] {
    debug_retrieve_fatal_error();
    printf("<var>%s</var>", glbvar_standin_value("_READVAR_FATAL").c_str());
  });
  ASSERT_TRUE(r.exited);
  EXPECT_NE(r.output.find("<var>812 FATAL: 2024-05-06 a.cpp-9 before rotation thread-3-t</var>"), std::string::npos)
      << r.output;
  // The old content is read while the argument is built, before write_file empties the file. The
  // previous copy still holds its own fatal line, so the scan has two to choose from and must take
  // the newer.
  write_file(log_path(), log() + "\n900 FATAL: 2024-05-06 b.cpp-1 after rotation thread-4-u\n");
  r = run_in_child([] {
    debug_retrieve_fatal_error();
    printf("<var>%s</var>", glbvar_standin_value("_READVAR_FATAL").c_str());
  });
  EXPECT_NE(r.output.find("<var>900 FATAL: 2024-05-06 b.cpp-1 after rotation thread-4-u</var>"), std::string::npos)
      << r.output;
}

// ---- Hex dump ----

TEST_F(DbgfileTest, DumpWritesLinesOfSixteenWithOffsets) {
  ASSERT_NE(nullptr, debug_file_open("w"));
  dbg_printf_timestamp = FALSE;
  BYTE bytes[60];
  // The largest value is 59 * 3 = 177, so nothing is cut off and the expected text can print i * 3
  // directly.
  for (int i = 0; i < 60; ++i) bytes[i] = static_cast<BYTE>(i * 3);
  // Three items of 20 bytes are dumped as one run of 60: lines break at 16 bytes, not at the
  // items. The offsets are 000, 010, 020 and 030, and the last line holds the remaining 12 bytes.
  dump("hdr", bytes, 3, 20);
  std::string expected = "\nhdr\n";
  for (int i = 0; i < 60; ++i) {
    char piece[16];
    if (i % 16 == 0) {
      snprintf(piece, sizeof piece, "\n%03x: ", i);
      expected += piece;
    }
    snprintf(piece, sizeof piece, "%02x ", i * 3);
    expected += piece;
  }
  EXPECT_EQ(expected, log());
}

TEST_F(DbgfileTest, DumpLinesCarryTheStampWhileStampsAreOn) {
  ASSERT_NE(nullptr, debug_file_open("w"));
  const BYTE bytes[4] = {1, 2, 3, 4};
  dump("s", bytes, 2, 2);
  // The title and each data line get a stamp of their own, while the blank line between them gets
  // none. Here a line holds two bytes, so the second offset is 002.
  EXPECT_TRUE(std::regex_match(log(), std::regex("\n[0-9]+ s\n\n[0-9]+ 000: 01 02 \n[0-9]+ 002: 03 04 "))) << log();
}

// Regression: a 16-bit offset counter never reached a total of 65,536 and looped.
TEST_F(DbgfileTest, DumpOfMoreThan64KiBEnds) {
  ASSERT_NE(nullptr, debug_file_open("w"));
  dbg_printf_timestamp = FALSE;
  std::vector<BYTE> bytes(70000, 0xAB);
  // 4375 * 16 is 70000 bytes, so the last full line starts at 69984, which is hex 11160. A line at
  // 11170 would begin just past the data.
  dump("big", bytes.data(), 4375, 16);
  const std::string text = log();
  std::string last = "\n11160: ";
  for (int i = 0; i < 16; ++i) last += "ab ";
  // The last match must start exactly its own length before the end, so the expected line is also
  // the final text of the file.
  EXPECT_EQ(text.size() - last.size(), text.rfind(last));
  EXPECT_EQ(std::string::npos, text.find("\n11170: "));
}

TEST_F(DbgfileTest, NothingIsWrittenWithoutAnOpenFile) {
  const BYTE bytes[4] = {1, 2, 3, 4};
  // Both writers must do nothing while no file is open, and in particular must not create one.
  dump("none", bytes, 4, 1);
  dbf_printf("\nnone");
  EXPECT_FALSE(std::filesystem::exists(log_path()));
}

// ---- Debug log ----

class DebugLogTest : public DbgfileTest {
 protected:
  void SetUp() override {
    DbgfileTest::SetUp();
    // The log is shared by the whole process, so each test starts and ends with it empty and
    // enabled.
    dbl_clear();
    dbl_disable = FALSE;
  }
  void TearDown() override {
    dbl_clear();
    dbl_disable = FALSE;
    DbgfileTest::TearDown();
  }
};

TEST_F(DebugLogTest, WritersStoreInOrderAndStopWhenDisabled) {
  _dbl_write4(0x1111);
  _dbl_write(0x2222);
  dbl_disable = TRUE;
  // Words written while the log is disabled are dropped, not kept for later; the next stored word
  // follows 0x2222 directly.
  _dbl_write4(0x3333);
  _dbl_write(0x3333);
  dbl_disable = FALSE;
  const WORD buffer[3] = {7, 8, 9};
  _dbl_write_buffer(buffer, 3);
  ASSERT_EQ(5u, dbl_put);
  const WORD expected[5] = {0x1111, 0x2222, 7, 8, 9};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(expected[i], debug_log[i]) << i;
}

TEST_F(DebugLogTest, FullLogKeepsTheFirstWordsAndReportsOnce) {
  // The write index is set by hand to leave two free words, which saves filling the log. The third
  // write below finds no room and must change neither the index nor the words already stored.
  dbl_put = DBL_SIZE - 2;
  _dbl_write4(1);
  _dbl_write4(2);
  _dbl_write4(3);
  EXPECT_EQ(DBL_SIZE, dbl_put);
  EXPECT_EQ(1, debug_log[DBL_SIZE - 2]);
  EXPECT_EQ(2, debug_log[DBL_SIZE - 1]);
  const WORD buffer[2] = {5, 6};
  _dbl_write_buffer(buffer, 2);
  dbl_write_ts(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(DBL_SIZE, dbl_put);

  testing::internal::CaptureStdout();
  dbl_check();
  // The second check must stay silent, and the pattern below matches the whole console text, so a
  // repeated message fails it.
  dbl_check();
  const std::string first = captured_console();
  EXPECT_TRUE(std::regex_match(first, std::regex("\n[0-9]{3} DEBUG: dbgfile\\.cpp-[0-9]+ Debug log full"))) << first;

  // Clearing resets the index, zeroes the words and lets the full report appear again, which the
  // second fill checks.
  dbl_clear();
  EXPECT_EQ(0u, dbl_put);
  EXPECT_EQ(0, debug_log[DBL_SIZE - 1]);
  dbl_put = DBL_SIZE;
  testing::internal::CaptureStdout();
  dbl_check();
  EXPECT_NE(std::string::npos, captured_console().find("Debug log full"));
}

TEST_F(DebugLogTest, BufferIsStoredOnlyWhenAllOfItFits) {
  dbl_put = DBL_SIZE - 2;
  const WORD buffer[3] = {1, 2, 3};
  // Three words against two free ones: nothing is stored, not even the part that would fit, so a
  // reader never finds half a buffer.
  _dbl_write_buffer(buffer, 3);
  EXPECT_EQ(DBL_SIZE - 2, dbl_put);
  _dbl_write_buffer(buffer, 2);
  EXPECT_EQ(DBL_SIZE, dbl_put);
}

TEST_F(DebugLogTest, RecordLayoutOfTheStampedWriter) {
  // A record is ten words: the marker 0x00A5 twice, the six arguments, then the millisecond stamp
  // with its high word first. An argument keeps only its low 16 bits, so 0x12345 is stored as
  // 0x2345.
  dbl_write_ts(0x42, 1, 2, 3, 4, 0x12345);
  ASSERT_EQ(10u, dbl_put);
  const WORD head[8] = {0x00A5, 0x00A5, 0x42, 1, 2, 3, 4, 0x2345};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(head[i], debug_log[i]) << i;
  const DWORD stamp = (static_cast<DWORD>(debug_log[8]) << 16) | debug_log[9];
  // The stamp was taken before this call, so it cannot be later than the current one.
  EXPECT_LE(stamp, debug_ms_stamp());
}

TEST_F(DebugLogTest, WrappingWritersWrapAtTheEnd) {
  dbl_put = DBL_SIZE - 1;
  // After the last slot the index goes straight to 0, unlike with the other writers, which stop at
  // DBL_SIZE.
  _dbl_writew(0xAAAA);
  EXPECT_EQ(0u, dbl_put);
  EXPECT_EQ(0xAAAA, debug_log[DBL_SIZE - 1]);
  dbl_put = DBL_SIZE;  // full, as left by the other writers
  // An index of DBL_SIZE lies outside the array, so the writer has to turn it to 0 before storing.
  // The word lands in slot 0 and the index becomes 1.
  _dbl_writew(0xBBBB);
  EXPECT_EQ(1u, dbl_put);
  EXPECT_EQ(0xBBBB, debug_log[0]);
  dbl_put = DBL_SIZE - 3;
  // Seven words start three slots before the end: three fill the last slots, and the values 1 to 4
  // land in slots 0 to 3, which leaves the index at 4. The first word is the 9 itself, without the
  // marker pair of the other stamped writer.
  _dbl_writew_ts(9, 1, 2, 3, 4, 0);
  EXPECT_EQ(4u, dbl_put);
  EXPECT_EQ(9, debug_log[DBL_SIZE - 3]);
  EXPECT_EQ(1, debug_log[0]);
  EXPECT_EQ(4, debug_log[3]);
}

TEST_F(DebugLogTest, DumpOfAnEmptyLog) {
  ASSERT_NE(nullptr, debug_file_open("w"));
  testing::internal::CaptureStdout();
  dbl_dump(7, FALSE);
  const std::string console = captured_console();
  EXPECT_NE(std::string::npos, console.find("Dumping debug log (!full) ")) << console;
  EXPECT_NE(std::string::npos, console.find("0 debug log records dumped - see DEBUG.TXT ")) << console;
}

TEST_F(DebugLogTest, DumpWritesColumnsAndRestoresTheSwitches) {
  for (WORD w = 1; w <= 10; ++w) _dbl_write4(w);
  ASSERT_NE(nullptr, debug_file_open("w"));
  testing::internal::CaptureStdout();
  dbl_dump(4, FALSE);
  const std::string console = captured_console();
  EXPECT_NE(std::string::npos, console.find("10 debug log records dumped")) << console;
  const std::string text = log();
  // With four columns the ten words make two full rows and one of two words, each printed as four
  // hex digits and a tab.
  EXPECT_NE(std::string::npos,
            text.find("\n0001\t0002\t0003\t0004\t\n0005\t0006\t0007\t0008\t\n0009\t000a\t"))
      << text;
  // The dump must leave stamping, logging and its own progress flag as they were. The index is
  // still 10, so dumping does not use up the log and can be repeated.
  EXPECT_TRUE(dbg_printf_timestamp);
  EXPECT_FALSE(dbl_disable);
  EXPECT_FALSE(dbl_dump_in_progress);
  EXPECT_EQ(10u, dbl_put);
}

TEST_F(DebugLogTest, RecordDumpStartsALineAtEachRecord) {
  // A single word outside any record comes first, to show that the line break is tied to the
  // marker pair and not to a fixed column count.
  _dbl_write4(0x77);
  dbl_write_ts(1, 2, 3, 4, 5, 6);
  ASSERT_NE(nullptr, debug_file_open("w"));
  testing::internal::CaptureStdout();
  dbl_dump3(0, FALSE);
  // The console text is not needed; the call only ends the capture so that later output is shown
  // again.
  captured_console();
  EXPECT_NE(std::string::npos, log().find("0077\t\n00a5\t00a5\t0001\t0002\t")) << log();
}

TEST_F(DebugLogTest, WholeTableDump) {
  _dbl_write4(0xBEEF);
  ASSERT_NE(nullptr, debug_file_open("w"));
  dbg_printf_timestamp = FALSE;
  dbl_dump2();
  const std::string text = log();
  // The "<" takes the place of the blank after the word at the write index, here slot 1, and so
  // marks where the next word would go.
  EXPECT_EQ(0u, text.rfind("\nDumping debug log\nbeef 0000<0000 ", 0)) << text.substr(0, 64);
  EXPECT_EQ(std::string("\nDump done"), text.substr(text.size() - 10));
  // The whole table is written, not just the used part: each word takes four digits and one
  // separator, without line breaks between them. The final 10 is the length of "\nDump done".
  EXPECT_EQ(std::string("\nDumping debug log\n").size() + 5 * DBL_SIZE + 10, text.size());
}

// While one thread holds the debug-log write lock, every critical-section entry waits.
TEST_F(DebugLogTest, CriticalSectionsWaitWhileTheLogIsWritten) {
  CRITICAL_SECTION cs = nullptr;
  InitializeCriticalSection(&cs, 0);
  dbl_write_lock();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EnterCriticalSection(&cs);
    entered = true;
    LeaveCriticalSection(&cs);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(entered.load());
  // The holder itself is not held up by its own write lock.
  EnterCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  dbl_write_unlock();
  // The thread has to be finished with the section before it is deleted below.
  other.join();
  EXPECT_TRUE(entered.load());
  DeleteCriticalSection(&cs);
}

}  // namespace

namespace {

// The debug-file locks carry their source position as debug name, for the
// synchronisation dumps.
TEST(DebugFileLocks, AreNamedAfterTheirSourcePosition) {
  // The test uses no fixture and opens no file, so both locks must already exist and be named by
  // then.
  for (CRITICAL_SECTION* cs : {&cs_debug_file, &cs_debug_file_logic}) {
    ASSERT_NE(nullptr, *cs);
    char name[81];
    EtsGetDebugName_ex(*cs, name, sizeof name);
    // Only the end of the name is fixed, so a path in front of the file name is accepted.
    EXPECT_TRUE(std::regex_search(name, std::regex("dbgfile\\.cpp-[0-9]+$"))) << name;
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
