// Status-device indices and port naming.
#include <memory>
#include <string>

#include "statdev_test_util.h"
#include "support/driver_table_fake.h"

namespace QMX_UNITY_ID {

namespace {

using namespace sdvtest;

struct IndexCase {
  OBTHDL handle;
  WORD device;
  SDVIDX index;
  OBTHDL decoded;  // handle as it comes back
  WORD port;
};

const IndexCase kIndexCases[] = {
    {0x8005, 7, 0x90050007, 0x8005, 5},
    {0x8000, 0, 0x90000000, 0x8000, 0},
    {0x83FF, 1023, 0x93FF03FF, 0x83FF, 1023},
    {0x87FF, 4095, 0x97FF0FFF, 0x87FF, 2047},
    // Handle bits 11 and 12 are not carried.
    {0x8805, 1, 0x90050001, 0x8005, 5},
    {0x9805, 2, 0x90050002, 0x8005, 5},
    // The device field keeps its low 12 bits.
    {0x8001, 0x1003, 0x90010003, 0x8001, 1},
};

TEST(SdvIndex, CreateAndDecodeTable) {
  for (const IndexCase& c : kIndexCases) {
    SCOPED_TRACE(testing::Message() << std::hex << "handle 0x" << c.handle << " device 0x" << c.device);
    SDVIDX index = 0;
    sdvalloc_index_create(&index, c.handle, c.device);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(sdvalloc_port_handle(index), c.decoded);
    EXPECT_EQ(sdvalloc_port_number(index), c.port);
    EXPECT_EQ(sdvalloc_device_number(index), c.device & 0xFFF);
    EXPECT_TRUE(sdvalloc_well_formed(index));
  }
}

TEST(SdvIndex, WellFormedTest) {
  EXPECT_TRUE(sdvalloc_well_formed(SDVIDX_NULL));
  EXPECT_TRUE(sdvalloc_well_formed(0x90050007));
  EXPECT_FALSE(sdvalloc_well_formed(0x80050007));  // no tag
  EXPECT_FALSE(sdvalloc_well_formed(0x90051007));  // bit 12
  EXPECT_FALSE(sdvalloc_well_formed(0x98050007));  // bit 27
  EXPECT_FALSE(sdvalloc_well_formed(0));
}

TEST(SdvIndex, NoPortAndNoDeviceAreInvalid) {
  for (SDVIDX start : {SDVIDX{0x90050007}, SDVIDX{0}, SDVIDX{0x93FF0000}}) {
    SDVIDX index = start;
    EXPECT_TRUE(sdvalloc_valid_port(0x90050007));
    sdvalloc_port_set(&index, 2047);
    sdvalloc_device_set(&index, 4095);
    EXPECT_FALSE(sdvalloc_valid_port(index));
    EXPECT_FALSE(sdvalloc_valid_device(index));
    EXPECT_TRUE(index & SDVIDX_TAG);
  }
  EXPECT_FALSE(sdvalloc_valid_device(SDVIDX_NULL));
  EXPECT_TRUE(sdvalloc_valid_device(0x90050000));
}

TEST(SdvIndex, PortSetKeepsDevice) {
  SDVIDX index = 0;
  sdvalloc_index_create(&index, 0x8003, 9);
  sdvalloc_port_set(&index, 0x8004);
  EXPECT_EQ(index, 0x90040009u);
  EXPECT_EQ(sdvalloc_port_number(index), 4);
  EXPECT_EQ(sdvalloc_device_number(index), 9);
  sdvalloc_device_set(&index, 12);
  EXPECT_EQ(index, 0x9004000Cu);
}

// ---- Port names ----

struct HookCall {
  std::string device_name;
  WORD name_length = 0;
  int calls = 0;
};
HookCall hook_call;

WORD recording_port_name(char* port_name, WORD port_name_size, const char* device_name, WORD name_length) {
  ++hook_call.calls;
  hook_call.device_name = device_name;
  hook_call.name_length = name_length;
  return static_cast<WORD>(MySnprintf(port_name, port_name_size, "RDN-%s", device_name));
}

struct NameCase {
  const char* device_name;
  WORD model;
  PPORT pport;
  const char* port_name;
};

const NameCase kNameCases[] = {
    {"anything::at all", kSerialModel, 3, "COM3"},
    {"CAM 1", kSerialModel, 12, "COM12"},
    {"box::out", kGpioModel, 0, "ROQNET~"},
    {"plain", kGpioModel, 0, "ROQNET~"},
    {"MV1::W1", kNetworkModel, 0, "MV1"},
    {"one:colon", kNetworkModel, 0, "one:colon"},
    {"display", kNetworkModel, 0, "display"},
    {"wall", kVipModel, 0, "VIPNET~"},
    {"VP2::w", kVipModel, 0, "VP2"},
    // Screen devices: 8 characters skipped, 5 more after a ':' there.
    {"12345678MVA::T1", kScreenModel, 0, "MVA"},
    {"12345678:1234MVB::T1", kScreenModel, 0, "MVB"},
    {"12345678tile", kScreenModel, 0, "tile"},
    // A name cut to 63 characters.
    {"0123456789012345678901234567890123456789012345678901234567890123456789", kNetworkModel, 0,
     "012345678901234567890123456789012345678901234567890123456789012"},
};

class SdvPortName : public StatdevTest {};

TEST_F(SdvPortName, NameByModelTable) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.device_name);
    const SDVIDX index = sdvalloc_port_create(c.device_name, 0, c.model, c.pport, 4);
    ASSERT_NE(index, SDVIDX_NULL);
    EXPECT_EQ(sdvalloc_device_number(index), 0);
    EXPECT_EQ(port_name_of(index), c.port_name);
  }
}

// The network display drivers that serve one status-device port per driver port get
// their driver port: the name's port name after the network address in the name field,
// else the type's default port name. So displays of one driver port share one
// status-device port, whatever their addresses.
TEST_F(SdvPortName, DriverPortModelsTakeTheirDriverPort) {
  const NameCase cases[] = {
      {"7F000001:2648CAM3", 123, 0, "RDUTSLU~"},
      {"7F000002CAM4", 123, 0, "RDUTSLU~"},
      {"7F000001:2648P1::OK3", 123, 0, "P1"},
      {"7F000002:2649P1::OK2", 123, 0, "P1"},
      {"7F000001:264ATSLS6", 122, 0, "RDUTSLS~"},
      {"7F000001:2649TSLC4", 121, 0, "RDUTSLC~"},
      {"C0A80A0FSTUDIO::CAM1", 121, 0, "STUDIO"},
      {"7F000001PRD", 131, 0, "RDUTSLC~"},
      {"7F000001FORA8", 124, 0, "RDUFOURAE~"},
      {"7F000001:22C4CAM5", 138, 0, "RDUTSL5U~"},
      {"7F000001:22C4UMD::D1", 138, 0, "UMD"},
      {"7F000001:2653LSV1", 137, 0, "RDU_LOGGER~"},
      {"7F000001:2653LOGS::LSV2", 137, 0, "LOGS"},
      // A name taken as it is, without an address in front.
      {"plain", 121, 0, "RDUTSLC~"},
      {"A::B", 138, 0, "A"},
      // ':' not followed by four hex digits is part of the name.
      {"7F000001:XYZP2::a", 123, 0, ":XYZP2"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.device_name);
    const SDVIDX index = sdvalloc_port_create(c.device_name, 0, c.model, c.pport, 4);
    ASSERT_NE(index, SDVIDX_NULL);
    EXPECT_EQ(port_name_of(index), c.port_name);
  }
  // Two displays without a port name at two addresses: one port.
  EXPECT_EQ(sdvalloc_port_create("7F000001:2648A", 0, 123, 0, 4), sdvalloc_port_create("7F000003:2649B", 0, 123, 0, 4));
}

// All lockable ports in use: one more is refused with a report (the store has no lock
// for its table), and a port that goes makes room again.
TEST_F(SdvPortName, PortBeyondTheLockableOnesIsRefusedWithAReport) {
  const size_t before = all_ports().size();
  std::vector<SDVIDX> made;
  const std::string out = captured([&] {
    for (size_t n = before; n < SDVALLOC_LOCKABLE_PORTS; ++n) {
      const SDVIDX index = sdvalloc_port_create(("P" + std::to_string(n)).c_str(), 0, kNetworkModel, 0, 4);
      ASSERT_NE(index, SDVIDX_NULL) << n;
      made.push_back(index);
    }
  });
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_EQ(all_ports().size(), static_cast<size_t>(SDVALLOC_LOCKABLE_PORTS));
  SDVIDX extra = 0;
  const std::string refused = captured([&] { extra = sdvalloc_port_create("ONE MORE", 0, kNetworkModel, 0, 4); });
  EXPECT_EQ(extra, SDVIDX_NULL);
  EXPECT_NE(refused.find("too many status-device ports"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("FATAL"), std::string::npos) << refused;
  EXPECT_EQ(all_ports().size(), static_cast<size_t>(SDVALLOC_LOCKABLE_PORTS));
  // An empty port discarded makes room; a port with a device is not discarded.
  const SDVIDX device = sdvalloc_device_create(made.front());
  EXPECT_FALSE(sdvalloc_port_discard(made.front()));
  EXPECT_TRUE(sdvalloc_port_discard(made.back()));
  EXPECT_FALSE(sdvalloc_port_discard(made.back()));
  const SDVIDX again = sdvalloc_port_create("ONE MORE", 0, kNetworkModel, 0, 4);
  ASSERT_NE(again, SDVIDX_NULL);
  EXPECT_EQ(port_name_of(again), "ONE MORE");
  EXPECT_EQ(sdvalloc_device_create(again), again);
  EXPECT_TRUE(sdvalloc_device_delete(device));
}

TEST_F(SdvPortName, RouterModelGetsNoPort) {
  const size_t before = all_ports().size();
  EXPECT_EQ(sdvalloc_port_create("router", 0, kRouterModel, 1, 4), SDVIDX_NULL);
  EXPECT_EQ(all_ports().size(), before);
}

TEST_F(SdvPortName, SharedPortPrefixGivesOneTable) {
  const SDVIDX x = sdvalloc_port_create("A::X", 0, kNetworkModel, 0, 8);
  const SDVIDX y = sdvalloc_port_create("A::Y", 0, kNetworkModel, 0, 8);
  ASSERT_NE(x, SDVIDX_NULL);
  EXPECT_EQ(x, y);
  EXPECT_EQ(all_ports().size(), 1u);
  EXPECT_EQ(sdvalloc_device_create(x), x);
  const SDVIDX second = sdvalloc_device_create(y);
  EXPECT_EQ(sdvalloc_port_number(second), sdvalloc_port_number(x));
  EXPECT_EQ(sdvalloc_device_number(second), 1);
}

TEST_F(SdvPortName, NetworkedRduModelsTakeTheDriversName) {
  static const DRIVER_DESC names = {.name = "RDU2110E", .port_name_extract = recording_port_name};
  test_drivers().set(SD_RDU_2110NET, &names, false);
  for (WORD model : {kRduNetModel, kHvNetModel}) {
    hook_call = {};
    const SDVIDX index = sdvalloc_port_create("12345678PANEL-4", 0, model, 0, 4);
    ASSERT_NE(index, SDVIDX_NULL);
    EXPECT_EQ(hook_call.calls, 1);
    EXPECT_EQ(hook_call.device_name, "PANEL-4");
    EXPECT_EQ(hook_call.name_length, 7);
    EXPECT_EQ(port_name_of(index), "RDN-PANEL-4");
  }
  // A "::" in the name decides before the driver is asked.
  hook_call = {};
  const SDVIDX index = sdvalloc_port_create("12345678P::4", 0, kRduNetModel, 0, 4);
  EXPECT_EQ(hook_call.calls, 0);
  EXPECT_EQ(port_name_of(index), "P");
}

// A short screen-device name must not be read past its end (the buffers below hold
// the name and its NUL exactly, so an over-read is an ASan failure).
TEST_F(SdvPortName, ShortScreenNameStaysInBounds) {
  const std::string names[] = {"abc", "", "12345678", "12345678:", "12345678:12"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::unique_ptr<char[]> exact(new char[name.size() + 1]);
    memcpy(exact.get(), name.c_str(), name.size() + 1);
    const SDVIDX index = sdvalloc_port_create(exact.get(), 0, kScreenModel, 0, 4);
    ASSERT_NE(index, SDVIDX_NULL);
    EXPECT_EQ(port_name_of(index), "");
  }
}

TEST_F(SdvPortName, PortCreationTrace) {
  debug_flag[110] = TRUE;
  const std::string out = captured([] { sdvalloc_port_create("MV9::W1", 0, kNetworkModel, 0, 4); });
  debug_flag[110] = FALSE;
  EXPECT_NE(out.find("sdvAllocPrtCreate MV9::W1"), std::string::npos) << out;
  EXPECT_NE(out.find("(prtName=MV9) (umdName=W1)"), std::string::npos) << out;
  EXPECT_NE(out.find("sdvalloc_port_create port=MV9 newobj=1"), std::string::npos) << out;
  // Without the flag nothing is traced.
  EXPECT_EQ(captured([] { sdvalloc_port_create("MV9::W2", 0, kNetworkModel, 0, 4); }).find("sdvAllocPrtCreate"),
            std::string::npos);
}

}  // namespace

}  // namespace QMX_UNITY_ID
