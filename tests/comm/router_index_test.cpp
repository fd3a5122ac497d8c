// A router row's 32-bit device index on its way to the router's own records: binding,
// update, the router's address and name, and its port id. Only bits 0-15 (and the
// model's disabled mark, bit 27) may be set; an index with any other bit set names no
// router and is refused with a report, never taken for the router of its low 16 bits.
#include <functional>
#include <string>
#include <vector>

#include "comm_test_util.h"
#include "comm/comm_class.h"

namespace QMX_UNITY_ID {
using namespace ::commtest;

namespace commtest {
namespace {

constexpr WORD kSerialRouter = 7;   // a serial router row of the test table
constexpr WORD kNetRouter = 2;      // a networked router row (TCP, port 12345)
constexpr WORD kDisplay = 121;      // a networked status-device row
constexpr WORD kPort = 3;
constexpr WORD kRouter = 5;         // the router whose records are kept here

// The router indices the router's hooks were asked about, in order.
std::vector<WORD> g_asked;

BOOL asked_remote(WORD router) {
  g_asked.push_back(router);
  return FALSE;
}
WORD asked_name(WORD router, char* buffer, WORD length) {
  g_asked.push_back(router);
  return fake_router_name(router, buffer, length);
}
BOOL asked_address(WORD router, DWORD* address1, DWORD* address2) {
  g_asked.push_back(router);
  if (router != kRouter) return FALSE;
  *address1 = 0x7F000005;
  *address2 = 0x7F000006;
  return TRUE;
}

struct IndexCase {
  const char* what;
  DEVIDX device_index;
  bool router_5;  // reaches router 5; otherwise refused with a report
};
const IndexCase kIndices[] = {
    {"router 5", 5, true},
    {"router 5 with the disabled mark", 0x08000005, true},
    {"above 65,535 (low 16 bits 5)", 0x00010005, false},
    {"a status-device form (low 16 bits 5)", 0x10010005, false},
};

class RouterIndexTest : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    recording_ops(table_[kSerialRouter]);
    g_driver.port_hardware = COMM_HW_SERIAL;
    g_driver.port_pport = kPort;
    comm_hooks.router_is_remote = asked_remote;
    comm_hooks.router_get_name = asked_name;
    comm_hooks.router_get_device_address = asked_address;
    g_router.names[kRouter] = "HUB5:A/B";
    g_asked.clear();
  }
  // The router indices asked about, and that no other router was.
  void expect_asked(const IndexCase& c, const std::string& out) {
    if (c.router_5) {
      EXPECT_FALSE(g_asked.empty());
      for (WORD r : g_asked) EXPECT_EQ(r, kRouter);
    } else {
      EXPECT_TRUE(g_asked.empty()) << "router " << (g_asked.empty() ? 0 : g_asked[0]) << " was taken for it";
      EXPECT_TRUE(out.find("WARNING") != std::string::npos || out.find("FATAL") != std::string::npos)
          << "refused without a report: " << out;
    }
  }
};

TEST_F(RouterIndexTest, BindingAndUpdateReachTheRouterOrRefuseTheIndex) {
  for (const IndexCase& c : kIndices) {
    SCOPED_TRACE(c.what);
    g_asked.clear();
    g_driver.clear();
    const std::string out = captured([&] {
      EXPECT_EQ(bind(kSerialRouter, kPort, c.device_index), c.router_5 ? TRUE : FALSE);
      EXPECT_EQ(update(kSerialRouter, kPort, c.device_index), c.router_5 ? TRUE : FALSE);
    });
    expect_asked(c, out);
    const auto registers = g_driver.of("register");
    if (c.router_5) {
      ASSERT_EQ(registers.size(), 1u);
      EXPECT_EQ(registers[0].device, kRouter);
      EXPECT_EQ(g_driver.of("setup").size(), 1u);
      EXPECT_EQ(g_driver.of("update").size(), 1u);
      g_driver.clear();
      EXPECT_EQ(TRUE, comm_device_remove(DEVIDX_NONE, c.device_index, kPort, kSerialRouter));
      const auto unregisters = g_driver.of("register");
      ASSERT_EQ(unregisters.size(), 1u);
      EXPECT_EQ(unregisters[0].device, kRouter);
      EXPECT_EQ(unregisters[0].flag, FALSE);
    } else {
      EXPECT_TRUE(registers.empty());
      EXPECT_TRUE(g_driver.of("setup").empty()) << "the driver was given a device it cannot name";
      EXPECT_TRUE(g_driver.of("update").empty());
    }
  }
}

TEST_F(RouterIndexTest, AddressNameAndPortIdReachTheRouterOrRefuseTheIndex) {
  for (const IndexCase& c : kIndices) {
    SCOPED_TRACE(c.what);
    g_asked.clear();
    DWORD address1 = 0, address2 = 0;
    WORD ipport = 0;
    char name[32] = "x";
    WORD port_id = COMM_PORT_ID_NONE, sony_id = COMM_PORT_ID_NONE;
    BOOL ipinfo = FALSE;
    WORD name_length = 0;
    // Each road on its own: a refused index is reported on every one.
    std::string out;
    for (const std::function<void()>& road : std::vector<std::function<void()>>{
             [&] { ipinfo = comm_get_device_ipinfo(kNetRouter, c.device_index, &address1, &address2, &ipport); },
             [&] { name_length = comm_get_device_name(kNetRouter, c.device_index, name, sizeof name); },
             [&] { port_id = comm_port_id_retrieve(kNetRouter, c.device_index, 0); },
             [&] { sony_id = comm_port_id_retrieve(RM_SONYDVSS, c.device_index, 4); }}) {
      const std::string one = captured(road);
      if (!c.router_5) {
        EXPECT_TRUE(one.find("WARNING") != std::string::npos || one.find("FATAL") != std::string::npos) << one;
      }
      out += one;
    }
    expect_asked(c, out);
    if (c.router_5) {
      EXPECT_EQ(ipinfo, TRUE);
      EXPECT_EQ(address1, 0x7F000005u);
      EXPECT_EQ(address2, 0x7F000006u);
      EXPECT_EQ(ipport, 12345);
      EXPECT_EQ(name_length, 4);
      EXPECT_STREQ(name, "HUB5");
      EXPECT_NE(port_id, COMM_PORT_ID_NONE);
      EXPECT_NE(sony_id, COMM_PORT_ID_NONE);
    } else {
      EXPECT_EQ(ipinfo, FALSE);
      EXPECT_EQ(address1, 0xFFFFFFFFu);
      EXPECT_EQ(address2, 0xFFFFFFFFu);
      EXPECT_EQ(name_length, 0);
      EXPECT_STREQ(name, "");
      EXPECT_EQ(port_id, COMM_PORT_ID_NONE);
      EXPECT_EQ(sony_id, COMM_PORT_ID_NONE);
    }
  }
}

// A status device's index keeps all of its 32 bits on the same roads.
TEST_F(RouterIndexTest, StatusDeviceIndicesKeepTheirWidth) {
  static std::vector<DEVIDX> seen;
  seen.clear();
  comm_hooks.statdev_get_name = [](char* buffer, WORD length, SDVIDX index) -> WORD {
    seen.push_back(index);
    return static_cast<WORD>(snprintf(buffer, length, "%s", "DISP:7"));
  };
  comm_hooks.statdev_get_netinfo = [](SDVIDX index, DWORD* address, WORD* port) -> BOOL {
    seen.push_back(index);
    *address = 0x7F000009;
    *port = 8900;
    return TRUE;
  };
  const DEVIDX display = 0x10230005;
  char name[32];
  DWORD address1 = 0, address2 = 0;
  WORD ipport = 0;
  captured([&] {
    EXPECT_EQ(comm_get_device_name(kDisplay, display, name, sizeof name), 4);
    EXPECT_EQ(comm_get_device_ipinfo(kDisplay, display, &address1, &address2, &ipport), TRUE);
  });
  EXPECT_STREQ(name, "DISP");
  EXPECT_EQ(address1, 0x7F000009u);
  EXPECT_EQ(ipport, 8900);
  EXPECT_EQ(seen, (std::vector<DEVIDX>{display, display}));
  EXPECT_TRUE(g_asked.empty());
}

}  // namespace
}  // namespace commtest

}  // namespace QMX_UNITY_ID
