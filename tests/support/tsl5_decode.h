// Test support: a strict reader of TSL UMD 5.0 packets as a display receives them over
// UDP, written from the public protocol: PBC (count of the bytes after it), version 0,
// flags (bit 0 UTF-16LE text, bit 1 screen control; others reserved), screen, then
// display messages of index, control (bits 0-1 right tally, 2-3 text tally, 4-5 left
// tally, 6-7 brightness, 8-14 reserved, 15 control data) and a counted text. A packet
// that breaks any of these gives no messages and says why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qmxtest {

struct Tsl5Message {
  uint16_t index = 0;
  uint16_t control = 0;
  std::string text;  // as sent (ASCII, or UTF-16LE bytes when the packet says so)
  int rh_tally() const { return control & 3; }
  int text_tally() const { return (control >> 2) & 3; }
  int lh_tally() const { return (control >> 4) & 3; }
  int brightness() const { return (control >> 6) & 3; }
};

struct Tsl5Packet {
  uint8_t flags = 0;
  uint16_t screen = 0;
  std::vector<Tsl5Message> messages;
  std::string error;  // empty when the packet is well formed
};

inline Tsl5Packet tsl5_decode(const std::vector<uint8_t>& b) {
  Tsl5Packet p;
  const auto word = [&](size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); };
  if (b.size() < 6) {
    p.error = "shorter than the header";
    return p;
  }
  if (word(0) != b.size() - 2) {
    p.error = "PBC " + std::to_string(word(0)) + " for " + std::to_string(b.size() - 2) + " bytes";
    return p;
  }
  if (b[2] != 0) {
    p.error = "version " + std::to_string(b[2]);
    return p;
  }
  p.flags = b[3];
  if (p.flags & 0xFC) {
    p.error = "reserved flag bits set";
    return p;
  }
  p.screen = word(4);
  if (p.flags & 2) return p;  // screen control: no display messages
  size_t at = 6;
  while (at < b.size()) {
    if (b.size() - at < 6) {
      p.error = "display message cut short";
      p.messages.clear();
      return p;
    }
    Tsl5Message m;
    m.index = word(at);
    m.control = word(at + 2);
    const uint16_t length = word(at + 4);
    at += 6;
    if (m.control & 0x7F00) {
      p.error = "reserved control bits set";
      p.messages.clear();
      return p;
    }
    if (length > b.size() - at || ((p.flags & 1) && (length & 1))) {
      p.error = "text length " + std::to_string(length) + " past the packet";
      p.messages.clear();
      return p;
    }
    m.text.assign(reinterpret_cast<const char*>(b.data() + at), length);
    at += length;
    p.messages.push_back(m);
  }
  if (p.messages.empty()) p.error = "no display message";
  return p;
}

}  // namespace qmxtest
