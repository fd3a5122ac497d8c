// Kaleido multiviewers over serial: the console's rendering of a window's result text
// (see kldo.h): colour codes become the console's colour codes, the codes the console
// does not show are dropped.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "drivers/multiviewer/kldo.h"

namespace kldo {

namespace {

enum KLDO_TXT_KIND { KLDO_TXT_COLOUR, KLDO_TXT_SKIP };
enum KLDO_TXT_STEP { KLDO_TXT_IDLE, KLDO_TXT_FINDLP, KLDO_TXT_FINDPARAM, KLDO_TXT_GETPARAM, KLDO_TXT_FINDRP };

// The console colour code of a window colour value (row: background, column: text).
BYTE kldo_txt_colour(WORD value) {
  static const BYTE kldo_txt_head[4][4] = {{0, 1, 2, 3}, {1, 0, 1, 1}, {2, 1, 0, 3}, {3, 1, 3, 0}};
  static const BYTE kldo_txt_rest[4] = {2, 1, 2, 3};  // rows 0-3 beyond column 3
  static const BYTE kldo_txt_low[4] = {1, 1, 2, 3};   // rows 4-15, columns 0-3
  const WORD row = value >> 4;
  const WORD col = value & 15;
  if (row < 4) return col < 4 ? kldo_txt_head[row][col] : kldo_txt_rest[row];
  if (col == row) return 0;
  return col < 4 ? kldo_txt_low[col] : 2;
}

bool kldo_txt_is(char c, char lower) { return std::tolower(static_cast<unsigned char>(c)) == lower; }

}  // namespace

WORD kaleido_text_copy(PPORT, char* dst, const char* src, WORD dst_length) {
  if (dst_length == 0) return 0;
  WORD n = 0;
  auto room = [&]() { return static_cast<WORD>(dst_length - n); };
  // Writes text when it fits in the room left, keeping the terminator's place.
  auto write = [&](const char* text, size_t len) {
    const size_t fit = std::min<size_t>(len, dst_length - 1u - n);
    std::memcpy(dst + n, text, fit);
    n = static_cast<WORD>(n + fit);
  };
  write("AJ(1)", 5);
  KLDO_TXT_STEP step = KLDO_TXT_IDLE;
  KLDO_TXT_KIND kind = KLDO_TXT_COLOUR;
  const char* start = src;
  WORD value = 0;
  bool error = false;
  // The open code's text up to `at` goes out unchanged; false when it does not fit.
  auto unwind = [&](const char* at) {
    const size_t len = static_cast<size_t>(at - start);
    if (room() < len + 1) return false;
    write(start, len);
    step = KLDO_TXT_IDLE;
    return true;
  };
  const char* p = src;
  while (*p != '\0' && n < dst_length - 1 && !error) {
    const char ch = *p;
    bool again = false;
    switch (step) {
      case KLDO_TXT_IDLE:
        start = p;
        if (kldo_txt_is(ch, 'a') && kldo_txt_is(p[1], 'c')) {
          kind = KLDO_TXT_COLOUR;
          value = 0;
          step = KLDO_TXT_FINDLP;
          p += 2;
        } else if (kldo_txt_is(ch, 'a') && p[1] != '\0' && std::strchr("jJgGfFtT", p[1]) != nullptr) {
          kind = KLDO_TXT_SKIP;
          step = KLDO_TXT_FINDLP;
          p += 2;
        } else if ((kldo_txt_is(ch, 'g') && kldo_txt_is(p[1], 'c')) || (kldo_txt_is(ch, 's') && kldo_txt_is(p[1], 'p'))) {
          kind = KLDO_TXT_SKIP;
          step = KLDO_TXT_FINDLP;
          p += 2;
        } else if ((kldo_txt_is(ch, 'd') && kldo_txt_is(p[1], 'u') && kldo_txt_is(p[2], 'r')) ||
                   (kldo_txt_is(ch, 'l') && kldo_txt_is(p[1], 'i') && kldo_txt_is(p[2], 'n'))) {
          kind = KLDO_TXT_SKIP;
          step = KLDO_TXT_FINDLP;
          p += 3;
        } else {
          write(&ch, 1);
          ++p;
        }
        continue;
      case KLDO_TXT_FINDLP:
        if (ch == '(')
          step = KLDO_TXT_FINDPARAM;
        else if (ch != ' ')
          again = true;
        break;
      case KLDO_TXT_FINDPARAM:
        if (kind == KLDO_TXT_SKIP) {
          if (ch == ')') step = KLDO_TXT_IDLE;
        } else if (ch >= '0' && ch <= '9') {
          value = static_cast<WORD>(ch - '0');
          step = KLDO_TXT_GETPARAM;
        } else if (ch == ' ') {
          write(&ch, 1);
        } else {
          again = true;
        }
        break;
      case KLDO_TXT_GETPARAM:
      case KLDO_TXT_FINDRP:
        if (step == KLDO_TXT_GETPARAM && ch >= '0' && ch <= '9') {
          value = static_cast<WORD>(value * 10 + (ch - '0'));
        } else if (ch == ')') {
          const size_t code_len = static_cast<size_t>(p + 1 - start);
          if (room() < code_len) {
            error = true;
            continue;
          }
          if (value <= 255) {
            char code[16] = "";
            const int len = std::snprintf(code, sizeof code, "AC(%d)", kldo_txt_colour(value));
            write(code, static_cast<size_t>(len));
          }
          step = KLDO_TXT_IDLE;
        } else if (ch == ' ') {
          if (step == KLDO_TXT_GETPARAM) step = KLDO_TXT_FINDRP;
          else write(&ch, 1);
        } else if (step == KLDO_TXT_GETPARAM) {
          write(&ch, 1);
        } else {
          again = true;
        }
        break;
    }
    if (again) {
      if (!unwind(p)) error = true;
      continue;
    }
    ++p;
  }
  if (step != KLDO_TXT_IDLE && !error) unwind(p);
  // The count is of the characters in dst: never the terminator's place.
  dst[n] = '\0';
  return n;
}

}  // namespace kldo
