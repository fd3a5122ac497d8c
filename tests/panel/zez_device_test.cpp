// The device list records as the simulated front panel receives them, built from the
// connection tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_port.h"
#include "gpi/rpp/rpp.h"
#include "gpi/zovir.h"
#include "panel/panel_models.h"
#include "panel/panel_standin.h"
#include "panel/panel_records.h"
#include "panel/panel_test_util.h"
#include "panel/zez_data.h"
#include "panel/zez_device.h"

namespace QMX_UNITY_ID {

namespace {

using paneltest::bytes;

constexpr DWORD ip(int a, int b, int c, int d) {
  return static_cast<DWORD>(a) << 24 | static_cast<DWORD>(b) << 16 | static_cast<DWORD>(c) << 8 |
         static_cast<DWORD>(d);
}

using paneltest::record_items;

class ZezDeviceTest : public paneltest::PanelModelsTest {
 protected:
  void SetUp() override {
    PanelModelsTest::SetUp();
    panel_standin_reset();
    set_grace_period(0, 0);
    install_front_panel();
  }
  void TearDown() override {
    panel_standin_reset();
    set_grace_period(0, 0);
    PanelModelsTest::TearDown();
  }

  // One entry with its addresses; `connected` of them (from the end) hold a live socket.
  WORD add_entry(const char* name, WORD model, WORD port, std::vector<DWORD> addresses, size_t connected,
                 WORD first_handle) {
    // The name must not be in the table yet. The index is needed twice: to fill the entry here,
    // and as the link back from each live socket to its entry.
    WORD idx = 0;
    EXPECT_EQ(RETVAL_CREATED, zez_ipport_get(name, TRUE, &idx, __LINE__));
    auto& e = zez_ipport_ctrl[idx];
    e.status.model = model;
    e.status.iptype = 0;
    e.status.tcpip_port = port;
    for (size_t i = 0; i < addresses.size(); ++i) {
      e.status.socket[i].ipaddress = addresses[i];
      e.status.socket[i].tcpip_port = port;
      // Counts from the end: with four addresses and two connected, indexes 2 and 3 get handles,
      // and a first_handle of 20 makes those 22 and 23. connected must not exceed the number of
      // addresses, as the unsigned subtraction would wrap.
      if (i >= addresses.size() - connected) {
        const WORD h = static_cast<WORD>(first_handle + i);
        e.status.socket[i].socket = h;
        // An address counts as connected in these tests when it has a handle whose timer is
        // running, so both tables have to be filled.
        zez_socket_ctrl[0][h].timer = 8000;
        zez_socket_ctrl[0][h].ipport_ctrl_idx = idx;
      }
    }
    e.status.socket_list_length = static_cast<WORD>(addresses.size());
    // The list top moves with the length: four addresses give ZEZ_IPSLOTS - 4.
    e.status.socklisttop = static_cast<WORD>(ZEZ_IPSLOTS - addresses.size());
    // Raised last, once the entry is complete, because this flag is what makes the next update
    // look at it.
    e.info.change = TRUE;
    return idx;
  }

  // The next record the unit sends, as items; empty when none was sent.
  std::vector<std::string> next_record() {
    // Frames of an earlier record are thrown away first, so that frames()[0] below is the one this
    // call produced.
    board().clear();
    if (!zez_device_update(0, -1, -1)) return {};
    EXPECT_TRUE(board().wait_frames(1));
    if (board().frames().empty()) return {};
    const std::string frame = board().frames()[0];
    // The board's acknowledgement sets the timer to -1. Clearing it afterwards reopens the gate;
    // left as it is, a following empty result could mean a blocked link and not a lack of changes.
    EXPECT_TRUE(serialtest::wait_until([&] { return port0()._tx_timer == -1; }));
    zez_tx_timer_clear(0);
    return record_items(frame);
  }

};

TEST_F(ZezDeviceTest, RouterWithIdleAndConnectedAddresses) {
  // The first two addresses are idle and the last two connected, which gives the first two texts a
  // leading 0x0B and the others 0x0A. The item .n occurs twice, first for the fourth address and
  // then for the summary "2 of 4 not connected".
  add_entry("RTR-A", paneltest::kRouterModel, 5000, {ip(10, 0, 0, 1), ip(10, 0, 0, 2), ip(10, 0, 0, 3), ip(10, 0, 0, 4)},
            2, 20);
  const std::vector<std::string> want = {
      "<|A.a.RTR-A", ".b.1", ".c.0", ".d.Router - RTR-A", ".h.35", ".e.11", ".i.HD1000", ".j.Port 5000",
      ".k.\x0B" "010.000.000.001", ".l.\x0B" "010.000.000.002", ".m.\x0A" "010.000.000.003",
      ".n.\x0A" "010.000.000.004", ".n.\x0B\x19" "2\x10 of \x19" "4\x10 not connected", ".g.8", ".f.27"};
  EXPECT_EQ(want, next_record());
  // Sending the record takes the flag down, and so the second call finds nothing to do.
  EXPECT_FALSE(zez_ipport_ctrl[0].info.change);
  EXPECT_TRUE(next_record().empty());
}

TEST_F(ZezDeviceTest, EncoreEntriesShareOneRecord) {
  // ENC1-A and ENC1-B differ in their suffix alone and are shown together as ENC1. One live
  // connection is enough for "Device connected", although the second entry has none.
  add_entry("ENC1-A", paneltest::kEncoreModel, 12345, {ip(10, 0, 0, 5)}, 1, 30);
  add_entry("ENC1-B", paneltest::kEncoreModel, 12345, {ip(10, 0, 0, 6)}, 0, 40);
  const std::vector<std::string> want = {"<|A.a.ENC1", ".b.1", ".c.0", ".d.Router - ENC1", ".h.35", ".e.2",
                                         ".i.Encore Port 12345", ".n.\x0A" "Device connected", ".g.0", ".f.27"};
  EXPECT_EQ(want, next_record());
  // The one record also settles the second entry; if its flag stayed up, the same record would go
  // out again.
  EXPECT_FALSE(zez_ipport_ctrl[1].info.change);
  EXPECT_TRUE(next_record().empty());
}

TEST_F(ZezDeviceTest, GracePeriodShowsFaultsAsConnecting) {
  add_entry("RTR-A", paneltest::kRouterModel, 5000, {ip(10, 0, 0, 1)}, 0, 20);
  // With the grace period running, the idle address is not listed as a fault: the address items
  // are missing, the text reads "Connecting . . ." and .g is 0.
  set_grace_period(0, 20);
  const std::vector<std::string> want = {"<|A.a.RTR-A", ".b.1", ".c.0", ".d.Router - RTR-A", ".h.35", ".e.11",
                                         ".i.HD1000", ".j.Port 5000", ".n.Connecting . . .", ".g.0", ".f.0"};
  EXPECT_EQ(want, next_record());
}

TEST_F(ZezDeviceTest, DisplayGroupCountsConnectedDevices) {
  struct Case {
    size_t addresses;
    std::vector<std::string> tail;
  };
  // The count appears from four devices on: three end the record without an .n item, four add "4
  // devices connected".
  const Case cases[] = {
      {3, {".g.0", ".f.27"}},
      {4, {".n.\x1a" "4\x10 devices connected", ".g.0", ".f.27"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addresses);
    // The second case creates DSP0 to DSP2 again, and add_entry expects each name to be new, so
    // the entries of the first case have to be gone by then.
    zez_data_event_init();
    std::vector<DWORD> a;
    for (size_t i = 0; i < c.addresses; ++i) a.push_back(ip(10, 0, 1, static_cast<int>(i + 1)));
    // One display entry per address, all of one model.
    for (size_t i = 0; i < c.addresses; ++i) {
      const std::string name = "DSP" + std::to_string(i);
      // Each entry has a single address, so its handle is first_handle itself. The steps of two
      // give 50, 52, 54 and 56, and no two entries share a socket.
      add_entry(name.c_str(), paneltest::kDisplayModel, 8900, {a[i]}, 1, static_cast<WORD>(50 + 2 * i));
    }
    std::vector<std::string> want = {"<|A.a.TSL Protocol", ".b.1", ".c.3", ".d.TSL Protocol", ".h.35", ".e.0",
                                     ".j.Port 8900"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(want, next_record());
    // One record stands for all the entries of the group, so nothing is left to send even though
    // each add_entry raised a flag of its own.
    EXPECT_TRUE(next_record().empty());
  }
}

TEST_F(ZezDeviceTest, StandbyUnitSendsNothingUntilActive) {
  add_entry("RTR-A", paneltest::kRouterModel, 5000, {ip(10, 0, 0, 1)}, 1, 20);
  // A unit that is not active must leave the change flag up. Taking it down here would lose the
  // change, and the record expected after the switch to active would never come.
  panel_standin_answers({.local_active = FALSE, .present = TRUE, .local_master = FALSE});
  EXPECT_TRUE(next_record().empty());
  EXPECT_TRUE(zez_ipport_ctrl[0].info.change);
  panel_standin_answers({.local_active = TRUE, .present = TRUE, .local_master = TRUE});
  const std::vector<std::string> got = next_record();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ("<|A.a.RTR-A", got[0]);
}

TEST_F(ZezDeviceTest, EntryOfAModelNotShownIsPassedOver) {
  // This entry comes first in the table, so the update has to step over it and still send the
  // router's record within the same call.
  add_entry("CLIENT", 60, 4000, {ip(10, 0, 0, 9)}, 1, 20);
  add_entry("RTR-A", paneltest::kRouterModel, 5000, {ip(10, 0, 0, 1)}, 1, 22);
  const std::vector<std::string> got = next_record();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ("<|A.a.RTR-A", got[0]);
  // The flag of the passed-over entry is taken down as well, without any record, so it is not
  // looked at again on each update.
  EXPECT_FALSE(zez_ipport_ctrl[0].info.change);
  EXPECT_TRUE(next_record().empty());
}

TEST_F(ZezDeviceTest, SerialPortRecordOfAStatusDevice) {
  auto& c = zez_comport_ctrl[2];
  std::snprintf(c.status.name, sizeof c.status.name, "%s", "7300 Series");
  c.status.model = paneltest::kSerialDisplay;
  c.status.status = 2;
  c.info.change = TRUE;
  const std::vector<std::string> got = next_record();
  // Ten items at least, so that the fixed indexes from the front and the three counted from the
  // end stay inside the vector and do not overlap.
  ASSERT_GE(got.size(), 10u);
  // The key joins the device name and the port name with an underscore, while the visible title in
  // .d is the device name alone.
  EXPECT_EQ(std::string("<|A.a.7300 Series_") + get_comm_port_name(2), got[0]);
  EXPECT_EQ(".b.2", got[1]);
  EXPECT_EQ(".c.3", got[2]);
  EXPECT_EQ(".d.7300 Series", got[3]);
  EXPECT_EQ(".e.1", got[4]);
  EXPECT_EQ(".h.35", got[5]);
  EXPECT_EQ(".i.7300 Series", got[6]);
  // The items between .i and the closing three are left unchecked, which is why these are
  // addressed from the end.
  EXPECT_EQ(".n.\x0B" "Device not connected", got[got.size() - 3]);
  EXPECT_EQ(".g.2", got[got.size() - 2]);
  EXPECT_EQ(".f.7", got[got.size() - 1]);
  EXPECT_FALSE(c.info.change);
}

// A remote-panel port lists its first three panels (serial number and base), present
// when the bus link of the port's bus reports the slot active, and sums up the missing
// ones. A panel in a slot past the link's 16 bus addresses cannot answer: missing.
TEST_F(ZezDeviceTest, RemotePanelPortListsItsPanels) {
  // The logical port and the bus have different numbers on purpose of the lookup: zovir_lport[4]
  // leads to bus 1, and the panel records and active flags are both found under that bus.
  constexpr WORD kLport = 4, kBus = 1;
  struct Panel {
    WORD slot;
    DWORD serial;
    WORD base;
    bool active;
  };
  struct Case {
    const char* name;
    std::vector<Panel> panels;
    std::vector<std::string> items;  // after ".j" (capabilities: transmits, receives, remote panel)
  };
  const std::string two_of_four = ".n.\x0B\x19" "2\x10 of \x19" "4\x10 not connected";
  // A single missing panel is reported as "Device not connected" with .g.32; with several panels
  // the text gives the count and .g is 8. In the last case slot 2 is inactive and slot 20 is out
  // of reach, hence "2 of 4", and the fourth panel is counted without being listed.
  const std::vector<Case> cases = {
      {"one present", {{0, 1001, 0, true}}, {".k.\x0A" "1001 (0)", ".g.0", ".f.47"}},
      {"one missing", {{0, 1001, 0, false}}, {".k.\x0B" "1001 (0)", ".n.\x0B" "Device not connected", ".g.32", ".f.47"}},
      {"two, one missing",
       {{0, 1001, 0, true}, {1, 1002, 40, false}},
       {".k.\x0A" "1001 (0)", ".l.\x0B" "1002 (40)", ".n.\x0B\x19" "1\x10 of \x19" "2\x10 not connected", ".g.8",
        ".f.47"}},
      {"four, two missing, one past the bus addresses",
       {{0, 1001, 0, true}, {1, 1002, 40, true}, {2, 1003, 80, false}, {20, 1021, 120, true}},
       {".k.\x0A" "1001 (0)", ".l.\x0A" "1002 (40)", ".m.\x0B" "1003 (80)", two_of_four, ".g.8", ".f.47"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases use the same slots of the same bus, so panels and active flags of the case before
    // must not remain.
    zovir_records_init();
    std::memset(rpp_port_ctrl[kBus].device_active, 0, sizeof rpp_port_ctrl[kBus].device_active);
    zovir_lport[kLport].port_idx = kBus;
    // A panel of another logical port on the same bus is not this port's.
    ZOVIR_DEVC& stranger = zovir_port_ctrl[kBus].devctrl[5];
    stranger.logical_port = 7;
    stranger.device_loc = 9;
    stranger.serial_no = 7777;
    for (WORD i = 0; i < c.panels.size(); ++i) {
      const Panel& p = c.panels[i];
      ZOVIR_DEVC& d = zovir_port_ctrl[kBus].devctrl[p.slot];
      d.logical_port = kLport;
      // device_loc sets the panel's place in the list, whereas the slot is its place on the bus:
      // the panel in slot 20 is still the fourth.
      d.device_loc = i;
      d.serial_no = p.serial;
      d.base_address = p.base;
      // device_active has no element for slot 20, so the write is skipped and the case's `active`
      // value has no effect for that panel.
      if (p.slot < RPP_DEVICE_COUNT) rpp_port_ctrl[kBus].device_active[p.slot] = p.active ? TRUE : FALSE;
    }
    auto& port = zez_comport_ctrl[kLport];
    std::snprintf(port.status.name, sizeof port.status.name, "%s", "PANELS");
    port.status.model = 32;
    port.status.status = 2;  // the LED state does not count for remote panels
    port.info.change = TRUE;
    const std::vector<std::string> got = next_record();
    ASSERT_GE(got.size(), c.items.size());
    EXPECT_EQ(".c.2", got[2]);
    EXPECT_EQ(c.items, std::vector<std::string>(got.end() - static_cast<long>(c.items.size()), got.end()));
    // The item just before the expected tail has to be the port item, which proves that no further
    // panel, such as the one with serial 7777, was put in front.
    EXPECT_EQ(0u, got[got.size() - c.items.size() - 1].find(".j."));
  }
  // These tables are global; later tests must not find the panels or the active flags.
  zovir_records_init();
  std::memset(rpp_port_ctrl[kBus].device_active, 0, sizeof rpp_port_ctrl[kBus].device_active);
}

TEST_F(ZezDeviceTest, ModelTablesSpotRows) {
  // Row 0 is a null pointer while row 144 is an empty string, so a reader of the table has to
  // handle both.
  EXPECT_EQ(nullptr, plain_model_descriptions[0]);
  EXPECT_STREQ("Encore", plain_model_descriptions[34]);
  EXPECT_STREQ("ROQ Series TCP", plain_model_descriptions[140]);
  EXPECT_STREQ("", plain_model_descriptions[144]);
  EXPECT_STREQ("Datatek", dev_manufacturer[12]);
  EXPECT_STREQ("11", dev_manufacturer[35]);
  EXPECT_STREQ("", dev_manufacturer[143]);
}

}  // namespace

}  // namespace QMX_UNITY_ID
