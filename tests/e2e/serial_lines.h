// Silent lines on the serial devices a case does not play itself. The program opens
// every line of its device table, so each device under the unit's root is linked to a
// pty; at the end a case checks that nothing strayed onto those lines.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "e2e/e2e_unit.h"
#include "support/fake_serial_line.h"

namespace e2e {

// The bytes a line carried, in hex and as text ('.' for a byte that is not printable),
// the first 256 at most.
inline std::string line_dump(const std::vector<uint8_t>& got) {
  constexpr size_t kShown = 256;
  const size_t n = got.size() < kShown ? got.size() : kShown;
  std::string hex;
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    char b[4];
    snprintf(b, sizeof b, "%02X ", got[i]);
    hex += b;
    text += got[i] >= 0x20 && got[i] < 0x7F ? static_cast<char>(got[i]) : '.';
  }
  return hex + "\"" + text + "\"" + (got.size() > n ? " ..." : "");
}

class OtherSerialLines {
 public:
  template <size_t N>
  explicit OtherSerialLines(const char* const (&devices)[N]) : devices_(devices, devices + N), lines_(N) {}

  bool ok() const { return lines_.ok(); }
  // What the line of devices[i] carried.
  std::vector<uint8_t> bytes(size_t i) { return lines_.bytes(i); }

  // Links every device under the unit's root to its line; FALSE at the first that fails.
  bool link(const Unit& unit) const {
    for (size_t i = 0; i < devices_.size(); ++i)
      if (!unit.link_device(devices_[i], lines_.slave_path(i))) return false;
    return true;
  }

  // No line carried a byte, but the serial console's own (ttyXR10) and the controller
  // boards' (ttyXR14, ttyXR15): the greeting and the boards' pages are no stray traffic.
  void expect_silent() {
    for (size_t i = 0; i < devices_.size(); ++i) {
      if (devices_[i] == "ttyXR10" || devices_[i] == "ttyXR14" || devices_[i] == "ttyXR15") continue;
      const std::vector<uint8_t> got = lines_.bytes(i);
      EXPECT_TRUE(got.empty()) << devices_[i] << " carried " << got.size() << " bytes: " << line_dump(got);
    }
  }

 private:
  std::vector<std::string> devices_;
  qmxtest::FakeSerialLines lines_;
};

// A serial device the case plays itself: its name and the pty of its player.
struct PlayedDevice {
  std::string device;
  std::string pty;
};

// The start-up of a scenario on serial lines: every device of `lines` linked to its silent
// line and each of `played` to its player's pty, then start_and_connect.
inline ::testing::AssertionResult start_on_lines(Unit& unit, Console& console, const OtherSerialLines& lines,
                                                 std::initializer_list<PlayedDevice> played = {}) {
  if (!lines.link(unit)) return ::testing::AssertionFailure() << "the silent serial lines were not linked";
  for (const PlayedDevice& p : played)
    if (!unit.link_device(p.device, p.pty)) return ::testing::AssertionFailure() << p.device << " was not linked";
  return start_and_connect(unit, console);
}

}  // namespace e2e
