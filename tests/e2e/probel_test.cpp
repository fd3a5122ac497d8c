// Pro-Bel routers in the real program, configured over its console as a user configures
// them: one unit with its serial ports on, every tty device of its table a pty, a
// System 3 router (DLE framing) on port 2 and a general-switcher router (RS-485 framing)
// on port 3, each played by a strict fake router. The output control record wants input
// 005[17] on output 130[17]: the take goes out on the line byte for byte and is
// acknowledged; both routers are interrogated; tallies in both framings reach a
// display, whose result the console reports. The second port's parameter text sets its
// offsets, and its interrogates follow them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "e2e/serial_lines.h"
#include "support/fake_probel.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeProbelRouter;
using Bytes = FakeProbelRouter::Bytes;

// The unit's serial devices other than the two the routers use (port 2 is ttyXR9,
// port 3 ttyXR8).
const char* const kOtherDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4", "ttyXR5",
                                     "ttyXR6", "ttyXR7", "ttyXR10", "ttyXR14", "ttyXR15"};

// A serial router of this unit on the port digit `port`: model (2 hex), inputs and
// outputs (3 hex), name; no addresses, the router's own serial format.
std::string dr_serial(char port, const std::string& model, const std::string& name) {
  return std::string("DR") + "1" + port + "00000000" + "00000000" + model + "400" + "400" + name + '\0' + '\0';
}
// A router output (input) defined with its device name; outputs switch, predefined.
std::string ro_output(const std::string& router, const std::string& device) {
  return std::string("RO") + router + '\0' + device + '\0' + device + '\0' + "10";
}
std::string ri_input(const std::string& router, const std::string& device) {
  return std::string("RI") + router + '\0' + device + '\0' + device + '\0';
}

bool has_frame(FakeProbelRouter& router, const Bytes& message) {
  const std::vector<Bytes> frames = router.frames();
  return std::find(frames.begin(), frames.end(), message) != frames.end();
}

bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(Probel, TakesInterrogatesAndTalliesOnBothFramings) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines others(kOtherDevices);
    FakeProbelRouter sys3(FakeProbelRouter::Framing::dle);
    FakeProbelRouter gsp(FakeProbelRouter::Framing::rs485);
    qmxtest::FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(others.ok() && sys3.ok() && gsp.ok() && display.bound());
    Unit unit("serial_enable=on\n");
    // Takes on physical routers are allowed from the start.
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, others,
                                    {{"ttyXR9", sys3.slave_path()}, {"ttyXR8", gsp.slave_path()}}));

    // The second port's parameter text (words of the list end at blanks).
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_COMM_PARAMETER", "3,PRBL:io_offset=0;lvl_offset=0")));
    ASSERT_TRUE(console.send_message(dr_serial('2', "0B", "P3")));
    ASSERT_TRUE(console.send_message(dr_serial('3', "1B", "GS")));
    ASSERT_TRUE(console.send_message(ro_output("P3", "130[17]")));
    ASSERT_TRUE(console.send_message(ro_output("P3", "006[2]")));
    ASSERT_TRUE(console.send_message(ri_input("P3", "005[17]")));
    ASSERT_TRUE(console.send_message(ro_output("GS", "006[1]")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(
        e2e::sc(1, "IF(EQ(XPT('P3::130[17]'),'P3::005[17]'),'T','O')IF(EQ(XPT('GS::006[1]'),'GS::002[1]'),'G','H')")));
    ASSERT_TRUE(console.send_message(e2e::oc_control("P3", "130[17]", "sv(*RE,ROC_TAKE)005[17]")));

    // The take of 005[17] onto 130[17]: output 129 (multiplier 1 in the high nibble,
    // output byte 1), matrix 1 level 0, input 4; the 10 bytes doubled.
    const Bytes take_wire = {0x10, 0x02, 0x02, 0x10, 0x10, 0x10, 0x10, 0x01, 0x04, 0x05, 0xD4, 0x10, 0x03};
    ASSERT_TRUE(e2e::wait_for([&] { return contains(sys3.raw(), take_wire); }, 30000)) << unit.log_tail();
    // The fake decodes a frame after it has kept its bytes: wait for the decoded take too.
    EXPECT_TRUE(e2e::wait_for([&] { return has_frame(sys3, {0x02, 0x10, 0x10, 0x01, 0x04}); }, 10000));
    // Interrogates of both outputs: 130[17] as ML 10, multiplier 10, output 01; 006[2]
    // as matrix 0 level 1, output 05.
    EXPECT_TRUE(e2e::wait_for([&] { return has_frame(sys3, {0x01, 0x10, 0x10, 0x01}); }, 10000));
    EXPECT_TRUE(e2e::wait_for([&] { return has_frame(sys3, {0x01, 0x01, 0x00, 0x05}); }, 10000));
    // The RS-485 router is asked for 006[1] with the port's offset 0: output byte 06.
    EXPECT_TRUE(e2e::wait_for([&] { return has_frame(gsp, {0x01, 0x00, 0x06}); }, 10000)) << unit.log_tail();

    // The router reports the take done (connected), then the RS-485 router a tally.
    sys3.send_message({0x04, 0x10, 0x10, 0x01, 0x04});
    gsp.send_message({0x03, 0x00, 0x06, 0x02});
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "TG"), 40000)) << console.received() << unit.log_tail();
    // Every frame of ours was acknowledged by the unit.
    EXPECT_TRUE(e2e::wait_for([&] { return sys3.acks_received() >= 1; }, 5000));

    // Another input on 130[17]: the display follows.
    sys3.send_message({0x03, 0x10, 0x10, 0x01, 0x06});
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "OG"), 20000)) << console.received();
    // A new wish for 130[17] is taken: input 008[17] goes out as input byte 07.
    ASSERT_TRUE(console.send_message(ri_input("P3", "008[17]")));
    ASSERT_TRUE(console.send_message(e2e::oc_control("P3", "130[17]", "sv(*RE,ROC_TAKE)008[17]")));
    EXPECT_TRUE(e2e::wait_for([&] { return has_frame(sys3, {0x02, 0x10, 0x10, 0x01, 0x07}); }, 20000))
        << unit.log_tail();

    EXPECT_EQ(sys3.protocol_errors(), 0);
    EXPECT_EQ(gsp.protocol_errors(), 0);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
