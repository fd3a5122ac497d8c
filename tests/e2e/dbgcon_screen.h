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

// The page's title in the last full image after `from`: its first row up to the page
// number (column 59 on); empty while no full image has come.
inline std::string image_title(const std::string& text, size_t from) {
  const std::vector<std::string> rows = last_image(text, from);
  return rows.empty() ? std::string() : rows[0].substr(0, 58);
}

// Waits until a full image after `from` carries a title other than `before` (the page
// a key moved to drawn); its title, empty when none came within `ms`.
inline std::string next_title(qmxtest::TcpTextClient& term, size_t from, const std::string& before, long ms) {
  std::string title;
  wait_for(
      [&] {
        term.read_until("\x01never", 100, term.text().size());
        title = image_title(term.text(), from);
        return !title.empty() && title != before;
      },
      ms);
  return title != before ? title : std::string();
}

// The screen as the terminal shows it after all of `text`: full images, and the
// positioned writes ("ESC [ row ; col f", then the text) a page sends for what changed.
// Other escape sequences move nothing.
inline std::vector<std::string> terminal_screen(const std::string& text) {
  std::vector<std::string> rows(25, std::string(80, ' '));
  size_t row = 0, col = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\x1b') {
      if (i + 1 < text.size() && text[i + 1] == 'c') {
        rows.assign(25, std::string(80, ' '));
        row = col = 0;
        ++i;
        continue;
      }
      if (i + 1 >= text.size() || text[i + 1] != '[') continue;
      size_t j = i + 2;
      int args[2] = {0, 0};
      int n = 0;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) {
        if (text[j] == ';') n = n < 1 ? n + 1 : n;
        else args[n] = args[n] * 10 + (text[j] - '0');
        ++j;
      }
      if (j >= text.size()) break;
      if (text[j] == 'H' || text[j] == 'f') {
        row = args[0] > 0 ? static_cast<size_t>(args[0] - 1) : 0;
        col = args[1] > 0 ? static_cast<size_t>(args[1] - 1) : 0;
      } else if (text[j] == 'J' && args[0] == 2) {
        rows.assign(25, std::string(80, ' '));
      }
      i = j;
      continue;
    }
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      ++row;
    } else if (static_cast<unsigned char>(c) >= 0x20 && row < rows.size() && col < 80) {
      rows[row][col++] = c;
    }
  }
  return rows;
}

// TRUE once the screen holds `want` on some row.
inline bool screen_holds(qmxtest::TcpTextClient& term, const std::string& want, long ms) {
  return wait_for(
      [&] {
        term.read_until("\x01never", 100, term.text().size());
        for (const std::string& r : terminal_screen(term.text()))
          if (r.find(want) != std::string::npos) return true;
        return false;
      },
      ms);
}

// The screen as text, one row a line, for failure messages.
inline std::string screen_text(const qmxtest::TcpTextClient& term) {
  std::string out;
  for (const std::string& r : terminal_screen(term.text())) out += r + "|\n";
  return out;
}

// The last image as text, one row a line, for failure messages.
inline std::string image_text(const qmxtest::TcpTextClient& term, size_t from) {
  std::string out;
  for (const std::string& r : last_image(term.text(), from)) out += r + "|\n";
  return out;
}

}  // namespace e2e
