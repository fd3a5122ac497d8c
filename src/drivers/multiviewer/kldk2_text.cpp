// Kaleido-K2 / Alto frame text for the console's status report: the text drawn as the
// multiviewer tile shows it, tally lamps left and right of the centred body.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "drivers/multiviewer/kldk2_internal.h"
#include "platform/report.h"

namespace {

constexpr size_t kKldk2textBody = 256;  // body buffer: 255 characters and NUL
constexpr size_t kKldk2textRun = 255;   // longest run from a code name to the current character
constexpr int kKldk2textLamps = 16;
constexpr WORD kKldk2textLampLine = 16;

enum Kldk2textKind { KLDK2TEXT_NONE, KLDK2TEXT_COLOUR, KLDK2TEXT_LINE, KLDK2TEXT_DROPPED };

bool kldk2text_is(const char* p, const char* name) {
  for (; *name != '\0'; ++p, ++name)
    if (std::toupper(static_cast<unsigned char>(*p)) != *name) return false;
  return true;
}
bool kldk2text_digit(char c) { return c >= '0' && c <= '9'; }

struct Kldk2textPass {
  char body[kKldk2textBody] = {};
  size_t length = 0;
  bool error = false;
  // Appends text; false (and the error flag) when it does not fit.
  bool append(const char* text, size_t n) {
    if (length + n > kKldk2textBody - 1) {
      error = true;
      return false;
    }
    std::memcpy(body + length, text, n);
    length += n;
    return true;
  }
};

// Appends one piece with its terminator into the room left of dst; false when it does not fit.
bool kldk2text_piece(char* dst, WORD dst_length, size_t& written, const char* piece) {
  const size_t n = std::strlen(piece);
  if (written + n + 1 > dst_length) return false;
  std::memcpy(dst + written, piece, n + 1);
  written += n;
  return true;
}

}  // namespace

WORD kldk2_text_copy(PPORT, char* dst, const char* src, WORD dst_length) {
  if (dst_length > 0) dst[0] = '\0';
  if (dst == nullptr || src == nullptr || dst_length == 0) return 0;
  Kldk2textPass pass;
  Kldk2textKind kind = KLDK2TEXT_NONE;
  const char* name = src;  // the start of the last code name
  unsigned argument = 0;
  WORD line = 0;
  int lamps[kKldk2textLamps] = {};
  int lamp_count = 0;
  int state = 0;
  const char* p = src;
  // The text from the last code name to p, copied as text; false ends the pass.
  auto copy_pending = [&]() -> bool {
    if (!pass.append(name, static_cast<size_t>(p - name))) return false;
    kind = KLDK2TEXT_NONE;
    state = 0;
    return true;
  };
  while (*p != '\0' && pass.length < kKldk2textBody) {
    if (static_cast<size_t>(p - name) > kKldk2textRun) {
      kldk2_report(RPT_SOFTWARE, "kldk2_text_copy source overflow", __LINE__);
      dst[0] = '\0';
      return 0;
    }
    if (pass.length >= kKldk2textBody - 1 && state == 0 && line != kKldk2textLampLine) {
      // One more body character would leave no room for the terminator.
      kldk2_report(RPT_SOFTWARE, "kldk2_text_copy dest overflow", __LINE__);
      dst[0] = '\0';
      return 0;
    }
    const char c = *p;
    if (state == 0) {
      if (kldk2text_is(p, "AC")) {
        kind = KLDK2TEXT_COLOUR, name = p, p += 2, state = 1;
      } else if (kldk2text_is(p, "LIN")) {
        kind = KLDK2TEXT_LINE, name = p, p += 3, state = 1;
      } else if ((c == 'A' || c == 'a') && (kldk2text_is(p, "AJ") || kldk2text_is(p, "AG") ||
                                            kldk2text_is(p, "AF") || kldk2text_is(p, "AT"))) {
        kind = KLDK2TEXT_DROPPED, name = p, p += 2, state = 1;
      } else if (kldk2text_is(p, "GC") || kldk2text_is(p, "SP")) {
        kind = KLDK2TEXT_DROPPED, name = p, p += 2, state = 1;
      } else if (line == kKldk2textLampLine) {
        if (kind != KLDK2TEXT_LINE) {
          pass.error = true;
          break;
        }
        state = 5;
      } else {
        pass.body[pass.length++] = c;
        ++p;
      }
      continue;
    }
    if (state == 1) {
      if (c == '(') {
        state = 2, ++p;
      } else if (c == ' ') {
        ++p;
      } else if (!copy_pending()) {
        break;
      }
      continue;
    }
    if (state == 2) {
      if (kind == KLDK2TEXT_DROPPED) {
        if (c == ')') kind = KLDK2TEXT_NONE, state = 0;
        ++p;
      } else if (kldk2text_digit(c)) {
        argument = static_cast<unsigned>(c - '0'), state = 3, ++p;
      } else if (c == ' ') {
        if (!pass.append(" ", 1)) break;
        ++p;
      } else if (!copy_pending()) {
        break;
      }
      continue;
    }
    if (state == 3 || state == 4) {
      if (state == 3 && kldk2text_digit(c)) {
        argument = (argument * 10 + static_cast<unsigned>(c - '0')) & 0xFFFF;
        ++p;
      } else if (c == ')') {
        if (kind == KLDK2TEXT_COLOUR) {
          char code[16] = "";
          if (argument <= 255) snprintf(code, sizeof code, "AC(%u)", argument % 4);
          if (!pass.append(code, std::strlen(code))) break;
          kind = KLDK2TEXT_NONE, state = 0;
        } else if (state == 3 && argument == kKldk2textLampLine) {
          line = kKldk2textLampLine, state = 5;
        } else {
          // Blanks after the argument close the line without opening the lamp section.
          line = state == 3 ? static_cast<WORD>(argument) : 0;
          kind = KLDK2TEXT_NONE, state = 0;
        }
        ++p;
      } else if (c == ' ') {
        if (state == 3) {
          state = 4;
        } else if (!pass.append(" ", 1)) break;
        ++p;
      } else if (state == 3) {
        if (!pass.append(&c, 1)) break;
        ++p;
      } else if (!copy_pending()) {
        break;
      }
      continue;
    }
    // The lamp section: a lamp number, "=", then its value.
    if (state == 5) {
      if (kldk2text_digit(c)) state = 6;
      ++p;
    } else if (state == 6) {
      if (c == '=') state = 7;
      ++p;
    } else {
      if (kldk2text_digit(c)) {
        if (lamp_count < kKldk2textLamps) lamps[lamp_count++] = c - '0';
        state = 0;
      }
      ++p;
    }
  }
  if (pass.length >= kKldk2textBody) {
    kldk2_report(RPT_SOFTWARE, "kldk2_text_copy dest overflow", __LINE__);
    dst[0] = '\0';
    return 0;
  }
  if (state != 0 && !pass.error) {
    // An unfinished code, or a lamp section cut short, shows as typed.
    pass.append(name, std::strlen(name));
  }
  pass.body[pass.length] = '\0';

  size_t written = 0;
  bool fits = kldk2text_piece(dst, dst_length, written, "AJ(0)");
  char lamp[40];
  for (int i = 0; fits && i < lamp_count; i += 2) {
    snprintf(lamp, sizeof lamp, "AF(16)AC(%u)CHR(219)", static_cast<unsigned>(lamps[i]));
    fits = kldk2text_piece(dst, dst_length, written, lamp);
    if (fits && i + 2 < lamp_count) fits = kldk2text_piece(dst, dst_length, written, "AF(0) ");
  }
  fits = fits && kldk2text_piece(dst, dst_length, written, "AC(2)AJ(1)");
  fits = fits && kldk2text_piece(dst, dst_length, written, pass.body);
  fits = fits && kldk2text_piece(dst, dst_length, written, "AJ(2)");
  for (int i = 1; fits && i < lamp_count; i += 2) {
    snprintf(lamp, sizeof lamp, "AF(16)AC(%u)CHR(219)", static_cast<unsigned>(lamps[i]));
    fits = kldk2text_piece(dst, dst_length, written, lamp);
    if (fits && i + 2 < lamp_count) fits = kldk2text_piece(dst, dst_length, written, "AF(0) ");
  }
  if (!fits) {
    dst[0] = '\0';
    return 0;
  }
  return static_cast<WORD>(written);
}
