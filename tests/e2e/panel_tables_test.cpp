// The front panel's watchdog switch on a running unit: Ctrl+F7 (extended key 224, 100,
// sent as ESC and the four hex digits E064) typed at the remote terminal toggles
// whether the panel watchdog may reset the unit, said in the debug lines each time.
#include <gtest/gtest.h>

#include <string>

#include "e2e_unit.h"
#include "support/tcp_text_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using qmxtest::TcpTextClient;

const std::string kCtrlF7 = "\x1b" "E064";

size_t count_in(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PanelTables, WatchdogSwitchFromTheTerminal) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    TcpTextClient term(10001);
    ASSERT_TRUE(term.connected());
    ASSERT_TRUE(term.send_text(kCtrlF7));
    EXPECT_TRUE(e2e::wait_for(
        [&] { return unit.log().find("ZEZ watchdog will not reset CPU") != std::string::npos; }, 10000))
        << unit.log_tail();
    ASSERT_TRUE(term.send_text(kCtrlF7));
    EXPECT_TRUE(
        e2e::wait_for([&] { return unit.log().find("ZEZ watchdog can reset CPU") != std::string::npos; }, 10000))
        << unit.log_tail();
    const std::string log = unit.log();
    EXPECT_EQ(1u, count_in(log, "ZEZ watchdog will not reset CPU"));
    EXPECT_EQ(1u, count_in(log, "ZEZ watchdog can reset CPU"));
    EXPECT_LT(log.find("ZEZ watchdog will not reset CPU"), log.find("ZEZ watchdog can reset CPU"));
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
