// Test support: a strict reader of TSL UMD 3.1 and 4.0 messages as a display receives
// them, written from the public protocol. A 3.1 message is 18 bytes: the address byte
// (bit 7 set, 0x80 + address 0-126; 0xFF is address 127, which no display has), the
// control byte (bits 0-3 tallies 1-4, bits 4-5 brightness, bits 6-7 clear) and 16
// characters of display data (0x20-0x7E). A 4.0 message adds a checksum (the two's
// complement of the modulo-128 sum of the 18 bytes before it, bit 7 clear), the
// version/byte count (bit 7 clear, minor version 0, 2 extra bytes) and the two colour
// tally bytes of display L and R (bits 0-1 right tally, 2-3 text tally, 4-5 left tally,
// bits 6-7 clear). A message that breaks any of these says why. No program header here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qmxtest {

struct TslMessage {
  int address = 0;        // 0-127
  uint8_t control = 0;    // the control byte as sent
  std::string text;       // the 16 characters of display data
  bool v40 = false;       // a 4.0 message (checksum, byte count and colour bytes follow)
  uint8_t xdata_l = 0;    // 4.0: colour tallies of display L
  uint8_t xdata_r = 0;    // 4.0: colour tallies of display R
  int tallies() const { return control & 0x0F; }
  int brightness() const { return (control >> 4) & 3; }
};

// The message's byte length for `version` 3 (3.1) or 4 (4.0).
constexpr size_t tsl_message_length(int version) { return version == 3 ? 18 : 22; }

// Reads the one message of `version` at the start of `b` (at least its length); the
// error is empty when it is well formed.
inline std::string tsl_check(const uint8_t* b, int version, TslMessage* m) {
  if (!(b[0] & 0x80)) return "address byte without bit 7";
  m->address = b[0] & 0x7F;
  if (b[1] & 0xC0) return "control byte with bit 6 or 7 set";
  m->control = b[1];
  m->text.clear();
  for (int i = 2; i < 18; ++i) {
    if (b[i] < 0x20 || b[i] > 0x7E) return "display data byte " + std::to_string(b[i]) + " not printable";
    m->text += static_cast<char>(b[i]);
  }
  m->v40 = version == 4;
  if (!m->v40) return "";
  unsigned sum = 0;
  for (int i = 0; i < 18; ++i) sum += b[i];
  const uint8_t checksum = static_cast<uint8_t>((128 - (sum % 128)) % 128);
  if (b[18] != checksum)
    return "checksum " + std::to_string(b[18]) + " where " + std::to_string(checksum) + " is due";
  if (b[19] != 0x02) return "version/byte count " + std::to_string(b[19]) + " where 2 is due";
  if ((b[20] & 0xC0) || (b[21] & 0xC0)) return "colour byte with bit 6 or 7 set";
  m->xdata_l = b[20];
  m->xdata_r = b[21];
  return "";
}

// One datagram that must be exactly one message of `version`.
struct TslDatagram {
  TslMessage message;
  std::string error;
};
inline TslDatagram tsl_decode_datagram(const std::vector<uint8_t>& b, int version) {
  TslDatagram d;
  if (b.size() != tsl_message_length(version)) {
    d.error = "datagram of " + std::to_string(b.size()) + " bytes where " +
              std::to_string(tsl_message_length(version)) + " are due";
    return d;
  }
  d.error = tsl_check(b.data(), version, &d.message);
  return d;
}

// A byte stream (a serial line or a TCP connection) of back-to-back messages of
// `version`: every message it holds, the bytes of an incomplete last message left over,
// and the first fault (after which nothing more is read).
struct TslStream {
  std::vector<TslMessage> messages;
  size_t left_over = 0;
  std::string error;
};
inline TslStream tsl_decode_stream(const std::vector<uint8_t>& b, int version) {
  TslStream s;
  const size_t length = tsl_message_length(version);
  size_t at = 0;
  while (b.size() - at >= length) {
    TslMessage m;
    const std::string error = tsl_check(b.data() + at, version, &m);
    if (!error.empty()) {
      s.error = error + " (message at byte " + std::to_string(at) + ")";
      return s;
    }
    s.messages.push_back(m);
    at += length;
  }
  s.left_over = b.size() - at;
  if (s.left_over > 0 && !(b[at] & 0x80)) s.error = "address byte without bit 7 (at byte " + std::to_string(at) + ")";
  return s;
}

// Sixteen columns of display data: `text` and spaces after it.
inline std::string tsl_columns(const std::string& text) {
  std::string c = text.substr(0, 16);
  c.resize(16, ' ');
  return c;
}

}  // namespace qmxtest
