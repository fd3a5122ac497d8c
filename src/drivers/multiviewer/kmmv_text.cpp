// ULM-16 texts: the display-function scanner (frame messages and console rendering)
// and the message builders.
#include "drivers/multiviewer/kmmv_text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "drivers/multiviewer/kmmv_internal.h"
#include "platform/report.h"

namespace {

// Keyword states and position states of the scanner.
enum KmmvKeywordState : int {
  // Ordinary text: characters are copied one by one until a keyword matches. The other states mean
  // a keyword was taken and its parameter is being read.
  KMMV_KS_FINDKW = 0,
  KMMV_KS_COLOUR = 1,
  KMMV_KS_JUSTIFY = 2,
  KMMV_KS_FONT = 3,
  KMMV_KS_RGB = 4,
  KMMV_KS_HSB = 5,
};
// Progress inside a function: waiting for "(", for the first digit, reading further digits, or
// waiting for ")". Justification takes a single digit and goes from the first digit straight to
// KMMV_PS_FINDRP.
enum KmmvPositionState : int {
  KMMV_PS_FINDLP = 0,
  KMMV_PS_FINDPARAM1 = 1,
  KMMV_PS_GETPARAM1 = 2,
  KMMV_PS_FINDRP = 5,
};

// `text` must be lower case, because the comparison lowers only the source character.
struct KmmvKeyword {
  const char* text;
  size_t length;
  KmmvKeywordState state;
};
// Tried in this order, without regard to case, at any position.
constexpr KmmvKeyword kmmv_keywords[] = {
    {"ac", 2, KMMV_KS_COLOUR}, {"rgb", 3, KMMV_KS_RGB}, {"hsb", 3, KMMV_KS_HSB},
    {"aj", 2, KMMV_KS_JUSTIFY}, {"af", 2, KMMV_KS_FONT},
};

// Indexed with the scanned digit masked by 3, so a digit of 5 selects "center".
const char* const kmmv_justify_keywords[4] = {"left", "center", "right", "none"};
const char* const kmmv_font_keywords[2] = {"bold", "italic"};
const char* const kmmv_colour_keywords[KMMV_COLOUR_SLOTS] = {"txcolor", "bxcolor", "tallycolor0", "tallycolor1",
                                                             "tallycolor2"};
constexpr size_t kKmmvCodeLength = 5;  // "AC(n)"

// A keyword matches in the middle of a word too: in "Black" the "ac" is taken as one, and the "k"
// that follows makes run() give it back as plain text.
const KmmvKeyword* kmmv_keyword_at(const char* s, size_t left) {
  for (const KmmvKeyword& k : kmmv_keywords) {
    // Keeps the comparison from reading past the end of the source.
    if (k.length > left) continue;
    size_t j = 0;
    while (j < k.length && std::tolower(static_cast<unsigned char>(s[j])) == k.text[j]) ++j;
    if (j == k.length) return &k;
  }
  return nullptr;
}

// One scan. In the frame form the output is the label (while it holds fewer than 299
// characters) and the functions' values go to `scan`; in the console form the output
// is `dst` (while it holds fewer than its size) and the colour functions are written
// as display codes.
struct KmmvScanner {
  const char* src = nullptr;
  size_t src_length = 0;
  char* out = nullptr;
  size_t limit = 0;  // the output may hold this many characters
  size_t len = 0;
  KMMV_SCAN* scan = nullptr;  // null: the console form
  bool error = false;

  // Cannot wrap below zero: run() stops once `len` reaches `limit`, and every longer copy checks
  // the room first.
  size_t room() const { return limit - len; }

  // Writes five characters without a check, so callers make sure of the room. Bit 0 is tested
  // first: 1 and 3 give "AC(1)", 2 gives "AC(3)", 0 and 4 give "AC(2)".
  void code(DWORD n) {
    const char digit = (n & 1) ? '1' : (n & 2) ? '3' : '2';
    const char text[kKmmvCodeLength + 1] = {'A', 'C', '(', digit, ')', '\0'};
    std::memcpy(out + len, text, kKmmvCodeLength);
    len += kKmmvCodeLength;
  }

  // The ")" of a function at src[at]; FALSE stops the scan (parse error).
  bool close(KmmvKeywordState kw, DWORD number, size_t start, size_t at) {
    // The frame form only records values and writes nothing here, so its parse errors can come
    // only from a give back that does not fit.
    if (scan != nullptr) {
      switch (kw) {
        case KMMV_KS_COLOUR:
          scan->tally = static_cast<WORD>(number & 0xFF);
          scan->tally_given = TRUE;
          break;
        case KMMV_KS_RGB: case KMMV_KS_HSB: {
          // The top byte picks the colour slot and the low 24 bits the colour: 33554687 is
          // 0x020000FF, which stores 0x0000FF in slot 2. Top bytes of 5 and up wrap round to slot
          // 0 and on.
          const size_t slot = (number >> 24) % KMMV_COLOUR_SLOTS;
          if (kw == KMMV_KS_RGB) {
            scan->rgb[slot] = number & 0xFFFFFF;
            scan->rgb_given[slot] = TRUE;
          } else {
            scan->hsb[slot] = number & 0xFFFFFF;
            scan->hsb_given[slot] = TRUE;
          }
          break;
        }
        // The digit was stored when it was read; only the closing ")" makes it count.
        case KMMV_KS_JUSTIFY: scan->justify_given = TRUE; break;
        case KMMV_KS_FONT:
          scan->font = static_cast<WORD>(number & 0xFF);
          scan->font_given = TRUE;
          break;
        default: break;
      }
      return true;
    }
    // The console form writes a code only where the code and the terminator fit.
    switch (kw) {
      case KMMV_KS_COLOUR:
        // A code that does not fit is left out and the scan goes on, unlike the colour functions
        // below, which stop it.
        if (room() >= kKmmvCodeLength + 1) code(number);
        return true;
      case KMMV_KS_RGB: case KMMV_KS_HSB: {
        // The room is measured by the function's own source text, not by the code that replaces
        // it. The shortest, "RGB(0)", has 6 characters, so passing this test also guarantees room
        // for the 5 of a code.
        const size_t text_length = at + 1 - start;
        if (text_length + 1 > room()) return false;
        // Only slot 0 with a zero top byte shows on the console; functions for other slots vanish.
        if ((number >> 24) != 0) return true;
        const DWORD a = (number >> 16) & 0xFF;
        const DWORD b = (number >> 8) & 0xFF;
        const DWORD c = number & 0xFF;
        if (kw == KMMV_KS_RGB) {
          // One component must exceed the sum of the other two: 16711680 (255, 0, 0) becomes
          // "AC(1)", while white (255, 255, 255) meets neither test and becomes "AC(2)".
          code(a > b + c ? 1 : c > b + a ? 2 : 4);
        } else {
          // The byte can reach 255, so it wraps: 250 counts as 10 and falls in the first band.
          const DWORD hue = a % 240;
          code(hue <= 40 || hue >= 200 ? 1 : hue <= 119 ? 4 : 2);
        }
        return true;
      }
      default:
        return true;
    }
  }

  // Unchecked: the loop condition in run() guarantees room for one character per pass.
  void put(char c) { out[len++] = c; }

  void run() {
    KmmvKeywordState kw = KMMV_KS_FINDKW;
    KmmvPositionState pos = KMMV_PS_FINDLP;
    size_t start = 0;
    DWORD number = 0;
    size_t i = 0;
    // A full output ends the scan, so functions standing after the last character that fits are
    // not applied.
    while (i < src_length && len < limit) {
      const char c = src[i];
      if (kw == KMMV_KS_FINDKW) {
        const KmmvKeyword* k = kmmv_keyword_at(src + i, src_length - i);
        if (k != nullptr) {
          kw = k->state;
          pos = KMMV_PS_FINDLP;
          // Remembered so that a malformed function can be copied out again from its first letter.
          start = i;
          number = 0;
          i += k->length;
        } else {
          put(c);
          ++i;
        }
        continue;
      }
      const bool digit = c >= '0' && c <= '9';
      bool give_back = false;
      switch (pos) {
        case KMMV_PS_FINDLP:
          if (c == '(') pos = KMMV_PS_FINDPARAM1;
          else if (c != ' ') give_back = true;
          break;
        case KMMV_PS_FINDPARAM1:
          if (digit) {
            number = static_cast<DWORD>(c - '0');
            // A second digit is malformed: "AJ(12)" fails at the "2", so the whole text stays in
            // the label and justify_given stays FALSE.
            if (kw == KMMV_KS_JUSTIFY) {
              if (scan != nullptr) scan->justify = static_cast<WORD>(number);
              pos = KMMV_PS_FINDRP;
            } else {
              pos = KMMV_PS_GETPARAM1;
            }
          } else if (c == ' ') {
            put(c);
          } else {
            give_back = true;
          }
          break;
        case KMMV_PS_GETPARAM1:
          if (digit) {
            number = number * 10 + static_cast<DWORD>(c - '0');
          } else if (c == ')') {
            if (!close(kw, number, start, i)) {
              error = true;
              return;
            }
            kw = KMMV_KS_FINDKW;
          } else if (c == ' ') {
            // A space ends the number. "AC(1 2)" therefore meets a digit where ")" is due and
            // comes out as plain text.
            pos = KMMV_PS_FINDRP;
          } else {
            put(c);
          }
          break;
        case KMMV_PS_FINDRP:
          if (c == ')') {
            if (!close(kw, number, start, i)) {
              error = true;
              return;
            }
            kw = KMMV_KS_FINDKW;
          } else if (c == ' ') {
            put(c);
          } else {
            give_back = true;
          }
          break;
      }
      if (!give_back) {
        ++i;
        continue;
      }
      // The function's text so far goes to the output unchanged; the current
      // character is looked at again.
      const size_t n = i - start;
      if (n > room()) {
        error = true;
        return;
      }
      std::memcpy(out + len, src + start, n);
      len += n;
      // `i` stays where it is, so the rejected character may itself start a keyword: in "acac(1)"
      // the first "ac" becomes text and the second is read as a function.
      kw = KMMV_KS_FINDKW;
    }
    // A text that ends inside a function keeps that function's text where it fits.
    if (kw != KMMV_KS_FINDKW && i >= src_length) {
      // Reached only when the source ran out, not when the output filled. Text that does not fit
      // here is dropped without a parse error.
      const size_t n = i - start;
      if (n <= room()) {
        std::memcpy(out + len, src + start, n);
        len += n;
      }
    }
  }
};

// Appends fields to a message buffer; an append that does not fit leaves `ok` FALSE.
struct KmmvMessage {
  char* buf;
  size_t size;
  size_t len = 0;
  bool ok = true;

  void raw(const char* s, size_t n) {
    // The failure is sticky: later appends do nothing, so a builder can append everything and test
    // `ok` once at the end.
    if (!ok || len + n > size) {
      ok = false;
      return;
    }
    std::memcpy(buf + len, s, n);
    len += n;
  }
  // The closing NUL counts in `len`: field("05") takes 3 bytes.
  void field(const char* s) {
    raw(s, std::strlen(s));
    raw("", 1);
  }
  __attribute__((format(printf, 2, 3))) void fieldf(const char* format, ...) {
    char text[KMMV_TEXT_SIZE + 64];
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // A field that would be cut short fails the whole message instead of being sent truncated.
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
      ok = false;
      return;
    }
    raw(text, static_cast<size_t>(n));
    raw("", 1);
  }
  void etx() { raw(&KMMV_ETX, 1); }
  // "parameter.<name>" and "perm=<flag> value=<value>".
  void entry(const char* name, char perm, const char* value) {
    // Appended without a NUL, so that the prefix and the name form one field.
    raw("parameter.", 10);
    field(name);
    fieldf("perm=%c value=%s", perm, value);
  }
  void entry(const char* name, char perm, long value) {
    raw("parameter.", 10);
    field(name);
    fieldf("perm=%c value=%ld", perm, value);
  }
};

}  // namespace

void kmmv_report(WORD level, const char* comment, int line) {
  _report_error(level, comment, "kmmvcln3.cpp", line, TRUE, FALSE);
}

void kmmv_scan(const char* src, size_t src_length, KMMV_SCAN* scan) {
  *scan = KMMV_SCAN{};
  KmmvScanner s;
  s.src = src;
  // A null source counts as empty and is never read.
  s.src_length = src == nullptr ? 0 : strnlen(src, src_length);
  s.out = scan->text;
  // Leaves the last byte for the terminator written below.
  s.limit = KMMV_TEXT_SIZE - 1;
  s.scan = scan;
  s.run();
  scan->length = static_cast<WORD>(s.len);
  scan->text[s.len] = '\0';
  scan->parse_error = s.error ? TRUE : FALSE;
}

WORD kmmvfrm_text_copy(PPORT, char* dst, const char* src, WORD dst_length) {
  if (dst == nullptr || dst_length == 0) return 0;
  KmmvScanner s;
  s.src = src;
  s.src_length = src == nullptr ? 0 : std::strlen(src);
  s.out = dst;
  // The whole size is allowed, so that a text which fills the buffer can be told from one that
  // fits. With 10 bytes, 9 characters return 9; a tenth fills it, is overwritten by the
  // terminator, and 0 is returned.
  s.limit = dst_length;
  s.run();
  if (s.error) kmmv_report(RPT_WARNING, "Parse error", __LINE__);
  if (s.len >= dst_length) {
    dst[dst_length - 1] = '\0';
    return 0;
  }
  dst[s.len] = '\0';
  return static_cast<WORD>(s.len);
}

// The result points into `configured`, which must outlive it. "P:label" gives "label" with '1',
// "p:label" gives "label" with '0', and "X:label" is kept whole.
KMMV_NAME kmmv_param_name(const char* configured) {
  if (configured[0] != '\0' && configured[1] == ':') {
    const char letter = configured[0];
    if (letter == 'P' || letter == 'p' || letter == 'T' || letter == 't')
      return KMMV_NAME{configured + 2, letter == 'P' ? '1' : '0'};
  }
  return KMMV_NAME{configured, '0'};
}

// Takes 3 + 6 + 1 = 10 bytes, exactly KMMV_HEARTBEAT_SIZE.
size_t kmmv_heartbeat_build(char* buf, size_t size) {
  KmmvMessage m{buf, size};
  m.field("05");
  m.field("HBREQ");
  m.etx();
  return m.ok ? m.len : 0;
}

size_t kmmv_chassis_build(char* buf, size_t size, const char* chassis_name, const char* text) {
  KmmvMessage m{buf, size};
  m.field("03");
  m.field("0000");
  m.field("SP");
  m.fieldf("device.%s", chassis_name);
  m.field("1");
  m.field("currentframe");
  m.field(text);
  m.etx();
  return m.ok ? m.len : 0;
}

size_t kmmv_frame_text_build(char* buf, size_t size, WORD frame_no, const char* key, const KMMV_SCAN& scan,
                             const char (*names)[KMMV_PARAM_NAME_SIZE]) {
  const bool tally_named = names[1][0] != '\0';
  // The count precedes the entries in the message, so it is worked out first. These conditions
  // must match the ones that append entries below, or the count will disagree with the content.
  int count = 1;
  if (scan.tally_given) count += tally_named || scan.tally > 3 ? 1 : 2;
  for (size_t slot = 0; slot < KMMV_COLOUR_SLOTS; ++slot) count += (scan.rgb_given[slot] ? 1 : 0) + (scan.hsb_given[slot] ? 1 : 0);
  if (scan.justify_given) ++count;
  if (scan.font_given) ++count;

  KmmvMessage m{buf, size};
  m.field("02");
  m.fieldf("%04d", frame_no);
  m.field("SP");
  m.field(key);
  m.fieldf("%d", count);
  const KMMV_NAME text_name = kmmv_param_name(names[0]);
  m.entry(names[0][0] != '\0' ? text_name.name : "message", text_name.perm, scan.text);
  if (scan.tally_given) {
    const WORD n = scan.tally;
    if (tally_named) {
      const KMMV_NAME t = kmmv_param_name(names[1]);
      m.entry(t.name, t.perm, static_cast<long>(n));
    } else if (n <= 3) {
      // Each state is 1 when its bit is clear: tally 1 sends tallystate0=0 and tallystate1=1.
      m.entry("tallystate0", '0', (n & 1) ? 0L : 1L);
      m.entry("tallystate1", '0', (n & 2) ? 0L : 1L);
    } else {
      m.entry("tally", '0', static_cast<long>(n));
    }
  }
  for (size_t slot = 0; slot < KMMV_COLOUR_SLOTS; ++slot) {
    // A slot given in both forms sends two entries, RGB first.
    const DWORD sets[2] = {scan.rgb[slot], scan.hsb[slot]};
    const BOOL given[2] = {scan.rgb_given[slot], scan.hsb_given[slot]};
    for (int k = 0; k < 2; ++k) {
      if (!given[k]) continue;
      char value[24];
      snprintf(value, sizeof value, "%s %u %u %u", k == 0 ? "RGB" : "HSB", (sets[k] >> 16) & 0xFF,
               (sets[k] >> 8) & 0xFF, sets[k] & 0xFF);
      m.entry(kmmv_colour_keywords[slot], '0', value);
    }
  }
  if (scan.justify_given) {
    const KMMV_NAME j = kmmv_param_name(names[2]);
    m.entry(names[2][0] != '\0' ? j.name : "justify", j.perm, kmmv_justify_keywords[scan.justify & 3]);
  }
  if (scan.font_given) {
    const KMMV_NAME f = kmmv_param_name(names[3]);
    m.entry(names[3][0] != '\0' ? f.name : "font", f.perm, kmmv_font_keywords[scan.font & 1]);
  }
  m.etx();
  return m.ok ? m.len : 0;
}

std::vector<std::string> kmmv_frame_params_build(WORD frame_no, const char* key, const char* cmdvar) {
  constexpr size_t kFieldMax = 79;
  constexpr size_t kFieldsMax = 40;
  std::vector<std::string> fields(1);
  // ";" and "=" are treated alike, so fields simply alternate between name and value. Characters
  // beyond 79 in a field are dropped, and parsing stops at the separator that would start a 41st
  // field.
  for (const char* s = cmdvar; *s != '\0'; ++s) {
    if (*s == ';' || *s == '=') {
      if (fields.size() == kFieldsMax) break;
      fields.emplace_back();
    } else if (fields.back().size() < kFieldMax) {
      fields.back() += *s;
    }
  }
  std::vector<std::string> messages;
  // A trailing name without a value is ignored: "a=1;b" has three fields and yields one pair.
  const size_t pairs = fields.size() / 2;
  if (fields.size() < 2 || pairs == 0) return messages;

  char buf[KMMV_MSG01_SIZE];
  KmmvMessage m{buf, sizeof buf};
  size_t count_at = 0;
  size_t in_message = 0;
  auto open = [&] {
    m.len = 0;
    m.ok = true;
    m.field("01");
    m.fieldf("%04d", frame_no);
    m.field("SP");
    m.field(key);
    // Marks where the count stands. The total written now only holds the two digits' place until
    // flush() puts in the number actually sent.
    count_at = m.len;
    m.fieldf("%02d", static_cast<int>(pairs % 100));
    in_message = 0;
  };
  auto flush = [&] {
    char count[3];
    snprintf(count, sizeof count, "%02d", static_cast<int>(in_message % 100));
    // Copies the two digits only, leaving the field's NUL in place.
    std::memcpy(buf + count_at, count, 2);
    m.etx();
    messages.emplace_back(buf, m.len);
  };
  open();
  for (size_t i = 0; i < pairs; ++i) {
    const KMMV_NAME name = kmmv_param_name(fields[2 * i].c_str());
    const std::string& value = fields[2 * i + 1];
    // Must equal what entry() appends: the prefix, the name and its NUL, the 13 characters of
    // "perm=0 value=", the value and its NUL.
    const size_t entry_length = 10 + std::strlen(name.name) + 1 + 13 + value.size() + 1;
    // The extra byte is for ETX. An entry can take 183 bytes, so one begun at just under 900 could
    // pass 1,000 without this test.
    if (in_message > 0 && m.len + entry_length + 1 > KMMV_MSG01_SIZE) {
      flush();
      open();
    }
    m.entry(name.name, name.perm, value.c_str());
    ++in_message;
    if (m.len > KMMV_MSG01_CLOSE) {
      flush();
      // A new message is opened only if a pair is left; otherwise the zero count keeps the final
      // flush from sending this one twice.
      if (i + 1 < pairs) open();
      else in_message = 0;
    }
  }
  if (in_message > 0) flush();
  return messages;
}

void kmmv_param_names_parse(const char* cmdvar, char (*names)[KMMV_PARAM_NAME_SIZE]) {
  // Names not supplied stay empty, which makes the 02 builder use its defaults: ";T:state" leaves
  // the text name empty and sets only the tally name.
  for (size_t k = 0; k < KMMV_PARAM_NAMES; ++k) names[k][0] = '\0';
  size_t k = 0;
  size_t n = 0;
  for (const char* s = cmdvar; *s != '\0'; ++s) {
    if (*s == ';') {
      if (++k == KMMV_PARAM_NAMES) return;
      n = 0;
      continue;
    }
    // Excess characters are dropped up to the next ";". A "P:" or "T:" prefix counts towards the
    // 29.
    if (n < KMMV_PARAM_NAME_SIZE - 1) {
      names[k][n++] = *s;
      names[k][n] = '\0';
    }
  }
}
