// The PERC2000 router driver for named routers through the real program: a unit in its
// own namespace (its address 127.0.0.2) is given a PESAE router by a DR message on its
// console and output control by an OC message; a checksum-checking fake control system
// listens on 127.0.0.2:12000. Checked both ways on the wire: "URD" and the "UDN" polls
// and "UDO" refreshes go out, a status reply changes the router output (seen through
// output control following it), and the take arrives as "IS".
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

namespace {

using e2e::Console;
using e2e::Unit;

constexpr int kPesaNamedModel = 41;

bool took(qmxtest::FakePesa& router, const std::string& dst, int level, const std::string& src, long ms) {
  return e2e::wait_for([&] {
    for (const auto& t : router.takes())
      if (t.dst == dst && t.level == level && t.src == src) return true;
    return false;
  }, ms);
}

// Output MON1[1] follows the source of VTR1[1]. The router starts with VTR1 on CAM1 and
// MON1 on CAM3: after "URD" the polls and refreshes read both, MON1 is taken to CAM1; a
// change of VTR1 to CAM7 reported at a poll is followed by the take of MON1 to CAM7.
TEST(PercRouters, NamedPollsRefreshesStatusAndTakes) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    qmxtest::FakePesa pe("127.0.0.2");
    ASSERT_TRUE(pe.bound());
    pe.preset("VTR1", 1, "CAM1");
    pe.preset("MON1", 1, "CAM3");
    Unit unit;
    Console console;
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::dr_network_router(kPesaNamedModel, "PE", "7F000002", 4, 4)));
    ASSERT_TRUE(console.send_message(e2e::oc_control("PE", "MON1[1]", "sv(*RE,ROC_TAKE)XPT('PE::VTR1[1]')")));
    ASSERT_TRUE(e2e::wait_for([&] { return pe.connected(); }, 30000)) << unit.log_tail();

    EXPECT_TRUE(took(pe, "MON1", 1, "CAM1", 60000)) << pe.received() << unit.log_tail();
    EXPECT_EQ("CAM1", pe.source("MON1", 1));
    const std::string wire = pe.received();
    EXPECT_EQ(0u, wire.find(std::string("\x01") + "P1N,0,C,URD,dd\x04")) << wire;
    EXPECT_NE(std::string::npos, wire.find(std::string("\x01") + "P1N,0,C,UDN,d9\x04")) << wire;
    EXPECT_NE(std::string::npos, wire.find(qmxtest::pesa_frame("C", 0, "UDO", "(VTR1)"))) << wire;
    EXPECT_NE(std::string::npos, wire.find(qmxtest::pesa_frame("C", 0, "IS", "(MON1,CAM1)"))) << wire;

    // Once the take has been confirmed by the next poll, a change of the router's own.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    pe.route("VTR1", 1, "CAM7");
    EXPECT_TRUE(took(pe, "MON1", 1, "CAM7", 20000)) << pe.received() << unit.log_tail();
    EXPECT_EQ(2u, pe.takes().size()) << pe.received();
    EXPECT_EQ(0, pe.protocol_errors()) << pe.received();
    EXPECT_EQ(1, pe.connections()) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
