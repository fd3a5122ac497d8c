// The PERC2000 router drivers through the real program: a unit in its own namespace (its
// address 127.0.0.2) is given a PESAE router at 127.0.0.2 and a PESANE router at the peer
// address 127.0.0.1 by DR messages on its console, and output control of one output of
// each by OC messages; checksum-checking fake control systems listen on port 12000 of
// both addresses (one connection each). Checked both ways on the wire: "URD" and the
// "UDN"/"UD1" polls and "UDO"/"UD2" refreshes go out, a status reply changes the router
// output (seen through output control following it), and the takes arrive as "IS" and
// "IS1".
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
#include "support/fake_pesa.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;

constexpr int kPesaNamedModel = 41;
constexpr int kPesaNumericModel = 67;

bool took(qmxtest::FakePesa& router, const std::string& dst, int level, const std::string& src, long ms) {
  return e2e::wait_for([&] {
    for (const auto& t : router.takes())
      if (t.dst == dst && t.level == level && t.src == src) return true;
    return false;
  }, ms);
}

// Named: output MON1[1] follows the source of VTR1[1]; the router starts with VTR1 on
// CAM1 and MON1 on CAM3. Numeric: output 005[2] follows 002[2]; the router starts with
// 002[2] on input 7 and 005[2] on input 1. After "URD" the polls and refreshes read them,
// MON1 is taken to CAM1 and 005[2] to 7; a change of VTR1 to CAM7 and of 002[2] to 9
// reported at a poll is followed by the takes of MON1 to CAM7 and of 005[2] to 9.
TEST(PercRouters, NamedAndNumericPollsRefreshesStatusAndTakes) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    qmxtest::FakePesa pe("127.0.0.2");
    qmxtest::FakePesa pn("127.0.0.1", 12000, true);
    ASSERT_TRUE(pe.bound());
    ASSERT_TRUE(pn.bound());
    pe.preset("VTR1", 1, "CAM1");
    pe.preset("MON1", 1, "CAM3");
    pn.preset("2", 2, "7");
    pn.preset("5", 2, "1");
    Unit unit;
    Console console;
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::dr_network_router(kPesaNamedModel, "PE", "7F000002", 4, 4)));
    ASSERT_TRUE(console.send_message(e2e::oc_control("PE", "MON1[1]", "sv(*RE,ROC_TAKE)XPT('PE::VTR1[1]')")));
    ASSERT_TRUE(console.send_message(e2e::dr_network_router(kPesaNumericModel, "PN", "7F000001", 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::oc_control("PN", "005[2]", "sv(*RE,ROC_TAKE)XPT('PN::002[2]')")));
    ASSERT_TRUE(e2e::wait_for([&] { return pe.connected() && pn.connected(); }, 30000)) << unit.log_tail();

    EXPECT_TRUE(took(pe, "MON1", 1, "CAM1", 60000)) << pe.received() << unit.log_tail();
    EXPECT_EQ("CAM1", pe.source("MON1", 1));
    const std::string wire = pe.received();
    EXPECT_EQ(0u, wire.find(std::string("\x01") + "P1N,0,C,URD,dd\x04")) << wire;
    EXPECT_NE(std::string::npos, wire.find(std::string("\x01") + "P1N,0,C,UDN,d9\x04")) << wire;
    EXPECT_NE(std::string::npos, wire.find(qmxtest::pesa_frame("C", 0, "UDO", "(VTR1)"))) << wire;
    EXPECT_NE(std::string::npos, wire.find(qmxtest::pesa_frame("C", 0, "IS", "(MON1,CAM1)"))) << wire;
    EXPECT_TRUE(took(pn, "5", 2, "7", 30000)) << pn.received() << unit.log_tail();
    const std::string numeric = pn.received();
    EXPECT_EQ(0u, numeric.find(std::string("\x01") + "P1N,0,C,URD,dd\x04")) << numeric;
    EXPECT_NE(std::string::npos, numeric.find(qmxtest::pesa_frame("C", 0, "UD1", ""))) << numeric;
    EXPECT_NE(std::string::npos, numeric.find(qmxtest::pesa_frame("C", 0, "UD2", "(2)"))) << numeric;
    EXPECT_NE(std::string::npos, numeric.find(qmxtest::pesa_frame("C", 0, "IS1", "(5,,7)"))) << numeric;

    // Once the take has been confirmed by the next poll, a change of the router's own.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    pe.route("VTR1", 1, "CAM7");
    pn.route("2", 2, "9");
    EXPECT_TRUE(took(pe, "MON1", 1, "CAM7", 20000)) << pe.received() << unit.log_tail();
    EXPECT_TRUE(took(pn, "5", 2, "9", 20000)) << pn.received() << unit.log_tail();
    EXPECT_EQ(2u, pn.takes().size()) << pn.received();
    EXPECT_EQ(0, pn.protocol_errors()) << pn.received();
    EXPECT_EQ(1, pn.connections()) << unit.log_tail();
    EXPECT_EQ(2u, pe.takes().size()) << pe.received();
    EXPECT_EQ(0, pe.protocol_errors()) << pe.received();
    EXPECT_EQ(1, pe.connections()) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
