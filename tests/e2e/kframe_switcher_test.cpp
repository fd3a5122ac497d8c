// The K-Frame reader in the real program, configured over its console: a KFRAME
// switcher router dialling a strict fake K-Frame on 127.0.0.1. On the wire: the
// authentication text, the six table requests in order and apart, then only heartbeat
// and authentication requests while every table is complete; an answer closed by a
// wrong tag is followed by the six requests again; the comm-debug page shows every
// table complete; an answer left open does not hold the router's removal. And the
// tables onto the router: a switcher output's source, traced through the re-entry buses
// of a VPE, and cleared, as TSL 5.0 displays show them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/dbgcon_screen.h"
#include "e2e/e2e_unit.h"
#include "e2e/iprouter_messages.h"
#include "e2e/keywords_messages.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_kframe.h"
#include "support/tcp_text_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeKframe;
using qmxtest::FakeUdpDisplay;
using qmxtest::TcpTextClient;

constexpr int kModelKframe = 0x45;
constexpr int kCtrlPgDn = 1118;
constexpr int kPgDn = 1081;

// Index of the first request at or after `from` named `name`; -1 when none.
int kframee2e_find(const std::vector<FakeKframe::Request>& r, size_t from, const std::string& name) {
  for (size_t i = from; i < r.size(); ++i)
    if (r[i].name == name) return static_cast<int>(i);
  return -1;
}

// TRUE when the six table requests stand in order from `at`, paced about 50 ms apart.
// Arrival is stamped by the simulator's reader, which a busy machine holds up now and
// then: one request read late and the next on time look closer than they were sent,
// two read at once get one time. So the five gaps are judged together, from the first
// request to the last: at least 5 x 25 ms, half the pace (requests sent back to back take
// a few ms; a first request read 55 ms late on two busy cores made 250 ms look like 195).
bool kframee2e_six(const std::vector<FakeKframe::Request>& r, size_t at, std::string& why) {
  const auto& names = FakeKframe::table_requests();
  if (r.size() < at + names.size()) {
    why = "too few requests";
    return false;
  }
  for (size_t k = 0; k < names.size(); ++k) {
    if (r[at + k].name != names[k]) {
      why = "request " + std::to_string(k) + " is " + r[at + k].name;
      return false;
    }
  }
  const auto span = r[at + names.size() - 1].at - r[at].at;
  if (span < std::chrono::milliseconds(25 * static_cast<int>(names.size() - 1))) {
    why = "the six requests within " +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()) + " ms";
    return false;
  }
  return true;
}

TEST(KframeSwitcher, ConversationRecoveryDebugPageAndRemovalWithAnOpenAnswer) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeKframe kframe("127.0.0.1");
    ASSERT_TRUE(kframe.bound());
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    char format[16];
    snprintf(format, sizeof format, ":%u", static_cast<unsigned>(kframe.port()));
    ASSERT_TRUE(console.send_message(e2e::dr_network_router(kModelKframe, "K", "7F000001", 128, 16, format)));

    // Authentication, then the six table requests; the answers complete every table.
    ASSERT_TRUE(e2e::wait_for([&] { return kframe.requests().size() >= 7; }, 40000)) << unit.log_tail();
    std::vector<FakeKframe::Request> req = kframe.requests();
    EXPECT_EQ(kframe.protocol_errors(), 0) << kframe.received();
    ASSERT_EQ(req[0].name, "Authentication-Request");
    std::string why;
    EXPECT_TRUE(kframee2e_six(req, 1, why)) << why;

    // With every table complete only heartbeats and authentications follow.
    ASSERT_TRUE(e2e::wait_for([&] { return kframe.requests().size() >= 10; }, 30000)) << unit.log_tail();
    req = kframe.requests();
    for (size_t i = 7; i < req.size(); ++i)
      EXPECT_TRUE(req[i].name == "Heartbeat-Request" || req[i].name == "Authentication-Request") << i << req[i].name;

    // An answer closed by a wrong tag: no response, so the link resets and asks for
    // every table again.
    const size_t before = kframe.requests().size();
    kframe.break_next_answer();
    ASSERT_TRUE(e2e::wait_for(
        [&] {
          const auto now = kframe.requests();
          return kframee2e_find(now, before + 1, "OutputTallyMap-Request") >= 0;
        },
        40000))
        << unit.log_tail();
    req = kframe.requests();
    const int again = kframee2e_find(req, before + 1, "Configuration-Request");
    ASSERT_GE(again, 0);
    EXPECT_TRUE(kframee2e_six(req, static_cast<size_t>(again), why)) << why << " (from request " << again << ")";
    EXPECT_EQ(kframe.protocol_errors(), 0);

    // The comm-debug page of the K-Frame status lines on the remote terminal.
    TcpTextClient term(10001);
    ASSERT_TRUE(term.connected());
    ASSERT_NE(term.read_until(e2e::kVt100Start, 10000).find(e2e::kVt100Start), std::string::npos);
    size_t from = term.text().size();
    ASSERT_TRUE(term.send_text(e2e::terminal_key(kCtrlPgDn) + e2e::terminal_key(kCtrlPgDn) +
                               e2e::terminal_key(kCtrlPgDn)));
    ASSERT_TRUE(e2e::image_shows(term, from, 0, "Comm debug", 15000)) << term.text().substr(from, 3000);
    from = term.text().size();
    std::string pages;
    for (int k = 0; k < 50; ++k) pages += e2e::terminal_key(kPgDn);
    ASSERT_TRUE(term.send_text(pages));
    ASSERT_TRUE(e2e::image_shows(term, from, 0, "page 51 ", 15000)) << e2e::image_text(term, from);
    EXPECT_TRUE(e2e::image_shows(term, from, 4, "Complete/incomplete tables: 3fff/0000", 15000))
        << e2e::image_text(term, from);

    // An answer left open with bytes trickling in: deleting the router still ends the
    // connection at once, and the console keeps answering.
    kframe.leave_open();
    const size_t open_from = kframe.requests().size();
    ASSERT_TRUE(e2e::wait_for([&] { return kframe.requests().size() > open_from; }, 20000)) << unit.log_tail();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(kframe.connected());
    ASSERT_TRUE(console.send_message(e2e::dr_network_router(kModelKframe, "K", "7F000001", 0, 0, format)));
    const auto deleted = std::chrono::steady_clock::now();
    EXPECT_TRUE(e2e::wait_for([&] { return !kframe.connected(); }, 5000)) << unit.log_tail();
    EXPECT_LT(std::chrono::steady_clock::now() - deleted, std::chrono::milliseconds(2000));
    ASSERT_TRUE(console.send_message(e2e::dr_network_router(kModelKframe, "K2", "00000000", 0, 0, "")));
    EXPECT_TRUE(unit.running()) << unit.log_tail();
    EXPECT_EQ(kframe.protocol_errors(), 0);
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

// Switcher output op.7 carries logical source 12: first engineering source 40 (BNC 17),
// then the program output of ME1, whose input bus BkgdA carries source 40 again, then
// nothing. Display 1 shows op.7's crosspoint, display 2 the on-air state of input 17
// through the program signal AIR on op.7.
TEST(KframeSwitcher, SwitcherOutputTracedThroughTheReentryBusesOfAVpe) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeKframe kframe("127.0.0.1");
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(kframe.bound() && display.bound());
    e2e::Tsl5Watch watch(display);
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    char format[16];
    snprintf(format, sizeof format, ":%u", static_cast<unsigned>(kframe.port()));
    const std::vector<std::string> messages = {
        e2e::dr_network_router(kModelKframe, "K", "7F000001", 128, 16, format),
        e2e::ro_output("K", "op.7", "op.7"),
        e2e::ds_signal("AIR", '1', "K", "op.7", {}),
        e2e::sd_tsl5(1, display.port(), "KF::D1"),
        e2e::sc(1, "XPT('K::op.7')"),
        e2e::sd_tsl5(2, display.port(), "KF::D2"),
        e2e::sc(2, "TSS('K::17','1',AC(2),AC(3),AC(1))"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));
    constexpr uint16_t kOffAir = e2e::tsl5_control(1, 0, 0);
    constexpr uint16_t kOnAir = e2e::tsl5_control(2, 0, 0);
    const auto shows = [&](const std::string& text, uint16_t input_17, long ms) {
      return e2e::wait_for(
          [&] { return watch.last(1).text == text && watch.last(2).control == input_17; }, ms);
    };
    const auto state = [&] {
      return "display 1 \"" + watch.last(1).text + "\", display 2 control " + std::to_string(watch.last(2).control) +
             "\n" + unit.log_tail();
    };

    // Engineering source 40: input 17, on air.
    EXPECT_TRUE(shows("K::17", kOnAir, 90000)) << state();
    // Logical source 12 now the program output of ME1: the re-entry buses lead back to
    // input 17 through ME1's input bus BkgdA (logical source 13, engineering source 40).
    ASSERT_TRUE(kframe.send_change(
        "<LogicalSourceMap Suite=\"1\">\n<LogSrc ID=\"12\">\n<VSrc>40</VSrc>\n<VPE_ID>ME1</VPE_ID>\n"
        "<OUT_ID>PgmA</OUT_ID>\n</LogSrc>\n</LogicalSourceMap>\n"));
    EXPECT_TRUE(shows("K::1.ME1.PgmA", kOnAir, 60000)) << state();
    // OutputTally 7 names no logical source: op.7 carries nothing, input 17 is off air.
    ASSERT_TRUE(kframe.send_change(
        "<OutputTally>\n<Output OutNum=\"7\" Suite=\"1\" LogSrc=\"0\" Name=\"op7\"/>\n</OutputTally>\n"));
    EXPECT_TRUE(shows("", kOffAir, 30000)) << state();
    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    EXPECT_EQ(kframe.protocol_errors(), 0) << kframe.received();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
