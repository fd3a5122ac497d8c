// Sony SBE mirrored table pages: completeness, change detection, range checks, tally
// walks, record decoding, name parsing, processing and the table task.
#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_wait.h"
#include "drivers/layered/sbemem.h"
#include "sbe_test_util.h"
#include "support/debug_capture.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::captured_stdout;

class SbeTablesTest : public sbetest::SbeTest {
 protected:
  static void report(WORD port, WORD page, DWORD addr, const std::vector<BYTE>& data) {
    SBEd_memory_report(port, page, addr, data.data(), static_cast<DWORD>(data.size()));
  }
  // Sends both pages in packets of `chunk` bytes.
  static void send_pages(WORD port, const std::vector<BYTE> (&pages)[2], DWORD chunk) {
    for (WORD page = 0; page < 2; ++page)
      for (DWORD a = 0; a < SBE_PAGE_SIZE; a += chunk) {
        const DWORD n = std::min(chunk, SBE_PAGE_SIZE - a);
        SBEd_memory_report(port, page, a, pages[page].data() + a, n);
      }
  }
  static bool no_change_bits(WORD port) {
    for (const auto& page : SBEd_port_ctrl[port]._TableDataChange)
      for (BYTE b : page)
        if (b) return false;
    return true;
  }
};

std::vector<BYTE> patterned(DWORD seed) {
  std::vector<BYTE> v(SBE_PAGE_SIZE);
  for (DWORD i = 0; i < SBE_PAGE_SIZE; ++i) v[i] = static_cast<BYTE>((i * 7 + seed) & 0xFF);
  return v;
}

TEST_F(SbeTablesTest, MirrorCompletesResetsAndIgnoresRepeats) {
  SBEd_setup(0, router_);
  std::vector<BYTE> pages[2] = {patterned(1), patterned(3)};
  EXPECT_FALSE(SBEd_ready(0));
  send_pages(0, pages, 1000);
  EXPECT_TRUE(SBEd_ready(0));
  EXPECT_TRUE(SBEd_port_ctrl[0].TableDataChangeFlag);
  EXPECT_EQ(memcmp(SBEd_port_ctrl[0]._TableDataNew[1], pages[1].data(), SBE_PAGE_SIZE), 0);
  EXPECT_EQ(memcmp(SBEd_port_ctrl[0]._TableDataOld[0], pages[0].data(), SBE_PAGE_SIZE), 0);

  SBEd_reset(0);
  EXPECT_FALSE(SBEd_ready(0));
  EXPECT_TRUE(SBEd_port_ctrl[0].Reset);
  EXPECT_EQ(memcmp(SBEd_port_ctrl[0]._TableDataNew[0], pages[0].data(), SBE_PAGE_SIZE), 0);  // mirror kept

  // The same bytes again, in other packet sizes: complete again, no change bit.
  memset(SBEd_port_ctrl[0]._TableDataChange, 0, sizeof SBEd_port_ctrl[0]._TableDataChange);
  send_pages(0, pages, 333);
  EXPECT_TRUE(SBEd_ready(0));
  EXPECT_TRUE(no_change_bits(0));
  // Twice the same packet counts its bytes once.
  SBEd_reset(0);
  report(0, 0, 0x100, std::vector<BYTE>(pages[0].begin() + 0x100, pages[0].begin() + 0x140));
  report(0, 0, 0x100, std::vector<BYTE>(pages[0].begin() + 0x100, pages[0].begin() + 0x140));
  EXPECT_EQ(SBEd_port_ctrl[0]._TableDataCount, 0x40u);
  // One byte that differs sets its change bit only.
  report(0, 1, 0x2003, {static_cast<BYTE>(pages[1][0x2003] ^ 0xFF)});
  EXPECT_EQ(SBEd_port_ctrl[0]._TableDataChange[1][0x2003 / 8], 1u << 3);
  // In a longer packet too, exactly the differing bytes get their bits.
  std::vector<BYTE> block(pages[1].begin() + 0x3000, pages[1].begin() + 0x3018);
  block[0x03] ^= 1;
  block[0x0E] ^= 0x80;
  block[0x17] ^= 0x10;
  report(0, 1, 0x3000, block);
  EXPECT_EQ(SBEd_port_ctrl[0]._TableDataChange[1][0x600], 1u << 3);
  EXPECT_EQ(SBEd_port_ctrl[0]._TableDataChange[1][0x601], 1u << 6);
  EXPECT_EQ(SBEd_port_ctrl[0]._TableDataChange[1][0x602], 1u << 7);
  EXPECT_EQ(SBEd_port_ctrl[0]._TableDataNew[1][0x300E], block[0x0E]);
}

TEST_F(SbeTablesTest, PacketsOutOfRangeAreDropped) {
  SBEd_setup(0, router_);
  const std::vector<BYTE> one(16, 0x42);
  report(0, 2, 0, one);
  report(0, 0, 0x4000, {1});
  report(0, 1, SBE_PAGE_SIZE - 15, one);  // addr + length = 16,385
  EXPECT_EQ(SBEd_port_ctrl[0]._TableDataCount, 0u);
  EXPECT_FALSE(SBEd_port_ctrl[0].TableDataChangeFlag);
  report(0, 1, SBE_PAGE_SIZE - 16, one);  // the last 16 bytes fit
  EXPECT_EQ(SBEd_port_ctrl[0]._TableDataCount, 16u);
}

TEST_F(SbeTablesTest, TallyWalkMarksWholeGroups) {
  SBEd_setup(0, router_);
  struct Case {
    DWORD addr;
    DWORD length;
    std::vector<int> groups;
    bool partial;
  };
  const std::vector<Case> cases = {
      {0x17D0, 16, {}, false}, {0x17C0, 32, {0}, false}, {0x17C0, 40, {0}, true},
      {0x17E0, 20, {}, true},  {0x18E4, 64, {4, 5}, false}, {0x1800, 96, {2, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    SBED_CTRL& ctl = SBEd_port_ctrl[0];
    for (BOOL& r : ctl.tally_bus_report) r = FALSE;
    ctl.tally_bus_reported = FALSE;
    rws_lockw(&ctl.rws_SBEd);  // keep the table task from taking the marks
    const std::string out = captured_stdout([&] { report(0, 0, c.addr, std::vector<BYTE>(c.length, 0)); });
    std::vector<int> marked;
    for (int g = 0; g < SBE_TALLY_GROUPS; ++g)
      if (ctl.tally_bus_report[g]) marked.push_back(g);
    const BOOL reported = ctl.tally_bus_reported;
    rws_unlockw(&ctl.rws_SBEd);
    EXPECT_EQ(marked, c.groups);
    EXPECT_EQ(reported, !c.groups.empty());
    EXPECT_EQ(out.find("partial tally table received") != std::string::npos, c.partial) << out;
  }
}

TEST_F(SbeTablesTest, RecordsDecodeInBothEncodings) {
  SBEd_setup(0, router_);
  // Source record 0 of page 0: word 0x53 0x42, crosspoint index field 1.
  report(0, 0, SBE_OFS_SOURCES, {0x53, 0x42, 0x00, 0x01});
  BYTE type = 0;
  WORD number = 0;
  WORD xpt = 0;
  ASSERT_TRUE(SBEd_record_decode(0, FALSE, 0, &type, &number, &xpt, nullptr));
  EXPECT_EQ(type, 5);
  EXPECT_EQ(number, 342);
  EXPECT_EQ(xpt, 0);
  report(0, 1, SBE_OFS_ENCODING, {0x01});
  ASSERT_TRUE(SBEd_record_decode(0, FALSE, 0, &type, &number, &xpt, nullptr));
  EXPECT_EQ(type, 5);
  EXPECT_EQ(number, 834);
  // Page 1 is always binary; bit 11 is type bit 4. Destination 512 with level bits.
  report(0, 1, SBE_OFS_DESTS, {0x18, 0x07, 0x02, 0x01, 0x05});
  BYTE levels = 0;
  ASSERT_TRUE(SBEd_record_decode(0, TRUE, 512, &type, &number, &xpt, &levels));
  EXPECT_EQ(type, 17);
  EXPECT_EQ(number, 7);
  EXPECT_EQ(xpt, 512);
  EXPECT_EQ(levels, 5);
  EXPECT_FALSE(SBEd_record_decode(0, TRUE, 1, nullptr, nullptr, nullptr, nullptr));  // empty record
}

TEST_F(SbeTablesTest, DeviceNamesSplit) {
  struct Case {
    const char* name;
    WORD flags;
    const char* type;
    WORD number;
    const char* level;
  };
  const Case cases[] = {
      {"CAM001[VIDEO]", 7, "CAM", 1, "VIDEO"}, {"CAM1", 0, "", 0, ""},     {"#012[2]", 7, "#", 12, "2"},
      {"VTR005", 6, "VTR", 5, ""},             {"CAM001[]", 6, "CAM", 1, ""}, {"CAM", 0, "", 0, ""},
      {"CAM001VIDEO]", 0, "", 0, ""},          {"LONGTYPENAME001", 0, "", 0, ""},
      {"CAM001[LONGLEVEL]", 0, "", 0, ""},      {"12[2]", 3, "", 12, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SONY_MNEMONIC m;
    std::string out = captured_stdout([&] { EXPECT_EQ(SBEd_extract_names(c.name, &m, __FILE__, __LINE__), c.flags); });
    if (c.flags == 0) continue;
    EXPECT_STREQ(m.type_name, c.type);
    EXPECT_EQ(m.number, c.number);
    EXPECT_STREQ(m.level_name, c.level);
  }
  // A non-digit among the number's places is reported with the name.
  const std::string out = captured_stdout([] { SBEd_extract_names("CAM1", nullptr, __FILE__, __LINE__); });
  EXPECT_NE(out.find("CAM1"), std::string::npos);
}

TEST_F(SbeTablesTest, ClassificationSetsWhatProcessingMustDo) {
  SBEd_setup(0, router_);
  struct Case {
    WORD page;
    DWORD addr;
    bool names, xpts, tally;
  };
  const Case cases[] = {
      {0, 0x0008, true, false, false},  {1, 0x00FD, true, false, false}, {0, 0x0905, true, false, false},
      {0, 0x1540, false, true, false},  {1, 0x2402, false, true, false}, {0, 0x17C5, false, false, true},
      {1, 0x18E4, false, false, true},  {0, 0x1400, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    SBED_CTRL& ctl = SBEd_port_ctrl[0];
    ctl.NamesChanged = ctl.CrosspointsChanged = ctl.TallyChanged = FALSE;
    report(0, c.page, c.addr, {static_cast<BYTE>(ctl._TableDataOld[c.page][c.addr] ^ 0x5A)});
    SBEd_memory_classify(0);
    EXPECT_EQ(ctl.NamesChanged != 0, c.names);
    EXPECT_EQ(ctl.CrosspointsChanged != 0, c.xpts);
    EXPECT_EQ(ctl.TallyChanged != 0, c.tally);
    EXPECT_TRUE(no_change_bits(0));
  }
  // 0x2402 of page 1: entry 0x201 = level 1, destination 1.
  EXPECT_TRUE(SBEd_dest_changed_take(0, 1, 1, 1));
  EXPECT_FALSE(SBEd_dest_changed_take(0, 1, 1, 1));
  EXPECT_FALSE(SBEd_dest_changed_take(0, 0, 1, 1));
}

TEST_F(SbeTablesTest, TableTaskProcessesAndReleasesTheStartUpWait) {
  SBEd_setup(0, router_);
  ASSERT_NE(SBEd_port_ctrl[0].task_no, TASK_NONE);
  // Before any processing the start-up wait holds.
  std::string out = captured_stdout([] { comm_wait(50); });
  EXPECT_NE(out.find("comm_wait() timeout"), std::string::npos);

  // Type 3 "CAM", level 2 "VID", destination 7 (type 3 number 1, index 9, levels 0x04)
  // and source 4 (type 3 number 12, index 20).
  std::vector<BYTE> name(8, 0);
  memcpy(name.data(), "CAM", 3);
  report(0, 0, 3 * 8, name);
  memcpy(name.data(), "VID", 3);
  report(0, 0, SBE_OFS_LEVELS + 2 * 8, name);
  report(0, 0, SBE_OFS_DESTS + 7 * 5, {0x30, 0x01, 0x00, 0x0A, 0x04});
  report(0, 0, SBE_OFS_SOURCES + 4 * 4, {0x30, 0x12, 0x00, 0x15});
  SBEd_memory_process_request(0);
  ASSERT_TRUE(layeredtest::wait_until([] { return !SBEd_port_ctrl[0].memory_process && SBEd_type_find(0, "CAM", nullptr); }));
  out = captured_stdout([] { comm_wait(5000); });
  EXPECT_EQ(out.find("comm_wait() timeout"), std::string::npos) << out;

  SONY_TYPE_INDEX t = 0;
  ASSERT_TRUE(SBEd_type_find(0, "CAM", &t));
  EXPECT_EQ(t, 3);
  SONY_LEVEL_INDEX l = 0;
  ASSERT_TRUE(SBEd_level_find(0, "VID", &l));
  EXPECT_EQ(l, 2);
  WORD x = 0;
  ASSERT_TRUE(SBEd_dst_find1(0, 3, 1, &x, __FILE__, __LINE__));
  EXPECT_EQ(x, 9);
  BYTE type = 0;
  WORD number = 0;
  BYTE levels = 0;
  ASSERT_TRUE(SBEd_dst_tn_find(0, 9, &type, &number, &levels));
  EXPECT_EQ(type, 3);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(levels, 0x04);
  ASSERT_TRUE(SBEd_src_find2(0, "CAM012[VID]", &x, __FILE__, __LINE__));
  EXPECT_EQ(x, 20);
  EXPECT_FALSE(SBEd_src_find2(0, "VTR012", &x, __FILE__, __LINE__));
  EXPECT_FALSE(SBEd_port_ctrl[0].NamesChanged);

  // A renamed type adds the new name (entries are never removed while the port lives).
  memcpy(name.data(), "CCU", 3);
  report(0, 0, 3 * 8, name);
  SBEd_memory_process_request(0);
  ASSERT_TRUE(layeredtest::wait_until([] { return SBEd_type_find(0, "CCU", nullptr); }));
}

TEST_F(SbeTablesTest, RemovingARouterWithoutTablesEndsItsTask) {
  SBEd_setup(1, router_);
  ASSERT_NE(SBEd_port_ctrl[1].task_no, TASK_NONE);
  SBEd_remove(1);
  EXPECT_EQ(SBEd_port_ctrl[1].task_no, TASK_NONE);
  EXPECT_EQ(SBEd_port_ctrl[1].db_type, 0xFFFF);
  EXPECT_EQ(SBEd_port_ctrl[1].router_index, 0xFFFF);
}

}  // namespace

}  // namespace QMX_UNITY_ID
