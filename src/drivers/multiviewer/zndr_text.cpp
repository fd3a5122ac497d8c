// Zandar multiviewer driver: the text of a PIP as the configuration console's status
// report shows it: a leading console colour code for the display's colours, the text
// through the display's character filter, its colour codes turned into console codes
// and every other display code removed (see zndr.h).
#include <cctype>
#include <cstring>

#include "drivers/multiviewer/zndr.h"

namespace {

const char* zndr_txt_code_of(BYTE colour) {
  switch (colour) {
    case 27: case 119: return "AC(3)";
    case 69: case 84: return "AC(1)";
    case 41: case 55: case 98: return "AC(2)";
    default: return nullptr;
  }
}

char zndr_txt_lower(char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); }

}  // namespace

bool zndr_text_keep(char ch) {
  const unsigned char u = static_cast<unsigned char>(ch);
  return std::isalnum(u) || ch == ' ' || ch == '+' || ch == ',' || ch == '-' || ch == '.' || ch == '/';
}

WORD set_console_text_colour(char* buffer, WORD length, BYTE fg, BYTE bg) {
  if (length <= 9) return 0;
  const char* code = zndr_txt_code_of(fg);
  if (!code) code = zndr_txt_code_of(bg);
  if (!code) code = "AC(2)";
  const size_t n = std::strlen(code);
  std::memcpy(buffer, code, n + 1);
  return static_cast<WORD>(n);
}

WORD zandar_text_copy(WORD, char* dst, const char* src, WORD dst_length, SDVIDX statdev_index) {
  if (!dst || dst_length == 0) return 0;
  if (!src) src = "";
  BYTE fg = ZNDR_FG_DEFAULT;
  BYTE bg = ZNDR_BG_DEFAULT;
  zndr_cmdvar_colours(statdev_index, &fg, &bg);
  WORD w = set_console_text_colour(dst, static_cast<WORD>(dst_length - 1), fg, bg);

  enum { TEXT, LETTERS, REMOVE, AC_OPEN, AC_NUM, AC_AFTER } state = TEXT;
  bool ac = false;
  bool ended = false;
  const char* code = nullptr;
  const char* s = src;
  BYTE number = 0;
  // The code's source characters so far, unfiltered; false when they do not fit.
  auto literal = [&](const char* to) {
    const size_t n = static_cast<size_t>(to - code);
    if (n > static_cast<size_t>(dst_length - w)) {
      ended = true;
      return;
    }
    std::memcpy(dst + w, code, n);
    w = static_cast<WORD>(w + n);
    state = TEXT;
  };
  auto colour = [&]() {
    const size_t room = static_cast<size_t>(dst_length - w);
    if (room < static_cast<size_t>(s + 1 - code)) {
      ended = true;
      return;
    }
    char buffer[16] = {};
    const WORD n = set_console_text_colour(buffer, static_cast<WORD>(room - 1), number, 255);
    std::memcpy(dst + w, buffer, n);
    w = static_cast<WORD>(w + n);
    state = TEXT;
  };
  while (*s && w < dst_length && !ended) {
    const char ch = *s;
    switch (state) {
      case TEXT: {
        const char a = zndr_txt_lower(ch);
        const char b = ch ? zndr_txt_lower(s[1]) : '\0';
        const char c = b ? zndr_txt_lower(s[2]) : '\0';
        if (a == 'a' && b == 'c') {
          ac = true;
          code = s;
          s += 2;
          state = LETTERS;
        } else if ((a == 'a' && (b == 'j' || b == 'g' || b == 'f' || b == 't')) || (a == 'g' && b == 'c') ||
                   (a == 's' && b == 'p')) {
          ac = false;
          code = s;
          s += 2;
          state = LETTERS;
        } else if ((a == 'd' && b == 'u' && c == 'r') || (a == 'l' && b == 'i' && c == 'n')) {
          ac = false;
          code = s;
          s += 3;
          state = LETTERS;
        } else {
          if (zndr_text_keep(ch)) dst[w++] = ch;
          ++s;
        }
        break;
      }
      case LETTERS:
        if (ch == '(') {
          ++s;
          state = ac ? AC_OPEN : REMOVE;
        } else if (ch == ' ') {
          ++s;
        } else {
          literal(s);
        }
        break;
      case REMOVE:
        if (ch == ')') state = TEXT;
        ++s;
        break;
      case AC_OPEN:
        if (std::isdigit(static_cast<unsigned char>(ch))) {
          number = static_cast<BYTE>(ch - '0');
          state = AC_NUM;
          ++s;
        } else if (ch == ' ') {
          dst[w++] = ch;
          ++s;
        } else {
          literal(s);
        }
        break;
      case AC_NUM:
        if (std::isdigit(static_cast<unsigned char>(ch))) {
          number = static_cast<BYTE>(number * 10 + (ch - '0'));
        } else if (ch == ')') {
          colour();
        } else if (ch == ' ') {
          state = AC_AFTER;
        } else {
          dst[w++] = ch;
        }
        if (!ended) ++s;
        break;
      case AC_AFTER:
        if (ch == ')') {
          colour();
          if (!ended) ++s;
        } else if (ch == ' ') {
          dst[w++] = ch;
          ++s;
        } else {
          literal(s);
        }
        break;
    }
  }
  // A code still open at the end, a removed one included ("AJ(1"), is shown as the text
  // it is.
  if (!ended && state != TEXT && w < dst_length) literal(s);
  if (w < dst_length)
    dst[w] = '\0';
  else
    dst[dst_length - 1] = '\0';
  return w;
}
