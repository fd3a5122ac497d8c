// Signals that drivers and expressions connect by themselves (a Kayenne's DPM channels,
// made when the switcher is set up; a K-Frame's re-entry buses, a Kalypso's loop and a
// GVG 4000's DVE, made as their tables are read; a display's SETI) start at an output
// of a router. Removing that router must take the signals' source with it: other
// routers then set up take the removed one's index and its output records, and the
// project file the configuration buffer writes next must name no output through a
// record of another router, nor a signal at a router it never came from. Each case sets
// the routers up and removes them through the console, the devices absent but the
// played switcher's, waits for the configuration buffer's start-up to end, sends one
// more configuration message and waits for the project file written whole: the unit
// lives, and reports no FATAL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/iprouter_messages.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "e2e/tsl5_shows.h"
#include "support/fake_gvg4000.h"
#include "support/fake_kalypso_switcher.h"
#include "support/fake_kframe.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeKalypsoSwitcher;
using qmxtest::FakeKframe;
using qmxtest::FakeUdpDisplay;

// Every serial line of the unit, each linked to a silent pty: no device answers.
const char* const kDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5",  "ttyXR6",
                                "ttyXR7", "ttyXR8", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};

constexpr char kStartupDone[] = "cfgbuf_startup done";
constexpr char kWriting[] = "Writing VIZ1000.qmv file...";
constexpr char kWritten[] = "VIZ1000.qmv file write done";

// A router of this unit on a serial port with 16 inputs and outputs, or (inputs and
// outputs 0) the message that removes it.
std::string serial_row(const std::string& name, unsigned model, char port, bool add) {
  return e2e::dr_serial(name, model, port, add ? 16 : 0, add ? 16 : 0);
}

struct Churn {
  const char* name;
  std::vector<std::string> messages;  // in order, with the devices absent
};

// The Kayenne (row 56) set up on port 3 and removed, then an M-2100 (row 13) on port 2
// or a K-Frame (row 69) at its page address that takes its router's index, then an
// MVS-8000X (row 65) on port 4 whose outputs take the freed output records.
const Churn kChurns[] = {
    {"KayenneRemovedThenM2100AndMvs8000",
     {serial_row("R56", 0x38, '3', true), serial_row("R56", 0x38, '3', false), serial_row("R13", 0x0D, '2', true),
      serial_row("R65", 0x41, '4', true)}},
    {"KayenneRemovedThenKframeAndMvs8000",
     {serial_row("R56", 0x38, '3', true), serial_row("R56", 0x38, '3', false),
      e2e::dr_network_router(0x45, "R69", "C0A80A14", 16, 16), serial_row("R65", 0x41, '4', true)}},
    // The same router name made again after its removal: its signals are made afresh.
    {"KayenneRemovedAndMadeAgain",
     {serial_row("R56", 0x38, '3', true), serial_row("R56", 0x38, '3', false), serial_row("R13", 0x0D, '2', true),
      serial_row("R56", 0x38, '3', true), serial_row("R65", 0x41, '4', true)}},
};

void PrintTo(const Churn& c, std::ostream* os) { *os << c.name; }

// Once the configuration buffer's start-up has ended: display `display_no` (made now
// on `display`, or made again) shown `mark`, a configuration message that marks the
// project file changed, and the project file then written whole with no FATAL and the
// unit alive. The file's text.
std::string project_file_written(Unit& unit, Console& console, const FakeUdpDisplay& display, int display_no,
                                 const std::string& mark) {
  EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find(kStartupDone) != std::string::npos || !unit.running(); },
                            120000))
      << "the configuration buffer's start-up never ended" << unit.log_tail();
  EXPECT_TRUE(unit.running()) << unit.log_tail();
  const size_t written_before = e2e::count_of(unit.log(), kWritten);
  const size_t writing_before = e2e::count_of(unit.log(), kWriting);
  EXPECT_TRUE(console.send_message(e2e::sd_tsl5(display_no, display.port(), "D" + std::to_string(display_no))));
  EXPECT_TRUE(console.send_message(e2e::sc(display_no, "'" + mark + "'")));
  EXPECT_TRUE(e2e::wait_for(
      [&] { return e2e::count_of(unit.log(), kWritten) > written_before || !unit.running(); }, 120000))
      << "the project file was never written" << unit.log_tail();
  const std::string log = unit.log();
  EXPECT_GT(e2e::count_of(log, kWriting), writing_before) << unit.log_tail();
  EXPECT_EQ(log.find("FATAL"), std::string::npos) << unit.log_tail();
  EXPECT_EQ(log.find("rtridx mismatch"), std::string::npos) << unit.log_tail();
  EXPECT_TRUE(unit.running()) << "the project file's writing stopped the unit" << unit.log_tail();
  EXPECT_TRUE(console.receives(e2e::sr_report(display_no, "D" + std::to_string(display_no), mark), 60000))
      << console.received() << unit.log_tail();
  return e2e::read_file(unit.config_dir() + "/VIZ1000.qmv");
}

// The churn's messages, then the project file written after one more message.
void project_file_after(const Churn& churn) {
  e2e::OtherSerialLines lines(kDevices);
  FakeUdpDisplay display("127.0.0.1");
  ASSERT_TRUE(lines.ok() && display.bound());
  Unit unit("serial_enable=on\n");
  Console console;
  ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {}));
  for (const std::string& m : churn.messages) ASSERT_TRUE(console.send_message(m));
  project_file_written(unit, console, display, 1, "AFTER");
}

class SignalSourceRemoval : public ::testing::TestWithParam<Churn> {};

TEST_P(SignalSourceRemoval, TheProjectFileIsWrittenWithNoRecordOfARemovedRouter) {
  const Churn churn = GetParam();
  const qmxtest::ChildResult r = e2e::in_own_namespace([&] { project_file_after(churn); });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Churns, SignalSourceRemoval, ::testing::ValuesIn(kChurns),
                         [](const ::testing::TestParamInfo<Churn>& info) { return std::string(info.param.name); });

// ---- The other ways a signal is connected ----

// How many of the project file's signal sections name a signal starting with `prefix`
// and connect it at `router` (its source or one of its ends there).
size_t signal_sections_at(const std::string& qmv, const std::string& prefix, const std::string& router) {
  size_t n = 0;
  for (size_t at = qmv.find("[Signal"); at != std::string::npos; at = qmv.find("[Signal", at + 1)) {
    const size_t next = qmv.find("\n[", at + 1);
    const std::string section = qmv.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (section.find("\nName=" + prefix) != std::string::npos &&
        section.find("\nConnect=" + router + "::") != std::string::npos)
      ++n;
  }
  return n;
}

// Once the driver (or an expression) has connected its signals, named from `prefix`,
// at `router`: the first project file shows them there (unless the driver marks them
// as made for a partner, which the file leaves out); then `replaced` removes the router
// and sets up the `newcomers`, which take its index and its output records, and the
// next project file is written with no FATAL, naming none of those signals at the
// removed router or at a newcomer.
void signal_router_replaced(Unit& unit, Console& console, const FakeUdpDisplay& display, const std::string& prefix,
                            const std::string& router, bool listed, const std::vector<std::string>& replaced,
                            const std::vector<std::string>& newcomers) {
  const std::string first = project_file_written(unit, console, display, 1, "FIRST");
  if (listed) EXPECT_GE(signal_sections_at(first, prefix, router), 1u) << first;
  for (const std::string& m : replaced) ASSERT_TRUE(console.send_message(m));
  const std::string second = project_file_written(unit, console, display, 1, "SECOND");
  EXPECT_EQ(signal_sections_at(second, prefix, router), 0u) << second;
  for (const std::string& newcomer : newcomers)
    EXPECT_EQ(signal_sections_at(second, prefix, newcomer), 0u) << newcomer << "\n" << second;
}

// A display's SETI connects signal EXPSIG from an output of R13 (an M-2100) to an input
// of R65 (an MVS-8000X), at each evaluation; R13 is removed and a Kayenne takes its
// index.
TEST(SignalSourceRemoval, AnExpressionsSignalLosesItsSourceWithItsRouter) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && display.bound());
    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {}));
    const std::vector<std::string> messages = {
        serial_row("R13", 0x0D, '2', true),
        serial_row("R65", 0x41, '4', true),
        e2e::sd_tsl5(2, display.port(), "D2"),
        e2e::sc(2, "SETI('EXPSIG','R13::XOUT','1','1','R65::XIN')'SET'"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));
    ASSERT_TRUE(console.receives(e2e::sr_report(2, "D2", "SET"), 60000)) << console.received() << unit.log_tail();
    signal_router_replaced(unit, console, display, "EXPSIG", "R13", true,
                           {serial_row("R13", 0x0D, '2', false), serial_row("R56", 0x38, '3', true)}, {"R56"});
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The K-Frame's re-entry bus signals (router name, "." and bus), made once its tables
// are read from a played K-Frame; the K-Frame removed, a Kayenne and an MVS-8000X set up.
TEST(SignalSourceRemoval, KframeReentrySignalsLoseTheirSourceWithTheSwitcher) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    FakeKframe kframe("127.0.0.1");
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && kframe.bound() && display.bound());
    e2e::Tsl5Watch watch(display);
    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {}));
    const std::string format = ":" + std::to_string(kframe.port());
    const std::vector<std::string> messages = {
        e2e::dr_network_router(0x45, "K", "7F000001", 128, 16, format),
        e2e::ro_output("K", "op.7", "op.7"),
        e2e::sd_tsl5(2, display.port(), "D2"),
        e2e::sc(2, "XPT('K::op.7')"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));
    // The tables read, output 7 shows its source; then logical source 12 becomes ME1's
    // program output, which output 7 reaches through the re-entry buses.
    ASSERT_TRUE(e2e::wait_for([&] { return watch.last(2).text == "K::17"; }, 90000))
        << "display 2 \"" << watch.last(2).text << "\"\n" << unit.log_tail();
    ASSERT_TRUE(kframe.send_change(
        "<LogicalSourceMap Suite=\"1\">\n<LogSrc ID=\"12\">\n<VSrc>40</VSrc>\n<VPE_ID>ME1</VPE_ID>\n"
        "<OUT_ID>PgmA</OUT_ID>\n</LogSrc>\n</LogicalSourceMap>\n"));
    ASSERT_TRUE(e2e::wait_for([&] { return watch.last(2).text == "K::1.ME1.PgmA"; }, 60000))
        << "display 2 \"" << watch.last(2).text << "\"\n" << unit.log_tail();
    signal_router_replaced(unit, console, display, "K.", "K", true,
                           {e2e::dr_network_router(0x45, "K", "7F000001", 0, 0, format),
                            serial_row("R56", 0x38, '3', true), serial_row("R65", 0x41, '4', true)},
                           {"R56", "R65"});
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// Every serial line but port 3's (ttyXR8), which a played switcher takes.
const char* const kLinesButPort3[] = {"ttyXR0", "ttyXR1", "ttyXR2",  "ttyXR3",  "ttyXR4", "ttyXR5", "ttyXR6",
                                      "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};

// In a namespace of its own: the unit on silent serial lines, a played `Switcher` on
// port 3 and a display on loopback; then `play(switcher, unit, console, display, watch)`.
template <class Switcher, class Play>
void with_switcher_on_port3(Play play) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([&] {
    e2e::OtherSerialLines lines(kLinesButPort3);
    Switcher sw;
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && sw.ok() && display.bound());
    e2e::Tsl5Watch watch(display);
    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{"ttyXR8", sw.slave_path()}}));
    play(sw, unit, console, display, watch);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The Kalypso's loop signal of EX channel A (played Kalypso on port 3), made when its
// mix names a loop source; the Kalypso removed, an M-2100 and an MVS-8000X set up.
TEST(SignalSourceRemoval, KalypsoLoopSignalLosesItsSourceWithTheSwitcher) {
  with_switcher_on_port3<FakeKalypsoSwitcher>(
      [](FakeKalypsoSwitcher& sw, Unit& unit, Console& console, const FakeUdpDisplay& display, e2e::Tsl5Watch& watch) {
        const std::vector<std::string> messages = {
            e2e::dr_serial("SW", 0x17, '3', 16, 16),
            e2e::ds_signal("AIR", '1', "SW", "ME1PGMA", {}),
            e2e::sd_tsl5(2, display.port(), "D2"),
            e2e::sc(2, "TSS('SW::3','1',AC(2),AC(3),AC(1))"),
        };
        for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));
        // ME1 BGA on input 12 and on program, EXAMIX1 mixing pair 1 A (input 3) with its
        // loop on input 12: input 3 is on air through the loop signal.
        qmxtest::KalypsoCycle cycle;
        cycle.me[0][16] = 12;
        cycle.me[0][3] = 0x01;
        cycle.ex[0][0] = 0x01;
        cycle.ex[0][13] = 3;
        cycle.ex[0][1] = 12;
        cycle.op[0][0] = 0x2A;
        sw.set_cycle(cycle);
        ASSERT_TRUE(e2e::show(watch, {{2, "3", e2e::tsl5_control(2, 0, 0)}}, 60000)) << unit.log_tail();
        // The loop signal is marked as made for a partner: the project file leaves it out.
        signal_router_replaced(unit, console, display, "SWEX", "SW", false,
                               {e2e::dr_serial("SW", 0x17, '3', 0, 0), serial_row("R13", 0x0D, '2', true),
                                serial_row("R65", 0x41, '4', true)},
                               {"R13", "R65"});
      });
}

// The GVG 4000's DVE signal (DVE 1's video bus to the input its status table names),
// connected as the table is read from a played switcher on port 3; the switcher removed,
// an M-2100, a Kayenne and an MVS-8000X set up.
TEST(SignalSourceRemoval, Gvg4000DveSignalLosesItsSourceWithTheSwitcher) {
  with_switcher_on_port3<qmxtest::FakeGvg4000>(
      [](qmxtest::FakeGvg4000& sw, Unit& unit, Console& console, const FakeUdpDisplay& display, e2e::Tsl5Watch& watch) {
        const std::vector<std::string> messages = {
            e2e::dr_serial("GV", 0x04, '3', 16, 16, "9600/8/n/1"),
            e2e::sd_tsl5(2, display.port(), "D2"),
            e2e::sc(2, "XPT('GV::PGMV')"),
        };
        for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));
        // PGMV on input 5 and DVE 1's video source input 7, in one table: the display
        // showing PGMV's source shows the table read.
        qmxtest::GvgTable table{};
        table[1] = 5;
        table[54] = 7;
        sw.set_table(table);
        ASSERT_TRUE(e2e::wait_for([&] { return watch.last(2).text == "GV::5"; }, 60000))
            << "display 2 \"" << watch.last(2).text << "\"\n" << unit.log_tail();
        // The DVE signal is marked as made for a partner: the project file leaves it out.
        signal_router_replaced(unit, console, display, "GVDVE", "GV", false,
                               {e2e::dr_serial("GV", 0x04, '3', 0, 0, "9600/8/n/1"), serial_row("R13", 0x0D, '2', true),
                                serial_row("R56", 0x38, '5', true), serial_row("R65", 0x41, '4', true)},
                               {"R13", "R56", "R65"});
      });
}

}  // namespace

}  // namespace QMX_UNITY_ID
