// The router, signal, tally-area and variable keywords of the tally expression language
// on a real configuration: video hubs (the strict fake hub), signals between them, tally
// areas, variables and timers, and a router output that an expression controls. Every
// display is a TSL 5.0 display over UDP, read by the strict decoder; each change is
// checked by the exact text and tally every display shows afterwards. One program start
// serves each case's changes; the cases run side by side.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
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
constexpr uint16_t kTally1 = e2e::tsl5_control(1, 0, 0);
constexpr uint16_t kTally2 = e2e::tsl5_control(2, 0, 0);
constexpr uint16_t kTally3 = e2e::tsl5_control(3, 0, 0);

// One display's expected state.
struct Expect {
  uint16_t id;
  const char* text;
  uint16_t control;
};

// TRUE when every display of `expected` shows its text and control (its latest datagram)
// within `ms`; what was shown instead goes to the failure message.
::testing::AssertionResult all_show(Tsl5Watch& watch, const std::vector<Expect>& expected, long ms) {
  const bool ok = e2e::wait_for([&] {
    for (const Expect& e : expected) {
      const e2e::Shown s = watch.last(e.id);
      if (s.text != e.text || s.control != e.control) return false;
    }
    return true;
  }, ms);
  if (ok) return ::testing::AssertionSuccess();
  ::testing::AssertionResult r = ::testing::AssertionFailure();
  for (const Expect& e : expected) {
    const e2e::Shown s = watch.last(e.id);
    char line[160];
    snprintf(line, sizeof line, "\n  display %u: want \"%s\"/0x%02X got \"%s\"/0x%02X", e.id, e.text, e.control,
             s.text.c_str(), s.control);
    r << line;
  }
  return r;
}

// A display's number and expression.
using DisplayExpressions = std::vector<std::pair<int, std::string>>;

// Starts the unit, connects its console and sends `messages` in order, then for each of
// `displays` its SD record (a TSL 5.0 display at `port`, named "KW::D<number>") and its
// SC record.
void start_and_configure(Unit& unit, Console& console, std::vector<std::string> messages, uint16_t port,
                         const DisplayExpressions& displays) {
  for (const auto& d : displays) {
    messages.push_back(e2e::sd_tsl5(d.first, port, "KW::D" + std::to_string(d.first)));
    messages.push_back(e2e::sc(d.first, d.second));
  }
  ASSERT_TRUE(unit.start());
  ASSERT_TRUE(console.connect()) << unit.log_tail();
  for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));
}

// One step of a scenario: a change (none for the first), then what the displays named
// show within `ms`.
struct Step {
  const char* what;
  std::function<::testing::AssertionResult()> change;
  std::vector<Expect> shows;
  long ms;
};

// Makes each step's change in order and checks what the displays then show and that
// the unit still runs.
void run_steps(Unit& unit, Tsl5Watch& watch, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.change) {
      ASSERT_TRUE(step.change());
    }
    EXPECT_TRUE(all_show(watch, step.shows, step.ms)) << unit.log_tail();
    ASSERT_TRUE(unit.running()) << unit.log_tail();
  }
}

// A hub's output `output` selects `input`, reported to the unit unasked.
::testing::AssertionResult take(FakeVideoHub& hub, int output, int input) {
  if (hub.route(output, input)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the hub could not report the crosspoint";
}

// Two hubs, HA's first output wired to HB's third input by the signal LINK, and HB's
// first output the source of the program signal PGM. The displays read a crosspoint
// (XPT), trace sources through both hubs (SRC, TSX, TSD), name the signal's source (OD), find
// an input's position among outputs (SID), show tally texts by on-air state (TSS, PGM),
// name the program destination an input reaches (PGD) and read tally area 1, whose type
// 1 destination is HB's first output (TA record; TLYA, TSSA). The tally area is then
// emptied and filled again, and the signals changed and deleted by DS records.
TEST(Keywords, CrosspointsAndSourcesTracedThroughTwoHubsAndTheirSignals) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeVideoHub hub_a("127.0.0.1", 16, 16);
    FakeVideoHub hub_b("127.0.0.1", 16, 16);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(hub_a.bound() && hub_b.bound() && display.bound());
    hub_a.preset(0, 3);  // HA::001[1] <- HA::004[1]
    hub_b.preset(0, 2);  // HB::001[1] <- HB::003[1] (fed by LINK)
    hub_b.preset(1, 0);  // HB::002[1] <- HB::001[1]
    Tsl5Watch watch(display);
    const DisplayExpressions displays = {
        {1, "XPT('HA::001[1]')"},
        {2, "SRC('HB::001[1]','0')"},
        {3, "OD('HB::003[1]')"},
        {4, "TSS('HA::002[1]','1',AC(2),AC(3),AC(1))"},
        {5, "SID('HA::002[1]','HB::002[1]','HB::001[1]')"},
        {6, "PGD('HA::002[1]','x')"},
        {7, "TSX('HB::001[1]','1',AC(2),AC(3),AC(1))"},
        {8, "'P'PGM('HA::002[1]')'/'PGM('HA::004[1]')"},
        {9, "'T'TLYA('HA::002[1]','1','1')"},
        {10, "TSSA('HA::002[1]','1','1',AC(1),AC(2),'','','','','','','')"},
        {11, "TSD('HB::002[1]','1',AC(2),AC(3),AC(1))"},
    };
    const std::vector<std::string> messages = {
        e2e::dr_videohub("HA", 16, 16, hub_a.port()),
        e2e::dr_videohub("HB", 16, 16, hub_b.port()),
        e2e::ds_signal("LINK", '0', "HA", "001[1]", {{"HB", "003[1]"}}),
        e2e::ds_signal("PGM", '1', "HB", "001[1]", {}),
        e2e::ta_area(1, 1, {"HB::001[1]"}),
    };
    Unit unit;
    Console console;
    start_and_configure(unit, console, messages, display.port(), displays);
    ASSERT_TRUE(e2e::wait_for([&] { return hub_a.connected() && hub_b.connected(); }, 30000)) << unit.log_tail();

    const auto send = [&](const std::string& message) {
      return [&console, message] {
        return console.send_message(message) ? ::testing::AssertionSuccess()
                                             : ::testing::AssertionFailure() << "console send failed";
      };
    };
    ASSERT_NO_FATAL_FAILURE(run_steps(unit, watch, {
        // HA::001[1] carries HA::004[1] into HB::003[1], which HB::001[1] (program) selects.
        {"the stored crosspoints", nullptr,
         {{1, "HA::004[1]", kPlain}, {2, "HA::004[1]", kPlain}, {3, "HA::001[1]", kPlain}, {4, "002", kTally1},
          {5, "0", kPlain}, {6, "", kPlain}, {7, "004", kTally2}, {8, "P0/1", kPlain}, {9, "T0", kPlain},
          {10, "002", kTally1}, {11, "002", kTally1}},
         60000},
        // HA's first output takes HA::002[1]: it is now on program through both hubs.
        {"HA::001[1] takes HA::002[1]", [&] { return take(hub_a, 0, 1); },
         {{1, "HA::002[1]", kPlain}, {2, "HA::002[1]", kPlain}, {3, "HA::001[1]", kPlain}, {4, "002", kTally2},
          {5, "2", kPlain}, {6, "HB::001[1]", kPlain}, {7, "002", kTally2}, {8, "P1/0", kPlain}, {9, "T1", kPlain},
          {10, "002", kTally2}},
         10000},
        // Tally area 1 loses its type 1 destination: nothing is tallied there any more;
        // and gets it back.
        {"tally area 1 emptied", send(e2e::ta_area(1, 1, {})),
         {{9, "T0", kPlain}, {10, "002", kTally1}, {8, "P1/0", kPlain}}, 30000},
        {"tally area 1 filled again", send(e2e::ta_area(1, 1, {"HB::001[1]"})),
         {{9, "T1", kPlain}, {10, "002", kTally2}}, 30000},
        // HB's first output takes its own first input: the trace ends on HB.
        {"HB::001[1] takes HB::001[1]", [&] { return take(hub_b, 0, 0); },
         {{1, "HA::002[1]", kPlain}, {2, "HB::001[1]", kPlain}, {4, "002", kTally1}, {5, "0", kPlain},
          {6, "", kPlain}, {7, "001", kTally2}, {8, "P0/0", kPlain}, {9, "T0", kPlain}, {10, "002", kTally1},
          {11, "002", kTally2}},
         10000},
        // LINK now feeds HB::004[1] instead of HB::003[1].
        {"LINK moved to HB::004[1]", send(e2e::ds_signal("LINK", '0', "HA", "001[1]", {{"HB", "004[1]"}})),
         {{3, "", kPlain}}, 30000},
        {"HB::001[1] takes HB::004[1]", [&] { return take(hub_b, 0, 3); },
         {{2, "HA::002[1]", kPlain}, {3, "", kPlain}, {4, "002", kTally2}, {5, "2", kPlain},
          {6, "HB::001[1]", kPlain}, {7, "002", kTally2}, {8, "P1/0", kPlain}, {9, "T1", kPlain},
          {10, "002", kTally2}, {11, "002", kTally1}},
         10000},
        // LINK deleted: HB::004[1] is a source of its own.
        {"LINK deleted", send(e2e::ds_delete("LINK")),
         {{2, "HB::004[1]", kPlain}, {4, "002", kTally1}, {5, "0", kPlain}, {6, "", kPlain}, {7, "004", kTally2},
          {8, "P0/0", kPlain}, {9, "T0", kPlain}, {10, "002", kTally1}},
         30000},
        // PGM made a preset signal: its sources show the preset tally text.
        {"PGM made a preset signal", send(e2e::ds_signal("PGM", '2', "HB", "001[1]", {})),
         {{7, "004", kTally3}, {8, "P0/0", kPlain}}, 30000},
    }));

    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    EXPECT_EQ(hub_a.protocol_errors(), 0) << hub_a.received();
    EXPECT_EQ(hub_b.protocol_errors(), 0) << hub_b.received();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// Global variables from VC records read directly (V) and as a stored expression (FN); a
// variable one display sets from another and a third display reads; a display's static
// and auto variables; a display's own variable written by a VS record; and a display's
// timer variable "*T", started when a variable says so and run out. No router takes part.
TEST(Keywords, VariablesAndTimerVariables) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(display.bound());
    Tsl5Watch watch(display);
    const DisplayExpressions displays = {
        {3, "V('$MSG')"},
        {4, "FN('$F')"},
        {5, "SV('*X','7')SV('!a','5')SV('$Y',V('$MSG'))'S'V('*X')'A'V('!a')"},
        {6, "'Y'V('$Y')"},
        {7, "SV('*T',IF(EQ(V('*T'),''),IF(EQ(V('$GO'),'1'),'3000',''),V('*T')))"
            "IF(EQ(V('*T'),''),'T IDLE',IF(EQ(V('*T'),'0'),'T DONE','T RUN'))"},
        {8, "'W'V('*W')"},
    };
    const std::vector<std::string> messages = {
        e2e::vc_variable("$MSG", "HELLO"),
        e2e::vc_variable("$F", "'F:'V('$MSG')"),
        // A variable must exist for a read to register the reader on it.
        e2e::vc_variable("$GO", "0"),
    };
    Unit unit;
    Console console;
    start_and_configure(unit, console, messages, display.port(), displays);

    const auto send = [&](const std::string& message) {
      return [&console, message] {
        return console.send_message(message) ? ::testing::AssertionSuccess()
                                             : ::testing::AssertionFailure() << "console send failed";
      };
    };
    ASSERT_NO_FATAL_FAILURE(run_steps(unit, watch, {
        {"the stored variables", nullptr,
         {{3, "HELLO", kPlain}, {4, "F:HELLO", kPlain}, {5, "S7A5", kPlain}, {6, "YHELLO", kPlain},
          {7, "T IDLE", kPlain}, {8, "W", kPlain}},
         60000},
        // A new text of the tally-on-change variable reaches every display that reads it,
        // directly, through FN, and through the variable another display sets from it.
        {"$MSG changed", send(e2e::vc_variable("$MSG", "WORLD")),
         {{3, "WORLD", kPlain}, {4, "F:WORLD", kPlain}, {5, "S7A5", kPlain}, {6, "YWORLD", kPlain}}, 30000},
        // A VS record writes one display's own variable: only that display changes.
        {"a VS record for KW::D8", send(e2e::vs_device_variable("W", "HI", "KW::D8")),
         {{8, "WHI", kPlain}, {3, "WORLD", kPlain}}, 30000},
    }));
    EXPECT_TRUE(unit.file_holds("VS", std::string("W") + '\0' + "HI" + '\0' + "1S" + "KW::D8", 30000));
    // The stored expression itself changes.
    ASSERT_NO_FATAL_FAILURE(run_steps(unit, watch, {
        {"$F changed", send(e2e::vc_variable("$F", "'G:'V('$MSG')")), {{4, "G:WORLD", kPlain}}, 30000},
    }));

    // The timer starts when $GO becomes 1 and runs out: "T RUN", then "T DONE".
    const size_t before_go = watch.mark();
    ASSERT_TRUE(console.send_message(e2e::vc_variable("$GO", "1")));
    EXPECT_TRUE(watch.shows(before_go, 7, "T RUN", kPlain, 30000)) << watch.history(before_go, 7);
    EXPECT_TRUE(all_show(watch, {{7, "T DONE", kPlain}}, 30000)) << watch.history(before_go, 7);

    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// Router output control on the video hub. The hub, the displays and two variables are a
// stored configuration (record files written before the start), among them
// "_SYSVAR_ROUTEROC_TAKE" = "immediate", so takes are allowed once the configuration has
// settled. An OC record over the console makes the hub's first output follow the variable
// $SRC: the hub receives each take, acknowledges it and reports the new crosspoint, which
// the displays then show. A second OC record makes the third output follow the second's
// crosspoint, which the hub then changes on its own.
TEST(Keywords, OutputControlTakesCrosspointsOnTheHub) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeVideoHub hub("127.0.0.1", 16, 16);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(hub.bound() && display.bound());
    Tsl5Watch watch(display);
    const uint16_t port = display.port();
    Unit unit;
    e2e::write_record_file(unit, "DR", {e2e::dr_videohub("VH", 16, 16, hub.port())});
    e2e::write_record_file(unit, "SD",
                           {e2e::sd_tsl5(1, port, "KW::D1"), e2e::sd_tsl5(2, port, "KW::D2"),
                            e2e::sd_tsl5(3, port, "KW::D3")});
    e2e::write_record_file(unit, "SC",
                           {e2e::sc(1, "XPT('VH::001[1]')"), e2e::sc(2, "XPT('VH::002[1]')"),
                            e2e::sc(3, "XPT('VH::003[1]')")});
    e2e::write_record_file(unit, "VC",
                           {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate"), e2e::vc_variable("$SRC", "003[1]")});
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    ASSERT_TRUE(e2e::wait_for([&] { return hub.connected(); }, 30000)) << unit.log_tail();

    // The stored configuration alone: both outputs select the first input.
    EXPECT_TRUE(all_show(watch, {{1, "VH::001[1]", kPlain}, {2, "VH::001[1]", kPlain}, {3, "VH::001[1]", kPlain}},
                         60000))
        << unit.log_tail();
    EXPECT_TRUE(hub.takes().empty());

    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::oc_control("VH", "001[1]", "sv(*RE,ROC_TAKE)V('$SRC')")));
    EXPECT_TRUE(e2e::wait_for([&] { return hub.selected(0) == 2; }, 30000)) << hub.received() << unit.log_tail();
    EXPECT_TRUE(all_show(watch, {{1, "VH::003[1]", kPlain}, {2, "VH::001[1]", kPlain}}, 10000)) << unit.log_tail();

    ASSERT_TRUE(console.send_message(e2e::vc_variable("$SRC", "005[1]")));
    EXPECT_TRUE(e2e::wait_for([&] { return hub.selected(0) == 4; }, 30000)) << hub.received() << unit.log_tail();
    EXPECT_TRUE(all_show(watch, {{1, "VH::005[1]", kPlain}, {2, "VH::001[1]", kPlain}}, 10000)) << unit.log_tail();

    // Exactly the two takes, on the controlled output only.
    auto takes = hub.takes();
    ASSERT_EQ(takes.size(), 2u) << hub.received();
    EXPECT_EQ(takes[0].output, 0);
    EXPECT_EQ(takes[0].input, 2);
    EXPECT_EQ(takes[1].output, 0);
    EXPECT_EQ(takes[1].input, 4);
    // On the wire as the hub's protocol has it: the routing block, CR line ends, 0-based.
    const std::string wire = hub.received();
    EXPECT_EQ(e2e::count_of(wire, "VIDEO OUTPUT ROUTING:\r0 2\r\r"), 1u) << wire;
    EXPECT_EQ(e2e::count_of(wire, "VIDEO OUTPUT ROUTING:\r0 4\r\r"), 1u) << wire;

    // The third output follows the second (its expression reads the second's crosspoint,
    // as input names alone): the hub switching its second output on its own is followed
    // by a take on the third.
    ASSERT_TRUE(console.send_message(e2e::oc_control("VH", "003[1]", "sv(*RE,ROC_TAKE)XPT('VH::002[1]')")));
    ASSERT_TRUE(hub.route(1, 5));
    EXPECT_TRUE(e2e::wait_for([&] { return hub.selected(2) == 5; }, 30000)) << hub.received() << unit.log_tail();
    EXPECT_TRUE(all_show(watch, {{1, "VH::005[1]", kPlain}, {2, "VH::006[1]", kPlain}, {3, "VH::006[1]", kPlain}},
                         10000))
        << unit.log_tail();
    takes = hub.takes();
    ASSERT_GE(takes.size(), 3u) << hub.received();
    EXPECT_EQ(takes.back().output, 2);
    EXPECT_EQ(takes.back().input, 5);
    for (size_t i = 2; i < takes.size(); ++i) EXPECT_EQ(takes[i].output, 2) << hub.received();
    EXPECT_EQ(hub.selected(0), 4);
    // The record files written before the start were read as sound records.
    EXPECT_EQ(unit.log().find("crc error"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.file_holds("OC", std::string("VH") + '\0' + "001[1]" + '\0' + "sv(*RE,ROC_TAKE)V('$SRC')", 30000));

    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    EXPECT_EQ(hub.protocol_errors(), 0) << hub.received();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
