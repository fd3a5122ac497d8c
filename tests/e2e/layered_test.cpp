// An SMS-7000 router over TCP in the real program, configured over its console as a user
// configures it: the router at 127.0.0.1 (port 12345, as the protocol fixes), two of its
// outputs, an input, a display whose expression reads an output, and an output control
// record that wants an input on the other output. A strict fake router plays the peer:
// the unit's link reset and start-up requests arrive framed with their checksums, the
// router's status reply sets the crosspoint the display shows, a change of it reaches
// the display on a later poll, and the output control's wish leaves as a framed take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "support/fake_sms7000.h"
#include "support/fake_udp_display.h"

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeSms7000;

// An SMS-7000 router over TCP (model 02) of this unit (interface 1, port 0) at
// 127.0.0.1 without a backup: 16 inputs and outputs, its name, no format.
std::string dr_sms7000e(const std::string& name) {
  return std::string("DR") + "10" + "7F000001" + "00000000" + "02" + "010" + "010" + name + '\0' + '\0';
}
// A router output (input) defined with its device name; outputs switch, predefined.
std::string ro_output(const std::string& router, const std::string& device) {
  return std::string("RO") + router + '\0' + device + '\0' + device + '\0' + "10";
}
std::string ri_input(const std::string& router, const std::string& device) {
  return std::string("RI") + router + '\0' + device + '\0' + device + '\0';
}

TEST(Layered, Sms7000OverTcpPollsReportsAndTakes) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeSms7000 router("127.0.0.1", 12345);
    qmxtest::FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(router.bound() && display.bound());
    router.route("MON1", "CAM3", 0x1);
    Unit unit;
    // Takes on physical routers are allowed from the start.
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    ASSERT_TRUE(unit.start());
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();

    ASSERT_TRUE(console.send_message(dr_sms7000e("SM")));
    ASSERT_TRUE(console.send_message(ro_output("SM", "MON1[1]")));
    ASSERT_TRUE(console.send_message(ro_output("SM", "MON2[1]")));
    ASSERT_TRUE(console.send_message(ri_input("SM", "CAM4[1]")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(e2e::sc(1, "IF(EQ(XPT('SM::MON1[1]'),'SM::CAM3[1]'),'C3','OT')")));
    ASSERT_TRUE(console.send_message(e2e::oc_control("SM", "MON2[1]", "sv(*RE,ROC_TAKE)CAM4[1]")));

    // The link reset's request, then the start-up sequence of the TCP build, each frame
    // on the wire with its checksum.
    ASSERT_TRUE(e2e::wait_for([&] { return router.messages().size() >= 5; }, 30000)) << unit.log_tail();
    const std::vector<std::string> m = router.messages();
    EXPECT_EQ(std::vector<std::string>(m.begin(), m.begin() + 5),
              (std::vector<std::string>{"BK\tE\tON\t", "BK\tE\tON\t", "BK\tI\t15\t", "BK\tD\t", "QD\t"}));
    const std::string wire = router.raw();
    EXPECT_EQ(wire.find(FakeSms7000::frame("BK\tE\tON\t")), 0u);
    EXPECT_NE(wire.find(std::string{0x01, 0x4E, 0x30, 0x51, 0x44, 0x09, 0x45, 0x34, 0x04}), std::string::npos);

    // The status reply set the crosspoint the display reads.
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "C3"), 60000)) << console.received() << unit.log_tail();
    // The output control's wish leaves as a framed take, and the router carries it out.
    const std::string take = "TA\tMON2\t1\tCAM4\t00000001";
    EXPECT_TRUE(e2e::wait_for([&] { return router.count(take) >= 1; }, 30000)) << router.raw() << unit.log_tail();
    EXPECT_NE(router.raw().find(FakeSms7000::frame(take)), std::string::npos);
    EXPECT_EQ(router.routed("MON2").source, "CAM4");
    // A change at the router reaches the display on a later poll.
    router.route("MON1", "CAM5", 0x1);
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "OT"), 30000)) << console.received() << unit.log_tail();
    // The poll cycle goes on: per-destination requests and the keep-alive.
    EXPECT_TRUE(e2e::wait_for([&] { return router.count("QD\tMON1\t") >= 1 && router.count("BK\tE\tON\t") >= 3; },
                              30000))
        << router.raw();

    EXPECT_EQ(router.protocol_errors(), 0) << router.last_error();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
