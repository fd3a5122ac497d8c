// An installer's runaway expression through the real program: one display's expression
// that never ends within the evaluator's limits is configured over the console beside a
// display that follows a router. The unit stays usable while the runaway text is in
// place: the console answers within a second, every crosspoint change still reaches the
// other display in its normal time, the output stays small and the runaway device is
// named once in a report with the start of its text.
#include <dirent.h>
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

// The bytes the unit has written: its standard output and every file of its log folder
// (the debug file among them).
size_t output_bytes(const Unit& unit) {
  size_t total = e2e::read_file(unit.root() + "/program.log").size();
  const std::string folder = unit.root() + "/home/QMXLOG";
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      struct stat st {};
      if (stat((folder + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        total += static_cast<size_t>(st.st_size);
    }
    closedir(d);
  }
  return total;
}

// Milliseconds until a datagram for display 1 with `text` arrives after datagram
// `from`; -1 when none within `ms`.
long datagram_ms(FakeUdpDisplay& display, size_t from, const std::string& text, long ms) {
  const auto start = e2e::Clock::now();
  const long at = e2e::first_datagram(display, from, [&](const std::vector<uint8_t>& bytes) {
    for (const auto& m : tsl5_decode(bytes).messages)
      if (m.index == 1 && m.text == text) return true;
    return false;
  }, ms);
  return at < 0 ? -1 : e2e::ms_since(start);
}

struct RunawayCase {
  const char* label;
  std::string expression;  // the runaway text of display 2
};

void PrintTo(const RunawayCase& c, std::ostream* os) { *os << c.label; }

class Runaway : public ::testing::TestWithParam<RunawayCase> {};

TEST_P(Runaway, TheConsoleAndAnotherDisplayKeepTheirTimesAndTheOutputStaysSmall) {
  const RunawayCase c = GetParam();
  const qmxtest::ChildResult r = e2e::in_own_namespace([&] {
    FakeVideoHub hub("127.0.0.1", 16, 16);
    FakeUdpDisplay display("127.0.0.1");
    FakeUdpDisplay runaway_display("127.0.0.1");
    ASSERT_TRUE(hub.bound() && display.bound() && runaway_display.bound());
    Unit unit;
    ASSERT_TRUE(unit.start());
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::dr_videohub("VH", 16, 16, hub.port())));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(2, runaway_display.port(), "RUNAWAY")));
    ASSERT_TRUE(console.send_message(e2e::sc(1, "IF(EQ(XPT('VH::001[1]'),'VH::002[1]'),'D1 IN2','D1 IN1')")));
    ASSERT_TRUE(e2e::wait_for([&] { return hub.connected(); }, 30000)) << unit.log_tail();
    ASSERT_GE(datagram_ms(display, 0, "D1 IN1", 60000), 0) << unit.log_tail();

    // The runaway text goes in. The unit finds it out (the budget runs out and the
    // device is named) and then holds it; from then on it must not be felt.
    const size_t bytes_before = output_bytes(unit);
    const auto runaway_since = e2e::Clock::now();
    ASSERT_TRUE(console.send_message(e2e::sc(2, c.expression)));
    const std::string report = "<RUNAWAY> <" + c.expression.substr(0, 60) + ">";
    EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find(report) != std::string::npos; }, 60000))
        << unit.log_tail(3000);
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // The console answers: a new text for display 1 comes back as its report.
    for (int round = 0; round < 3; ++round) {
      const std::string label = "C" + std::to_string(round) + " ";
      const auto sent = e2e::Clock::now();
      ASSERT_TRUE(console.send_message(e2e::sc(
          1, "IF(EQ(XPT('VH::001[1]'),'VH::002[1]'),'" + label + "IN2','" + label + "IN1')")));
      EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", label + "IN1"), 1000))
          << "round " << round << " after " << e2e::ms_since(sent) << " ms" << unit.log_tail(2000);
    }
    // Every crosspoint change reaches the other display in its normal time.
    const std::string label = "C2 ";
    int reached = 0;
    for (int change = 0; change < 12; ++change) {
      const bool second = change % 2 == 0;
      const size_t from = display.count();
      ASSERT_TRUE(hub.route(0, second ? 1 : 0));
      const long ms = datagram_ms(display, from, label + (second ? "IN2" : "IN1"), 2000);
      EXPECT_GE(ms, 0) << "change " << change << " did not reach the display within 2 s";
      if (ms >= 0) ++reached;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(reached, 12);

    // Under 1 MB a minute, counted over the whole time the runaway text was in place.
    const double minutes = static_cast<double>(e2e::ms_since(runaway_since)) / 60000.0;
    const size_t written = output_bytes(unit) - bytes_before;
    EXPECT_LT(static_cast<double>(written) / minutes, 1e6) << written << " bytes in " << minutes << " min";
    // The device is named once, with the start of its text.
    EXPECT_EQ(e2e::count_of(unit.log(), report), 1u) << unit.log_tail(3000);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Runaway,
    ::testing::Values(
        // A function that calls itself twice, and a crosspoint question on its result.
        RunawayCase{"self_calling", "SV(f,'FN(f)FN(f)')XPT('NEWR::7'FN(f)'5')"},
        // Two functions that call each other.
        RunawayCase{"mutual", "SV(runa,'FN(runb)FN(runb)x')SV(runb,'FN(runa)FN(runa)y')LEN(FN(runa))"}),
    [](const ::testing::TestParamInfo<RunawayCase>& info) { return std::string(info.param.label); });

}  // namespace

}  // namespace QMX_UNITY_ID
