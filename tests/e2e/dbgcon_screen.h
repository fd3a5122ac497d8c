// The debug console as the remote terminal on port 10001 shows it: keys as the
// terminal sends them, and the full screen images the unit sends while a debug page is
// on show ("ESC [ H", then the rows joined by CR LF).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_unit.h"
#include "support/tcp_text_client.h"

namespace e2e {

inline const std::string kVt100Start = "\x1b" "c" "\x1b[2J" "\x1b[r" "\x1b[7h";
inline const std::string kImageStart = "\x1b[H";

// An extended key (1000 + PC key code) as the terminal sends it: ESC, then the
// prefix E0 and the key code in hex.
inline std::string terminal_key(int code) {
  char text[8];
  snprintf(text, sizeof text, "\x1b" "E0%02X", static_cast<unsigned>(code - 1000));
  return text;
}

// The rows of the last complete screen image received at or after `from` (an image
// still arriving is passed over for the one before it).
inline std::vector<std::string> last_image(const std::string& text, size_t from) {
  size_t start = text.rfind(kImageStart);
  while (start != std::string::npos && start >= from) {
    std::vector<std::string> rows;
    size_t at = start + kImageStart.size();
    while (rows.size() < 25) {
      const size_t end = text.find("\r\n", at);
      const size_t next = text.find(kImageStart, at);
      if (end == std::string::npos || (next != std::string::npos && next < end)) break;
      rows.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    if (rows.size() >= 24 && rows[23].size() == 80) return rows;
    if (start == 0) break;
    start = text.rfind(kImageStart, start - 1);
  }
  return {};
}

// TRUE once the last full image after `from` holds `want` in `row` (0-based).
inline bool image_shows(qmxtest::TcpTextClient& term, size_t from, int row, const std::string& want, long ms) {
  return wait_for(
      [&] {
        term.read_until("\x01never", 100, term.text().size());
        const std::vector<std::string> rows = last_image(term.text(), from);
        return static_cast<int>(rows.size()) > row && rows[static_cast<size_t>(row)].find(want) != std::string::npos;
      },
      ms);
}

// The last image as text, one row a line, for failure messages.
inline std::string image_text(const qmxtest::TcpTextClient& term, size_t from) {
  std::string out;
  for (const std::string& r : last_image(term.text(), from)) out += r + "|\n";
  return out;
}

}  // namespace e2e
