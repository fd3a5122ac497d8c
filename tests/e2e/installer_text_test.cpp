// Text an installer types that is longer than the unit keeps, on a running unit with
// fatal_error=on: a signal name over 20 characters, in DS records and in a display's
// SETI, never joins the signal whose name is its first 20 characters (tally would follow
// the wrong source); a system variable's long value is cut in its read-back and never
// stops the unit. Every display is a TSL 5.0 display over UDP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Tsl5Watch;
using e2e::Unit;
using qmxtest::FakeUdpDisplay;

constexpr uint16_t kPlain = e2e::tsl5_control(0, 0, 0);

// TRUE when display `id` shows `text` (its latest datagram) within `ms`.
::testing::AssertionResult shows(Tsl5Watch& watch, uint16_t id, const std::string& text, long ms) {
  if (e2e::wait_for([&] {
        const e2e::Shown s = watch.last(id);
        return s.text == text && s.control == kPlain;
      }, ms))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "display " << id << ": want \"" << text << "\" got \"" << watch.last(id).text
                                       << "\"";
}

// Starts the unit and sends `messages`, then each display's SD and SC record.
void start_and_configure(Unit& unit, Console& console, std::vector<std::string> messages, uint16_t port,
                         const std::vector<std::pair<int, std::string>>& displays) {
  for (const auto& d : displays) {
    messages.push_back(e2e::sd_tsl5(d.first, port, "IT::D" + std::to_string(d.first)));
    messages.push_back(e2e::sc(d.first, d.second));
  }
  ASSERT_TRUE(unit.start());
  ASSERT_TRUE(console.connect()) << unit.log_tail();
  for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));
}

// Two DS signals whose names share their first 20 characters: the one of 20 characters
// feeds RB::003, the one of 21 is refused with a WARNING naming it. A display's SETI
// with a 21-character name of the same start (evaluated before the display reads the
// 20-character signal's source) is refused too, so the first signal keeps its source
// and its destination.
TEST(InstallerText, SignalNamesOverTwentyCharactersNeverJoinAnotherSignal) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(display.bound());
    Tsl5Watch watch(display);
    const std::string twenty = "STUDIO-A-PROGRAM-OUT";
    ASSERT_EQ(twenty.size(), 20u);
    const std::string ds_long = twenty + "2";
    const std::string seti_long = twenty + "-BACKUP-FEED";
    const std::vector<std::string> messages = {
        e2e::ds_signal(twenty, '0', "RA", "OUT1", {{"RB", "003"}}),
        e2e::ds_signal(ds_long, '0', "RA", "OUT2", {{"RB", "004"}}),
    };
    const std::vector<std::pair<int, std::string>> displays = {
        {1, "SETI('" + seti_long + "','RA::OUT9','1','1','RB::IN9')'1:'OD('RB::003')"},
        {2, "'2:'OD('RB::004')"},
        {3, "'3:'OD('RB::IN9')"},
    };
    Unit unit;
    Console console;
    ASSERT_NO_FATAL_FAILURE(start_and_configure(unit, console, messages, display.port(), displays));

    EXPECT_TRUE(shows(watch, 1, "1:RA::OUT1", 60000)) << unit.log_tail();
    EXPECT_TRUE(shows(watch, 2, "2:", 30000)) << unit.log_tail();
    EXPECT_TRUE(shows(watch, 3, "3:", 30000)) << unit.log_tail();
    const std::string log = unit.log();
    // The DS record once; the SETI at each evaluation of its display.
    EXPECT_GE(e2e::count_of(log, "WARNING: signals.cpp"), 2u) << unit.log_tail();
    EXPECT_NE(log.find(ds_long), std::string::npos) << unit.log_tail();
    EXPECT_NE(log.find(seti_long), std::string::npos) << unit.log_tail();
    EXPECT_EQ(log.find("FATAL"), std::string::npos) << unit.log_tail();
    // Only the 20-character signal is stored.
    EXPECT_TRUE(unit.file_holds("DS", twenty + '\0', 30000));
    EXPECT_TRUE(unit.file_lacks("DS", ds_long, 1000));
    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// A 200-character value typed for a system variable whose handler answers in its
// "_READVAR_" twin: the unit keeps running and the read-back holds the value's first
// 119 characters.
TEST(InstallerText, LongSystemVariableValueIsCutInItsReadBackAndNeverStopsTheUnit) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(display.bound());
    Tsl5Watch watch(display);
    std::string value;
    for (int i = 0; value.size() < 200; ++i) value += static_cast<char>('A' + i % 26);
    value.resize(200);
    const std::string kept = value.substr(0, 119);
    const std::vector<std::pair<int, std::string>> displays = {
        {1, "'L'LEN(V('_READVAR_VIZ1000_DA_DEV'))"},
        {2, "'E'EQ(V('_READVAR_VIZ1000_DA_DEV'),'" + kept + "')"},
    };
    Unit unit;
    Console console;
    // The value first: a display reads a variable that exists by then.
    ASSERT_NO_FATAL_FAILURE(start_and_configure(unit, console, {e2e::vc_variable("_SYSVAR_VIZ1000_DA_DEV", value)},
                                                display.port(), displays));
    EXPECT_TRUE(shows(watch, 1, "L119", 60000)) << unit.log_tail();
    EXPECT_TRUE(shows(watch, 2, "E1", 30000)) << unit.log_tail();
    EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
