// The start-up hold of router output control, as a unit that has just started meets it
// with its own default (no "_SYSVAR_ROUTEROC_TAKE" setting): for about a minute after the
// configuration has settled no take reaches a physical router. A take that came due
// during the hold is dropped, not kept for later: the router keeps what it carries, and
// the next change of the output's wanted input after the hold is taken. The hub is the
// strict fake video hub; the displays are TSL 5.0 displays over UDP read by the strict
// decoder. The same start shows how displays follow variables: one that reads a
// tally-on-change ("$") variable is evaluated again on the change, one that reads a plain
// global variable when the configuration change has been taken up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"
#include "support/tsl5_decode.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Tsl5Watch;
using e2e::Unit;
using qmxtest::FakeUdpDisplay;
using qmxtest::FakeVideoHub;

constexpr uint16_t kPlain = e2e::tsl5_control(0, 0, 0);
constexpr const char* kHoldEnd = "Non-virtual takes allowed";

// TRUE when display `id` shows `text` (its latest datagram) within `ms`.
::testing::AssertionResult shows(Tsl5Watch& watch, uint16_t id, const std::string& text, long ms) {
  if (e2e::wait_for([&] { return watch.last(id).text == text && watch.last(id).control == kPlain; }, ms))
    return ::testing::AssertionSuccess();
  const e2e::Shown s = watch.last(id);
  return ::testing::AssertionFailure() << "display " << id << ": want \"" << text << "\" got \"" << s.text << "\"/"
                                       << s.control;
}

// Right after the start an OC record makes the hub's first output follow $SRC, which
// wants input 003[1] while the hub carries 001[1]. Nothing is taken during the hold, and
// that wish is not taken when the hold ends; $SRC changed after the hold is taken, once.
TEST(TakeHold, TakeDueDuringTheStartUpHoldIsDroppedAndTheNextChangeIsTaken) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeVideoHub hub("127.0.0.1", 16, 16);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(hub.bound() && display.bound());
    Tsl5Watch watch(display);
    const uint16_t port = display.port();
    Unit unit;
    Console console;
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    for (const std::string& m :
         {e2e::dr_videohub("VH", 16, 16, hub.port()), e2e::vc_variable("$SRC", "003[1]"),
          e2e::vc_variable("PLAIN", "A"), e2e::vc_variable("$TOC", "A"), e2e::sd_tsl5(1, port, "TH::D1"),
          e2e::sd_tsl5(2, port, "TH::D2"), e2e::sd_tsl5(3, port, "TH::D3"), e2e::sc(1, "XPT('VH::001[1]')"),
          e2e::sc(2, "'P'V('PLAIN')"), e2e::sc(3, "'T'V('$TOC')"),
          e2e::oc_control("VH", "001[1]", "sv(*RE,ROC_TAKE)V('$SRC')")})
      ASSERT_TRUE(console.send_message(m));
    ASSERT_TRUE(e2e::wait_for([&] { return hub.connected(); }, 30000)) << unit.log_tail();

    // The hold: the hub keeps its own crosspoint and the displays show it. Meanwhile
    // the displays follow both variables.
    EXPECT_TRUE(shows(watch, 1, "VH::001[1]", 60000)) << unit.log_tail();
    EXPECT_TRUE(shows(watch, 2, "PA", 10000)) << unit.log_tail();
    EXPECT_TRUE(shows(watch, 3, "TA", 10000)) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::vc_variable("$TOC", "B")));
    ASSERT_TRUE(console.send_message(e2e::vc_variable("PLAIN", "B")));
    EXPECT_TRUE(shows(watch, 3, "TB", 30000)) << unit.log_tail();
    EXPECT_TRUE(shows(watch, 2, "PB", 30000)) << unit.log_tail();
    ASSERT_TRUE(e2e::wait_for([&] { return unit.log().find(kHoldEnd) != std::string::npos || !unit.running(); },
                              120000))
        << unit.log_tail();
    ASSERT_TRUE(unit.running()) << unit.log_tail();
    EXPECT_TRUE(hub.takes().empty()) << hub.received();

    // After the hold the wish of the hold is not taken while the hub is polled.
    const int polls = hub.routing_requests();
    ASSERT_TRUE(e2e::wait_for([&] { return hub.routing_requests() >= polls + 3; }, 30000)) << hub.received();
    EXPECT_TRUE(hub.takes().empty()) << hub.received();
    EXPECT_EQ(hub.selected(0), 0);

    // A change after the hold is taken.
    ASSERT_TRUE(console.send_message(e2e::vc_variable("$SRC", "005[1]")));
    EXPECT_TRUE(e2e::wait_for([&] { return hub.selected(0) == 4; }, 30000)) << hub.received() << unit.log_tail();
    EXPECT_TRUE(shows(watch, 1, "VH::005[1]", 10000)) << unit.log_tail();
    const std::vector<FakeVideoHub::Take> takes = hub.takes();
    ASSERT_EQ(takes.size(), 1u) << hub.received();
    EXPECT_EQ(takes[0].output, 0);
    EXPECT_EQ(takes[0].input, 4);
    EXPECT_EQ(e2e::count_of(hub.received(), "VIDEO OUTPUT ROUTING:\r0 4\r\r"), 1u) << hub.received();

    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    EXPECT_EQ(hub.protocol_errors(), 0) << hub.received();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
