// A router bound to a physical port through the communication area: the driver
// table's register operation and the driver's own logical-port registration land in
// the router record, and the port registry reads them back.
#include <algorithm>
#include <vector>

#include "comm/serial/comasync.h"
#include "comm/comm_hooks.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm_models.h"
#include "router_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::routertest;

namespace routertest {
namespace {

constexpr WORD kSerialRouterModel = 1;  // a serial router row with the asynchronous port tables
constexpr WORD kPhysicalPort = 5;

// The driver's set-up of a test row: it serves the router on the logical port it is
// given, as a serial router driver does.
BOOL registering_setup(WORD logical_port, DWORD, DWORD, const char*, WORD, DEVIDX device_index, BOOL) {
  comm_device_port_register(static_cast<MEMIDX>(device_index), logical_port);
  return TRUE;
}

class RouterCommTest : public RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    // A copy of the application's driver table whose serial router row has a driver.
    table_.assign(comm_models_table, comm_models_table + NUM_DEVICE_MODEL);
    COM_MODEL& row = table_[kSerialRouterModel];
    ASSERT_TRUE(row.attrib & CMA_ROUTER);
    ASSERT_NE(row.logical_port, nullptr);
    row.setup = registering_setup;
    row.register_port = router_register;
    row.init_fnc = recording_init_fnc;
    comm_models_install(table_.data(), NUM_DEVICE_MODEL);
    // No serial console: physical port 1 is free for the routers.
    comm_hooks.QMXcona_enabled = [] { return FALSE; };
    saved_serial_ = serial_enable;
    serial_enable = FALSE;  // no serial device here
    ASSERT_TRUE(comm_init());
    ASSERT_TRUE(comm_setup());
  }
  void TearDown() override {
    comm_hooks.QMXcona_enabled = comm_hooks_default.QMXcona_enabled;
    serial_enable = saved_serial_;
    comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
    RouterTest::TearDown();
  }

  std::vector<COM_MODEL> table_;
  BOOL saved_serial_ = TRUE;
};

TEST_F(RouterCommTest, BoundRouterReportsItsPortsAndHearsOfItsOutputs) {
  const MEMIDX r = make_router("BOUND");
  find_router_output(r, "OUT1", TRUE, FALSE);
  find_router_output(r, "OUT2", TRUE, FALSE);
  io_events.clear();
  EXPECT_EQ(get_device_physical_port(r), ROUTER_PORT_CLEARED);

  ASSERT_TRUE(comm_device_setup(exec_hooks.my_interface_no(), kPhysicalPort, 0, 0, kSerialRouterModel, 0, "",
                                r, FALSE));

  EXPECT_EQ(get_device_physical_port(r), kPhysicalPort);
  EXPECT_EQ(get_device_logical_port(r), async_logical_port[kPhysicalPort]);
  EXPECT_EQ(router_init_fnc_get(r), &recording_init_fnc);
  // The binding offered both outputs to the driver (event 1) on the router's port.
  ASSERT_EQ(io_events.size(), 2u);
  for (const IoEvent& e : io_events) {
    EXPECT_EQ(e.router, r);
    EXPECT_EQ(e.event, RIOE_OUTPUT_NEW);
    EXPECT_EQ(e.port, kPhysicalPort);
  }

  // The driver lets go: the registry forgets the port and the callback.
  router_register(kPhysicalPort, r, FALSE, nullptr);
  EXPECT_EQ(get_device_physical_port(r), NONE);
  EXPECT_EQ(router_init_fnc_get(r), nullptr);
}

// The answers the communication area reads through its router rows.
TEST_F(RouterCommTest, AnswersForRouterAndInputAndTheirNoneValues) {
  const MEMIDX r = make_router("HOST");
  router_port_set(r, 7, nullptr);
  const MEMIDX input = find_router_input(r, "IN1", TRUE, FALSE);
  ASSERT_NE(input, NONE);
  EXPECT_EQ(router_input_host_router(input), r);
  EXPECT_EQ(router_input_host_pport(input), 7);
  EXPECT_EQ(router_input_host_model(input), router_model(r));
  EXPECT_EQ(router_get_model(r), router_model(r));
  char name[32] = {};
  EXPECT_EQ(router_get_name(r, name, sizeof name), 4);
  EXPECT_STREQ(name, "HOST");
  DWORD a1 = 1, a2 = 2;
  EXPECT_TRUE(router_get_device_address(r, &a1, &a2));
  EXPECT_EQ(a1, 0xFFFFFFFFu);  // an implicit router has no device address
  EXPECT_EQ(a2, 0xFFFFFFFFu);

  // Unknown router and input: the none values the communication area tests for.
  EXPECT_EQ(router_input_host_router(NONE), NONE);
  EXPECT_EQ(router_input_host_pport(NONE), NONE);
  EXPECT_EQ(router_input_host_model(NONE), NUM_DEVICE_MODEL);
  EXPECT_EQ(router_get_model(NONE), NUM_DEVICE_MODEL);
  EXPECT_EQ(router_get_port_idx(NONE), NONE);
  a1 = 1;
  a2 = 2;
  EXPECT_FALSE(router_get_device_address(NONE, &a1, &a2));
  EXPECT_EQ(a1, 1u);
  EXPECT_EQ(a2, 2u);
}

// A device index that is not a router index (a status device's, or none) offers
// nothing to any driver.
TEST_F(RouterCommTest, OutputsInitIgnoresOtherDeviceIndices) {
  const MEMIDX r = make_router("ONE");
  router_port_set(r, 3, recording_init_fnc);
  find_router_output(r, "OUT", TRUE, FALSE);
  io_events.clear();
  for (DEVIDX d : {DEVIDX{0x10000000} | r, DEVIDX_NONE, DEVIDX{NONE}}) {
    router_outputs_init(d);
    EXPECT_TRUE(io_events.empty()) << d;
  }
  router_outputs_init(r);
  EXPECT_EQ(io_events.size(), 1u);
}

}  // namespace
}  // namespace routertest

}  // namespace QMX_UNITY_ID
