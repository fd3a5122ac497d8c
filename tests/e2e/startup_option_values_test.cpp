// Start-up options with values they do not take, as an installer writes them into the
// option file, through the real program: each is refused with one line naming the
// option, the value and what it takes (a known option is never called unrecognised),
// the setting stays as it was, and the unit runs on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "e2e/e2e_unit.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Among them the second console's switch, the debug file, the overriding configuration
// folder and a word read as "disable" before: the console still answers on its port,
// no debug file is made, the configuration is loaded from the unit's own folder (a
// root_file line after the root file says it has no effect), and a misspelt name still
// gets its own line.
TEST(StartupMistakes, BadValuesOfEveryKindAreRefusedByNameAndTheSettingsStay) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit(
        "console2_enable=maybe\n"
        "debug_file=bogus\n"
        "root_file_override=/home/NOPE\n"
        "system_path=/no/such/folder\n"
        "root_file=/home/OTHER\n"
        "cfg_transfer=bogus\n"
        "watchdog_start_time=abc\n"
        "debug_index=70000\n"
        "DefaultIPA0=300.1.1.1\n"
        "NC-WEB=no_such_interface\n"
        "device_disable=NOSUCHMODEL\n"
        "tally_hold =700\n"
        " tally_hold=700\n"
        "AutoReboot=on\n");
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    const std::string log = unit.log();
    for (const char* line : {
             "QMXARG: bad value console2_enable=maybe (takes on or off) - ignored ",
             "QMXARG: bad value debug_file=bogus (takes on or append) - ignored ",
             "QMXARG: bad value root_file_override=/home/NOPE (takes the path of a folder that exists) - ignored ",
             "QMXARG: bad value system_path=/no/such/folder (takes root_file, default or the path of a folder that "
             "exists) - ignored ",
             "QMXARG: bad value cfg_transfer=bogus (takes 0 to 31, disable, off, enable, on, redundant, expansion, "
             "webserver or no_webshare) - ignored ",
             "QMXARG: bad value watchdog_start_time=abc (takes minutes:seconds, not both 0) - ignored ",
             "QMXARG: bad value debug_index=70000 (takes 0 to 65535) - ignored ",
             "QMXARG: bad value DefaultIPA0=300.1.1.1 (takes a dotted IPv4 address) - ignored ",
             "QMXARG: bad value NC-WEB=no_such_interface (takes a network interface name of at most 9 characters) - "
             "ignored ",
             "QMXARG: bad value device_disable=NOSUCHMODEL (takes a driver model name) - ignored ",
             "QMXARG: blank between option name tally_hold and \"=\" - ignored ",
             "QMXARG: blank before option name tally_hold - ignored ",
             "QMXARG: unrecognized argument AutoReboot ",
         })
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << unit.log_tail();
    // The root file named the folder before the option file was read.
    EXPECT_NE(log.find("QMXARG: root_file=/home/OTHER has no effect - the configuration folder is already " +
                       unit.config_dir() + " "),
              std::string::npos)
        << unit.log_tail();
    // Only the misspelt name is unrecognised.
    EXPECT_EQ(e2e::count_of(log, "unrecognized argument"), 1u) << unit.log_tail();
    // The second console stays on (an earlier line switched it on).
    Console console;
    EXPECT_TRUE(console.connect(20000)) << unit.log_tail();
    // No debug file, and the configuration stays in the unit's own folder.
    EXPECT_FALSE(exists(unit.root() + "/home/QMXLOG/debug.txt")) << unit.log_tail();
    EXPECT_FALSE(exists(unit.root() + "/home/NOPE"));
    EXPECT_EQ(log.find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
