// What every example's peers share: the stamped output lines, the loop over the typed
// input, the TSL 5.0 display listener's printing, the unit's serial lines as ptys linked
// under its root folder, and the file that tells the example's script the peers are up.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_serial_line.h"
#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"

namespace peers {

// How the peers program was started: "--all" shows repeated frames too; "--root" names
// the controller's root folder (its serial devices are linked under it and the file
// "peers.ready" is written there once every peer is up).
struct Options {
  bool all = false;
  std::string root;
};

double seconds_at(std::chrono::steady_clock::time_point at);
// A line on standard output, stamped with the seconds since the start.
void say(double at, const std::string& text);
void say(const std::string& text);
const char* tally_name(int tally);  // TSL colour tally 0-3: off, red, green, amber

// Reads standard input until Ctrl+C or its end: each whole line goes to `on_line`
// (a line longer than any command goes as "?"), and `tick` runs about every 50 ms.
// Prints the closing line; 0.
int run(const std::function<void(const std::string&)>& on_line, const std::function<void()>& tick);

// Writes <root>/peers.ready (nothing without a root). FALSE when it cannot be written.
bool ready(const Options& options);

// Prints `line` for `key` unless it equals the last line printed for `key` (then, once,
// a note that repeats are not shown); with `all` every line. Shared by the listeners
// that see the controller's refreshes.
class RepeatFilter {
 public:
  explicit RepeatFilter(bool all) : all_(all) {}
  void show(double at, const std::string& key, const std::string& line);

 private:
  bool all_;
  bool noted_ = false;
  std::map<std::string, std::string> last_;
};

// A TSL 5.0 display listener's datagrams as text: per display index its text and three
// tallies; a message equal to the last one shown for its index is a refresh, shown only
// with "--all".
class Tsl5Screen {
 public:
  Tsl5Screen(qmxtest::FakeUdpDisplay& display, bool all) : display_(display), filter_(all) {}
  void print();  // the datagrams read since the last call

 private:
  qmxtest::FakeUdpDisplay& display_;
  RepeatFilter filter_;
  size_t shown_ = 0;
};

// The unit's serial devices (ttyXR0..10, 14, 15 under <root>/dev), each a pty held
// here; the devices named in `played` are linked to the given slave paths instead (a
// device the example plays itself). The lines carry nothing the example looks at but
// what line(device) returns.
class UnitSerialLines {
 public:
  UnitSerialLines(const std::string& root, const std::map<std::string, std::string>& played);
  bool ok() const { return ok_; }
  // The pty line of `device` (its bytes: lines().bytes(i)); -1 when it is not one.
  int line(const std::string& device) const;
  qmxtest::FakeSerialLines& lines() { return *lines_; }

 private:
  std::vector<std::string> devices_;
  std::unique_ptr<qmxtest::FakeSerialLines> lines_;
  bool ok_ = false;
};

// The examples' video hub on TCP port 9990 of `address` (8 outputs, 8 inputs, every
// output on input 1) and its typed changes "<output> <input>" (1-based).
class HubLine {
 public:
  explicit HubLine(const char* address);
  bool bound() const { return hub_.bound(); }
  void announce() const;
  // A typed change: routed and said; FALSE when `line` is not one.
  bool command(const std::string& line);
  static std::string usage();
  void tick();  // says when the controller connects or sends what the hub cannot read

 private:
  const char* hub_address() const { return address_; }
  const char* address_;
  qmxtest::FakeVideoHub hub_;
  int connections_ = 0;
  int errors_ = 0;
};

// The examples' modes: each starts its peers, prints what they see and returns the
// program's exit status.
int road(const Options& options);
int switcher_tsl5(const Options& options);
int switcher_kahuna(const Options& options);
int multiviewer_ulm16(const Options& options);
int umd_tsl31(const Options& options);
int gpi_5311(const Options& options);

}  // namespace peers
