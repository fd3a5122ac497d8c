// The LRC router driver through the real program: a unit in its own namespace (its
// address 127.0.0.2) is given an LRC router by a DR message on its console and output
// control by an OC message; a strict fake LRC router listens on 127.0.0.2:52116. The
// driver's options come from the system variable in the VC record file. Checked both
// ways on the wire: the crosspoint queries go out (with the level the option asks for),
// a reply moves the followed output, output control's take arrives as "~XPOINT:...\",
// and a change reported by the router is followed by the next take.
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

namespace {

using e2e::Console;
using e2e::Unit;

constexpr int kLrcModel = 59;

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

// Output MON1[V] follows the source of VTR1[V]. The router starts with VTR1 on CAM1 and
// MON1 on CAM3 (level V): the queries read both, MON1 is taken to CAM1; a change of VTR1
// to CAM7 reported by the router is followed by the take of MON1 to CAM7.
TEST(IpRouterLrc, QueriesReportsAndTakesWithLevels) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    qmxtest::FakeLrc lrc("127.0.0.2");
    ASSERT_TRUE(lrc.bound());
    lrc.preset("VTR1", "V", "CAM1");
    lrc.preset("MON1", "V", "CAM3");
    Unit unit;
    Console console;
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate"),
                                        e2e::vc_variable("_SYSVAR_HLRC_PARAMETER", "XptReqUsesLevel=on;")});
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::dr_network_router(kLrcModel, "LR", "7F000002", 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::oc_control("LR", "MON1[V]", "sv(*RE,ROC_TAKE)XPT('LR::VTR1[V]')")));
    ASSERT_TRUE(e2e::wait_for([&] { return lrc.connected(); }, 30000)) << unit.log_tail();

    // The option asks for the level in crosspoint queries.
    EXPECT_TRUE(queried(lrc, "VTR1.V", 30000)) << lrc.received() << unit.log_tail();
    EXPECT_TRUE(queried(lrc, "MON1.V", 30000)) << lrc.received();
    EXPECT_TRUE(took(lrc, "MON1", "CAM1", 30000)) << lrc.received() << unit.log_tail();
    EXPECT_NE(lrc.received().find("~XPOINT:S${CAM1.V};D${MON1.V}\\"), std::string::npos) << lrc.received();
    EXPECT_EQ("CAM1", lrc.source("MON1", "V"));
    EXPECT_TRUE(e2e::wait_for([&] { return lrc.keep_alives() > 0; }, 10000)) << lrc.received();

    // Once the take has been confirmed by the router's report, a change of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(lrc.route("VTR1", "V", "CAM7"));
    EXPECT_TRUE(took(lrc, "MON1", "CAM7", 10000)) << lrc.received() << unit.log_tail();
    EXPECT_NE(lrc.received().find("~XPOINT:S${CAM7.V};D${MON1.V}\\"), std::string::npos) << lrc.received();
    EXPECT_EQ(lrc.takes().size(), 2u) << lrc.received();
    EXPECT_EQ(lrc.protocol_errors(), 0) << lrc.received();
    EXPECT_EQ(lrc.connections(), 1) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
