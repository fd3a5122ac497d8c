// The GPI box example's peers ("gpi-5311"): a 5311 GPI box on the unit's GPI port 2
// (ttyXR9, a pty) that answers the controller's polls with its inputs and takes the
// outputs each poll carries, and the unit's other serial lines as ptys, all linked
// under its root folder. "<input> on" / "<input> off" (0-511) sets a box input; each
// change of the outputs the controller asks for is printed.
#include <cstdio>
#include <cstring>
#include <string>

#include "peers.h"
#include "support/fake_5311_box.h"

namespace peers {

namespace {

constexpr int kInputs = 512;  // 64 groups of 8

// The outputs on in a poll, as "output 0, output 9" ("none" when none is).
std::string outputs_on(const qmxtest::Fake5311Box::Request& request) {
  std::string on;
  for (const auto& [group, outputs] : request)
    for (int b = 0; b < 8; ++b)
      if (outputs >> b & 1) on += (on.empty() ? "" : ", ") + std::to_string(group * 8 + b);
  return on.empty() ? "none" : on;
}

}  // namespace

int gpi_5311(const Options& options) {
  qmxtest::Fake5311Box box;
  if (!box.ok()) {
    fprintf(stderr, "example_peers: no pty for the GPI box\n");
    return 1;
  }
  UnitSerialLines lines(options.root, {{"ttyXR9", box.slave_path()}});
  if (!lines.ok()) {
    fprintf(stderr, "example_peers: cannot link the serial devices under %s/dev\n", options.root.c_str());
    return 1;
  }
  say("5311 GPI box on GPI port 2 (ttyXR9: " + box.slave_path() + "), every input off");
  say("type \"<input> on\" or \"<input> off\" (0.." + std::to_string(kInputs - 1) + ", e.g. \"11 on\"); Ctrl+C stops");
  if (!ready(options)) return 1;

  size_t polls = 0;
  std::string last = "";
  int errors = 0;
  return run(
      [&](const std::string& line) {
        int input = -1;
        char state[8] = {};
        char rest = 0;
        if (sscanf(line.c_str(), " %d %7s %c", &input, state, &rest) != 2 || input < 0 || input >= kInputs ||
            (strcmp(state, "on") != 0 && strcmp(state, "off") != 0)) {
          say("type \"<input> on\" or \"<input> off\" (0.." + std::to_string(kInputs - 1) + ")");
          return;
        }
        box.set_input(input, strcmp(state, "on") == 0);
        say("GPI box: input " + std::to_string(input) + " now " + state + " (the next poll reads it)");
      },
      [&] {
        const auto requests = box.requests();
        if (polls == 0 && !requests.empty()) say("GPI box: the controller polls it");
        for (; polls < requests.size(); ++polls) {
          const std::string on = outputs_on(requests[polls]);
          if (on != last) say("GPI box: outputs on: " + on);
          last = on;
        }
        if (box.protocol_errors() != errors) {
          errors = box.protocol_errors();
          say("GPI box: a poll it cannot read (" + std::to_string(errors) + " so far)");
        }
      });
}

}  // namespace peers
