// TSL UMD 3.1 / 4.0 message: reading result texts, the four builds' formers and the
// per-port options. See tsl4_message.h.
#include "drivers/umd/tsl4_message.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "drivers/umd/tsl31_text.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "statdev/statdev.h"
#include "tally/variable.h"

// The four tables hold all that differs between the builds; the forming code itself is shared. ID
// 261 (0x105) shows the ID rules: the serial rule takes it, the TCP client rule takes it as 5, and
// the TCP server and UDP rules refuse it.
const TSL4_FORMER tsl4_former_serial = {
    .out_of_range = "\nTSLU: ID %d out of range ",
    .id_rule = TSL4_ID_RULE::UP_TO_4096,
    .justify_rule = TSL4_JUSTIFY_RULE::CENTRE_15,
    .mask_high_bytes = TRUE,
};
const TSL4_FORMER tsl4_former_tcp_client = {
    .out_of_range = "\nTSLC: ID %d out of range ",
    .id_rule = TSL4_ID_RULE::LOW_BYTE_126,
    .justify_rule = TSL4_JUSTIFY_RULE::CENTRE_16,
    .mask_high_bytes = TRUE,
};
const TSL4_FORMER tsl4_former_tcp_server = {
    .out_of_range = "\nTSLS: ID %d out of range ",
    .id_rule = TSL4_ID_RULE::UP_TO_126,
    .justify_rule = TSL4_JUSTIFY_RULE::LEFT,
    .mask_high_bytes = TRUE,
};
// Unlike the other three tables, this one lets text bytes with bit 7 set through unchanged.
const TSL4_FORMER tsl4_former_udp = {
    .out_of_range = "\nTSLU: ID %d out of range ",
    .id_rule = TSL4_ID_RULE::UP_TO_126,
    .justify_rule = TSL4_JUSTIFY_RULE::CENTRE_16,
    .mask_high_bytes = FALSE,
};

namespace {

// A numeric code "XX(digits)" at `p`: its number (modulo 2^32) and its length up to
// and including ")"; FALSE when `p` does not hold one (no digits, a sign, no ")"
// within 30 characters, lower case).
bool read_numeric_code(const char* p, const char* name, int* value, size_t* length) {
  // This call settles the shape and the 30-character span; the loop below then works out the
  // number again. Unsigned arithmetic lets a long number wrap without undefined behaviour.
  if (!check_function_text(p, name, TRUE)) return false;
  const char* digits = p + strlen(name) + 1;
  unsigned n = 0;
  size_t i = 0;
  for (; digits[i] >= '0' && digits[i] <= '9'; ++i) n = n * 10U + static_cast<unsigned>(digits[i] - '0');
  if (i == 0 || digits[i] != ')') return false;
  *value = static_cast<int>(n);
  *length = static_cast<size_t>(digits + i + 1 - p);
  return true;
}

}  // namespace

// Chosen so that the 18 bytes and the checksum add up to a multiple of 128. Header 0x81, control
// 0x30 and 16 spaces sum to 0x2B1; its low seven bits are 0x31, so the result is 0x4F.
BYTE tsl4_checksum(const BYTE* message18) {
  unsigned sum = 0;
  for (int i = 0; i < TSL4_LENGTH_V31; ++i) sum += message18[i];
  return static_cast<BYTE>((0U - sum) & 0x7FU);
}

// Fills exactly column_count characters and adds no NUL. The shared values are written only when a
// matching code turns up, so the caller must set their defaults first.
void tsl4_half_read(const char* result_text, char* columns, WORD column_count, BYTE* colour, TSL4_SHARED* shared) {
  memset(columns, ' ', column_count);
  *colour = 0;
  if (result_text == nullptr) return;
  const size_t text_length = strnlen(result_text, TSL4_RESULT_TEXT_SIZE - 1);
  // The scan works on a terminated copy, so a record text without a NUL stays bounded.
  char text[TSL4_RESULT_TEXT_SIZE];
  memcpy(text, result_text, text_length);
  text[text_length] = '\0';

  WORD used = 0;
  WORD ac_count = 0;
  for (size_t pos = 0; pos < text_length;) {
    const char* p = text + pos;
    int n = 0;
    size_t code_length = 0;
    // Codes are AC, AF and AJ, in capitals, with a number.
    const char kind = (p[0] == 'A' && p[1] != '\0' && p[2] == '(') ? p[1] : '\0';
    const char* name = kind == 'C' ? "AC" : kind == 'F' ? "AF" : kind == 'J' ? "AJ" : nullptr;
    if (name == nullptr || !read_numeric_code(p, name, &n, &code_length)) {
      // Text beyond the last column is dropped, but the scan goes on, so codes behind a long text
      // still count.
      if (used < column_count) columns[used++] = *p;
      ++pos;
      continue;
    }
    pos += code_length;
    if (kind == 'J') {
      shared->justify = static_cast<WORD>(n + 1);
    } else if (kind == 'C') {
      const BYTE two = static_cast<BYTE>(n & 3);
      // The meaning of an AC code depends on its place in the text. AC(1)AC(2)AC(3)AC(5) takes the
      // colour from 0x04 to 0x26 to 0x27, then sets the tally bits to 5. With only two codes, both
      // sides show the second one.
      switch (ac_count) {
        case 0: *colour = static_cast<BYTE>(two << 2); break;                       // text tally
        case 1: *colour = static_cast<BYTE>(*colour | two | (two << 4)); break;     // both side tallies
        case 2: *colour = static_cast<BYTE>((*colour & ~0x03) | two); break;        // right-hand tally
        case 3: shared->tally_bits = static_cast<WORD>(n & 15); break;              // tally lamps
        default: break;                                                             // no effect
      }
      // Stops at 4, so a fifth or later code always lands in the default case.
      if (ac_count < 4) ++ac_count;
    }
  }
}

// Without a pair text, the own text goes to half A for section 1 and to half B for any other
// section. With one, the lower section becomes half A; equal sections leave the own text in A.
TSL4_HALVES tsl4_halves(const char* own_text, WORD own_section, const char* pair_text, WORD pair_section) {
  TSL4_HALVES h;
  if (pair_text == nullptr) {
    (own_section == 1 ? h.text_a : h.text_b) = own_text;
    return h;
  }
  h.paired = TRUE;
  h.text_a = own_text;
  h.text_b = pair_text;
  if (own_section > pair_section) std::swap(h.text_a, h.text_b);
  return h;
}

// The text buffer needs TSL4_COLUMNS + 1 bytes. Half B is read after half A into the same shared
// values, so its AJ code or fourth AC code replaces the one from A.
void tsl4_halves_read(const TSL4_HALVES& halves, char* text, BYTE* colour_a, BYTE* colour_b, TSL4_SHARED* shared) {
  memset(text, ' ', TSL4_COLUMNS);
  text[TSL4_COLUMNS] = '\0';
  *colour_a = 0;
  *colour_b = 0;
  const WORD width = halves.paired ? TSL4_COLUMNS / 2 : TSL4_COLUMNS;
  if (halves.text_a != nullptr) tsl4_half_read(halves.text_a, text, width, colour_a, shared);
  // An unpaired half B starts at the first column and has the full width; only its colour goes to
  // a different place than that of half A.
  if (halves.text_b != nullptr)
    tsl4_half_read(halves.text_b, text + (halves.paired ? width : 0), width, colour_b, shared);
}

BOOL tsl4_id_in_range(const TSL4_FORMER& rules, WORD id) {
  switch (rules.id_rule) {
    case TSL4_ID_RULE::UP_TO_4096: return id <= 4096 ? TRUE : FALSE;
    case TSL4_ID_RULE::LOW_BYTE_126: return (id & 0xFF) <= 126 ? TRUE : FALSE;
    case TSL4_ID_RULE::UP_TO_126: return id <= 126 ? TRUE : FALSE;
  }
  return FALSE;
}

// The text buffer is both input and output: it comes in as a NUL-terminated string and leaves as
// the binary message. It must hold a whole TSL4_MESSAGE, even when the 3.1 length is returned.
WORD tsl4_form_unchecked(const TSL4_FORMER& rules, WORD id, char* text, WORD tally_bits, BYTE tally_bits1,
                         BYTE tally_bits2, WORD justify, WORD version) {
  // The zero fill matters: columns that no text reaches stay 0 and are turned into spaces further
  // down.
  TSL4_MESSAGE m{};
  m.header = static_cast<BYTE>(0x80 + (id & 0xFF));
  m.ctrl = static_cast<BYTE>(0x30 + (tally_bits & 0x0F));

  const size_t length = strlen(text);
  // Trailing blanks are left out of the width. "CAM 1" has five characters, so (16 - 5) / 2 puts
  // five blanks before it and six after. Under CENTRE_15 a full 16-character text loses its last
  // character.
  if (justify == TSL4_JUSTIFY_CENTRE && rules.justify_rule != TSL4_JUSTIFY_RULE::LEFT) {
    size_t shown = length;
    while (shown > 0 && text[shown - 1] == ' ') --shown;  // leading blanks count
    shown = std::min<size_t>(shown, rules.justify_rule == TSL4_JUSTIFY_RULE::CENTRE_15 ? 15 : 16);
    const size_t before = (TSL4_COLUMNS - shown) / 2;
    memcpy(m.text + before, text, shown);
  } else {
    memcpy(m.text, text, std::min<size_t>(length, TSL4_COLUMNS));
  }
  for (BYTE& c : m.text) {
    if (c == 0 || (rules.mask_high_bytes && (c & 0x80) != 0)) c = ' ';
  }
  // Must come after the replacement loop, since the sum has to cover the bytes as they are sent.
  m.cs = tsl4_checksum(&m.header);
  m.vbc = 2;
  m.xdata1 = tally_bits1;
  m.xdata2 = tally_bits2;
  // The text has been fully read by now, so it can be overwritten. The 4.0 bytes are copied too;
  // for version 3 the returned length merely leaves them out.
  memcpy(text, &m, sizeof m);
  return version == 3 ? TSL4_LENGTH_V31 : TSL4_LENGTH_V40;
}

WORD tsl4_form(const TSL4_FORMER& rules, WORD id, char* text, WORD tally_bits, BYTE tally_bits1, BYTE tally_bits2,
               WORD justify, WORD version) {
  // A refused ID empties the text and returns 0, so the caller has nothing to send.
  if (!tsl4_id_in_range(rules, id)) {
    dbg_printf(rules.out_of_range, rules.id_rule == TSL4_ID_RULE::LOW_BYTE_126 ? id & 0xFF : id);
    text[0] = '\0';
    return 0;
  }
  return tsl4_form_unchecked(rules, id, text, tally_bits, tally_bits1, tally_bits2, justify, version);
}

WORD rdutsla_form_cmd(SDVIDX statdev_index, char* text, WORD tally_bits, BYTE tally_bits1, BYTE tally_bits2,
                      WORD justify, WORD version) {
  return tsl4_form(tsl4_former_serial, statdev_get_id(statdev_index), text, tally_bits, tally_bits1, tally_bits2,
                   justify, version);
}

namespace rdutslc {
WORD tsl_form_cmd2(SDVIDX statdev_index, char* text, WORD tally_bits, BYTE tally_bits1, BYTE tally_bits2,
                   WORD justify, WORD version) {
  return tsl4_form(tsl4_former_tcp_client, statdev_get_id(statdev_index), text, tally_bits, tally_bits1,
                   tally_bits2, justify, version);
}
// For callers that bring their own ID: no range check is made, and just the low byte reaches the
// header.
WORD tsl_form_cmd3(WORD id, char* text, WORD tally_bits, BYTE tally_bits1, BYTE tally_bits2, WORD justify,
                   WORD version) {
  return tsl4_form_unchecked(tsl4_former_tcp_client, id, text, tally_bits, tally_bits1, tally_bits2, justify,
                             version);
}
}  // namespace rdutslc

namespace rdutsls {
// Takes no justify argument, as the LEFT rule of this build would ignore it.
WORD tsl_form_cmd2(SDVIDX statdev_index, char* text, WORD tally_bits, BYTE tally_bits1, BYTE tally_bits2,
                   WORD version) {
  return tsl4_form(tsl4_former_tcp_server, statdev_get_id(statdev_index), text, tally_bits, tally_bits1,
                   tally_bits2, 0, version);
}
}  // namespace rdutsls

namespace rdutslu {
WORD tsl_form_cmd2(SDVIDX statdev_index, char* text, WORD tally_bits, BYTE tally_bits1, BYTE tally_bits2,
                   WORD justify, WORD version) {
  return tsl4_form(tsl4_former_udp, statdev_get_id(statdev_index), text, tally_bits, tally_bits1, tally_bits2,
                   justify, version);
}
}  // namespace rdutslu

namespace {

// One option: the value of "<prefix><port_name>" (name cut to 25 characters) matched
// against two words; the index of the word, -1 when absent, empty or invalid.
int option_read(const char* prefix, const char* port_name, const char* word0, const char* word1) {
  char name[64];
  MySnprintf(name, sizeof name, "%s%.27s", prefix, port_name);
  // The cut applies to prefix and port name together: 18 characters of the port name remain after
  // "TslVer_", but 14 after "TslPairing_". Ports whose names differ only beyond that share the
  // option.
  name[25] = '\0';
  char value[512];
  if (get_variable(0, 2, name, value, sizeof value) == 0 || value[0] == '\0') return -1;
  if (strcasecmp(value, word0) == 0) return 0;
  if (strcasecmp(value, word1) == 0) return 1;
  dbg_printf("\ninvalid TSL option %s value <%s> (ignored) ", name, value);
  return -1;
}

}  // namespace

// Each output is changed only by a valid option value, so the caller's defaults survive a missing
// or invalid one. The version is stored as 3 or 4, the form in which tsl4_form_unchecked tests it.
void tsl_option_check(WORD* version, BOOL* buddy_logic_enable, const char* port_name) {
  switch (option_read("TslVer_", port_name, "3.1", "4.0")) {
    case 0: *version = 3; break;
    case 1: *version = 4; break;
    default: break;
  }
  switch (option_read("TslPairing_", port_name, "off", "on")) {
    case 0: *buddy_logic_enable = FALSE; break;
    case 1: *buddy_logic_enable = TRUE; break;
    default: break;
  }
}
