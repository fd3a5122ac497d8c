// Start-up through the FTP server hook on a unit with TCP/IP: the platform has no FTP
// server, so the unit says its start failed and goes straight on (no maintenance hold
// at the local keyboard), loads its configuration and answers on its console.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeUdpDisplay;

TEST(FtpServ, StartFailureIsReportedAndStartUpGoesOn) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(display.bound());
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    const std::string log = unit.log();
    const size_t unsupported = log.find("Integrated FTP server not supported under Linux");
    const size_t failed = log.find("FTP server startup failed");
    ASSERT_NE(unsupported, std::string::npos) << unit.log_tail();
    ASSERT_NE(failed, std::string::npos) << unit.log_tail();
    EXPECT_LT(unsupported, failed);
    // No hold: neither the stop line nor the clearing prompt.
    EXPECT_EQ(log.find("Alt:1,2,C to clear user config"), std::string::npos) << unit.log_tail();
    EXPECT_EQ(log.find(" stopped "), std::string::npos) << unit.log_tail();
    // The unit works: a display defined over the console gets its status report.
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(e2e::sc(1, "AC(1)AC(1)'FTP OFF'")));
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(1)AC(1)FTP OFF"), 60000))
        << console.received() << unit.log_tail();
    EXPECT_TRUE(unit.running());
    EXPECT_EQ(e2e::count_of(log, "FTP server startup failed"), 1u);
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
