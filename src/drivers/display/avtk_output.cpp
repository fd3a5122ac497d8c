// The Avitek driver's commands and its transmit path (see avtk.h).
//
// A buffer cycle: idle (0) → open (1) → written (2, the transmit task is woken at the
// first write) → bursts (3) with burst ends (4) → idle. Only the return to idle gives
// the tx_open token back, so an open waits for the previous command to leave the line.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/comm_port_lock.h"
#include "comm/comm_wait.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/common/drv_task.h"
#include "drivers/display/avtk.h"
#include "drivers/display/display_port.h"
#include "drivers/umd/umd_time.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_internal.h"
#include "system/option_globals.h"

namespace avtk {

// One record per logical port, indexed by it directly, so the entry points compare the port with
// AVTK_PORTS before touching the array. Within a record cs_tx guards the _tx_ fields, which the
// writing caller, the transmit task and the serial callback share, and cs_direct_text guards
// rdu_direct_text.
AVTK_MSG_CTRL rdu_msg_ctrl[AVTK_PORTS];
// One flag for all ports. It is read again at the start of a burst, so a change takes effect with
// the next burst and not in the middle of one.
std::atomic<BOOL> rdu_msg_pace{FALSE};
TX_POOL<AVTK_TXBUFFERS, AVTK_TXBUFFER_SIZE> avtk_tx_pool;
// This and the three references below are other names for the pool's own members, not copies: a
// change through either name is seen through both.
BYTE (&rdu_msg_txbuffer)[AVTK_TXBUFFERS][AVTK_TXBUFFER_SIZE] = avtk_tx_pool.buffer;
WORD (&txbuffreelist)[AVTK_TXBUFFERS] = avtk_tx_pool.freelist;
WORD& txbuftop = avtk_tx_pool.top;
std::mutex& avtk_txbuffer_lock = avtk_tx_pool.lock;
static_assert(AVTK_TXBUFFER_NONE == decltype(avtk_tx_pool)::none);
// Last content put into commands for a window, kept here because the status device's info double
// words hold just the numeric values. avtk_window_lock guards the map.
std::unordered_map<SDVIDX, AVTK_WINDOW> avtk_windows;
std::mutex avtk_window_lock;

namespace {

constexpr WORD avtk_out_default_time = 10;
constexpr WORD avtk_out_default_count = 40;
constexpr DWORD avtk_out_tx_stack = 4000;
constexpr size_t avtk_out_command_size = 1024;
// Info double words of the last foreground output.
constexpr WORD avtk_out_dw_border = 2;
constexpr WORD avtk_out_dw_clock = 3;
constexpr WORD avtk_out_dw_text = 4;
constexpr WORD avtk_out_dw_label = 5;
constexpr WORD avtk_out_dw_lamps = 6;
constexpr WORD avtk_out_dw_font = 7;
// The step outlives the call: one background call builds one command and leaves the number of the
// next step in this word of the status device.
constexpr WORD avtk_out_info_step = 3;  // info word of the background step

// Lets avtk_tx_init run again: the mailboxes are set up on the first run and merely emptied on
// later ones.
bool avtk_out_mailboxes_made = false;

void avtk_out_report(WORD level, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void avtk_out_report(WORD level, int line, const char* format, ...) {
  char comment[160];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(comment, sizeof comment, format, ap);
  va_end(ap);
  _report_error(level, comment, __FILE__, line, FALSE, FALSE);
}

// The posted value is all zeros. These mailboxes are signals or tokens, and the waits on them take
// no value out.
void avtk_out_post(MAILBOX* mbx) {
  MAILBOX_DATA value = {};
  exec_mailbox_post(value, mbx);
}

// Counts for the port being debugged, or for all ports when debug_channel is 255. A counter number
// beyond the table is ignored.
void avtk_out_count(LPORT lport, WORD counter) {
  if ((debug_channel == lport || debug_channel == 255) && counter < AVTK_EVENT_COUNTERS) ++avtk_msg_event[counter];
}

// Serial numbers ending in 99 are clock windows, for example 120099. They get a clock colour in
// place of the label and border colours, and no ZX text command.
bool avtk_out_clock_window(DWORD serial_no) { return serial_no % 100 == 99; }

// The message has left the buffer: idle, token back. cs_tx held.
void avtk_out_idle(AVTK_MSG_CTRL& c) {
  c._tx_state = AVTK_TX_IDLE;
  avtk_out_post(&c.tx_open);
}

// Starts a burst of d bytes (d >= 1) at _tx_get. cs_tx held.
void avtk_out_burst_start(LPORT lport, AVTK_MSG_CTRL& c, int d) {
  c._tx_state = AVTK_TX_SENDING;
  c._tx_bytecount = d - 1;
  const BYTE b = rdu_msg_txbuffer[c.txbuf_index][c._tx_get];
  ++c._tx_get;
  ++c._tx_count;
  AsyncSendChar(lport, b);
  AsyncEnableInterrupt(lport, 2, 2);
}

// Pacing: a count at or above the burst length pauses first (cs_tx released for the
// pause). FALSE when the state changed under the pause (an open took the path over).
bool avtk_out_pace(LPORT lport, AVTK_MSG_CTRL& c, std::unique_lock<std::mutex>& hold, int state) {
  if (!rdu_msg_pace.load()) {
    // Without pacing the count is cleared at each burst, so switching pacing on later does not
    // start with a large old count.
    c._tx_count = 0;
    return true;
  }
  if (c._tx_count < c.txmaxchar_count) return true;
  hold.unlock();
  if (lport == debug_channel) dbg_printf("\nAVTK: port=%02d: Tx Delay=%d ", lport, c.txmaxchar_time);
  // The mailbox serves as a timer here: the result of the wait is ignored, and the timeout is the
  // pause.
  exec_mailbox_pend(nullptr, &c.tx_delay, umd_ms(c.txmaxchar_time));
  hold.lock();
  // While cs_tx was free, a timed-out open may have reset the buffer. Starting a burst then would
  // send from indexes that belong to another command.
  if (c._tx_state != state) return false;
  c._tx_count = 0;
  return true;
}

// Starts the next burst, or ends the command when a finished burst leaves nothing unsent. The
// state was read by the task under an earlier hold of cs_tx, so it is compared again here before
// anything is changed.
void avtk_out_tx_step(LPORT lport, AVTK_MSG_CTRL& c, int state) {
  std::unique_lock<std::mutex> hold(c.cs_tx);
  if (c._tx_state != state || c.txbuf_index >= AVTK_TXBUFFERS) return;
  const int left = c._tx_put - c._tx_get;
  if (left <= 0) {
    if (state == AVTK_TX_BURST_DONE) avtk_out_idle(c);
    return;
  }
  if (!avtk_out_pace(lport, c, hold, state)) return;
  // Computed again because the pause in avtk_out_pace releases cs_tx, and a further write may have
  // moved _tx_put meanwhile.
  const int now_left = c._tx_put - c._tx_get;
  if (now_left <= 0) return;
  // With a burst length of 40 and 100 bytes waiting, the bursts are 40, 40 and 20 with a pause
  // before the second and third. The count is not cleared at the end of a command, so after those
  // last 20 bytes the next command's first burst is at most 20. The lower bound of 1 keeps the d
  // >= 1 that avtk_out_burst_start needs, even for a burst length of 0.
  const int d = rdu_msg_pace.load() ? std::min(now_left, static_cast<int>(c.txmaxchar_count) - c._tx_count) : now_left;
  avtk_out_burst_start(lport, c, std::max(d, 1));
}

// One command sent alone: open, write, close.
void avtk_out_send(LPORT lport, const char* data, size_t length) {
  avtk_msg_buffer_open(lport);
  avtk_msg_buffer_write(lport, data, static_cast<WORD>(std::min<size_t>(length, AVTK_TXBUFFER_SIZE)));
  avtk_msg_buffer_close(lport);
}

// Direct-text mode: the port's direct text goes out raw, to its own device only.
// Returns the bytes sent; cs_direct_text held.
DWORD avtk_out_direct(LPORT lport, SDVIDX index) {
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[lport];
  DIRECT_TEXT_CTL& dt = c.rdu_direct_text;
  // Another window's output on a port in direct-text mode sends nothing, and avtk_out_direct_part
  // then ends that output.
  if (dt.device != index) return 0;
  DWORD sent = 0;
  STATUS_DEVICE* sd = _sdvalloc_lock(index, TRUE, __FILE__, __LINE__);
  if (dt.start) {
    dt.start = FALSE;
    if (dt.put > 0) {
      // The first character is dropped once, when a direct text starts. Moving put bytes from text
      // + 1 brings the terminator along.
      std::memmove(dt.text, dt.text + 1, dt.put);
      --dt.put;
      dt.text[dt.put] = '\0';
    }
  }
  if (dt.get < dt.put) {
    const WORD n = static_cast<WORD>(std::min<int>(dt.put - dt.get, AVTK_DIRECT_TEXT_MAX));
    avtk_out_send(lport, dt.text + dt.get, n);
    sent = n;
    dt.get = dt.put;
  }
  if (dt.get == dt.put) {
    dt.get = dt.put = 0;
    // A requested stop is carried out after the pending text has been handed over, so the last
    // characters still go out. Clearing the device is what ends direct-text mode.
    if (dt.stop) {
      dt.stop = FALSE;
      dt.device = SDVIDX_NULL;
    }
  }
  if (sd) _sdvalloc_unlock(index, __FILE__, __LINE__);
  return sent;
}

// A device index whose low 12 bits are all ones counts as no device, besides SDVIDX_NULL itself.
bool avtk_out_direct_mode(const DIRECT_TEXT_CTL& dt) {
  return dt.device != SDVIDX_NULL && (dt.device & 0xFFF) != 0xFFF;
}

// Appends one formatted command to buffer at *at, when it fits whole.
void avtk_out_append(char* buffer, WORD buf_length, WORD* at, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void avtk_out_append(char* buffer, WORD buf_length, WORD* at, const char* format, ...) {
  // A full buffer takes nothing more, and the subtraction below cannot wrap.
  if (*at >= buf_length) return;
  va_list ap;
  va_start(ap, format);
  const int n = MyVsnprintf(buffer + *at, static_cast<size_t>(buf_length - *at), format, ap);
  va_end(ap);
  // The sum must stay below buf_length to leave room for the terminator. A command that does not
  // fit is cut off again at *at, so the buffer holds whole commands that end in CR, which
  // avtk_out_command_end relies on.
  if (n > 0 && *at + n < buf_length) *at = static_cast<WORD>(*at + n);
  else buffer[*at] = '\0';
}

void avtk_out_label_colour(const RDU_DISPLAY_CTRL_TAG* d, char* b, WORD l, WORD* at) {
  avtk_out_append(b, l, at, "ZC %06ld label %s%c", static_cast<long>(d->serial_no), d->bkgd_label, '\r');
}
void avtk_out_border_colour(const RDU_DISPLAY_CTRL_TAG* d, char* b, WORD l, WORD* at) {
  avtk_out_append(b, l, at, "ZC %06ld border %s%c", static_cast<long>(d->serial_no), d->bkgd_border, '\r');
}
void avtk_out_clock_colour(const RDU_DISPLAY_CTRL_TAG* d, char* b, WORD l, WORD* at) {
  avtk_out_append(b, l, at, "ZC %06ld clk %s%c", static_cast<long>(d->serial_no), d->bkgd_clock, '\r');
}
void avtk_out_lamp(const RDU_DISPLAY_CTRL_TAG* d, int lamp, char* b, WORD l, WORD* at) {
  // Lamps are numbered from 0 in the arrays and from 1 in the command: index 2 goes out as lamp 3.
  avtk_out_append(b, l, at, "ZT %06ld %01d %01d%c", static_cast<long>(d->serial_no), lamp + 1,
                  static_cast<int>(d->tally_enable[lamp]), '\r');
}
void avtk_out_text(const RDU_DISPLAY_CTRL_TAG* d, const char* content, char* b, WORD l, WORD* at) {
  avtk_out_append(b, l, at, "ZX %06ld \"%s\" %01d%c", static_cast<long>(d->serial_no), content,
                  static_cast<int>(d->font_size), '\r');
}
void avtk_out_label(const RDU_DISPLAY_CTRL_TAG* d, const char* content, char* b, WORD l, WORD* at) {
  avtk_out_append(b, l, at, "ZL %06ld %d %s %s \"%s\"%c", static_cast<long>(d->serial_no),
                  static_cast<int>(d->text_trans), d->text_color, d->bkgd_label, content, '\r');
}

}  // namespace

// ---- Reading the result text ----

DWORD rgb_encode(const char* colour) {
  if (colour == nullptr) return 0;
  // The picture's colours are always nine digits: read them directly.
  bool digits = true;
  // The loop stops at the first non-digit, the terminator included, so a short string is not read
  // past its end.
  for (int i = 0; i < 9 && digits; ++i) digits = colour[i] >= '0' && colour[i] <= '9';
  if (digits) {
    DWORD v = 0;
    for (int part = 0; part < 3; ++part) {
      const char* p = colour + part * 3;
      const DWORD x = static_cast<DWORD>((p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0'));
      v |= (x & 0xFF) << (24 - part * 8);
    }
    return v;
  }
  int r = 0, g = 0, b = 0;
  if (std::sscanf(colour, "%3d%3d%3d", &r, &g, &b) != 3) return 0;
  return (static_cast<DWORD>(r & 0xFF) << 24) | (static_cast<DWORD>(g & 0xFF) << 16) |
         (static_cast<DWORD>(b & 0xFF) << 8);
}

// Tests whether buffer starts with a call such as RGB(...), comparing at most three letters of str
// without regard to case. The closing bracket must come within 30 characters after the opening
// one. With numeric set, the brackets must hold at least one digit and nothing but digits.
BOOL check_function_text(const char* buffer, const char* str, BOOL numeric) {
  const size_t name = std::min<size_t>(std::strlen(str), 3);
  if (strncasecmp(buffer, str, name) != 0) return FALSE;
  if (buffer[name] != '(') return FALSE;
  for (size_t i = name + 1; i <= name + 30; ++i) {
    const char ch = buffer[i];
    if (ch == '\0') return FALSE;
    if (ch == ')') return i > name + 1 || !numeric ? TRUE : FALSE;
    if (numeric && (ch < '0' || ch > '9')) return FALSE;
  }
  return FALSE;
}

void avtk_display_defaults(RDU_DISPLAY_CTRL_TAG* disp, DWORD serial_no, BYTE trans) {
  *disp = RDU_DISPLAY_CTRL_TAG{};
  disp->serial_no = serial_no;
  static_assert(AVTK_COLOUR_SIZE == sizeof "255255255");
  std::memcpy(disp->text_color, "255255255", AVTK_COLOUR_SIZE);
  std::memcpy(disp->bkgd_label, "000000000", AVTK_COLOUR_SIZE);
  std::memcpy(disp->bkgd_border, "190190190", AVTK_COLOUR_SIZE);
  std::memcpy(disp->bkgd_clock, "255255255", AVTK_COLOUR_SIZE);
  disp->text_trans = trans;
  std::fill(std::begin(disp->tally_color), std::end(disp->tally_color), 1);
  disp->font_size = 3;
}

// Splits the result text into settings and visible text. RGB, AC and AF calls change disp and are
// removed; whatever is left goes into content. disp must hold its defaults beforehand, since
// settings not named in the text are left as they are. A null text is treated as empty.
void avtk_read_result(const char* text, RDU_DISPLAY_CTRL_TAG* disp, char* content, size_t content_size) {
  size_t out = 0;
  const char* s = text ? text : "";
  while (*s != '\0') {
    int used = 0;
    if (check_function_text(s, "RGB", TRUE)) {
      unsigned long long value = 0;
      if (std::sscanf(s, "RGB(%llu)%n", &value, &used) >= 1 && used > 0) {
        const DWORD v = static_cast<DWORD>(value);
        char* targets[4] = {disp->text_color, disp->bkgd_label, disp->bkgd_border, disp->bkgd_clock};
        // The top byte selects the colour: 0 text, 1 label background, 2 border, 3 clock. The rest
        // is red, green and blue. RGB(33488896) is 0x01FF0000, so bkgd_label becomes "255000000".
        // Higher selectors are swallowed without effect.
        const DWORD target = v >> 24;
        if (target <= 3)
          std::snprintf(targets[target], AVTK_COLOUR_SIZE, "%03u%03u%03u", static_cast<unsigned>((v >> 16) & 0xFF),
                        static_cast<unsigned>((v >> 8) & 0xFF), static_cast<unsigned>(v & 0xFF));
        s += used;
        continue;
      }
    } else if (check_function_text(s, "AC", TRUE)) {
      unsigned long long value = 0;
      if (std::sscanf(s, "AC(%llu)%n", &value, &used) >= 1 && used > 0) {
        const unsigned v = static_cast<unsigned>(value);
        // The low two bits select the lamp and bit 2 switches it: AC(5) is lamp index 1, on. A
        // selector of 3 is folded onto index 2, since there are three lamps.
        unsigned lamp = v & 3;
        if (lamp == 3) lamp = 2;
        disp->tally_enable[lamp] = static_cast<BYTE>((v >> 2) & 1);
        disp->tally_color[lamp] = 0;
        s += used;
        continue;
      }
    } else if (check_function_text(s, "AF", TRUE)) {
      unsigned long long value = 0;
      if (std::sscanf(s, "AF(%llu)%n", &value, &used) >= 1 && used > 0) {
        disp->font_size = static_cast<BYTE>(value);
        s += used;
        continue;
      }
    }
    // A double quote or a control byte would end the command or split it.
    const unsigned char ch = static_cast<unsigned char>(*s);
    // Text beyond content_size - 1 characters is dropped, but the scan goes on, so settings that
    // stand later in the text still apply.
    if (ch >= 0x20 && ch != '"' && out + 1 < content_size) content[out++] = static_cast<char>(ch);
    ++s;
  }
  // An empty text becomes a single space, so the commands carry a non-empty quoted string that
  // overwrites what the window showed.
  if (out == 0 && content_size > 1) content[out++] = ' ';
  if (content_size > 0) content[out] = '\0';
}

// ---- The window records ----

BOOL avtk_window_content_changed(SDVIDX statdev_index, const char* content) {
  std::lock_guard<std::mutex> hold(avtk_window_lock);
  const auto [it, fresh] = avtk_windows.try_emplace(statdev_index);
  char* last = it->second.content;
  if (!fresh && std::strncmp(last, content, AVTK_CONTENT_SIZE - 1) == 0) return FALSE;
  const size_t n = strnlen(content, AVTK_CONTENT_SIZE - 1);
  std::memcpy(last, content, n);
  last[n] = '\0';
  return TRUE;
}

// After this the next content for the index counts as changed, which matters when the index is
// used for another window.
void avtk_window_forget(SDVIDX statdev_index) {
  std::lock_guard<std::mutex> hold(avtk_window_lock);
  avtk_windows.erase(statdev_index);
}

// ---- Building the commands ----

WORD avtk_build_display_parameter(BOOL background, SDVIDX statdev_index, RDU_DISPLAY_CTRL_TAG* disp,
                                  const char* content, char* buffer, WORD buf_length, BOOL init, BOOL* next) {
  WORD at = 0;
  if (buf_length == 0) return 0;
  buffer[0] = '\0';
  if (next) *next = FALSE;
  const bool clock = avtk_out_clock_window(disp->serial_no);
  if (background && init) {
    WORD step = 0;
    statdev_info_get(statdev_index, avtk_out_info_step, &step);
    WORD following = 0;
    // An ordinary window runs through steps 0, 1, 2, 3, 4, 5, 6, one command each. A clock window
    // runs through 0, 2, 3, 4, 6, leaving out border and text. Each step saves its successor, so
    // the function needs one call per command.
    switch (step) {
      case 0:
        if (clock) avtk_out_clock_colour(disp, buffer, buf_length, &at);
        else avtk_out_label_colour(disp, buffer, buf_length, &at);
        following = clock ? 2 : 1;
        break;
      case 1: avtk_out_border_colour(disp, buffer, buf_length, &at); following = 2; break;
      case 2: avtk_out_lamp(disp, 0, buffer, buf_length, &at); following = 3; break;
      case 3: avtk_out_lamp(disp, 1, buffer, buf_length, &at); following = 4; break;
      case 4: avtk_out_lamp(disp, 2, buffer, buf_length, &at); following = clock ? 6 : 5; break;
      case 5: avtk_out_text(disp, content, buffer, buf_length, &at); following = 6; break;
      // Also catches a step number outside the sequence: the label is sent, the step returns to 0
      // and the window is reported as done.
      default:
        avtk_out_label(disp, content, buffer, buf_length, &at);
        following = 0;
        if (next) *next = TRUE;
        break;
    }
    statdev_info_set(statdev_index, avtk_out_info_step, following);
    return at;
  }
  const DWORD border = rgb_encode(disp->bkgd_border);
  const DWORD clk = rgb_encode(disp->bkgd_clock);
  const DWORD text = rgb_encode(disp->text_color);
  const DWORD label = rgb_encode(disp->bkgd_label);
  const DWORD lamps = static_cast<DWORD>(disp->tally_enable[0]) | (static_cast<DWORD>(disp->tally_enable[1]) << 8) |
                      (static_cast<DWORD>(disp->tally_enable[2]) << 16);
  // The transparency is in the low byte and the font size in the next: size 3 with transparency 1
  // gives 0x0301. They share a word but are compared apart, since they lead to different commands.
  const DWORD font = static_cast<DWORD>(disp->text_trans) | (static_cast<DWORD>(disp->font_size) << 8);
  // The last foreground output's values out of the info double words, this one's in.
  DWORD last[8] = {};
  {
    // Old values are read and new ones stored under one write lock, so two outputs of the same
    // window cannot both compare with the same old state. Without a device record, last stays zero
    // and the comparison runs against zeros.
    STATDEV_WRITE(w, statdev_index);
    if (w.sd != nullptr) {
      DWORD* dw = w.sd->device_info.dw;
      for (WORD i = avtk_out_dw_border; i <= avtk_out_dw_font; ++i) last[i] = dw[i];
      dw[avtk_out_dw_border] = border;
      dw[avtk_out_dw_clock] = clk;
      dw[avtk_out_dw_text] = text;
      dw[avtk_out_dw_label] = label;
      dw[avtk_out_dw_lamps] = lamps;
      dw[avtk_out_dw_font] = font;
    }
  }
  // Called even when init makes the answer irrelevant, because the call also records the content
  // for the next comparison.
  const bool content_changed = avtk_window_content_changed(statdev_index, content) != FALSE;
  const bool border_changed = init || border != last[avtk_out_dw_border];
  const bool clock_changed = init || clk != last[avtk_out_dw_clock];
  const bool text_changed = init || text != last[avtk_out_dw_text];
  const bool label_changed = init || label != last[avtk_out_dw_label];
  const bool font_changed = init || ((font >> 8) & 0xFF) != ((last[avtk_out_dw_font] >> 8) & 0xFF);
  const bool trans_changed = init || (font & 0xFF) != (last[avtk_out_dw_font] & 0xFF);
  if (clock) {
    if (clock_changed) avtk_out_clock_colour(disp, buffer, buf_length, &at);
  } else {
    if (label_changed) avtk_out_label_colour(disp, buffer, buf_length, &at);
    if (border_changed) avtk_out_border_colour(disp, buffer, buf_length, &at);
  }
  for (int lamp = 0; lamp < 3; ++lamp) {
    const DWORD shift = static_cast<DWORD>(lamp) * 8;
    // Compares one byte per lamp. If lamps is 0x00010001 and the last value was 0x00000001, just
    // the byte at shift 16 differs, and a single command switches on lamp 3.
    if (init || ((lamps >> shift) & 0xFF) != ((last[avtk_out_dw_lamps] >> shift) & 0xFF))
      avtk_out_lamp(disp, lamp, buffer, buf_length, &at);
  }
  if (!clock && (content_changed || font_changed || init)) avtk_out_text(disp, content, buffer, buf_length, &at);
  // The ZL command carries text colour, label colour, transparency and content together, so a
  // change in any of them sends it again.
  if (text_changed || label_changed || content_changed || trans_changed || init)
    avtk_out_label(disp, content, buffer, buf_length, &at);
  return at;
}

namespace {

// The direct-text part of an output: TRUE when the port shows a direct text still (the
// output ends there, *sent the bytes sent for it). The pass that ends the direct text
// goes on to show the window as it stands: a change that came after the end was asked
// for (a new text, taken in the same pass) is not lost behind it.
bool avtk_out_direct_part(LPORT lport, SDVIDX index, DWORD* sent) {
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[lport];
  std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
  *sent = 0;
  // The mode is tested before and after the send, because avtk_out_direct may end it. While it
  // lasts, an output for another window ends here too, with *sent at 0.
  if (!avtk_out_direct_mode(c.rdu_direct_text)) return false;
  *sent = avtk_out_direct(lport, index);
  return avtk_out_direct_mode(c.rdu_direct_text);
}

// A window still listed (a removal clears its marker under the port's lock).
bool avtk_out_listed(SDVIDX index) {
  WORD marker = 0;
  statdev_info_get(index, DPORT_INFO_MARKER, &marker);
  return marker == AVTK_INFO_MARKER;
}

// A window still listed on this port.
bool avtk_out_listed_on(SDVIDX index, LPORT lport) {
  WORD at = 0xFFFF;
  statdev_info_get(index, DPORT_INFO_PORT, &at);
  // The marker is tested along with the port number: the window must both be listed and belong to
  // this port.
  return avtk_out_listed(index) && at == lport;
}

// The commands of one output into buffer (*length of them); FALSE, with nothing built,
// for a window taken off its port meanwhile or without its record.
bool avtk_out_build(LPORT lport, SDVIDX index, BOOL background, BOOL init, char* buffer, WORD size, WORD* length,
                    BOOL* done) {
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[lport];
  *length = 0;
  *done = FALSE;
  if (!avtk_out_listed(index)) return false;
  RDU_DISPLAY_CTRL_TAG disp;
  char content[AVTK_CONTENT_SIZE];
  {
    // The settings and text are copied into locals, and the read lock ends with this block, before
    // the build takes a write lock on the same record.
    STATDEV_READ(r, index);
    if (r.sd == nullptr || r.sd->type != SD_RDU_AVTK) return false;
    // The record's ipaddress field is used as the window's serial number in the commands.
    avtk_display_defaults(&disp, r.sd->ipaddress, c.trans);
    avtk_read_result(r.sd->text[1], &disp, content, sizeof content);
  }
  *length = avtk_build_display_parameter(background, index, &disp, content, buffer, size, init, done);
  return true;
}

// The end of the command at `at` (after its CR, or the end of the buffer).
WORD avtk_out_command_end(const char* buffer, WORD at, WORD length) {
  const char* cr = static_cast<const char*>(std::memchr(buffer + at, '\r', length - at));
  return cr ? static_cast<WORD>(cr - buffer + 1) : length;
}

// The pause a port may keep between two commands of a window.
void avtk_out_transmit_delay(AVTK_MSG_CTRL& c) {
  if (c.transmit_delay == 0) return;
  umd_pause(c.transmit_delay);
  if (c.comled_handle != COMLED_NO_HANDLE) comled_update(c.comled_handle, 2000);
}

}  // namespace

// The return value depends on the path: the bytes sent while direct text is showing, 1 when a
// background pass has sent its last step, otherwise 0. A caller of the background path repeats the
// call until it gets 1.
DWORD avtk_message_output(WORD logical_port, SDVIDX statdev_index, BOOL background, BOOL init) {
  if (logical_port >= AVTK_PORTS) return 0;
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  DWORD sent = 0;
  if (avtk_out_direct_part(logical_port, statdev_index, &sent)) return sent;
  // A window taken off its port meanwhile is not output.
  char buffer[avtk_out_command_size];
  WORD length = 0;
  BOOL done = FALSE;
  if (!avtk_out_build(logical_port, statdev_index, background, init, buffer, sizeof buffer, &length, &done)) return 0;
  if (background && init) {
    if (length > 0) avtk_out_send(logical_port, buffer, length);
    avtk_out_count(logical_port, 10);
    return done ? 1 : 0;
  }
  avtk_out_count(logical_port, 11);
  for (WORD at = 0; at < length;) {
    const WORD end = avtk_out_command_end(buffer, at, length);
    // Commands go out one at a time, so the port's transmit delay can fall between them, and the
    // next open waits until the previous command has left the buffer.
    avtk_out_send(logical_port, buffer + at, end - at);
    at = end;
    avtk_out_transmit_delay(c);
  }
  return 0;
}

// Sends the full set of commands for a window, holding the port's lock just while building and
// while handing over one command. Between commands other users of the port can get in.
void avtk_new_output(LPORT logical_port, SDVIDX statdev_index) {
  if (logical_port >= AVTK_PORTS) return;
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  char buffer[avtk_out_command_size];
  WORD length = 0;
  {
    LogicalPortLock port(AVTK_MODEL, logical_port);
    DWORD sent = 0;
    if (avtk_out_direct_part(logical_port, statdev_index, &sent)) return;
    BOOL done = FALSE;
    if (!avtk_out_build(logical_port, statdev_index, FALSE, TRUE, buffer, sizeof buffer, &length, &done)) return;
    avtk_out_count(logical_port, 11);
  }
  for (WORD at = 0; at < length;) {
    const WORD end = avtk_out_command_end(buffer, at, length);
    // The long wait for the line is made without the port's lock. The open inside avtk_out_send
    // then normally finds the token at once and holds the lock briefly.
    avtk_msg_buffer_wait_free(logical_port);
    {
      LogicalPortLock port(AVTK_MODEL, logical_port);
      // A window removed meanwhile gets no more of its commands: its clear follows.
      if (!avtk_out_listed_on(statdev_index, logical_port)) return;
      avtk_out_send(logical_port, buffer + at, end - at);
    }
    at = end;
    avtk_out_transmit_delay(c);
  }
}

BOOL avtk_clear_output(const char* address, DWORD serial_no) {
  if (address == nullptr || address[0] == '\0' || address[1] == '\0') return FALSE;
  // The second character of the address is the port as one hexadecimal digit: 'A' selects port 10.
  // Any other character leaves end at the start and the call returns FALSE.
  const char digit[2] = {address[1], '\0'};
  char* end = nullptr;
  const unsigned long pport = std::strtoul(digit, &end, 16);
  if (end == digit) return FALSE;
  const WORD lport = _get_logical_port(AVTK_MODEL, static_cast<WORD>(pport), FALSE);
  if (lport >= AVTK_PORTS) return FALSE;
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[lport];
  {
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    // While the port is in direct-text mode no clear is sent, whichever window the mode belongs
    // to, and the caller gets FALSE.
    if (avtk_out_direct_mode(c.rdu_direct_text)) return FALSE;
  }
  char body[AVTK_ADDRESS_SIZE];
  std::snprintf(body, sizeof body, "%s", address);
  const size_t n = std::strlen(body);
  // The shortened copy is for the debug line; the command itself identifies the window by
  // serial_no.
  if (n > 0) body[n - 1] = '\0';
  if (lport == debug_channel) dbg_printf("\nAVTK: %02d[deleted]: %s", lport, body);
  char command[64];
  const int length =
      MySnprintf(command, sizeof command, "ZL %06ld 0 255000000 000000255 \" \"%c", static_cast<long>(serial_no), '\r');
  if (length <= 0) return FALSE;
  avtk_out_send(lport, command, static_cast<size_t>(length));
  return TRUE;
}

// ---- Transmit path ----

void avtk_tx_init() {
  avtk_tx_pool.reset();
  rdu_msg_pace = FALSE;
  for (AVTK_MSG_CTRL& c : rdu_msg_ctrl) {
    if (!avtk_out_mailboxes_made) {
      exec_mailbox_setup(&c.tx_task_rdy);
      exec_mailbox_setup(&c.tx_open);
      exec_mailbox_setup(&c.tx_delay);
      exec_mailbox_setup(&c.rdu_tx_rdy);
    } else {
      // Takes out a signal or token left from the previous run. Together with the post below this
      // leaves one tx_open token per port; a stale one would let an open pass while a command is
      // still being sent.
      exec_mailbox_pend(nullptr, &c.tx_task_rdy, 1);
      exec_mailbox_pend(nullptr, &c.tx_open, 1);
    }
    avtk_out_post(&c.tx_open);
    c.tx_task_no = TASK_NONE;
    c.tx_stop = false;
    c.txbuf_index = AVTK_TXBUFFER_NONE;
    c.transmit_delay = 0;
    c.txmaxchar_time = avtk_out_default_time;
    c.txmaxchar_count = avtk_out_default_count;
    c.trans = 0;
    c.background = TRUE;
    c.comm_port_lookup = 0xFFFF;
    c.port_intensity = 255;
    {
      std::lock_guard<std::recursive_mutex> hold(c.cs_direct_text);
      c.rdu_direct_text = DIRECT_TEXT_CTL{};
      c.rdu_direct_text.device = SDVIDX_NULL;
    }
    std::lock_guard<std::mutex> hold(c.cs_tx);
    c._tx_put = c._tx_get = c._tx_state = c._tx_bytecount = c._tx_count = 0;
  }
  avtk_out_mailboxes_made = true;
}

// None free is a configuration fault: the port stays silent, the unit runs on.
BOOL avtk_txbuffer_take(LPORT logical_port) {
  return avtk_tx_pool.take_for(rdu_msg_ctrl, logical_port, RPT_WARNING, "Too many different ports assigned", __FILE__,
                               __LINE__);
}

void avtk_txbuffer_release(LPORT logical_port) { avtk_tx_pool.give_from(rdu_msg_ctrl, logical_port); }

BOOL avtk_tx_task_start(LPORT logical_port) {
  if (logical_port >= AVTK_PORTS) return FALSE;
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  return drv_task_start(c.tx_task_no, c.tx_stop, avtk_msg_tx_task, avtk_out_tx_stack, 0, logical_port, __FILE__,
                        __LINE__);
}

void avtk_tx_task_stop(LPORT logical_port) {
  if (logical_port >= AVTK_PORTS) return;
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  // The task is ended first, so it cannot start another burst; then the transmit interrupt is
  // switched off, and last the state is reset under cs_tx. When there was no task to stop, the
  // rest is skipped.
  if (!drv_task_stop(c.tx_task_no, c.tx_stop, &c.tx_task_rdy)) return;
  AsyncEnableInterrupt(logical_port, 2, 0);
  std::lock_guard<std::mutex> hold(c.cs_tx);
  // An unfinished command is discarded and its token returned; otherwise the next open would wait
  // out its full time.
  if (c._tx_state != AVTK_TX_IDLE) {
    c._tx_put = c._tx_get = c._tx_bytecount = 0;
    avtk_out_idle(c);
  }
}

namespace {

// Nothing left to send: the buffer is idle, or no transmit task would send it.
BOOL avtk_tx_drained(WORD port, const void*) {
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[port];
  std::lock_guard<std::mutex> hold(c.cs_tx);
  return c._tx_state == AVTK_TX_IDLE || c.tx_task_no.load() == TASK_NONE ? TRUE : FALSE;
}

}  // namespace

BOOL avtk_tx_drain(LPORT logical_port) {
  if (logical_port >= AVTK_PORTS) return FALSE;
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  // The bound is nominal time: a failure bound, not a cadence.
  DWORD bytes = 0, pause_ms = 0;
  {
    // Takes a snapshot for the time bound and releases cs_tx before the wait, since
    // avtk_tx_drained takes the same lock. The pauses are added to the bound when pacing is on.
    std::lock_guard<std::mutex> hold(c.cs_tx);
    if (c._tx_state != AVTK_TX_IDLE && c._tx_put > c._tx_get) bytes = static_cast<DWORD>(c._tx_put - c._tx_get);
    if (rdu_msg_pace.load()) pause_ms = comasync_pacing_time(bytes, c.txmaxchar_count, c.txmaxchar_time);
  }
  return comasync_tx_drain(logical_port, bytes, pause_ms, avtk_tx_drained, nullptr);
}

namespace {

// The wait for the buffer's token (the command on the line has left the buffer), up to
// AVTK_OPEN_WAIT_MS; TRUE when taken.
bool avtk_tx_open_take(AVTK_MSG_CTRL& c) { return drv_token_take(&c.tx_open, umd_ms(AVTK_OPEN_WAIT_MS)) != FALSE; }

// The buffer did not come free in time: the report, and the transmitter stopped. The
// serial thread may still be sending the last command: it is stopped here, before the
// buffer is refilled. cs_tx held.
void avtk_tx_timed_out(LPORT logical_port, AVTK_MSG_CTRL& c, int line) {
  avtk_out_report(RPT_SOFTWARE, line, "%s: transmit timeout on COM%d", "AVTK", logical_port + 1);
  AsyncEnableInterrupt(logical_port, 2, 0);
  // The token is not posted here. avtk_msg_buffer_open goes on to use the buffer as if it had
  // taken the token, and avtk_msg_buffer_wait_free posts it itself.
  c._tx_state = AVTK_TX_IDLE;
}

}  // namespace

// Takes the token and puts it straight back: it waits for the buffer without reserving it. Another
// open may get in first, and the open that follows then simply waits again.
void avtk_msg_buffer_wait_free(LPORT logical_port) {
  if (logical_port >= AVTK_PORTS) return;
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  if (!avtk_tx_open_take(c)) {
    std::lock_guard<std::mutex> hold(c.cs_tx);
    avtk_tx_timed_out(logical_port, c, __LINE__);
  }
  // The buffer is free: its token goes back for the open that follows.
  avtk_out_post(&c.tx_open);
}

// Must be paired with avtk_msg_buffer_close on the same port. The open keeps the token, and if
// nothing gets written, the close is what returns it.
void avtk_msg_buffer_open(LPORT logical_port) {
  if (logical_port >= AVTK_PORTS) return;
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  // The wait comes before cs_tx is taken. The transmit task and the serial callback need that lock
  // to finish the previous command and post the token, so waiting with it held would block until
  // the timeout.
  const bool timed_out = !avtk_tx_open_take(c);
  std::lock_guard<std::mutex> hold(c.cs_tx);
  if (timed_out) avtk_tx_timed_out(logical_port, c, __LINE__);
  c._tx_put = c._tx_get = c._tx_bytecount = 0;
  c._tx_state = AVTK_TX_OPEN;
}

WORD avtk_msg_buffer_write(LPORT logical_port, const char* data, WORD length) {
  if (logical_port >= AVTK_PORTS || length == 0) return 0;
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  std::lock_guard<std::mutex> hold(c.cs_tx);
  // A port without a transmit buffer accepts nothing. The state stays open, and the close gives
  // the token back, so later commands are dropped without waiting.
  if (c.txbuf_index >= AVTK_TXBUFFERS) return 0;
  // Data that does not fit is refused whole, so no part of it reaches the line.
  if (c._tx_put + length > AVTK_TXBUFFER_USABLE) {
    avtk_out_report(RPT_SOFTWARE, __LINE__, "AVTK message too long on COM%d: %d + %u bytes", logical_port + 1,
                    c._tx_put, static_cast<unsigned>(length));
    return 0;
  }
  std::memcpy(rdu_msg_txbuffer[c.txbuf_index] + c._tx_put, data, length);
  c._tx_put += length;
  if (logical_port == debug_channel) {
    for (WORD i = 0; i < length; ++i) {
      const BYTE b = static_cast<BYTE>(data[i]);
      if (b < 0x20 || b >= 0x80) dbg_printf("{%02x}", b);
      else dbg_printf("%c", b);
    }
  }
  // The first write alone changes the state and wakes the task. Further writes to a command in
  // progress extend _tx_put, and the task picks up the extra bytes when the current burst ends.
  if (c._tx_state == AVTK_TX_OPEN) {
    if (c.tx_task_no.load() == TASK_NONE) {
      // Nobody would send it (a port being set up or taken down).
      c._tx_put = 0;
      return 0;
    }
    c._tx_state = AVTK_TX_WRITTEN;
    avtk_out_post(&c.tx_task_rdy);
  }
  return length;
}

void avtk_msg_buffer_close(LPORT logical_port) {
  if (logical_port >= AVTK_PORTS) return;
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  std::lock_guard<std::mutex> hold(c.cs_tx);
  // Acts when nothing was accepted since the open. In the later states the command belongs to the
  // transmit path, which returns the token itself after the last byte.
  if (c._tx_state == AVTK_TX_OPEN) avtk_out_idle(c);
}

DWORD avtk_msg_tx_task(void* arg) {
  // The port number itself is passed in the pointer argument; it does not point to anything.
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(arg));
  if (lport >= AVTK_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[lport];
  const TASKHDL task_no = c.tx_task_no.load();
  for (;;) {
    if (exec_task_return(task_no)) break;
    if (c.tx_stop.load()) {
      // The stop asks the executive to end this task right after it set the flag.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // The wait has a time limit so that the loop regularly comes back to the end and stop tests
    // above, even on a quiet port.
    if (exec_mailbox_pend(nullptr, &c.tx_task_rdy, AVTK_TX_TASK_PEND_MS) != RET_OK) continue;
    int state;
    {
      std::lock_guard<std::mutex> hold(c.cs_tx);
      state = c._tx_state;
    }
    // A wake-up may be out of date, for instance after a timed-out open has reset the buffer.
    // States other than these two need nothing from the task and are passed over.
    if (state == AVTK_TX_WRITTEN || state == AVTK_TX_BURST_DONE) avtk_out_tx_step(lport, c, state);
  }
  return 0;
}

void avtk_msg_intpt(WORD logical_port, WORD interrupt_type, void* user_data) {
  (void)user_data;
  if (logical_port >= AVTK_PORTS) return;
  AVTK_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  switch (interrupt_type) {
    case AE_TX_READY: {
      std::lock_guard<std::mutex> hold(c.cs_tx);
      // A late event after a stop or timeout finds another state. It sends nothing and switches
      // the transmit interrupt off.
      if (c._tx_state != AVTK_TX_SENDING || c.txbuf_index >= AVTK_TXBUFFERS) {
        AsyncEnableInterrupt(logical_port, 2, 0);
        break;
      }
      // The event after the last byte of the burst ends it. With 40 bytes, the first went out at
      // the start, 39 events send the others and the next one lands here. The pause or the next
      // burst is left to the task, so the serial callback does not wait for it.
      if (c._tx_bytecount <= 0 || c._tx_get >= c._tx_put) {
        c._tx_state = AVTK_TX_BURST_DONE;
        AsyncEnableInterrupt(logical_port, 2, 0);
        avtk_out_post(&c.tx_task_rdy);
        break;
      }
      --c._tx_bytecount;
      const BYTE b = rdu_msg_txbuffer[c.txbuf_index][c._tx_get];
      ++c._tx_get;
      ++c._tx_count;
      AsyncSendChar(logical_port, b);
      break;
    }
    case AE_RECEIVE: {
      BYTE dropped = 0;
      // Incoming bytes are read and thrown away: the driver sends without looking at replies.
      AsyncReceiveChar(logical_port, &dropped);
      break;
    }
    case AE_MODEM: AsyncGetPortStatus(logical_port, 4); break;
    case AE_LINE: AsyncGetPortStatus(logical_port, 8); break;
    default: break;
  }
}

}  // namespace avtk
