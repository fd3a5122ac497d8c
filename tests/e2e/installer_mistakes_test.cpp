// Mistakes an installer makes on a real site, through the real program: a record file
// overwritten by other bytes is kept as found before the store makes it anew, and the
// lines about it name the file.
#include <dirent.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "e2e/e2e_unit.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;

// Names in `folder` that begin with `prefix`.
std::vector<std::string> names_starting(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) found.push_back(e->d_name);
    closedir(dir);
  }
  return found;
}

// 176 random bytes over the routers' record file before the start: the unit starts,
// the bytes are kept beside the file under a name that says so, one WARNING names the
// file, what is wrong and the copy, the format check's line names the file, and the
// routers' file is made anew.
TEST(DamagedRecords, ARecordFileOfOtherBytesIsKeptAsFoundAndNamed) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    std::mt19937 random(191);
    std::string noise(176, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xFF);
    { std::ofstream(unit.record_file("DR"), std::ios::binary) << noise; }
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    const std::vector<std::string> copies = names_starting(unit.config_dir(), "DR.CFG.damaged-");
    ASSERT_EQ(copies.size(), 1u) << unit.log_tail();
    const std::string copy = unit.config_dir() + "/" + copies[0];
    EXPECT_EQ(e2e::read_file(copy), noise);
    const std::string log = unit.log();
    EXPECT_EQ(e2e::count_of(log, "record file DR.CFG damaged ("), 1u) << unit.log_tail();
    EXPECT_NE(log.find("): copy kept as " + copy), std::string::npos) << unit.log_tail();
    EXPECT_NE(log.find("webserver disabled (file DR.CFG)"), std::string::npos) << unit.log_tail();
    EXPECT_EQ(e2e::read_file(unit.record_file("DR")).substr(0, 4), "KMDR");
    EXPECT_EQ(log.find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The debug file open all run (debug_file=on) with its limit set low: past 1 KiB it is
// renamed to its previous copy "debug.txt.1" and begun anew, so the log folder holds
// about twice the limit however long the unit runs.
TEST(DebugFileLimit, PastItsLimitTheDebugFileBecomesItsPreviousCopy) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("debug_file=on\ndebug_file_limit=1\n");
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    const std::string folder = unit.root() + "/home/QMXLOG/";
    EXPECT_TRUE(e2e::wait_for([&] { return !e2e::read_file(folder + "debug.txt.1").empty(); }, 20000))
        << unit.log_tail();
    const std::string previous = e2e::read_file(folder + "debug.txt.1");
    const std::string current = e2e::read_file(folder + "debug.txt");
    // Renamed once past the limit: the copy holds at least the limit and at most one
    // more write; the new file is below the limit until its next rotation.
    EXPECT_GE(previous.size(), 1024u);
    EXPECT_LT(previous.size(), 1024u + 2048u);
    EXPECT_LT(current.size(), 1024u + 2048u);
    EXPECT_EQ(names_starting(folder, "debug.txt").size(), 2u);
    EXPECT_NE(unit.log().find("Startup argument: debug_file_limit=1"), std::string::npos);
    EXPECT_EQ(unit.log().find("QMXARG: bad value"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
