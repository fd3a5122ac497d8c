// Two real units on one unit network: unit A (interface 1, 10.0.0.5) and unit B
// (interface 2, 10.0.0.7), each the real program on its own temporary root in its own
// network namespace, joined by a veth pair and configured over their consoles as a
// user configures them. A reads a video hub router and shows one of its outputs on its
// own display; B is given the router as unit A's and shows the same output on its own
// display. Each change the hub reports to A reaches both displays. A record of one of
// B's devices given on A's console (configuration passed on to expansion units) is
// stored by B and is there when a second program loads B's folder, which meets A again
// and shows the router's present state.
#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "e2e/e2e_messages.h"
#include "e2e/displays_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/pair_namespaces.h"
#include "e2e/netnode_messages.h"
#include "support/child_process.h"
#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"
#include "support/tsl5_decode.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using e2e::tsl5_control;
using qmxtest::FakeUdpDisplay;
using qmxtest::FakeVideoHub;

constexpr unsigned kUnitA = 0x0A000005;  // 10.0.0.5
constexpr unsigned kUnitB = 0x0A000007;  // 10.0.0.7

// A record keyed to interface 2 (B's own): the interface digit after the mnemonic.
std::string of_unit_b(std::string message) {
  message[2] = '2';
  return message;
}

// TRUE when a well-formed datagram from `from` on shows display 1 with `text` and
// `control` within `ms`; a malformed one stops the search with its fault in `bad`.
bool shows(FakeUdpDisplay& display, size_t from, const std::string& text, uint16_t control, long ms,
           std::string* bad) {
  const long at = e2e::first_datagram(display, from, [&](const std::vector<uint8_t>& bytes) {
    const qmxtest::Tsl5Packet p = qmxtest::tsl5_decode(bytes);
    if (!p.error.empty()) {
      *bad = p.error;
      return true;
    }
    for (const auto& m : p.messages)
      if (m.index == 1 && m.text == text && m.control == control) return true;
    return false;
  }, ms);
  return at >= 0 && bad->empty();
}

// The last datagram's first message, for failure reports.
std::string last_shown(FakeUdpDisplay& display) {
  const auto all = display.datagrams();
  if (all.empty()) return "(none)";
  const qmxtest::Tsl5Packet p = qmxtest::tsl5_decode(all.back().bytes);
  if (!p.error.empty() || p.messages.empty()) return "(bad: " + p.error + ")";
  char control[8];
  snprintf(control, sizeof control, "%04x", p.messages[0].control);
  return p.messages[0].text + " " + control;
}

TEST(TwoUnits, HubChangesOnALightBothUnitsDisplaysAndARecordForBGivenOnAIsLoadedByBsNextProgram) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    [] {
      nstest::PeerNamespace b;  // unit B's namespace; this child enters unit A's
      e2e::enter_pair_namespaces(b);
      FakeVideoHub hub("127.0.0.1", 16, 16);
      FakeUdpDisplay display_a("127.0.0.1");
      ASSERT_TRUE(hub.bound() && display_a.bound());
      std::unique_ptr<FakeUdpDisplay> display;
      ASSERT_TRUE(e2e::in_namespace(b.fd(), [&] { display = std::make_unique<FakeUdpDisplay>("127.0.0.1"); }));
      ASSERT_TRUE(display->bound());

      Unit unit_a;
      Unit unit_b;
      e2e::write_identity(unit_b, '2');
      Console console_a;
      Console console_b;
      const std::string failed = e2e::start_pair(b, unit_a, unit_b, console_a, console_b);
      ASSERT_TRUE(failed.empty()) << failed;
      bool started = false;

      // Each unit is given the other's address; A passes its configuration on.
      ASSERT_TRUE(console_a.send_message(e2e::vc_variable("_SYSVAR_VIDIRU_TXRATE", "1000")));
      ASSERT_TRUE(console_a.send_message(e2e::vc_variable("_SYSVAR_VIDIRU_TRANSFER", "expansion")));
      ASSERT_TRUE(console_a.send_message(e2e::di_record('2', kUnitB, 0)));
      ASSERT_TRUE(console_b.send_message(e2e::vc_variable("_SYSVAR_VIDIRU_TXRATE", "1000")));
      ASSERT_TRUE(console_b.send_message(e2e::di_record('1', kUnitA, 0)));

      // The router is A's (interface 1): A reads it from the hub, B is given it as a
      // router of unit 1, so it follows A's reports of it. B's own display (interface
      // 2) has an expression on it.
      const std::string router = e2e::dr_videohub("VH", 16, 16, hub.port());
      ASSERT_TRUE(console_a.send_message(router));
      ASSERT_TRUE(console_a.send_message(e2e::sd_tsl5(1, display_a.port(), "A1")));
      ASSERT_TRUE(console_a.send_message(
          e2e::sc(1, "IF(EQ(XPT('VH::001[1]'),'VH::002[1]'),AC(1)AC(1)'A1 IN2',AC(2)AC(2)'A1 IN1')")));
      ASSERT_TRUE(console_b.send_message(router));
      ASSERT_TRUE(console_b.send_message(of_unit_b(e2e::sd_tsl5(1, display->port(), "B1"))));
      ASSERT_TRUE(console_b.send_message(
          of_unit_b(e2e::sc(1, "IF(EQ(XPT('VH::001[1]'),'VH::002[1]'),AC(1)AC(1)'B1 IN2',AC(2)AC(2)'B1 IN1')"))));
      ASSERT_TRUE(e2e::wait_for([&] { return hub.connected(); }, 30000)) << unit_a.log_tail();

      // Each change the hub reports to A reaches A's display, and moves B's copy: B's
      // display follows.
      std::string bad;
      for (int input : {1, 0, 1, 0}) {
        const size_t from = display->count();
        const size_t from_a = display_a.count();
        ASSERT_TRUE(hub.route(0, input)) << "connections " << hub.connections() << unit_a.log_tail();
        const bool second = input == 1;
        EXPECT_TRUE(shows(display_a, from_a, second ? "A1 IN2" : "A1 IN1",
                          second ? tsl5_control(1, 1, 1) : tsl5_control(2, 2, 2), 20000, &bad))
            << "input " << input << " " << bad << unit_a.log_tail();
        EXPECT_TRUE(shows(*display, from, second ? "B1 IN2" : "B1 IN1",
                          second ? tsl5_control(1, 1, 1) : tsl5_control(2, 2, 2), 60000, &bad))
            << "input " << input << " " << bad << " datagrams " << display->count() << " last "
            << last_shown(*display) << unit_a.log_tail() << unit_b.log_tail();
      }
      EXPECT_EQ(hub.protocol_errors(), 0) << hub.received();

      // A record of one of B's devices, given on A's console, is stored by B ...
      ASSERT_TRUE(console_a.send_message(of_unit_b(e2e::sd_network(7, "W", "00", 4100, "FROMUNITA"))));
      EXPECT_TRUE(unit_b.file_holds("SD", "FROMUNITA", 60000))
          << e2e::printable(e2e::read_file(unit_b.record_file("SD"))) << unit_a.log_tail() << unit_b.log_tail();

      // ... and a second program started on B's folder loads it with the rest: B's
      // display shows A's router's state again once the units meet.
      console_b.close_link();
      unit_b.kill_hard();
      ASSERT_TRUE(hub.route(0, 1));
      const size_t from = display->count();
      ASSERT_TRUE(e2e::in_namespace(b.fd(), [&] { started = unit_b.start(); }));
      ASSERT_TRUE(started);
      ASSERT_TRUE(unit_b.loaded()) << unit_b.log_tail();
      EXPECT_TRUE(unit_b.file_holds("SD", "FROMUNITA", 1000)) << unit_b.log_tail();
      EXPECT_TRUE(shows(*display, from, "B1 IN2", tsl5_control(1, 1, 1), 90000, &bad))
          << bad << unit_a.log_tail() << unit_b.log_tail();
      EXPECT_TRUE(unit_a.running() && unit_b.running()) << unit_a.log_tail() << unit_b.log_tail();
    }();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
