// Win32- and DOS-style shims: calendar time through the clock seam (the host clock is
// never set), file and directory calls in a temporary root, sockets, DOS helpers.
#include "platform/sysport.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dbgout.h"
#include "platform/keyboard.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "platform/timebase.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::run_in_child;
using qmxtest::TempDir;

// Reports and debug lines need the debug-output locks set up once per process.
void ensure_debug_init() {
  // The guard makes a repeated call harmless, so fixtures and helpers can call this without
  // tracking who came first.
  if (!debug_init_done) debug_init();
}

// Runs fn in a child whose console screen is on, so that reports and debug lines
// reach standard output and can be read back.
qmxtest::ChildResult run_with_console(const std::function<void()>& fn) {
  // The locks are set up in the parent before the child starts, because fn may report at once.
  ensure_debug_init();
  return run_in_child([&] {
    // The screen must be on before fn runs, otherwise its reports would not reach the output that
    // the caller inspects.
    scr_init(0);
    fn();
  });
}

// ---------------------------------------------------------------------------
// Clock seam

struct timeval g_now;
// Holds the last value passed to fake_set, so a test can compare what was written with what g_now
// holds.
struct timeval g_set;
// Counts the calls to fake_set, including those it is told to refuse.
int g_set_calls;
// The value fake_set returns: 0 accepts the new time, -1 plays a host that refuses it.
int g_set_result;

// Time stands still between calls: the clock moves when a test assigns g_now and at no other
// moment, so two reads in one test see the same instant.
int fake_get(struct timeval* tv) {
  *tv = g_now;
  return 0;
}
// Records the request but leaves g_now alone. The round-trip tests depend on this, since they
// compare g_set with the unchanged g_now after the call.
int fake_set(const struct timeval* tv) {
  ++g_set_calls;
  g_set = *tv;
  return g_set_result;
}

// Sets TZ for the test and restores it (and the library's zone) afterwards.
class TzGuard {
 public:
  // Construct the guard before calling at_local, because mktime reads the zone in force at that
  // moment. In POSIX zone strings the sign is reversed: "QMX-5:30" is ahead of UTC by 5:30 and
  // "QMX+8" is 8 hours behind it.
  explicit TzGuard(const char* tz) {
    const char* old = getenv("TZ");
    // Remembers whether TZ was set at all, because an unset TZ and an empty one are different
    // states to restore.
    had_ = old != nullptr;
    // The text is copied before setenv runs, since the pointer from getenv may no longer be valid
    // once the variable changes.
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    // Makes the C library reread TZ now; changing the variable alone need not affect later
    // conversions.
    tzset();
  }
  ~TzGuard() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    // The library caches the zone, so it has to reread the restored value too, or later tests
    // would run in this test's zone.
    tzset();
  }
  // A copy would restore TZ a second time when it is destroyed, possibly over a zone set in
  // between.
  TzGuard(const TzGuard&) = delete;
  TzGuard& operator=(const TzGuard&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// Fixture that swaps the clock functions behind the shims for fake_get and fake_set. Tests place
// the clock with at_local or at_utc, call a shim, then look at the record it filled in or at
// g_set.
class FakeClock : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real functions are saved before they are replaced, so that TearDown can put them back.
    saved_ = sysport_clock;
    sysport_clock = SYSPORT_CLOCK_OPS{.get = fake_get, .set = fake_set};
    // The fake clock lives in globals shared by all tests of this fixture, so a refusal or a count
    // left by one test must be cleared before the next.
    g_now = {};
    g_set = {};
    g_set_calls = 0;
    g_set_result = 0;
  }
  void TearDown() override { sysport_clock = saved_; }
  // Puts the fake clock at a local time.
  static void at_local(int year, int month, int day, int hour, int minute, int second, int ms) {
    struct tm tmv {};
    tmv.tm_year = year - 1900;
    tmv.tm_mon = month - 1;
    tmv.tm_mday = day;
    tmv.tm_hour = hour;
    tmv.tm_min = minute;
    tmv.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies, instead of being told that it does
    // not.
    tmv.tm_isdst = -1;
    // mktime reads the fields in the current zone, so the same arguments give different instants
    // under different TzGuards.
    g_now.tv_sec = mktime(&tmv);
    // For ms = 250 this stores 250499 microseconds, and the shims must still show 250 ms.
    g_now.tv_usec = ms * 1000 + 499;  // sub-millisecond part is dropped
  }
  static void at_utc(int year, int month, int day, int hour, int minute, int second, int ms) {
    struct tm tmv {};
    tmv.tm_year = year - 1900;
    tmv.tm_mon = month - 1;
    tmv.tm_mday = day;
    tmv.tm_hour = hour;
    tmv.tm_min = minute;
    tmv.tm_sec = second;
    // timegm ignores TZ, so this places the same instant whichever TzGuard is active.
    g_now.tv_sec = timegm(&tmv);
    // Unlike at_local, this adds no sub-millisecond part, so a test can expect tv_usec to come
    // back exactly.
    g_now.tv_usec = ms * 1000;
  }
  SYSPORT_CLOCK_OPS saved_;
};

// One instant with the fields and texts the shims must produce for it. The tests read the numbers
// as local time or as UTC, depending on whether they pass them to at_local or at_utc.
struct CalendarCase {
  int year, month, day, hour, minute, second, ms;
  int day_of_week;  // Sunday 0
  const char* date;
  const char* time;
};

// The rows cover a leap day at midnight, the last millisecond of a year and single-digit fields
// that need zero padding. Each day of the week is the true one for its date, for example
// 2025-01-05 is a Sunday, so 0.
const CalendarCase kCalendar[] = {
    {2025, 1, 5, 14, 3, 9, 250, 0, "2025-01-05", "14:03:09"},
    {2024, 2, 29, 0, 0, 0, 0, 4, "2024-02-29", "00:00:00"},
    {1999, 12, 31, 23, 59, 59, 999, 5, "1999-12-31", "23:59:59"},
    {2030, 7, 1, 9, 5, 7, 1, 1, "2030-07-01", "09:05:07"},
    {2001, 10, 13, 12, 30, 45, 500, 6, "2001-10-13", "12:30:45"},
};

// Uses EXPECT rather than ASSERT, so one run lists all the wrong fields. The caller's SCOPED_TRACE
// tells which row they belong to.
template <typename Case>
void expect_calendar_fields(const Case& c, const SYSTEMTIME& st) {
    EXPECT_EQ(c.year, st.wYear);
    EXPECT_EQ(c.month, st.wMonth);
    EXPECT_EQ(c.day, st.wDay);
    EXPECT_EQ(c.day_of_week, st.wDayOfWeek);
    EXPECT_EQ(c.hour, st.wHour);
    EXPECT_EQ(c.minute, st.wMinute);
    EXPECT_EQ(c.second, st.wSecond);
    EXPECT_EQ(c.ms, st.wMilliseconds);
}

TEST_F(FakeClock, LocalTimeFieldsAndTexts) {
  for (const auto& c : kCalendar) {
    SCOPED_TRACE(c.date);
    at_local(c.year, c.month, c.day, c.hour, c.minute, c.second, c.ms);
    SYSTEMTIME st{};
    GetLocalTime(&st);
    expect_calendar_fields(c, st);
    // Exactly large enough: ten characters such as 2025-01-05 and the terminator. The time buffer
    // below likewise holds eight characters and the terminator.
    char date[11];
    char time[9];
    // Compares addresses: the function must return the caller's buffer. The text is checked
    // separately on the next line.
    EXPECT_EQ(date, _strdate(date));
    EXPECT_STREQ(c.date, date);
    EXPECT_EQ(time, _strtime(time));
    EXPECT_STREQ(c.time, time);
  }
}

TEST_F(FakeClock, SystemTimeIsUtcWhateverTheZone) {
  TzGuard tz("QMX-5:30");  // local = UTC + 5:30
  for (const auto& c : kCalendar) {
    SCOPED_TRACE(c.date);
    at_utc(c.year, c.month, c.day, c.hour, c.minute, c.second, c.ms);
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    expect_calendar_fields(c, utc);
    SYSTEMTIME local{};
    GetLocalTime(&local);
    const int utc_minutes = c.hour * 60 + c.minute;
    const int local_minutes = local.wHour * 60 + local.wMinute;
    // 330 is the zone offset in minutes, and the modulo handles the change of day. 14:03 UTC is
    // 843, plus 330 gives 1173, or 19:33. 23:59 is 1439, plus 330 gives 1769, which wraps to 329,
    // or 05:29 the next day.
    EXPECT_EQ((utc_minutes + 330) % 1440, local_minutes);
  }
}

TEST_F(FakeClock, SetLocalTimeRoundTripsTheClock) {
  // One zone at UTC, one ahead of it by a part of an hour and one behind it, so an offset applied
  // with the wrong sign or in whole hours shows up.
  for (const char* zone : {"UTC0", "QMX-5:30", "QMX+8"}) {
    TzGuard tz(zone);
    for (const auto& c : kCalendar) {
      SCOPED_TRACE(std::string(zone) + " " + c.date);
      at_local(c.year, c.month, c.day, c.hour, c.minute, c.second, c.ms);
      SYSTEMTIME st{};
      GetLocalTime(&st);
      // Reset for each row, so the check below means exactly one clock write per call.
      g_set_calls = 0;
      ASSERT_EQ(TRUE, SetLocalTime(&st));
      EXPECT_EQ(1, g_set_calls);
      EXPECT_EQ(g_now.tv_sec, g_set.tv_sec);
      // Compared with the table rather than g_now.tv_usec, which carries the extra 499
      // microseconds from at_local. SYSTEMTIME holds whole milliseconds, so 250499 comes back as
      // 250000.
      EXPECT_EQ(c.ms * 1000, g_set.tv_usec);
    }
  }
}

// A record read with GetSystemTime and written back with SetSystemTime must leave the
// clock where it was, also away from UTC.
TEST_F(FakeClock, SetSystemTimeRoundTripsInUtc) {
  // A zone away from UTC is essential here: at UTC a setter that read the record as local time
  // would still pass.
  TzGuard tz("QMX-5:30");
  for (const auto& c : kCalendar) {
    SCOPED_TRACE(c.date);
    at_utc(c.year, c.month, c.day, c.hour, c.minute, c.second, c.ms);
    SYSTEMTIME st{};
    GetSystemTime(&st);
    ASSERT_EQ(TRUE, SetSystemTime(&st));
    EXPECT_EQ(g_now.tv_sec, g_set.tv_sec);
    // An exact match is possible because at_utc stores whole milliseconds.
    EXPECT_EQ(g_now.tv_usec, g_set.tv_usec);
  }
}

TEST_F(FakeClock, SetLocalTimeReportsARefusedClock) {
  at_local(2025, 1, 5, 14, 3, 9, 250);
  SYSTEMTIME st{};
  GetLocalTime(&st);
  // Both setters must pass the clock's refusal on as FALSE. The count of 2 shows that each one did
  // ask the clock and did not fail earlier.
  g_set_result = -1;
  EXPECT_EQ(FALSE, SetLocalTime(&st));
  EXPECT_EQ(FALSE, SetSystemTime(&st));
  EXPECT_EQ(2, g_set_calls);
}

TEST_F(FakeClock, SetLocalTimeCarriesWholeSecondsOfMilliseconds) {
  at_local(2025, 1, 5, 14, 3, 9, 0);
  SYSTEMTIME st{};
  GetLocalTime(&st);
  st.wMilliseconds = 2750;
  ASSERT_EQ(TRUE, SetLocalTime(&st));
  // 2750 ms is 2 whole seconds and 750 ms, so the seconds go up by 2 and 750000 microseconds
  // remain. A timeval's microsecond part must stay below 1000000, so the excess cannot be left
  // there.
  EXPECT_EQ(g_now.tv_sec + 2, g_set.tv_sec);
  EXPECT_EQ(750000, g_set.tv_usec);
}

TEST_F(FakeClock, SetLocalTimeNormalisesFieldsAsTheCalendarDoes) {
  TzGuard tz("UTC0");
  // 32 January is 1 February; 24:00 is midnight of the next day.
  const SYSTEMTIME st{2025, 1, 0, 32, 24, 0, 0, 0};
  ASSERT_EQ(TRUE, SetLocalTime(&st));
  // Works out the expected instant after the call. This moves g_now and leaves g_set as the setter
  // wrote it; at UTC0 local time and UTC agree.
  at_utc(2025, 2, 2, 0, 0, 0, 0);
  EXPECT_EQ(g_now.tv_sec, g_set.tv_sec);
}

// Joins the two halves into one 64-bit count. The high half is widened before the shift, because
// shifting a 32-bit value by 32 is undefined.
uint64_t file_time_value(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

TEST_F(FakeClock, SystemTimeToFileTimeCountsFromTheEpoch) {
  for (const char* zone : {"UTC0", "QMX-5:30"}) {
    TzGuard tz(zone);
    for (const auto& c : kCalendar) {
      SCOPED_TRACE(std::string(zone) + " " + c.date);
      at_local(c.year, c.month, c.day, c.hour, c.minute, c.second, c.ms);
      SYSTEMTIME st{};
      GetLocalTime(&st);
      FILETIME ft{};
      ASSERT_EQ(TRUE, SystemTimeToFileTime(&st, &ft));
      // The unit is 100 ns, so a second is 10000000 units and a millisecond is 10000. The count
      // starts at the Unix epoch of 1970, as tv_sec does, not at 1601 as on Windows, so these
      // values must not be mixed with real Windows file times.
      EXPECT_EQ(static_cast<uint64_t>(g_now.tv_sec) * 10000000ull + static_cast<uint64_t>(c.ms) * 10000ull,
                file_time_value(ft));
    }
  }
}

TEST_F(FakeClock, FileTimeOfMillisecondsIsTenThousandUnitsEach) {
  SYSTEMTIME a{2025, 1, 0, 5, 14, 3, 9, 0};
  SYSTEMTIME b = a;
  b.wMilliseconds = 999;
  FILETIME fa{}, fb{};
  ASSERT_EQ(TRUE, SystemTimeToFileTime(&a, &fa));
  ASSERT_EQ(TRUE, SystemTimeToFileTime(&b, &fb));
  // Both records name the same second, so zone and date cancel out and 999 * 10000 = 9990000
  // remains.
  EXPECT_EQ(9990000u, file_time_value(fb) - file_time_value(fa));
}

// SystemTimeToFileTime reads a local record; FileTimeToSystemTime gives the same
// instant back in UTC, the record GetSystemTime shows at that moment.
TEST_F(FakeClock, FileTimeBackToUtcRecord) {
  TzGuard tz("QMX+3");
  for (const auto& c : kCalendar) {
    SCOPED_TRACE(c.date);
    at_local(c.year, c.month, c.day, c.hour, c.minute, c.second, c.ms);
    SYSTEMTIME local{}, utc{};
    GetLocalTime(&local);
    GetSystemTime(&utc);
    FILETIME ft{};
    ASSERT_EQ(TRUE, SystemTimeToFileTime(&local, &ft));
    SYSTEMTIME back{};
    ASSERT_EQ(TRUE, FileTimeToSystemTime(&ft, &back));
    // A comparison of whole records also covers the day of the week, which FileTimeToSystemTime
    // has to work out because a FILETIME does not carry it.
    EXPECT_EQ(0, memcmp(&utc, &back, sizeof back));
  }
}

TEST(SysportTime, FileTimeBeforeTheEpochIsRefused) {
  TzGuard tz("UTC0");
  const SYSTEMTIME st{1960, 6, 0, 1, 12, 0, 0, 0};
  // Recognisable values placed beforehand, so the checks below can tell an untouched output from
  // one that was cleared.
  FILETIME ft{0x11111111u, 0x22222222u};
  // June 1960 lies before 1970, so its count would be negative, which the unsigned halves of a
  // FILETIME cannot express.
  EXPECT_EQ(FALSE, SystemTimeToFileTime(&st, &ft));
  EXPECT_EQ(0x11111111u, ft.dwLowDateTime);
  EXPECT_EQ(0x22222222u, ft.dwHighDateTime);
}

TEST(SysportTime, DosDateTimeToFileTimeDoesNothing) {
  FILETIME ft{0x11111111u, 0x22222222u};
  // Returns FALSE and leaves the output alone, so a caller has to test the result before using the
  // FILETIME.
  EXPECT_EQ(FALSE, DosDateTimeToFileTime(0x5A21, 0x7C00, &ft));
  EXPECT_EQ(0x11111111u, ft.dwLowDateTime);
  EXPECT_EQ(0x22222222u, ft.dwHighDateTime);
}

TEST(SysportTime, TickCountIsTwiceTheMillisecondTick) {
  for (int i = 0; i < 3; ++i) {
    // The tick may advance during the test, so the stamp is held between two readings instead of
    // being compared with one. If before is 100 and after is 101, stamp may be 200 or 202.
    const DWORD before = read_timer_tick();
    const DWORD stamp = GetTickCount();
    const DWORD after = read_timer_tick();
    // Doubling a whole tick count gives an even number, so GetTickCount advances in steps of 2.
    EXPECT_EQ(0u, stamp % 2);
    EXPECT_LE(before * 2u, stamp);
    EXPECT_GE(after * 2u, stamp);
  }
}

// Many threads format the time at once: each text must be whole and right.
TEST_F(FakeClock, TimeTextsFromManyThreads) {
  // The clock is set before any thread starts and is not written again, so the threads can share
  // g_now without a lock.
  at_local(2025, 1, 5, 14, 3, 9, 250);
  std::vector<std::thread> threads;
  // Each thread counts into its own element, so no lock is needed. A vector of bool would pack the
  // flags into shared words and bring a data race.
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < 2000; ++i) {
        // Each turn has its own buffers, so a wrong text can come only from state shared inside
        // the shims.
        char date[11], time[9];
        SYSTEMTIME st{};
        GetLocalTime(&st);
        if (strcmp(_strdate(date), "2025-01-05") != 0 || strcmp(_strtime(time), "14:03:09") != 0 ||
            st.wMilliseconds != 250)
          ++bad[t];
      }
    });
  }
  // The counts may be read only after the join, which makes the threads' writes visible here.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(0, bad[t]) << "thread " << t;
}

// ---------------------------------------------------------------------------
// Files and directories: the unit's folders under a temporary root

std::string read_all(const std::string& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file. Use exists()
  // where the difference matters.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const std::string& text) {
  // Replaces a file that is already there, but does not create missing parent directories. The
  // stream is closed on return, so the text is in the file before the next call looks at it.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool exists(const std::string& path) {
  // lstat does not follow links, so a link counts as existing even when its target is gone.
  struct stat sb {};
  return lstat(path.c_str(), &sb) == 0;
}

// Fixture that points the program's root at a temporary directory, so translated names land there
// and not in the host's own folders. The root is a process-wide setting, which is why the previous
// one is kept and put back.
class FileRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_debug_init();
    // Read before the first assertion: TearDown runs even when SetUp fails, and it needs a valid
    // value to restore.
    saved_root_ = qmx_root_get();
    // With an empty path the names built below would begin at the host's real /root and /home, so
    // the test stops here.
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(qmx_root_set(dir_.path().c_str()));
    // The system directory, where most translated names end up. The log directory made on the next
    // line receives others, such as the .bmp file in the DeleteFile table.
    sys_ = dir_.path() + "/root/QMXSYS";
    ASSERT_EQ(0, system(("mkdir -p " + sys_ + " " + dir_.path() + "/home/QMXLOG").c_str()));
  }
  void TearDown() override { qmx_root_set(saved_root_.c_str()); }
  TempDir dir_;
  std::string sys_;
  std::string saved_root_;
};

TEST_F(FileRoot, CreateFileOpensReadOnlyAndCreatesWithMode0700) {
  const std::string path = dir_.path() + "/new.bin";
  // The mask is cleared so the file shows the mode that was really asked for. Under a mask of 077
  // a file created with 0777 would also appear as 0700.
  const mode_t old_mask = umask(0);
  HANDLE h = CreateFile(path.c_str(), 0x40000000u, 0, nullptr, 2, 0, nullptr);
  umask(old_mask);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ(TRUE, sysport_is_file_handle(h));
  struct stat sb {};
  ASSERT_EQ(0, stat(path.c_str(), &sb));
  EXPECT_EQ(0700u, sb.st_mode & 0777u);
  const int fd = sysport_file_descriptor(h);
  ASSERT_GE(fd, 0);
  // The access mode is a small field and O_RDONLY is 0, so it has to be cut out with O_ACCMODE and
  // compared, not tested as a flag. The nonzero access argument passed above makes no difference.
  EXPECT_EQ(O_RDONLY, fcntl(fd, F_GETFL) & O_ACCMODE);
  EXPECT_EQ(TRUE, sysport_file_close(h));
}

TEST_F(FileRoot, CreateFileKeepsAnExistingFileAndReadFileReadsIt) {
  const std::string path = dir_.path() + "/data.txt";
  write_all(path, "hello, file");
  HANDLE h = CreateFile(path.c_str(), 0, 0, nullptr, 0, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  char buf[64] = {};
  // A start value no read here could return, which proves the count is really written.
  DWORD got = 0xDEADBEEFu;
  EXPECT_EQ(TRUE, ReadFile(h, buf, 5, &got, nullptr));
  EXPECT_EQ(5u, got);
  EXPECT_EQ("hello", std::string(buf, got));
  // Asks for 64 bytes with 6 of the 11 left. A short read is a success, and it continues where the
  // first one stopped.
  EXPECT_EQ(TRUE, ReadFile(h, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(", file", std::string(buf, got));
  // The end of the file: success with nothing read.
  got = 0xDEADBEEFu;
  EXPECT_EQ(TRUE, ReadFile(h, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(0u, got);
  EXPECT_EQ(TRUE, sysport_file_close(h));
  EXPECT_EQ("hello, file", read_all(path));
}

TEST_F(FileRoot, CreateFileFailsWithTheInvalidHandle) {
  const std::string path = dir_.path() + "/missing-dir/x.txt";
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFile(path.c_str(), 0, 0, nullptr, 0, 0, nullptr));
  // A null name is refused in the same way as a path that cannot be opened.
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFile(nullptr, 0, 0, nullptr, 0, 0, nullptr));
  EXPECT_FALSE(exists(path));
}

// Regression: a failed read returned TRUE with a count of 0xFFFFFFFF.
TEST_F(FileRoot, ReadFileErrorGivesFalseAndZeroCount) {
  const std::string file = dir_.path() + "/w.txt";
  write_all(file, "abc");
  // The descriptors are opened directly because CreateFile opens for reading. Read fails on both:
  // one lacks read access, the other is a directory.
  const int write_only = open(file.c_str(), O_WRONLY);
  const int directory = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(write_only, 0);
  ASSERT_GE(directory, 0);
  struct {
    const char* what;
    HANDLE handle;
  } cases[] = {
      {"write-only descriptor", sysport_file_handle(write_only)},
      {"directory", sysport_file_handle(directory)},
      {"invalid handle", INVALID_HANDLE_VALUE},
      {"handle-table number", reinterpret_cast<HANDLE>(static_cast<uintptr_t>(2048))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char buf[8];
    // Starts at the wrong count named above, so an output that is left alone fails the test as
    // well.
    DWORD got = 0xFFFFFFFFu;
    EXPECT_EQ(FALSE, ReadFile(c.handle, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(0u, got);
    // The count pointer may be null; the call must still return FALSE and not write through it.
    EXPECT_EQ(FALSE, ReadFile(c.handle, buf, sizeof buf, nullptr, nullptr));
  }
  close(write_only);
  close(directory);
}

TEST(SysportFileHandle, FileHandlesNeverMeetHandleTableNumbers) {
  // Numbers below 32768 belong to the handle table. None of them may be taken for a file, and
  // trying to close one here must fail without touching any descriptor.
  for (uintptr_t n : {uintptr_t{0}, uintptr_t{1}, uintptr_t{2047}, uintptr_t{2048}, uintptr_t{32767}}) {
    HANDLE h = reinterpret_cast<HANDLE>(n);
    EXPECT_EQ(FALSE, sysport_is_file_handle(h)) << n;
    EXPECT_EQ(-1, sysport_file_descriptor(h)) << n;
    EXPECT_EQ(FALSE, sysport_file_close(h)) << n;
  }
  EXPECT_EQ(FALSE, sysport_is_file_handle(INVALID_HANDLE_VALUE));
  // A failed open can be wrapped without a separate check, because descriptor -1 turns into the
  // invalid handle.
  EXPECT_EQ(INVALID_HANDLE_VALUE, sysport_file_handle(-1));
  // This is pure conversion, so the descriptors need not be open. The values run from standard
  // input up to 1048576.
  for (int fd : {0, 1, 2, 3, 1023, 65535, 1 << 20}) {
    HANDLE h = sysport_file_handle(fd);
    EXPECT_EQ(TRUE, sysport_is_file_handle(h)) << fd;
    EXPECT_EQ(fd, sysport_file_descriptor(h)) << fd;
    // Past the table's numbers, and masked to the table's size it is record 0,
    // which the table never hands out.
    EXPECT_GE(reinterpret_cast<uintptr_t>(h), uintptr_t{32768}) << fd;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(h) & 32767u) << fd;
  }
  // Three values outside the valid set: the first two are above 32768 but have nonzero low 15 bits
  // (1 and 2048), while the last has clear low bits but is far too large to stand for a
  // descriptor.
  for (uintptr_t v : {uintptr_t{32769}, uintptr_t{65536 + 2048}, ~uintptr_t{0} - 32767})
    EXPECT_EQ(FALSE, sysport_is_file_handle(reinterpret_cast<HANDLE>(v))) << v;
}

TEST_F(FileRoot, FileCloseClosesOnlyTheDescriptor) {
  const std::string path = dir_.path() + "/c.txt";
  HANDLE h = CreateFile(path.c_str(), 0, 0, nullptr, 0, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  const int fd = sysport_file_descriptor(h);
  EXPECT_EQ(TRUE, sysport_file_close(h));
  // Cleared first, so that EBADF below is known to come from this fcntl call.
  errno = 0;
  EXPECT_EQ(-1, fcntl(fd, F_GETFD));
  EXPECT_EQ(EBADF, errno);
  EXPECT_TRUE(exists(path));
}

TEST_F(FileRoot, SetFileTimeAndAttributesChangeNothing) {
  const std::string path = dir_.path() + "/t.txt";
  write_all(path, "x");
  // Access and modification times far in the past, so a change to the current time or to the one
  // passed below would be obvious.
  struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
  ASSERT_EQ(0, chmod(path.c_str(), 0640));
  HANDLE h = CreateFile(path.c_str(), 0, 0, nullptr, 0, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  const FILETIME ft{0x12345678u, 0x01D00000u};
  // Both calls report success although they do nothing, so a caller cannot tell from the result
  // that the time and mode stay as they were.
  EXPECT_EQ(TRUE, SetFileTime(h, &ft, &ft, &ft));
  EXPECT_EQ(TRUE, SetFileAttributes(path.c_str(), 0x01));
  sysport_file_close(h);
  struct stat sb {};
  ASSERT_EQ(0, stat(path.c_str(), &sb));
  EXPECT_EQ(1000000, sb.st_mtim.tv_sec);
  EXPECT_EQ(0640u, sb.st_mode & 0777u);
}

TEST_F(FileRoot, DeleteFileTranslatesTheName) {
  // A plain name and a C: path both lead into the system directory, backslashes become slashes,
  // and the .bmp name goes to the log directory.
  struct {
    const char* name;   // as the program writes it
    const char* file;   // where it lives under the root
  } cases[] = {
      {"OLD.TXT", "/root/QMXSYS/OLD.TXT"},
      {"C:/QMXBCKUP/CON2BKP.TXT", "/root/QMXSYS/QMXBCKUP/CON2BKP.TXT"},
      {"C:\\QMXBCKUP\\X.TXT", "/root/QMXSYS/QMXBCKUP/X.TXT"},
      {"shot.bmp", "/home/QMXLOG/shot.bmp"},
  };
  ASSERT_EQ(0, system(("mkdir -p " + sys_ + "/QMXBCKUP").c_str()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.path() + c.file;
    write_all(path, "x");
    ASSERT_TRUE(exists(path));
    EXPECT_EQ(TRUE, DeleteFile(c.name));
    EXPECT_FALSE(exists(path));
    // The file is gone by now, so the same name must give FALSE.
    EXPECT_EQ(FALSE, DeleteFile(c.name));
  }
}

TEST_F(FileRoot, DeleteSystemFileTakesTheNameAsGiven) {
  const std::string path = dir_.path() + "/plain.txt";
  write_all(path, "x");
  EXPECT_EQ(TRUE, DeleteSystemFile(path.c_str()));
  EXPECT_FALSE(exists(path));
  // The failing call prints its error, so it runs in a child whose output can be compared. Exit
  // status 0 means it returned FALSE, 9 that it did not.
  auto r = run_in_child([&] { _exit(DeleteSystemFile(path.c_str()) == FALSE ? 0 : 9); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(std::string("\nDeleteSystemFile: error:") + strerror(ENOENT) + " ", r.output);
}

TEST_F(FileRoot, DirectoryExistsTable) {
  write_all(dir_.path() + "/f", "x");
  // A link to a directory counts as a directory, unlike in exists(), which looks at the link
  // itself.
  ASSERT_EQ(0, symlink(dir_.path().c_str(), (dir_.path() + "/link").c_str()));
  struct {
    std::string path;
    BOOL expect;
  } cases[] = {
      {dir_.path(), TRUE},
      {sys_, TRUE},
      {dir_.path() + "/link", TRUE},
      {dir_.path() + "/f", FALSE},
      {dir_.path() + "/none", FALSE},
      {"", FALSE},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expect, directory_exists(c.path.c_str())) << c.path;
  EXPECT_EQ(FALSE, directory_exists(nullptr));
}

TEST_F(FileRoot, MkdirTranslatesAndCreatesWithMode0775) {
  auto r = run_in_child([&] {
    // The mask belongs to the whole process, so it is changed in the child. With a mask of 022 the
    // directory would show 0755 instead of 0775.
    umask(0);
    const int made = _mkdir("C:/NEWDIR", TRUE);
    // Without the drive prefix the name translates to the same directory, so this call meets one
    // that already exists and still returns 0.
    const int again = _mkdir("NEWDIR", TRUE);
    printf("%d %d", made, again);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ("0 0", r.output);  // the second call on an existing directory is silent
  struct stat sb {};
  ASSERT_EQ(0, stat((sys_ + "/NEWDIR").c_str(), &sb));
  EXPECT_TRUE(S_ISDIR(sb.st_mode));
  EXPECT_EQ(0775u, sb.st_mode & 0777u);
}

TEST_F(FileRoot, MkdirUntranslatedTakesThePathAsGiven) {
  const std::string path = dir_.path() + "/plain";
  EXPECT_EQ(0, _mkdir(path.c_str(), FALSE));
  EXPECT_TRUE(directory_exists(path.c_str()));
  // This is where the directory would be if the path had been translated in spite of FALSE.
  EXPECT_FALSE(exists(sys_ + path));
}

TEST_F(FileRoot, MkdirFailureReportsAndPrints) {
  write_all(dir_.path() + "/afile", "x");
  // An existing directory is accepted silently, but an ordinary file of that name is an error, as
  // the EEXIST row shows. The over-long names are tried both translated and as given.
  struct {
    std::string name;
    BOOL translate;
    int err;
  } cases[] = {
      {dir_.path() + "/no/such/parent", FALSE, ENOENT},
      {dir_.path() + "/afile", FALSE, EEXIST},
      {"MISSING/CHILD", TRUE, ENOENT},
      // Too long to take whole: refused rather than cut to another name.
      {dir_.path() + "/" + std::string(1100, 'd'), FALSE, ENAMETOOLONG},
      {std::string(1100, 'e'), TRUE, ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    // Shortens the trace, as two of the names are over 1100 characters long.
    SCOPED_TRACE(c.name.substr(0, 80));
    auto r = run_with_console([&] {
      fflush(stdout);
      // Status 0 means -1 was returned. The message is checked separately from the captured
      // output.
      _exit(_mkdir(c.name.c_str(), c.translate) == -1 ? 0 : 9);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.output.find("SOFTWARE: sysport_file.cpp-")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(" mkdir error")) << r.output;
    // The console copy of a debug line holds 198 characters: check short names whole.
    const std::string tail = c.name + " (" + strerror(c.err) + ") ";
    // A long name would push the error text past the end of the console copy, so for those rows
    // the return value and the start of the message have to do.
    if (c.name.size() < 100) {
      EXPECT_NE(std::string::npos, r.output.find(tail)) << r.output;
    }
  }
  // Nothing was made under a cut name.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_NE(0u, entry.path().filename().string().rfind("ddd", 0)) << entry.path();
}

// _chdir changes the process's working directory: each case runs in a child.
TEST_F(FileRoot, ChdirTranslatesTheName) {
  ASSERT_EQ(0, system(("mkdir -p " + sys_ + "/WEB/PAGES").c_str()));
  struct {
    const char* name;
    const char* under_system;  // where it must land, below the system directory
  } cases[] = {
      {"C:/WEB/PAGES", "/WEB/PAGES"},
      {"WEB\\PAGES", "/WEB/PAGES"},
      {"WEB", "/WEB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_in_child([&] {
      const int rc = _chdir(c.name);
      char cwd[1024];
      printf("%d %s", rc, getcwd(cwd, sizeof cwd) ? cwd : "?");
    });
    ASSERT_TRUE(r.exited);
    char real[PATH_MAX];
    // getcwd returns a path with links resolved, so the expected path must be resolved too, or a
    // temporary directory reached through a link would fail the test.
    ASSERT_NE(nullptr, realpath((sys_ + c.under_system).c_str(), real));
    EXPECT_EQ(std::string("0 ") + real, r.output);
  }
}

TEST_F(FileRoot, ChdirToAMissingDirectoryOrAFileReportsError1) {
  write_all(sys_ + "/PLAIN.TXT", "x");
  struct {
    const char* name;
    int err;
  } cases[] = {
      {"NOWHERE", ENOENT},
      {"PLAIN.TXT", ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_with_console([&] {
      char before[1024], after[1024];
      // Exit status 8 means the test could not do its own preparation, as distinct from 9 for a
      // wrong result.
      if (!getcwd(before, sizeof before)) _exit(8);
      const int rc = _chdir(c.name);
      if (!getcwd(after, sizeof after)) _exit(8);
      // _exit does not flush stdio, so buffered text has to be pushed out first or it would be
      // lost.
      fflush(stdout);
      // A failed change must also leave the process in the directory it was in.
      _exit(rc == -1 && strcmp(before, after) == 0 ? 0 : 9);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.output.find("SOFTWARE: sysport_file.cpp-")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(" chdir error (1)")) << r.output;
    const std::string tail = std::string(c.name) + " (" + strerror(c.err) + ") not found ";
    EXPECT_NE(std::string::npos, r.output.find(tail)) << r.output;
  }
}

TEST(SysportDir, GetcwdBoundsTheBuffer) {
  char cwd[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  char buf[PATH_MAX];
  EXPECT_EQ(buf, _getcwd(buf, sizeof buf));
  EXPECT_STREQ(cwd, buf);
  // Two bytes hold "/" and the terminator, so this check needs a working directory longer than the
  // file system root.
  char small[2];
  EXPECT_EQ(nullptr, _getcwd(small, sizeof small));
  EXPECT_EQ(nullptr, _getcwd(buf, 0));
}

// ---------------------------------------------------------------------------
// Disk space

TEST(SysportDisk, GeometryTable) {
  // A sector is 4096 bytes and a cluster is one block, so 16384 gives 4 sectors. Smaller blocks
  // are regrouped by total bytes and rounded down: 8 free blocks of 1024 make 2 clusters, 4099
  // make 1024, and 7 blocks of 512 make none.
  struct {
    uint64_t block, free_blocks, total_blocks;
    DWORD spc, free_clusters, total_clusters;
  } cases[] = {
      {4096, 100, 1000, 1, 100, 1000},
      {16384, 7, 9, 4, 7, 9},
      {65536, 0, 5, 16, 0, 5},
      // Small blocks count as whole 4096-byte clusters, never as 0 sectors.
      {1024, 8, 4099, 1, 2, 1024},
      {512, 7, 16, 1, 0, 2},
      // Sizes beyond 32 bits saturate instead of wrapping to a small number.
      {4096, 1ull << 32, (1ull << 32) + 5, 1, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {4096, 0xFFFFFFFFull, 0xFFFFFFFFull, 1, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    DWORD spc = 0, bps = 0, fc = 0, tc = 0;
    sysport_disk_geometry(c.block, c.free_blocks, c.total_blocks, &spc, &bps, &fc, &tc);
    EXPECT_EQ(c.spc, spc);
    EXPECT_EQ(4096u, bps);
    EXPECT_EQ(c.free_clusters, fc);
    EXPECT_EQ(c.total_clusters, tc);
  }
  DWORD spc = 0;
  // Outputs the caller does not want may be null. Here 8192 / 4096 gives 2 sectors per cluster.
  sysport_disk_geometry(8192, 1, 1, &spc, nullptr, nullptr, nullptr);
  EXPECT_EQ(2u, spc);
}

TEST(SysportDisk, GetDiskFreeSpaceMatchesTheFileSystem) {
  TempDir dir;
  struct statvfs sv {};
  ASSERT_EQ(0, statvfs(dir.path().c_str(), &sv));
  DWORD spc = 0, bps = 0, fc = 0, tc = 0;
  ASSERT_EQ(TRUE, GetDiskFreeSpace(dir.path().c_str(), &spc, &bps, &fc, &tc));
  // f_frsize is the unit in which statvfs counts blocks; f_bsize stands in where it is reported as
  // 0.
  const uint64_t block = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
  EXPECT_EQ(4096u, bps);
  // The counts match statvfs directly only when a block is a whole number of 4096-byte sectors and
  // the total fits in 32 bits. On other file systems the general checks remain.
  if (block % 4096 == 0 && sv.f_blocks <= 0xFFFFFFFFull) {
    EXPECT_EQ(block / 4096, spc);
    EXPECT_EQ(sv.f_blocks, tc);
    // Free space moves while other programs run: compare with generous slack.
    const uint64_t free_bytes = static_cast<uint64_t>(spc) * bps * fc;
    // f_bfree includes the blocks reserved for the superuser, so the result can be larger than
    // what an ordinary user may fill.
    const uint64_t want = static_cast<uint64_t>(sv.f_bfree) * block;
    // The values are unsigned, so the smaller is taken from the larger; a plain difference could
    // wrap to a huge number. The slack is 256 MiB.
    EXPECT_LE(free_bytes > want ? free_bytes - want : want - free_bytes, 256ull << 20);
  }
  EXPECT_GE(spc, 1u);
}

TEST(SysportDisk, FailureLeavesTheOutputsUntouched) {
  // Four different values, so an output that was written, or swapped with another, would be
  // noticed.
  DWORD spc = 11, bps = 22, fc = 33, tc = 44;
  EXPECT_EQ(FALSE, GetDiskFreeSpace("/no/such/place/at/all", &spc, &bps, &fc, &tc));
  // This variant returns FALSE even for "/", which exists, so callers cannot get figures from it.
  EXPECT_EQ(FALSE, GetDiskFreeSpaceA("/", &spc, &bps, &fc, &tc));
  EXPECT_EQ(11u, spc);
  EXPECT_EQ(22u, bps);
  EXPECT_EQ(33u, fc);
  EXPECT_EQ(44u, tc);
}

// ---------------------------------------------------------------------------
// File search

class FindTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_debug_init();
    ASSERT_FALSE(dir_.path().empty());
    char real[PATH_MAX];
    // The resolved path is used as the start, so results can be compared as plain strings even if
    // the temporary directory is reached through a link.
    ASSERT_NE(nullptr, realpath(dir_.path().c_str(), real));
    root_ = real;
    // The name target occurs twice: as a directory under d and as a file under a/b/c. A search
    // that matches on the name alone could stop at the directory.
    ASSERT_EQ(0, system(("mkdir -p " + root_ + "/a/b/c " + root_ + "/d/target " + root_ + "/e").c_str()));
    write_all(root_ + "/a/b/c/target", "found me");
    write_all(root_ + "/a/other", "x");
    // Links are not followed: a loop back to the top and a link to the file.
    ASSERT_EQ(0, symlink(root_.c_str(), (root_ + "/e/loop").c_str()));
    // This link points to the directory a. If it were followed, the file could also be reported as
    // e/toa/b/c/target.
    ASSERT_EQ(0, symlink((root_ + "/a").c_str(), (root_ + "/e/toa").c_str()));
  }
  TempDir dir_;
  std::string root_;
};

TEST_F(FindTree, FindsAFileInASubdirectoryNotADirectoryOfThatName) {
  char out[512];
  char cwd_before[PATH_MAX], cwd_after[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(cwd_before, sizeof cwd_before));
  // The result is 1 for found, 0 for not found and -1 when the starting directory cannot be
  // opened.
  ASSERT_EQ(1, find_file(root_.c_str(), "target", out, sizeof out));
  EXPECT_EQ(root_ + "/a/b/c/target", out);
  ASSERT_NE(nullptr, getcwd(cwd_after, sizeof cwd_after));
  // The working directory belongs to the whole process, so a search must leave it as it was.
  EXPECT_STREQ(cwd_before, cwd_after);
}

TEST_F(FindTree, MissingNamesAndShortBuffers) {
  char out[512] = "untouched";
  EXPECT_EQ(0, find_file(root_.c_str(), "absent", out, sizeof out));
  // With no match the buffer keeps its old text, so a caller has to go by the result and not by
  // the buffer.
  EXPECT_STREQ("untouched", out);
  // Exactly fits: path plus NUL.
  const std::string want = root_ + "/a/b/c/target";
  // One byte more than the path, for the terminator; the next case leaves that byte out.
  std::vector<char> exact(want.size() + 1);
  EXPECT_EQ(1, find_file(root_.c_str(), "target", exact.data(), static_cast<int>(exact.size())));
  EXPECT_EQ(want, exact.data());
  // One byte short: a cut path is never handed back.
  std::vector<char> short_buf(want.size(), 'z');
  EXPECT_EQ(0, find_file(root_.c_str(), "target", short_buf.data(), static_cast<int>(short_buf.size())));
  // The start of the buffer must be untouched, not filled with part of a path.
  EXPECT_EQ('z', short_buf[0]);
}

TEST_F(FindTree, UnopenableDirectoryIsPrintedAndGivesMinusOne) {
  // This directory does not exist, so the starting point itself fails to open. That is a different
  // outcome from a search that finds nothing.
  const std::string missing = root_ + "/nothere";
  auto r = run_with_console([&] {
    char out[256];
    const int rc = find_file(missing.c_str(), "target", out, sizeof out);
    fflush(stdout);
    _exit(rc == -1 ? 0 : 9);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.output.find("WARNING: Cannot open directory " + missing + " sysport_file.cpp-"))
      << r.output;
}

// FindFirstFile searches from the working directory: run it in a child.
TEST_F(FindTree, FindFirstFileOpensTheFoundFileReadWrite) {
  // Each step has its own exit status, so the number alone shows which check failed.
  auto r = run_in_child([&] {
    if (chdir(root_.c_str()) != 0) _exit(8);
    HANDLE h = FindFirstFile("target", nullptr);
    // An invalid handle converts to -1, so this also catches a search that found nothing.
    const int fd = sysport_file_descriptor(h);
    if (fd < 0) _exit(2);
    // FindFirstFile opens for reading and writing, whereas CreateFile opens for reading.
    if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR) _exit(3);
    char buf[16] = {};
    DWORD got = 0;
    if (!ReadFile(h, buf, 8, &got, nullptr) || got != 8 || memcmp(buf, "found me", 8) != 0) _exit(4);
    // FindClose must release the descriptor as well, so fcntl has to fail on it afterwards.
    if (FindClose(h) != TRUE || fcntl(fd, F_GETFD) != -1) _exit(5);
    if (FindFirstFile("absent", nullptr) != INVALID_HANDLE_VALUE) _exit(6);
    _exit(0);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(0, r.status) << r.output;
}

TEST_F(FindTree, FindFirstFileGivesUpOnPathsOfAHundredBytesOrMore) {
  // Adds levels until the directory path has at least 110 characters, so with "/only" the file
  // lies clearly past the limit. The file does exist, which leaves the path length as the reason
  // for the failure.
  std::string deep = root_;
  while (deep.size() < 110) deep += "/deepdir";
  ASSERT_EQ(0, system(("mkdir -p " + deep).c_str()));
  write_all(deep + "/only", "x");
  auto r = run_in_child([&] {
    if (chdir(root_.c_str()) != 0) _exit(8);
    _exit(FindFirstFile("only", nullptr) == INVALID_HANDLE_VALUE ? 0 : 9);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(0, r.status);
}

// ---------------------------------------------------------------------------
// Console mode on a pseudo-terminal standing in for standard input

TEST(SysportConsole, ChangemodeSwitchesAndRestores) {
  // Runs in a child because the pseudo-terminal replaces standard input, and the switched mode
  // must not reach the terminal the tests run from.
  auto r = run_in_child([] {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) _exit(8);
    if (dup2(slave, STDIN_FILENO) < 0) _exit(8);
    struct termios orig {};
    tcgetattr(STDIN_FILENO, &orig);
    // Reads the settings afresh on each call, so the checks see the terminal's state and not a
    // stored copy.
    auto flags = [] {
      struct termios t {};
      tcgetattr(STDIN_FILENO, &t);
      return t;
    };
    // Restore with nothing kept leaves the terminal alone.
    changemode(0);
    if (flags().c_lflag != orig.c_lflag) _exit(1);
    changemode(1);
    struct termios raw = flags();
    if (raw.c_lflag & (ICANON | ECHO)) _exit(2);
    // Putting the two cleared bits back must give the original flags. This relies on a new
    // pseudo-terminal starting with line editing and echo on.
    if ((raw.c_lflag | ICANON | ECHO) != orig.c_lflag) _exit(3);  // nothing else changed
    // A second switch must not replace the kept settings with the switched ones.
    changemode(1);
    // One restore must undo both switches, because the kept settings date from the first.
    changemode(0);
    if (flags().c_lflag != orig.c_lflag) _exit(4);
    _exit(0);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(0, r.status) << r.output;
}

// ---------------------------------------------------------------------------
// Sockets

bool non_blocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

TEST(SysportSocket, IoctlsocketMakesNonBlockingWhateverTheArgument) {
  // In Winsock a zero argument would switch back to blocking. Here the value is ignored, so 0
  // makes the socket non-blocking too.
  for (DWORD arg : {0u, 1u, 7u}) {
    SCOPED_TRACE(arg);
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    ASSERT_FALSE(non_blocking(sv[0]));
    DWORD value = arg;
    EXPECT_EQ(0, ioctlsocket(sv[0], FIONBIO, &value));
    EXPECT_TRUE(non_blocking(sv[0]));
    // The flag belongs to one end of the pair, so the peer must stay blocking.
    EXPECT_FALSE(non_blocking(sv[1]));
    // Already non-blocking: stays so.
    EXPECT_EQ(0, ioctlsocket(sv[0], FIONBIO, &value));
    EXPECT_TRUE(non_blocking(sv[0]));
    EXPECT_EQ(0, closesocket(sv[0]));
    EXPECT_EQ(0, closesocket(sv[1]));
  }
}

TEST(SysportSocket, ErrorsComeBackThroughTheResultAndErrno) {
  DWORD value = 1;
  int fds[2];
  // Opening and closing a pipe yields descriptor numbers that are known to be closed, which an
  // invented number would not guarantee.
  ASSERT_EQ(0, pipe(fds));
  close(fds[0]);
  close(fds[1]);
  // fds[0] is closed now (nothing else opens in between in this thread).
  EXPECT_EQ(-1, ioctlsocket(fds[0], FIONBIO, &value));
  errno = 0;
  const int rc = closesocket(fds[0]);
  // Saved at once, because the checks and the calls they make could change errno before it is
  // read.
  const int err = WSAGetLastError_ex();
  WSASetLastError(0);
  const int err_after_set = WSAGetLastError_ex();
  EXPECT_EQ(-1, rc);
  EXPECT_EQ(EBADF, err);
  EXPECT_EQ(EBADF, err_after_set);  // the setter does nothing
}

TEST(SysportSocket, OtherCommandIsFatal) {
  // Fatal switch on: the process stops.
  auto stop = run_with_console([] {
    // Set inside the child, so the switch does not carry over to other tests in this process.
    error_fatal = TRUE;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) _exit(8);
    DWORD value = 0;
    // A valid request for a plain ioctl, but this shim accepts FIONBIO and treats other commands
    // as a fatal error.
    ioctlsocket(sv[0], 0x541B /* FIONREAD */, &value);
    _exit(0);
  });
  ASSERT_TRUE(stop.exited);
  // Status 0 would mean that execution went past ioctlsocket and reached the _exit below it.
  EXPECT_NE(0, stop.status);
  EXPECT_NE(std::string::npos, stop.output.find("FATAL: sysport_sock.cpp-")) << stop.output;
  // Fatal switch off: reported, and the socket is still made non-blocking.
  auto go_on = run_with_console([] {
    error_fatal = FALSE;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) _exit(8);
    DWORD value = 0;
    const int rc = ioctlsocket(sv[0], 0x541B, &value);
    fflush(stdout);
    // With the switch off the call goes on to its normal work and returns 0, so the report is the
    // caller's one sign of the wrong command.
    _exit(rc == 0 && non_blocking(sv[0]) ? 0 : 9);
  });
  ASSERT_TRUE(go_on.exited);
  EXPECT_EQ(0, go_on.status);
  EXPECT_NE(std::string::npos, go_on.output.find("FATAL: sysport_sock.cpp-")) << go_on.output;
}

TEST(SysportSocket, SelectSeesReadableData) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  fd_set rd;
  FD_ZERO(&rd);
  FD_SET(sv[0], &rd);
  struct timeval zero {0, 0};
  // A zero timeout polls and returns at once; nothing has been written yet, so the result is 0.
  EXPECT_EQ(0, _select(sv[0] + 1, &rd, nullptr, nullptr, &zero));
  ASSERT_EQ(1, write(sv[1], "x", 1));
  // select overwrites the set with its result, and the poll above cleared it, so it has to be
  // filled again before the next call.
  FD_ZERO(&rd);
  FD_SET(sv[0], &rd);
  // Five seconds is an upper limit for a slow machine; the byte is already waiting, so the call
  // returns without using it.
  struct timeval wait {5, 0};
  EXPECT_EQ(1, _select(sv[0] + 1, &rd, nullptr, nullptr, &wait));
  EXPECT_TRUE(FD_ISSET(sv[0], &rd));
  closesocket(sv[0]);
  closesocket(sv[1]);
}

// ---------------------------------------------------------------------------
// DOS-era helpers

struct MemicmpCase {
  const char* a;
  const char* b;
  // Must not exceed the length of either literal, since both the compare and PrintTo read this
  // many bytes.
  unsigned int count;
  int expect;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// struct. Building the strings from pointer and count keeps the rows with an embedded NUL whole.
void PrintTo(const MemicmpCase& c, std::ostream* os) {
  *os << "memicmp(\"" << std::string(c.a, c.count) << "\", \"" << std::string(c.b, c.count) << "\", " << c.count
      << ") == " << c.expect;
}

class Memicmp : public ::testing::TestWithParam<MemicmpCase> {};

TEST_P(Memicmp, ComparesIgnoringCase) {
  const auto& c = GetParam();
  // Checks the exact difference and not just its sign, so a result reduced to -1, 0 or 1 would
  // fail.
  EXPECT_EQ(c.expect, memicmp(c.a, c.b, c.count));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Memicmp,
    ::testing::Values(
        // The difference is of the bytes as stored: 'c' (99) - 'D' (68).
        MemicmpCase{"abc", "ABD", 3, 'c' - 'D'}, MemicmpCase{"ab", "AB", 2, 0}, MemicmpCase{"xyz", "abc", 0, 0},
        MemicmpCase{"abc", "abd", 2, 0}, MemicmpCase{"a", "B", 1, 'a' - 'B'}, MemicmpCase{"B", "a", 1, 'B' - 'a'},
        MemicmpCase{"Zz", "zZ", 2, 0},
        // NUL is an ordinary byte: the compare goes on past it.
        MemicmpCase{"a\0c", "A\0C", 3, 0}, MemicmpCase{"a\0c", "A\0d", 3, 'c' - 'd'},
        // '[' and '{' differ by the case bit but are not letters.
        MemicmpCase{"[", "{", 1, '[' - '{'},
        // High bytes are signed characters: 0xE9 is -23.
        MemicmpCase{"\xE9", "a", 1, -23 - 'a'}, MemicmpCase{"a", "\xE9", 1, 'a' + 23}));

struct ItoaCase {
  int value;
  int radix;
  const char* text;
};

void PrintTo(const ItoaCase& c, std::ostream* os) {
  *os << "itoa(" << c.value << ", radix " << c.radix << ") == \"" << c.text << "\"";
}

class Itoa : public ::testing::TestWithParam<ItoaCase> {};

TEST_P(Itoa, DigitsInRadix) {
  const auto& c = GetParam();
  // The longest text is 32 binary digits and a terminator, 33 bytes, so some marked bytes remain
  // after every result.
  char buf[40];
  memset(buf, 'X', sizeof buf);
  EXPECT_EQ(buf, itoa(c.value, buf, c.radix));
  EXPECT_STREQ(c.text, buf);
  // For "ff" the terminator is at index 2, so index 3 must still hold the marker.
  EXPECT_EQ('X', buf[strlen(c.text) + 1]);  // nothing written past the terminator
}

// INT_MIN is the critical row in radix 10: its magnitude, 2147483648, does not fit in an int, so
// the digits cannot come from simply negating the value. Radix 36 is the largest accepted, with z
// as the digit for 35.
INSTANTIATE_TEST_SUITE_P(Table, Itoa,
                         ::testing::Values(ItoaCase{255, 16, "ff"}, ItoaCase{0, 10, "0"}, ItoaCase{0, 2, "0"},
                                           ItoaCase{10, 2, "1010"}, ItoaCase{7, 8, "7"}, ItoaCase{8, 8, "10"},
                                           ItoaCase{35, 36, "z"}, ItoaCase{36, 36, "10"},
                                           ItoaCase{1234567, 10, "1234567"}, ItoaCase{INT_MAX, 10, "2147483647"},
                                           ItoaCase{INT_MAX, 16, "7fffffff"},
                                           // Negative values: a sign in radix 10, the bit pattern elsewhere.
                                           ItoaCase{-5, 10, "-5"}, ItoaCase{INT_MIN, 10, "-2147483648"},
                                           ItoaCase{-1, 16, "ffffffff"},
                                           ItoaCase{-1, 2, "11111111111111111111111111111111"},
                                           // No such radix: an empty text, never a division by zero.
                                           ItoaCase{5, 0, ""}, ItoaCase{5, 1, ""}, ItoaCase{5, 37, ""},
                                           ItoaCase{5, -10, ""}));

TEST(SysportDos, CaseChangeInPlace) {
  // Letters change only within ASCII: digits, brackets and the byte 0xE9 stay as they are in both
  // directions.
  struct {
    const char* text;
    const char* upper;
    const char* lower;
  } cases[] = {
      {"abcXYZ", "ABCXYZ", "abcxyz"},
      {"Mixed 123 [x]{y}", "MIXED 123 [X]{Y}", "mixed 123 [x]{y}"},
      {"", "", ""},
      {"\xE9t\xE9", "\xE9T\xE9", "\xE9t\xE9"},
  };
  for (const auto& c : cases) {
    // The functions write into their argument, so each gets its own copy; writing to the literals
    // would be undefined.
    std::string up = c.text, low = c.text;
    // Compares addresses: the result is the argument itself, so calls can be nested.
    EXPECT_EQ(up.data(), strupr(up.data()));
    EXPECT_EQ(c.upper, up);
    EXPECT_EQ(low.data(), _strlwr(low.data()));
    EXPECT_EQ(c.lower, low);
  }
}

TEST(SysportDos, Atoi64Table) {
  // 4294967296 is one past the 32-bit range and would become 0 if cut to 32 bits. Leading spaces
  // are skipped, reading stops at the first character that is not a digit, and text without a
  // leading number gives 0.
  struct {
    const char* text;
    long long value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"  17abc", 17},
      {"4294967296", 4294967296LL},
      {"9223372036854775807", LLONG_MAX},
      {"-9223372036854775808", LLONG_MIN},
      {"", 0},
      {"x1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, _atoi64(c.text)) << c.text;
}

TEST(SysportDos, MaxMinOfSignedNumbers) {
  // The rows with mixed signs matter most: compared as unsigned numbers, -1 would be larger than
  // 1.
  struct {
    int a, b, larger, smaller;
  } cases[] = {
      {1, 2, 2, 1}, {2, 1, 2, 1}, {-1, 1, 1, -1}, {-5, -7, -5, -7}, {INT_MIN, INT_MAX, INT_MAX, INT_MIN}, {3, 3, 3, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.larger, max(c.a, c.b));
    EXPECT_EQ(c.smaller, min(c.a, c.b));
  }
}

TEST(SysportDos, KeyboardCallsReadTheLocalKeyRing) {
  // The key ring is shared by the whole process, so it is emptied here in case an earlier test
  // left keys behind.
  localkbd_init();
  EXPECT_EQ(0, kbhit());
  // With no key waiting getch returns 0 at once and does not block, so callers can poll it.
  EXPECT_EQ(0, getch());
  ASSERT_EQ(TRUE, localkbd_putch('q'));
  ASSERT_EQ(TRUE, localkbd_putch(KBD_EXTENDED));
  // kbhit reports a waiting key without taking it out; the getch that follows still gets the 'q'.
  EXPECT_NE(0, kbhit());
  EXPECT_EQ('q', getch());
  EXPECT_NE(0, kbhit());
  // Keys come out in the order they went in, and the extended-key code is passed through
  // unchanged.
  EXPECT_EQ(KBD_EXTENDED, getch());
  EXPECT_EQ(0, kbhit());
  // Leaves the ring empty for the tests that follow.
  localkbd_init();
}

TEST(SysportDos, PortInputReadsZero) {
  outp(0x30A, 0x55);  // the board watchdog's port: nothing happens
  EXPECT_EQ(0, inp(0x30A));
  EXPECT_EQ(0, inp(0x3F8));
}

}  // namespace

}  // namespace QMX_UNITY_ID
