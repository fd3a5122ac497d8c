// Barco walls and sources configured over the real program's console: a wall "WALL1"
// at 127.0.0.3 and two sources (one naming the wall, one on the default wall) are
// stored; a source naming "W1", a device that is no wall (a ULM-16 chassis: a source's
// key needs a device of its wall's name), is refused with its warning and never stored;
// a source's expression is stored; deleting the source and then the wall leaves the
// program running and taking new sources.
#include <gtest/gtest.h>

#include "e2e/displays_messages.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"

namespace {

using e2e::Console;
using e2e::Unit;

// The deletion of the device at `address` of `type` named `name` (size 0).
std::string barco_e2e_delete(const std::string& address, const std::string& type, const std::string& name) {
  return std::string("SD") + "1" + '0' + address + '\0' + type + "00" + "00" + name + '\0';
}

TEST(Barco, WallAndSourcesSetUpRefusedAndRemovedOverTheConsole) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    ASSERT_TRUE(unit.start());
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();

    // The wall (its address in 8 hex digits before its name), then its sources.
    ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "01", "G", "", "7F000003WALL1")));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "11", "H", "", "WALL1::Left.3")));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "21", "H", "", "Mod_2.7")));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "51", "C", "", "7F000009W1")));
    EXPECT_TRUE(unit.file_holds("SD", "W1", 20000)) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "31", "H", "", "W1::M1.5")));
    EXPECT_TRUE(unit.file_holds("SD", "WALL1::Left.3", 20000)) << unit.log_tail();
    EXPECT_TRUE(unit.file_holds("SD", "Mod_2.7", 20000)) << unit.log_tail();
    EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find("Wall spec'd in module W1::M1.5 not found") != std::string::npos; },
                              20000))
        << unit.log_tail();
    const e2e::RecordTexts sd = e2e::unit_records(unit, "SD");
    EXPECT_TRUE(sd.ok);
    EXPECT_TRUE(sd.holds("WALL1"));
    EXPECT_FALSE(sd.holds("W1::M1.5"));

    // A source's expression is stored. (Its status report waits for the wall task: the
    // core does not evaluate a Barco device on request.)
    ASSERT_TRUE(console.send_message(e2e::sc_serial('0', "11", "'Cam 1 ac(5)'")));
    EXPECT_TRUE(unit.file_holds("SC", "Cam 1 ac(5)", 20000)) << unit.log_tail();

    // The source, then the wall, deleted.
    ASSERT_TRUE(console.send_message(barco_e2e_delete("11", "H", "WALL1::Left.3")));
    EXPECT_TRUE(unit.file_lacks("SD", "WALL1::Left.3", 20000)) << unit.log_tail();
    ASSERT_TRUE(console.send_message(barco_e2e_delete("01", "G", "7F000003WALL1")));
    EXPECT_TRUE(unit.file_lacks("SD", "WALL1", 20000)) << unit.log_tail();
    EXPECT_TRUE(unit.file_holds("SD", "Mod_2.7", 1000));

    // Still answering: a new source on the default wall is stored.
    ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "41", "H", "", "Mod_2.8")));
    EXPECT_TRUE(unit.file_holds("SD", "Mod_2.8", 20000)) << unit.log_tail();
    EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
