// Ordinary changes of status devices give no report of the unit's own faults. Through
// the real program, configured over its console as an installer does it, each case adds
// a device, removes it, adds it again and replaces it at the same key by another model
// (the docs/equipment.md examples), with the serial lines silent and the network devices
// away. The unit stays quiet long enough afterwards for its port tasks to finish their
// start-up wait and work through their lists. Then its output must hold no SOFTWARE
// report from the status-device area or the display drivers the changes went through,
// and no FATAL report; the unit must still be running.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "support/unit_serial_devices.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;

// A message of the page's notation: "\0" stands for a NUL.
std::string msg(const std::string& page) {
  std::string out;
  for (size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\\' && i + 1 < page.size() && page[i + 1] == '0') {
      out += '\0';
      ++i;
    } else {
      out += page[i];
    }
  }
  return out;
}

// One step: a message, then a pause (ms) before the next.
struct Step {
  const char* message;
  long pause_ms;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  long quiet_ms;  // left alone after the last step
};

// The sources whose SOFTWARE reports the cases watch: the status-device area's files and
// the display drivers the changes go through.
const char* const kWatched[] = {"statdev", "sdvalloc", "queuesdv", "vipnet", "rdu_msge_port", "rdu_msge_ids",
                                "rdu_msge_compose", "named_port"};

std::vector<std::string> own_fault_reports(const std::string& log) {
  std::vector<std::string> found;
  for (size_t at = log.find("SOFTWARE: "); at != std::string::npos; at = log.find("SOFTWARE: ", at + 1)) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    for (const char* w : kWatched)
      if (line.compare(10, std::string(w).size(), w) == 0) found.push_back(line);
  }
  return found;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Rows 112 and 132: network front-panel displays (no display ID), added, removed,
      // added again and replaced by each other at the same key.
      {"front-panel network displays",
       {{"SD1000011\\0N0010C0A80A1E:2648MV112\\000", 300},
        {"SD1000011\\0N0000C0A80A1E:2648MV112\\000", 300},
        {"SD1000011\\0N0010C0A80A1E:2648MV112\\000", 300},
        {"SD1000011\\0/0010C0A80A1E:2648MV132\\02E", 300},
        {"SD1000011\\0/0000C0A80A1E:2648MV132\\02E", 300}},
       2000},
      // Row 91: a serial display removed while its port waits out its start-up, added
      // again and replaced by a Vezizod window (row 118) at the same key.
      {"serial display inside its port's start-up wait",
       {{"SD1500011\\010010CAM91\\000", 1500},
        {"SD1500011\\010000CAM91\\000", 1500},
        {"SD1500011\\010010CAM91\\000", 1500},
        {"SD1500011\\0T0010CAM118\\000", 1500},
        {"SD1500011\\0T0000CAM118\\000", 500}},
       14000},
      // Rows 115 and 119: VIP network displays and a ULM-4HD window on the VIP driver,
      // two windows of one address and the same model at one key.
      {"VIP network displays",
       {{"SD1000011\\0Q0010C0A80A1E:2648CAM115\\000", 300},
        {"SD1000011\\0U0010C0A80A1E:2648CAM119\\000", 300},
        {"SD1000021\\0U0010C0A80A1E:2648CAM119B\\000", 300},
        {"SD1000021\\0U0000C0A80A1E:2648CAM119B\\000", 300},
        {"SD1000011\\0U0000C0A80A1E:2648CAM119\\000", 300},
        {"SD1000011\\0Q0010C0A80A1E:2648CAM115\\000", 300}},
       3000},
      // Rows 123, 121 and 128 at one key, as the sequence that stopped the unit had
      // them: a TSL UDP display (a named-port driver) removed while it waits for its
      // first evaluation inside its port's start-up wait, a TSL TCP client display and
      // a virtual GPI output group made on the key in turn, the network devices away.
      {"named-port display removed with its first evaluation queued",
       {{"SD1000011\0Y0010C0A80A1E:2648CAM123\000", 300},
        {"SD1000011\0Y0000C0A80A1E:2648CAM123\000", 300},
        {"SD1000011\0Y0010C0A80A1E:2648CAM123\000", 300},
        {"SD1000011\0W0010C0A80A1E:2648CAM121\000", 300},
        {"SD1000011\0W0000C0A80A1E:2648CAM121\000", 300},
        {"SD1000011\0/0010C0A80A1ECAM128\028", 300}},
       13000},
  };
  return all;
}

class RemovalReports : public ::testing::TestWithParam<size_t> {};

TEST_P(RemovalReports, AddRemoveAddAgainAndReplaceGiveNoReportOfTheUnitsOwnFault) {
  const Case& c = cases()[GetParam()];
  const qmxtest::ChildResult r = e2e::in_own_namespace([&c] {
    e2e::OtherSerialLines lines(qmxtest::kUnitSerialDevices);
    ASSERT_TRUE(lines.ok());
    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines));
    for (const Step& s : c.steps) {
      ASSERT_TRUE(console.send_message(msg(s.message))) << s.message;
      std::this_thread::sleep_for(std::chrono::milliseconds(s.pause_ms));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(c.quiet_ms));
    EXPECT_TRUE(unit.running()) << unit.log_tail();
    const std::string log = unit.log();
    EXPECT_EQ(log.find("FATAL"), std::string::npos) << unit.log_tail();
    const std::vector<std::string> reports = own_fault_reports(log);
    for (const std::string& line : reports) ADD_FAILURE() << c.name << ": " << line;
    if (!reports.empty()) printf("%s\n", unit.log_tail(8000).c_str());
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

std::string case_name(const ::testing::TestParamInfo<size_t>& i) {
  static const char* const names[] = {"FrontPanelNetworkDisplays", "SerialDisplayInsideItsStartupWait",
                                      "VipNetworkDisplays", "NamedPortDisplayRemovedWithItsEvaluationQueued"};
  return names[i.param];
}

INSTANTIATE_TEST_SUITE_P(Cases, RemovalReports, ::testing::Range<size_t>(0, 4), case_name);

}  // namespace

}  // namespace QMX_UNITY_ID
