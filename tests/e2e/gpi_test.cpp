// GPI port configuration through the real program: DT, DG and GN sent over the
// console as a user does, kept in DT.CFG, DG.CFG and GN.CFG, the port set-up they
// lead to in the debug output, a bad DG list refused without touching DG.CFG, and a
// restart on the same root that replays the records to the same set-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_unit.h"
#include "e2e/gpi_messages.h"
#include "e2e/life_support.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;

// Stores wait for the message stream to pause: a record reaches its file within this.
constexpr long kStoreMs = 40000;
// The set-up decision runs once configuration traffic has been quiet.
constexpr long kSetupMs = 60000;

const std::string kDtBody = std::string("1") + "20000" + "D0005" + std::string(1, '\0');
const std::string kDgBody = std::string("1") + "20400" + "D1800" + std::string(1, '\0');
const std::string kGnBody = std::string("121024") + std::string(1, '\0') + "STUDIO DOOR" + std::string(1, '\0');

// What the unit printed: its standard output and its debug file.
std::string printed(const Unit& unit) {
  return unit.log() + e2e::read_file(unit.root() + "/home/QMXLOG/debug.txt");
}

bool records_are(const Unit& unit, const std::string& type, const std::vector<std::string>& texts, long ms) {
  return e2e::wait_for([&] { return e2e::gpi_unit_records(unit, type) == texts; }, ms);
}

bool printed_times(const Unit& unit, const std::string& line, size_t times, long ms) {
  return e2e::wait_for([&] { return e2e::count_of(printed(unit), line) >= times; }, ms);
}

TEST(GpiPorts, ConsoleRecordsSetThePortsUpAndARestartReplaysThem) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    ASSERT_TRUE(unit.start());
    Console console;
    ASSERT_TRUE(e2e::connect_at_once(console)) << unit.log_tail();
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::dt({"20000", "D0005"})));
    ASSERT_TRUE(console.send_message(e2e::dg({"20400", "D1800"})));
    ASSERT_TRUE(console.send_message(e2e::gn('2', "1024", "STUDIO DOOR")));

    // The records are kept as sent.
    EXPECT_TRUE(records_are(unit, "DT", {kDtBody}, kStoreMs)) << unit.log_tail();
    EXPECT_TRUE(records_are(unit, "DG", {kDgBody}, kStoreMs)) << unit.log_tail();
    EXPECT_TRUE(records_are(unit, "GN", {kGnBody}, kStoreMs)) << unit.log_tail();
    // Port 2 is a 5311 port based at 1024, port 13 the 5312 port at 6144; the set-up
    // finishes once.
    EXPECT_TRUE(printed_times(unit, "GPI port 02 base 1024 ", 1, kSetupMs)) << unit.log_tail();
    EXPECT_TRUE(printed_times(unit, "GPI port 13 base 6144 ", 1, kSetupMs)) << unit.log_tail();
    EXPECT_TRUE(printed_times(unit, "GPI ports setup finished ", 1, kSetupMs)) << unit.log_tail();

    // A DG list that is not whole entries is refused: DG.CFG keeps the list it had.
    // A later GN, stored after it, shows that the refused list has been handled.
    ASSERT_TRUE(console.send_message(std::string("DG1") + "2040" + std::string(1, '\0')));
    ASSERT_TRUE(console.send_message(e2e::gn('2', "1032", "STUDIO LIGHT")));
    const std::string gn2 = std::string("121032") + std::string(1, '\0') + "STUDIO LIGHT" + std::string(1, '\0');
    EXPECT_TRUE(records_are(unit, "GN", {kGnBody, gn2}, kStoreMs)) << unit.log_tail();
    EXPECT_EQ(e2e::gpi_unit_records(unit, "DG"), (std::vector<std::string>{kDgBody}));
    unit.kill_hard();

    // The same root again: the stored records are replayed, to the same set-up.
    const std::string before = printed(unit);
    const size_t finished_before = e2e::count_of(before, "GPI ports setup finished ");
    const size_t port2_before = e2e::count_of(before, "GPI port 02 base 1024 ");
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    EXPECT_TRUE(printed_times(unit, "GPI port 02 base 1024 ", port2_before + 1, kSetupMs)) << unit.log_tail();
    EXPECT_TRUE(printed_times(unit, "GPI ports setup finished ", finished_before + 1, kSetupMs)) << unit.log_tail();
    EXPECT_EQ(e2e::gpi_unit_records(unit, "DT"), (std::vector<std::string>{kDtBody}));
    EXPECT_EQ(e2e::gpi_unit_records(unit, "DG"), (std::vector<std::string>{kDgBody}));
    EXPECT_EQ(e2e::gpi_unit_records(unit, "GN"), (std::vector<std::string>{kGnBody, gn2}));
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
