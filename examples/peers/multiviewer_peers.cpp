// The multiviewer example's peers ("multiviewer-ulm16"), in a network namespace of
// their own at 10.0.0.7 (the controller is 10.0.0.5): the video hub on TCP port 9990 and
// a ULM-16 multiviewer on TCP port 10001, which the controller dials. The multiviewer
// answers each heartbeat ("05" "HBREQ") with "05" "HBACK" and prints each window
// label (message 02: the window's key, its label and its tally entries) and chassis
// message (03) as text. "<output> <input>" routes the hub as in the road example.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "peers.h"
#include "support/fake_peer.h"

namespace peers {

namespace {

constexpr char kAddress[] = "10.0.0.7";
constexpr uint16_t kMultiviewerPort = 10001;

// The NUL-closed fields of one message (its closing ETX gone).
std::vector<std::string> fields_of(const std::string& message) {
  std::vector<std::string> f;
  size_t at = 0;
  for (size_t end = message.find('\0'); end != std::string::npos; end = message.find('\0', at)) {
    f.push_back(message.substr(at, end - at));
    at = end + 1;
  }
  return f;
}

// "perm=<p> value=<v>": v.
std::string value_of(const std::string& entry) {
  const size_t at = entry.find("value=");
  return at == std::string::npos ? entry : entry.substr(at + 6);
}

// One message as text; empty for a heartbeat.
std::string describe(const std::string& message) {
  const std::vector<std::string> f = fields_of(message);
  if (f.size() >= 2 && f[0] == "05") return "";
  if (f.size() >= 7 && f[0] == "03") return "multiviewer " + f[3] + ": current frame \"" + f[6] + "\"";
  if (f.size() < 5 || f[0] != "02") return "multiviewer: a message it does not know (" + std::to_string(message.size()) + " bytes)";
  std::string label, entries;
  int tally = 0;
  for (size_t i = 5; i + 1 < f.size(); i += 2) {
    const std::string name = f[i].rfind("parameter.", 0) == 0 ? f[i].substr(10) : f[i];
    const std::string value = value_of(f[i + 1]);
    if (name == "message") {
      label = value;
      continue;
    }
    // The tally colour n as two states: tallystate0 is 0 while bit 0 of n is set,
    // tallystate1 while bit 1 is.
    if (name == "tallystate0" && value == "0") tally |= 1;
    if (name == "tallystate1" && value == "0") tally |= 2;
    if (name == "tally") tally = atoi(value.c_str());
    entries += (entries.empty() ? "" : " ") + name + "=" + value;
  }
  return "window \"" + f[3] + "\": label \"" + label + "\"" +
         (entries.empty() ? "  no tally" : "  tally " + std::to_string(tally) + " (" + entries + ")");
}

}  // namespace

int multiviewer_ulm16(const Options& options) {
  HubLine hub(kAddress);
  std::unique_ptr<qmxtest::FakePeer> mv = qmxtest::FakePeer::tcp_listener(kAddress, kMultiviewerPort);
  if (!hub.bound() || !mv->ok()) {
    fprintf(stderr, "example_peers: cannot listen on %s (TCP 9990 and %u)\n", kAddress, kMultiviewerPort);
    return 1;
  }
  mv->script(std::string(1, '\x03'), [](const std::string& request) {
    return request.rfind(std::string("05\0HBREQ\0", 9), 0) == 0 ? std::string("05\0HBACK\0\x03", 10) : std::string();
  });
  hub.announce();
  say("ULM-16 multiviewer listening on " + std::string(kAddress) + ":" + std::to_string(kMultiviewerPort) +
      " (it answers every heartbeat)");
  say("type \"<output> <input>\" and Enter to route, e.g. \"1 2\"; Ctrl+C stops");
  if (!ready(options)) return 1;

  RepeatFilter filter(options.all);
  size_t shown = 0;
  bool connected = false, heartbeat_noted = false;
  return run(
      [&](const std::string& line) {
        if (!hub.command(line)) say(HubLine::usage());
      },
      [&] {
        hub.tick();
        if (mv->connected() != connected) {
          connected = mv->connected();
          say(connected ? "multiviewer: the controller connected" : "multiviewer: the controller closed its connection");
        }
        const std::vector<std::string> requests = mv->requests();
        for (; shown < requests.size(); ++shown) {
          const std::string text = describe(requests[shown]);
          if (!text.empty()) {
            const std::vector<std::string> f = fields_of(requests[shown]);
            filter.show(seconds_at(std::chrono::steady_clock::now()), f.size() > 3 ? f[0] + f[3] : "", text);
          } else if (!heartbeat_noted) {
            heartbeat_noted = true;
            say("multiviewer: the controller's heartbeat arrived (answered; further heartbeats not shown)");
          }
        }
      });
}

}  // namespace peers
