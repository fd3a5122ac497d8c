// The life of a unit's configuration, seen from outside: a video hub router (DR) and
// TSL 5.0 displays over UDP (SD, SC) configured over the console, changed and deleted
// at run time, kept in the record files, brought back by a restart on the same root,
// and a configuration written as record files before the first start.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/life_support.h"
#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::datagram_at;
using e2e::Console;
using e2e::record_texts;
using e2e::tsl5_datagram;
using e2e::Unit;
using qmxtest::FakeUdpDisplay;
using qmxtest::FakeVideoHub;

// Stores wait for the message stream to pause (and, after a start, for the start-up to
// finish): a record reaches its file within this.
constexpr long kStoreMs = 40000;
// A display's port task waits ~11 s after the start before its first datagram.
constexpr long kFirstShowMs = 60000;
constexpr long kShowMs = 10000;

// The records in use of the unit's `type` file hold `needle` (or, `held` FALSE, lack
// it), within `ms`.
bool records_show(const Unit& unit, const std::string& type, const std::string& needle, bool held, long ms) {
  return e2e::wait_for([&] {
    const e2e::RecordTexts r = e2e::unit_records(unit, type);
    return r.ok && r.holds(needle) == held;
  }, ms);
}
bool records_hold(const Unit& unit, const std::string& type, const std::string& needle, long ms) {
  return records_show(unit, type, needle, true, ms);
}
bool records_lack(const Unit& unit, const std::string& type, const std::string& needle, long ms) {
  return records_show(unit, type, needle, false, ms);
}

// The keys and texts both scenarios configure: display 1 at one UDP port, display 2 at
// another, each on a driver port of its own (S1, S2).
std::string key_of(int id) { return "10" + e2e::display_address(id) + std::string(1, '\0'); }

TEST(ConfigLife, ChangesAndDeletesOverTheConsoleReachDisplaysRouterAndFiles) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeVideoHub hub("127.0.0.1", 16, 16);
    FakeUdpDisplay d1("127.0.0.1"), d2("127.0.0.1"), d3("127.0.0.1");
    ASSERT_TRUE(hub.bound() && d1.bound() && d2.bound() && d3.bound());
    Unit unit;
    ASSERT_TRUE(unit.start());
    Console console;
    ASSERT_TRUE(e2e::connect_at_once(console)) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::dr_videohub("VH", 16, 16, hub.port())));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, d1.port(), "S1::D1")));
    ASSERT_TRUE(console.send_message(e2e::sc(1, "'ONE'")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(2, d2.port(), "S2::D2")));
    ASSERT_TRUE(console.send_message(e2e::sc(2, "'TWO'")));
    ASSERT_TRUE(e2e::wait_for([&] { return hub.connected(); }, 30000)) << unit.log_tail();
    ASSERT_GE(datagram_at(d1, 0, tsl5_datagram(1, "ONE"), kFirstShowMs), 0) << unit.log_tail();
    ASSERT_GE(datagram_at(d2, 0, tsl5_datagram(2, "TWO"), kShowMs), 0) << unit.log_tail();

    // An SC replaced at run time: the display shows the new text, the file holds it
    // in place of the old one.
    size_t from = d1.count();
    ASSERT_TRUE(console.send_message(e2e::sc(1, "'UNO'")));
    EXPECT_GE(datagram_at(d1, from, tsl5_datagram(1, "UNO"), kShowMs), 0) << unit.log_tail();
    EXPECT_TRUE(records_hold(unit, "SC", key_of(1) + "'UNO'", kStoreMs)) << unit.log_tail();
    EXPECT_TRUE(records_lack(unit, "SC", "'ONE'", 1000));
    EXPECT_TRUE(records_hold(unit, "SC", key_of(2) + "'TWO'", 1000));
    EXPECT_TRUE(records_hold(unit, "SD", key_of(2), 1000));
    EXPECT_TRUE(records_hold(unit, "DR", "VH", 1000));
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "S1::D1", "UNO"), 5000)) << console.received();

    // Display 1's SD changed at run time: a new UDP port. The display is sent to there,
    // and its record in the file follows (the next start sends it to the same place).
    const std::string at_d1 = "7F000001:" + e2e::hex(d1.port(), 4), at_d3 = "7F000001:" + e2e::hex(d3.port(), 4);
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, d3.port(), "S1::D1")));
    EXPECT_GE(datagram_at(d3, 0, tsl5_datagram(1, "UNO"), kShowMs), 0) << unit.log_tail();
    EXPECT_TRUE(records_hold(unit, "SD", key_of(1) + "/0010" + at_d3, kStoreMs)) << unit.log_tail();
    EXPECT_TRUE(records_lack(unit, "SD", at_d1, 1000));
    const size_t d1_moved = d1.count();

    // Display 2 deleted (size "00") and the router deleted (counts 0).
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5_delete(2, d2.port(), "S2::D2")));
    // Counted from here: a reset of the connection before the deletion (an answer late
    // on a loaded machine) is the driver's own right.
    const int hub_connections = hub.connections();
    ASSERT_TRUE(console.send_message(e2e::dr_videohub("VH", 0, 0, hub.port())));
    EXPECT_TRUE(e2e::wait_for([&] { return !hub.connected(); }, 10000)) << "the hub's connection stays open";
    // Their records leave the files; display 1's records stay.
    EXPECT_TRUE(records_lack(unit, "SD", key_of(2), kStoreMs)) << unit.log_tail();
    EXPECT_TRUE(records_lack(unit, "SC", key_of(2), 1000));
    EXPECT_TRUE(records_lack(unit, "DR", "VH", 1000));
    EXPECT_TRUE(records_hold(unit, "SD", key_of(1), 1000));
    EXPECT_TRUE(records_hold(unit, "SC", key_of(1) + "'UNO'", 1000));
    ASSERT_TRUE(unit.running()) << unit.log_tail();

    // Display 2 gets nothing any more while display 1 goes on being refreshed; the
    // router does not connect again.
    const size_t d2_from = d2.count();
    from = d3.count();
    EXPECT_GE(datagram_at(d3, from, tsl5_datagram(1, "UNO"), kShowMs), 0) << unit.log_tail();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(d2.count(), d2_from) << "a deleted display is still sent to";
    EXPECT_EQ(d1.count(), d1_moved) << "a display is still sent to at its old UDP port";
    EXPECT_EQ(hub.connections(), hub_connections) << "a deleted router connected again";
    EXPECT_FALSE(hub.connected());

    // The program runs on and applies the next message.
    from = d3.count();
    ASSERT_TRUE(console.send_message(e2e::sc(1, "'AGAIN'")));
    EXPECT_GE(datagram_at(d3, from, tsl5_datagram(1, "AGAIN"), kShowMs), 0) << unit.log_tail();
    EXPECT_TRUE(records_hold(unit, "SC", key_of(1) + "'AGAIN'", kStoreMs)) << unit.log_tail();
    console.close_link();

    // The changes hold after a restart: display 1 only, at its new UDP port; no router.
    unit.kill_hard();
    const size_t d3_before = d3.count(), d2_before = d2.count();
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    EXPECT_GE(datagram_at(d3, d3_before, tsl5_datagram(1, "AGAIN"), kFirstShowMs), 0) << unit.log_tail();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(d2.count(), d2_before) << "a deleted display came back";
    EXPECT_EQ(d1.count(), d1_moved) << "a display went back to its old UDP port";
    EXPECT_EQ(hub.connections(), hub_connections) << "a deleted router came back";
    EXPECT_TRUE(unit.running()) << unit.log_tail();
    EXPECT_EQ(e2e::count_of(unit.log(), "FATAL"), 0u) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The unit's hub, displays and expressions for the two scenarios below: display 1 shows
// which input the hub's output 1 selects, display 2 a fixed text.
struct Road {
  FakeVideoHub hub{"127.0.0.1", 16, 16};
  FakeUdpDisplay d1{"127.0.0.1"}, d2{"127.0.0.1"};
  bool bound() { return hub.bound() && d1.bound() && d2.bound(); }
  std::vector<std::string> messages() {
    return {e2e::dr_videohub("VH", 16, 16, hub.port()), e2e::sd_tsl5(1, d1.port(), "S1::D1"),
            e2e::sc(1, e2e::crosspoint_expression("VH", "D1")), e2e::sd_tsl5(2, d2.port(), "S2::D2"),
            e2e::sc(2, "'TWO'")};
  }
  // The road works from `d1_from`/`d2_from` on: hub connected, both displays showing
  // their texts, and a crosspoint change reaching display 1.
  void works(Unit& unit, size_t d1_from, size_t d2_from, int connections) {
    ASSERT_TRUE(e2e::wait_for([&] { return hub.connections() >= connections && hub.connected(); }, 30000))
        << unit.log_tail();
    ASSERT_GE(datagram_at(d1, d1_from, tsl5_datagram(1, "D1 IN1"), kFirstShowMs), 0) << unit.log_tail();
    ASSERT_GE(datagram_at(d2, d2_from, tsl5_datagram(2, "TWO"), kShowMs), 0) << unit.log_tail();
    size_t from = d1.count();
    ASSERT_TRUE(hub.route(0, 1));
    const long in2 = datagram_at(d1, from, tsl5_datagram(1, "D1 IN2"), kShowMs);
    ASSERT_GE(in2, 0) << unit.log_tail();
    from = static_cast<size_t>(in2) + 1;
    ASSERT_TRUE(hub.route(0, 0));
    EXPECT_GE(datagram_at(d1, from, tsl5_datagram(1, "D1 IN1"), kShowMs), 0) << unit.log_tail();
    EXPECT_EQ(hub.protocol_errors(), 0) << hub.received();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  }
};

TEST(ConfigLife, RestartBringsEveryRouterAndDisplayBackFromTheRecordFiles) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Road road;
    ASSERT_TRUE(road.bound());
    Unit unit;
    ASSERT_TRUE(unit.start());
    {
      Console console;
      ASSERT_TRUE(e2e::connect_at_once(console)) << unit.log_tail();
      for (const std::string& m : road.messages()) ASSERT_TRUE(console.send_message(m));
      road.works(unit, 0, 0, 1);
      if (::testing::Test::HasFatalFailure()) return;
      // Everything is in the files before the unit is killed.
      EXPECT_TRUE(records_hold(unit, "SC", key_of(2) + "'TWO'", kStoreMs)) << unit.log_tail();
      EXPECT_TRUE(records_hold(unit, "SC", key_of(1) + e2e::crosspoint_expression("VH", "D1"), 1000));
      EXPECT_TRUE(records_hold(unit, "SD", key_of(1), 1000));
      EXPECT_TRUE(records_hold(unit, "SD", key_of(2), 1000));
      EXPECT_TRUE(records_hold(unit, "DR", "VH", 1000));
    }
    unit.kill_hard();
    ASSERT_TRUE(e2e::wait_for([&] { return !road.hub.connected(); }, 10000));

    // Started again on the same root, with no console: the files alone configure it.
    const size_t d1_from = road.d1.count(), d2_from = road.d2.count();
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    road.works(unit, d1_from, d2_from, 2);
    EXPECT_EQ(e2e::count_of(unit.log(), "FATAL"), 0u) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(ConfigLife, RecordFilesWrittenBeforeTheStartConfigureTheUnit) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Road road;
    ASSERT_TRUE(road.bound());
    Unit unit;
    // The records are the messages without their mnemonics, as the console sends them.
    std::vector<std::string> dr, sd, sc;
    for (const std::string& m : road.messages()) {
      const std::string type = m.substr(0, 2);
      (type == "DR" ? dr : type == "SD" ? sd : sc).push_back(m.substr(2));
    }
    const std::string dr_file = e2e::record_file_image("DR", dr);
    const std::string sd_file = e2e::record_file_image("SD", sd);
    const std::string sc_file = e2e::record_file_image("SC", sc);
    e2e::write_record_image(unit, "DR", dr_file);
    e2e::write_record_image(unit, "SD", sd_file);
    e2e::write_record_image(unit, "SC", sc_file);
    // The writer reads back what it wrote.
    ASSERT_EQ(record_texts(dr_file, "DR").texts, dr);
    ASSERT_EQ(record_texts(sc_file, "SC").texts, sc);

    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    road.works(unit, 0, 0, 1);
    // The console is told the displays' texts, as for a configuration it sent itself.
    Console console;
    ASSERT_TRUE(e2e::connect_at_once(console)) << unit.log_tail();
    EXPECT_TRUE(console.receives(e2e::sr_report(2, "S2::D2", "TWO"), 10000)) << console.received();
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "S1::D1", "D1 IN1"), 10000)) << console.received();
    // The records stay as they were: loading them stores nothing over them.
    for (const auto& [type, texts] : {std::pair{"DR", dr}, std::pair{"SD", sd}, std::pair{"SC", sc}}) {
      const e2e::RecordTexts now = e2e::unit_records(unit, type);
      EXPECT_TRUE(now.ok) << type;
      std::vector<std::string> got = now.texts, want = texts;
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << type;
    }
    EXPECT_EQ(e2e::count_of(unit.log(), "FATAL"), 0u) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
