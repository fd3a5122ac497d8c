// A serial display at one key given another model, removed and added again, through the
// real program over its configuration console, as an installer changes a site: the TDC
// display of row 126 replaced by the Thomson display of row 129 at the same key
// ("SD1500011"), the other way round, a display removed and set up again, and a key
// that goes through three models; with the serial card off, the multiviewers too (the
// Kaleido of row 97 and the Zandar of row 98) among them. Each road has a port of its own, so one start of the
// unit runs them side by side; its steps come a start-up wait apart, so that the driver
// of the step before has its port task running when its display leaves.
//
// With the serial card off (the line was never opened) and with it on (each serial
// device a pty): the unit keeps running with no FATAL report, the last display of each
// key answers over the console, and on the opened lines each step's model writes its
// own frames, its driver having opened the port at that model's speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/displays_frames.h"
#include "e2e/displays_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "support/unit_serial_devices.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;

// The key of every display here: ID 1, section 1 (the equipment rows' own key).
const std::string kAddress = "00011";

// One model of serial display, as the configuration names it.
struct Model {
  const char* what;
  const char* type;      // the display type of the record
  const char* extended;  // the extended type code (type "/"); empty for a plain type
  unsigned baud;         // the speed its driver opens the line at
  // The frames of the model's line.
  e2e::Frames (*lines)(const std::vector<uint8_t>&);
  // What the console's status report shows before the display's own text: the text of
  // "AC(1)" as the model renders it for the console.
  const char* shown;
};

e2e::Frames tsl40_lines(const std::vector<uint8_t>& bytes) { return e2e::tsl_stream_lines(bytes, 4); }

const Model kTdc = {"TDC", "/", "26", 9600, e2e::tdc_lines, "AC(1)"};
const Model kThomson = {"Thomson", "/", "2B", 38400, e2e::thomson_lines, "AC(1)"};
const Model kTsl40 = {"TSL 4.0", "/", "25", 38400, tsl40_lines, "AC(1)"};
// The multiviewers (equipment rows 97 and 98), whose window or PIP goes out on the line
// only once the multiviewer is told its layout: on these roads the line is never opened.
const Model kKaleido = {"Kaleido", "7", "", 38400, nullptr, "AJ(1)AC(1)"};
const Model kZandar = {"Zandar", "6", "", 9600, nullptr, "AC(1)"};

// One step of a road: the model set up at the key (with its name), or, with no model,
// the removal of the display the step before set up.
struct Step {
  const Model* model;
  const char* name;
};

// Steps at one key on one serial port.
struct Road {
  const char* what;
  char port;           // the port digit of the key
  const char* device;  // the port's serial device
  std::vector<Step> steps;
};

const std::vector<Road> kRoads = {
    {"TDC then Thomson (rows 126 and 129)", '5', "ttyXR6", {{&kTdc, "CAM126"}, {&kThomson, "CAM129"}}},
    {"Thomson then TDC", '4', "ttyXR7", {{&kThomson, "THM4"}, {&kTdc, "TDC4"}}},
    {"TDC removed and set up again", '3', "ttyXR8", {{&kTdc, "TDC3"}, {nullptr, "TDC3"}, {&kTdc, "TDC3B"}}},
    {"TSL 4.0, Thomson, then TDC", '2', "ttyXR9", {{&kTsl40, "TSL2"}, {&kThomson, "THM2"}, {&kTdc, "TDC2"}}},
};

// Multiviewer windows at a key, run with the serial card off only.
const std::vector<Road> kMultiviewerRoads = {
    {"Kaleido removed and set up again", '6', "ttyXR5", {{&kKaleido, "W1"}, {nullptr, "W1"}, {&kKaleido, "L6::W2"}}},
    {"Zandar removed and set up again", '7', "ttyXR4", {{&kZandar, "1"}, {nullptr, "1"}, {&kZandar, "2"}}},
    {"Kaleido, Zandar, then TDC", '8', "ttyXR3", {{&kKaleido, "L8::W3"}, {&kZandar, "4"}, {&kTdc, "TDC8"}}},
    {"TDC, Zandar, then Kaleido", '9', "ttyXR2", {{&kTdc, "TDC9"}, {&kZandar, "5"}, {&kKaleido, "W6"}}},
};

// The display record at the key of `port`; size "00" removes it.
std::string sd_record(char port, const Model& model, const std::string& name, const char* size) {
  return std::string("SD1") + port + kAddress + '\0' + model.type + "00" + size + name + '\0' + model.extended;
}

// The model a road's display has after step `k` (nullptr: none), and the step that set it.
const Step* set_up_by(const Road& road, size_t k) {
  for (size_t i = k + 1; i-- > 0;)
    if (road.steps[i].model) return i == k ? &road.steps[i] : nullptr;
  return nullptr;
}

// Longer than a port task's start-up wait (10 s), its ID pass and its first frames.
constexpr long kStepMs = 14000;
// The display of the step before has left its port a moment after the step.
constexpr long kSettledMs = 3000;
// How long, from a step's start, a model of the step has to answer over the console and
// to show its text on its line: on two loaded cores the sanitizer build's port task
// takes its start-up wait and more before its first frame.
constexpr long kStepBoundMs = kStepMs + 46000;

void run_roads(Unit& unit, Console& console, e2e::OtherSerialLines* lines, const std::vector<Road>& roads) {
  size_t steps = 0;
  for (const Road& road : roads) steps = std::max(steps, road.steps.size());
  for (size_t k = 0; k < steps; ++k) {
    SCOPED_TRACE("step " + std::to_string(k + 1));
    const auto start = e2e::Clock::now();
    std::vector<size_t> from(roads.size(), 0);
    std::vector<size_t> opened(roads.size(), 0);
    for (size_t r = 0; r < roads.size(); ++r) {
      const Road& road = roads[r];
      if (k >= road.steps.size()) continue;
      const Step& step = road.steps[k];
      const std::string open_line = std::string("lport ") + road.port + " baud";
      opened[r] = e2e::count_of(unit.log(), open_line);
      if (step.model) {
        ASSERT_TRUE(console.send_message(sd_record(road.port, *step.model, step.name, "10")));
        ASSERT_TRUE(console.send_message(e2e::sc_serial(road.port, kAddress, std::string("AC(1)'") + step.name + "'")));
      } else {
        const Step* before = set_up_by(road, k - 1);
        ASSERT_NE(before, nullptr) << road.what;
        ASSERT_TRUE(console.send_message(sd_record(road.port, *before->model, before->name, "00")));
      }
    }
    // The displays of the step before have left their ports (their port tasks have
    // closed the lines they opened): the frames from here on are the new models'.
    e2e::wait_for([&] { return !unit.running(); }, kSettledMs);
    ASSERT_TRUE(unit.running()) << unit.log_tail();
    if (lines)
      for (size_t r = 0; r < roads.size(); ++r) from[r] = lines->bytes(qmxtest::unit_serial_line_of(roads[r].device)).size();

    const bool last = k + 1 == steps;
    // Each model of this step answers over the console with its display's text. The
    // report comes once the new model's device is set up and evaluated, which on two
    // loaded cores can take longer than the port task's start-up wait: it gets the
    // step's whole bound, as the frames below do.
    for (const Road& road : roads) {
      if (k >= road.steps.size() || !road.steps[k].model) continue;
      const Step& step = road.steps[k];
      EXPECT_TRUE(console.receives(e2e::sr_serial(road.port, kAddress, step.name, std::string(step.model->shown) + step.name),
                                   std::max(10000L, kStepBoundMs - e2e::ms_since(start))))
          << road.what << ": " << step.model->what << " at the key gives no status report\n" << unit.log_tail();
    }
    if (lines) {
      // On its opened line each model of this step writes its display's text in its own
      // frames, once its port task has waited out its start-up time.
      for (size_t r = 0; r < roads.size(); ++r) {
        const Road& road = roads[r];
        if (k >= road.steps.size() || !road.steps[k].model) continue;
        const Step& step = road.steps[k];
        const size_t line = qmxtest::unit_serial_line_of(road.device);
        // The model's text in a whole frame of its own. A frame cut short on a loaded
        // machine (its tail lost on the line) ends a decoder's stream, so the stream is
        // read again from each later byte that starts a frame as its first one did.
        const auto shown = [&] {
          const std::vector<uint8_t> all = lines->bytes(line);
          const size_t begin = from[r];
          for (size_t at = begin; at < all.size(); ++at) {
            if (at > begin && all[at] != all[begin]) continue;
            const e2e::Frames f = step.model->lines(std::vector<uint8_t>(all.begin() + static_cast<long>(at), all.end()));
            for (const std::string& l : f.lines)
              if (l.find(step.name) != std::string::npos) return true;
            if (f.error.empty()) return false;
          }
          return false;
        };
        const bool seen = e2e::wait_for(shown, std::max(10000L, kStepBoundMs - e2e::ms_since(start)));
        const std::vector<uint8_t> carried = lines->bytes(line);
        EXPECT_TRUE(seen) << road.what << ": " << step.model->what << " never showed " << step.name
                          << "; the line carried "
                          << e2e::line_dump(std::vector<uint8_t>(carried.begin() + static_cast<long>(from[r]), carried.end()))
            << "\n" << unit.log_tail();
        // Its driver opened the line at the model's speed.
        const std::string open_line =
            std::string("lport ") + road.port + " baud " + std::to_string(step.model->baud) + " ";
        EXPECT_GT(e2e::count_of(unit.log(), open_line), 0u) << road.what << ": " << open_line << "\n"
                                                             << unit.log_tail();
        EXPECT_GT(e2e::count_of(unit.log(), std::string("lport ") + road.port + " baud"), opened[r])
            << road.what << ": " << step.model->what << " did not open its line again";
      }
    }
    // The next step comes once every port task of this one runs its main loop (and the
    // last gives the displays that left a moment to be taken off their lines).
    const long rest = (last ? kStepMs / 2 : kStepMs) - e2e::ms_since(start);
    if (rest > 0) e2e::wait_for([&] { return !unit.running(); }, rest);
    ASSERT_TRUE(unit.running()) << unit.log_tail();
    ASSERT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
  }
}

// The serial card off, as on a unit without one: no line is ever opened, and the
// drivers' port tasks start and end on it all the same.
TEST(DisplayModelChange, AnotherModelAtTheKeyOfADisplayOnALineNeverOpenedKeepsTheUnitRunning) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    std::vector<Road> roads = kRoads;
    roads.insert(roads.end(), kMultiviewerRoads.begin(), kMultiviewerRoads.end());
    run_roads(unit, console, nullptr, roads);
    EXPECT_EQ(e2e::count_of(unit.log(), "Async_install:"), 0u) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The serial card on, every serial device a pty: each model opens the line of its key
// in turn and writes its own frames there.
TEST(DisplayModelChange, AnotherModelAtTheKeyOfASerialDisplayOpensTheLineAgainAndShowsItsText) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(qmxtest::kUnitSerialDevices);
    ASSERT_TRUE(lines.ok());
    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines));
    run_roads(unit, console, &lines, kRoads);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
