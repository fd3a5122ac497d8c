// Avenue frame driver: the texts. A device's command variable and result text become
// the values of one output (the AC and AJ display codes taken out of the text), and
// the text the configuration console reports for a device (see avenue.h).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "drivers/multiviewer/avenue.h"
#include "statdev/statdev.h"
#include "statdev/statdev_cmdvar.h"

namespace {

// Turns a device's command variable and text into an output's text, colour, tallies and
// justification, and renders the same input as one bounded string for display. Both text paths
// walk the source with a small state machine: a keyword opens a possible code, later states read
// its parenthesis and number, and a code that breaks off is put back as plain text from its
// remembered start. One helper splits the command variable for both paths. The buffers belong to
// the caller, and avenue_disable is the state that outlives a call.
constexpr size_t avenue_txt_buffer = sizeof(AVENUE_OUTPUT::text);  // 300
constexpr size_t avenue_txt_limit = avenue_txt_buffer - 1;          // 299 characters: a parse error
constexpr size_t avenue_txt_cmdvar = 120;
// Console colour numbers of the text colours 0-3.
constexpr int avenue_txt_colour_map[4] = {2, 3, 2, 1};

// FINDKW means plain text is being read; the other two name the code being read.
enum AVENUE_TXT_KIND { AVENUE_TXT_FINDKW, AVENUE_TXT_COLOUR, AVENUE_TXT_JUSTIFY };
// Has a meaning only while the kind is not FINDKW; it is set back to FINDLP whenever a keyword is
// found.
enum AVENUE_TXT_STATE {
  AVENUE_TXT_FINDLP,
  AVENUE_TXT_FINDPARAM1,
  AVENUE_TXT_GETPARAM1,
  AVENUE_TXT_FINDRP,
};

// The second argument must be lower case. The cast is needed because tolower is undefined for
// negative char values.
bool avenue_txt_is(char c, char lower) { return std::tolower(static_cast<unsigned char>(c)) == lower; }
bool avenue_txt_digit(char c) { return c >= '0' && c <= '9'; }

// The command variable's fields separated by semicolons: the number of each field's
// digits, or -1 for a field without digits; at most three.
int avenue_txt_fields(const char* cmdvar, long fields[3]) {
  // Characters that are neither digits nor semicolons are skipped, so "1a2" reads as 12. "5;;12"
  // gives 5, -1, 12 and a count of 3; an empty string gives one field of -1. The mask keeps each
  // value within 16 bits at every step, so 70000 ends as 4464 and the long cannot overflow.
  int count = 0;
  const char* at = cmdvar;
  while (count < 3) {
    long value = -1;
    for (; *at && *at != ';'; ++at)
      if (avenue_txt_digit(*at)) value = ((value < 0 ? 0 : value) * 10 + (*at - '0')) & 0xFFFF;
    fields[count++] = value;
    if (*at != ';') break;
    ++at;
  }
  return count;
}

}  // namespace

void avenue_cmdvar_apply(const char* cmdvar, SDVIDX device, AVENUE_OUTPUT* out) {
  const MEMIDX low = static_cast<MEMIDX>(device & 0xFFFF);
  bool stop = std::strlen(cmdvar) == 4;
  for (size_t i = 0; stop && i < 4; ++i) stop = std::toupper(static_cast<unsigned char>(cmdvar[i])) == "STOP"[i];
  // Set by the first device that reads "STOP"; lifted only by that device.
  MEMIDX expected = stop ? 0xFFFF : low;
  // Device 7's "STOP" changes 0xFFFF to 7. While 7 is stored, a "STOP" or any other text from
  // device 9 finds neither of its expected values and changes nothing, so a failed exchange is a
  // normal outcome and its result is not tested.
  avenue_disable.compare_exchange_strong(expected, stop ? low : static_cast<MEMIDX>(0xFFFF));
  long fields[3] = {-1, -1, -1};
  const int count = avenue_txt_fields(cmdvar, fields);
  // "5;6;2" gives tally A 5, colour 6 & 3 = 2 and tally B 2. A field that is absent or has no
  // digits leaves the output's value as it was, which is also what "STOP" does to all three.
  if (count > 0 && fields[0] >= 0) out->tallyA = static_cast<WORD>(fields[0]);
  if (count > 1 && fields[1] >= 0) out->text_colour = static_cast<WORD>(fields[1] & 3);
  if (count > 2 && fields[2] >= 0) out->tallyB = static_cast<WORD>(fields[2]);
}

void avenue_text_convert(const char* src, WORD size, AVENUE_OUTPUT* out) {
  char* text = out->text;
  size_t n = 0;
  size_t i = 0;
  size_t start = 0;
  AVENUE_TXT_KIND kind = AVENUE_TXT_FINDKW;
  AVENUE_TXT_STATE state = AVENUE_TXT_FINDLP;
  WORD colour = 192;
  WORD candidate = 0;
  bool failed = false;
  while (src[i] && n < avenue_txt_limit && !failed) {
    const char c = src[i];
    if (kind == AVENUE_TXT_FINDKW) {
      // Looking one character ahead stays inside the string, because src[i] is not the terminator
      // here.
      if (avenue_txt_is(c, 'a') && (avenue_txt_is(src[i + 1], 'c') || avenue_txt_is(src[i + 1], 'j'))) {
        kind = avenue_txt_is(src[i + 1], 'c') ? AVENUE_TXT_COLOUR : AVENUE_TXT_JUSTIFY;
        start = i;
        i += 2;
        state = AVENUE_TXT_FINDLP;
      } else {
        text[n++] = c;
        ++i;
      }
      continue;
    }
    bool literal = false;
    switch (state) {
      case AVENUE_TXT_FINDLP:
        if (c == '(') {
          state = AVENUE_TXT_FINDPARAM1;
          ++i;
        } else if (c == ' ') {
          ++i;
        } else {
          literal = true;
        }
        break;
      case AVENUE_TXT_FINDPARAM1:
        if (avenue_txt_digit(c)) {
          if (kind == AVENUE_TXT_COLOUR) {
            colour = static_cast<WORD>(c - '0');
            state = AVENUE_TXT_GETPARAM1;
          } else {
            // One digit is all this code takes. In "AJ(12)" the 2 arrives where the closing
            // parenthesis is expected, so "AJ(1" goes back as text, "2)" follows, and the
            // justification is unchanged.
            candidate = static_cast<WORD>(c - '0');
            state = AVENUE_TXT_FINDRP;
          }
          ++i;
        } else if (c == ' ') {
          text[n++] = c;
          ++i;
        } else {
          literal = true;
        }
        break;
      case AVENUE_TXT_GETPARAM1:
        if (avenue_txt_digit(c)) {
          // The cut to 16 bits does not disturb the result, since no more than the low eight bits
          // are used later.
          colour = static_cast<WORD>(colour * 10 + (c - '0'));
          ++i;
        } else if (c == ')') {
          out->text_colour = colour & 3;
          kind = AVENUE_TXT_FINDKW;
          ++i;
        } else if (c == ' ') {
          state = AVENUE_TXT_FINDRP;
          ++i;
        } else {
          text[n++] = c;
          ++i;
        }
        break;
      case AVENUE_TXT_FINDRP:
        if (c == ')') {
          if (kind == AVENUE_TXT_COLOUR) {
            // The number is packed: bits 0-1 the colour, bits 2-4 tally A, bits 5-7 tally B.
            // "AC(37 )" gives colour 1, tally A 1 and tally B 1. This branch is reached when a
            // space follows the digits; "AC(37)" ends in the state before and sets the colour
            // alone.
            out->text_colour = colour & 3;
            out->tallyA = (colour >> 2) & 7;
            out->tallyB = (colour >> 5) & 7;
          } else if (candidate <= 2) {
            // A larger digit, as in "AJ(7)", is still taken out of the text but changes nothing.
            out->justification = candidate;
          }
          kind = AVENUE_TXT_FINDKW;
          ++i;
        } else if (c == ' ') {
          text[n++] = c;
          ++i;
        } else {
          literal = true;
        }
        break;
    }
    if (literal) {
      // The code's characters so far are text; this character is read again as text.
      const size_t length = i - start;
      // The strict comparison keeps one byte for the terminator.
      if (n + length < avenue_txt_buffer) {
        std::memcpy(text + n, src + start, length);
        n += length;
      } else {
        failed = true;
      }
      kind = AVENUE_TXT_FINDKW;
    }
  }
  // The source ended inside a code. Its values were not applied, as that happens at the closing
  // parenthesis, so its characters are kept as text: "12AC(3" stays whole.
  if (!failed && kind != AVENUE_TXT_FINDKW) {
    const size_t length = i - start;
    if (n + length < avenue_txt_buffer) {
      std::memcpy(text + n, src + start, length);
      n += length;
    }
  }
  // Values set by earlier codes remain even though the text is emptied. parse_error is set here
  // and nowhere cleared in this function, so the caller has to reset it before a new conversion.
  if (failed || n >= avenue_txt_limit) {
    out->parse_error = true;
    text[0] = '\0';
    return;
  }
  text[n] = '\0';
  // Here size is below n, so the cut falls inside the text already written.
  if (n > size) text[size] = '\0';
}

// ---- The console's text ----

namespace {

enum AVENUE_CPY_STATE { AVENUE_CPY_IDLE, AVENUE_CPY_FINDLP, AVENUE_CPY_FINDPARAM, AVENUE_CPY_GETPARAM, AVENUE_CPY_FINDRP };

// A bounded writer over the caller's buffer. n may grow to equal room, so the terminator's byte is
// not reserved; avenue_text_render settles that at its end.
struct AvenueCopy {
  char* dst;
  size_t room;  // dst_length
  size_t n = 0;

  size_t left() const { return n < room ? room - n : 0; }
  // Formatted as snprintf bounds it by the space left (its terminator included).
  void colour_code(int colour) {
    // Without this test left() - 1 below would wrap to a huge size.
    if (left() == 0) return;
    char code[16];
    // Colour 5 is masked to 1 and written as "AC(3)".
    const int length = std::snprintf(code, sizeof code, "AC(%d)", avenue_txt_colour_map[colour & 3]);
    const size_t take = std::min(static_cast<size_t>(length), left() - 1);
    std::memcpy(dst + n, code, take);
    n += take;
  }
  // All or nothing: a piece that does not fit leaves the buffer and n untouched.
  bool append(const char* from, size_t length) {
    if (length > left()) return false;
    std::memcpy(dst + n, from, length);
    n += length;
    return true;
  }
};

// The second character is read only after the first has matched a letter, so an empty string is
// not read past its terminator.
bool avenue_cpy_pair(const char* s, char a, char b) { return avenue_txt_is(s[0], a) && avenue_txt_is(s[1], b); }

// The length of a code starting at s and whether it is the colour code; 0 for none.
size_t avenue_cpy_keyword(const char* s, bool* colour) {
  *colour = false;
  if (avenue_cpy_pair(s, 'a', 'c')) {
    *colour = true;
    return 2;
  }
  // These codes, and those below, are dropped from the text. A match is just a candidate: "Sport"
  // opens one with "sp", but the "o" is no parenthesis and the letters are put back.
  if (avenue_txt_is(s[0], 'a') &&
      (avenue_txt_is(s[1], 'j') || avenue_txt_is(s[1], 'g') || avenue_txt_is(s[1], 'f') || avenue_txt_is(s[1], 't')))
    return 2;
  if (avenue_cpy_pair(s, 'g', 'c') || avenue_cpy_pair(s, 's', 'p')) return 2;
  if (s[0] && s[1] && ((avenue_cpy_pair(s, 'd', 'u') && avenue_txt_is(s[2], 'r')) ||
                       (avenue_cpy_pair(s, 'l', 'i') && avenue_txt_is(s[2], 'n'))))
    return 3;
  return 0;
}

}  // namespace

// dst_length counts the terminator, and a length of 0 leaves dst untouched. The result starts with
// the justification and one colour code: without a command variable it begins "AJ(1)AC(2)", with
// "5;1" it begins "AJ(1)AC(3)". A null src gives that start alone. The return value is the number
// of characters written, which equals dst_length when the buffer filled up and its last character
// gave way to the terminator.
WORD avenue_text_render(char* dst, const char* src, WORD dst_length, const char* cmdvar) {
  if (dst_length == 0) return 0;
  AvenueCopy out{dst, dst_length};
  const char lead[] = "AJ(1)";
  out.n = std::min<size_t>(sizeof lead - 1, dst_length - 1u);
  std::memcpy(dst, lead, out.n);
  int text_colour = 0;
  if (cmdvar) {
    long fields[3] = {-1, -1, -1};
    // Tally A (field 0) and tally B (field 2) are read but not shown.
    if (avenue_txt_fields(cmdvar, fields) > 1 && fields[1] >= 0) text_colour = static_cast<int>(fields[1] & 3);
  }
  out.colour_code(text_colour);

  AVENUE_CPY_STATE state = AVENUE_CPY_IDLE;
  bool colour_kind = false;
  int colour = 0;
  size_t start = 0;
  size_t i = 0;
  bool failed = false;
  while (src && src[i] && out.n < dst_length && !failed) {
    const char c = src[i];
    if (state == AVENUE_CPY_IDLE) {
      const size_t skip = avenue_cpy_keyword(src + i, &colour_kind);
      if (skip) {
        start = i;
        i += skip;
        state = AVENUE_CPY_FINDLP;
      } else {
        dst[out.n++] = c;
        ++i;
      }
      continue;
    }
    bool literal = false;
    bool emit = false;
    switch (state) {
      case AVENUE_CPY_FINDLP:
        if (c == '(') {
          state = AVENUE_CPY_FINDPARAM;
          ++i;
        } else if (c == ' ') {
          ++i;
        } else {
          literal = true;
        }
        break;
      case AVENUE_CPY_FINDPARAM:
        if (!colour_kind) {
          // A code taken out: everything up to its closing parenthesis goes.
          if (c == ')') state = AVENUE_CPY_IDLE;
          ++i;
        } else if (avenue_txt_digit(c)) {
          colour = c - '0';
          state = AVENUE_CPY_GETPARAM;
          ++i;
        } else if (c == ' ') {
          dst[out.n++] = c;
          ++i;
        } else {
          literal = true;
        }
        break;
      case AVENUE_CPY_GETPARAM:
        if (avenue_txt_digit(c)) {
          colour = (colour * 10 + (c - '0')) & 0xFFFF;
          ++i;
        } else if (c == ')') {
          emit = true;
        } else if (c == ' ') {
          state = AVENUE_CPY_FINDRP;
          ++i;
        } else {
          dst[out.n++] = c;
          ++i;
        }
        break;
      case AVENUE_CPY_FINDRP:
        if (c == ')') {
          emit = true;
        } else if (c == ' ') {
          dst[out.n++] = c;
          ++i;
        } else {
          literal = true;
        }
        break;
      case AVENUE_CPY_IDLE:
        break;
    }
    if (literal) {
      // Text that no longer fits ends the loop; what was written before it stays.
      failed = !out.append(src + start, i - start);
      state = AVENUE_CPY_IDLE;
    } else if (emit) {
      ++i;
      // i now stands past the parenthesis, so the space asked for is that of the code as written
      // in the source: "AC(37)" needs six bytes although the "AC(3)" put in its place has five.
      if (i - start <= out.left())
        out.colour_code(colour);
      else
        failed = true;
      state = AVENUE_CPY_IDLE;
    }
  }
  // A code still open at the end of the source is kept as text if it fits, a dropped kind
  // included: "AG(5" stays.
  if (!failed && state != AVENUE_CPY_IDLE) out.append(src + start, i - start);
  if (out.n + 1 < dst_length) {
    dst[out.n] = '\0';
  } else {
    dst[dst_length - 1] = '\0';
    if (out.n > dst_length) out.n = dst_length;
  }
  return static_cast<WORD>(out.n);
}

WORD avenue_text_copy(WORD, char* dst, const char* src, WORD dst_length, SDVIDX device) {
  char cmdvar[avenue_txt_cmdvar] = {};
  // The command variable is used only for a real device whose status has CMV_WRITE set; otherwise
  // the null pointer selects colour 0.
  const bool has = device != SDVIDX_NULL && (statdev_cmdvar_status(device) & CMV_WRITE) != 0;
  if (has) statdev_cmdvar_copy(device, cmdvar, sizeof cmdvar);
  return avenue_text_render(dst, src, dst_length, has ? cmdvar : nullptr);
}
