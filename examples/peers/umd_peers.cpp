// The serial UMD example's peers ("umd-tsl31"): the video hub on 127.0.0.1:9990 as in the
// road example, and the unit's serial lines as ptys linked under its root folder, of
// which serial port 5 (ttyXR6) is a TSL 3.1 display line: every 18-byte message the
// controller sends there (a display's address, its four tallies and 16 characters) is
// printed as text. "<output> <input>" routes the hub.
#include <cstdio>
#include <string>
#include <vector>

#include "peers.h"
#include "support/tsl31_decode.h"

namespace peers {

int umd_tsl31(const Options& options) {
  HubLine hub("127.0.0.1");
  if (!hub.bound()) {
    fprintf(stderr, "example_peers: cannot listen on 127.0.0.1:9990\n");
    return 1;
  }
  UnitSerialLines lines(options.root, {});
  const int line = lines.line("ttyXR6");
  if (!lines.ok() || line < 0) {
    fprintf(stderr, "example_peers: cannot link the serial devices under %s/dev\n", options.root.c_str());
    return 1;
  }
  hub.announce();
  say("TSL 3.1 display line on serial port 5 (ttyXR6: " + lines.lines().slave_path(static_cast<size_t>(line)) + ")");
  say("type \"<output> <input>\" and Enter to route, e.g. \"1 2\"; Ctrl+C stops");
  if (!ready(options)) return 1;

  RepeatFilter filter(options.all);
  size_t shown = 0;
  bool fault_said = false;
  return run(
      [&](const std::string& text) {
        if (!hub.command(text)) say(HubLine::usage());
      },
      [&] {
        hub.tick();
        const std::vector<uint8_t> bytes = lines.lines().bytes(static_cast<size_t>(line));
        const qmxtest::TslStream stream = qmxtest::tsl_decode_stream(bytes, 3);
        for (; shown < stream.messages.size(); ++shown) {
          const qmxtest::TslMessage& m = stream.messages[shown];
          std::string text = m.text;
          while (!text.empty() && text.back() == ' ') text.pop_back();
          std::string tallies;
          for (int t = 0; t < 4; ++t) tallies += " " + std::to_string(t + 1) + "=" + ((m.tallies() >> t & 1) ? "on" : "off");
          filter.show(seconds_at(std::chrono::steady_clock::now()), std::to_string(m.address),
                      "display " + std::to_string(m.address) + ": \"" + text + "\"  tallies" + tallies);
        }
        if (!stream.error.empty() && !fault_said) {
          fault_said = true;
          say("display line: not TSL 3.1 from here on (" + stream.error + ")");
        }
      });
}

}  // namespace peers
