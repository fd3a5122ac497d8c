// Test support: strict readers of the other under-monitor display formats the unit
// drives, as the display receives them.
// - Thomson (serial): per display section two commands, each ended by a carriage return:
//   "ZD" + ID (lower-case hex, 2 or 3 digits) + section digit + 8 characters of text, and
//   "ZT" + the same ID and section + tally 2 + tally 1 (each '0' or '1').
// - TDC (serial): "<ID" + ID as 2 upper-case hex digits + ">" + "<H" + colour letter
//   (G, R or Y) + ">" + up to 16 characters of text + carriage return and line feed.
// - For-A (TCP): 70-byte messages: address byte (bit 7 set, 0x80 + ID; 0xFF is the reset
//   message's ID 127), control byte (bits 0-3 tallies, 4-5 brightness, 6-7 clear),
//   64 characters of text, checksum (two's complement of the modulo-128 sum of the 66
//   bytes before it), byte count 2, and the colour tally bytes of the first and second
//   half (bits 6-7 clear).
// A stream that breaks its format says where. No program header here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qmxtest {

inline bool umd_printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// ---- Thomson ----

struct ThomsonFrame {
  int id = 0;
  int section = 0;
  std::string text;  // the 8 characters
  int tally2 = 0;
  int tally1 = 0;
};
struct ThomsonStream {
  std::vector<ThomsonFrame> frames;
  std::string error;
};

namespace detail {
inline bool lower_hex(const std::string& s, int* value) {
  if (s.empty()) return false;
  int v = 0;
  for (char c : s) {
    if (c >= '0' && c <= '9') v = v * 16 + (c - '0');
    else if (c >= 'a' && c <= 'f') v = v * 16 + (c - 'a' + 10);
    else return false;
  }
  *value = v;
  return true;
}
}  // namespace detail

inline ThomsonStream thomson_decode_stream(const std::vector<uint8_t>& b) {
  ThomsonStream s;
  std::vector<std::string> commands;
  size_t start = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i] != '\r') continue;
    commands.emplace_back(b.begin() + static_cast<long>(start), b.begin() + static_cast<long>(i));
    start = i + 1;
  }
  // A command must be whole ZD/ZT pairs; an unfinished last command or pair waits.
  for (size_t c = 0; c < commands.size(); c += 2) {
    const std::string& zd = commands[c];
    for (char ch : zd)
      if (!umd_printable(static_cast<uint8_t>(ch))) {
        s.error = "unprintable byte in command " + std::to_string(c);
        return s;
      }
    if (zd.size() < 2 || zd.compare(0, 2, "ZD") != 0 || (zd.size() != 13 && zd.size() != 14)) {
      s.error = "not a text command: <" + zd + ">";
      return s;
    }
    ThomsonFrame f;
    const size_t id_digits = zd.size() - 11;
    if (!detail::lower_hex(zd.substr(2, id_digits), &f.id) || zd[2 + id_digits] < '1' || zd[2 + id_digits] > '3') {
      s.error = "bad ID or section in <" + zd + ">";
      return s;
    }
    f.section = zd[2 + id_digits] - '0';
    f.text = zd.substr(3 + id_digits);
    if (c + 1 >= commands.size()) break;
    const std::string& zt = commands[c + 1];
    const std::string head = "ZT" + zd.substr(2, id_digits + 1);
    const auto bit = [](char c) { return c == '0' || c == '1'; };
    if (zt.size() != head.size() + 2 || zt.compare(0, head.size(), head) != 0 || !bit(zt[head.size()]) ||
        !bit(zt[head.size() + 1])) {
      s.error = "tally command <" + zt + "> does not follow <" + zd + ">";
      return s;
    }
    f.tally2 = zt[head.size()] - '0';
    f.tally1 = zt[head.size() + 1] - '0';
    s.frames.push_back(f);
  }
  return s;
}

// ---- TDC ----

struct TdcFrame {
  int id = 0;
  char colour = 0;  // 'G', 'R' or 'Y'
  std::string text;
};
struct TdcStream {
  std::vector<TdcFrame> frames;
  std::string error;
};

inline TdcStream tdc_decode_stream(const std::vector<uint8_t>& b) {
  TdcStream s;
  size_t at = 0;
  const auto upper_hex = [](uint8_t c, int* v) {
    if (c >= '0' && c <= '9') *v = c - '0';
    else if (c >= 'A' && c <= 'F') *v = c - 'A' + 10;
    else return false;
    return true;
  };
  while (at < b.size()) {
    size_t end = at;
    while (end + 1 < b.size() && !(b[end] == '\r' && b[end + 1] == '\n')) ++end;
    if (end + 1 >= b.size()) break;  // not yet ended
    const std::vector<uint8_t> f(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(end));
    const std::string where = " (frame at byte " + std::to_string(at) + ")";
    int hi = 0, lo = 0;
    if (f.size() < 10 || f[0] != '<' || f[1] != 'I' || f[2] != 'D' || !upper_hex(f[3], &hi) || !upper_hex(f[4], &lo) ||
        f[5] != '>' || f[6] != '<' || f[7] != 'H' || (f[8] != 'G' && f[8] != 'R' && f[8] != 'Y') || f[9] != '>') {
      s.error = "bad ID or colour command" + where;
      return s;
    }
    if (f.size() - 10 > 16) {
      s.error = "text longer than 16 characters" + where;
      return s;
    }
    TdcFrame t;
    t.id = hi * 16 + lo;
    t.colour = static_cast<char>(f[8]);
    for (size_t i = 10; i < f.size(); ++i) {
      if (!umd_printable(f[i])) {
        s.error = "unprintable text byte" + where;
        return s;
      }
      t.text += static_cast<char>(f[i]);
    }
    s.frames.push_back(t);
    at = end + 2;
  }
  return s;
}

// ---- For-A ----

struct ForaFrame {
  int address = 0;
  uint8_t control = 0;
  std::string text;  // the 64 characters
  uint8_t xdata1 = 0;
  uint8_t xdata2 = 0;
};
struct ForaStream {
  std::vector<ForaFrame> frames;
  size_t left_over = 0;
  std::string error;
};

inline ForaStream fora_decode_stream(const std::vector<uint8_t>& b) {
  ForaStream s;
  size_t at = 0;
  for (; b.size() - at >= 70; at += 70) {
    const uint8_t* m = b.data() + at;
    const std::string where = " (frame at byte " + std::to_string(at) + ")";
    if (!(m[0] & 0x80) || (m[1] & 0xC0)) {
      s.error = "address or control byte malformed" + where;
      return s;
    }
    ForaFrame f;
    f.address = m[0] & 0x7F;
    f.control = m[1];
    unsigned sum = m[0] + m[1];
    for (int i = 2; i < 66; ++i) {
      if (!umd_printable(m[i])) {
        s.error = "unprintable text byte" + where;
        return s;
      }
      f.text += static_cast<char>(m[i]);
      sum += m[i];
    }
    if (m[66] != (128 - sum % 128) % 128 || m[67] != 0x02 || (m[68] & 0xC0) || (m[69] & 0xC0)) {
      s.error = "checksum, byte count or colour bytes malformed" + where;
      return s;
    }
    f.xdata1 = m[68];
    f.xdata2 = m[69];
    s.frames.push_back(f);
  }
  s.left_over = b.size() - at;
  return s;
}

}  // namespace qmxtest
