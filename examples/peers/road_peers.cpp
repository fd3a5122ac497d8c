// The peers of the road example, played on loopback inside the example's network
// namespace: a video hub on TCP port 9990 (the router "VH" of examples/road) and a TSL 5.0
// display listener on UDP port 8900 (the example's two displays, indexes 1 and 2). Each
// frame the controller sends is printed as text; a line "<output> <input>" typed on
// standard input (1-based, "1 2": output 1 takes input 2) is a crosspoint change the hub
// reports to the controller. Ctrl+C or the end of the input stops it.
//
// The controller also sends each display's unchanged frame again every few seconds (its
// background refresh); those repeats are shown only with "--all".
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"
#include "support/tsl5_decode.h"

namespace {

constexpr uint16_t kHubPort = 9990;
constexpr uint16_t kDisplayPort = 8900;
constexpr int kHubOutputs = 8;
constexpr int kHubInputs = 8;
constexpr size_t kLineMax = 80;  // longest input line kept

std::atomic<bool> stop_requested{false};
std::mutex print_lock;
const auto started = std::chrono::steady_clock::now();

void on_signal(int) { stop_requested = true; }

double seconds_at(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration<double>(at - started).count();
}

// A line on standard output, stamped with the seconds since the start.
void say(double at, const std::string& text) {
  std::lock_guard<std::mutex> g(print_lock);
  printf("[%6.1f s] %s\n", at, text.c_str());
  fflush(stdout);
}
void say(const std::string& text) { say(seconds_at(std::chrono::steady_clock::now()), text); }

const char* tally_name(int tally) {
  static const char* const names[4] = {"off", "red", "green", "amber"};
  return names[tally & 3];
}

// One display message as text: index, text, and the three tallies.
std::string describe(const qmxtest::Tsl5Message& m) {
  char line[160];
  snprintf(line, sizeof line, "display %u: \"%s\"  tally text=%s left=%s right=%s", static_cast<unsigned>(m.index),
           m.text.c_str(), tally_name(m.text_tally()), tally_name(m.lh_tally()), tally_name(m.rh_tally()));
  return line;
}

// What the listener has printed: the datagrams read so far, and per display index the
// last message shown.
struct Screen {
  bool all = false;  // every frame, repeats included
  size_t shown = 0;  // datagrams looked at
  bool repeat_noted = false;
  std::map<uint16_t, std::string> last;
};

// Prints the datagrams the listener has read since the last call.
void print_frames(qmxtest::FakeUdpDisplay& display, Screen* screen) {
  const auto all = display.datagrams();
  for (; screen->shown < all.size(); ++screen->shown) {
    const auto& d = all[screen->shown];
    const qmxtest::Tsl5Packet p = qmxtest::tsl5_decode(d.bytes);
    if (!p.error.empty()) {
      say(seconds_at(d.at), "display port: bad TSL 5.0 frame (" + p.error + ")");
      continue;
    }
    for (const auto& m : p.messages) {
      const std::string line = describe(m);
      const auto last = screen->last.find(m.index);
      if (screen->all || last == screen->last.end() || last->second != line) {
        say(seconds_at(d.at), line);
        screen->last[m.index] = line;
      } else if (!screen->repeat_noted) {
        screen->repeat_noted = true;
        say(seconds_at(d.at), "(the controller repeats unchanged frames as a refresh: not shown; --all shows them)");
      }
    }
  }
}

// "<output> <input>", both 1-based and in range.
bool parse_change(const std::string& line, int* output, int* input) {
  char rest = 0;
  return sscanf(line.c_str(), " %d %d %c", output, input, &rest) == 2 && *output >= 1 && *output <= kHubOutputs &&
         *input >= 1 && *input <= kHubInputs;
}

void apply_change(qmxtest::FakeVideoHub& hub, const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  int output = 0, input = 0;
  if (!parse_change(line, &output, &input)) {
    say("type \"<output> <input>\" (1.." + std::to_string(kHubOutputs) + " and 1.." + std::to_string(kHubInputs) +
        "), e.g. \"1 2\": output 1 takes input 2");
    return;
  }
  const bool told = hub.route(output - 1, input - 1);
  say("hub: output " + std::to_string(output) + " now selects input " + std::to_string(input) +
      (told ? " (reported to the controller)" : " (no controller connected yet: it reads it when it connects)"));
}

}  // namespace

int main(int argc, char** argv) {
  Screen screen;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--all") {
      screen.all = true;
    } else {
      fprintf(stderr, "usage: road_peers [--all]\n");
      return 2;
    }
  }

  struct sigaction sa = {};
  sa.sa_handler = on_signal;  // no SA_RESTART: poll() returns at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  qmxtest::FakeVideoHub hub("127.0.0.1", kHubOutputs, kHubInputs, kHubPort);
  qmxtest::FakeUdpDisplay display("127.0.0.1", kDisplayPort);
  if (!hub.bound() || !display.bound()) {
    fprintf(stderr, "road_peers: cannot listen on 127.0.0.1 (TCP %u, UDP %u)\n", kHubPort, kDisplayPort);
    return 1;
  }
  say("video hub listening on 127.0.0.1:" + std::to_string(kHubPort) + " (" + std::to_string(kHubOutputs) +
      " outputs, " + std::to_string(kHubInputs) + " inputs, every output on input 1)");
  say("TSL 5.0 displays listening on 127.0.0.1:" + std::to_string(kDisplayPort) + " (UDP)");
  say("type \"<output> <input>\" and Enter to route, e.g. \"1 2\"; Ctrl+C stops");

  int connections = 0;
  int errors = 0;
  std::string pending;
  bool input_open = true;
  while (!stop_requested) {
    pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 50) == 1) {
      char buf[256];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR)) {
        input_open = false;
        stop_requested = true;
      } else if (n > 0) {
        pending.append(buf, static_cast<size_t>(n));
      }
      for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        apply_change(hub, pending.substr(0, end));
        pending.erase(0, end + 1);
      }
      // A line longer than any change is no change: dropped, not kept growing.
      if (pending.size() > kLineMax) {
        apply_change(hub, "?");
        pending.clear();
      }
    }
    if (hub.connections() != connections) {
      connections = hub.connections();
      say("hub: the controller connected (connection " + std::to_string(connections) + ")");
    }
    if (hub.protocol_errors() != errors) {
      errors = hub.protocol_errors();
      say("hub: request not understood (" + std::to_string(errors) + " so far)");
    }
    print_frames(display, &screen);
  }
  // Frames that arrived while stopping are still shown.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  print_frames(display, &screen);
  say(input_open ? "stopped" : "input closed: stopped");
  return 0;
}
