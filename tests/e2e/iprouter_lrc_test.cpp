// The LRC and Utah RCP-3 router drivers through the real program: a unit in its own
// namespace (its address 127.0.0.2) is given an LRC and a Utah router by DR messages on
// its console and output control on one output of each by OC messages; strict fake
// routers listen on 127.0.0.2:52116 (LRC) and 127.0.0.2:5001 (RCP-3). The LRC driver's
// options come from its system variable in the VC record file. Checked both ways on the
// wire: the queries go out (the LRC ones with the level the option asks for), a reply
// moves the followed output, output control's take arrives as "~XPOINT:...\" and as the
// RCP-3 take message, and a change reported by each router is followed by the next take.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/iprouter_messages.h"
#include "e2e/keywords_messages.h"
#include "support/fake_lrc.h"
#include "support/fake_utah.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;

constexpr int kLrcModel = 59;
constexpr int kUtahModel = 60;

template <class Router>
bool took(Router& router, const std::string& dst, const std::string& src, long ms) {
  return e2e::wait_for([&] {
    for (const auto& t : router.takes())
      if (t.dst == dst && t.src == src) return true;
    return false;
  }, ms);
}

bool queried(qmxtest::FakeLrc& router, const std::string& value, long ms) {
  return e2e::wait_for([&] {
    const std::vector<std::string> q = router.queries();
    return std::find(q.begin(), q.end(), value) != q.end();
  }, ms);
}

bool took_utah(qmxtest::FakeUtah& router, int destination, int source, uint32_t levels, long ms) {
  return e2e::wait_for([&] {
    for (const auto& t : router.takes())
      if (t.destination == destination && t.source == source && t.levels == levels) return true;
    return false;
  }, ms);
}

bool has_message(qmxtest::FakeUtah& router, const std::string& m) {
  const std::vector<std::string> all = router.messages();
  return std::find(all.begin(), all.end(), m) != all.end();
}

std::string bytes(const std::vector<int>& values) {
  std::string b;
  for (int v : values) b.push_back(static_cast<char>(v));
  return b;
}

// LRC: output MON1[V] follows the source of VTR1[V]. The router starts with VTR1 on CAM1
// and MON1 on CAM3 (level V): the queries read both, MON1 is taken to CAM1; a change of
// VTR1 to CAM7 reported by the router is followed by the take of MON1 to CAM7.
// RCP-3: output 007[3] follows the source of 002[3]. The router starts with 002[3] on
// source 5 and 007[3] on source 1: the status queries read both, 007[3] is taken to
// source 5; a change of 002[3] to source 8 is followed by the take of 007[3] to 8.
TEST(IpRouterLrcUtah, QueriesReportsAndTakes) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    qmxtest::FakeLrc lrc("127.0.0.2");
    ASSERT_TRUE(lrc.bound());
    lrc.preset("VTR1", "V", "CAM1");
    lrc.preset("MON1", "V", "CAM3");
    qmxtest::FakeUtah utah("127.0.0.2", 16);
    ASSERT_TRUE(utah.bound());
    utah.preset(2, 3, 5);
    utah.preset(7, 3, 1);
    Unit unit;
    Console console;
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate"),
                                        e2e::vc_variable("_SYSVAR_HLRC_PARAMETER", "XptReqUsesLevel=on;")});
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::dr_network_router(kLrcModel, "LR", "7F000002", 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::oc_control("LR", "MON1[V]", "sv(*RE,ROC_TAKE)XPT('LR::VTR1[V]')")));
    ASSERT_TRUE(console.send_message(e2e::dr_network_router(kUtahModel, "UT", "7F000002", 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::oc_control("UT", "007[3]", "sv(*RE,ROC_TAKE)XPT('UT::002[3]')")));
    ASSERT_TRUE(e2e::wait_for([&] { return lrc.connected() && utah.connected(); }, 30000)) << unit.log_tail();

    // The option asks for the level in crosspoint queries.
    EXPECT_TRUE(queried(lrc, "VTR1.V", 30000)) << lrc.received() << unit.log_tail();
    EXPECT_TRUE(queried(lrc, "MON1.V", 30000)) << lrc.received();
    EXPECT_TRUE(took(lrc, "MON1", "CAM1", 30000)) << lrc.received() << unit.log_tail();
    EXPECT_NE(lrc.received().find("~XPOINT:S${CAM1.V};D${MON1.V}\\"), std::string::npos) << lrc.received();
    EXPECT_EQ("CAM1", lrc.source("MON1", "V"));
    EXPECT_TRUE(e2e::wait_for([&] { return lrc.keep_alives() > 0; }, 10000)) << lrc.received();

    // The status queries of the RCP-3 router's outputs, and the take of source 5 to
    // destination 7 on level 3.
    EXPECT_TRUE(took_utah(utah, 7, 5, 0x4, 30000)) << unit.log_tail();
    EXPECT_TRUE(has_message(utah, bytes({0x12, 0x16, 0x03, 0x00, 0x00, 0x04, 0x00, 0x02, 0x00, 0x01})));
    EXPECT_TRUE(has_message(utah, bytes({0x12, 0x16, 0x08, 0x00, 0x00, 0x04, 0x00, 0x07, 0x00, 0x01})));
    EXPECT_TRUE(
        has_message(utah, bytes({0x12, 0x00, 0x10, 0x00, 0x00, 0x08, 0x00, 0x05, 0x00, 0x07, 0x00, 0x00, 0x00, 0x04})));

    // Once the takes have been confirmed by the routers' reports, changes of their own.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(utah.route(2, 3, 8));
    ASSERT_TRUE(lrc.route("VTR1", "V", "CAM7"));
    EXPECT_TRUE(took(lrc, "MON1", "CAM7", 10000)) << lrc.received() << unit.log_tail();
    EXPECT_NE(lrc.received().find("~XPOINT:S${CAM7.V};D${MON1.V}\\"), std::string::npos) << lrc.received();
    EXPECT_EQ(lrc.takes().size(), 2u) << lrc.received();
    EXPECT_EQ(lrc.protocol_errors(), 0) << lrc.received();
    EXPECT_EQ(lrc.connections(), 1) << unit.log_tail();
    EXPECT_TRUE(took_utah(utah, 7, 8, 0x4, 10000)) << unit.log_tail();
    EXPECT_EQ(8, utah.source(7, 3));
    EXPECT_EQ(utah.takes().size(), 2u);
    EXPECT_EQ(utah.protocol_errors(), 0);
    EXPECT_EQ(utah.connections(), 1) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
