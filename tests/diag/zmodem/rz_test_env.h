// Test support for the receiver: a run of RzMain on the console port's pty (on a
// thread of its own) while the test plays the far end on the master, with lrzsz or
// with scripted frames.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "diag/zmodem/zm_test_env.h"
#include "support/zmodem_peer.h"
#include "platform/paths.h"

namespace zmtest {

class RzTest : public serialtest::SerialTest {
 protected:
  void SetUp() override {
    serialtest::SerialTest::SetUp();
    saved_unit_ = zm_readline_unit_ms;
    zm_readline_unit_ms = 10;
    area_ = dir_.path() + "/root/QMXSYS";
    outside_ = dir_.path() + "/outside";
    ASSERT_EQ(0, mkdir(outside_.c_str(), 0755));
    far_ = dir_.path() + "/far";
    ASSERT_EQ(0, mkdir(far_.c_str(), 0755));
  }
  void TearDown() override {
    zm_readline_unit_ms = saved_unit_;
    serialtest::SerialTest::TearDown();
  }

  int master() const { return pty().master(PDCOMM_PORT); }

  // The unit's own line time (100 ms a tenth) for a run against a real lrzsz program
  // that keeps its real time-outs: rb asks again for a lost header only after seconds,
  // while the unit's scaled waits (an ACK within 600 tenths, 6 s at 10 ms) ran out
  // first and spent the unit's retries, so on a loaded machine a run could end in
  // "Retry Count Exceeded" where a user's unit would have waited.
  void use_real_line_time() { zm_readline_unit_ms = 100; }

  // RzMain with `words` on its own thread while `far_end` runs here.
  int run_rz(const std::vector<std::string>& words, const std::function<void()>& far_end) {
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    int outcome = -1;
    std::thread rz([&] { outcome = RzMain(static_cast<int>(copy.size()), argv.data()); });
    far_end();
    rz.join();
    return outcome;
  }

  // Reads what the unit sends until a hex header of `type` is seen; the bytes read.
  std::string until_hex(int type, int ms = 5000) {
    std::string wire;
    const auto start = serialtest::Clock::now();
    while (std::chrono::duration_cast<std::chrono::milliseconds>(serialtest::Clock::now() - start).count() < ms) {
      wire += pty().receive(PDCOMM_PORT, 1, 50);
      for (const auto& f : zpeer::hex_frames(wire))
        if (f.type == type) return wire;
    }
    return wire;
  }

  std::string read_log() { return zpeer::read_file(area_ + "/rzlog"); }

  std::string area_;     // where received files land
  std::string outside_;  // a scratch folder outside the file area
  std::string far_;      // the far end's own folder
  int saved_unit_ = 100;
};

}  // namespace zmtest
