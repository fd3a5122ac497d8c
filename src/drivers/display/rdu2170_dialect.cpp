// The RDU-2170 dialect of the display message language (see rdu2170.h): the composer,
// the ID and zero-ID writers, the unit address, the start-up ID reset, the box.
//
// Items of the line buffer: a byte below 0xC5 is a character (0x80-0xC4 special
// characters, 0x1B-0x1F fill glyphs); 0xF9-0xFF start a two-byte item whose second
// byte is its argument (F9 negative font, FA extended character, FB raw byte, FC clock
// select, FD justification, FE font, FF colour); 0xC5-0xF8 skip the byte after.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/comm_port.h"
#include "drivers/display/rdu2170.h"
#include "drivers/display/rdu_msge.h"
#include "platform/dbgout.h"
#include "statdev/clock1.h"
#include "statdev/statdev_cmdvar.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_internal.h"

namespace rdu2170 {

// Pairs "%0N%-0N" with the forms for 111, 112 and 113, the same codes that rdu2170_section_base +
// s gives for addresses ending in 1, 2 and 3.
const char rdu2170_id_reset_text[] = "%D%0N%-0N%111W%-111W%0N%-0N%112W%-112W%0N%-0N%113W%-113W";
const WORD rdu2170_maxchar = 46;

namespace {

constexpr BYTE rdu2170_item_font_neg = 0xF9;
constexpr BYTE rdu2170_item_extended = 0xFA;
constexpr BYTE rdu2170_item_raw = 0xFB;
constexpr BYTE rdu2170_item_clock = 0xFC;
constexpr BYTE rdu2170_item_justify = 0xFD;
constexpr BYTE rdu2170_item_font = 0xFE;
constexpr BYTE rdu2170_item_colour = 0xFF;
// Decoding tests this bound first and rdu2170_item_two_first second: below 0xC5 an item is one
// byte, from 0xC5 up it takes two. Moving either bound changes how stored items are walked, so
// rdu2170_special_max and rdu2170_glyph_max must still map below it.
constexpr BYTE rdu2170_item_skip_first = 0xC5;
constexpr BYTE rdu2170_item_two_first = 0xF9;
constexpr DWORD rdu2170_special_max = 68;
constexpr DWORD rdu2170_glyph_max = 4;
constexpr WORD rdu2170_code_span = 30;
constexpr WORD rdu2170_flag_show_address = 0x0020;
constexpr WORD rdu2170_section_base = 110;
constexpr WORD rdu2170_cmdvar_size = 120;
constexpr WORD rdu2170_default_colour = 170;

// ---- Reading the codes ----

// "<n>)" at s: optional "-", digits, ")". The characters read, 0 when the read does
// not reach the ")".
WORD rdu2170_read_number(const char* s, bool negative_only, long* value) {
  // With negative_only the sign is demanded but the magnitude is returned: "-5)" gives 5 and
  // covers 3 characters. Without it, the same text gives -5. *value is written only on success.
  size_t i = 0;
  bool negative = false;
  if (s[i] == '-') {
    negative = true;
    ++i;
  } else if (negative_only) {
    return 0;
  }
  const size_t first = i;
  unsigned long n = 0;
  while (std::isdigit(static_cast<unsigned char>(s[i]))) n = n * 10u + static_cast<unsigned long>(s[i++] - '0');
  // Refuses an empty argument and a stray "-" such as "1-2)", both of which check_function_text
  // lets through.
  if (i == first || s[i] != ')') return 0;
  *value = negative && !negative_only ? -static_cast<long>(n & 0x7FFFFFFFul) : static_cast<long>(n & 0x7FFFFFFFul);
  return static_cast<WORD>(i + 1);
}

// Arguments wrap into one byte: 300 becomes 44 and -1 becomes 255.
BYTE rdu2170_mod256(long n) { return static_cast<BYTE>(static_cast<unsigned long>(n) & 0xFFu); }

// Parsing state for one text. Bit 0 of mask decides whether items are stored; it starts at 1, so a
// text without a LIN code is kept whole.
struct rdu2170_parser {
  RDU2170_ITEMS* out;
  WORD mask = 1;

  void add(BYTE b) {
    if ((mask & 1) && out->length <= 255) out->items[out->length++] = b;
  }
  void add2(BYTE b0, BYTE b1) {
    // Stores both bytes or neither. With 255 bytes used a pair is dropped, so a full buffer never
    // ends in an item without its argument.
    if ((mask & 1) && out->length <= 254) {
      out->items[out->length++] = b0;
      out->items[out->length++] = b1;
    }
  }
};

// A numeric code with keyword kw at s: the characters it covers (0: not a code).
WORD rdu2170_numeric(const char* s, const char* kw, long* value) {
  // Keeps the order test first, read second: the test proves that a ")" lies within the span, the
  // read proves that the argument is one number. For "AC(12)" head is 3 and the read covers 3, so
  // 6 is returned.
  if (!check_function_text(s, kw, TRUE)) return 0;
  const WORD head = static_cast<WORD>(std::strlen(kw) + 1);
  const WORD n = rdu2170_read_number(s + head, false, value);
  return n ? static_cast<WORD>(head + n) : 0;
}

// Tries the codes in turn at s and returns the characters covered, storing the item through p. 0
// means no code starts here, and rdu2170_parse then takes the character as text.
WORD rdu2170_code(rdu2170_parser& p, const char* s) {
  // Quick rejection by the first letter of the known keywords. A new keyword with another first
  // letter must be added here or it is never tried.
  switch (s[0]) {
    case 'L': case 'D': case 'A': case 'S': case 'C': case 'G':
      break;
    default:
      return 0;
  }
  long n = 0;
  WORD length = 0;
  if ((length = rdu2170_numeric(s, "LIN", &n)) != 0) {
    // The new mask holds until the next LIN code. LIN(2) has bit 0 clear, so what follows is not
    // stored; LIN(1) or LIN(3) turns storing on again.
    p.mask = static_cast<WORD>(n);
    return length;
  }
  // Covered but without an item, so the code disappears from the displayed text.
  if ((length = rdu2170_numeric(s, "DUR", &n)) != 0) return length;
  if ((length = rdu2170_numeric(s, "AC", &n)) != 0) {
    p.add2(rdu2170_item_colour, rdu2170_mod256(n));
    p.out->colour = true;
    return length;
  }
  // The signed form is tried first because the two forms become different items: AF(-5) is stored
  // as F9 05 and AF(5) as FE 05. Both later go through the 'A' escape, as "%-5A" and "%5A".
  if (check_function_text(s, "AF", TRUE)) {
    WORD k = rdu2170_read_number(s + 3, true, &n);
    if (k != 0) {
      p.add2(rdu2170_item_font_neg, rdu2170_mod256(n));
      p.out->last_font = rdu2170_mod256(n);
      return static_cast<WORD>(3 + k);
    }
    k = rdu2170_read_number(s + 3, false, &n);
    if (k != 0) {
      p.add2(rdu2170_item_font, rdu2170_mod256(n));
      p.out->last_font = rdu2170_mod256(n);
      return static_cast<WORD>(3 + k);
    }
  }
  if ((length = rdu2170_numeric(s, "AJ", &n)) != 0) {
    p.add2(rdu2170_item_justify, rdu2170_mod256(n));
    return length;
  }
  if (check_function_text(s, "AT", FALSE)) {
    const char* close = std::strchr(s + 3, ')');
    const size_t name_length = close ? static_cast<size_t>(close - (s + 3)) : 0;
    if (close && name_length >= 1 && name_length <= CLOCK_NAME_MAX) {
      char name[CLOCK_NAME_MAX + 1];
      std::memcpy(name, s + 3, name_length);
      name[name_length] = '\0';
      BYTE clock = 0;
      // A name that get_clock_index_byte does not resolve adds no item, yet the code is still
      // covered, so its text does not show. The length is the name plus the four characters of
      // "AT(" and ")".
      if (get_clock_index_byte(name, &clock)) p.add2(rdu2170_item_clock, clock);
      return static_cast<WORD>(name_length + 4);
    }
  }
  if ((length = rdu2170_numeric(s, "SP", &n)) != 0) {
    // The byte is rendered as it is, without the doubling that a "%" in the text gets: SP(37) puts
    // a single "%" into the message.
    p.add2(rdu2170_item_raw, rdu2170_mod256(n));
    return length;
  }
  // CH above 68 and GC above 4 would make skip or two-byte items: their text shows.
  if ((length = rdu2170_numeric(s, "CH", &n)) != 0 && n >= 0 && static_cast<DWORD>(n) <= rdu2170_special_max) {
    // CH(68) gives 0xC4, the last value below the skip range.
    p.add(static_cast<BYTE>(0x80 + n));
    return length;
  }
  if ((length = rdu2170_numeric(s, "GC", &n)) != 0 && n >= 0 && static_cast<DWORD>(n) <= rdu2170_glyph_max) {
    // Counts downward: GC(0) is 0x1F and GC(4) is 0x1B.
    p.add(static_cast<BYTE>(0x1F - n));
    return length;
  }
  return 0;
}

// ---- Writing ----

// Collects a message in a stage and hands it to the port's buffer piece by piece, as
// the writers of the path do; a piece that would pass the buffer's usable bytes is
// dropped by the write with its report.
struct rdu2170_out {
  char* buffer;
  WORD size;
  WORD used = 0;
  bool overflow = false;

  void put(const char* s, size_t n) {
    // A piece goes in whole or not at all, so an escape is never cut in the middle. A shorter
    // piece after a dropped one may still fit.
    if (used + n > size) {
      overflow = true;
      return;
    }
    std::memcpy(buffer + used, s, n);
    used = static_cast<WORD>(used + n);
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void put_byte(BYTE b) {
    const char c = static_cast<char>(b);
    put(&c, 1);
  }
  void esc(long n, char letter) {
    // Builds "%<n><letter>": esc(170, 'C') gives "%170C" and esc(-2, 'A') gives "%-2A".
    char piece[24];
    const int k = std::snprintf(piece, sizeof piece, "%%%ld%c", n, letter);
    if (k > 0) put(piece, static_cast<size_t>(k));
  }
};

// The content of a parsed line: "%1S", the default colour, the items. lport and
// index for the clock items (lport 0xFFFF: no clocks).
void rdu2170_render_items(rdu2170_out& w, const RDU2170_ITEMS& it, WORD lport, SDVIDX index) {
  // The last font decides for the whole line, including characters before its code. The signed
  // comparison makes 32 to 127 character mode; 128 to 255 count as negative and do not.
  const bool char_mode = static_cast<signed char>(it.last_font) > 31;
  w.put("%1S");
  if (!it.colour) w.esc(rdu2170_default_colour, 'C');
  if (lport != 0xFFFF) clock_token_process_setup(lport);
  // The loop header has no step because items are one or two bytes long; each branch advances i
  // itself.
  for (WORD i = 0; i < it.length;) {
    const BYTE b = it.items[i];
    if (b < rdu2170_item_skip_first) {
      if (char_mode) w.put("#");
      // "%" starts an escape in this language, so a literal one is sent doubled.
      if (b == '%') w.put("%");
      w.put_byte(b);
      ++i;
      continue;
    }
    // A two-byte item that lost its argument at the end of the buffer ends the line instead of
    // reading past length.
    if (i + 1 >= it.length) break;
    const BYTE a = it.items[i + 1];
    i = static_cast<WORD>(i + 2);
    if (b < rdu2170_item_two_first) continue;  // 0xC5-0xF8: the byte after is skipped
    switch (b) {
      case rdu2170_item_font_neg:
        w.esc(-static_cast<long>(a), 'A');
        break;
      case rdu2170_item_extended:
        w.esc(a, 'E');
        break;
      case rdu2170_item_raw:
        if (char_mode) w.put("#");
        w.put_byte(a);
        break;
      case rdu2170_item_clock:
        if (lport != 0xFFFF) clock_AT_token_process(lport, index, a);
        break;
      case rdu2170_item_justify:
        w.esc(a, 'J');
        break;
      case rdu2170_item_font: {
        // In character mode the requested font is replaced by 0xFE, which goes out as "%-2A".
        // Otherwise values from 128 up are the wrapped negatives: 200 gives 256 - 200, so "%-56A".
        const unsigned f = char_mode ? 0xFEu : a;
        if (f < 128)
          w.esc(static_cast<long>(f), 'A');
        else
          w.esc(-static_cast<long>(256 - f), 'A');
        break;
      }
      default:  // colour
        w.esc(a, 'C');
        break;
    }
  }
}

// Hands the whole stage over in one write. An empty stage makes no write and counts as 0, as
// happens when direct text occupies the port.
WORD rdu2170_write(LPORT lport, const rdu2170_out& w) {
  return w.used ? rdu2170_buffer_write(lport, w.buffer, w.used) : 0;
}

// The section is the last character of the address when that is a digit, otherwise 0. An address
// ending in 2 selects code 112.
int rdu2170_section(const char* address, size_t n) {
  return n > 0 && std::isdigit(static_cast<unsigned char>(address[n - 1])) ? address[n - 1] - '0' : 0;
}

// True once rdu_message_output has cleared start for the direct-text display. The lock is released
// on return, so the answer is a snapshot.
bool rdu2170_direct_started(LPORT lport) {
  RDU2170_PORT& p = rdu2170_port[lport];
  std::lock_guard<std::recursive_mutex> hold(p.cs_direct_text);
  return p.rdu_direct_text.device != SDVIDX_NULL && !p.rdu_direct_text.start;
}

// The logical port of an address text's physical-port digit; 0xFFFF none.
WORD rdu2170_address_port(const char* address) {
  // The empty-text test must come first: it keeps the read of address[1] within the string.
  if (address[0] == '\0' || !std::isxdigit(static_cast<unsigned char>(address[1]))) return 0xFFFF;
  const char digit[2] = {address[1], '\0'};
  const WORD pport = static_cast<WORD>(std::strtoul(digit, nullptr, 16));
  const WORD lport = _get_logical_port(RDU2170_MODEL, pport, FALSE);
  // The range test also turns a lookup result outside the port table into 0xFFFF, so callers may
  // index rdu2170_port with any other result.
  return lport < RDU2170_PORTS ? lport : 0xFFFF;
}

void rdu2170_box_store(SDVIDX index, const RDU2170_BOX& box) {
  for (WORD k = 0; k < BOX_WORDS; ++k) statdev_info_set(index, static_cast<WORD>(RDU2170_BOX_INFO + k), box.w[k]);
}

RDU2170_BOX rdu2170_box_load(SDVIDX index) {
  RDU2170_BOX box{};
  for (WORD k = 0; k < BOX_WORDS; ++k) statdev_info_get(index, static_cast<WORD>(RDU2170_BOX_INFO + k), &box.w[k]);
  return box;
}

// Brings the stored box up to date from the command variable. Without CMV_WRITE the stored words
// stay as they are.
void rdu2170_box_update(SDVIDX index) {
  if ((statdev_cmdvar_status(index) & CMV_WRITE) == 0) return;
  char text[rdu2170_cmdvar_size] = {};
  statdev_cmdvar_copy(index, text, sizeof text);
  // The old box is loaded first because only some words are replaced: BOX_SENT survives both a new
  // definition and a cleared one.
  RDU2170_BOX box = rdu2170_box_load(index);
  RDU2170_BOX read{};
  rdu2170_box_read(text, &read);
  if (read.w[BOX_DEFINED]) {
    for (WORD k : {BOX_START, BOX_TOP, BOX_END, BOX_BOTTOM, BOX_DEFINED}) box.w[k] = read.w[k];
    // The resend mark is set only on this condition. Without it, a redefined box that was sent
    // before is not sent again by rdu_id_output.
    if (statdev_command_variable(index, 4)) box.w[BOX_RESEND] = 1;
  } else {
    for (WORD k : {BOX_START, BOX_TOP, BOX_END, BOX_BOTTOM, BOX_DEFINED, BOX_RESEND}) box.w[k] = 0;
  }
  rdu2170_box_store(index, box);
}

// What the composer reads of the display, copied under its read lock.
struct rdu2170_device {
  WORD id = 0;
  WORD flags = 0;
  char text[STATDEV_TEXT_SIZE] = {};
};

}  // namespace

// ---- The display-code test and the pure composer pieces ----

BOOL check_function_text(const char* buffer, const char* str, BOOL numeric) {
  // The keyword must be followed at once by "(": "AC (1)" is no code. TRUE promises only a ")"
  // within the span and, for numeric, the allowed characters; "AC()" passes too, and the caller's
  // number read rejects it.
  if (buffer == nullptr || str == nullptr) return FALSE;
  const size_t k = std::strlen(str);
  if (std::strncmp(buffer, str, k) != 0 || buffer[k] != '(') return FALSE;
  const char* open = buffer + k;
  for (WORD i = 1; i <= rdu2170_code_span && open[i] != '\0'; ++i) {
    const char c = open[i];
    if (c == ')') return TRUE;
    if (numeric && !std::isdigit(static_cast<unsigned char>(c)) && c != '-') {
      dbg_printf("\nRDU2170: bad numeric field in embedded function ");
      return FALSE;
    }
  }
  return FALSE;
}

// Walks the text once: at each position a code is tried first, and only if none fits is the
// character stored. A null text is parsed as an empty one.
void rdu2170_parse(const char* text, RDU2170_ITEMS* out) {
  out->length = 0;
  out->colour = false;
  out->last_font = 0;
  rdu2170_parser p{out};
  const char* s = text ? text : "";
  for (size_t i = 0; s[i] != '\0';) {
    const WORD code = rdu2170_code(p, s + i);
    if (code > 0) {
      i += code;
      continue;
    }
    const BYTE c = static_cast<BYTE>(s[i]);
    // Text bytes from 0x80 up would collide with the item codes, so they become an extended item
    // holding the byte less 0x80: 0xE9 is stored as FA 69 and rendered as "%105E".
    if (c < 0x80)
      p.add(c);
    else
      p.add2(rdu2170_item_extended, static_cast<BYTE>(c - 0x80));
    ++i;
  }
}

WORD rdu2170_render(const RDU2170_ITEMS& items, char* buffer, WORD buffer_size) {
  rdu2170_out w{buffer, buffer_size};
  // Without items nothing is written, not even "%1S". The result carries no terminating zero, so
  // callers must use the returned length.
  if (items.length == 0) return 0;
  rdu2170_render_items(w, items, 0xFFFF, SDVIDX_NULL);
  return w.used;
}

// Expects a letter T, B or F anywhere, a first number after one separator and a count after the
// second. "T,1,8" gives start 0, end 7, top 0, bottom 7. Letters are matched in either case.
void rdu2170_box_read(const char* text, RDU2170_BOX* box) {
  *box = RDU2170_BOX{};
  char letter = 0;
  int separators = 0;
  unsigned long numbers[2] = {0, 0};
  bool present[2] = {false, false};
  for (const char* s = text ? text : ""; *s; ++s) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
    if (c == 'T' || c == 'B' || c == 'F') {
      letter = c;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      // Digits before the first separator or after the second number's field are ignored. Any
      // character that is neither a digit nor T, B or F counts as a separator, a blank included,
      // so "T, 1" puts the 1 in the second field.
      if (separators == 1 || separators == 2) {
        const int k = separators - 1;
        // The cap stops a long run of digits from overflowing the number.
        numbers[k] = std::min<unsigned long>(numbers[k] * 10u + static_cast<unsigned long>(c - '0'), 0xFFFFFul);
        present[k] = true;
      }
    } else {
      ++separators;
    }
  }
  // The first number counts from 1, so 0 is refused. The box was zeroed on entry and stays
  // undefined here.
  if (!present[0] || !present[1] || letter == 0 || numbers[0] < 1) return;
  box->w[BOX_START] = static_cast<WORD>(numbers[0] - 1);
  box->w[BOX_TOP] = letter == 'B' ? 8 : 0;
  box->w[BOX_END] = static_cast<WORD>(numbers[0] + numbers[1] - 2);
  box->w[BOX_BOTTOM] = letter == 'T' ? 7 : 15;
  box->w[BOX_DEFINED] = 1;
}

// ---- Writers ----

WORD format_rdu_address(char* buffer, WORD buffer_size, char* address) {
  // Cuts the last two characters off the caller's text in place, so the section digit must be read
  // before this call. "A1UNIT01" gives "%4UUNIT"; a result that does not fit the buffer returns 0.
  size_t n = std::strlen(address);
  // The unit name: without the first two and the last two characters.
  if (n >= 2) {
    address[n - 2] = '\0';
    n -= 2;
  }
  const char* name = n >= 2 ? address + 2 : "";
  const int k = std::snprintf(buffer, buffer_size, "%%%zuU%s", std::strlen(name), name);
  return k > 0 && k < buffer_size ? static_cast<WORD>(k) : 0;
}

// Sends one display's turn on the port: pending direct text, a glyph download when sync is set, an
// intensity change, or the composed message. For ID 5, intensity 3 and text "HI" the last is
// "%5D%3I%1S%170CHI%Z". Returns the bytes accepted by the port's buffer.
WORD rdu_message_output(WORD logical_port, SDVIDX statdev_index, BOOL background, BOOL sync) {
  (void)background;
  if (logical_port >= RDU2170_PORTS) return 0;
  RDU2170_PORT& p = rdu2170_port[logical_port];
  const bool clocks = clocks_on_port(logical_port) != FALSE;
  // From here on every path must reach rdu2170_buffer_close, since the open buffer is the port's
  // only one.
  rdu2170_buffer_open(logical_port);
  char stage[RDU2170_TXBUFFER_SIZE];
  rdu2170_out w{stage, sizeof stage};
  WORD written = 0;
  bool direct = false;
  {
    std::lock_guard<std::recursive_mutex> hold(p.cs_direct_text);
    DIRECT_TEXT_CTL& t = p.rdu_direct_text;
    if (t.device != SDVIDX_NULL) {
      // Direct text for one display holds back the normal messages of all displays on the port,
      // also when this call is for another one.
      direct = true;
      if (t.device == statdev_index) {
        t.start = FALSE;
        if (t.get < t.put) {
          // Bounds the read to the text's usable 49 characters even if put is larger.
          const WORD end = std::min<WORD>(t.put, RDU2170_DIRECT_TEXT_MAX);
          if (t.get < end) written = static_cast<WORD>(written + rdu2170_buffer_write(logical_port, t.text + t.get, static_cast<WORD>(end - t.get)));
          t.get = t.put;
        }
        if (t.get == t.put) {
          t.get = t.put = 0;
          // The stop request is honoured only after the pending text has been handed over. Freeing
          // the device lets normal messages through again, and the refresh request asks for the
          // displays to be written anew.
          if (t.stop) {
            t.stop = FALSE;
            t.device = SDVIDX_NULL;
            statdev_id_global_refresh_request();
          }
        }
      }
    }
  }
  rdu2170_box_update(statdev_index);
  if (!direct) {
    rdu2170_device d;
    bool found = false;
    {
      // The fields are copied so that the read lock is released before rendering and writing.
      // Without a device found stays false and no message is composed.
      STATDEV_READ(r, statdev_index);
      if (r.sd != nullptr) {
        found = true;
        d.id = r.sd->id;
        d.flags = r.sd->flags;
        std::memcpy(d.text, r.sd->text[1], sizeof d.text);
        d.text[sizeof d.text - 1] = '\0';
      }
    }
    if (found && sync) {
      char body[96];
      const WORD n = rdu_msge::rdu_glyph_download_format(body, sizeof body);
      w.put(body, n);
    } else if (found) {
      RDU2170_ITEMS it;
      rdu2170_parse(d.text, &it);
      bool intensity_only = false;
      {
        std::lock_guard<std::recursive_mutex> hold(p.cs_direct_text);
        // port_intensity belongs to cs_direct_text, so comparison and update stay under one hold;
        // otherwise two callers could both see the change.
        if (rdu_global_intensity != p.port_intensity) {
          w.put("%D");
          w.esc(rdu_global_intensity, 'I');
          p.port_intensity = rdu_global_intensity;
          intensity_only = true;
        }
      }
      // An intensity change takes the whole turn: only "%D" and the new level go out, and the
      // display's own message is left for a later call.
      if (!intensity_only) {
        w.esc(d.id, 'D');
        w.esc(rdu_global_intensity, 'I');
        if (d.flags & rdu2170_flag_show_address) {
          char address[RDU2170_ADDRESS_SIZE] = {};
          const WORD n = statdev_get_address(address, sizeof address, statdev_index);
          if (n > 3) {
            w.put("%1S");
            if (!it.colour) w.esc(rdu2170_default_colour, 'C');
            // Drops two characters in front and one at the end, so the section's preceding
            // character stays, unlike in the unit name: "A1UNIT01" with length 8 shows "UNIT0".
            w.put(address + 2, static_cast<size_t>(n - 3));
          }
        } else if (it.length > 0) {
          rdu2170_render_items(w, it, logical_port, statdev_index);
        }
        w.put("%Z");
        if (clocks && rdu2170_maxchar != 0) w.put_byte(RDU2170_PAUSE_SHORT);
      }
    }
  }
  written = static_cast<WORD>(written + rdu2170_write(logical_port, w));
  rdu2170_buffer_close(logical_port);
  return written;
}

BOOL rdu_id_output(WORD logical_port, SDVIDX statdev_index, BOOL delay, BOOL startup) {
  (void)delay;
  (void)startup;
  if (logical_port >= RDU2170_PORTS) return FALSE;
  // Tested before the buffer is opened, so ID strings do not mix into running direct text and the
  // early return has nothing to close.
  if (rdu2170_direct_started(logical_port)) return FALSE;
  rdu2170_buffer_open(logical_port);
  char address[RDU2170_ADDRESS_SIZE] = {};
  WORD id = 0;
  {
    STATDEV_READ(r, statdev_index);
    if (r.sd != nullptr) id = r.sd->id;
  }
  const WORD n = statdev_get_address(address, sizeof address, statdev_index);
  char stage[RDU2170_TXBUFFER_SIZE];
  rdu2170_out w{stage, sizeof stage};
  if (n > 0) {
    // Must precede format_rdu_address, which cuts the last two characters from address.
    const int s = rdu2170_section(address, n);
    char unit[64];
    const WORD k = format_rdu_address(unit, sizeof unit, address);
    w.put(unit, k);
    RDU2170_BOX box = rdu2170_box_load(statdev_index);
    // The box form goes out once per definition and again on a resend mark; otherwise the plain ID
    // form is used.
    if (box.w[BOX_DEFINED] && (!box.w[BOX_SENT] || box.w[BOX_RESEND])) {
      w.put("%8N%-8N%241W%-241W");
      char hex[48];
      // Section 0, ID 5 and the box of "T,1,8" give "00300500000707FF".
      const int h = std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(s), 0x30u,
                                  static_cast<unsigned>(id), static_cast<unsigned>(box.w[BOX_START]),
                                  static_cast<unsigned>(box.w[BOX_TOP]), static_cast<unsigned>(box.w[BOX_END]),
                                  static_cast<unsigned>(box.w[BOX_BOTTOM]), 0xFFu);
      if (h > 0) w.put(hex, static_cast<size_t>(std::min<int>(h, sizeof hex - 1)));
      w.put("%21N%-21N%242W%-242W");
      box.w[BOX_RESEND] = 0;
      box.w[BOX_SENT] = 1;
      rdu2170_box_store(statdev_index, box);
    } else {
      w.esc(id, 'N');
      w.esc(-static_cast<long>(id), 'N');
      if (id == 0) {
        // "%-0N": the negative form of ID 0 keeps its sign.
        w.used = static_cast<WORD>(w.used - 3);
        w.put("%-0N");
      }
      w.esc(rdu2170_section_base + s, 'W');
      w.esc(-static_cast<long>(rdu2170_section_base + s), 'W');
    }
  }
  const WORD written = rdu2170_write(logical_port, w);
  rdu2170_buffer_close(logical_port);
  return written > 0 ? TRUE : FALSE;
}

// Works from the address text alone and reads no display. Returns the logical port, or 0xFFFF when
// the text names none or direct text is running there.
WORD rdu_zero_id_output(const char* address) {
  char copy[RDU2170_ADDRESS_SIZE] = {};
  std::snprintf(copy, sizeof copy, "%s", address ? address : "");
  const WORD lport = rdu2170_address_port(copy);
  if (lport == 0xFFFF) return 0xFFFF;
  if (rdu2170_direct_started(lport)) return 0xFFFF;
  // Read here because format_rdu_address shortens copy below.
  const int s = rdu2170_section(copy, std::strlen(copy));
  char stage[128];
  rdu2170_out w{stage, sizeof stage};
  char unit[64];
  const WORD k = format_rdu_address(unit, sizeof unit, copy);
  w.put(unit, k);
  w.put("%0N%-0N");
  w.esc(rdu2170_section_base + s, 'W');
  w.esc(-static_cast<long>(rdu2170_section_base + s), 'W');
  rdu2170_buffer_open(lport);
  rdu2170_write(lport, w);
  rdu2170_buffer_close(lport);
  return lport;
}

WORD rdu2170_id_reset_output(WORD logical_port) {
  if (logical_port >= RDU2170_PORTS) return 0;
  rdu2170_buffer_open(logical_port);
  // The length leaves out the terminating zero, which must not go onto the line.
  const WORD n = rdu2170_buffer_write(logical_port, rdu2170_id_reset_text, sizeof rdu2170_id_reset_text - 1);
  rdu2170_buffer_close(logical_port);
  return n;
}

}  // namespace rdu2170
