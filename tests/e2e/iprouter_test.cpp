// The TCP router drivers through the real program: a unit in its own namespace (its
// address 127.0.0.2) is given a router of the model by a DR message on its console, and
// output control by an OC message; a fake router of that make listens on 127.0.0.2 at the
// model's port. Checked both ways on the wire: the driver's queries go out, a status
// reply changes the router output (seen through output control following it), and the
// take that output control asks for arrives as the router's take command.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/iprouter_messages.h"
#include "e2e/keywords_messages.h"
#include "support/fake_harris.h"
#include "support/fake_symphony.h"
#include "support/fake_vikinx.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;

constexpr int kSymphonyModel = 54;
constexpr int kVikinxModel = 43;
constexpr int kHarrisIpModel = 48;

// Starts the unit with takes allowed at once (no start-up hold) and gives it the router
// and its output control over the console, as a user would.
void configure(Unit& unit, Console& console, const std::string& router, const std::string& control) {
  e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
  ASSERT_TRUE(unit.start());
  ASSERT_TRUE(console.connect()) << unit.log_tail();
  ASSERT_TRUE(console.send_message(router));
  ASSERT_TRUE(console.send_message(control));
}

// True when the fake has seen the take of `src` to `dst` within `ms`.
template <class Router>
bool took(Router& router, const std::string& dst, const std::string& src, long ms) {
  return e2e::wait_for([&] {
    for (const auto& t : router.takes())
      if (t.dst == dst && t.src == src) return true;
    return false;
  }, ms);
}

// Output MON1 follows the source of VTR1. The router starts with VTR1 on CAM1 and MON1 on
// CAM3: the queries read both, MON1 is taken to CAM1; a change of VTR1 to CAM7 notified
// by the router is followed by the take of MON1 to CAM7.
TEST(IpRouters, SymphonyQueriesNotificationsAndTakes) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    qmxtest::FakeSymphony sym("127.0.0.2");
    ASSERT_TRUE(sym.bound());
    sym.preset("VTR1", "CAM1");
    sym.preset("MON1", "CAM3");
    Unit unit;
    Console console;
    configure(unit, console, e2e::dr_network_router(kSymphonyModel, "SYM", "7F000002", 4, 4),
              e2e::oc_control("SYM", "MON1", "sv(*RE,ROC_TAKE)XPT('SYM::VTR1')"));
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(e2e::wait_for([&] { return sym.connected(); }, 30000)) << unit.log_tail();

    EXPECT_TRUE(took(sym, "MON1", "CAM1", 30000)) << sym.received() << unit.log_tail();
    EXPECT_EQ("CAM1", sym.source("MON1"));
    const std::vector<std::string> queries = sym.queries();
    EXPECT_NE(std::find(queries.begin(), queries.end(), "VTR1"), queries.end()) << sym.received();
    EXPECT_NE(sym.received().find("DI() { dst = \"VTR1\" }"), std::string::npos) << sym.received();

    // Router output control keeps a take open until the output's status confirms it (or
    // its time runs out): the change comes once MON1 has been read again.
    const size_t asked = sym.queries().size();
    ASSERT_TRUE(e2e::wait_for([&] {
      const std::vector<std::string> q = sym.queries();
      return std::find(q.begin() + static_cast<long>(asked), q.end(), "MON1") != q.end();
    }, 10000)) << sym.received();
    ASSERT_TRUE(sym.route("VTR1", "CAM7"));
    EXPECT_TRUE(took(sym, "MON1", "CAM7", 10000)) << sym.received() << unit.log_tail();
    EXPECT_NE(sym.received().find("RT() { dst = \"MON1\" src = \"CAM7\" }"), std::string::npos) << sym.received();
    EXPECT_EQ(sym.protocol_errors(), 0) << sym.received();
    EXPECT_EQ(sym.connections(), 1) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// Output 007[3] follows the input of 002[3]. The router starts with 002[3] on input 5 and
// 007[3] on input 1: after the ping, the level status request reads both, 007[3] is taken
// to input 5; a change of 002[3] to input 8 reported by the router is followed by the
// take of 007[3] to input 8.
TEST(IpRouters, VikinxPingLevelStatusReportsAndTakes) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    qmxtest::FakeVikinx vk("127.0.0.2", 16, 16);
    ASSERT_TRUE(vk.bound());
    vk.preset(3, 2, 5);
    vk.preset(3, 7, 1);
    Unit unit;
    Console console;
    configure(unit, console, e2e::dr_network_router(kVikinxModel, "VK", "7F000002", 16, 16),
              e2e::oc_control("VK", "007[3]", "sv(*RE,ROC_TAKE)XPT('VK::002[3]')"));
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(e2e::wait_for([&] { return vk.connected(); }, 30000)) << unit.log_tail();

    EXPECT_TRUE(e2e::wait_for([&] { return vk.selected(3, 7) == 5; }, 30000)) << vk.received() << unit.log_tail();
    const std::string wire = vk.received();
    EXPECT_EQ(wire.find("ping\n\n"), 0u) << wire;
    EXPECT_NE(wire.find("s l3 \n\n"), std::string::npos) << wire;
    EXPECT_NE(wire.find("x l3 5 7\n\n"), std::string::npos) << wire;

    // Once the take has been confirmed by the router's report, a change of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(vk.route(3, 2, 8));
    EXPECT_TRUE(e2e::wait_for([&] { return vk.selected(3, 7) == 8; }, 10000)) << vk.received() << unit.log_tail();
    EXPECT_NE(vk.received().find("x l3 8 7\n\n"), std::string::npos) << vk.received();
    EXPECT_GE(vk.pings(), 2);
    EXPECT_EQ(vk.takes().size(), 2u) << vk.received();
    EXPECT_EQ(vk.protocol_errors(), 0) << vk.received();
    EXPECT_EQ(vk.connections(), 1) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// Output 005[1] follows the input of 002[1]. The router starts with 002[1] on input 3 and
// 005[1] on input 1: after the login the queries read both, 005[1] is taken to input 3;
// a change of 002[1] to input 9 reported by the router is followed by the take of 005[1]
// to input 9.
TEST(IpRouters, HarrisLoginQueriesStatusAndTakes) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    qmxtest::FakeHarris hr("127.0.0.2", '^', 23);
    ASSERT_TRUE(hr.bound());
    hr.preset(1, 2, 3);
    hr.preset(1, 5, 1);
    Unit unit;
    Console console;
    configure(unit, console, e2e::dr_network_router(kHarrisIpModel, "HR", "7F000002", 16, 16),
              e2e::oc_control("HR", "005[1]", "sv(*RE,ROC_TAKE)XPT('HR::002[1]')"));
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(e2e::wait_for([&] { return hr.logged_in(); }, 30000)) << hr.received() << unit.log_tail();

    EXPECT_TRUE(e2e::wait_for([&] { return hr.selected(1, 5) == 3; }, 30000)) << hr.received() << unit.log_tail();
    const std::string wire = hr.received();
    EXPECT_EQ(wire.find("leitch\rquornbexlat\rT F\r@ ?\r"), 0u) << wire;
    EXPECT_NE(wire.find("@ X^02\r"), std::string::npos) << wire;
    EXPECT_NE(wire.find("@ X:0/5,3\r"), std::string::npos) << wire;

    // Once the take has been confirmed by the router's status line, a change of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(hr.route(1, 2, 9));
    EXPECT_TRUE(e2e::wait_for([&] { return hr.selected(1, 5) == 9; }, 10000)) << hr.received() << unit.log_tail();
    EXPECT_NE(hr.received().find("@ X:0/5,9\r"), std::string::npos) << hr.received();
    EXPECT_EQ(hr.takes().size(), 2u) << hr.received();
    EXPECT_EQ(hr.protocol_errors(), 0) << hr.received();
    EXPECT_EQ(hr.logins(), 1) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
