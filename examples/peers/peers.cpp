// The shared parts of the examples' peers program, and its main: the example's name
// picks the mode.
#include "peers.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/tsl5_decode.h"

namespace peers {

namespace {

constexpr size_t kLineMax = 120;  // longest input line kept
// Set by the signal handler and by the end of standard input; the loop in run() reads it once per
// pass, so a stop takes effect only after that pass's tick.
std::atomic<bool> stop_requested{false};
// Held over both printf and fflush, so lines said from different threads never mix.
std::mutex print_lock;
// Set during static initialization, before main runs; it is the zero of every printed stamp.
const auto started = std::chrono::steady_clock::now();

void on_signal(int) { stop_requested = true; }

// The order here fixes the index that line() returns. The numbers skip 11 to 13, so index and
// device number part there: ttyXR14 is index 11.
const char* const kSerialDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5", "ttyXR6",
                                      "ttyXR7", "ttyXR8", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};

}  // namespace

double seconds_at(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration<double>(at - started).count();
}

void say(double at, const std::string& text) {
  std::lock_guard<std::mutex> g(print_lock);
  printf("[%6.1f s] %s\n", at, text.c_str());
  fflush(stdout);
}
void say(const std::string& text) { say(seconds_at(std::chrono::steady_clock::now()), text); }

const char* tally_name(int tally) {
  static const char* const names[4] = {"off", "red", "green", "amber"};
  // The mask keeps the index inside the table whatever comes in: 5 gives 1, "red".
  return names[tally & 3];
}

// Both callbacks run on the calling thread, one after the other, so state they share between them
// needs no lock.
int run(const std::function<void(const std::string&)>& on_line, const std::function<void()>& tick) {
  struct sigaction sa = {};
  sa.sa_handler = on_signal;  // no SA_RESTART: poll() returns at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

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
        // A read can end in mid-line or hold several lines: "1 2\n3" delivers "1 2" and leaves "3"
        // here for the next read.
        pending.append(buf, static_cast<size_t>(n));
      }
      for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) on_line(line);
      }
      // A line longer than any command is no command: dropped, not kept growing.
      if (pending.size() > kLineMax) {
        // Only the unfinished rest is measured, after the whole lines were taken out: a
        // 200-character line that arrives with its newline in one read still reaches on_line as
        // typed.
        on_line("?");
        pending.clear();
      }
    }
    tick();
  }
  // What arrived while stopping is still shown.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  tick();
  say(input_open ? "stopped" : "input closed: stopped");
  return 0;
}

bool ready(const Options& options) {
  // Without a root there is nowhere to put the file, which counts as success.
  if (options.root.empty()) return true;
  std::ofstream f(options.root + "/peers.ready");
  f << "up\n";
  return static_cast<bool>(f);
}

void RepeatFilter::show(double at, const std::string& key, const std::string& line) {
  const auto last = last_.find(key);
  if (all_ || last == last_.end() || last->second != line) {
    say(at, line);
    // Only the latest line per key is kept, so A, B, A prints all three, while A, A prints one.
    last_[key] = line;
  } else if (!noted_) {
    // One flag for the whole filter: the note appears once, not once per key.
    noted_ = true;
    say(at, "(the controller repeats unchanged frames as a refresh: not shown; --all shows them)");
  }
}

void Tsl5Screen::print() {
  const auto all = display_.datagrams();
  // shown_ lives across calls and counts bad frames too, so each datagram is handled once.
  for (; shown_ < all.size(); ++shown_) {
    const auto& d = all[shown_];
    const qmxtest::Tsl5Packet p = qmxtest::tsl5_decode(d.bytes);
    if (!p.error.empty()) {
      // Goes round the filter: every bad frame is printed, even when the same error repeats.
      say(seconds_at(d.at), "display port: bad TSL 5.0 frame (" + p.error + ")");
      continue;
    }
    for (const auto& m : p.messages) {
      char line[160];
      snprintf(line, sizeof line, "display %u: \"%s\"  tally text=%s left=%s right=%s", static_cast<unsigned>(m.index),
               m.text.c_str(), tally_name(m.text_tally()), tally_name(m.lh_tally()), tally_name(m.rh_tally()));
      filter_.show(seconds_at(d.at), std::to_string(m.index), line);
    }
  }
}

UnitSerialLines::UnitSerialLines(const std::string& root, const std::map<std::string, std::string>& played)
    : devices_(std::begin(kSerialDevices), std::end(kSerialDevices)),
      lines_(std::make_unique<qmxtest::FakeSerialLines>(devices_.size())) {
  // ok_ is still false here and on a failed link below; it turns true only once every device is
  // linked.
  if (!lines_->ok() || root.empty()) return;
  const std::string dev = root + "/dev";
  mkdir(dev.c_str(), 0755);
  for (size_t i = 0; i < devices_.size(); ++i) {
    const auto p = played.find(devices_[i]);
    // A played device keeps its own unused pty in lines_, so the indexes of the others don't
    // shift.
    const std::string target = p != played.end() ? p->second : lines_->slave_path(i);
    const std::string link = dev + "/" + devices_[i];
    // symlink() fails on an existing name, so a link left by an earlier run must go first.
    unlink(link.c_str());
    if (symlink(target.c_str(), link.c_str()) != 0) return;
  }
  ok_ = true;
}

int UnitSerialLines::line(const std::string& device) const {
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i] == device) return static_cast<int>(i);
  return -1;
}

}  // namespace peers

namespace {

struct Mode {
  const char* name;
  int (*run)(const peers::Options&);
};
const Mode kModes[] = {
    {"road", peers::road},
    {"switcher-tsl5", peers::switcher_tsl5},
    {"switcher-kahuna", peers::switcher_kahuna},
    {"multiviewer-ulm16", peers::multiviewer_ulm16},
    {"umd-tsl31", peers::umd_tsl31},
    {"gpi-5311", peers::gpi_5311},
};

int usage() {
  fprintf(stderr, "usage: example_peers <example> [--all] [--root <folder>]; examples:");
  for (const Mode& m : kModes) fprintf(stderr, " %s", m.name);
  fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string name = argv[1];
  peers::Options options;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--all") {
      options.all = true;
    } else if (a == "--root" && i + 1 < argc) {
      // Takes the folder as well, so the loop skips it; "--root" as the last argument fails the
      // test above and ends in usage().
      options.root = argv[++i];
    } else {
      return usage();
    }
  }
  for (const Mode& m : kModes)
    if (name == m.name) return m.run(options);
  return usage();
}
