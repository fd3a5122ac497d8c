// The production switcher examples' peers.
//
// "switcher-tsl5": a switcher that sends TSL 5.0 (its sources' labels and tallies) to the
// controller's switcher reader, which dials it on 127.0.0.1:60531. Its four sources are
// "CAM 1".."CAM 4", source 1 on program (the right-hand, text and left-hand tallies red);
// it sends every source once a second, and at once after a change. "<source>" cuts to
// that source, "<source> <label>" renames it.
//
// "switcher-kahuna": a Kahuna switcher on the controller's serial port 3 (ttyXR8, a pty)
// sending its tables every 200 ms; the OUT stage's program A bus shows its BGA bus,
// which holds input 1. "<input>" puts input 1..16 on BGA.
//
// Both: TSL 5.0 displays on UDP 127.0.0.1:8900 print what the controller shows.
#include <cstdio>
#include <string>
#include <vector>

#include "peers.h"
#include "support/fake_kahuna_switcher.h"
#include "support/fake_peer.h"
#include "support/fake_udp_display.h"

namespace peers {

namespace {

constexpr uint16_t kDisplayPort = 8900;
constexpr uint16_t kSwitcherPort = 60531;
constexpr int kSources = 4;
constexpr uint16_t kOnAir = 0x0015;  // right-hand, text and left-hand tally 1 (red)
constexpr size_t kLabelMax = 16;

void put16(std::string& b, unsigned v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8 & 0xFF);
}

// A TSL 5.0 packet (screen 0, ASCII) of one display message per source.
std::string tsl5_packet(const std::vector<std::string>& labels, int program) {
  std::string body = {0, 0, 0, 0};  // version, flags, screen
  for (int s = 0; s < static_cast<int>(labels.size()); ++s) {
    put16(body, static_cast<unsigned>(s));
    put16(body, s + 1 == program ? kOnAir : 0);
    put16(body, static_cast<unsigned>(labels[static_cast<size_t>(s)].size()));
    body += labels[static_cast<size_t>(s)];
  }
  std::string p;
  put16(p, static_cast<unsigned>(body.size()));
  return p + body;
}

bool open_display(qmxtest::FakeUdpDisplay& display) {
  if (display.bound()) return true;
  fprintf(stderr, "example_peers: cannot listen on UDP 127.0.0.1:%u\n", kDisplayPort);
  return false;
}

}  // namespace

int switcher_tsl5(const Options& options) {
  std::unique_ptr<qmxtest::FakePeer> sw = qmxtest::FakePeer::tcp_listener("127.0.0.1", kSwitcherPort);
  qmxtest::FakeUdpDisplay display("127.0.0.1", kDisplayPort);
  if (!sw->ok()) {
    fprintf(stderr, "example_peers: cannot listen on 127.0.0.1:%u\n", kSwitcherPort);
    return 1;
  }
  if (!open_display(display)) return 1;
  std::vector<std::string> labels;
  for (int s = 1; s <= kSources; ++s) labels.push_back("CAM " + std::to_string(s));
  int program = 1;
  say("TSL 5.0 switcher listening on 127.0.0.1:" + std::to_string(kSwitcherPort) + " (sources 1-4 \"CAM 1\"..\"CAM 4\", source 1 on program)");
  say("TSL 5.0 displays listening on 127.0.0.1:" + std::to_string(kDisplayPort) + " (UDP)");
  say("type \"<source>\" to cut to it (e.g. \"2\"), \"<source> <label>\" to rename it; Ctrl+C stops");
  if (!ready(options)) return 1;

  Tsl5Screen screen(display, options.all);
  bool connected = false;
  int connections = 0;
  auto last_sent = std::chrono::steady_clock::now();
  const auto send_state = [&] {
    last_sent = std::chrono::steady_clock::now();
    return sw->send(tsl5_packet(labels, program));
  };
  return run(
      [&](const std::string& line) {
        int source = 0, used = 0;
        if (sscanf(line.c_str(), " %d%n", &source, &used) != 1 || source < 1 || source > kSources) {
          say("type \"<source>\" (1.." + std::to_string(kSources) + ") to cut to it, \"<source> <label>\" to rename it");
          return;
        }
        const size_t from = line.find_first_not_of(' ', static_cast<size_t>(used));
        std::string said;
        if (from == std::string::npos) {
          program = source;
          said = "switcher: source " + std::to_string(source) + " (" + labels[static_cast<size_t>(source - 1)] +
                 ") now on program";
        } else {
          labels[static_cast<size_t>(source - 1)] = line.substr(from, kLabelMax);
          said = "switcher: source " + std::to_string(source) + " now named \"" +
                 labels[static_cast<size_t>(source - 1)] + "\"";
        }
        say(said + (send_state() ? " (sent to the controller)" : " (no controller connected yet)"));
      },
      [&] {
        if (sw->connected() != connected) {
          connected = sw->connected();
          if (connected) {
            say("switcher: the controller connected (connection " + std::to_string(++connections) + ")");
            send_state();
          } else {
            say("switcher: the controller closed its connection");
          }
        }
        // A switcher talks all the time: every source once a second.
        if (connected && std::chrono::steady_clock::now() - last_sent > std::chrono::seconds(1)) send_state();
        screen.print();
      });
}

int switcher_kahuna(const Options& options) {
  constexpr size_t kOut = 3;   // the OUT stage's ME table
  constexpr size_t kPgma = 3;  // its program A mix bits (bit 0: BGA)
  constexpr size_t kBga = 16;  // its BGA source byte
  constexpr int kInputs = 16;
  qmxtest::FakeKahunaSwitcher sw;
  qmxtest::FakeUdpDisplay display("127.0.0.1", kDisplayPort);
  if (!sw.ok()) {
    fprintf(stderr, "example_peers: no pty for the switcher\n");
    return 1;
  }
  if (!open_display(display)) return 1;
  UnitSerialLines lines(options.root, {{"ttyXR8", sw.slave_path()}});
  if (!lines.ok()) {
    fprintf(stderr, "example_peers: cannot link the serial devices under %s/dev\n", options.root.c_str());
    return 1;
  }
  qmxtest::KahunaCycle cycle;
  cycle.me[kOut][kPgma] = 0x01;
  cycle.me[kOut][kBga] = 1;
  sw.set_cycle(cycle);
  say("Kahuna switcher on serial port 3 (ttyXR8: " + sw.slave_path() +
      "), its tables every 200 ms: the OUT stage's BGA bus on program, holding input 1");
  say("TSL 5.0 displays listening on 127.0.0.1:" + std::to_string(kDisplayPort) + " (UDP)");
  say("the controller learns the switcher's tables for 15 s before it follows them");
  say("type \"<input>\" to put it on the BGA bus (1.." + std::to_string(kInputs) + ", e.g. \"5\"); Ctrl+C stops");
  if (!ready(options)) return 1;

  Tsl5Screen screen(display, options.all);
  size_t heard = 0;
  return run(
      [&](const std::string& line) {
        int input = 0;
        char rest = 0;
        if (sscanf(line.c_str(), " %d %c", &input, &rest) != 1 || input < 1 || input > kInputs) {
          say("type \"<input>\" (1.." + std::to_string(kInputs) + ") to put it on the OUT stage's BGA bus");
          return;
        }
        cycle.me[kOut][kBga] = static_cast<uint8_t>(input);
        sw.set_cycle(cycle);
        say("switcher: the OUT stage's BGA bus (on program) now holds input " + std::to_string(input));
      },
      [&] {
        // The switcher only talks: anything the controller sends it is noted.
        const size_t got = sw.received().size();
        if (got != heard) {
          heard = got;
          say("switcher: the controller sent " + std::to_string(got) + " bytes (a Kahuna expects none)");
        }
        screen.print();
      });
}

}  // namespace peers
