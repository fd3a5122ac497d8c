// The unit's own panel records as the simulated boards receive them.
#include <gtest/gtest.h>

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

namespace {

using paneltest::record_items;

class ZezUnitTest : public paneltest::PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    panel_standin_reset();
    qmx_vur_command = 0;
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
