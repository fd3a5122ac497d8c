// Table-driven debug pages: where and how each row type is drawn, read back from the
// screen model.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "diag/dbgpage.h"
#include "diag/dbgrouter.h"
#include "diag/dbgtable.h"
#include "platform/dbgout.h"
#include "platform/screen.h"

namespace QMX_UNITY_ID {

namespace {

// Draws debug pages into the screen model and reads the characters back to check where each row
// lands and how it is formatted. A table test calls draw(), which clears the screen and hands the
// table and a page number to display_page_data_pass, then compares cells fetched with at(). The
// drawing code reads globals such as page_type and current_screen_item, so SetUp puts them into a
// known state first. The last test calls dbg_tally_status_draw instead of using a table.
class DbgTable : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_vga_ = vga_output;
    vga_output = FALSE;
    page_type = 0;
    screen_enable = TRUE;
    scr_clear_screen();
    current_screen_item = nullptr;
  }
  // The selection may point into a test's own table, so it is dropped here. Only vga_output gets
  // its old value back.
  void TearDown() override {
    current_screen_item = nullptr;
    vga_output = saved_vga_;
  }
  BOOL saved_vga_ = TRUE;
  // Line `line` (1-based) from column `col` (1-based), `n` characters.
  static std::string at(WORD line, WORD col, WORD n) {
    std::string s(n, '\0');
    video_read(s.data(), nullptr, static_cast<WORD>(line - 1), static_cast<WORD>(col - 1), n);
    return s;
  }
  static void draw(const DATA_DISPLAY* table, WORD page = 0) {
    scr_clear_screen();
    display_page_data_pass(table, page, TRUE);
  }
};

BYTE b42 = 42;
DWORD ip = 0x0A010203;
void* null_ptr = nullptr;

// W is one width for the whole table, taken from its longest label. An empty label still shifts
// the value by W, so column 20 gives 20 + 13 = 33; a null label leaves it at its own column.
TEST_F(DbgTable, SingleValuesStandWhereTheirRowsSay) {
  // Labels "Abc" and "LongerLabel": W = 11 + 2.
  static const DATA_DISPLAY table[] = {
      {"Abc", 0, 3, 1, DT_BYTE, &b42, 1, -1, FALSE, FALSE},
      {"LongerLabel", 0, 4, 1, DT_BYTE, &b42, 1, -1, FALSE, FALSE},
      {nullptr, 0, 5, 10, DT_BYTE, &b42, 1, -1, FALSE, FALSE},
      {"", 0, 6, 20, DT_BYTE, &b42, 1, -1, FALSE, FALSE},
      {"", 0, 7, 20, DT_BYTE, &b42, 1, -1, TRUE, FALSE},
      {"", 0, 8, 20, DT_BYTE, &b42, 1, -1, TRUE, FALSE},
      {nullptr, 0, 9, 1, DT_IPADDRESS, &ip, 1, -1, FALSE, FALSE},
      {nullptr, 0, 10, 1, DT_PTR, &null_ptr, 1, -1, FALSE, FALSE},
      {nullptr, 0, 11, 60, DT_TIME, nullptr, 1, -1, FALSE, FALSE},
      {nullptr, 0, 12, 5, DT_DATE, nullptr, 1, -1, FALSE, FALSE},
      {nullptr, 1, 13, 1, DT_BYTE, &b42, 1, -1, FALSE, FALSE},
      DATA_DISPLAY_END,
  };
  current_screen_item = &table[5];
  draw(table);
  struct Case {
    WORD line, col, n;
    const char* text;
  } cases[] = {
      {3, 1, 3, "Abc"},
      {3, 14, 3, "042"},                // column + W
      {5, 10, 3, "042"},                // no label: at column
      {6, 33, 3, "042"},                // empty label: column + W
      {7, 32, 5, " 042 "},              // selectable: one column further left
      {8, 32, 5, "[042]"},              // selected
      {9, 1, 15, "010.001.002.003"},    // address, highest byte first
      {10, 1, 8, "        "},           // a zero pointer draws nothing
      {13, 1, 3, "   "},                // another page's row is not drawn
  };
  for (const Case& c : cases) EXPECT_EQ(at(c.line, c.col, c.n), c.text) << c.line << "," << c.col;
  const std::string time = at(11, 60, 11);
  // The time of drawing is not known here, so only the shape is checked.
  EXPECT_TRUE(isdigit(time[0]) && time[2] == ':' && time[5] == ':' && time[8] == ':') << time;
  const std::string date = at(12, 5, 8);
  EXPECT_TRUE(isdigit(date[0]) && date[2] == '-' && date[5] == '-') << date;
}

TEST_F(DbgTable, ArrayLayouts) {
  static BYTE bytes[128];
  static WORD words[16];
  static DWORD dwords[8];
  static BYTE avenue[5000];
  for (int i = 0; i < 128; ++i) bytes[i] = static_cast<BYTE>(i);
  for (int i = 0; i < 16; ++i) words[i] = static_cast<WORD>(0x1000 + i);
  for (int i = 0; i < 8; ++i) dwords[i] = 0xA0000000u + static_cast<DWORD>(i);
  memset(avenue, 0x5A, sizeof avenue);
  static const DATA_DISPLAY table[] = {
      {nullptr, 0, 3, 1, DT_ARRAY_BYTE, bytes, 128, -1, FALSE, FALSE},
      {nullptr, 0, 12, 1, DT_ARRAY_WORD, words, 16, -1, FALSE, FALSE},
      {nullptr, 0, 15, 1, DT_ARRAY_DWORD, dwords, 8, -1, FALSE, FALSE},
      {"F4", 0, 18, 1, DT_ARRAY_BYTE_F4, bytes, 5, -1, FALSE, FALSE},
      {nullptr, 1, 2, 1, DT_ARRAY_AVENUE, avenue, 5000, -1, FALSE, FALSE},
      DATA_DISPLAY_END,
  };
  draw(table);
  for (int line = 0; line < 8; ++line) {
    char prefix[8];
    snprintf(prefix, sizeof prefix, "%02x:", line * 16);
    EXPECT_EQ(at(static_cast<WORD>(3 + line), 1, 3), prefix);
    char eighth[8];
    snprintf(eighth, sizeof eighth, "%02x--", line * 16 + 7);
    EXPECT_EQ(at(static_cast<WORD>(3 + line), 33, 4), eighth) << line;
  }
  EXPECT_EQ(at(11, 1, 3), "   ") << "128 bytes take 8 lines";
  EXPECT_EQ(at(12, 1, 40), "1000 1001 1002 1003 1004 1005 1006 1007 ");
  EXPECT_EQ(at(13, 1, 5), "1008 ");
  EXPECT_EQ(at(15, 1, 40), "a0000000  a0000001  a0000002  a0000003  ");
  EXPECT_EQ(at(16, 1, 8), "a0000004");
  EXPECT_EQ(at(18, 6, 15), "00 01 02 03 04 ");

  draw(table, 1);
  EXPECT_EQ(at(3, 1, 2), "0:");
  EXPECT_EQ(at(3, 4, 15), "5a-5a-5a-5a-5a ");
  EXPECT_EQ(at(5, 1, 2), "1:");
  EXPECT_EQ(at(21, 1, 2), "9:");
  EXPECT_EQ(at(22, 76, 3), "5a ") << "20 lines of 25";
  EXPECT_EQ(at(23, 1, 4), "    ") << "only the first 500 bytes";
}

TEST_F(DbgTable, TextsStayWithinTheirDeclaredSize) {
  static char text[100];
  // The last byte stays zero, which makes a text of 99 characters, longer than either declared
  // size.
  memset(text, 'x', sizeof text - 1);
  static const DATA_DISPLAY table[] = {
      {nullptr, 0, 3, 1, DT_STRING, text, 80, -1, FALSE, FALSE},
      {nullptr, 0, 4, 1, DT_STRING, text, 10, -1, FALSE, FALSE},
      DATA_DISPLAY_END,
  };
  draw(table);
  EXPECT_EQ(at(4, 1, 12), "xxxxxxxxxx  ");
  EXPECT_EQ(at(3, 1, 79), std::string(79, 'x'));
}

}  // namespace

namespace {

TEST_F(DbgTable, GenericTallyStatusPageShowsItsBytes) {
  for (int i = 0; i < DEBUG_TALLY_STATUS_SIZE; ++i) debug_tally_status[i] = static_cast<BYTE>(i & 0xFF);
  debug_tally_status[256 + 17] = 0xC3;
  scr_clear_screen();
  dbg_tally_status_draw(1);
  EXPECT_EQ(at(3, 1, 6), "0256: ");
  EXPECT_EQ(at(3, 7, 9), "00 01 02 ");
  EXPECT_EQ(at(4, 1, 12), "0272: 10 c3 ");
  EXPECT_EQ(at(18, 1, 6), "0496: ");
  scr_clear_screen();
  // Page 15 starts at 15 * 256 = 3840. Its sixteenth line starts at 4080, and the last byte stands
  // at column 7 + 15 * 3 = 52.
  dbg_tally_status_draw(15);
  EXPECT_EQ(at(18, 1, 6), "4080: ");
  EXPECT_EQ(at(18, 52, 3), "ff ");
  memset(debug_tally_status, 0, sizeof debug_tally_status);
}

}  // namespace

}  // namespace QMX_UNITY_ID
