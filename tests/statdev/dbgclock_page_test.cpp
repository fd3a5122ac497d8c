// The debug console's clock pages over real named clocks and serial display units:
// the clock lines, the device lines in modes 0-2, the page of clocks with their
// devices and the clocks of each display port; and the UMD speed line.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <thread>

#include "clock1_test_util.h"
#include "diag/dbgdisplay.h"
#include "diag/dbgpage.h"
#include "platform/dbgout.h"
#include "platform/screen.h"
#include "support/debug_env.h"
#include "support/wait_until.h"

namespace QMX_UNITY_ID {

namespace {

using namespace clocktest;
using qmxtest::wait_until;

class ClockPages : public ClockTest {
 protected:
  void SetUp() override {
    ClockTest::SetUp();
    saved_vga_ = vga_output;
    vga_output = FALSE;
    screen_enable = TRUE;
    dbgpage_reset();
    scr_clear_screen();
  }
  void TearDown() override {
    dbgpage_reset();
    dbg_clock_port_used = saved_port_used_;
    vga_output = saved_vga_;
    ClockTest::TearDown();
  }
  static std::string at(WORD line, WORD col, WORD n) {
    std::string s(n, '\0');
    video_read(s.data(), nullptr, static_cast<WORD>(line - 1), static_cast<WORD>(col - 1), n);
    return s;
  }
  static std::string row(WORD line) {
    std::string s = at(line, 1, SCREEN_COLS);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  // Shows page type `type` in `mode` until a few passes are drawn; the rows 1-24.
  static std::vector<std::string> show(WORD type, WORD mode) {
    dbgpage_reset();
    scr_clear_screen();
    page_type = type;
    std::thread task(dbg_data_task_turn);
    DWORD start = dbg_page_passes;
    EXPECT_TRUE(wait_until([&] { return dbg_page_passes - start > 2; }));
    if (mode != 0) {
      dbg_page_lock();
      display_mode = mode;  // as Space sets it: after the page's entry reset
      page_init = TRUE;
      dbg_page_unlock();
      start = dbg_page_passes;
      EXPECT_TRUE(wait_until([&] { return dbg_page_passes - start > 2; }));
    }
    std::vector<std::string> rows;
    for (WORD l = 1; l <= 24; ++l) rows.push_back(row(l));
    page_type = 0;
    task.join();
    return rows;
  }

 private:
  qmxtest::ScreenOn screen_;
  BOOL saved_vga_ = TRUE;
  BOOL (*saved_port_used_)(WORD) = dbg_clock_port_used;
};

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
  char text[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  return text;
}

TEST_F(ClockPages, ClockAndDeviceLines) {
  const WORD a = define("STUDIO");
  const WORD b = define("LONDON", "24", "01020300", '1', '1');
  const WORD c = define("GONE");
  ASSERT_TRUE(clock_delete_by_index(c));
  char line[256];
  const struct {
    WORD clock;
    std::string want;
  } clocks[] = {
      {a, fmt("%02d STUDIO     +00:00:00", a)},
      {b, fmt("%02d LONDON     -01:02:03", b)},
      {c, fmt("%02d <name ?>", c)},
  };
  for (const auto& k : clocks) {
    ASSERT_TRUE(dbg_clock_line(k.clock, line, sizeof line));
    EXPECT_EQ(std::string(line), k.want);
  }
  EXPECT_FALSE(dbg_clock_line(CLOCK_MAX - 1, line, sizeof line));

  const SDVIDX d = make_display("D1", "K1", 7);
  evaluate(d, {{"STUDIO", {1, 2}}, {"LONDON", {1}}});
  const WORD p = port_of(d);
  const CLOCK_CTRL k = clk_of(d);
  // Mode 1: per local clock its variable and the character codes of its digits.
  std::string mode1 = "D1: #clock types 2";
  for (int i = 0; i < 2; ++i) {
    const BYTE v = k.variable_list[i];
    mode1 += fmt(" var%d:", v);
    ASSERT_LT(v, CLOCK_VARIABLES);
    for (int j = 0; j < k.sp_list[i].count; ++j) mode1 += fmt("%d%c", k.char_list[v][j], j + 1 == k.sp_list[i].count ? ' ' : ',');
  }
  EXPECT_EQ(k.sp_list[0].count + k.sp_list[1].count, 3);
  const struct {
    WORD mode;
    std::string want;
  } devices[] = {
      {0, fmt("D1         port %d statdev %d var %d %02x %02x %02x %02x %02x %02x %02x %02x ", p, static_cast<int>(d),
              k.variable[a], k.assignment[0], k.assignment[1], k.assignment[2], k.assignment[3], k.assignment[4],
              k.assignment[5], k.assignment[6], k.assignment[7])},
      {1, mode1},
      {2, fmt("D1         old (%d): %02d %02d %02d %02d new (%d): %02d %02d %02d %02d ", k.clock_old.count,
              k.clock_old.list[0], k.clock_old.list[1], k.clock_old.list[2], k.clock_old.list[3], k.clock_new.count,
              k.clock_new.list[0], k.clock_new.list[1], k.clock_new.list[2], k.clock_new.list[3])},
  };
  for (const auto& v : devices) {
    ASSERT_TRUE(dbg_clock_device_line(v.mode, a, p, d, line, sizeof line));
    EXPECT_EQ(std::string(line), v.want) << v.mode;
  }
  EXPECT_EQ(k.local_clock_count, 2);
  EXPECT_EQ(k.assignment[a / 8] & (1 << (a % 8)), 1 << (a % 8));
}

TEST_F(ClockPages, ClockPageListsEachClockWithItsDevicesInEveryMode) {
  const WORD a = define("STUDIO");
  const WORD b = define("LONDON");
  const WORD c = define("GONE");
  const SDVIDX d1 = make_display("D1", "K1", 7);
  const SDVIDX d2 = make_display("D2", "K2", 8);
  evaluate(d1, {{"STUDIO", {1}}, {"GONE", {1}}});
  evaluate(d2, {{"STUDIO", {1}}, {"LONDON", {1}}});
  ASSERT_TRUE(clock_delete_by_index(c));  // its name goes, the clock and its devices stay
  const WORD p = port_of(d1);

  for (WORD mode = 0; mode < 3; ++mode) {
    const std::vector<std::string> rows = show(DBG_SCREEN_DUMP_CLOCKS, mode);
    EXPECT_EQ(rows[0].find("Clocks and assigned status devices"), 0u) << rows[0];
    char line[256];
    std::vector<std::string> want;
    for (WORD clock : {a, b, c}) {
      ASSERT_TRUE(dbg_clock_line(clock, line, sizeof line));
      want.push_back(line);
      // Devices in the order they joined the clock's queue.
      for (SDVIDX d : {d1, d2}) {
        if (!(clk_of(d).assignment[clock / 8] & (1 << (clock % 8)))) continue;
        ASSERT_TRUE(dbg_clock_device_line(mode, clock, p, d, line, sizeof line));
        std::string text = std::string("   ") + line;
        want.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
      }
    }
    ASSERT_EQ(want.size(), 7u);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(rows[2 + i], want[i]) << "mode " << mode << " line " << i + 3;
    EXPECT_EQ(rows[9], "") << mode;
    EXPECT_NE(rows[2 + 5].find("<name ?>"), std::string::npos);
  }
}

TEST_F(ClockPages, ClockListPageShowsTheClocksOfEachDisplayPort) {
  define("STUDIO");
  define("LONDON");
  const WORD gone = define("GONE");
  const SDVIDX d1 = make_display("D1", "K1", 7);
  evaluate(d1, {{"STUDIO", {1}}, {"LONDON", {1}}, {"GONE", {1}}});
  ASSERT_TRUE(clock_delete_by_index(gone));
  static WORD shown_port;
  shown_port = port_of(d1);
  ASSERT_LT(shown_port, CLOCK_PORTS);

  // Without a display message task on any port (the driver is not built) nothing shows.
  std::vector<std::string> rows = show(DBG_SCREEN_DUMP_CLOCK_LIST, 0);
  EXPECT_EQ(rows[0].find("Clocks for each RDU port"), 0u) << rows[0];
  for (size_t i = 2; i < rows.size(); ++i) EXPECT_EQ(rows[i], "") << i;

  // Port 0 and the display's port have tasks: two blocks of five lines.
  dbg_clock_port_used = [](WORD port) -> BOOL { return port == 0 || port == shown_port ? TRUE : FALSE; };
  rows = show(DBG_SCREEN_DUMP_CLOCK_LIST, 0);
  const size_t second = shown_port == 0 ? 2 : 7;
  if (shown_port != 0) {
    EXPECT_EQ(rows[2], "Port 0");  // a port without clocks
  }
  EXPECT_EQ(rows[second].substr(0, 7), fmt("Port %d ", shown_port));
  EXPECT_EQ(rows[second].substr(7), "STUDIO         LONDON         <name ?>") << rows[second];
}

TEST_F(ClockPages, UmdSpeedLineAndAnEmptyLog) {
  const SDVIDX d = make_display("D1", "K1", 7);
  char line[256];
  dbg_umd_speed_line(d, 42, line, sizeof line);
  EXPECT_EQ(std::string(line), fmt("%03d:%10s:%-10s %4d ", static_cast<int>(d), "K1", "D1", 42));
  // Nothing records into the log, so the page lists no device.
  const std::vector<std::string> rows = show(DBG_SCREEN_DUMP_UMD_SPEED, 0);
  EXPECT_EQ(rows[0].find("UMD Speed"), 0u) << rows[0];
  for (size_t i = 2; i < 23; ++i) EXPECT_EQ(rows[i], "") << i;
  // An entry with a time shows the device on its line.
  {
    std::lock_guard<std::mutex> g(cs_umd_speed);
    debug_umd_speed_log[d & 0xFFF].elapsed = 42;
  }
  const std::vector<std::string> shown = show(DBG_SCREEN_DUMP_UMD_SPEED, 0);
  {
    std::lock_guard<std::mutex> g(cs_umd_speed);
    debug_umd_speed_log[d & 0xFFF].elapsed = 0;
  }
  EXPECT_EQ(shown[2], std::string(line).substr(0, std::string(line).find_last_not_of(' ') + 1));
}

}  // namespace

}  // namespace QMX_UNITY_ID
