// The peers of the road example ("road"), played on loopback inside the example's
// network namespace: a video hub on TCP port 9990 (the router "VH" of examples/road) and a TSL 5.0
// display listener on UDP port 8900 (the example's two displays, indexes 1 and 2). Each
// frame the controller sends is printed as text; a line "<output> <input>" typed on
// standard input (1-based, "1 2": output 1 takes input 2) is a crosspoint change the hub
// reports to the controller. Ctrl+C or the end of the input stops it.
//
// The controller also sends each display's unchanged frame again every few seconds (its
// background refresh); those repeats are shown only with "--all".
#include <string>

#include "peers.h"
#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"

namespace peers {

namespace {

constexpr uint16_t kHubPort = 9990;
constexpr uint16_t kDisplayPort = 8900;
constexpr int kHubOutputs = 8;
constexpr int kHubInputs = 8;

}  // namespace

HubLine::HubLine(const char* address) : address_(address), hub_(address, kHubOutputs, kHubInputs, kHubPort) {}

void HubLine::announce() const {
  say("video hub listening on " + std::string(hub_address()) + ":" + std::to_string(kHubPort) + " (" +
      std::to_string(kHubOutputs) + " outputs, " + std::to_string(kHubInputs) + " inputs, every output on input 1)");
}

bool HubLine::command(const std::string& line) {
  int output = 0, input = 0;
  char rest = 0;
  if (sscanf(line.c_str(), " %d %d %c", &output, &input, &rest) != 2 || output < 1 || output > kHubOutputs ||
      input < 1 || input > kHubInputs)
    return false;
  const bool told = hub_.route(output - 1, input - 1);
  say("hub: output " + std::to_string(output) + " now selects input " + std::to_string(input) +
      (told ? " (reported to the controller)" : " (no controller connected yet: it reads it when it connects)"));
  return true;
}

std::string HubLine::usage() {
  return "type \"<output> <input>\" (1.." + std::to_string(kHubOutputs) + " and 1.." + std::to_string(kHubInputs) +
         "), e.g. \"1 2\": output 1 takes input 2";
}

void HubLine::tick() {
  if (hub_.connections() != connections_) {
    connections_ = hub_.connections();
    say("hub: the controller connected (connection " + std::to_string(connections_) + ")");
  }
  if (hub_.protocol_errors() != errors_) {
    errors_ = hub_.protocol_errors();
    say("hub: request not understood (" + std::to_string(errors_) + " so far)");
  }
}

int road(const Options& options) {
  HubLine hub("127.0.0.1");
  qmxtest::FakeUdpDisplay display("127.0.0.1", kDisplayPort);
  if (!hub.bound() || !display.bound()) {
    fprintf(stderr, "example_peers: cannot listen on 127.0.0.1 (TCP %u, UDP %u)\n", kHubPort, kDisplayPort);
    return 1;
  }
  hub.announce();
  say("TSL 5.0 displays listening on 127.0.0.1:" + std::to_string(kDisplayPort) + " (UDP)");
  say("type \"<output> <input>\" and Enter to route, e.g. \"1 2\"; Ctrl+C stops");
  if (!ready(options)) return 1;
  Tsl5Screen screen(display, options.all);
  return run(
      [&](const std::string& line) {
        if (!hub.command(line)) say(HubLine::usage());
      },
      [&] {
        hub.tick();
        screen.print();
      });
}

}  // namespace peers
