// The console renditions of display texts (see display_text.h).
#include "drivers/display/display_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string>

#include "config/console/qmxcona.h"
#include "platform/strutil.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_dispatch.h"

namespace {

// Turns result texts with embedded codes such as AC(2) into the code dialect of one kind of
// display. dtext_scan walks the source once as a state machine, writes kept text and translated
// codes to a bounded DtextOut, and leaves the lamps it finds in DtextScan. The two-lamp and
// lamp-list renditions scan into a work area first and then build the destination from lamp codes
// and that text, while the Avitek one scans straight into the destination. If a lamp or layout
// code does not fit, the destination is emptied and the length is 0. Working state lives on the
// caller's stack; the tables are constant.
constexpr size_t dtext_src_max = 299;     // a result text is never read further
// The work arrays are one byte larger than these areas, but a full scan gives its last character
// to the terminator, so at most 127 or 255 characters remain.
constexpr size_t dtext_area_two_lamp = 128;
constexpr size_t dtext_area_lamp_list = 256;
constexpr int dtext_lamps_max = 8;
// Cannot clash with a real lamp colour, which is a value modulo 4 and so 0 to 3.
constexpr BYTE dtext_no_lamp = 0xFF;

// colour and justify codes are written anew, line opens or closes the lamp section, rgb becomes an
// AC code, and dropped codes vanish with their argument.
enum class DtextKind { colour, line, justify, dropped, rgb };
enum class DtextRendition { two_lamp, lamp_list, avitek };

// A code's keyword, in capitals (the text may hold it in either case).
struct DtextKeyword {
  const char* name;
  DtextKind kind;
  size_t length;
  constexpr DtextKeyword(const char* n, DtextKind k) : name(n), kind(k), length(std::char_traits<char>::length(n)) {}
};

// The first match in table order wins, so a keyword that begins another one would have to stand
// after it.
constexpr DtextKeyword dtext_two_lamp_keys[] = {{"AC", DtextKind::colour},   {"LIN", DtextKind::dropped},
                                            {"AG", DtextKind::dropped},  {"AF", DtextKind::dropped},
                                            {"AT", DtextKind::dropped},  {"AJ", DtextKind::justify},
                                            {"GC", DtextKind::dropped},  {"SP", DtextKind::dropped},
                                            {"DUR", DtextKind::dropped}};
// LIN matters here because LIN(16) opens the lamp section. AJ is dropped since dtext_lamp_list
// writes its own justification around the text.
constexpr DtextKeyword dtext_lamp_list_keys[] = {{"AC", DtextKind::colour},  {"LIN", DtextKind::line},
                                             {"AG", DtextKind::dropped}, {"AF", DtextKind::dropped},
                                             {"AT", DtextKind::dropped}, {"AJ", DtextKind::dropped},
                                             {"GC", DtextKind::dropped}, {"SP", DtextKind::dropped}};
// A code missing from this table, such as AJ(1), goes through as plain text.
constexpr DtextKeyword dtext_avitek_keys[] = {{"AC", DtextKind::dropped}, {"AF", DtextKind::dropped},
                                          {"RGB", DtextKind::rgb}};

// The characters a keyword of the table may start with, in either case: every other
// character is plain text without a look at the table.
template <size_t N>
constexpr std::array<bool, 256> dtext_initials(const DtextKeyword (&keys)[N]) {
  std::array<bool, 256> initial{};
  for (const DtextKeyword& k : keys) {
    const unsigned char c = static_cast<unsigned char>(k.name[0]);
    initial[c] = true;
    // Setting bit 0x20 gives the small letter: 'A' is 0x41 and 'a' is 0x61.
    initial[c | 0x20u] = true;
  }
  return initial;
}
constexpr std::array<bool, 256> dtext_two_lamp_initials = dtext_initials(dtext_two_lamp_keys);
constexpr std::array<bool, 256> dtext_lamp_list_initials = dtext_initials(dtext_lamp_list_keys);
constexpr std::array<bool, 256> dtext_avitek_initials = dtext_initials(dtext_avitek_keys);

// Indexed by the colour number modulo 4. Here 0 becomes 2 and the rest keep their value, so AC(5)
// comes out as AC(1).
const BYTE dtext_colour_map[4] = {2, 1, 2, 3};
const BYTE dtext_colour_map1[4] = {2, 1, 2, 3};
const BYTE dtext_colour_map2[4] = {0, 1, 2, 3};

// The output of one scan: a fixed area; capacity characters at most.
struct DtextOut {
  char* text;
  size_t capacity;
  size_t length = 0;
  bool stopped = false;  // room ran out for an open code

  size_t room() const { return capacity - length; }
  bool full() const { return length >= capacity; }
  // A character that finds no room is dropped without setting stopped; the scan notices the full
  // output at its next plain-text step.
  void put(char c) {
    if (length < capacity) text[length++] = c;
  }
  // A piece written whole when it fits, else cut to the room left and the scan ends.
  void piece(const char* s, size_t n) {
    if (n > room()) {
      std::memcpy(text + length, s, room());
      length = capacity;
      stopped = true;
      return;
    }
    std::memcpy(text + length, s, n);
    length += n;
  }
};

struct DtextScan {
  DtextRendition rendition;
  const DtextKeyword* keys;
  size_t key_count;
  const std::array<bool, 256>* initial;  // the keywords' first characters
  // Null in the other renditions. The Avitek scan would reach the map through a colour keyword, so
  // its table must have none while this is null.
  const BYTE* map;       // lamp list: the colour map
  bool two_digits;       // lamp list: "AC(%02d)"
  // Results.
  BYTE left = dtext_no_lamp;
  BYTE right = dtext_no_lamp;
  bool lamp[dtext_lamps_max] = {};
  // Counts every lamp read, even past the eight that lamp[] stores, so readers must clamp it
  // before indexing.
  int lamps = 0;
};

// Progress through one code: keyword seen, parenthesis open, digits, blank after the digits. A
// code that breaks off goes out as written, from code_start on.
enum class DtextState { text, keyword, arg_start, number, after_number, dropped_arg };
// Place in a lamp list. In "LIN(16)1=0 2=1" the code gives start, the 1 entry, the = after_equals,
// and the 0 stores lamp 0 and gives between; the 2 then opens the next entry.
enum class DtextSection { off, start, between, entry, after_equals };

bool dtext_digit(char c) { return c >= '0' && c <= '9'; }

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
bool dtext_initial(const DtextScan& scan, char c) { return (*scan.initial)[static_cast<unsigned char>(c)]; }

// Whether s starts with the capitals `name` (n letters) in either case. A letter and
// its small form differ in bit 0x20 only; no other byte matches a capital so.
bool dtext_starts(const char* s, const char* name, size_t n) {
  // The first mismatch ends the compare, and a terminator never matches a capital, so nothing past
  // the end of s is read.
  for (size_t k = 0; k < n; ++k)
    if ((static_cast<unsigned char>(s[k]) & 0xDFu) != static_cast<unsigned char>(name[k])) return false;
  return true;
}

// The keyword at s, in the scan's order; nullptr none.
const DtextKeyword* dtext_match(const DtextScan& scan, const char* s) {
  if (!dtext_initial(scan, *s)) return nullptr;
  for (size_t i = 0; i < scan.key_count; ++i)
    if (dtext_starts(s, scan.keys[i].name, scan.keys[i].length)) return &scan.keys[i];
  return nullptr;
}

// A two-lamp lamp code at s: "AC(" with three digits and ")", value 256 or more.
bool dtext_lamp_code(const char* s, unsigned* value) {
  if (!dtext_starts(s, "AC", 2) || s[2] != '(') return false;
  // The tests run left to right and stop at the first failure, so a short text is not read past
  // its terminator.
  if (!dtext_digit(s[3]) || !dtext_digit(s[4]) || !dtext_digit(s[5]) || s[6] != ')') return false;
  *value = static_cast<unsigned>((s[3] - '0') * 100 + (s[4] - '0') * 10 + (s[5] - '0'));
  return *value >= 256;
}

// A small formatter for the code pieces: "%d" (an int), "%02d", and "%c" (a blank);
// the value is the only argument. Returns the length written (piece holds 32).
size_t dtext_format(char* piece, const char* format, int value) {
  size_t n = 0;
  for (const char* f = format; *f != '\0'; ++f) {
    if (*f != '%') {
      piece[n++] = *f;
      continue;
    }
    ++f;
    if (*f == 'c') {
      piece[n++] = ' ';
      continue;
    }
    size_t width = 0;
    if (f[0] == '0' && f[1] == '2') {
      width = 2;
      f += 2;
    }
    unsigned v = static_cast<unsigned>(value);
    if (value < 0) {
      piece[n++] = '-';
      // Negating as unsigned also works for the smallest int, whose positive value does not fit an
      // int.
      v = 0u - v;
    }
    char digits[12];
    size_t d = 0;
    do {
      // Digits come out lowest first and are written back in reverse below.
      digits[d++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    // Each zero lowers width by one until it meets the digit count: 3 with width 2 gives one zero,
    // then "03".
    for (; d < width; --width) piece[n++] = '0';
    while (d > 0) piece[n++] = digits[--d];
  }
  return n;
}

// What a completed code writes.
void dtext_complete(DtextScan& scan, DtextKind kind, DWORD number, DtextOut& out, bool& open_section,
                    bool& close_section) {
  char piece[32];
  size_t n = 0;
  switch (kind) {
    case DtextKind::colour:
      if (scan.rendition == DtextRendition::two_lamp) {
        // A colour above 255 writes nothing, so the code disappears from the output.
        if ((number & 0xFFFF) <= 255) n = dtext_format(piece, "AC(%d)", static_cast<int>(number & 0xFFFF));
      } else if ((number & 0xFFFF) <= 255) {
        // The modulo keeps the index within the four map entries: 6 reads entry 2.
        const int m = scan.map[(number & 0xFFFF) % 4];
        n = dtext_format(piece, scan.two_digits ? "AC(%02d)" : "AC(%d)", m);
      }
      break;
    case DtextKind::justify: n = dtext_format(piece, "AJ(%d)", static_cast<int>(number & 0xFFFF)); break;
    case DtextKind::line:
      if ((number & 0xFFFF) == 16) open_section = true;
      else close_section = true;
      break;
    case DtextKind::rgb: {
      // The argument is one decimal number holding red, green and blue in its low 24 bits;
      // anything larger is dropped.
      if ((number >> 24) != 0) break;
      const DWORD r = (number >> 16) & 0xFF, g = (number >> 8) & 0xFF, b = number & 0xFF;
      int colour = 2;
      // A component wins when it exceeds the mean of the other two, with red tested first.
      // 16711680 (0xFF0000) gives 1, 65280 (0x00FF00) gives 3, and a grey passes no test and stays
      // 2.
      if (2 * r > g + b) colour = 1;
      else if (2 * g > r + b) colour = 3;
      else if (2 * b > r + g) colour = 1;
      n = dtext_format(piece, "AC(%d)", colour);
      break;
    }
    case DtextKind::dropped: break;
  }
  if (n > 0) out.piece(piece, n);
}

// Scans src into out.
void dtext_scan(DtextScan& scan, const char* src, DtextOut& out) {
  // The scan needs a terminated src, because keyword matching may look a few characters past this
  // limit.
  const size_t length = strnlen(src, dtext_src_max);
  DtextState state = DtextState::text;
  DtextSection section = DtextSection::off;
  bool entry_allowed = false;
  const DtextKeyword* key = nullptr;
  size_t code_start = 0;
  DWORD number = 0;
  bool error = false;
  // The open code as plain text, when it fits; else the scan stops.
  auto flush = [&](size_t at) -> bool {
    const size_t n = at - code_start;
    if (n > out.room()) {
      out.stopped = true;
      return false;
    }
    std::memcpy(out.text + out.length, src + code_start, n);
    out.length += n;
    // The character at `at` is not consumed, so the loop looks at it again as text and it may
    // itself begin a keyword.
    state = DtextState::text;
    return true;
  };
  auto complete = [&](size_t at) -> bool {
    // The open code (up to its closing parenthesis) must fit in the room left.
    if (at - code_start > out.room()) {
      // Dropped codes are held to this as well, although they write nothing.
      out.stopped = true;
      return false;
    }
    bool open_section = false;
    bool close_section = false;
    dtext_complete(scan, key->kind, number, out, open_section, close_section);
    state = DtextState::text;
    if (open_section) {
      section = DtextSection::start;
    } else if (close_section) {
      section = DtextSection::off;
    } else if (section != DtextSection::off) {
      // After any other code inside the section, a digit may not open a new entry until another
      // lamp value has been read.
      entry_allowed = false;
    }
    // The callers ignore this result; the loop ends on out.stopped.
    return !out.stopped;
  };
  size_t i = 0;
  while (i < length && !out.stopped && !error) {
    const char c = src[i];
    switch (state) {
      case DtextState::text: {
        if (section == DtextSection::start) {
          // Everything up to the first digit is passed over, codes included.
          if (dtext_digit(c)) {
            section = DtextSection::entry;
            entry_allowed = false;
          }
          ++i;
          break;
        }
        if (section == DtextSection::entry) {
          if (c == '=') section = DtextSection::after_equals;
          ++i;
          break;
        }
        if (section == DtextSection::after_equals) {
          if (dtext_digit(c)) {
            // The first digit after the equals sign decides alone: 0 is off, any other digit is
            // on.
            if (scan.lamps < dtext_lamps_max) scan.lamp[scan.lamps] = c != '0';
            ++scan.lamps;
            section = DtextSection::between;
            entry_allowed = true;
          }
          ++i;
          break;
        }
        // The section steps above write nothing, so they come before this test and still collect
        // lamps when the output is full.
        if (out.full()) {
          out.stopped = true;
          break;
        }
        if (section == DtextSection::off && !dtext_initial(scan, c)) {
          // A run of plain text goes over whole, as far as the room allows.
          size_t end = i + 1;
          while (end < length && !dtext_initial(scan, src[end])) ++end;
          const size_t n = std::min(end - i, out.room());
          std::memcpy(out.text + out.length, src + i, n);
          out.length += n;
          // A run cut short by the room leaves the output full, and the next turn stops the scan.
          i += n;
          break;
        }
        unsigned lamp_value = 0;
        // Must come before the keyword match, which would take the same AC as an ordinary colour
        // and drop it for being above 255.
        if (scan.rendition == DtextRendition::two_lamp && dtext_lamp_code(src + i, &lamp_value)) {
          const BYTE colour = static_cast<BYTE>(lamp_value % 4);
          // 256 to 259 set the left lamp and 260 upwards the right: AC(257) is left colour 1,
          // AC(262) right colour 2. A later code for the same side replaces the earlier one.
          if (lamp_value < 260) scan.left = colour;
          else scan.right = colour;
          // Seven characters, the length of "AC(257)".
          i += 7;
          break;
        }
        key = dtext_match(scan, src + i);
        if (key != nullptr) {
          code_start = i;
          number = 0;
          state = DtextState::keyword;
          // Near the length limit this can step past length, which simply ends the loop.
          i += key->length;
          break;
        }
        if (section == DtextSection::between) {
          if (dtext_digit(c)) {
            if (!entry_allowed) {
              // Ends the scan, keeping the lamps and text gathered so far.
              error = true;
              break;
            }
            section = DtextSection::entry;
          }
          // Between entries plain characters are skipped; only codes still reach the output.
          ++i;
          break;
        }
        // Reached by a character that could start a keyword but does not, such as the A in "CAM".
        out.put(c);
        ++i;
        break;
      }
      case DtextState::keyword:
        if (c == ' ') {
          ++i;
        } else if (c == '(') {
          const bool kept = key->kind != DtextKind::dropped;
          state = kept ? DtextState::arg_start : DtextState::dropped_arg;
          ++i;
        } else {
          // Ordinary words can begin like a code: "SPORT" matches SP, the O breaks it off, SP goes
          // out as text and the scan carries on with "ORT".
          flush(i);
        }
        break;
      case DtextState::arg_start:
        if (dtext_digit(c)) {
          number = static_cast<DWORD>(c - '0');
          state = DtextState::number;
          ++i;
        } else if (c == ' ') {
          out.put(' ');
          ++i;
        } else {
          // A code needs at least one digit, so "AC()" comes out unchanged as text.
          flush(i);
        }
        break;
      case DtextState::number:
        if (dtext_digit(c)) {
          number = number * 10 + static_cast<DWORD>(c - '0');
          // Other codes keep 16 bits, so 65537 counts as 1; an rgb number needs 24 and wraps only
          // at 32.
          if (key->kind != DtextKind::rgb) number &= 0xFFFF;
          ++i;
        } else if (c == ')') {
          complete(i);
          ++i;
        } else if (c == ' ') {
          state = DtextState::after_number;
          ++i;
        } else {
          // A stray character goes out at once and the number carries on: a two-lamp "AC(1-2)"
          // becomes "-AC(12)".
          out.put(c);
          ++i;
        }
        break;
      case DtextState::after_number:
        if (c == ')') {
          complete(i);
          ++i;
        } else if (c == ' ') {
          out.put(' ');
          ++i;
        } else {
          // A second number is no argument: "AC(1 2)" goes through as text.
          flush(i);
        }
        break;
      case DtextState::dropped_arg:
        // Everything up to the closing parenthesis is skipped, whatever it is.
        if (c == ')') {
          complete(i);
        }
        ++i;
        break;
    }
  }
  // src ended inside a code: the code as plain text, room permitting.
  if (!out.stopped && !error && state != DtextState::text) {
    // A text ending in "AC(2" keeps those four characters.
    for (size_t k = code_start; k < length && !out.full(); ++k) out.put(src[k]);
  }
  // A full output gives up its last character to the terminator.
  if (out.length >= out.capacity && out.length > 0) out.length = out.capacity - 1;
  out.text[out.length] = '\0';
}

// Appends a code piece after what dst holds; false (dst emptied) when it does not fit.
bool dtext_code_piece(char* dst, WORD dst_length, size_t* used, const char* format, int value)
    __attribute__((format(printf, 4, 0)));
bool dtext_code_piece(char* dst, WORD dst_length, size_t* used, const char* format, int value) {
  char piece[48];
  const size_t n = dtext_format(piece, format, value);
  const size_t room = dst_length > *used ? dst_length - *used : 0;
  // A piece may fill the room exactly, and its terminator then lands at dst[dst_length], so dst
  // must hold dst_length + 1 bytes.
  if (n > room) {
    dst[0] = '\0';
    *used = 0;
    return false;
  }
  std::memcpy(dst + *used, piece, n);
  *used += n;
  dst[*used] = '\0';
  return true;
}

void dtext_work_piece(char* dst, WORD dst_length, size_t* used, const char* work) {
  // Unlike a code piece, the text may be cut: the room left is passed as its limit.
  const int room = dst_length > *used ? static_cast<int>(dst_length - *used) : 0;
  *used += strncopy2(dst + *used, work, room);
}

WORD dtext_lamp_list(char* dst, const char* src, WORD dst_length, const BYTE* map, bool two_digits) {
  dst[0] = '\0';
  char work[dtext_area_lamp_list + 1];
  DtextScan scan{DtextRendition::lamp_list, dtext_lamp_list_keys, std::size(dtext_lamp_list_keys),
                 &dtext_lamp_list_initials, map, two_digits};
  DtextOut out{work, dtext_area_lamp_list};
  dtext_scan(scan, src ? src : "", out);
  // The count may exceed the eight stored values.
  const int lamps = scan.lamps < dtext_lamps_max ? scan.lamps : dtext_lamps_max;
  size_t used = 0;
  if (!dtext_code_piece(dst, dst_length, &used, "AJ(%d)", 0)) return 0;
  // Even-numbered lamps go before the text and odd ones after it. Three lamps on, off, on give
  // AJ(0), lamps 0 and 2, AC(2)AJ(1), the text, AJ(2) and lamp 1.
  for (int end = 0; end < 2; ++end) {
    if (end == 1) {
      if (!dtext_code_piece(dst, dst_length, &used, "AC(%d)AJ(1)", 2)) return 0;
      dtext_work_piece(dst, dst_length, &used, work);
      if (!dtext_code_piece(dst, dst_length, &used, "AJ(%d)", 2)) return 0;
    }
    bool first = true;
    for (int k = end; k < lamps; k += 2) {
      // AF(0) and a blank separate neighbouring lamps on the same side.
      if (!first && !dtext_code_piece(dst, dst_length, &used, "AF(%d)%c", 0)) return 0;
      first = false;
      if (!dtext_code_piece(dst, dst_length, &used, "AF(16)AC(%d)CHR(219)", scan.lamp[k] ? 1 : 0)) return 0;
    }
  }
  return static_cast<WORD>(used);
}

// The lamp-list renditions check their device's driver marks first.
bool dtext_marked(SDVIDX statdev_index, WORD marker, WORD port_word, WORD port_limit) {
  const STATUS_DEVICE* sd = __sdvalloc_lockr(statdev_index, __FILE__, __LINE__);
  if (sd == nullptr) return false;
  // Both words are read under the lock, and only the result is used after the unlock.
  const bool marked = sd->device_info.w[0] == marker && sd->device_info.w[port_word] < port_limit;
  __sdvalloc_unlockr(statdev_index, __FILE__, __LINE__);
  return marked;
}

}  // namespace

WORD rdu2160_text_copy(PPORT, char* dst, const char* src, WORD dst_length, BOOL dual, WORD section) {
  char work[dtext_area_two_lamp + 1];
  DtextScan scan{DtextRendition::two_lamp, dtext_two_lamp_keys, std::size(dtext_two_lamp_keys), &dtext_two_lamp_initials,
                 nullptr, false};
  DtextOut out{work, dtext_area_two_lamp};
  dtext_scan(scan, src ? src : "", out);
  // Without lamp codes the text goes out alone, with no layout codes around it.
  if (scan.left == dtext_no_lamp && scan.right == dtext_no_lamp) return strncopy2(dst, work, dst_length);
  dst[0] = '\0';
  size_t used = 0;
  // A dual display shows the left lamp in section 1 and the right in section 2; otherwise both
  // surround the text. "AC(257)CAM 1" gives "AJ(0)AC(1)AF(16) AC(2)AF(0)CAM 1".
  if (scan.left != dtext_no_lamp && (!dual || section == 1) &&
      !dtext_code_piece(dst, dst_length, &used, "AJ(0)AC(%d)AF(16)%cAC(2)AF(0)", scan.left))
    return 0;
  dtext_work_piece(dst, dst_length, &used, work);
  if (scan.right != dtext_no_lamp && (!dual || section == 2) &&
      !dtext_code_piece(dst, dst_length, &used, "AJ(2)AC(%d)AF(16)%cAC(2)AF(0)", scan.right))
    return 0;
  return static_cast<WORD>(used);
}

WORD rdu2160_single_text_copy(PPORT port, char* dst, const char* src, WORD dst_length, BOOL, WORD section) {
  // The caller's own flag is ignored, and without dual the section has no effect.
  return rdu2160_text_copy(port, dst, src, dst_length, FALSE, section);
}

WORD rdu2160_dual_text_copy(PPORT port, char* dst, const char* src, WORD dst_length, BOOL, WORD section) {
  return rdu2160_text_copy(port, dst, src, dst_length, TRUE, section);
}

WORD evertz_text_copy(PPORT, char* dst, const char* src, WORD dst_length) {
  return dtext_lamp_list(dst, src, dst_length, dtext_colour_map, false);
}

WORD rdu2110e_text_copy(PPORT, char* dst, const char* src, WORD dst_length, SDVIDX statdev_index) {
  // Emptied before the check, so a device without the marks yields an empty text and not old
  // content.
  dst[0] = '\0';
  if (!dtext_marked(statdev_index, 0xAAAA, 2, 256)) return 0;
  // The console state changes only colour 0, which becomes 2 when online and stays 0 otherwise.
  return dtext_lamp_list(dst, src, dst_length, QMXcona_online() ? dtext_colour_map1 : dtext_colour_map2, false);
}

WORD _vipnet_text_copy(PPORT, char* dst, const char* src, WORD dst_length, SDVIDX statdev_index) {
  dst[0] = '\0';
  if (!dtext_marked(statdev_index, 0xABCD, 1, 128)) return 0;
  // Two-digit colours: AC(2) goes out as AC(02).
  return dtext_lamp_list(dst, src, dst_length, QMXcona_online() ? dtext_colour_map1 : dtext_colour_map2, true);
}

WORD vipnet_text_copy(PPORT port, char* dst, const char* src, WORD dst_length, SDVIDX statdev_index) {
  STATUS_DEVICE* sd = __sdvalloc_lockr(statdev_index, __FILE__, __LINE__);
  // The inner call locks the same device again for reading, so the lock has to allow nested reads
  // by one thread.
  const WORD n = _vipnet_text_copy(port, dst, src, dst_length, statdev_index);
  if (sd != nullptr) __sdvalloc_unlockr(statdev_index, __FILE__, __LINE__);
  return n;
}

WORD avtk_text_copy(PPORT, char* dst, const char* src, WORD dst_length) {
  if (dst_length == 0) {
    dst[0] = '\0';
    return 0;
  }
  DtextScan scan{DtextRendition::avitek, dtext_avitek_keys, std::size(dtext_avitek_keys), &dtext_avitek_initials,
                 nullptr, false};
  // dst is itself the scan area, so dst_length includes the terminator: 10 allows nine characters.
  // src must not overlap dst, as pieces are copied with memcpy.
  DtextOut out{dst, dst_length};
  dtext_scan(scan, src ? src : "", out);
  return static_cast<WORD>(out.length);
}
