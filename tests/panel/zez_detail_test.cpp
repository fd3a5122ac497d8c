// The device detail pages as the simulated front panel receives them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "panel/panel_models.h"
#include "panel/panel_records.h"
#include "panel/panel_test_util.h"
#include "panel/zez_data.h"
#include "panel/zez_detail.h"
#include "panel/zez_device.h"

namespace QMX_UNITY_ID {

namespace {

using Record = std::vector<std::string>;

using paneltest::record_items;

// Requests device detail pages and compares the records that reach the simulated board.
// add_displays writes a connection entry and its socket handles straight into the tables; page()
// then calls zez_device_detail_update until it reports nothing more to send, clearing the transmit
// gate after each record. page_ keeps its value from one page() call to the next, which gives a
// NEXT or PREVIOUS request something to step from, while item_ and location_ restart at 0. The
// reading mode is global, so it is put back to 0 after each test.
class ZezDetailTest : public paneltest::PanelModelsTest {
 protected:
  void SetUp() override {
    PanelModelsTest::SetUp();
    install_front_panel();
  }
  void TearDown() override {
    cpureading_mode = 0;
    PanelModelsTest::TearDown();
  }

  // A display entry named `name` with `n` addresses, every `faulty_every`-th idle.
  void add_displays(const char* name, int n, int faulty_every) {
    WORD idx = 0;
    ASSERT_EQ(RETVAL_CREATED, zez_ipport_get(name, TRUE, &idx, __LINE__));
    auto& e = zez_ipport_ctrl[idx];
    e.status.model = paneltest::kDisplayModel;
    e.status.iptype = 0;
    e.status.tcpip_port = 8900;
    for (int i = 0; i < n; ++i) {
      e.status.socket[i].ipaddress = 0x0A000100u + static_cast<DWORD>(i + 1);
      // A skipped address gets neither a handle nor a running timer. With 3, the third, sixth and
      // ninth stay idle; 0 connects them all and also keeps the modulo from dividing by zero.
      if (faulty_every && (i + 1) % faulty_every == 0) continue;
      e.status.socket[i].socket = static_cast<WORD>(i);
      zez_socket_ctrl[0][i].timer = 8000;
    }
    e.status.socket_list_length = static_cast<WORD>(n);
  }

  // Every record of one page request, until the page is complete.
  std::vector<Record> page(const char* name, WORD request) {
    std::vector<Record> out;
    item_ = 0;
    location_ = 0;
    for (int guard = 0; guard < 20; ++guard) {
      board().clear();
      // The request goes with the first call; later calls pass 0 and carry on from item_ and
      // location_, so one NEXT moves one page.
      if (!zez_device_detail_update(0, name, &page_, &item_, &location_, guard == 0 ? request : 0)) break;
      EXPECT_TRUE(board().wait_frames(1));
      if (board().frames().empty()) break;
      out.push_back(record_items(board().frames()[0]));
      EXPECT_TRUE(serialtest::wait_until([&] { return port0()._tx_timer == -1; }));
      zez_tx_timer_clear(0);
    }
    return out;
  }

  WORD page_ = 0, item_ = 0, location_ = 0;
};

TEST_F(ZezDetailTest, ResourceSizes) {
  // The digits after the point are the remainder in the next smaller unit, not a decimal fraction:
  // 0x180000 is 1 MB and 512 KB, hence "1.512 MB", and 1025 is 1 KB and 1 byte, hence "1.001 KB".
  struct Case {
    DDWORD value;
    const char* text;
  } cases[] = {{0x60000000ULL, "1.512 GB"}, {1025, "1.001 KB"}, {1023, "1023 (Bytes)"}, {0x180000, "1.512 MB"}};
  for (const Case& c : cases) {
    char buf[32];
    EXPECT_EQ(std::strlen(c.text), zez_data_resource_print(buf, sizeof buf, c.value));
    EXPECT_STREQ(c.text, buf);
  }
}

TEST_F(ZezDetailTest, DisplayGroupPagesAndTheirBar) {
  add_displays("DSP", 13, 0);
  std::vector<Record> p0 = page("TSL Protocol", ZEZ_DETAIL_FIRST);
  ASSERT_EQ(5u, p0.size());
  EXPECT_EQ((Record{"<|C.a.TSL Protocol", ".b.0", ".e.\x04\x1a" "13\x10 devices connected", ".d.31", ".c.0", ".b.2"}),
            p0[0]);
  EXPECT_EQ(".e.Connections next . . .", p0[3][2]);
  EXPECT_EQ(".d.110", p0[3][3]);
  EXPECT_EQ((Record{"<|C.a.TSL Protocol", ".b.0", ".e. ", ".d.207", ".c.110", ".b.2"}), p0[4]);

  page("TSL Protocol", ZEZ_DETAIL_NEXT);
  page("TSL Protocol", ZEZ_DETAIL_NEXT);
  // Page 0 is a summary and the addresses follow six to a page, so 13 of them fill pages 1 and 2
  // and leave the last one alone on page 3.
  std::vector<Record> p3 = page("TSL Protocol", ZEZ_DETAIL_NEXT);
  EXPECT_EQ(3, page_);
  ASSERT_EQ(3u, p3.size());
  EXPECT_EQ(".e.\x05\x0A" "010.000.001.013 DSP", p3[0][2]);
  EXPECT_EQ(".e.\x04\x1a\x0A " "1\x0A " "2\x0A\x96" "3\x96", p3[1][2]);
  EXPECT_EQ(".d.207", p3[2][3]);
  EXPECT_EQ(".b.4", p3[2][5]);
  // Next on the last page keeps it; previous on the first too.
  page("TSL Protocol", ZEZ_DETAIL_NEXT);
  EXPECT_EQ(3, page_);
  page("TSL Protocol", ZEZ_DETAIL_FIRST);
  page("TSL Protocol", ZEZ_DETAIL_PREVIOUS);
  EXPECT_EQ(0, page_);
}

TEST_F(ZezDetailTest, PageBarOfTheTwelfthOfTwentyFivePages) {
  add_displays("DSP", 150, 0);
  // One NEXT from 11 gives page 12, whose eight records are six addresses, the bar and the closing
  // blank. The bar shows ten numbers, 11 to 20, between the two arrow characters.
  page_ = 11;
  std::vector<Record> p = page("TSL Protocol", ZEZ_DETAIL_NEXT);
  ASSERT_EQ(12, page_);
  ASSERT_EQ(8u, p.size());
  std::string want = "\x04\x1a\x0A\xAB\x0A " "11\x0A\x96" "12\x96\x0A" "13";
  for (int i = 14; i <= 20; ++i) want += "\x0A " + std::to_string(i);
  want += " \x0A\xBB";
  EXPECT_EQ(".e." + want, p[6][2]);
}

TEST_F(ZezDetailTest, MotherboardNextStepsTheReadingUnit) {
  cpureading_mode = 0;
  std::vector<Record> p = page("\xFFMB", ZEZ_DETAIL_FIRST);
  ASSERT_EQ(6u, p.size());
  EXPECT_EQ(".e.\x05Readings in \xb0" "C/F", p[3][2]);
  // On this page NEXT changes the unit instead of the page: the mode runs 0, 1, 2 and back to 0,
  // while page_ stays 0.
  for (WORD want : {1, 2, 0}) {
    p = page("\xFFMB", ZEZ_DETAIL_NEXT);
    EXPECT_EQ(want, cpureading_mode);
    EXPECT_EQ(0, page_);
  }
  EXPECT_EQ(".b.6", p[0][5]);
}

TEST_F(ZezDetailTest, UnknownNameSendsNothing) {
  WORD pg = 0, item = 0, loc = 0;
  EXPECT_FALSE(zez_device_detail_update(0, "NOPE", &pg, &item, &loc, ZEZ_DETAIL_FIRST));
  item = ZEZ_DETAIL_DONE;
  EXPECT_FALSE(zez_device_detail_update(0, "\xFFQMX", &pg, &item, &loc, ZEZ_DETAIL_FIRST));
}

}  // namespace

}  // namespace QMX_UNITY_ID
