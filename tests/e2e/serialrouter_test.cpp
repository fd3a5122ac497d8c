// The Leitch serial router driver in the real program, configured over its console as a
// user configures it: a LEITCH32 router on serial port 3 (ttyXR8, a pty played by a fake
// Leitch router), two outputs of two levels, an input, a TSL 5.0 display reading one
// output's crosspoint and an output control wanting another input on the second output.
// The keep-alive and the status requests leave in turn, the router's status replies
// reach the display's report, and the output control's wish leaves as a take.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "e2e/keywords_messages.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_leitch_router.h"
#include "support/fake_serial_line.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeLeitchRouter;
using qmxtest::FakeUdpDisplay;

// The unit's serial device table, resolved under its root folder; the router is on
// logical port 3, ttyXR8.
const char* const kDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5", "ttyXR6",
                                "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kRouterDevice[] = "ttyXR8";
constexpr char kRouterPort = '3';

// The status requests among the requests, in order.
std::vector<std::string> status_requests(const std::vector<std::string>& requests) {
  std::vector<std::string> out;
  for (const std::string& r : requests)
    if (r.rfind("@ X?", 0) == 0) out.push_back(r);
  return out;
}

TEST(SerialRouter, LeitchRouterIsPolledReportsCrosspointsAndTakesOnTheLine) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    FakeLeitchRouter router;
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && router.ok() && display.bound());
    // Output 026[1] (wire level 0, output 1A) selects input 3; output 010[2] (wire
    // level 1, output A) selects input 5.
    router.route(0, 0x1A, 3);
    router.route(1, 0xA, 5);

    Unit unit("serial_enable=on\n");
    // Takes allowed as soon as the configuration has settled.
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kRouterDevice, router.slave_path()}}));

    ASSERT_TRUE(console.send_message(e2e::dr_serial("LTC", 0x08, kRouterPort, 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::ro_output("LTC", "OUT26", "026[1]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("LTC", "OUT10", "010[2]")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("LTC", "IN3", "003[2]")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(
        e2e::sc(1, "IF(EQ(XPT('LTC::026[1]'),'LTC::003[1]'),AC(1)AC(1)'LTC IN3',AC(2)AC(2)'LTC OTHER')")));

    // The keep-alive first, then both outputs' status requests in turn, and the other
    // keep-alive in the ninth slot; every command well formed.
    ASSERT_TRUE(router.peer().wait_for("@ X?1A\r", 30000, 2)) << router.received() << unit.log_tail();
    ASSERT_TRUE(router.peer().wait_for("T F\r", 30000)) << router.received();
    const std::vector<std::string> requests = router.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0], "@ ?\r") << router.received();
    const std::vector<std::string> polls = status_requests(requests);
    ASSERT_GE(polls.size(), 3u) << router.received();
    for (size_t i = 1; i < polls.size(); ++i) EXPECT_NE(polls[i], polls[i - 1]) << router.received();
    for (const std::string& p : polls) EXPECT_TRUE(p == "@ X?01A\r" || p == "@ X?1A\r") << p;

    // The router's reply set the crosspoint: the display's report shows it.
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(1)AC(1)LTC IN3"), 60000))
        << console.received() << unit.log_tail();
    // A change on the router reaches the report at the next poll of that output.
    router.route(0, 0x1A, 7);
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(2)AC(2)LTC OTHER"), 30000))
        << console.received() << unit.log_tail();

    // The output control's wish leaves as a take of input 3 on output A of level 2.
    ASSERT_TRUE(console.send_message(e2e::oc_control("LTC", "010[2]", "sv(*RE,ROC_TAKE)003[2]")));
    EXPECT_TRUE(router.peer().wait_for("@ X:1/A,3\r", 30000)) << router.received() << unit.log_tail();
    const auto takes = router.takes();
    ASSERT_FALSE(takes.empty());
    for (const auto& t : takes) {
      EXPECT_EQ(t.level, 1u);
      EXPECT_EQ(t.output, 0xAu);
      EXPECT_EQ(t.input, 3u);
    }

    EXPECT_EQ(router.protocol_errors(), 0) << router.received();
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
