// Front-panel announcements of networked devices (at creation, by ID assignment and
// for the front-panel types), and the network accessors by name and by index.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "platform/report.h"
#include "router/router_hooks.h"
#include "statdev/statdev_net.h"
#include "statdev/statdev_zez.h"
#include "statdev_registry_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace sdvtest;

// One call of the panel hook as record_event saw it. The hook's third WORD and its second name are
// not kept, so a test can check only the four members here.
struct PanelEvent {
  WORD port;
  WORD event;
  std::string name;
  std::vector<DWORD> values;
};
std::vector<PanelEvent> events;

// Stands in for the panel hook. The values arrive as variadic arguments and are read back as
// DWORDs, so a caller must pass exactly `count` 32-bit values. A null first name is stored as an
// empty string.
BOOL record_event(WORD port, WORD event, WORD, const char* name1, const char*, unsigned count, ...) {
  PanelEvent e{port, event, name1 != nullptr ? name1 : "", {}};
  va_list ap;
  va_start(ap, count);
  for (WORD i = 0; i < count; ++i) e.values.push_back(va_arg(ap, DWORD));
  va_end(ap);
  events.push_back(e);
  return TRUE;
}

// Splits at the first "::" and returns the length of the part before it: "STUDIO::CAM1" gives
// "STUDIO" and 6. A name without "::" returns 0 and leaves port_name untouched. The name is read
// by length, so it need not end in a null.
WORD net_port_name(char* port_name, WORD size, const char* name, WORD length) {
  const std::string n(name, length);
  const size_t cut = n.find("::");
  if (cut == std::string::npos) return 0;
  std::snprintf(port_name, size, "%s", n.substr(0, cut).c_str());
  return static_cast<WORD>(cut);
}

class Zez : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    // The list is shared by the whole file, so events of an earlier test would otherwise be
    // counted in this one.
    events.clear();
    statdev_hooks.zez_data_event = record_event;
    // Static because its address is handed to dispatch_fake_set and must stay valid after SetUp
    // returns. The lambda runs once, at the first SetUp, and changes only the name splitter of the
    // copied descriptor.
    static const DRIVER_DESC names = [] {
      DRIVER_DESC d = dispatch_fake::rdu2110e;
      d.port_name_extract = net_port_name;
      return d;
    }();
    dispatch_fake_set(SD_RDU_2110NET, &names);
    saved_level_ = error_report_level;
  }
  void TearDown() override {
    error_report_level = saved_level_;
    RegistryTest::TearDown();
  }
  // Creates a device and returns its index. The check is an EXPECT because a gtest ASSERT cannot
  // be used in a function that returns a value; after a failure the null index still goes back to
  // the caller.
  SDVIDX device(const char* name, const char* key, SDTYPE type, DWORD ip, WORD ipport = 0) {
    const SDVIDX index =
        make_device({.name = name, .key = key, .type = type, .port_no = 0, .ipaddress = ip, .ipport = ipport});
    EXPECT_NE(index, SDVIDX_NULL) << name;
    return index;
  }
  // The six values of an announcement in the order they are passed; the address stands there
  // twice, followed by two ports that may differ.
  static std::vector<DWORD> values(WORD model, SDVIDX index, DWORD ip, DWORD port1, DWORD port2) {
    return {model, index, ip, ip, port1, port2};
  }

 private:
  WORD saved_level_ = 0;
};

TEST_F(Zez, ReportOfANetworkedDevice) {
  const SDVIDX d = device("STUDIO::CAM1", "1200011", SD_RDU_VIPNET, 0xC0A80114);
  // Creating a device can itself raise events, so the list is emptied to leave only what the
  // explicit report adds.
  events.clear();
  statdev_zez_report(d, "STUDIO");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].port, 0);
  EXPECT_EQ(events[0].event, UIPDEVT_NEW_IPPORT);
  EXPECT_EQ(events[0].name, "STUDIO");
  EXPECT_EQ(events[0].values, values(115, d, 0xC0A80114, 9800, 9800));  // the driver's port
  // Its own port wins.
  const SDVIDX own = device("STUDIO::CAM2", "1200021", SD_RDU_VIPNET, 0xC0A80115, 7001);
  events.clear();
  statdev_zez_report(own, "STUDIO");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].values, values(115, own, 0xC0A80115, 7001, 7001));
}

TEST_F(Zez, ReportWithoutAddressOrOfATypeNotAnnounced) {
  // Address 0 and address 0xFFFFFFFF both count as missing and must give the same message.
  const SDVIDX no_ip = device("STUDIO::CAM1", "1200011", SD_RDU_VIPNET, 0);
  const SDVIDX all_ones = device("STUDIO::CAM2", "1200021", SD_RDU_VIPNET, 0xFFFFFFFF);
  const SDVIDX quiet = device("P::CAM3", "1200031", SD_RDU_TSLS, 0x0A000001);
  const SDVIDX serial = device("CAM4", "1200041", SD_RDU_3COLOUR, 0x0A000001);
  events.clear();
  // The test reads the report text, so the level is set before anything is captured; TearDown puts
  // the old level back.
  error_report_level = RPT_INFO;
  for (SDVIDX d : {no_ip, all_ones}) {
    const std::string out = captured([&] { statdev_zez_report(d, "STUDIO"); });
    EXPECT_NE(out.find("networked status device missing ipaddress "), std::string::npos) << out;
  }
  std::string out = captured([&] { statdev_zez_report(quiet, "P"); });
  EXPECT_NE(out.find("not reported to ZEZ "), std::string::npos) << out;
  EXPECT_NE(out.find("networked status device not reported to ZEZ"), std::string::npos) << out;
  // A type that is not networked is passed over without a message, although this device was given
  // an address.
  out = captured([&] { statdev_zez_report(serial, "X"); });
  EXPECT_EQ(out.find("ZEZ"), std::string::npos) << out;
  EXPECT_TRUE(events.empty());
}

TEST_F(Zez, AnnouncementAtCreation) {
  const SDVIDX vip = device("CAM1", "1200011", SD_RDU_VIPNET, 0xC0A80114);
  const SDVIDX gpi = device("GPI1", "1201234", SD_5312DEV, 0x0A000002);
  const SDVIDX serial = device("CAM2", "1200021", SD_RDU_3COLOUR, 0);
  events.clear();
  // Three devices are offered and two events expected: the 3COLOUR one adds none, and the other
  // two keep the order of the loop.
  for (SDVIDX d : {vip, gpi, serial}) statdev_set_zez_property_of(d);
  ASSERT_EQ(events.size(), 2u);
  // The driver's port name (the name's port part, else the type's default).
  EXPECT_EQ(events[0].name, "VIPNET~");
  // The second port is 0 here, whereas statdev_zez_report sends the same port twice.
  EXPECT_EQ(events[0].values, values(115, vip, 0xC0A80114, 9800, 0));
  // The networked GPI device models take the type's default port name.
  EXPECT_EQ(events[1].name, "ROQNET~");
  EXPECT_EQ(events[1].values, values(116, gpi, 0x0A000002, 10016, 0));
}

TEST_F(Zez, FrontPanelTypesAreAnnouncedAtIdAssignment) {
  // K2 and Alto network nodes: under the driver's port name (the node's own name),
  // with the driver's port twice, and no ID.
  const SDVIDX k2 = device("K2NODE", "1200011", SD_RDU_KLDK2NET, 0x0A000003);
  // No report is called in this test; the event comes out of device() itself.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "K2NODE");
  EXPECT_EQ(events[0].values, values(103, k2, 0x0A000003, 13000, 13000));
  EXPECT_EQ(statdev_get_id(k2), 0xFFFF);
  // Networked RDU2110 and HV displays: under the port part of the name, with their own
  // port, and only with an address and a port.
  events.clear();
  const SDVIDX rdu = device("NET::RDU1", "1200021", SD_RDU_2110NET, 0x0A000004, 9801);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "NET");
  EXPECT_EQ(events[0].values, values(112, rdu, 0x0A000004, 9801, 9801));
  events.clear();
  device("NET::HV1", "1200031", SD_RDU_HVNET, 0x0A000005);  // no port
  device("NET::HV2", "1200041", SD_RDU_HVNET, 0, 9801);     // no address
  EXPECT_TRUE(events.empty());
  // Address and port are both given, so the name without a port part is the only thing that holds
  // the announcement back.
  const std::string out = captured([&] { device("PLAIN", "1200051", SD_RDU_HVNET, 0x0A000006, 9801); });
  EXPECT_NE(out.find("RDU2110E device missing port name"), std::string::npos) << out;
  EXPECT_TRUE(events.empty());
}

TEST_F(Zez, NetworkAccessors) {
  const SDVIDX d = device("STUDIO::CAM1", "1200011", SD_RDU_VIPNET, 0xC0A80114, 9900);
  EXPECT_EQ(statdev_ipaddress("STUDIO::CAM1"), 0xC0A80114u);
  // An unknown name reads as address 0.
  EXPECT_EQ(statdev_ipaddress("NOSUCH"), 0u);
  EXPECT_EQ(statdev_ipaddress_by_index(d), 0xC0A80114u);
  EXPECT_EQ(statdev_ipport_by_index(d), 9900u);
  // Devices of one port name share the driver port's id.
  const SDVIDX same = device("STUDIO::CAM2", "1200021", SD_RDU_VIPNET, 0xC0A80115);
  const SDVIDX other = device("OTHER::CAM3", "1200031", SD_RDU_VIPNET, 0xC0A80116);
  const WORD id = statdev_port_id(d);
  // Without this bound, two lookups that failed with the same out-of-range value would pass as
  // sharing an id.
  EXPECT_LT(id, 1024);
  EXPECT_EQ(statdev_port_id(same), id);
  EXPECT_NE(statdev_port_id(other), id);
  EXPECT_LT(statdev_port_id(other), 1024);
}

}  // namespace

}  // namespace QMX_UNITY_ID
