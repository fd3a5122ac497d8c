// A Sony DVS router over S-Bus configured in the real program over its console, as a
// user configures it, with the table-mode start-up option. The unit's synchronous port
// has no line device here: no bus frame reaches the program and none leaves it, so this
// scenario shows what the program shows without a bus (the option, set-up, a second
// router, a refused logical port, removal). The bytes both ways on a line are shown by
// sony_bus_test.cpp.
#include <gtest/gtest.h>

#include "e2e/e2e_unit.h"
#include "e2e/sony_messages.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Every DR of this model reaches the driver on logical port 1 (the port map sends every
// port digit there), so a logical port above 1 cannot be asked for from the console:
// the driver's refusal of one is shown by its module tests. Port digits 1 and 2 here are
// second routers of the model, accepted and ignored.
TEST(Sony, RouterSetUpOptionSecondRoutersAndRemoval) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("sonydvss_expansion=1\n");
    ASSERT_TRUE(unit.start());
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::dr_sony("SONY", 0, 0x30, 0x23)));
    ASSERT_TRUE(console.send_message(e2e::ro_output("SONY", "OUT1", "CAM001[VID]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("SONY", "OUT2", "CAM001")));
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_PREFS_SONY", "TxOption=P;MaxPacket=3;")));
    // The option's text; set-up with the router's table mode taken from the option, the
    // link installed with the unit's own address (0x23), the preferences read, and the
    // link reported online (by the link monitor's next pass, which may come after the
    // preferences).
    EXPECT_NE(unit.log().find("Sony Sbus Expansion Table mode is now 1 "), std::string::npos);
    ASSERT_TRUE(e2e::wait_for([&] { return unit.log().find("SonyTXPrefs=TxOption=P;MaxPacket=3; ") != std::string::npos; },
                              30000))
        << unit.log_tail();
    EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find("mod=09:Sony DVS lp=01") != std::string::npos; }, 30000))
        << unit.log();
    const std::string set_up = unit.log();
    EXPECT_EQ(count(set_up, "Sync_install lport 1 slave 35 "), 1u) << set_up;
    EXPECT_EQ(count(set_up, "Sony Sbus table expansion mode = 1 "), 1u) << set_up;

    // Second routers of the model: created, accepted, ignored: no second link or tasks.
    ASSERT_TRUE(console.send_message(e2e::dr_sony("SONY2", 1, 0x31, 0x24)));
    ASSERT_TRUE(console.send_message(e2e::dr_sony("SONY3", 2, 0x32, 0x25)));
    ASSERT_TRUE(e2e::wait_for([&] { return unit.log().find("SONY3") != std::string::npos; }, 10000));
    // Removing the served router ends its receive and timer tasks; the unit stays up.
    ASSERT_TRUE(console.send_message(e2e::dr_sony("SONY", 0, 0x30, 0x23, 0, 0)));
    ASSERT_TRUE(e2e::wait_for([&] { return count(unit.log(), "Router destroy") >= 1; }, 10000)) << unit.log_tail();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string all = unit.log();
    EXPECT_EQ(count(all, "Sync_install"), 1u) << all;
    EXPECT_EQ(count(all, "Sony Sbus table expansion mode"), 1u) << all;
    EXPECT_EQ(count(all, "Thread sonydvss"), 2u) << all;  // "Thread sonydvss.cpp-... exited"
    EXPECT_EQ(all.find("FATAL"), std::string::npos) << all;
    EXPECT_EQ(e2e::without_start_reports(all).find("SOFTWARE"), std::string::npos) << all;
    EXPECT_TRUE(unit.running());
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
