// The far side of an RPP bus or Line 21 decoder line in the black-box cases: a raw pty
// whose slave the unit opens as its device and whose master the bus simulator
// (support/rpp_bus_sim.h) plays, and two helpers for what the simulator saw.
#pragma once

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "support/rpp_bus_sim.h"

namespace e2e {

// The slave is held open here too, so that the master never sees a hang-up while the
// unit reopens it.
class RppLine {
 public:
  RppLine() {
    char name[128] = "";
    if (openpty(&master_, &hold_, name, nullptr, nullptr) != 0) {
      master_ = hold_ = -1;
      return;
    }
    path_ = name;
    termios t{};
    if (tcgetattr(master_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(master_, TCSANOW, &t);
    }
  }
  ~RppLine() {
    if (hold_ >= 0) close(hold_);
    if (master_ >= 0) close(master_);
  }
  RppLine(const RppLine&) = delete;
  RppLine& operator=(const RppLine&) = delete;
  bool ok() const { return master_ >= 0 && hold_ >= 0; }
  int master() const { return master_; }
  const std::string& slave_path() const { return path_; }

 private:
  int master_ = -1, hold_ = -1;
  std::string path_;
};

inline bool contains(const rppsim::Bytes& all, const rppsim::Bytes& needle) {
  return std::search(all.begin(), all.end(), needle.begin(), needle.end()) != all.end();
}

// The last `n` bytes in hex, for failure messages.
inline std::string hex_tail(const rppsim::Bytes& all, size_t n = 80) {
  std::string s;
  for (size_t i = all.size() > n ? all.size() - n : 0; i < all.size(); ++i) {
    char b[4];
    snprintf(b, sizeof b, "%02X ", all[i]);
    s += b;
  }
  return s;
}

}  // namespace e2e
