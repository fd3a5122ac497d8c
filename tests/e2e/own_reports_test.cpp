// A SOFTWARE report tells the operator the unit found its own state wrong. Ordinary
// configuration changes made over the console (a device added, the last object of a
// store removed, the device added again, replaced by another at its key) and the first
// console connection of a run are no such fault: the unit must print no SOFTWARE report
// for them, and every file a report or notice names is named without the build's folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_unit.h"
#include "e2e/serialrouter_messages.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using e2e::dr_serial;

// A router of no driver (model 0) at a network key, named `name`.
std::string dr_plain(const std::string& name, unsigned inputs, unsigned outputs) {
  return dr_serial(name, 0, '0', static_cast<int>(inputs), static_cast<int>(outputs), "", 0x0A000001);
}

// A status device's message with its two-digit count set to "00": its removal.
std::string sd_removal(std::string m) {
  const size_t nul = m.find('\0');
  m.replace(nul + 4, 2, "00");
  return m;
}

// The tally client port's device for client 5 (no client connects: it stays unbound).
const std::string kTmDevice("SD105001\0Z0010TM110\0" "00", 22);

struct Change {
  const char* what;
  std::vector<std::string> messages;  // sent in order, each taken before the next
};

const Change kChanges[] = {
    {"a router added and removed: the last object of its stores goes",
     {dr_plain("OWNR1", 16, 16), dr_plain("OWNR1", 0, 0)}},
    {"the router added again, replaced by another definition under its name, and removed",
     {dr_plain("OWNR1", 16, 16), dr_plain("OWNR1", 8, 8), dr_plain("OWNR1", 0, 0)}},
    {"a tally client port device whose client never connected, added, removed, added again and removed",
     {kTmDevice, sd_removal(kTmDevice), kTmDevice, sd_removal(kTmDevice)}},
};

// The source tree the program was built from: no report names a file under it.
std::string source_root() {
  const std::string e2e_dir = QMX_E2E_SOURCE_DIR;
  return e2e_dir.substr(0, e2e_dir.rfind("/tests/e2e")) + "/src/";
}

// What the unit printed after the start's own reports, with the one every start makes
// left out.
std::string reports_of(Unit& unit) { return e2e::without_start_reports(unit.log()); }

TEST(OwnReports, OrdinaryChangesAndTheFirstConsoleConnectionGiveNoSoftwareReport) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    // The first connection is handed to its slot's task; give that task time to start.
    ASSERT_TRUE(e2e::wait_for([&] { return unit.log().find("QMVN(1): callback code") != std::string::npos; }, 20000))
        << unit.log_tail();
    usleep(1000 * 1000);
    {
      const std::string log = unit.log();
      EXPECT_EQ(log.find("GetCurrentThreadId: not found entry"), std::string::npos) << log;
      EXPECT_EQ(log.find(source_root()), std::string::npos) << "a file named with the build's folder\n" << log;
    }
    int probes = 0;
    for (const Change& change : kChanges) {
      SCOPED_TRACE(change.what);
      for (const std::string& m : change.messages) {
        ASSERT_TRUE(console.send_message(m));
        // The console takes its messages in order: a probe router's creation shows the
        // change before it was taken.
        // The probe goes again at once, so that a removal still empties its stores.
        const std::string probe = "OWNCHK" + std::to_string(++probes);
        ASSERT_TRUE(console.send_message(dr_serial(probe, 0, '0', 1, 1)));
        ASSERT_TRUE(console.send_message(dr_serial(probe, 0, '0', 0, 0)));
        ASSERT_TRUE(e2e::wait_for(
            [&] { return unit.log().find("router remove3 " + probe + ",") != std::string::npos; }, 20000))
            << unit.log_tail();
      }
      // Removals end their tasks a little later; a late report would come by then.
      usleep(1500 * 1000);
      const std::string reports = reports_of(unit);
      EXPECT_EQ(reports.find("SOFTWARE"), std::string::npos) << reports;
      EXPECT_EQ(reports.find("FATAL"), std::string::npos) << reports;
      ASSERT_TRUE(unit.running()) << unit.log_tail();
    }
    // The changes went through: the router is gone from the stored routers again.
    EXPECT_TRUE(unit.file_lacks("DR", "OWNR1", 10000)) << unit.log_tail();
    const std::string log = unit.log();
    EXPECT_NE(log.find("router remove3 OWNR1"), std::string::npos) << log;
    EXPECT_EQ(log.find(source_root()), std::string::npos) << "a file named with the build's folder\n" << log;
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

// ---- Devices taken off their drivers ----
//
// A device leaves the driver and port it was set up on, whatever happened between:
// a GPI group replaced at its key by another GPI model, removed before the GPI port
// set-up (which runs seconds after a burst of changes) and defined again while its
// record waits for that set-up; GPI outputs made a logger, then a multiviewer screen,
// in place at their key; a screen whose frame goes first. None of it may give the
// report of a device missing from its port ("device not found on shutdown").

// A message written as the page writes it, each "\0" a NUL: literal pieces are split
// after each NUL so that the digits after it stay digits.
template <size_t N>
std::string msg(const char (&text)[N]) {
  return std::string(text, N - 1);
}

struct Removals {
  const char* name;
  const char* what;
  std::vector<std::string> messages;
  bool gpi_setup;  // wait for the GPI port set-up after the last message
};

const Removals kRemovals[] = {
    {"GpiBoxReplacedRemovedAndAddedBeforeItsSetup",
     "a virtual GPI box, replaced at its key by a 5312 box, removed, added again and removed before the GPI port "
     "set-up",
     {msg("DT1D0003\0"), msg("DG1D0400\0"), msg("SD1D00040\0" "/0040C0A80A1EBOX127\0" "27"), msg("DT1D0002\0"),
      msg("DG1D0400\0"), msg("SD1D00040\0" "R0040C0A80A1EBOX116\0"), msg("SD1D00040\0" "R0000C0A80A1EBOX116\0"),
      msg("SD1D00040\0" "R0040C0A80A1EBOX116\0"), msg("SD1D00040\0" "R0000C0A80A1EBOX116\0")},
     true},
    {"GpiOutputsReaddedThenReplacedByALoggerAndAScreen",
     "virtual GPI outputs added, removed and added again, replaced at their key by a logger, it by a multiviewer "
     "screen, whose frame is deleted before the screen",
     {msg("SD1000011\0" "/0010C0A80A1ECAM128\0" "28"), msg("SD1000011\0" "/0000C0A80A1ECAM128\0" "28"),
      msg("SD1000011\0" "/0010C0A80A1ECAM128\0" "28"), msg("SD1000011\0" "/0010C0A80A1E:2648CAM137\0" "32"),
      msg("SD1000011\0" "N0010C0A80A1E:2648MV112\0" "00"), msg("SD1000021\0" "O0010MV112::1\0" "00"),
      msg("SD1000021\0" "O0000MV112::1\0" "00"), msg("SD1000011\0" "N0000C0A80A1E:2648MV112\0" "00")},
     true},
    {"GpiOutputsRemovedThenAChassisAndADisplayAtTheirKey",
     "virtual GPI outputs removed, a ULM-16 chassis made at their key with a frame, the frame deleted first; 5312 "
     "outputs removed, a network display made at their key, removed, added again and removed",
     {msg("SD1000011\0" "/0010C0A80A1ECAM128\0" "28"), msg("SD1000011\0" "/0000C0A80A1ECAM128\0" "28"),
      msg("SD1000011\0" "C0010C0A80A1EMV101\0" "00"), msg("SD1000021\0" "D0010MV101::1\0" "00"),
      msg("SD1000021\0" "D0000MV101::1\0" "00"), msg("SD1000011\0" "C0000C0A80A1EMV101\0" "00"),
      msg("SD1000011\0" "S0010C0A80A1ECAM117\0" "00"), msg("SD1000011\0" "S0000C0A80A1ECAM117\0" "00"),
      msg("SD1000011\0" "/0010C0A80A1E:22C4CAM138\0" "33"), msg("SD1000011\0" "/0000C0A80A1E:22C4CAM138\0" "33"),
      msg("SD1000011\0" "/0010C0A80A1E:22C4CAM138\0" "33"), msg("SD1000011\0" "/0000C0A80A1E:22C4CAM138\0" "33")},
     true},
    {"SerialDisplayMadeAGpiGroupThenATslDisplayAtItsKey",
     "a serial display made 5311 outputs in place at its key, they a TSL display, which is removed: each leaves the "
     "driver that holds it first, or the TSL display's removal finds the first display's entry on the port and has "
     "the TSL driver take off a display of another driver's lists",
     {msg("SD1400011\0" "V0010CAM120\0" "00"), msg("SD1400011\0" "A0010CAM94\0" "00"),
      msg("SD1400011\0" "L0010CAM111\0" "00"), msg("SD1400011\0" "L0000CAM111\0" "00"),
      msg("SD1400011\0" "V0010CAM120\0" "00"), msg("SD1400011\0" "A0010CAM94\0" "00"),
      msg("SD1400011\0" "A0000CAM94\0" "00"), msg("SD1400011\0" "L0010CAM111\0" "00"),
      msg("SD1400011\0" "L0000CAM111\0" "00")},
     false},
};

void PrintTo(const Removals& r, std::ostream* os) { *os << r.name; }

class OwnReportsRemovals : public ::testing::TestWithParam<Removals> {};

TEST_P(OwnReportsRemovals, EveryDeviceLeavesTheDriverItWasSetUpOn) {
  const Removals& sequence = GetParam();
  const qmxtest::ChildResult r = e2e::in_own_namespace([&] {
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    int probes = 0;
    for (const std::string& m : sequence.messages) {
      ASSERT_TRUE(console.send_message(m));
      const std::string probe = "OWNRM" + std::to_string(++probes);
      ASSERT_TRUE(console.send_message(dr_serial(probe, 0, '0', 1, 1)));
      ASSERT_TRUE(console.send_message(dr_serial(probe, 0, '0', 0, 0)));
      ASSERT_TRUE(e2e::wait_for(
          [&] { return unit.log().find("router remove3 " + probe + ",") != std::string::npos; }, 20000))
          << unit.log_tail();
    }
    // The removals went through the unit's own steps.
    EXPECT_NE(unit.log().find("statdev: "), std::string::npos) << unit.log_tail();
    if (sequence.gpi_setup) {
      // The GPI port set-up runs once the configuration activity times out, and goes
      // through the definitions it kept during the burst.
      EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find("GPI ports setup finished") != std::string::npos; },
                                40000))
          << unit.log_tail();
    }
    usleep(1500 * 1000);
    const std::string reports = reports_of(unit);
    EXPECT_EQ(reports.find("device not found on shutdown"), std::string::npos) << sequence.what << "\n" << reports;
    EXPECT_EQ(reports.find("FATAL"), std::string::npos) << sequence.what << "\n" << reports;
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Sequences, OwnReportsRemovals, ::testing::ValuesIn(kRemovals),
                         [](const ::testing::TestParamInfo<Removals>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace QMX_UNITY_ID
