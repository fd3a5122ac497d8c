// The display scenarios' view of a peer's traffic: each wire format read strictly into
// one line of text per message (address or ID, tallies, text), so that a scenario
// states the messages it expects in the same words. The readers are the shared strict
// ones of tests/support; a stream they refuse gives its fault instead.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/fake_udp_display.h"
#include "support/rdu_lang_decode.h"
#include "support/tsl31_decode.h"
#include "support/tsl5_decode.h"
#include "support/umd_frames_decode.h"

namespace e2e {

// The bytes of every datagram a display has received, in order.
inline std::vector<std::vector<uint8_t>> payloads(qmxtest::FakeUdpDisplay& display) {
  std::vector<std::vector<uint8_t>> all;
  for (const auto& d : display.datagrams()) all.push_back(d.bytes);
  return all;
}

struct Frames {
  std::vector<std::string> lines;
  std::string error;
};

// A TSL 3.1 message: address, control byte, the 16 columns.
inline std::string tsl31_line(int address, unsigned control, const std::string& text) {
  char head[32];
  snprintf(head, sizeof head, "TSL3.1 %d %02X <", address, control);
  return head + qmxtest::tsl_columns(text) + ">";
}
// A TSL 4.0 message: the same and the colour bytes of display L and R.
inline std::string tsl40_line(int address, unsigned control, const std::string& text, unsigned left,
                              unsigned right) {
  char head[32], tail[32];
  snprintf(head, sizeof head, "TSL4.0 %d %02X <", address, control);
  snprintf(tail, sizeof tail, "> %02X %02X", left, right);
  return head + qmxtest::tsl_columns(text) + tail;
}
// A TSL 5.0 display message: index, control word, text.
inline std::string tsl5_line(int index, unsigned control, const std::string& text) {
  char head[32];
  snprintf(head, sizeof head, "TSL5 %d %04X <", index, control);
  return head + text + ">";
}
// A Thomson section: ID, section, the 8 characters, tally 2 and tally 1.
inline std::string thomson_line(int id, int section, const std::string& text8, int tally2, int tally1) {
  char head[32], tail[16];
  snprintf(head, sizeof head, "THM %d/%d <", id, section);
  snprintf(tail, sizeof tail, "> %d%d", tally2, tally1);
  return head + text8 + tail;
}
// A TDC frame: ID, colour letter, text.
inline std::string tdc_line(int id, char colour, const std::string& text) {
  char head[32];
  snprintf(head, sizeof head, "TDC %d %c <", id, colour);
  return head + text + ">";
}
// A For-A message: address, control byte, the 64 characters, the two colour bytes.
inline std::string fora_line(int address, unsigned control, const std::string& text, unsigned first,
                             unsigned second) {
  char head[32], tail[32];
  snprintf(head, sizeof head, "FORA %d %02X <", address, control);
  snprintf(tail, sizeof tail, "> %02X %02X", first, second);
  std::string columns = text.substr(0, 64);
  columns.resize(64, ' ');
  return head + columns + tail;
}

// A byte stream of TSL messages of `version` (3 or 4).
inline Frames tsl_stream_lines(const std::vector<uint8_t>& bytes, int version) {
  Frames f;
  const qmxtest::TslStream s = qmxtest::tsl_decode_stream(bytes, version);
  f.error = s.error;
  for (const auto& m : s.messages)
    f.lines.push_back(version == 3 ? tsl31_line(m.address, m.control, m.text)
                                   : tsl40_line(m.address, m.control, m.text, m.xdata_l, m.xdata_r));
  return f;
}
// Datagrams that must each be one TSL message of `version`.
inline Frames tsl_datagram_lines(const std::vector<std::vector<uint8_t>>& datagrams, int version) {
  Frames f;
  for (const auto& d : datagrams) {
    const qmxtest::TslDatagram m = qmxtest::tsl_decode_datagram(d, version);
    if (!m.error.empty()) {
      f.error = m.error;
      return f;
    }
    f.lines.push_back(version == 3 ? tsl31_line(m.message.address, m.message.control, m.message.text)
                                   : tsl40_line(m.message.address, m.message.control, m.message.text,
                                                m.message.xdata_l, m.message.xdata_r));
  }
  return f;
}
// TSL 5.0 packets, one line per display message.
inline Frames tsl5_datagram_lines(const std::vector<std::vector<uint8_t>>& datagrams) {
  Frames f;
  for (const auto& d : datagrams) {
    const qmxtest::Tsl5Packet p = qmxtest::tsl5_decode(d);
    if (!p.error.empty()) {
      f.error = p.error;
      return f;
    }
    if (p.flags != 0 || p.screen != 0) {
      f.error = "flags or screen set";
      return f;
    }
    for (const auto& m : p.messages) f.lines.push_back(tsl5_line(m.index, m.control, m.text));
  }
  return f;
}
// The lines of a decoded stream (its frames and fault), each frame through `line`.
template <typename Stream, typename Line>
Frames stream_lines(const Stream& s, Line line) {
  Frames f;
  f.error = s.error;
  for (const auto& m : s.frames) f.lines.push_back(line(m));
  return f;
}
inline Frames thomson_lines(const std::vector<uint8_t>& bytes) {
  return stream_lines(qmxtest::thomson_decode_stream(bytes),
                      [](const auto& m) { return thomson_line(m.id, m.section, m.text, m.tally2, m.tally1); });
}
inline Frames tdc_lines(const std::vector<uint8_t>& bytes) {
  return stream_lines(qmxtest::tdc_decode_stream(bytes), [](const auto& m) { return tdc_line(m.id, m.colour, m.text); });
}
inline Frames fora_lines(const std::vector<uint8_t>& bytes) {
  return stream_lines(qmxtest::fora_decode_stream(bytes),
                      [](const auto& m) { return fora_line(m.address, m.control, m.text, m.xdata1, m.xdata2); });
}

// The display language of the maker's serial displays, one line per message: a message
// starts at each address escape (%D, %<id>D) and at each ID or zero-ID message (%0S
// before the unit's address text %<n>U). A line holds the escapes as sent, the text
// with "%" doubled and raw bytes as {xx}. A stream cut inside its last message (still
// arriving) ends before it; anything else outside the grammar is the fault.
inline std::string rdu_token_text(const rdulang::Token& t) {
  std::string s;
  switch (t.kind) {
    case rdulang::Token::Escape:
      s = "%";
      if (t.minus) s += "-";
      if (t.has_number) s += std::to_string(t.number);
      s += t.letter;
      s += t.data;
      break;
    case rdulang::Token::Text:
      for (char c : t.data) s += c == '%' ? std::string("%%") : std::string(1, c);
      break;
    case rdulang::Token::Raw:
      for (unsigned char c : t.data) {
        char x[8];
        std::snprintf(x, sizeof x, "{%02x}", c);
        s += x;
      }
      break;
  }
  return s;
}
inline Frames rdu_lines(const std::vector<uint8_t>& bytes) {
  std::string s(bytes.begin(), bytes.end());
  rdulang::Decoded d = rdulang::decode(s, false);
  Frames f;
  if (!d.ok() && d.cut) {
    // The last escape is still on its way: read what came before it.
    d = rdulang::decode(s.substr(0, d.error_at), false);
  }
  if (!d.ok()) f.error = d.error + " at " + std::to_string(d.error_at);
  for (const rdulang::Message& m : d.messages) {
    std::string line;
    for (size_t i = 0; i < m.tokens.size(); ++i) {
      const rdulang::Token& t = m.tokens[i];
      const bool id_start = t.is('S') && t.has_number && t.number == 0 && !t.minus && i + 1 < m.tokens.size() &&
                            m.tokens[i + 1].is('U');
      if (id_start && !line.empty()) {
        f.lines.push_back(line);
        line.clear();
      }
      line += rdu_token_text(t);
    }
    if (!line.empty()) f.lines.push_back(line);
  }
  return f;
}

// The index of the first line from `from` that equals `line`; -1 when none.
inline long find_line(const Frames& f, size_t from, const std::string& line) {
  for (size_t i = from; i < f.lines.size(); ++i)
    if (f.lines[i] == line) return static_cast<long>(i);
  return -1;
}
// The lines from `from` on, for a failure message.
inline std::string lines_from(const Frames& f, size_t from, size_t most = 12) {
  std::string s;
  for (size_t i = from; i < f.lines.size() && i < from + most; ++i) s += "\n  " + f.lines[i];
  if (f.lines.size() > from + most) s += "\n  ... (" + std::to_string(f.lines.size() - from - most) + " more)";
  if (!f.error.empty()) s += "\n  fault: " + f.error;
  return s;
}

}  // namespace e2e
