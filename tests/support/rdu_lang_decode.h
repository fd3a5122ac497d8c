// Strict reader of the display units' message language, for tests: a byte stream cut
// into messages at each address escape (%D, %<id>D, %-<id>D), each message a list of
// escapes, text runs and raw control bytes. Anything outside the grammar is the
// stream's fault: decoding stops there with the offset and a reason.
//
// Grammar: text 0x20-0x7E except "%" ("%%" is a text "%"); an escape "%", an optional
// "-", a decimal number without leading zeros (or none), one letter; %<n>U, %<n>Q and
// %<n>L carry n characters (address text, lower-case hex, upper-case hex), %<v>V 13
// characters; raw bytes 0x01-0x1F and 0x80-0xC4; in a transmit buffer (not on the
// line) also the pause bytes 0xFD and 0xFE.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace rdulang {

struct Token {
  enum Kind { Escape, Text, Raw } kind = Text;
  bool minus = false;       // escape: "-" before the number
  bool has_number = false;  // escape: a number was given
  unsigned long number = 0;
  char letter = 0;
  std::string data;  // text (decoded), raw bytes, or the payload of U, Q, L, V

  bool is(char l) const { return kind == Escape && letter == l; }
};

struct Message {
  std::vector<Token> tokens;  // the first is the address escape, except for a prefix
};

struct Decoded {
  std::vector<Message> messages;
  std::string error;        // empty when the whole stream is in the grammar
  size_t error_at = 0;
  bool cut = false;         // the error is only the stream's end inside an escape
  bool ok() const { return error.empty(); }
};

inline bool raw_byte(unsigned char b, bool buffer) {
  if (b >= 0x01 && b <= 0x1F) return true;
  if (b >= 0x80 && b <= 0xC4) return true;
  return buffer && (b == 0xFD || b == 0xFE);
}

// Decodes `bytes`; `buffer` allows the transmitter's pause bytes.
inline Decoded decode(const std::string& bytes, bool buffer = false) {
  Decoded out;
  auto fail = [&](size_t at, const std::string& why, bool cut = false) {
    out.error = why;
    out.error_at = at;
    out.cut = cut;
    return out;
  };
  auto current = [&]() -> Message& {
    if (out.messages.empty()) out.messages.emplace_back();
    return out.messages.back();
  };
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b == '%') {
      if (i + 1 < bytes.size() && bytes[i + 1] == '%') {
        Message& m = current();
        if (m.tokens.empty() || m.tokens.back().kind != Token::Text) m.tokens.push_back(Token{});
        m.tokens.back().data += '%';
        i += 2;
        continue;
      }
      Token t;
      t.kind = Token::Escape;
      size_t j = i + 1;
      if (j < bytes.size() && bytes[j] == '-') {
        t.minus = true;
        ++j;
      }
      const size_t digits = j;
      while (j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[j]))) {
        t.number = t.number * 10 + static_cast<unsigned long>(bytes[j] - '0');
        if (t.number > 0xFFFFFFFFul) return fail(i, "number too large");
        ++j;
      }
      t.has_number = j > digits;
      if (j >= bytes.size()) return fail(i, "escape cut short", true);
      if (j - digits > 1 && bytes[digits] == '0') return fail(i, "leading zero");
      if (t.minus && !t.has_number) return fail(i, "\"-\" without a number");
      if (j >= bytes.size() || !std::isalpha(static_cast<unsigned char>(bytes[j])))
        return fail(i, "escape without its letter");
      t.letter = bytes[j];
      ++j;
      size_t payload = 0;
      if (t.letter == 'U' || t.letter == 'Q' || t.letter == 'L') {
        if (!t.has_number) return fail(i, "payload escape without its count");
        payload = t.number;
      } else if (t.letter == 'V') {
        payload = 13;
      }
      if (j + payload > bytes.size()) {
        // What arrived of the payload must still be good.
        for (size_t k = j; k < bytes.size(); ++k) {
          const unsigned char u = static_cast<unsigned char>(bytes[k]);
          if (t.letter == 'L' ? !(std::isdigit(u) || (u >= 'A' && u <= 'F'))
              : t.letter == 'Q' ? !(std::isdigit(u) || (u >= 'a' && u <= 'f'))
                                : !(u >= 0x20 && u <= 0x7E))
            return fail(i, "bad payload character");
        }
        return fail(i, "payload cut short", true);
      }
      t.data = bytes.substr(j, payload);
      for (char ch : t.data) {
        const unsigned char u = static_cast<unsigned char>(ch);
        const bool good = t.letter == 'L'   ? (std::isdigit(u) || (u >= 'A' && u <= 'F'))
                          : t.letter == 'Q' ? (std::isdigit(u) || (u >= 'a' && u <= 'f'))
                                            : (u >= 0x20 && u <= 0x7E);
        if (!good) return fail(i, "bad payload character");
      }
      j += payload;
      if (t.letter == 'D') out.messages.emplace_back();
      current().tokens.push_back(t);
      i = j;
      continue;
    }
    if (b >= 0x20 && b <= 0x7E) {
      Message& m = current();
      if (m.tokens.empty() || m.tokens.back().kind != Token::Text) m.tokens.push_back(Token{});
      m.tokens.back().data += static_cast<char>(b);
      ++i;
      continue;
    }
    if (raw_byte(b, buffer)) {
      Message& m = current();
      if (m.tokens.empty() || m.tokens.back().kind != Token::Raw) {
        Token t;
        t.kind = Token::Raw;
        m.tokens.push_back(t);
      }
      m.tokens.back().data += static_cast<char>(b);
      ++i;
      continue;
    }
    char why[32];
    std::snprintf(why, sizeof why, "byte %02X outside the language", b);
    return fail(i, why);
  }
  return out;
}

// A readable form of a stream: escapes and text as sent, raw bytes as {xx}.
inline std::string show(const std::string& bytes) {
  std::string s;
  for (char ch : bytes) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b <= 0x7E) {
      s += static_cast<char>(b);
    } else {
      char x[8];
      std::snprintf(x, sizeof x, "{%02x}", b);
      s += x;
    }
  }
  return s;
}

}  // namespace rdulang
