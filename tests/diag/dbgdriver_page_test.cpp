// The driver pages of the debug console: where the drawing callbacks put the drivers'
// lines, and each page's loop over the drivers not built yet (header, no line, the
// page leaves when the type changes). The screen is read back from the screen model.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "diag/dbgdriver.h"
#include "diag/dbgkeys.h"
#include "diag/dbgpage.h"
#include "platform/dbgout.h"
#include "platform/screen.h"
#include "support/debug_env.h"
#include "support/wait_until.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::wait_until;

class DriverPages : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_vga_ = vga_output;
    vga_output = FALSE;
    screen_enable = TRUE;
    dbgpage_reset();
    scr_clear_screen();
    dbg_callback_page_no = 0;
    dbg_kmalm_line_no = 0;
    dbg_mpkDD35_line_no = 0;
  }
  void TearDown() override {
    dbgpage_reset();
    vga_output = saved_vga_;
  }
  // Line `line` (1-based) from column `col` (1-based), `n` characters.
  static std::string at(WORD line, WORD col, WORD n) {
    std::string s(n, '\0');
    video_read(s.data(), nullptr, static_cast<WORD>(line - 1), static_cast<WORD>(col - 1), n);
    return s;
  }
  static std::string blank(WORD n) { return std::string(n, ' '); }
  static bool line_blank(WORD line) {
    const std::string s = at(line, 1, SCREEN_COLS);
    return s.find_first_not_of(std::string(" \0", 2)) == std::string::npos;
  }

 private:
  qmxtest::ScreenOn screen_;
  BOOL saved_vga_ = TRUE;
};

TEST_F(DriverPages, MpkDD35LinesCountKindsTwoAndThreeOnly) {
  char two[] = "port 00 dev 01 ip";
  char three[] = "port 00 dev 02 bus";
  char other[] = "ignored";
  dump_mpkDD35(two, 2, 0, 1, 0);
  dump_mpkDD35(other, 1, 0, 0, 0);
  dump_mpkDD35(three, 3, 0, 2, 0);
  EXPECT_EQ(dbg_mpkDD35_line_no, 2);
  EXPECT_EQ(at(3, 1, 17), "port 00 dev 01 ip");
  EXPECT_EQ(at(4, 1, 18), "port 00 dev 02 bus");
  EXPECT_TRUE(line_blank(5));

  // Page 2: the first 20 lines are counted, not drawn; line 21 stands on line 4.
  scr_clear_screen();
  dbg_callback_page_no = 1;
  dbg_mpkDD35_line_no = 0;
  char line[16];
  for (int i = 0; i < 22; ++i) {
    snprintf(line, sizeof line, "L%02d", i);
    dump_mpkDD35(line, 3, 0, 0, 0);
  }
  EXPECT_EQ(at(3, 1, 3), "L20");
  EXPECT_EQ(at(4, 1, 3), "L21");
  EXPECT_TRUE(line_blank(5));
}

TEST_F(DriverPages, KalypsoBytesStandAtTheirTablesLineAndColumn) {
  const struct {
    WORD kind, instance, tbidx;
    BYTE value;
    WORD line, col;
  } cases[] = {
      {0, 0, 0, 0x00, 3, 6},     // ME1, first byte
      {0, 3, 22, 0xAB, 6, 72},   // ME4, last byte
      {1, 1, 5, 0x12, 8, 21},    // EX2
      {2, 0, 2, 0xFF, 9, 12},    // SS
      {3, 0, 0, 0x7E, 10, 6},    // OP1
      {3, 5, 9, 0x01, 15, 33},   // OP6
  };
  for (const auto& c : cases) {
    BYTE b = c.value;
    dump_kalypso(&b, c.kind, c.instance, c.tbidx);
    char want[4];
    snprintf(want, sizeof want, "%02x ", c.value);
    EXPECT_EQ(at(c.line, c.col, 3), want) << c.kind << "/" << c.instance << "/" << c.tbidx;
  }
  // Entries without a line, an unknown kind and a byte past the screen draw nothing.
  scr_clear_screen();
  BYTE b = 0x55;
  dump_kalypso(&b, 1, 2, 0);
  dump_kalypso(&b, 2, 1, 0);
  dump_kalypso(&b, 4, 0, 0);
  dump_kalypso(&b, 0, 6, 0);
  dump_kalypso(&b, 0, 0, 40);
  for (WORD l = 1; l <= 24; ++l) EXPECT_TRUE(line_blank(l)) << l;
}

TEST_F(DriverPages, AlarmControllerLinesAreIndentedByLevelAndPaged) {
  const char* texts[] = {"PORT: COM3", "DEV01: addr=01,02 ", "CHNL: A", "SIG1: B", "COND1: C D"};
  for (WORD level = 0; level < 5; ++level) dump_kmalm(const_cast<char*>(texts[level]), level);
  char bad[] = "level five";
  dump_kmalm(bad, 5);
  EXPECT_EQ(dbg_kmalm_line_no, 5);
  for (WORD level = 0; level < 5; ++level) {
    const std::string text = texts[level];
    EXPECT_EQ(at(static_cast<WORD>(level + 3), 1, static_cast<WORD>(3 * level + text.size())),
              blank(static_cast<WORD>(3 * level)) + text)
        << level;
  }
  EXPECT_TRUE(line_blank(8));

  // The 21st line belongs to page 2: counted on page 1, drawn only when page 2 is on show.
  scr_clear_screen();
  dbg_kmalm_line_no = 0;
  char line[] = "SIG9: LATE";
  for (int i = 0; i < 21; ++i) dump_kmalm(line, 3);
  EXPECT_EQ(dbg_kmalm_line_no, 21);
  for (WORD l = 3; l <= 22; ++l) EXPECT_EQ(at(l, 1, 19), "         SIG9: LATE") << l;
  EXPECT_TRUE(line_blank(23));
  scr_clear_screen();
  dbg_callback_page_no = 1;
  dbg_kmalm_line_no = 0;
  for (int i = 0; i < 21; ++i) dump_kmalm(line, 3);
  EXPECT_EQ(at(3, 1, 19), "         SIG9: LATE");
  EXPECT_TRUE(line_blank(4));
}

TEST_F(DriverPages, KaleidoLinesTakeTheDriversFormat) {
  char fmt1[] = "%02d: %s sock=%d";
  dump_kldk21(0, fmt1, 7, "NODE7", 12);
  EXPECT_EQ(at(3, 1, 18), "07: NODE7 sock=12 ");
  char fmt2[] = "%02d: tsk=%d frmq=%d,%d comled=%d ";
  dump_kldk22(15, fmt2, 31, 2, 100, 101, 9);
  EXPECT_EQ(at(18, 1, 33), "31: tsk=2 frmq=100,101 comled=9  ");
  // A line outside the screen draws nothing.
  dump_kldk22(30, fmt2, 1, 1, 1, 1, 1);
  dump_kldk22(-1, fmt2, 1, 1, 1, 1, 1);
  EXPECT_TRUE(line_blank(1));
  EXPECT_TRUE(line_blank(24));
}

TEST_F(DriverPages, RppLinesNameTheirPortDeviceAndGroup) {
  char text[256];
  const struct {
    WORD mode, page, line;
    const char* start;
  } cases[] = {
      {0, 0, 0, "prt=00 dev=0 "},
      {0, 9, 5, "prt=01 dev=5 "},
      {1, 9, 0, "prt=01 dev=2 grp=0 "},
      {2, 9, 8, "prt=01 dev=3 grp=0 "},
      {4, 31, 15, "prt=03 dev=15 grp=7 "},
  };
  for (const auto& c : cases) {
    dbg_rpp_line(c.mode, c.page, c.line, text, sizeof text);
    EXPECT_EQ(std::string(text).find(c.start), 0u) << c.mode << "/" << c.page << "/" << c.line << ": " << text;
  }
}

TEST_F(DriverPages, PagesOfDriversNotBuiltDrawTheirHeaderAndNoLine) {
  const WORD types[] = {DBG_SCREEN_DUMP_MPK3040_DEVICES, DBG_SCREEN_DUMP_MPKDD35_DEVICES,
                        DBG_SCREEN_DUMP_KALYPSO_DEVICES, DBG_SCREEN_DUMP_KMALM_DEVICES,
                        DBG_SCREEN_DUMP_KMR12};
  for (WORD type : types) {
    dbgpage_reset();
    scr_clear_screen();
    page_type = type;
    display_mode = 1;  // the Kalypso and Kaleido pages start in mode 0
    std::thread task(dbg_data_task_turn);
    const DWORD start = dbg_page_passes;
    ASSERT_TRUE(wait_until([&] { return dbg_page_passes - start > 3; })) << type;
    const std::string title = page_type_name[type];
    EXPECT_EQ(at(1, 1, static_cast<WORD>(title.size())), title) << type;
    for (WORD l = 3; l <= 22; ++l) {
      if (type == DBG_SCREEN_DUMP_KALYPSO_DEVICES) continue;  // the labels, below
      EXPECT_TRUE(line_blank(l)) << type << " line " << l << ": " << at(l, 1, 80);
    }
    if (type == DBG_SCREEN_DUMP_KALYPSO_DEVICES || type == DBG_SCREEN_DUMP_KLDK2_DEVICES) {
      EXPECT_EQ(display_mode, 0) << type;
    }
    if (type == DBG_SCREEN_DUMP_KALYPSO_DEVICES) {
      EXPECT_EQ(at(3, 1, 4), "ME1 ");
      EXPECT_EQ(at(7, 1, 4), "EX1 ");
      EXPECT_EQ(at(9, 1, 3), "SS ");
      EXPECT_EQ(at(15, 1, 4), "OP6 ");
      EXPECT_TRUE(line_blank(16));
    }
    page_type = 0;
    task.join();
  }
}

// The Kaleido page starts in mode 0: one line per service node, sixteen a page.
TEST_F(DriverPages, KaleidoPageShowsSixteenNodesInModeZero) {
  dbgpage_reset();
  scr_clear_screen();
  page_type = DBG_SCREEN_DUMP_KLDK2_DEVICES;
  display_mode = 1;
  std::thread task(dbg_data_task_turn);
  const DWORD start = dbg_page_passes;
  ASSERT_TRUE(wait_until([&] { return dbg_page_passes - start > 3; }));
  EXPECT_EQ(display_mode, 0);
  EXPECT_EQ(at(3, 1, 8), "00: ipa=") << at(3, 1, 80);
  EXPECT_EQ(at(18, 1, 8), "15: ipa=") << at(18, 1, 80);
  for (WORD l = 19; l <= 22; ++l) EXPECT_TRUE(line_blank(l)) << "line " << l << ": " << at(l, 1, 80);
  page_type = 0;
  task.join();
}

// The page before may take the redraw a type change asks for (its pass began just as
// the type changed): the next page still starts on a new screen, without the lines
// the page before left.
TEST_F(DriverPages, APageStartsOnANewScreenWhenTheRedrawWasTakenBefore) {
  scr_puts(20, 1, "left by the page before");
  page_type = DBG_SCREEN_DUMP_KLDK2_DEVICES;
  page_init = FALSE;
  std::thread task(dbg_data_task_turn);
  const DWORD start = dbg_page_passes;
  ASSERT_TRUE(wait_until([&] { return dbg_page_passes - start > 2; }));
  EXPECT_EQ(at(1, 1, 16), "Kaleido devices ");
  EXPECT_TRUE(line_blank(20)) << at(20, 1, 80);
  page_type = 0;
  task.join();
}

// The RPP and ZOVIR pages: page and mode choose the port, device and index each line
// shows; + and minus choose the ZOVIR port.
TEST_F(DriverPages, RppAndZovirPagesPutEachIndexOnItsLine) {
  const struct {
    WORD type, page, mode, port;
    WORD line;
    const char* start;
  } cases[] = {
      {DBG_SCREEN_DUMP_RPP_INFO, 9, 0, 0, 3, "prt=01 dev=0 "},
      {DBG_SCREEN_DUMP_RPP_INFO, 9, 0, 0, 18, "prt=01 dev=15 "},
      {DBG_SCREEN_DUMP_RPP_INFO, 9, 3, 0, 11, "prt=01 dev=3 grp=0 "},
      {DBG_SCREEN_DUMP_ZOVIR, 1, 0, 0, 3, "0020 Port="},
      {DBG_SCREEN_DUMP_ZOVIR, 1, 0, 0, 22, "0039 Port="},
      {DBG_SCREEN_DUMP_ZOVIR, 0, 1, 3, 4, "0001 Port=3,"},
      {DBG_SCREEN_DUMP_ZOVIR, 0, 2, 3, 3, ""},
  };
  for (const auto& c : cases) {
    dbgpage_reset();
    scr_clear_screen();
    page_type = c.type;
    page_no = c.page;
    display_mode = c.mode;
    debug_dump_port = c.port;
    std::thread task(dbg_data_task_turn);
    const DWORD start = dbg_page_passes;
    ASSERT_TRUE(wait_until([&] { return dbg_page_passes - start > 2; }));
    const std::string text = at(c.line, 1, SCREEN_COLS);
    EXPECT_EQ(text.find(c.start), 0u) << c.type << " page " << c.page << " mode " << c.mode << ": " << text;
    page_type = 0;
    task.join();
  }
  debug_dump_port = 0;
}

}  // namespace

}  // namespace QMX_UNITY_ID
