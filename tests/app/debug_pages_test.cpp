// The tables of the table-driven debug pages as the unit's console draws them: the
// message-type, help, 5312 and comm-debug pages, and a walk over every comm-debug page
// with the drivers' counters filled before and after Del's clear.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "comm_debug_table.h"
#include "config/cfg_msgtab.h"
#include "debug_counters.h"
#include "diag/dbgflags.h"
#include "diag/dbgpage.h"
#include "gpi/dio5312_internal.h"
#include "net/vidiru_var.h"
#include "panel/xover.h"
#include "platform/dbgout.h"
#include "platform/screen.h"
#include "support/child_process.h"
#include "support/unit_root.h"

namespace QMX_UNITY_ID {

namespace {

// The cases share one route: SetUp starts the core, draw() puts one page of a table on the screen,
// and at() reads characters back from it. The counters and flags behind the pages are globals, so
// a case that writes them sets them back itself; TearDown restores only the display flag and the
// counter registration.
class DebugPages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qmxtest::start_core_on_root(root_.path()));
    saved_vga_ = vga_output;
    vga_output = FALSE;
    screen_enable = TRUE;
    page_type = 0;
  }
  void TearDown() override {
    vga_output = saved_vga_;
    // Takes out the table that the clearing cases register, so that none is left registered for
    // the next case.
    debug_counters_set(nullptr, 0);
  }
  static std::string at(WORD line, WORD col, WORD n) {
    std::string s(n, '\0');
    // Callers count lines and columns from 1, as the page tables do, while video_read counts from
    // 0: at(3, 9, 3) reads three characters from row 2, column 8.
    video_read(s.data(), nullptr, static_cast<WORD>(line - 1), static_cast<WORD>(col - 1), n);
    return s;
  }
  static void draw(const DATA_DISPLAY* table, WORD page) {
    // Without the clear, text of a page drawn before could remain wherever this page writes
    // nothing.
    scr_clear_screen();
    display_page_data_pass(table, page, TRUE);
  }

 private:
  qmxtest::TempDir root_;
  // TearDown also runs when SetUp fails before it has saved the flag; TRUE is then the value
  // written back.
  BOOL saved_vga_ = TRUE;
};

TEST_F(DebugPages, MessageTypeValuesStandAtTheirColumns) {
  message_type_count1[0] = 1;
  message_type_count2[0] = 2;
  message_type_count3[0] = 3;
  QMXMStrings_disable[0] = TRUE;
  message_type_count1[36] = 7;
  draw(message_type_table, 0);
  EXPECT_EQ(at(3, 1, 5), "00 DR");
  EXPECT_EQ(at(3, 9, 3), "001");
  EXPECT_EQ(at(3, 14, 3), "002");
  EXPECT_EQ(at(3, 19, 3), "003");
  EXPECT_EQ(at(3, 24, 5), "00001");
  EXPECT_EQ(at(3, 40, 5), "36 DG");
  EXPECT_EQ(at(3, 48, 3), "007");
  EXPECT_EQ(at(3, 53, 3), "000");
  EXPECT_EQ(at(8, 40, 6), "41 PRR");
  EXPECT_EQ(at(9, 1, 6), "06 RCI");
  message_type_count1[0] = message_type_count2[0] = message_type_count3[0] = message_type_count1[36] = 0;
  QMXMStrings_disable[0] = FALSE;
}

TEST_F(DebugPages, HelpAnd5312Pages) {
  draw(help_table, 1);
  EXPECT_EQ(at(11, 1, 16), "Max Total Rtr Op");
  EXPECT_EQ(at(11, 19, 5), "08192");
  EXPECT_EQ(at(12, 19, 5), "16384");
  EXPECT_EQ(at(13, 19, 5), "04096");
  EXPECT_EQ(at(14, 19, 5), "04096");
  draw(help_table, 0);
  // The key help rows have empty labels: W = 0 + 2 moves them two columns on.
  EXPECT_EQ(at(7, 3, 27), "CTL-F1        Profile start");
  EXPECT_EQ(at(9, 42, 24), "clt-W  - Toggle watchdog");

  const DWORD saved = dio5312_device[3].ipaddress;
  // The page shows the high byte first, each byte as three decimal digits: 0A hex becomes 010 and
  // the last byte 003.
  dio5312_device[3].ipaddress = 0x0A000003;
  draw(dev5312_table, 3);
  EXPECT_EQ(at(3, 1, 7), "Device3");
  EXPECT_NE(at(3, 1, 40).find("010.000.000.003"), std::string::npos) << at(3, 1, 40);
  dio5312_device[3].ipaddress = saved;
}

TEST_F(DebugPages, CommDebugNamedCounters) {
  draw(comm_debug_table, 8);  // page 9: the tally task's counters, four per line
  EXPECT_EQ(at(3, 1, 3), "00:");
  EXPECT_EQ(at(3, 21, 3), "01:");
  EXPECT_EQ(at(3, 41, 3), "02:");
  EXPECT_EQ(at(3, 61, 3), "03:");
  EXPECT_EQ(at(4, 1, 3), "04:");
  draw(comm_debug_table, 52);  // page 53: EOS 2000 events by name
  EXPECT_EQ(at(3, 1, 7), "EOS2000");
  EXPECT_EQ(at(4, 1, 16), "00h Main timeout");
  EXPECT_EQ(at(5, 1, 15), "03h Main posted");
  EXPECT_EQ(at(4, 40, 18), "50h Receiver stuck");
}

// Bytes an array row shows.
size_t row_bytes(const DATA_DISPLAY& r) {
  // data_size counts elements, not bytes, so a word array of 8 takes 16 bytes. The callers skip a
  // row that gives 0.
  switch (r.type) {
    case DT_ARRAY_BYTE:
    case DT_ARRAY_BYTE_F3:
    case DT_ARRAY_BYTE_F4:
      return r.data_size;
    case DT_ARRAY_LOGWORD:
    case DT_ARRAY_WORD:
      return r.data_size * 2u;
    default:
      return 0;
  }
}

TEST_F(DebugPages, EveryDriverPageShowsItsOwnersCountersAndDelClearsTheListedOnes) {
  // Fill every counter array a page row owns; zero-block rows stay untouched.
  for (const DATA_DISPLAY* r = comm_debug_table; r->type != DT_TERM; ++r) {
    // Several rows may point at debug_zero_block; filling it for one would break the 00 that the
    // check below expects of such rows.
    if (r->page < 3 || !r->ptr || r->ptr == debug_zero_block) continue;
    const size_t n = row_bytes(*r);
    if (n) memset(const_cast<void*>(r->ptr), 0xAA, n);
  }
  std::set<const void*> cleared;
  for (size_t i = 0; i < debug_counter_count; ++i) {
    const BYTE* p = static_cast<const BYTE*>(debug_counter_table[i].ptr);
    // Every byte address goes into the set, not just the start of each counter, so a row that
    // points into the middle of a larger counter is still found.
    for (size_t k = 0; p && k < debug_counter_table[i].size; ++k) cleared.insert(p + k);
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (WORD page = 3; page < 96; ++page) {
      draw(comm_debug_table, page);
      for (const DATA_DISPLAY* r = comm_debug_table; r->type != DT_TERM; ++r) {
        if (r->page != page || !row_bytes(*r) || !r->str || r->type != DT_ARRAY_BYTE) continue;
        // The first value stands four columns after the label and its space: a 7-letter label
        // gives a = 8, so the value is read 12 columns right of the row's own column.
        const WORD a = static_cast<WORD>(strlen(r->str) + 1);
        const std::string first = at(r->line, static_cast<WORD>(r->column + a + 4), 2);
        std::string want = "aa";
        // Pass 0 expects the fill everywhere but in the zero block. Pass 1 runs after the clear
        // and expects 00 for registered arrays, yet still aa for the others, which shows that the
        // clear leaves them alone.
        if (r->ptr == debug_zero_block || (pass == 1 && cleared.count(r->ptr))) want = "00";
        EXPECT_EQ(first, want) << "page " << page + 1 << " " << r->str << " pass " << pass;
      }
    }
    debug_counters_set(debug_counter_table, debug_counter_count);
    clear_counters();
  }
  // The arrays Del leaves are the drivers' own: back to 0 for the cases after this.
  for (const DATA_DISPLAY* r = comm_debug_table; r->type != DT_TERM; ++r) {
    if (r->page < 3 || !r->ptr || r->ptr == debug_zero_block) continue;
    const size_t n = row_bytes(*r);
    if (n) memset(const_cast<void*>(r->ptr), 0, n);
  }
}

TEST_F(DebugPages, DelClearsTheUnitNetworksDebugEventsAndKeepsItsLastTexts) {
  memset(vidiru_debug_event, 0x5A, sizeof vidiru_debug_event);
  snprintf(vidiru_msg_rx_dspy[3], sizeof vidiru_msg_rx_dspy[3], "ZRUN");
  debug_counters_set(debug_counter_table, debug_counter_count);
  clear_counters();
  for (size_t i = 0; i < sizeof vidiru_debug_event; ++i) ASSERT_EQ(vidiru_debug_event[i], 0) << "byte " << i;
  EXPECT_STREQ(vidiru_msg_rx_dspy[3], "ZRUN");
  vidiru_msg_rx_dspy[3][0] = '\0';
}

TEST_F(DebugPages, ChangeoverRowsShowThePanelsPortDataAndStatus) {
  const WORD saved_data = xover_port_data;
  const WORD saved_status = xover_active_status;
  // Side 1 goes in the low byte and side 2 in the high one, giving 3050 hex, which the page prints
  // as 50 and then 30.
  xover_port_data = static_cast<WORD>((XPD2_ACTIVE | XPD2_SIDE_B) << 8 | (XPD1_PRESENT | XPD1_LOCAL_READY));
  xover_active_status = XAS_ACTIVE;
  draw(comm_debug_table, 1);
  const std::string line3 = at(3, 1, 79);
  const std::string line6 = at(6, 1, 79);
  const std::string line7 = at(7, 1, 79);
  // The lines are already copied into strings, so the globals can go back before the checks.
  xover_port_data = saved_data;
  xover_active_status = saved_status;
  // Data 1 low, data 2 high; each bit row reads its own byte.
  EXPECT_EQ(line3, "Switchover     50  30                  xover status   002  xover defmode  000  ");
  EXPECT_EQ(line6, "Local ready    1                       Local B        1                        ");
  EXPECT_EQ(line7.substr(0, 16), "Remote ready   0");
  EXPECT_EQ(line7.substr(39, 16), "Local active   1");
}

}  // namespace

}  // namespace QMX_UNITY_ID
