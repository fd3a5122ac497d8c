// Support of the configuration-life and console-input scenarios: exact TSL 5.0
// datagrams to look for, and the expression that shows a hub output's crosspoint.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "support/fake_udp_display.h"

namespace e2e {

// A console connected the moment the unit listens (retried every 2 ms), so its first
// messages meet the unit while it still loads its stored configuration.
inline bool connect_at_once(Console& console) { return console.connect(60000, 2); }

// ---- TSL 5.0 datagrams ----

// The exact datagram of one display message: PBC, version 0, flags 0, screen 0, the
// display's index, control (brightness 3 and the tallies), the text's length and text.
inline std::vector<uint8_t> tsl5_datagram(uint16_t index, const std::string& text, uint16_t control = 0xC0) {
  std::vector<uint8_t> d;
  const auto w = [&](unsigned v) {
    d.push_back(static_cast<uint8_t>(v & 0xFF));
    d.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  };
  w(static_cast<unsigned>(10 + text.size()));
  d.push_back(0);
  d.push_back(0);
  w(0);
  w(index);
  w(control);
  w(static_cast<unsigned>(text.size()));
  d.insert(d.end(), text.begin(), text.end());
  return d;
}

// The index of the first datagram at or after `from` that equals `want` byte for byte;
// -1 when none arrives within `ms`.
inline long datagram_at(qmxtest::FakeUdpDisplay& display, size_t from, const std::vector<uint8_t>& want, long ms) {
  return first_datagram(display, from, [&](const std::vector<uint8_t>& bytes) { return bytes == want; }, ms);
}

// The number of datagrams at or after `from` whose bytes hold `text`.
inline size_t datagrams_holding(qmxtest::FakeUdpDisplay& display, size_t from, const std::string& text) {
  size_t n = 0;
  const auto all = display.datagrams();
  for (size_t i = from; i < all.size(); ++i)
    if (std::string(all[i].bytes.begin(), all[i].bytes.end()).find(text) != std::string::npos) ++n;
  return n;
}

// The expression that shows which of two inputs the hub's output 1 selects.
inline std::string crosspoint_expression(const std::string& router, const std::string& label) {
  return "IF(EQ(XPT('" + router + "::001[1]'),'" + router + "::002[1]'),'" + label + " IN2','" + label + " IN1')";
}

}  // namespace e2e
