// The unit's own panel records as the simulated boards receive them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "panel/panel_standin.h"
#include "panel/panel_records.h"
#include "panel/panel_test_util.h"
#include "panel/zez_data.h"
#include "panel/zez_detail.h"
#include "panel/zez_device.h"
#include "panel/zez_unit.h"
#include "net/setupqmx.h"
#include "net/vidiru.h"

namespace QMX_UNITY_ID {

namespace {

using paneltest::record_items;

class ZezUnitTest : public paneltest::PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    panel_standin_reset();
    qmx_vur_command = 0;
    qmx_vur_detect_state = -1;  // no board register read yet
    zez_data_event_init();
    install_front_panel();
    // The changeover board on its logical port.
    zez_port_lookup[12] = 1;
    ASSERT_TRUE(AsyncInstallZEZ(12, PS_STD, "38400/8/n/1", zez_interrupt, nullptr));
    AsyncEnableInterrupt(12, 3, 1);
    vur_ = std::make_unique<boardsim::Board>(pty().master(12));
  }
  void TearDown() override {
    vur_.reset();
    panel_standin_reset();
    qmx_ports_closing = 0;
    qmx_vur_command = 0;
    qmx_serial_number = 0;
    zez_unit_hooks = zez_unit_hooks_default;
    PanelTest::TearDown();
  }

  // The record a builder sends on the port.
  template <class Build>
  std::vector<std::string> record(WORD port_no, Build build) {
    boardsim::Board& b = port_no == 0 ? board() : *vur_;
    b.clear();
    build();
    EXPECT_TRUE(b.wait_frames(1));
    if (b.frames().empty()) return {};
    EXPECT_TRUE(serialtest::wait_until([&] { return zez_control[port_no]._tx_timer == -1; }));
    zez_tx_timer_clear(port_no);
    return record_items(b.frames()[0]);
  }

  std::unique_ptr<boardsim::Board> vur_;
};

TEST_F(ZezUnitTest, ChangeoverCommandWord) {
  // Fresh unit: state 0 (0x10), not ready (0x08).
  const std::vector<std::string> fresh = {">|P.b.24", ".d.15"};
  EXPECT_EQ(fresh, record(1, [] { zez_qmx_update(1); }));
  vur_set_command(1, 2);
  const std::vector<std::string> once = {">|P.b.26", ".d.15"};
  EXPECT_EQ(once, record(1, [] { zez_qmx_update(1); }));
  EXPECT_EQ(fresh, record(1, [] { zez_qmx_update(1); }));
}

TEST_F(ZezUnitTest, UnitEntryWhileThePortsClose) {
  qmx_serial_number = 1234;
  zez_set_ports_close(0, 4);
  const std::vector<std::string> got = record(0, [] { zez_qmx_update(0); });
  ASSERT_GE(got.size(), 9u);
  EXPECT_EQ("<|A.a.\xFFQMX", got[0]);
  EXPECT_EQ(".b.0", got[1]);
  EXPECT_EQ(".c.4", got[2]);
  const std::vector<std::string> tail(got.end() - 4, got.end());
  const std::vector<std::string> want = {".f.0", ".h.60", ".i.Serial 1234", ".j.Reset . . ."};
  EXPECT_EQ(want, tail);
}

TEST_F(ZezUnitTest, UnitEntryWithoutChangeoverHasNoSide) {
  qmx_serial_number = 77;
  const std::vector<std::string> got = record(0, [] { zez_qmx_update(0); });
  ASSERT_GE(got.size(), 12u);
  EXPECT_EQ(".f.15", got[6]);
  EXPECT_EQ(".h.35", got[7]);
  EXPECT_EQ(0u, got[8].find(".i.Serial \x0A" "77\x0A ID "));
  EXPECT_EQ(0u, got[9].find(".j."));
  EXPECT_EQ(0u, got[10].find(".l."));
  for (const std::string& item : got) EXPECT_NE(0u, item.find(".k.")) << item;
}

TEST_F(ZezUnitTest, PanelOverrideResetAndGpioRecords) {
  const std::vector<std::string> override_rec = {"<|F.a.32907", ".g.6", ".i.0", ".j.\x04Reset . . ."};
  EXPECT_EQ(override_rec, record(0, [] { zez_panel_override_update(0, 0, 6000, 0, "\x04Reset . . ."); }));
  const std::vector<std::string> status2 = {"<|F.a.35003", ".g.0", ".i.100"};
  EXPECT_EQ(status2, record(0, [] { zez_panel_override_update(0, 2, 0, 100000, nullptr); }));
  // A long message is cut to the 64-byte record.
  const std::string longer(100, 'x');
  const std::vector<std::string> cut = record(0, [&] { zez_panel_override_update(0, 1, 0, 0, longer.c_str()); });
  ASSERT_EQ(4u, cut.size());
  EXPECT_EQ("<|F.a.32906", cut[0]);
  size_t total = 0;
  for (const std::string& i : cut) total += i.size() + 1;
  EXPECT_LE(total, 64u);

  EXPECT_EQ(std::vector<std::string>{"<|Y.a.4"}, record(0, [] { zez_panel_reset_update(0, FALSE, TRUE); }));
  EXPECT_EQ(std::vector<std::string>{"<|Y.a.2"}, record(0, [] { zez_panel_reset_update(0, TRUE, FALSE); }));
  EXPECT_EQ(std::vector<std::string>{"<|Y.a.1"}, record(0, [] { zez_panel_reset_update(0, FALSE, FALSE); }));
  EXPECT_EQ(std::vector<std::string>{">|Z.c.1"}, record(0, [] { zez_version_request_update(0); }));

  std::snprintf(zez_comport_ctrl[3].status.name, 32, "%s", "GPI");
  const std::vector<std::string> gpio = {"<|I.a.GPI.0.2", ".b.5", ".c.0", ".d.1", ".e.0", ".f.8"};
  EXPECT_EQ(gpio, record(0, [] { EXPECT_FALSE(zez_gpio_update(0, 3, 2, 1, 5)); }));
}

TEST_F(ZezUnitTest, PowerSupplyEntry) {
  std::snprintf(qmx_ps_mfr_info[0], sizeof qmx_ps_mfr_info[0], "%s", "PSU-A");
  const std::vector<std::string> want = {"<|A.a.\xFFPS1", ".b.3", ".c.4", ".d.QMX Power Supply 1", ".e.1", ".f.1",
                                         ".g.0", ".h.35", ".i.PSU-A", ".j.", ".k."};
  EXPECT_EQ(want, record(0, [] { zez_qmx_ps_update(0); }));
  qmx_ps_mfr_info[0][0] = 0;
}

TEST_F(ZezUnitTest, ManufacturingFieldsAreSentOnceEach) {
  std::snprintf(zez_mfr_info[1], sizeof zez_mfr_info[1], "%s", "4KPN1234");
  std::snprintf(zez_mfr_info[3], sizeof zez_mfr_info[3], "%s", "SN-77");
  const std::vector<std::string> want = {"<|X.a.2", ".b.4KPN1234", ".a.4", ".b.SN-77"};
  EXPECT_EQ(want, record(0, [] { zez_qmx_mfr_update(0, 0x0A); }));
  EXPECT_EQ(0, zez_mfr_info[1][0]);
  EXPECT_EQ(0, zez_mfr_info[3][0]);
  std::snprintf(vur_mfr_info[0], sizeof vur_mfr_info[0], "%s", "VUR");
  const std::vector<std::string> vur = {"<|X.a.1", ".b.VUR"};
  EXPECT_EQ(vur, record(1, [] { zez_qmx_mfr_update(1, 0x01); }));
  board().clear();
  zez_qmx_mfr_update(0, 0);
  EXPECT_FALSE(board().wait_frames(1, 300));
}

}  // namespace

namespace {

// The unit network as the node table's list gives it: `g_units` entries, unit numbers
// from 0, addresses 10.1.0.(n+1); entry 2 has no address and entry 3 a unit number out
// of range, so neither is shown.
WORD g_units = 0;
BOOL g_check_ip = FALSE;
WORD fake_node_list(ZEZ_IDIP* list, BOOL check_ip) {
  g_check_ip = check_ip;
  for (WORD i = 0; i < VIDIRU_NODES; ++i) list[i] = {};
  for (WORD i = 0; i < g_units; ++i) {
    list[i].id = static_cast<BYTE>(i == 3 ? 56 : i);
    list[i].address = i == 2 ? 0 : 0x0A010000u + i + 1;
  }
  return g_units;
}

TEST_F(ZezUnitTest, OtherUnitsOfTheUnitNetwork) {
  // Without the row, and with a list without units: ".a.0".
  EXPECT_EQ(std::vector<std::string>{"<|E.a.0"}, record(0, [] { zez_net_update(0); }));
  zez_unit_hooks.vidiru_node_getlist = fake_node_list;
  g_units = 0;
  EXPECT_EQ(std::vector<std::string>{"<|E.a.0"}, record(0, [] { zez_net_update(0); }));
  EXPECT_TRUE(g_check_ip) << "the local unit is left out";
  // 20 units: of the first 16 entries, less the two that do not qualify, the whole
  // entries that fit one link message (256 bytes): 0, 1 and 4 to 12.
  g_units = 20;
  const std::vector<std::string> got = record(0, [] { zez_net_update(0); });
  ASSERT_EQ(11u * 3, got.size());
  EXPECT_EQ("<|E.a.0", got[0]);
  EXPECT_EQ(".b.1", got[1]);
  EXPECT_EQ(".c.0a010001", got[2]);
  EXPECT_EQ(".a.1", got[3]);
  EXPECT_EQ(".a.4", got[6]) << "entries 2 and 3 are passed over";
  EXPECT_EQ(".b.5", got[7]);
  EXPECT_EQ(".c.0a010005", got[8]);
  EXPECT_EQ(".a.12", got[30]);
  EXPECT_EQ(".b.13", got[31]);
  EXPECT_EQ(".c.0a01000d", got[32]);
  size_t bytes = 0;
  for (const std::string& item : got) bytes += item.size() + 1;
  EXPECT_LE(bytes, 256u);
}

DEVICEONLINE_LIST g_online[DEVICEONLINE_ENTRIES];

void online_device(WORD i, int serial, BOOL rep, const char* product = "ROQ5312") {
  DEVICEONLINE_LIST& e = g_online[i];
  e = {};
  e.rep = rep;
  const BYTE mac[6] = {0x00, 0x10, 0x7F, 0x00, 0x00, static_cast<BYTE>(i + 1)};
  std::memcpy(e.mac, mac, 6);
  e.ip = 0xC0A80100u + i + 10;
  e.subnet = 0xFFFFFF00u;
  e.gateway = 0xC0A80101u;
  e.serial = serial;
  e.id = static_cast<WORD>(i);
  std::snprintf(e.product, sizeof e.product, "%s", product);
}

TEST_F(ZezUnitTest, OnlineDevicesAreSentOnceEach) {
  std::memset(g_online, 0, sizeof g_online);
  zez_unit_hooks.deviceonline_list_sorted = g_online;
  // An empty list: ".a.0", and no call again.
  EXPECT_EQ(std::vector<std::string>{"<|Q.a.0"}, record(0, [] { EXPECT_FALSE(zez_deviceonline_update(0)); }));
  // Three devices, two with new replies.
  online_device(0, 1200, TRUE);
  online_device(1, 1300, FALSE);
  online_device(2, 1400, TRUE);
  const std::vector<std::string> want = {"<|Q.a.0", ".b.ROQ5312", ".c.1200", ".d.1", ".e.00107F000001",
                                         ".f.C0A8010A", ".g.FFFFFF00", ".h.C0A80101", ".a.2", ".b.ROQ5312",
                                         ".c.1400", ".d.3", ".e.00107F000003", ".f.C0A8010C", ".g.FFFFFF00",
                                         ".h.C0A80101"};
  EXPECT_EQ(want, record(0, [] { EXPECT_TRUE(zez_deviceonline_update(0)); }));
  EXPECT_FALSE(g_online[0].rep);
  EXPECT_FALSE(g_online[2].rep);
  // Devices, but no new reply: nothing is sent (the next record is the next one out).
  EXPECT_EQ(std::vector<std::string>{">|Z.c.1"}, record(0, [] {
              EXPECT_FALSE(zez_deviceonline_update(0));
              zez_version_request_update(0);
            }));
  // Many new replies: the record ends once it is past 163 bytes; the rest follow.
  for (WORD i = 0; i < 10; ++i) online_device(i, 2000 + i, TRUE);
  const auto replies_left = [] {
    for (const DEVICEONLINE_LIST& e : g_online)
      if (e.rep) return true;
    return false;
  };
  std::vector<std::string> indexes;
  for (int round = 0; round < 10 && replies_left(); ++round) {
    const std::vector<std::string> got = record(0, [] { EXPECT_TRUE(zez_deviceonline_update(0)); });
    size_t bytes = 0;
    for (const std::string& item : got) {
      bytes += item.size() + 1;
      if (item.rfind("<|Q.a.", 0) == 0)
        indexes.push_back(item.substr(6));
      else if (item.rfind(".a.", 0) == 0)
        indexes.push_back(item.substr(3));
    }
    EXPECT_LE(bytes, 256u);
    EXPECT_LT(got.size(), 8u * 10) << "not all ten in one record";
  }
  EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}), indexes);
  // Two short entries make 163 bytes; a long third would pass the link's 256: it comes
  // in the next record.
  std::memset(g_online, 0, sizeof g_online);
  online_device(0, 2000000000, TRUE, "");
  online_device(1, 2000000001, TRUE, "");
  online_device(2, 2000000002, TRUE, "ROQSERIES5312XY");
  const std::vector<std::string> first = record(0, [] { EXPECT_TRUE(zez_deviceonline_update(0)); });
  size_t bytes = 0;
  for (const std::string& item : first) bytes += item.size() + 1;
  EXPECT_EQ(163u, bytes);
  EXPECT_EQ(16u, first.size());
  EXPECT_TRUE(g_online[2].rep);
  const std::vector<std::string> second = record(0, [] { EXPECT_TRUE(zez_deviceonline_update(0)); });
  ASSERT_EQ(8u, second.size());
  EXPECT_EQ("<|Q.a.2", second[0]);
  EXPECT_EQ(".b.ROQSERIES5312XY", second[1]);
  EXPECT_FALSE(g_online[2].rep);
}

TEST_F(ZezUnitTest, SerialNumberComesFromItsRow) {
  zez_unit_hooks.serial_number = [] { return DWORD{4321}; };
  const std::vector<std::string> got = record(0, [] { zez_qmx_update(0); });
  ASSERT_GE(got.size(), 9u);
  EXPECT_EQ(0u, got[8].find(".i.Serial \x0A" "4321\x0A ID ")) << got[8];
  EXPECT_EQ(4321u, qmx_serial_number);
}

}  // namespace

}  // namespace QMX_UNITY_ID
