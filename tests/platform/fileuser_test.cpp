// Listings over a prepared folder, per-thread file accounting across threads, the
// exclusive hold, the FATAL reports of misuse and the network-script look-up.
#include "platform/fileuser.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exec/thread.h"
#include "include/qmx_exit.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/pathxlate.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "support/child_process.h"
#include "support/debug_env.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::run_in_child;
using qmxtest::TempDir;
namespace fs = std::filesystem;

using qmxtest::ScreenOn;

// What went to standard output since CaptureStdout; the screen sends each newline as
// CR LF, which is folded back here.
std::string captured_console() {
  // Ends the capture as well as returning its text, so a CaptureStdout has to come before each
  // call.
  std::string out = testing::internal::GetCapturedStdout();
  std::erase(out, '\r');
  return out;
}

// Generous: only a hang makes these waits run out.
constexpr auto kPatience = std::chrono::seconds(10);
// How long a thread that must be held up is given to (wrongly) get through.
constexpr auto kHoldOff = std::chrono::milliseconds(100);

// Looks at the flag every millisecond and gives up after ten seconds. Helper threads ignore the
// result, so when the main thread has failed they still go on, release what they hold and end.
bool wait_until(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Creates the file or replaces what it held. The size is exactly that of the text, which the size
// checks below rely on.
void touch(const std::string& path, const std::string& text = "") {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The count includes "." and ".." and the descriptor opendir itself uses, so only the difference
// between two calls means anything.
int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

std::string tid_text() { return std::to_string(FindCurrentThreadId()); }

// Each test gets its own root with the system and log folders inside. The root has to be set
// before a file is opened, and the debug file is closed before the root goes back.
class FileuserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qmx_root_set(dir_.path().c_str()));
    fs::create_directories(dir_.path() + "/root/QMXSYS");
    fs::create_directories(dir_.path() + "/home/QMXLOG");
  }
  void TearDown() override {
    if (fp_debug) debug_file_close();
    qmx_root_set("/");
  }
  // Gives the real place of a file that the routines under test know by its bare name: "ONE.TXT"
  // is root/QMXSYS/ONE.TXT below the temporary folder.
  std::string sys(const std::string& name) const { return dir_.path() + "/root/QMXSYS/" + name; }

  TempDir dir_;
  ScreenOn screen_;
};

// ---- Listings ----

class ListingTest : public FileuserTest {
 protected:
  void SetUp() override {
    // The base has to run first, as it sets the root; overriding SetUp replaces it unless it is
    // called here.
    FileuserTest::SetUp();
    filelist_init();  // slot 0 first, whatever earlier tests left
    folder_ = dir_.path() + "/list";
    // Creates the list folder and, inside it, a folder whose name also matches *.txt, so that a
    // walk has to mark it as a directory.
    fs::create_directories(folder_ + "/sub.txt");
    // Written out of name order, b before a, so the order the tests expect does not follow from
    // the order of creation. The sizes of 2, 1 and 3 bytes differ.
    touch(folder_ + "/b.txt", "bb");
    touch(folder_ + "/a.txt", "a");
    touch(folder_ + "/c.log", "ccc");
  }
  std::string folder_;
};

struct Entry {
  std::string name;
  bool directory;
};

// Collects a whole listing. The handle is passed out even when the search fails, and running to
// the end closes the listing, so callers need no _findclose.
std::vector<Entry> walk(const std::string& pattern, long* handle_out = nullptr) {
  std::vector<Entry> out;
  _finddata_t fi{};
  long h = _findfirst(pattern.c_str(), &fi);
  if (handle_out) *handle_out = h;
  if (h < 0) return out;
  // _findfirst has already filled in the first match, so the entry is stored before _findnext is
  // asked for another; a plain while loop would lose it.
  do out.push_back({fi.name, (fi.attrib & FILE_ATTRIB_DIRECTORY) != 0});
  while (_findnext(h, &fi) == 0);
  return out;
}

TEST_F(ListingTest, WalksMatchesInNameOrderWithDirectoriesMarked) {
  // A value that _findfirst is not expected to give, so the check for 0 proves that the handle was
  // really set.
  long h = -2;
  const auto txt = walk(folder_ + "/*.txt", &h);
  EXPECT_EQ(0, h);
  ASSERT_EQ(3u, txt.size());
  EXPECT_EQ("a.txt", txt[0].name);
  EXPECT_FALSE(txt[0].directory);
  EXPECT_EQ("b.txt", txt[1].name);
  EXPECT_EQ("sub.txt", txt[2].name);
  EXPECT_TRUE(txt[2].directory);
  // The walk's end closed the listing; closing it again changes nothing.
  EXPECT_EQ(TRUE, _findclose(reinterpret_cast<HANDLE>(static_cast<intptr_t>(h))));

  const auto logs = walk(folder_ + "/*.log", &h);
  EXPECT_EQ(0, h);  // the freed slot is handed out again
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ("c.log", logs[0].name);
}

TEST_F(ListingTest, EntryRecordCarriesTheStatus) {
  _finddata_t fi{};
  // Matches b.txt alone, so the first step after it already reaches the end.
  long h = _findfirst((folder_ + "/b.*").c_str(), &fi);
  ASSERT_EQ(0, h);
  EXPECT_STREQ("b.txt", fi.name);
  EXPECT_EQ(2, fi.statbuf.st_size);
  // The creation time is filled from st_ctime, which on Linux is the last status change and not
  // the time the file was made.
  EXPECT_EQ(fi.statbuf.st_ctime, fi.time_create);
  EXPECT_EQ(fi.statbuf.st_atime, fi.time_access);
  EXPECT_NE(nullptr, fi.dp);
  EXPECT_EQ(-1, _findnext(h, &fi));
  // Reaching the end closes the directory and clears the pointer in the caller's record, as a
  // refused _findfirst does too.
  EXPECT_EQ(nullptr, fi.dp);
}

TEST_F(ListingTest, NinthOpenListingIsRefusedAndFailuresKeepNothing) {
  // Taken before the first listing, so the later counts show exactly how many directories are held
  // open.
  const int fds = open_descriptors();
  std::vector<long> handles;
  for (int i = 0; i < FILELIST_SLOTS; ++i) {
    _finddata_t fi{};
    // The pattern matches several entries, so each listing stays open after its first and keeps
    // its slot; handles come out as 0, 1, 2 and so on.
    handles.push_back(_findfirst((folder_ + "/*").c_str(), &fi));
    EXPECT_EQ(i, handles.back());
  }
  _finddata_t fi{};
  EXPECT_EQ(-1, _findfirst((folder_ + "/*").c_str(), &fi));
  EXPECT_EQ(nullptr, fi.dp);
  // One descriptor for each open listing and none for the refused one.
  EXPECT_EQ(fds + FILELIST_SLOTS, open_descriptors());

  // A closed slot is the next one handed out.
  _findclose(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handles[5])));
  EXPECT_EQ(5, _findfirst((folder_ + "/a.*").c_str(), &fi));
  // Slot 5 now belongs to the a.* listing, and its number is still in the vector, so this loop
  // closes that one along with the rest.
  for (auto h = handles.rbegin(); h != handles.rend(); ++h) _findclose(reinterpret_cast<HANDLE>(static_cast<intptr_t>(*h)));
  EXPECT_EQ(fds, open_descriptors());

  // A pattern that matches nothing keeps neither a slot nor the directory.
  EXPECT_EQ(-1, _findfirst((folder_ + "/*.none").c_str(), &fi));
  EXPECT_EQ(nullptr, fi.dp);
  EXPECT_EQ(fds, open_descriptors());
  // After the failed search every slot can be had again, from 0 upwards, which would not work if
  // the failure had kept one.
  for (int i = 0; i < FILELIST_SLOTS; ++i) EXPECT_EQ(i, _findfirst((folder_ + "/*").c_str(), &fi));
  // The test and the step are one expression: the body sees the last slot first and 0 last, then
  // the loop ends.
  for (long h = FILELIST_SLOTS; h-- > 0;) _findclose(reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)));
  EXPECT_EQ(fds, open_descriptors());
}

TEST_F(ListingTest, MissingFolderIsReportedOnTheDebugOutput) {
  _finddata_t fi{};
  const std::string missing = dir_.path() + "/nowhere";
  testing::internal::CaptureStdout();
  // The folder part of the pattern does not exist. The caller gets the same -1 as for no match;
  // just the warning tells the two apart.
  EXPECT_EQ(-1, _findfirst((missing + "/*.CFG").c_str(), &fi));
  const std::string out = captured_console();
  EXPECT_NE(std::string::npos, out.find("WARNING: Cannot open directory " + missing + " ")) << out;
}

// The record's name holds 99 characters: longer names are skipped, never cut.
TEST_F(ListingTest, NamesThatDoNotFitAreSkipped) {
  // 96 letters and ".txt" make 100 characters, one more than fits; the next name has 95 letters
  // and so exactly 99.
  const std::string longname = std::string(96, 'x') + ".txt";  // 100 characters
  touch(folder_ + "/" + longname);
  const std::string fits = std::string(95, 'w') + ".txt";  // 99 characters
  touch(folder_ + "/" + fits);
  testing::internal::CaptureStdout();
  const auto txt = walk(folder_ + "/*.txt");
  const std::string out = captured_console();
  // a.txt, b.txt, sub.txt and the name of 99 characters; the longer one leaves a message behind
  // but no entry and does not end the walk.
  ASSERT_EQ(4u, txt.size());
  EXPECT_EQ("a.txt", txt[0].name);
  EXPECT_EQ("b.txt", txt[1].name);
  EXPECT_EQ("sub.txt", txt[2].name);
  EXPECT_EQ(fits, txt[3].name);
  EXPECT_NE(std::string::npos, out.find("name too long")) << out;

  const int fds = open_descriptors();
  _finddata_t fi{};
  testing::internal::CaptureStdout();
  // Here the skipped name is the only match, so the search has to fail like one without any match
  // and give its directory back.
  EXPECT_EQ(-1, _findfirst((folder_ + "/xx*").c_str(), &fi));
  captured_console();
  EXPECT_EQ(fds, open_descriptors());
}

TEST_F(ListingTest, StepsOnFinishedOrInvalidListingsAreHarmless) {
  _finddata_t fi{};
  long h = _findfirst((folder_ + "/c.*").c_str(), &fi);
  ASSERT_EQ(0, h);
  EXPECT_EQ(-1, _findnext(h, &fi));
  // The listing was closed by the step before; asking again gives the same -1 and touches nothing.
  EXPECT_EQ(-1, _findnext(h, &fi));
  EXPECT_EQ(-1, _findnext(-1, &fi));
  // One past the last valid handle; with -1 above it covers both ends of the range.
  EXPECT_EQ(-1, _findnext(FILELIST_SLOTS, &fi));
  EXPECT_EQ(TRUE, _findclose(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1))));
  EXPECT_EQ(TRUE, _findclose(reinterpret_cast<HANDLE>(static_cast<intptr_t>(99))));
  EXPECT_EQ(0, _findfirst((folder_ + "/c.*").c_str(), &fi));
  // Handles are slot numbers turned into pointers, so nullptr is slot 0 and closes the listing
  // just opened.
  _findclose(nullptr);
}

TEST_F(ListingTest, OverlongPatternIsRefused) {
  _finddata_t fi{};
  // The stars alone reach the limit and the folder comes on top. A pattern cut to size would still
  // match the files here, so -1 shows that it was refused.
  const std::string pattern = folder_ + "/" + std::string(FILELIST_PATTERN_MAX, '*');
  EXPECT_EQ(-1, _findfirst(pattern.c_str(), &fi));
}

// ---- Accounting ----

TEST_F(FileuserTest, AccountedOpenCountsAndCloseReleases) {
  touch(sys("ONE.TXT"), "1");
  // The counts are kept per thread, indexed by this number. Tests compare with the count at their
  // start, not with zero.
  const DWORD thid = fileuser_thid();
  const SHORT before = fileuser_count[thid];
  FILE* a = _file_open(0, "ONE.TXT", "r", QMX_HERE);
  // Takes a complete path where _file_open takes a bare name; both count alike, so two opens of
  // the same file add 2.
  FILE* b = _file_open_path(0, sys("ONE.TXT").c_str(), "r", QMX_HERE);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(before + 2, fileuser_count[thid]);
  _file_close(0, a, QMX_HERE);
  _file_close(0, b, QMX_HERE);
  EXPECT_EQ(before, fileuser_count[thid]);

  // The raw pair goes past the accounting: the count does not move, and the file has to be closed
  // with the raw close.
  FILE* raw = _file_open_raw(0, "ONE.TXT", "r", QMX_HERE);
  ASSERT_NE(nullptr, raw);
  EXPECT_EQ(before, fileuser_count[thid]);
  _file_close_raw(0, raw, QMX_HERE);
}

// A file held open by A delays B's exclusive hold until A closes it; then C's open
// waits until B releases the hold.
TEST_F(FileuserTest, ExclusiveHoldWaitsForOpenFilesAndHoldsOffNewOpens) {
  touch(sys("A.TXT"), "a");
  // Each flag is set by one thread and waited on by another, which fixes the order: A opens, B
  // asks for the hold, A closes, B gets it, C tries to open, B releases, C gets through.
  std::atomic<bool> a_open{false}, a_release{false}, b_holds{false}, b_release{false}, c_open{false}, c_done{false};

  std::thread a([&] {
    FILE* fp = _file_open(0, "A.TXT", "r", QMX_HERE);
    a_open = fp != nullptr;
    wait_until(a_release);
    if (fp) _file_close(0, fp, QMX_HERE);
  });
  ASSERT_TRUE(wait_until(a_open));

  std::thread b([&] {
    fileuser_open_w();
    b_holds = true;
    wait_until(b_release);
    fileuser_close_w();
  });
  // B has this long to get through wrongly. The sleep can let an error slip by, but it cannot fail
  // code that waits as it should.
  std::this_thread::sleep_for(kHoldOff);
  EXPECT_FALSE(b_holds.load()) << "the exclusive hold did not wait for the open file";
  a_release = true;
  EXPECT_TRUE(wait_until(b_holds));

  std::thread c([&] {
    FILE* fp = _file_open(0, "C.TXT", "w", QMX_HERE);
    // Set once the open has returned, whether or not it gave a file, because the test is about the
    // waiting.
    c_open = true;
    if (fp) _file_close(0, fp, QMX_HERE);
    c_done = true;
  });
  std::this_thread::sleep_for(kHoldOff);
  EXPECT_FALSE(c_open.load()) << "an accounted open got through the exclusive hold";
  b_release = true;
  EXPECT_TRUE(wait_until(c_done));
  a.join();
  b.join();
  c.join();
  // Mode "w" creates the file, so its presence shows that C's open succeeded in the end and did
  // not just return.
  EXPECT_TRUE(fs::exists(sys("C.TXT")));
}

TEST_F(FileuserTest, ThreadsOpenAndCloseWithoutWaitingForEachOther) {
  touch(sys("X.TXT"), "x");
  std::atomic<bool> a_open{false}, a_release{false}, b_done{false};
  std::thread a([&] {
    FILE* fp = _file_open(0, "X.TXT", "r", QMX_HERE);
    a_open = true;
    wait_until(a_release);
    if (fp) _file_close(0, fp, QMX_HERE);
  });
  ASSERT_TRUE(wait_until(a_open));
  std::thread b([&] {
    FILE* fp = _file_open(0, "X.TXT", "r", QMX_HERE);
    if (fp) _file_close(0, fp, QMX_HERE);
    b_done = true;
  });
  // A still has the file open at this point, as a_release is set only afterwards, so B can finish
  // only if the two opens do not shut each other out.
  EXPECT_TRUE(wait_until(b_done));
  a_release = true;
  a.join();
  b.join();
}

TEST_F(FileuserTest, FailedOpenHoldsNoLock) {
  EXPECT_EQ(nullptr, _file_open(0, "MISSING.TXT", "r", QMX_HERE));
  std::atomic<bool> held{false};
  // Has to be another thread: the thread that made the failed open could take the exclusive hold
  // even with a file of its own open, and a lock left behind would go unseen.
  std::thread other([&] {
    fileuser_open_w();
    held = true;
    fileuser_close_w();
  });
  EXPECT_TRUE(wait_until(held));
  other.join();
}

TEST_F(FileuserTest, OwnThreadMayTakeTheExclusiveHoldWithFilesOpen) {
  touch(sys("OWN.TXT"), "o");
  FILE* fp = _file_open(0, "OWN.TXT", "r", QMX_HERE);
  ASSERT_NE(nullptr, fp);
  // If the hold waited for the caller's own open file, this would never return, as the close comes
  // after it on the same thread.
  fileuser_open_w();
  fileuser_close_w();
  _file_close(0, fp, QMX_HERE);
}

TEST_F(FileuserTest, ExclusiveHoldSuspendsAndResumesTheDebugFile) {
  ASSERT_NE(nullptr, debug_file_open("w"));
  // The variant without a stamp, so that the final comparison can be with plain text.
  dbf_printf2("one ");
  fileuser_open_w();
  EXPECT_EQ(DFS_SUSPEND, debug_file_state);
  EXPECT_EQ(nullptr, fp_debug);
  fileuser_close_w();
  EXPECT_EQ(DFS_OPEN, debug_file_state);
  // The first text is still in the file at the end, so the debug file was reopened for appending
  // and not started afresh.
  dbf_printf2("two");
  EXPECT_EQ("one two", read_file(dir_.path() + "/home/QMXLOG/debug.txt"));
}

TEST_F(FileuserTest, DescriptorOpenKeepsTheLockUntilItsClose) {
  touch(sys("UB.TXT"), "12345");
  const DWORD thid = fileuser_thid();
  const SHORT before = fileuser_count[thid];
  int h = file_open_ub(0, "UB.TXT", O_RDONLY);
  ASSERT_GT(h, 0);
  // This route leaves the thread's count alone although it holds the lock until file_close_ub, so
  // the count does not show that something is open.
  EXPECT_EQ(before, fileuser_count[thid]);
  char buf[8] = {};
  EXPECT_EQ(5, read(h, buf, sizeof buf));
  file_close_ub(0, h);

  // A failed open (-1) still holds the lock until file_close_ub.
  EXPECT_EQ(-1, file_open_ub(0, "NOTHERE.TXT", O_RDONLY));
  std::atomic<bool> held{false};
  std::thread other([&] {
    fileuser_open_w();
    held = true;
    fileuser_close_w();
  });
  // Gives the other thread time to take the hold wrongly, while the failed open should still keep
  // it out.
  std::this_thread::sleep_for(kHoldOff);
  EXPECT_FALSE(held.load());
  // There is no descriptor to close; the call is made just to release the lock, after which the
  // waiting thread gets through.
  file_close_ub(0, -1);
  EXPECT_TRUE(wait_until(held));
  other.join();
}

TEST_F(FileuserTest, EnterAndLeaveCountWithoutAFile) {
  const DWORD thid = fileuser_thid();
  const SHORT before = fileuser_count[thid];
  // Enters may be nested: two add 2 to the count and need two leaves.
  fileuser_enter(0);
  fileuser_enter(0);
  EXPECT_EQ(before + 2, fileuser_count[thid]);
  fileuser_leave(0);
  fileuser_leave(0);
  EXPECT_EQ(before, fileuser_count[thid]);
  // Takes and releases the shared side without touching the count, unlike fileuser_enter.
  fileuser_open_r(0);
  EXPECT_EQ(before, fileuser_count[thid]);
  fileuser_close_r(0);
}

// ---- Misuse: FATAL reports (each in a child: the fatal switch stops the process) ----

struct MisuseCase {
  const char* name;
  // Runs twice, each time in a child of its own, so it may leave files and locks in any state.
  void (*body)();
  const char* pattern;  // searched in the child's output; "<tid>" is the thread number
};

// The file and line passed in come back in the report, followed by :1 for a null pointer and :2
// for a file this thread did not open through the accounting. The 100-character path is the system
// path, one slash and the rest in 'p'; its length is worked out when the case runs, not when the
// table is built.
const MisuseCase kMisuseCases[] = {
    {"close_null", [] { _file_close(0, nullptr, "caller.cpp", 12); }, "FATAL: caller\\.cpp-12 file_close\\(\\):1"},
    {"close_without_open",
     [] {
       // Opened with plain fopen, so the accounting knows nothing of it when it is closed.
       FILE* fp = fopen("/dev/null", "r");
       _file_close(0, fp, "caller.cpp", 13);
     },
     "fp=-?[0-9]+ thid=<tid> [\\s\\S]*FATAL: caller\\.cpp-13 file_close\\(\\):2"},
    {"leave_without_enter", [] { fileuser_leave(0); }, "FATAL: fileuser\\.cpp-[0-9]+ file_close\\(\\)"},
    {"path_of_100", [] { fclose(_file_open(0, std::string(100 - strlen(fileuser_system_path) - 1, 'p').c_str(), "w", QMX_HERE)); },
     "FATAL: fileuser\\.cpp-[0-9]+ "},
    {"mode_of_10", [] { fclose(_file_open(0, "MODE.TXT", "w         ", QMX_HERE)); }, "FATAL: fileuser\\.cpp-[0-9]+ "},
};

class FileuserMisuse : public FileuserTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(FileuserMisuse, ReportsFatalAndStopsWithTheSwitchOn) {
  const MisuseCase& c = GetParam();
  std::string pattern = c.pattern;
  // Puts the thread number in place of the five characters "<tid>". It is taken in the parent,
  // before the child starts.
  if (size_t at = pattern.find("<tid>"); at != std::string::npos) pattern.replace(at, 5, tid_text());

  auto shown = run_in_child([&] {
    // With the switch off, the report is printed and the call returns, so the line after it has to
    // show up too; with the switch on, the process ends inside body().
    error_fatal = FALSE;
    c.body();
    printf("\ncarried on");
  });
  ASSERT_TRUE(shown.exited);
  EXPECT_TRUE(std::regex_search(shown.output, std::regex(pattern))) << shown.output;
  EXPECT_NE(std::string::npos, shown.output.find("\ncarried on")) << shown.output;

  auto stopped = run_in_child([&] {
    error_fatal = TRUE;
    c.body();
    printf("\ncarried on");
  });
  ASSERT_TRUE(stopped.exited);
  EXPECT_EQ(QMX_EXIT_FATAL, stopped.status);
  EXPECT_EQ(std::string::npos, stopped.output.find("\ncarried on"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FileuserMisuse, ::testing::ValuesIn(kMisuseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileuserTest, PathOfNinetyNineIsNotReportedAndLongPathsStillOpen) {
  // The 1 allows for the slash between folder and name, so the full path comes to 99 characters
  // here and to 100 with the extra letter.
  const std::string name99(99 - strlen(fileuser_system_path) - 1, 'n');
  const std::string name100 = name99 + "m";
  auto r = run_in_child([&] {
    error_fatal = FALSE;
    fclose(_file_open(0, name99.c_str(), "w", QMX_HERE));
    // Divides the output: the path of 99 must give no FATAL before this mark, and the path of 100
    // must give one after it.
    printf("\nfirst done");
    fclose(_file_open(0, name100.c_str(), "w", QMX_HERE));
  });
  ASSERT_TRUE(r.exited);
  const size_t first = r.output.find("\nfirst done");
  ASSERT_NE(std::string::npos, first);
  EXPECT_EQ(std::string::npos, r.output.substr(0, first).find("FATAL")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("FATAL", first)) << r.output;
  EXPECT_TRUE(fs::exists(sys(name99)));
  // The report does not prevent the open: the file behind the longer path is created all the same.
  EXPECT_TRUE(fs::exists(sys(name100)));
}

// ---- Root folder: ordinary files stay below the accounted-path limit ----

struct RootCase {
  const char* name;
  std::string root;
  bool accepted;
};

// Does not build on FileuserTest, because each case sets a root of its own; no folder is created,
// as only names are translated.
class FileuserRoot : public ::testing::TestWithParam<RootCase> {
 protected:
  void TearDown() override { qmx_root_set("/"); }
};

TEST_P(FileuserRoot, LongestAcceptedRootKeepsOrdinaryPathsShort) {
  const RootCase& c = GetParam();
  ASSERT_EQ(c.accepted, qmx_root_set(c.root.c_str()) == TRUE);
  // A refused root leaves nothing more to check, since the paths below would not be built on it.
  if (!c.accepted) return;
  const char* ordinary[] = {"C:/QMXBCKUP/CON2BKP.TXT", "debug.txt", "QMXARG.TXT", "C:/WINDEX.HTML", "bootctrl.bin",
                            "SNAPSHOT.bmp"};
  for (const char* name : ordinary) {
    char path[QMX_PATH_MAX];
    ASSERT_NE(0u, _fileuser_path_translate(path, sizeof path, name, QMX_HERE));
    // Strictly below the limit, for names with a drive letter as well as bare ones, even under the
    // longest root that is accepted.
    EXPECT_LT(strlen(path), FILEUSER_PATH_LIMIT) << path;
  }
}

// The slash counts towards the length: the longest case has QMX_ROOT_MAX characters in all and is
// accepted, and the next, one longer, is refused.
const RootCase kRootCases[] = {
    {"unit", "/", true},
    {"test_temp", "/tmp/qmxtXXXXXX", true},
    {"bundled_example", "/tmp/qmx-example", true},
    {"longest", "/" + std::string(QMX_ROOT_MAX - 1, 'r'), true},
    {"too_long", "/" + std::string(QMX_ROOT_MAX, 'r'), false},
};

INSTANTIATE_TEST_SUITE_P(Cases, FileuserRoot, ::testing::ValuesIn(kRootCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Paths and scripts ----

TEST_F(FileuserTest, StatAndPermissionPath) {
  touch(sys("STAT.TXT"), "abc");
  struct stat st;
  ASSERT_EQ(0, fileuser_stat("STAT.TXT", &st));
  EXPECT_EQ(3, st.st_size);
  EXPECT_NE(0, fileuser_stat("NOSTAT.TXT", &st));

  char saved[QMX_PATH_MAX];
  // Keeps the whole array, not just the text, so it can be put back byte for byte; both copies
  // need the array to be QMX_PATH_MAX bytes long.
  memcpy(saved, fileuser_cfg_path, sizeof saved);
  snprintf(fileuser_cfg_path, sizeof fileuser_cfg_path, "%s", "/home/CFG1");
  // The permissions path is derived from the configuration path and does not follow it by itself;
  // this call works it out again by adding /WAPI.
  fileuser_permission_path_update();
  EXPECT_STREQ("/home/CFG1/WAPI", fileuser_permissions_path);
  memcpy(fileuser_cfg_path, saved, sizeof saved);
}

struct ScriptCase {
  const char* name;
  std::vector<std::string> present;
  const char* interfaces;  // expected names ("" none)
  const char* rules;
};

class FileuserScripts : public FileuserTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(FileuserScripts, FirstPresentCandidateIsChosen) {
  const ScriptCase& c = GetParam();
  fs::create_directories(dir_.path() + "/usr/sbin");
  // The scripts are placed before fileuser_init, which does the look-up; a script created later
  // would not be seen by it.
  for (const auto& name : c.present) touch(dir_.path() + "/usr/sbin/" + name, "#!/bin/sh\n");
  testing::internal::CaptureStdout();
  fileuser_init();
  fileuser_script_path_dump();
  const std::string out = captured_console();
  EXPECT_STREQ(c.interfaces, fileuser_script_interfaces_set_filename);
  EXPECT_STREQ(c.rules, fileuser_script_modify_rules_filename);

  struct Check {
    const char* found;
    const char* warning;
    const char* dump;
  };
  // The two look-ups are checked alike and apart from each other, so a missing rules script must
  // not affect the interfaces one.
  const Check checks[] = {{c.interfaces, "\"interfaces set\" script not found !", "interfaces set script: "},
                          {c.rules, "\"modify rules\" script not found !", "modify rules script: "}};
  for (const Check& k : checks) {
    // An empty name means that no script was found. Then the warning and "not found" are expected;
    // otherwise the chosen name in both messages and no warning.
    if (*k.found) {
      EXPECT_NE(std::string::npos, out.find(std::string("using scriptname ") + k.found + " ")) << out;
      EXPECT_NE(std::string::npos, out.find(std::string(k.dump) + k.found + " ")) << out;
      EXPECT_EQ(std::string::npos, out.find(k.warning)) << out;
    } else {
      EXPECT_TRUE(std::regex_search(out, std::regex(std::string("WARNING: fileuser\\.cpp-[0-9]+ ") + k.warning))) << out;
      EXPECT_NE(std::string::npos, out.find(std::string(k.dump) + "not found ")) << out;
    }
  }
}

// With both candidates present, the qmx_ name wins. In the first and last rows one kind is missing
// altogether, so a found and a missing script turn up in the same run.
const ScriptCase kScriptCases[] = {
    {"only_second_interfaces_candidate", {"interfaces_set"}, "interfaces_set", ""},
    {"first_candidates_win",
     {"qmx_interfaces_set.sh", "interfaces_set", "qmx_modify_rules.sh", "modify_rules"},
     "qmx_interfaces_set.sh",
     "qmx_modify_rules.sh"},
    {"none", {}, "", ""},
    {"only_rules", {"modify_rules"}, "", "modify_rules"},
};

// The row's name ends the test's name, so rows need different names made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FileuserScripts, ::testing::ValuesIn(kScriptCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace QMX_UNITY_ID
