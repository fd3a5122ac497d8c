// TSL 3.1 display text: code reader, frame and console copy (see tsl31_text.h).
#include "drivers/umd/tsl31_text.h"

#include <cctype>
#include <cstring>
#include <string>

#include "platform/dbgout.h"
#include "system/option_globals.h"

const BYTE tsl_colour_map[4] = {2, 1, 3, 2};

BOOL check_function_text(const char* text, const char* keyword, BOOL numeric, WORD* code_length, DWORD* value) {
  if (!text || !keyword) return FALSE;
  const size_t klen = std::strlen(keyword);
  if (std::strncmp(text, keyword, klen) != 0 || text[klen] != '(') return FALSE;
  const char* open = text + klen;
  DWORD number = 0;
  size_t i = 1;
  for (; i <= TSL31_CODE_SPAN && open[i] != '\0' && open[i] != ')'; ++i) {
    if (!numeric) continue;
    if (!std::isdigit(static_cast<unsigned char>(open[i]))) return FALSE;
    // Unsigned arithmetic wraps: the low bits, which are all a lamp code uses, stay exact.
    number = number * 10u + static_cast<DWORD>(open[i] - '0');
  }
  if (i > TSL31_CODE_SPAN || open[i] != ')') return FALSE;
  if (numeric && i == 1) return FALSE;  // "AC()" holds no number
  if (code_length) *code_length = static_cast<WORD>(klen + i + 1);
  if (value) *value = number;
  return TRUE;
}

WORD tsl_text_read(const char* result, char* text, WORD text_size, WORD* tally_bits) {
  WORD bits = 0;
  WORD out = 0;
  if (text_size == 0 || !text) {
    if (tally_bits) *tally_bits = 0;
    return 0;
  }
  for (const char* p = result ? result : ""; *p != '\0';) {
    // Only "AC(", "AF(" and "AJ(" can start a code.
    if (p[0] == 'A' && (p[1] == 'C' || p[1] == 'F' || p[1] == 'J') && p[2] == '(') {
      const char keyword[3] = {p[0], p[1], '\0'};
      WORD length = 0;
      DWORD number = 0;
      if (check_function_text(p, keyword, TRUE, &length, &number)) {
        if (p[1] == 'C') bits = static_cast<WORD>(number & 0xFFFF);
        p += length;
        continue;
      }
    }
    if (out + 1 < text_size) text[out++] = *p;
    ++p;
  }
  text[out] = '\0';
  if (tally_bits) *tally_bits = bits;
  return out;
}

WORD tsl_form_cmd(WORD id, const char* text, size_t text_length, WORD tally_bits, BYTE* frame) {
  if (id > TSL31_MAX_ID || !frame) return 0;
  frame[0] = static_cast<BYTE>(0x80 + id);
  frame[1] = static_cast<BYTE>(0x30 + (tally_bits & 0x0F));
  size_t i = 0;
  for (; i < TSL31_TEXT_CHARS && text && i < text_length && text[i] != '\0'; ++i) {
    const BYTE c = static_cast<BYTE>(text[i]);
    // Bytes with bit 7 set are address bytes on a TSL line: never send one as text.
    frame[2 + i] = (c & 0x80) ? 0x20 : c;
  }
  for (; i < TSL31_TEXT_CHARS; ++i) frame[2 + i] = 0x20;
  return TSL31_FRAME_SIZE;
}

namespace {

// The console copy's state machine over the source text. Characters that belong to a
// code being read collect in `marked`; they are copied unchanged when the code turns
// out not to be one, dropped when it is.
class TextCopy {
 public:
  explicit TextCopy(WORD dst_length) : limit_(dst_length) {}

  // Appends s when it fits in the room left; false (the copy ends) when not.
  bool put(const std::string& s) {
    if (out_.size() + s.size() > limit_) return false;
    out_ += s;
    return true;
  }
  bool put(char c) { return put(std::string(1, c)); }

  std::string out_;

 private:
  size_t limit_;
};

bool lower_is(char c, char want) { return std::tolower(static_cast<unsigned char>(c)) == want; }

// Length of a keyword starting at p (0 none); *colour: it is the AC keyword.
size_t keyword_at(const char* p, bool* colour) {
  *colour = false;
  if (lower_is(p[0], 'a') && lower_is(p[1], 'c')) {
    *colour = true;
    return 2;
  }
  if (lower_is(p[0], 'l') && lower_is(p[1], 'i') && lower_is(p[2], 'n')) return 3;
  if (lower_is(p[0], 'a') && (lower_is(p[1], 'j') || lower_is(p[1], 'g') || lower_is(p[1], 'f') || lower_is(p[1], 't')))
    return 2;
  if (lower_is(p[0], 'g') && lower_is(p[1], 'c')) return 2;
  if (lower_is(p[0], 's') && lower_is(p[1], 'p')) return 2;
  return 0;
}

}  // namespace

WORD tsl_text_copy(PPORT pport, char* dst, const char* src, WORD dst_length) {
  return rdu_msg_text_copy("TSL", pport, dst, src, dst_length);
}

WORD rdu_msg_text_copy(const char* prefix, PPORT pport, char* dst, const char* src, WORD dst_length) {
  if (!dst || dst_length == 0) return 0;
  enum { TEXT, KEYWORD, OPEN, NUMBER, AFTER_NUMBER } state = TEXT;
  TextCopy copy(dst_length);
  std::string marked;
  bool colour = false;
  DWORD value = 0;
  bool full = false;
  const char* p = src ? src : "";

  // The code ends: an AC code is written with its console colour, a code of
  // another keyword vanishes.
  auto code_end = [&]() {
    if (colour && value < 256) {
      const std::string code = "AC(" + std::to_string(tsl_colour_map[value & 3]) + ")";
      if (!copy.put(code)) full = true;
    }
    marked.clear();
    state = TEXT;
  };
  auto give_back = [&]() {
    if (!copy.put(marked)) full = true;
    marked.clear();
    state = TEXT;
  };

  while (*p != '\0' && !full) {
    const char c = *p;
    switch (state) {
      case TEXT: {
        const size_t k = keyword_at(p, &colour);
        if (k) {
          marked.assign(p, k);
          value = 0;
          state = KEYWORD;
          p += k;
        } else {
          if (!copy.put(c)) full = true;
          ++p;
        }
        break;
      }
      case KEYWORD:
        if (c == '(') {
          marked += c;
          state = OPEN;
          ++p;
        } else if (c == ' ') {
          ++p;  // "ac (1)" is read as "AC(1)"
        } else {
          give_back();  // the character is read again as text
        }
        break;
      case OPEN:
        if (!colour) {
          ++p;  // a removed code's contents go with it
          if (c == ')') {
            marked.clear();
            state = TEXT;
          }
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
          value = static_cast<DWORD>(c - '0');
          marked += c;
          state = NUMBER;
          ++p;
        } else if (c == ' ') {
          marked += c;
          ++p;
        } else {
          give_back();  // "AC()" and "AC(x" stay as written
        }
        break;
      case NUMBER:
        if (std::isdigit(static_cast<unsigned char>(c))) {
          // Saturates: any value of 256 or more writes nothing.
          value = value >= 256 ? 256 : value * 10 + static_cast<DWORD>(c - '0');
          marked += c;
        } else if (c == ')') {
          code_end();
        } else if (c == ' ') {
          marked += c;
          state = AFTER_NUMBER;
        } else if (!copy.put(c)) {
          full = true;
        }
        ++p;
        break;
      case AFTER_NUMBER:
        if (c == ')') {
          code_end();
          ++p;
        } else if (c == ' ') {
          marked += c;
          ++p;
        } else {
          give_back();
        }
        break;
    }
  }
  // A keyword still being read at the end is copied as written, when it fits.
  if (!full && state != TEXT) copy.put(marked);

  std::string& out = copy.out_;
  if (out.size() >= dst_length) out.resize(dst_length - 1u);
  std::memcpy(dst, out.data(), out.size());
  dst[out.size()] = '\0';
  if (pport == debug_channel) dbg_printf("\n%s:SDR text <%s>", prefix, dst);
  return static_cast<WORD>(out.size());
}
