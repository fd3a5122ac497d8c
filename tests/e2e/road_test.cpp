// The road of a crosspoint change through the real program, configured over its console
// as a user configures it: a video hub router, a TSL 5.0 display over UDP and the
// display's expression reading one of the hub's outputs. Every change the hub reports
// reaches the display as its own datagram, with the right text and tally, in order.
#include <gtest/gtest.h>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"
#include "support/tsl5_decode.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeUdpDisplay;
using qmxtest::FakeVideoHub;
using qmxtest::tsl5_decode;

// The index of the first datagram from `from` on that decodes to display `index` with
// `text` and control `control`; -1 when none arrives within `ms`. Every datagram looked
// at must be a well-formed packet: the first that is not stops the search, its fault in
// `bad`.
long first_datagram(FakeUdpDisplay& display, size_t from, uint16_t index, const std::string& text,
                    uint16_t control, long ms, std::string* bad) {
  const long at = e2e::first_datagram(display, from, [&](const std::vector<uint8_t>& bytes) {
    const qmxtest::Tsl5Packet p = tsl5_decode(bytes);
    if (!p.error.empty()) {
      *bad = p.error;
      return true;
    }
    for (const auto& m : p.messages)
      if (m.index == index && m.text == text && m.control == control) return true;
    return false;
  }, ms);
  return bad->empty() ? at : -1;
}

using e2e::tsl5_control;

TEST(Road, CrosspointChangesReachTheDisplayInOrderWithTheirTextAndTally) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeVideoHub hub("127.0.0.1", 16, 16);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(hub.bound() && display.bound());
    Unit unit;
    ASSERT_TRUE(unit.start());
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::dr_videohub("VH", 16, 16, hub.port())));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(
        e2e::sc(1, "IF(EQ(XPT('VH::001[1]'),'VH::002[1]'),AC(1)AC(1)'D1 IN2',AC(2)AC(2)'D1 IN1')")));
    ASSERT_TRUE(e2e::wait_for([&] { return hub.connected(); }, 30000)) << unit.log_tail();

    // Output 1 selects input 1 at the start: the display shows "D1 IN1" once its port
    // task has waited out its start-up time.
    std::string bad;
    ASSERT_GE(first_datagram(display, 0, 1, "D1 IN1", tsl5_control(2, 2, 2), 60000, &bad), 0)
        << bad << unit.log_tail();
    ASSERT_TRUE(bad.empty()) << bad;

    int reached = 0;
    for (int change = 0; change < 200; ++change) {
      const bool second = change % 2 == 0;
      const size_t from = display.count();
      const int links = hub.connections();
      ASSERT_TRUE(hub.route(0, second ? 1 : 0)) << "change " << change << unit.log_tail();
      const char* text = second ? "D1 IN2" : "D1 IN1";
      const uint16_t control = second ? tsl5_control(1, 1, 1) : tsl5_control(2, 2, 2);
      long at = first_datagram(display, from, 1, text, control, 2000, &bad);
      // A connection the unit rebuilt meanwhile (its poll answered late) brings the
      // crosspoint in the hub's greeting, after the time the unit takes to connect again.
      if (at < 0 && bad.empty() && hub.connections() != links)
        at = first_datagram(display, from, 1, text, control, 10000, &bad);
      ASSERT_TRUE(bad.empty()) << bad;
      EXPECT_GE(at, 0) << "change " << change << " did not reach the display; hub connections "
                       << hub.connections();
      if (at >= 0) ++reached;
      if (!unit.running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(reached, 200) << "hub connections " << hub.connections();
    // A late answer on a crowded machine may make the unit connect again now and then;
    // connecting again for a share of the changes would be a fault the greeting hides.
    EXPECT_LE(hub.connections(), 5);
    EXPECT_EQ(hub.protocol_errors(), 0) << hub.received();
    // The console is told of the display's results, display codes included.
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(1)AC(1)D1 IN2"), 5000)) << console.received();
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(2)AC(2)D1 IN1"), 5000)) << console.received();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
