// The EQX router driver through the real program: a unit in its own namespace (its
// address 127.0.0.2) is given a QUARTZE router at 127.0.0.2 by a DR message on its
// console, and output control of one output by an OC message; a strict fake EQX listens
// on 127.0.0.2:4843. Checked both ways on the wire: the ".IV" status and ".RS" name
// polls go out, a ".UV" update of the router changes the router output (seen through
// output control following it), and the takes arrive as ".SV<output>,<input>" CR.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/iprouter_messages.h"
#include "e2e/keywords_messages.h"
#include "support/fake_eqx.h"

namespace {

using e2e::Console;
using e2e::Unit;

constexpr int kEqxModel = 53;

bool took(qmxtest::FakeEqx& router, char level, int output, int input, long ms) {
  return e2e::wait_for([&] {
    for (const auto& t : router.takes())
      if (t.level == level && t.output == output && t.input == input) return true;
    return false;
  }, ms);
}

bool asked(qmxtest::FakeEqx& router, const std::string& request, long ms) {
  return e2e::wait_for([&] {
    const std::vector<std::string> r = router.requests();
    return std::find(r.begin(), r.end(), request) != r.end();
  }, ms);
}

// Output 003[V] follows the source of 002[V]; the router starts with 002[V] on input 5
// and 003[V] on input 1. The polls read them and 003[V] is taken to 5; the router's own
// change of 002[V] to 9, sent as an update line, is followed by the take of 003[V] to 9.
TEST(QuartzRouters, EqxPollsUpdatesAndTakes) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    qmxtest::FakeEqx eqx("127.0.0.2");
    ASSERT_TRUE(eqx.bound());
    eqx.preset('V', 2, 5);
    eqx.preset('V', 3, 1);
    eqx.name(5, "CAM 5");
    Unit unit;
    Console console;
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::dr_network_router(kEqxModel, "EQ", "7F000002", 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::oc_control("EQ", "003[V]", "sv(*RE,ROC_TAKE)XPT('EQ::002[V]')")));
    ASSERT_TRUE(e2e::wait_for([&] { return eqx.connected(); }, 30000)) << unit.log_tail();

    EXPECT_TRUE(asked(eqx, ".IV2", 30000)) << eqx.received() << unit.log_tail();
    EXPECT_TRUE(asked(eqx, ".IV3", 30000)) << eqx.received();
    EXPECT_TRUE(asked(eqx, ".RS5", 30000)) << eqx.received();
    EXPECT_TRUE(took(eqx, 'V', 3, 5, 30000)) << eqx.received() << unit.log_tail();
    EXPECT_EQ(5, eqx.source('V', 3));

    eqx.route('V', 2, 9);
    EXPECT_TRUE(took(eqx, 'V', 3, 9, 20000)) << eqx.received() << unit.log_tail();
    EXPECT_NE(std::string::npos, eqx.received().find(".SV3,9\r")) << eqx.received();
    EXPECT_EQ(0, eqx.protocol_errors()) << eqx.received();
    EXPECT_EQ(1, eqx.connections()) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
