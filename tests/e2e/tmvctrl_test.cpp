// Multiviewer layout control in the real program, configured over its console: a
// device of type "/31" picks monitor 2's layout by a tally-on-change variable. The
// unit discovers the fake multiviewer's monitors and layouts once its 10 s start-up
// wait is over, sends the selection configured before that, publishes the layout names
// a TSL 5.0 display then reads, POSTs each new selection with the check's GET after
// it, and rediscovers when the document's time stamp changes.
#include <gtest/gtest.h>

#include "e2e/displays_messages.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "support/fake_tmv.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeTmv;
using qmxtest::FakeUdpDisplay;
using qmxtest::tmv_layouts;
using qmxtest::tmv_monitor_uri;
using qmxtest::tmv_root;

std::string tmvctrl_e2e_document(const std::string& address, const std::string& stamp) {
  return tmv_root(stamp, tmv_layouts(address, 1, {{"Full", "11"}}) +
                             tmv_layouts(address, 2, {{"Quad", "21"}, {"Full", "22"}}) +
                             tmv_layouts(address, 3, {{"Nine", "31"}}));
}

TEST(Tmvctrl, LayoutSelectionDiscoveredPostedCheckedAndRediscovered) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeTmv mv("127.0.0.1");
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(mv.ok() && display.bound());
    mv.serve(mv.root_uri(), tmvctrl_e2e_document(mv.address(), "2026-01-01 10:00:00"));
    const std::string monitor2 = tmv_monitor_uri(mv.address(), 2);
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    ASSERT_TRUE(console.send_message(e2e::vc_variable("$LAY", "Quad")));
    ASSERT_TRUE(console.send_message(e2e::sd_network(1, "/", "31", mv.port(), "MV1::SEL")));
    ASSERT_TRUE(console.send_message(e2e::sc(1, "'MONITOR2='V('$LAY')")));

    // The root document once the start-up wait is over, then the selection made
    // before it, as soon as the discovery knows monitor 2's layouts.
    ASSERT_TRUE(e2e::wait_for([&] { return mv.count("GET ") >= 1; }, 40000)) << unit.log_tail();
    EXPECT_EQ(mv.requests()[0], "GET http://127.0.0.1/multiviewer HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(e2e::wait_for([&] { return mv.count(FakeTmv::post(monitor2, "21")) == 1; }, 20000))
        << unit.log_tail();

    // The published layout name, read by a display configured now.
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(2, display.port(), "MVLT")));
    ASSERT_TRUE(console.send_message(e2e::sc(2, "V('MV1::MONITOR2-LT1')")));
    EXPECT_TRUE(console.receives(e2e::sr_report(2, "MVLT", "Quad"), 20000)) << unit.log_tail();

    // A new selection: its POST, the check's GET about 250 ms later, and the new time
    // stamp in that answer brings a new discovery.
    mv.serve(mv.root_uri(), tmvctrl_e2e_document(mv.address(), "2026-01-01 11:00:00"));
    mv.clear();
    ASSERT_TRUE(console.send_message(e2e::vc_variable("$LAY", "Full")));
    ASSERT_TRUE(e2e::wait_for([&] { return mv.requests().size() >= 2; }, 20000)) << unit.log_tail();
    const auto requests = mv.requests();
    EXPECT_EQ(requests[0], FakeTmv::post(monitor2, "22"));
    EXPECT_EQ(requests[1], FakeTmv::get(mv.root_uri()));
    const long long gap = mv.arrival_ms(1) - mv.arrival_ms(0);
    EXPECT_GE(gap, 200);
    EXPECT_LE(gap, 1500);
    EXPECT_TRUE(e2e::wait_for([&] { return mv.count(FakeTmv::get(mv.root_uri())) >= 2; }, 20000))
        << "a new root request";
    EXPECT_TRUE(mv.errors().empty());
    EXPECT_EQ(mv.connections(), 1);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
