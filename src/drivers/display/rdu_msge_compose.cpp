// The composer: one display's result text, with its display codes, into one display
// message (see rdu_msge.h).
//
// The result text is first parsed into line buffers of items: a byte below 0xC5 is a
// character (0x80-0xC4 the display's special characters, 0x1B-0x1F fill glyphs), and
// 0xFA-0xFF start a two-byte item whose second byte is its argument (FA extended
// character, FB clock digit, FC clock select, FD justification, FE font, FF colour).
// The lines are then written as escapes, in the normal view or the edit view.
#include <algorithm>
#include <cstring>

#include "drivers/display/rdu_msge.h"
#include "drivers/display/rdu_msge_internal.h"
#include "drivers/umd/tsl31_text.h"
#include "statdev/clock1.h"
#include "statdev/statdev_internal.h"

namespace rdu_msge {

namespace {

constexpr BYTE rdu_compose_lamp_none = 255;
constexpr BYTE rdu_item_extended = 0xFA;
constexpr BYTE rdu_item_clock_digit = 0xFB;
constexpr BYTE rdu_item_clock_select = 0xFC;
constexpr BYTE rdu_item_justify = 0xFD;
constexpr BYTE rdu_item_font = 0xFE;
constexpr BYTE rdu_item_colour = 0xFF;
constexpr BYTE rdu_item_skip_first = 0xC5;  // 0xC5-0xF9: the byte after is skipped
constexpr BYTE rdu_special_first = 0x80;
constexpr DWORD rdu_special_max = 68;       // CH(0)-CH(68): 0x80-0xC4
constexpr DWORD rdu_glyph_code_max = 4;     // GC(0)-GC(4): 0x1F-0x1B
constexpr WORD rdu_edit_colour_default = 246;
constexpr WORD rdu_edit_off_bits = 0xF000;
constexpr WORD rdu_cursor_none = 0xFFFF;
constexpr WORD rdu_flag_show_address = 0x0020;
constexpr WORD rdu_esc_count = 10;

struct rdu_compose_line {
  BYTE items[RDU_MSG_LINE_SIZE];
  WORD length;
  BYTE attribute;
  BYTE left_lamp;
  BYTE right_lamp;
  BYTE justification;
};

// What the composer reads of the display, copied under its read lock.
struct rdu_compose_device {
  WORD id;
  SDTYPE type;
  WORD flags;
  char text[STATDEV_TEXT_SIZE];
  WORD pos[STATDEV_TEXT_SIZE];
  WORD anchor[2];
  WORD cursor[2];
  BYTE local_clock_count;
};

struct rdu_compose_parse {
  rdu_compose_line lines[RDU_MSG_LINES_MAX];
  WORD line_count;
  WORD mask;
  bool edit;
  int cursor_line;  // E
  int anchor_line;  // A
  WORD cursor_offset;  // e
  WORD anchor_offset;  // a
};

// The display's line count, bounded by the buffers (a bound the optimiser can see).
WORD rdu_compose_lines(const rdu_compose_parse& p) { return std::min<WORD>(p.line_count, RDU_MSG_LINES_MAX); }

int rdu_compose_first_line(const rdu_compose_parse& p) {
  for (WORD k = 0; k < rdu_compose_lines(p); ++k)
    if (p.mask & (1u << k)) return k;
  return -1;
}

void rdu_compose_add(rdu_compose_parse& p, BYTE b0) {
  for (WORD k = 0; k < rdu_compose_lines(p); ++k) {
    rdu_compose_line& l = p.lines[k];
    if ((p.mask & (1u << k)) && l.length <= RDU_MSG_LINE_SIZE - 1) l.items[l.length++] = b0;
  }
}

void rdu_compose_add2(rdu_compose_parse& p, BYTE b0, BYTE b1) {
  for (WORD k = 0; k < rdu_compose_lines(p); ++k) {
    rdu_compose_line& l = p.lines[k];
    if ((p.mask & (1u << k)) && l.length <= RDU_MSG_LINE_SIZE - 2) {
      l.items[l.length++] = b0;
      l.items[l.length++] = b1;
    }
  }
}

void rdu_compose_edit_bookkeeping(rdu_compose_parse& p, const rdu_compose_device& d, size_t i) {
  const int k = rdu_compose_first_line(p);
  if (k < 0) return;
  const WORD pos = d.pos[i];
  if (pos <= d.cursor[1] || p.cursor_line < 0) {
    p.cursor_offset = p.lines[k].length;
    p.cursor_line = k;
  }
  if (pos <= d.anchor[1] || p.anchor_line < 0) {
    p.anchor_offset = p.lines[k].length;
    p.anchor_line = k;
  }
}

// Whether `s` can start a code at all: a keyword's first letter with "(" after two or
// three letters. Spares the full test for the plain text between codes.
bool rdu_compose_code_start(const char* s) {
  switch (s[0]) {
    case 'L': case 'D': case 'A': case 'S': case 'C': case 'G':
      break;
    default:
      return false;
  }
  if (s[1] == '\0') return false;
  if (s[2] == '(') return true;
  return s[2] != '\0' && s[3] == '(';
}

// Applies the code at `s`, if any; the characters it covers, 0 for none.
WORD rdu_compose_code(rdu_compose_parse& p, const char* s) {
  if (!rdu_compose_code_start(s)) return 0;
  WORD length = 0;
  DWORD n = 0;
  if (check_function_text(s, "LIN", TRUE, &length, &n)) {
    p.mask = static_cast<WORD>(n & 0xFF);
    return length;
  }
  const int first = rdu_compose_first_line(p);
  if (check_function_text(s, "DUR", TRUE, &length, &n)) {
    for (WORD k = 0; k < rdu_compose_lines(p); ++k)
      if (p.mask & (1u << k)) p.lines[k].attribute = static_cast<BYTE>(n & 0xFF);
    return length;
  }
  if (check_function_text(s, "AC", TRUE, &length, &n)) {
    if (n <= 255) {
      rdu_compose_add2(p, rdu_item_colour, static_cast<BYTE>(n));
    } else if (first >= 0 && n <= 259) {
      p.lines[first].left_lamp = static_cast<BYTE>(n - 256);
    } else if (first >= 0) {
      p.lines[first].right_lamp = static_cast<BYTE>((n - 260) & 0xFF);
    }
    return length;
  }
  if (check_function_text(s, "AF", TRUE, &length, &n)) {
    rdu_compose_add2(p, rdu_item_font, static_cast<BYTE>(n & 0xFF));
    return length;
  }
  if (check_function_text(s, "AJ", TRUE, &length, &n)) {
    rdu_compose_add2(p, rdu_item_justify, static_cast<BYTE>(n & 0xFF));
    if (first >= 0) p.lines[first].justification = static_cast<BYTE>(n & 0xFF);
    return length;
  }
  // The code test lets names of up to 29 characters through; a clock name has 26.
  if (check_function_text(s, "AT", FALSE, &length, nullptr) && length - 4 <= CLOCK_NAME_MAX) {
    char name[CLOCK_NAME_MAX + 1];
    const WORD name_length = static_cast<WORD>(length - 4);
    std::memcpy(name, s + 3, name_length);
    name[name_length] = '\0';
    BYTE clock = 0;
    if (get_clock_index_byte(name, &clock)) rdu_compose_add2(p, rdu_item_clock_select, clock);
    return length;
  }
  if (check_function_text(s, "SP", TRUE, &length, &n)) {
    // A digit past a byte is out of range as it stands: digit 0 lets the clock
    // service report it instead of wrapping onto a valid digit.
    rdu_compose_add2(p, rdu_item_clock_digit, n <= 255 ? static_cast<BYTE>(n) : BYTE{0});
    return length;
  }
  // CH above 68 and GC above 4 would make item bytes that the line writer reads as
  // a skip (0xC5-0xF9) or a two-byte item: they are not codes, their text shows.
  if (check_function_text(s, "CH", TRUE, &length, &n) && n <= rdu_special_max) {
    rdu_compose_add(p, static_cast<BYTE>(rdu_special_first + n));
    return length;
  }
  if (check_function_text(s, "GC", TRUE, &length, &n) && n <= rdu_glyph_code_max) {
    rdu_compose_add(p, static_cast<BYTE>(0x1F - n));
    return length;
  }
  return 0;
}

void rdu_compose_parse_text(rdu_compose_parse& p, const rdu_compose_device& d) {
  for (size_t i = 0; i < STATDEV_TEXT_SIZE;) {
    if (p.edit) rdu_compose_edit_bookkeeping(p, d, i);
    if (d.text[i] == '\0') break;
    const WORD code = rdu_compose_code(p, d.text + i);
    if (code > 0) {
      i += code;
      continue;
    }
    const BYTE c = static_cast<BYTE>(d.text[i]);
    if (c < 0x80)
      rdu_compose_add(p, c);
    else
      rdu_compose_add2(p, rdu_item_extended, static_cast<BYTE>(c - 0x80));
    ++i;
  }
  if (p.edit && p.anchor_line != p.cursor_line && p.cursor_line >= 0)
    p.anchor_offset = d.cursor[1] < d.anchor[1] ? p.lines[p.cursor_line].length : 0;
}

// ---- Writing ----

// Stages the message and hands it to the port's buffer in one write at the end. Each
// put is one piece: a piece that would take the message past the buffer's usable
// bytes goes to the buffer's own write, which drops it whole with its report, and the
// message carries on.
struct rdu_compose_writer {
  LPORT lport;
  SDVIDX statdev_index;
  SDTYPE type;
  bool colour_cut;  // colours go out as their low four bits
  WORD flushed = 0;
  size_t staged = 0;
  char stage[RDU_MSG_TXBUFFER_SIZE];

  rdu_compose_writer(LPORT port, SDVIDX index) : lport(port), statdev_index(index), type(SD_NULL), colour_cut(false) {}
  WORD written() const { return static_cast<WORD>(flushed + staged); }
  void flush() {
    if (staged) flushed = static_cast<WORD>(flushed + _rdu_msg_buffer_write(lport, stage, static_cast<WORD>(staged), __LINE__, 0));
    staged = 0;
  }
  void put(const char* s, size_t n) {
    if (flushed + staged + n > RDU_MSG_TXBUFFER_USABLE) {
      flush();
      flushed = static_cast<WORD>(flushed + _rdu_msg_buffer_write(lport, s, static_cast<WORD>(std::min<size_t>(n, 0xFFFF)), __LINE__, 0));
      return;
    }
    std::memcpy(stage + staged, s, n);
    staged += n;
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void put_byte(BYTE b) {
    const char c = static_cast<char>(b);
    put(&c, 1);
  }
  // "%<n><letter>".
  void esc(unsigned n, char letter) {
    char piece[16];
    char digits[12];
    size_t d = 0;
    do {
      digits[d++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n);
    size_t k = 0;
    piece[k++] = '%';
    while (d) piece[k++] = digits[--d];
    piece[k++] = letter;
    put(piece, k);
  }
  unsigned colour(unsigned c) const { return colour_cut ? (c & 0x0F) : c; }
  void text_char(BYTE c) {
    if (c == '%')
      put("%%", 2);
    else
      put_byte(c);
  }
};

// Per-line state of the line writer.
struct rdu_compose_line_state {
  BYTE font = 0;
  BYTE justification = 0;
  unsigned colour = rdu_edit_colour_default;
};

// Marks of the edit view's second line.
struct rdu_compose_marks {
  bool on = false;
  WORD p1 = 0, p2 = 0;
  bool cursor = false;
};

WORD rdu_compose_glyph_width(BYTE font, BYTE c, bool special, bool* last_blank) {
  *last_blank = false;
  if (!special && c < 0x20) return 0;
  const BYTE* rec = rdu_glyph_record(font, special ? BYTE{'8'} : c);
  if (rec == nullptr || rec[0] == 0) return 0;
  *last_blank = rec[rec[0]] == 0;
  return rec[0];
}

void rdu_compose_fill_selected(rdu_compose_writer& w, WORD width) {
  char fill[RDU_MSG_LINE_SIZE];
  size_t n = 0;
  for (; width >= 3; width = static_cast<WORD>(width - 3)) fill[n++] = 0x1B;
  for (; width >= 2; width = static_cast<WORD>(width - 2)) fill[n++] = 0x1C;
  for (; width >= 1; --width) fill[n++] = 0x1D;
  if (n) w.put(fill, n);
}

void rdu_compose_fill_cursor(rdu_compose_writer& w, WORD width) {
  char fill[RDU_MSG_LINE_SIZE];
  size_t n = 0;
  for (; width > 4; width = static_cast<WORD>(width - 5)) fill[n++] = 0x1E;
  for (; width > 0; --width) fill[n++] = 0x1F;
  if (n) w.put(fill, n);
}

// One character item; `special` for a CH character, `extended` for an FA item.
void rdu_compose_char(rdu_compose_writer& w, rdu_compose_line_state& ls, const rdu_compose_marks& m, WORD offset,
                      BYTE c, bool extended) {
  const bool selected = m.on && offset >= m.p1 && offset < m.p2;
  const bool cursor = m.on && m.cursor && offset == m.p2;
  const auto plain = [&] {
    if (extended)
      w.esc(static_cast<unsigned>(c - 0x80), 'E');
    else
      w.text_char(c);
  };
  if ((!selected && !cursor) || w.type == SD_RDU_ULM4) {
    plain();
    return;
  }
  if (ls.justification == 3) {
    w.put("%0C", 3);
    plain();
    w.esc(w.colour(ls.colour), 'C');
    return;
  }
  const bool special = !extended && c >= rdu_special_first;
  bool last_blank = false;
  WORD width = rdu_compose_glyph_width(ls.font, c, special, &last_blank);
  if (selected) {
    rdu_compose_fill_selected(w, width);
    return;
  }
  if (last_blank && width > 0) {
    rdu_compose_fill_cursor(w, static_cast<WORD>(width - 1));
    w.put("%0C\x1F", 4);
    w.esc(w.colour(ls.colour), 'C');
    return;
  }
  rdu_compose_fill_cursor(w, width);
}

// The items of one line buffer; with marks, the edit view's padding up to `pad_to`.
void rdu_compose_items(rdu_compose_writer& w, const rdu_compose_line& l, const rdu_compose_marks& m,
                       int pad_to) {
  rdu_compose_line_state ls;
  clock_token_process_setup(w.lport);
  for (WORD i = 0; i < l.length;) {
    const BYTE b = l.items[i];
    if (b < rdu_item_skip_first) {
      rdu_compose_char(w, ls, m, i, b, false);
      ++i;
      continue;
    }
    if (i + 1 >= l.length) break;
    const BYTE a = l.items[i + 1];
    switch (b) {
      case rdu_item_extended:
        rdu_compose_char(w, ls, m, i, static_cast<BYTE>(0x80 + a), true);
        break;
      case rdu_item_clock_digit: {
        char digit[4];
        const WORD n = clock_SP_token_process(w.lport, w.statdev_index, digit, sizeof digit, a);
        if (n) w.put(digit, n);
        break;
      }
      case rdu_item_clock_select:
        clock_AT_token_process(w.lport, w.statdev_index, a);
        break;
      case rdu_item_justify:
        ls.justification = a;
        w.esc(a, 'J');
        break;
      case rdu_item_font:
        ls.font = a;
        w.esc(a, 'A');
        break;
      case rdu_item_colour:
        ls.colour = a;
        w.esc(w.colour(a), 'C');
        break;
      default:  // 0xC5-0xF9: the byte after is skipped
        break;
    }
    i = static_cast<WORD>(i + 2);
  }
  for (int o = l.length; o <= pad_to; ++o) rdu_compose_char(w, ls, m, static_cast<WORD>(o), ' ', false);
}

void rdu_compose_left_lamp(rdu_compose_writer& w, const rdu_compose_line& l) {
  if (l.left_lamp == rdu_compose_lamp_none) return;
  w.esc(w.colour(l.left_lamp), 'C');
  w.put("%16A %0A%2C", 11);
}

void rdu_compose_right_lamp(rdu_compose_writer& w, const rdu_compose_line& l) {
  if (l.right_lamp == rdu_compose_lamp_none) return;
  if (l.justification != 2) w.put("%2J", 3);
  w.esc(w.colour(l.right_lamp), 'C');
  w.put("%18A %19A %19A %0C", 18);
}

// Normal view: every line with items; the mask of the lines still blank.
WORD rdu_compose_normal_view(rdu_compose_writer& w, const rdu_compose_parse& p, WORD blank) {
  const rdu_compose_marks none;
  for (WORD k = 0; k < rdu_compose_lines(p); ++k) {
    const rdu_compose_line& l = p.lines[k];
    if (l.length > 0) {
      w.esc(1u << k, 'S');
      w.esc(l.attribute, 'F');
      rdu_compose_left_lamp(w, l);
      rdu_compose_items(w, l, none, -1);
      blank = static_cast<WORD>(blank & ~(1u << k));
    }
    rdu_compose_right_lamp(w, l);
  }
  return blank;
}

// Edit view of a three-line display: the cursor's line on lines 0 and 1, the second
// with the selection and cursor marked; line 2 stays blank.
WORD rdu_compose_edit_view(rdu_compose_writer& w, const rdu_compose_parse& p, const rdu_compose_device& d,
                           WORD blank) {
  const rdu_compose_line& src = p.lines[p.cursor_line];
  const unsigned mode = static_cast<unsigned>(d.anchor[0] >> 12);
  rdu_compose_marks marks;
  marks.on = true;
  marks.p1 = std::min(p.cursor_offset, p.anchor_offset);
  marks.p2 = std::max(p.cursor_offset, p.anchor_offset);
  marks.cursor = p.cursor_offset >= p.anchor_offset;
  for (WORD row = 0; row < 2; ++row) {
    const rdu_compose_line& lamps = p.lines[row];
    const unsigned attribute = row == 0 ? (mode <= 1 ? 8u : 0u) : 4u;
    w.esc(1u << row, 'S');
    w.esc(attribute, 'F');
    rdu_compose_left_lamp(w, lamps);
    rdu_compose_items(w, src, row == 1 ? marks : rdu_compose_marks{}, p.cursor_offset);
    blank = static_cast<WORD>(blank & ~(1u << row));
    rdu_compose_right_lamp(w, lamps);
  }
  if (mode == 2) w.put("%1S%8F", 6);
  return blank;
}

bool rdu_direct_text_active(const DIRECT_TEXT_CTL& t) {
  return t.device != SDVIDX_NULL && (t.device & 0xFFF) != 0xFFF;
}

void rdu_compose_escapes(rdu_compose_writer& w) {
  char esc[rdu_esc_count];
  std::memset(esc, 0x1B, sizeof esc);
  w.put(esc, sizeof esc);
}

// The direct-text phase (cs_direct_text held): TRUE when this call sends direct text
// only.
bool rdu_compose_direct_text(rdu_compose_writer& w, RDU_MSG_CTRL& c, SDVIDX statdev_index) {
  DIRECT_TEXT_CTL& t = c.rdu_direct_text;
  if (!rdu_direct_text_active(t)) return false;
  WORD id = 0;
  bool admitted = false;
  {
    STATDEV_READ(r, statdev_index);
    if (r.sd == nullptr) return false;
    id = r.sd->id;
    admitted = id <= RDU_DIRECT_ID_MAX || rdu_five_line(r.sd->type, r.sd->flags);
  }
  if (!admitted) return false;
  if (t.device == statdev_index && t.start) {
    t.start = FALSE;
    rdu_compose_escapes(w);
    w.esc(id, 'D');
    w.put("%2X", 3);
  }
  if (t.get < t.put) {
    const WORD end = std::min<WORD>(t.put, RDU_MSG_DIRECT_TEXT_MAX);
    if (t.get < end) w.put(t.text + t.get, static_cast<size_t>(end - t.get));
    t.get = t.put;
  }
  if (t.get == t.put) {
    t.get = t.put = 0;
    if (t.stop) {
      t.stop = FALSE;
      t.device = SDVIDX_NULL;
      rdu_compose_escapes(w);
      rdu_msge_services.statdev_id_global_refresh_request();
    }
  }
  return true;
}

bool rdu_glyph_type(SDTYPE type) {
  return type == SD_RDU_3COLOUR || type == SD_RDU_2COLOUR || type == SD_RDU_1COLOUR || type == SD_RDU_STATIC ||
         type == SD_RDU_2170;
}

void rdu_compose_content(rdu_compose_writer& w, RDU_MSG_CTRL& c, const rdu_compose_device& d, bool clocks) {
  const bool five = rdu_five_line(d.type, d.flags);
  rdu_compose_parse p;
  p.line_count = five ? 5 : 3;
  p.mask = 1;
  for (rdu_compose_line& l : p.lines) {
    l.length = 0;
    l.attribute = 0;
    l.left_lamp = l.right_lamp = rdu_compose_lamp_none;
    l.justification = 0;
  }
  p.edit = (d.cursor[0] & rdu_edit_off_bits) == 0;
  p.cursor_line = p.anchor_line = -1;
  p.cursor_offset = p.anchor_offset = 0;
  rdu_compose_parse_text(p, d);

  if (d.cursor[0] != rdu_cursor_none && d.local_clock_count != 0) return;
  size_t total = 0;
  for (WORD k = 0; k < rdu_compose_lines(p); ++k) total += p.lines[k].length;
  if (2 * total > RDU_MSG_TXBUFFER_USABLE) return;

  if (c.port_intensity1 != c.port_intensity2) {
    w.put("%D", 2);
    w.esc(c.port_intensity1, 'I');
    c.port_intensity2 = c.port_intensity1;
    return;
  }
  w.esc(d.id, 'D');
  w.esc(c.port_intensity1, 'I');
  {
    char map[RDU_MSG_TXBUFFER_SIZE];
    const WORD n = clock_system_parameter_refresh(w.statdev_index, map, sizeof map, FALSE);
    if (n) w.put(map, n);
  }
  WORD blank = five ? 0x1F : 0x07;
  if (d.flags & rdu_flag_show_address) {
    char address[RDU_MSG_ADDRESS_SIZE] = {};
    const WORD n = statdev_get_address(address, sizeof address, w.statdev_index);
    if (n > 3) {
      w.put("%1S", 3);
      w.put(address + 2, static_cast<size_t>(n - 3));
      blank = static_cast<WORD>(blank & ~1u);
    }
  } else if (p.edit && !five && p.cursor_line >= 0) {
    blank = rdu_compose_edit_view(w, p, d, blank);
  } else {
    blank = rdu_compose_normal_view(w, p, blank);
  }
  if (blank) {
    w.esc(blank, 'S');
    w.put("%0F ", 4);
  }
  const WORD before_end = w.written();
  w.put("%0S%Z", 5);
  // The pause belongs to the end of the content: not after an end that did not fit.
  if (clocks && rdu_msg_maxchar != 0 && !five && w.written() != before_end) w.put_byte(RDU_PAUSE_SHORT);
  if (rdu_msg_testmode_delete.load()) w.put("%D%0x%3x", 8);
}

}  // namespace

bool rdu_five_line(SDTYPE type, WORD flags) { return type == SD_RDU_2110 && (flags & SDFLAG_ID_4DIGIT) != 0; }

bool rdu_direct_text_started(LPORT logical_port) {
  RDU_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  std::lock_guard<std::recursive_mutex> hold(c.cs_direct_text);
  return rdu_direct_text_active(c.rdu_direct_text) && !c.rdu_direct_text.start;
}

WORD _rdu_message_output(WORD logical_port, SDVIDX statdev_index, BOOL background, BOOL sync, DWORD current_thread) {
  (void)background;
  if (logical_port >= RDU_MSG_PORTS) return 0;
  RDU_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  const bool clocks = clocks_on_port(logical_port) != FALSE;
  _rdu_msg_buffer_open(logical_port, __LINE__, current_thread);
  rdu_compose_writer w(logical_port, statdev_index);
  bool done;
  {
    std::lock_guard<std::recursive_mutex> hold(c.cs_direct_text);
    done = rdu_compose_direct_text(w, c, statdev_index);
  }
  if (!done) {
    rdu_compose_device d;
    bool found = false;
    {
      STATDEV_READ(r, statdev_index);
      if (r.sd != nullptr) {
        found = true;
        d.id = r.sd->id;
        d.type = r.sd->type;
        d.flags = r.sd->flags;
        std::memcpy(d.text, r.sd->text[1], sizeof d.text);
        d.text[sizeof d.text - 1] = '\0';
        std::memcpy(d.pos, r.sd->pos, sizeof d.pos);
        std::memcpy(d.anchor, r.sd->anchor, sizeof d.anchor);
        std::memcpy(d.cursor, r.sd->cursor, sizeof d.cursor);
        d.local_clock_count = r.sd->clk.local_clock_count;
      }
    }
    if (found) {
      w.type = d.type;
      w.colour_cut = d.type == SD_RDU_2110 || d.type == SD_RDU_VEZIZOD;
      if (sync && rdu_glyph_type(d.type)) {
        char body[96];
        const WORD n = rdu_glyph_download_format(body, sizeof body);
        w.esc(d.id, 'D');
        w.put(body, n);
      } else {
        rdu_compose_content(w, c, d, clocks);
      }
    }
  }
  w.flush();
  _rdu_msg_buffer_close(logical_port, static_cast<WORD>(current_thread));
  return w.flushed;
}

}  // namespace rdu_msge
