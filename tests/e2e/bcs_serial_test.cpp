// The BCS-3000 serial router driver in the real program, configured over its console as
// a user configures it: a BCS3000A router on serial port 7 (ttyXR4, a pty played by a
// strict fake router), outputs 001[1], 001[2] and 005[2], inputs 017[1] and 017[2], a
// TSL 5.0 display reading crosspoint 001[1], and an output control wanting 017[2] on
// 005[2]. On the wire: "ZA", "ZZ", "ZX" back, "ZW001"; the router's "ZR0010121" reaches
// the display's report; the take leaves as "ZS0050172"; XOFF holds the transmitter and
// XON lets it go on.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "e2e/keywords_messages.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_bcs_serial.h"
#include "support/fake_peer.h"
#include "support/fake_serial_line.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeBcsSerial;
using qmxtest::FakePeer;
using qmxtest::FakeUdpDisplay;

// The unit's other serial devices; logical port 7 is ttyXR4.
const char* const kDevices[] = {"ttyXR14", "ttyXR10", "ttyXR9", "ttyXR8", "ttyXR7", "ttyXR6",
                                "ttyXR5",  "ttyXR3",  "ttyXR2", "ttyXR1", "ttyXR0", "ttyXR15"};
constexpr char kBcsDevice[] = "ttyXR4";
constexpr char kBcsPort = '7';
constexpr unsigned kBcsModel = 6;

TEST(BcsSerial, LinkStartsStatusReachesTheDisplayAndTheTakeGoesOutUnderXonXoff) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    FakeBcsSerial bcs;
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && bcs.ok() && display.bound());
    bcs.route(1, 1, 12);  // "ZR0010121": 001[1] selects 012[1]
    bcs.route(5, 2, 3);

    Unit unit("serial_enable=on\n");
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kBcsDevice, bcs.slave_path()}}));

    ASSERT_TRUE(console.send_message(e2e::dr_serial("BCS", kBcsModel, kBcsPort, 32, 32)));
    ASSERT_TRUE(console.send_message(e2e::ro_output("BCS", "B1A", "001[1]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("BCS", "B1B", "001[2]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("BCS", "B5B", "005[2]")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("BCS", "I17A", "017[1]")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("BCS", "I17B", "017[2]")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(
        e2e::sc(1, "IF(EQ(XPT('BCS::001[1]'),'BCS::012[1]'),AC(1)AC(1)'BCS IN12',AC(2)AC(2)'BCS OTHER')")));

    // The link: "ZA" (answered; the first answer falls in the line dropped at the task's
    // start, so "ZA" again), "ZZ", the router's "ZX", then the queries.
    ASSERT_TRUE(FakePeer::wait_until([&] { return bcs.count("ZW001") >= 1 && bcs.count("ZW005") >= 1; }, 30000))
        << bcs.received() << unit.log_tail();
    std::vector<std::string> sent = bcs.texts();
    size_t at = 0;
    while (at < sent.size() && sent[at] == "ZA") ++at;
    ASSERT_GE(at, 1u);
    ASSERT_LT(at + 1, sent.size());
    EXPECT_EQ(sent[at], "ZZ");
    EXPECT_EQ(sent[at + 1].substr(0, 2), "ZW");
    EXPECT_NE(bcs.received().find("ZW001\r"), std::string::npos);
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(1)AC(1)BCS IN12"), 30000))
        << console.received() << unit.log_tail();
    // A change on the router reaches the report through the next poll.
    bcs.route(1, 1, 9);
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(2)AC(2)BCS OTHER"), 30000))
        << console.received() << unit.log_tail();

    // A take for a bus the link has not queried since its last start is dropped (the bus
    // is still new), so output control's record waits until bus 005 has been queried
    // after the latest "ZZ": on a starved machine the link can restart in the meantime.
    ASSERT_TRUE(FakePeer::wait_until(
        [&] {
          const std::vector<std::string> t = bcs.texts();
          size_t last_zz = t.size();
          for (size_t i = 0; i < t.size(); ++i)
            if (t[i] == "ZZ") last_zz = i;
          for (size_t i = last_zz; i < t.size(); ++i)
            if (t[i] == "ZW005") return true;
          return false;
        },
        30000))
        << bcs.received() << unit.log_tail();
    // Output control wants 017[2] on 005[2]: the take on the wire, the router switches.
    ASSERT_TRUE(console.send_message(e2e::oc_control("BCS", "005[2]", "sv(*RE,ROC_TAKE)017[2]")));
    EXPECT_TRUE(FakePeer::wait_until([&] { return bcs.count("ZS0050172") >= 1; }, 30000))
        << bcs.received() << unit.log_tail();
    EXPECT_EQ(bcs.routed(5, 2), 17);

    // XOFF: at most the byte under way goes out; XON lets the transmitter go on.
    ASSERT_TRUE(bcs.send("\x13"));
    const size_t held = bcs.bytes();
    FakePeer::wait_until([] { return false; }, 700);
    EXPECT_LE(bcs.bytes(), held + 1) << bcs.received().substr(held);
    const size_t polls = bcs.count_prefix("ZW");
    ASSERT_TRUE(bcs.send("\x11"));
    EXPECT_TRUE(FakePeer::wait_until([&] { return bcs.count_prefix("ZW") > polls; }, 10000)) << bcs.received();

    EXPECT_EQ(bcs.protocol_errors(), 0) << bcs.received();
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
