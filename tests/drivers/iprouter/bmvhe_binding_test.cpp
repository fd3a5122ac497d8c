// The video hub driver reached through its row of the driver table, as configuration
// binds and removes a router: set-up, the I/O-event callback registered by the row's
// register_port, the router's existing outputs offered to it, removal.
#include "comm/comm_model.h"
#include "comm/serial/comasync.h"
#include "iprouter_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::iprtest;

namespace iprtest {
namespace {

class BindingTest : public IpRouterTest {
 protected:
  void SetUp() override {
    IpRouterTest::SetUp();
    saved_serial_ = serial_enable;
    serial_enable = FALSE;  // no serial device here
    ASSERT_TRUE(comm_init());
    ASSERT_TRUE(comm_setup());
  }
  void TearDown() override {
    IpRouterTest::TearDown();
    serial_enable = saved_serial_;
  }

 private:
  BOOL saved_serial_ = TRUE;
};

TEST_F(BindingTest, TheDriverTableRowBindsQueriesAndRemovesTheRouter) {
  FakeHub hub("127.0.0.1");
  hub.script([](const std::string& request) -> std::string {
    return request == "VIDEO OUTPUT ROUTING:\r\r" ? "VIDEO OUTPUT ROUTING:\r0 5\r1 4\r\r" : "";
  });
  const MEMIDX r = router_with_outputs("HUB", {1, 2});
  add_input(r, 5);
  add_input(r, 6);
  const std::string format = ":" + std::to_string(hub.port());
  ASSERT_TRUE(comm_device_setup(exec_hooks.my_interface_no(), 0, LOOP1, 0, RM_BMVHE, 0xFFFF, format.c_str(), r, FALSE));
  ASSERT_NE(nullptr, port_of(r));
  EXPECT_EQ(hub.port(), port_of(r)->ip_port[0]);
  EXPECT_EQ(BMVHE_IP_PORT, port_of(r)->ip_port[1]);
  // Both outputs were offered to the driver and are asked for, one query per cycle.
  ASSERT_TRUE(wait_until([&] { return hub.request_count() >= 2; }));
  ASSERT_TRUE(wait_until([&] { return selected(r, 1) == "006[1]" && selected(r, 2) == "005[1]"; }));
  EXPECT_TRUE(_comm_device_remove(r, 0, RM_BMVHE, __FILE__, __LINE__));
  EXPECT_EQ(nullptr, port_of(r));
  EXPECT_EQ(0, router_info_get(r, 0, nullptr));
}

}  // namespace
}  // namespace iprtest

}  // namespace QMX_UNITY_ID
