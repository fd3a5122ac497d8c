// Devices, scans and the port limit.
#include <set>
#include <string>
#include <vector>

#include "statdev_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace sdvtest;

class SdvScan : public StatdevTest {};

// The devices given, in registry order of their ports and slot order within each.
std::vector<SDVIDX> in_registry_order(const std::vector<SDVIDX>& devices) {
  std::vector<SDVIDX> ordered;
  for (SDVIDX port : all_ports())
    for (SDVIDX d : devices)
      if (sdvalloc_port_number(d) == sdvalloc_port_number(port)) ordered.push_back(d);
  return ordered;
}

TEST_F(SdvScan, EmptyRegistry) {
  EXPECT_TRUE(scan_all().empty());
  EXPECT_EQ(sdvalloc_used(), 0u);
  SDVIDX index = 0;
  OBJIDX objidx = 0;
  EXPECT_FALSE(sdvalloc_port_scan(&index, &objidx, TRUE));
}

TEST_F(SdvScan, DeletingTheOnlyDeviceKeepsThePort) {
  const SDVIDX a = sdvalloc_port_create("PA::1", 0, kNetworkModel, 0, 8);
  const SDVIDX b = sdvalloc_port_create("PB::1", 0, kNetworkModel, 0, 8);
  const SDVIDX c = sdvalloc_port_create("PC::1", 0, kNetworkModel, 0, 8);
  const SDVIDX a0 = sdvalloc_device_create(a);
  const SDVIDX b0 = sdvalloc_device_create(b);
  const SDVIDX b1 = sdvalloc_device_create(b);
  const SDVIDX c0 = sdvalloc_device_create(c);
  EXPECT_EQ(sdvalloc_used(), 4u);
  EXPECT_EQ(scan_all(), in_registry_order({a0, b0, b1, c0}));

  EXPECT_TRUE(sdvalloc_device_delete(a0));
  EXPECT_TRUE(sdvalloc_device_delete(c0));
  EXPECT_EQ(sdvalloc_used(), 2u);
  EXPECT_EQ(all_ports().size(), 3u);
  EXPECT_EQ(port_name_of(a), "PA");
  // Empty ports are passed over, first and last alike; FALSE after the last port.
  EXPECT_EQ(scan_all(), (std::vector<SDVIDX>{b0, b1}));

  // The freed slot is reused first, and the port keeps its table number.
  EXPECT_EQ(sdvalloc_device_create(a), a0);
  EXPECT_EQ(sdvalloc_port_create("PA::2", 0, kNetworkModel, 0, 8), a);
}

TEST_F(SdvScan, DeviceScanAndScan2) {
  const SDVIDX p = sdvalloc_port_create("SC::1", 0, kNetworkModel, 0, 8);
  std::vector<SDVIDX> devices;
  for (int i = 0; i < 4; ++i) devices.push_back(sdvalloc_device_create(p));
  sdvalloc_device_delete(devices[1]);

  SDVIDX index = p;
  std::vector<WORD> slots;
  for (BOOL more = sdvalloc_device_scan(&index, TRUE); more; more = sdvalloc_device_scan(&index, FALSE))
    slots.push_back(sdvalloc_device_number(index));
  EXPECT_EQ(slots, (std::vector<WORD>{0, 2, 3}));
  EXPECT_EQ(sdvalloc_device_number(index), SDVALLOC_NO_DEVICE);

  SDVIDX found = 0;
  SDVIDX at = p;
  sdvalloc_device_set(&at, 1);
  EXPECT_TRUE(sdvalloc_scan2(at, &found));
  EXPECT_EQ(found, devices[2]);
  sdvalloc_device_set(&at, 4);
  EXPECT_FALSE(sdvalloc_scan2(at, &found));
  EXPECT_EQ(sdvalloc_device_number(found), SDVALLOC_NO_DEVICE);
  EXPECT_EQ(sdvalloc_port_number(found), sdvalloc_port_number(p));
}

TEST_F(SdvScan, ScanAllWithIndexZeroLaterIsReported) {
  const SDVIDX p = sdvalloc_port_create("Z::1", 0, kNetworkModel, 0, 8);
  sdvalloc_device_create(p);
  SDVIDX index = 0;
  OBJIDX objidx = 0;
  const std::string out = captured([&] { sdvalloc_scan_all(&index, &objidx); });
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
}

TEST_F(SdvScan, NullAndFullTables) {
  std::string out = captured([] {
    EXPECT_EQ(sdvalloc_device_create(SDVIDX_NULL), SDVIDX_NULL);
    EXPECT_FALSE(sdvalloc_device_delete(SDVIDX_NULL));
  });
  EXPECT_EQ(count_of(out, "unexpected null sdvidx value"), 2u) << out;

  const SDVIDX p = sdvalloc_port_create("FULL::1", 0, kNetworkModel, 0, 2);
  EXPECT_NE(sdvalloc_device_create(p), SDVIDX_NULL);
  EXPECT_NE(sdvalloc_device_create(p), SDVIDX_NULL);
  SDVIDX third = 0;
  out = captured([&] { third = sdvalloc_device_create(p); });
  EXPECT_EQ(third, SDVIDX_NULL);
  EXPECT_NE(out.find("SOFTWARE"), std::string::npos) << out;
  EXPECT_NE(out.find("sdvidx device create failed"), std::string::npos) << out;
  // A full table is a plain refusal, never a FATAL stop.
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
}

TEST_F(SdvScan, PortNameFirstCharacterAbove127IsReported) {
  const std::string out = captured([] {
    EXPECT_NE(sdvalloc_port_create("\xC3\xA9t\xC3\xA9::1", 0, kNetworkModel, 0, 2), SDVIDX_NULL);
  });
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
}

// The store has reader/writer locks for 512 tables: the 513th port is refused, so no
// caller ever holds an index whose record cannot be locked.
TEST_F(SdvScan, PortBeyondTheLockableTablesIsRefused) {
  std::set<WORD> port_numbers;
  std::string out;
  SDVIDX refused = 0;
  for (int i = 0; i < SDVALLOC_LOCKABLE_PORTS; ++i) {
    const std::string name = "P" + std::to_string(i) + "::d";
    const SDVIDX p = sdvalloc_port_create(name.c_str(), 0, kNetworkModel, 0, 1);
    ASSERT_NE(p, SDVIDX_NULL) << name;
    EXPECT_LT(sdvalloc_port_number(p), SDVALLOC_LOCKABLE_PORTS);
    port_numbers.insert(sdvalloc_port_number(p));
  }
  EXPECT_EQ(port_numbers.size(), static_cast<size_t>(SDVALLOC_LOCKABLE_PORTS));
  out = captured([&] { refused = sdvalloc_port_create("P512::d", 0, kNetworkModel, 0, 1); });
  EXPECT_EQ(refused, SDVIDX_NULL);
  EXPECT_NE(out.find("too many status-device ports"), std::string::npos) << out;
  EXPECT_EQ(all_ports().size(), static_cast<size_t>(SDVALLOC_LOCKABLE_PORTS));
  EXPECT_EQ(object_find(sdvalloc_port_id_type_hdl, "P512"), 0xFFFF);
  // Every port made can be locked; an existing name still finds its port.
  for (SDVIDX p : all_ports()) {
    ASSERT_NE(sdvalloc_port_lock(p), nullptr);
    sdvalloc_port_unlock(p);
  }
  EXPECT_NE(sdvalloc_port_create("P7::e", 0, kNetworkModel, 0, 1), SDVIDX_NULL);
  // Once a port goes, a new one fits again.
  sdvalloc_port_remove(sdvalloc_port_handle(all_ports().front()));
  EXPECT_NE(sdvalloc_port_create("P512::d", 0, kNetworkModel, 0, 1), SDVIDX_NULL);
}

}  // namespace

}  // namespace QMX_UNITY_ID
