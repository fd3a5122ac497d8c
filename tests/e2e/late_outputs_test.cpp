// An output defined by an RO record after its router's driver was set up and connected:
// the video hub's driver is offered the output with its device name in, asks the hub for
// its crosspoint, and a display reading the output by its configured name shows its
// source. Likewise an input defined by an RI record after the set-up: the driver is
// told of it with its device name in, asks the hub for the input labels, and a display
// showing the input's label shows the hub's. Every display is a TSL 5.0 display over
// UDP.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Tsl5Watch;
using e2e::Unit;
using qmxtest::FakeUdpDisplay;
using qmxtest::FakeVideoHub;

constexpr uint16_t kPlain = e2e::tsl5_control(0, 0, 0);

// Starts the unit, defines the video hub router VH over the console and waits for the
// driver's connection to the hub.
::testing::AssertionResult late_hub_connected(Unit& unit, Console& console, FakeVideoHub& hub) {
  if (!unit.start()) return ::testing::AssertionFailure() << "no start";
  if (!console.connect()) return ::testing::AssertionFailure() << "no console";
  if (!console.send_message(e2e::dr_videohub("VH", 8, 8, hub.port()))) return ::testing::AssertionFailure() << "no DR";
  if (!e2e::wait_for([&] { return hub.connected(); }, 30000)) return ::testing::AssertionFailure() << "hub not connected";
  return ::testing::AssertionSuccess();
}

TEST(LateOutputs, OutputNamedAfterTheVideoHubsSetUpReachesADisplay) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeVideoHub hub("127.0.0.1", 8, 8);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(hub.bound() && display.bound());
    hub.preset(4, 2);  // VH::005[1] <- VH::003[1]
    hub.preset(5, 6);  // VH::006[1] <- VH::007[1]
    Tsl5Watch watch(display);
    Unit unit;
    Console console;
    ASSERT_TRUE(late_hub_connected(unit, console, hub)) << unit.log_tail();
    // The driver is set up and its hub connected: now the outputs get their names.
    ASSERT_TRUE(console.send_message(e2e::ro_output("VH", "STUDIO", "005[1]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("VH", "EDIT", "006[1]")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "LO::D1")));
    ASSERT_TRUE(console.send_message(e2e::sc(1, "XPT('VH::STUDIO')")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(2, display.port(), "LO::D2")));
    ASSERT_TRUE(console.send_message(e2e::sc(2, "XPT('VH::EDIT')")));
    const auto shown = [&](uint16_t id, const char* text) {
      return e2e::wait_for([&] {
        const e2e::Shown s = watch.last(id);
        return s.text == text && s.control == kPlain;
      }, 60000);
    };
    EXPECT_TRUE(shown(1, "VH::003[1]")) << "display 1 shows \"" << watch.last(1).text << "\"\n" << unit.log_tail();
    EXPECT_TRUE(shown(2, "VH::007[1]")) << "display 2 shows \"" << watch.last(2).text << "\"\n" << unit.log_tail();
    // A later change of the hub reaches the display too.
    ASSERT_TRUE(hub.route(4, 1));
    EXPECT_TRUE(shown(1, "VH::002[1]")) << "display 1 shows \"" << watch.last(1).text << "\"\n" << unit.log_tail();
    EXPECT_TRUE(unit.file_holds("RO", std::string("STUDIO") + '\0' + "005[1]", 30000));
    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    EXPECT_EQ(hub.protocol_errors(), 0) << hub.received();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(LateOutputs, InputNamedAfterTheVideoHubsSetUpTakesItsLabelFromTheHub) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeVideoHub hub("127.0.0.1", 8, 8);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(hub.bound() && display.bound());
    Tsl5Watch watch(display);
    Unit unit;
    Console console;
    ASSERT_TRUE(late_hub_connected(unit, console, hub)) << unit.log_tail();
    // The driver is set up and its hub connected: now the input gets its names.
    ASSERT_TRUE(console.send_message(e2e::ri_input("VH", "CAMERA", "003[1]")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "LI::D1")));
    ASSERT_TRUE(console.send_message(e2e::sc(1, "S('VH::CAMERA',2)")));
    // The hub labels its inputs "Input <n>" (wire number plus one).
    EXPECT_TRUE(e2e::wait_for([&] {
      const e2e::Shown s = watch.last(1);
      return s.text == "Input 3" && s.control == kPlain;
    }, 60000)) << "display 1 shows \"" << watch.last(1).text << "\"\n" << unit.log_tail();
    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    EXPECT_EQ(hub.protocol_errors(), 0) << hub.received();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
