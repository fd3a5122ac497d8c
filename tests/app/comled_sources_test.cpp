// The program's sources that register a link with the communication monitor: each
// registration keeps the registering file's name (without its folder) in a field of
// COMLED_NAME_SIZE characters, its end included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comm/comled.h"

namespace QMX_UNITY_ID {

namespace {

// Regression: the 5312 TCP device's file had a name one character too long for the
// field, and every TCP box's set-up gave "sprintf() overrun", a SOFTWARE report of the
// unit's own.
TEST(ComledSources, EveryFileThatRegistersALinkHasANameTheMonitorKeepsWhole) {
  std::vector<std::string> registering;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(QMX_SOURCE_DIR) + "/src")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find("_comled_register") == std::string::npos) continue;
    // The monitor's own file defines the calls; every other one registers links.
    if (entry.path().filename() == "comled.cpp") continue;
    registering.push_back(entry.path().filename().string());
  }
  ASSERT_GE(registering.size(), 10u) << "the files that register links were not found";
  for (const std::string& name : registering)
    EXPECT_LT(name.size(), static_cast<size_t>(COMLED_NAME_SIZE)) << name << " does not fit the monitor's field";
}

}  // namespace

}  // namespace QMX_UNITY_ID
