// Zandar multiviewer driver: the transmitter with its answer wait, the serial event
// handler with its receiver, the colour names and their character tree, and the
// display output that turns a result text into a PIP command (see zndr.h).
//
// One command is outstanding per port. The sender writes the transmit state before
// the first byte and reads it after the answer mailbox wakes it; the receiver (the
// serial callback thread) writes it before it posts the mailbox.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "comm/comled.h"
#include "comm/serial/comasync.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "drivers/multiviewer/mv_line_drain.h"
#include "drivers/multiviewer/zndr.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_cmdvar.h"
#include "system/option_globals.h"

// Each row pairs a name with the colour byte sent to the multiviewer. The tree below stores row
// numbers in a byte with 255 for none, so the table must stay under 255 rows. The null name ends
// the scan and must stay last.
const ZCTABLE zandar_colour_name_table[ZNDR_COLOUR_NAMES + 1] = {
    {"G1", 0},    {"G2", 1},    {"G3", 2},    {"G4", 3},    {"G5", 4},    {"G6", 5},    {"G7", 6},
    {"G8", 7},    {"G9", 8},    {"G01", 0},   {"G02", 1},   {"G03", 2},   {"G04", 3},   {"G05", 4},
    {"G06", 5},   {"G07", 6},   {"G08", 7},   {"G09", 8},   {"G10", 9},   {"G11", 10},  {"G12", 11},
    {"G13", 12},  {"G14", 13},  {"G15", 14},  {"G16", 15},  {"Y", 27},    {"C", 41},    {"G", 55},
    {"M", 69},    {"R", 84},    {"B", 98},    {"O", 119},   {"H1", 240},  {"H2", 241},  {"H3", 242},
    {"H4", 243},  {"H5", 244},  {"H6", 245},  {"H7", 246},  {"H8", 247},  {"H9", 248},  {"H01", 240},
    {"H02", 241}, {"H03", 242}, {"H04", 243}, {"H05", 244}, {"H06", 245}, {"H07", 246}, {"H08", 247},
    {"H09", 248}, {"H10", 249}, {"H11", 250}, {"H12", 251}, {"H13", 252}, {"H14", 253}, {"H15", 254},
    {"H16", 255}, {nullptr, 0},
};
CODETREE zandar_codetree[EXP_CODETREE_WIDTH];

namespace {

// The tree has one slot per character from '0' to 'Z', 43 in all, so the width must be no smaller
// than that.
const EXPHDL zndr_lnk_expcfg = {'0', 'Z', EXP_CODETREE_WIDTH};
std::atomic<bool> zndr_lnk_tree_built{false};
std::mutex zndr_lnk_tree_mx;

void zndr_lnk_count(ZNDR_EVENT_NO no) { ++zandar_event[no]; }

bool zndr_lnk_line_end(BYTE b) { return b == '\r' || b == '\n'; }

// The order matters: the sender reads the transmit state as soon as the post wakes it, so the
// result and the receiver's reset come first.
void zndr_lnk_answered(LPORT lport, tag_zndr_comm_ctrl& k, WORD state) {
  k._tx_state = state;
  k._rx_state = 0;
  exec_mailbox_post(MAILBOX_DATA{}, &zndr_port[lport].tx_ack);
}

// Takes one byte per receive event through the receive states: 0 waits for the first line end or
// an 'F', 1 collects a failure line, 3 waits for the prompt and 4 waits for whatever follows a
// failure line. An answer "\r\n>" goes 0, 3, 3 and ends as ACKD; "F12\r\n>" goes 1, 4, 4 and ends
// as NAKD.
void zndr_lnk_rx_byte(LPORT lport, tag_zndr_ctrl& c, tag_zndr_comm_ctrl& k) {
  BYTE byte = 0;
  if (AsyncReceiveChar(lport, &byte) != 0) return;
  switch (k._rx_state.load()) {
    case 0: {
      const WORD tx = k._tx_state;
      // Bytes that come with no command outstanding are read and dropped. ACKD and NAKD stay set
      // until the next command, so nothing after the deciding byte can post a second answer.
      if (tx == ZNDR_TX_IDLE || tx > ZNDR_TX_LAYOUT) return;
      if (zndr_lnk_line_end(byte)) {
        k._rx_state = 3;
      } else if (byte == 'F') {
        k._rx_bytecount = 0;
        // Failure lines go round a ring of 16, the newest at _rx_put. Byte 0 holds the transmit
        // state the failure answered, so the text starts at byte 1.
        k._rx_put = static_cast<WORD>((k._rx_put + 1) % ZNDR_RX_LINES);
        BYTE* line = c.rxbuffer[k._rx_put];
        std::memset(line, 0, ZNDR_BUFFER_SIZE);
        line[0] = static_cast<BYTE>(tx);
        line[1] = 'F';
        k._rx_bytecount = 2;
        k._rx_state = 1;
        zndr_lnk_count(ZNDR_EV_FAILURE);
      }
      break;
    }
    case 1:
      if (zndr_lnk_line_end(byte)) {
        k._rx_state = 4;
      } else if (k._rx_bytecount < ZNDR_BUFFER_SIZE - 1) {
        c.rxbuffer[k._rx_put][k._rx_bytecount++] = byte;
      }
      break;
    case 3:
      // Further line ends are skipped, so CR LF counts as one. The first other byte decides: '>'
      // acknowledges, anything else does not.
      if (byte == '>') {
        zndr_lnk_answered(lport, k, ZNDR_TX_ACKD);
      } else if (!zndr_lnk_line_end(byte)) {
        zndr_lnk_answered(lport, k, ZNDR_TX_NAKD);
      }
      break;
    case 4:
      // After a failure line even the '>' prompt means NAKD. Waiting for it keeps the sender from
      // starting its next command before the multiviewer has finished this answer.
      if (!zndr_lnk_line_end(byte)) zndr_lnk_answered(lport, k, ZNDR_TX_NAKD);
      break;
    default:
      k._rx_state = 0;
      break;
  }
}

// Sends one byte per transmit-ready event and switches the transmitter off once the buffer is out.
// An answer that arrives early has already changed the state, so the rest of the command is not
// sent.
void zndr_lnk_tx_ready(LPORT lport, tag_zndr_ctrl& c, tag_zndr_comm_ctrl& k) {
  const WORD state = k._tx_state;
  if (state >= ZNDR_TX_POLL && state <= ZNDR_TX_LAYOUT) {
    const WORD at = k._tx_get;
    if (at < k._tx_put && at < ZNDR_BUFFER_SIZE) {
      AsyncSendChar(lport, c.txbuffer[at]);
      k._tx_get = static_cast<WORD>(at + 1);
    } else {
      AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, 0);
    }
  } else if (state >= ZNDR_TX_ACKD && state <= 6) {
    AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, 0);
  }
}

// Called for ACK and NAK alike, since either shows that the multiviewer answers; a timeout does
// not refresh the link.
void zndr_lnk_link_refresh(LPORT lport) {
  const WORD led = zndr_port[lport].comled_handle;
  if (led < COMLED_HANDLES) _comled_update2(led, ZNDR_LINK_MS, __FILE__, __LINE__);
}

}  // namespace

// ---- Transmitter ----

DWORD _zndr_buffer_write(LPORT lport, const char* buffer, WORD length, DWORD timeout, int line,
                         const char* filename) {
  if (length >= ZNDR_BUFFER_SIZE) {
    _report_error(RPT_SOFTWARE, "zndr tx string too long", filename, line, FALSE, FALSE);
    return ZNDR_ERR_NOT_SENT;
  }
  const WORD ctrl = zndr_ctrl_of(lport);
  if (length == 0 || !buffer || ctrl >= ZNDR_CTRLS) return ZNDR_ERR_NOT_SENT;
  tag_zndr_ctrl& c = zndr_ctrl[ctrl];
  tag_zndr_comm_ctrl& k = zndr_comm_ctrl[lport];
  tag_zndr_port& zp = zndr_port[lport];
  {
    std::lock_guard<std::recursive_mutex> hold(zp.cs_tx);
    // With _tx_put at 0 a transmit event during the copy finds nothing to send; the length is set
    // only once the bytes are in place.
    k._tx_put = 0;
    k._tx_get = 0;
    std::memcpy(c.txbuffer, buffer, length);
    k._tx_put = length;
    if (lport == debug_channel) {
      dbg_printf("\nZNDR(%d) tx: ", lport);
      for (WORD i = 0; i < length; ++i) {
        const BYTE b = c.txbuffer[i];
        if (b >= 0x20 && b < 0x7F)
          dbg_printf("%c", b);
        else
          dbg_printf("{%02x}", b);
      }
    }
  }
  // Takes up a post left over from an earlier command, which would otherwise end the answer wait
  // below at once.
  exec_mailbox_post(MAILBOX_DATA{}, &zp.tx_ack);
  exec_mailbox_pend(nullptr, &zp.tx_ack, multiviewer_ms(ZNDR_DRAIN_MS));
  zndr_lnk_count(ZNDR_EV_COMMAND);
  // Set before the first byte goes out, because the callback may run as soon as that byte is sent
  // and must go on from byte 1.
  k._tx_get = 1;
  AsyncSendChar(lport, c.txbuffer[0]);
  AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, ASYNC_TX_ENABLE);

  // The answer's wait runs from the command's last byte on the line, at most its line
  // time and the drain's slack from here: timed from the first byte, a command whose
  // bytes were slow to go out (a busy machine: the line's task wakes for every byte)
  // ran out of its wait on the line, and the transmitter switched off below cut it.
  mv_line_drain(lport, k._tx_get, k._tx_put);

  if (exec_mailbox_pend(nullptr, &zp.tx_ack, multiviewer_ms(timeout)) == EXEC_RET_TIMEOUT) {
    if (lport == debug_channel) dbg_printf("\nZNDR(%d) tx timeout ", lport);
    zndr_lnk_count(ZNDR_EV_TIMEOUT);
    // Stops any bytes still unsent, so that they do not run into the next command.
    AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, 0);
    return ZNDR_ERR_NAK;
  }
  const WORD state = k._tx_state;
  if (state == ZNDR_TX_NAKD) {
    if (lport == debug_channel) dbg_printf("\nZNDR(%d) tx NAKD ", lport);
    zndr_lnk_count(ZNDR_EV_NAK);
    zndr_lnk_link_refresh(lport);
    return ZNDR_ERR_NAK;
  }
  if (state == ZNDR_TX_ACKD) {
    zndr_lnk_count(ZNDR_EV_ACK);
    zndr_lnk_link_refresh(lport);
    return 0;
  }
  // The mailbox was posted although the state holds no answer. It is reported and returned as a
  // NAK, so a caller that retries will do so.
  dbg_printf("\nZNDR(%d) error: tx_state = %d", lport, state);
  REPORT_ERROR(RPT_SOFTWARE, "Invalid TX state");
  return ZNDR_ERR_NAK;
}

// ---- Serial events ----

void zndr_intpt(WORD lport, WORD interrupt_type, void*) {
  const WORD ctrl = zndr_ctrl_of(lport);
  // Without a controller the index is ZNDR_NO_CTRL, one past the end of zndr_ctrl, so the event is
  // dropped here.
  if (ctrl >= ZNDR_CTRLS) return;
  tag_zndr_ctrl& c = zndr_ctrl[ctrl];
  tag_zndr_comm_ctrl& k = zndr_comm_ctrl[lport];
  switch (interrupt_type) {
    case AE_MODEM:
      AsyncGetPortStatus(lport, 4);
      break;
    case AE_TX_READY:
      zndr_lnk_tx_ready(lport, c, k);
      break;
    case AE_RECEIVE:
      zndr_lnk_rx_byte(lport, c, k);
      break;
    case AE_LINE:
      AsyncGetPortStatus(lport, 8);
      break;
    default:
      break;
  }
}

// ---- Colour names ----

WORD zandar_colour_codetree(const EXPHDL* expc, CODETREE* tree, const ZCTABLE* nametable, const char* s1, int level) {
  char prefix[8] = {};
  if (level < 0 || level > 5) return 0;
  std::memcpy(prefix, s1, static_cast<size_t>(level));
  for (WORD i = 0; i < expc->numchar; ++i) tree[i] = {255, nullptr};
  WORD count = 0;
  for (int ch = expc->start; ch <= expc->end; ++ch) {
    prefix[level] = static_cast<char>(ch);
    prefix[level + 1] = '\0';
    CODETREE& e = tree[ch - expc->start];
    for (WORD row = 0; nametable[row].name; ++row) {
      const char* name = nametable[row].name;
      if (std::strncmp(name, prefix, static_cast<size_t>(level + 1)) != 0) continue;
      ++count;
      if (name[level + 1] != '\0') {
        // The child is filled once, at the first row that needs it, because the recursive call
        // scans the whole table for the longer prefix.
        if (!e.next) {
          e.next = new (std::nothrow) CODETREE[expc->numchar];
          if (!e.next) return 0;
          zandar_colour_codetree(expc, e.next, nametable, prefix, level + 1);
        }
      } else {
        // A name may also begin others: the slot for "G" holds its own row 27 and a child level
        // for "G1" to "G16".
        e.index = static_cast<BYTE>(row);
      }
    }
  }
  return count;
}

void zandar_colour_lookup_init() {
  if (zndr_lnk_tree_built.load()) return;
  std::lock_guard<std::mutex> hold(zndr_lnk_tree_mx);
  // Checked again under the lock, as another thread may have built the tree meanwhile. The flag is
  // set last, so a reader that skips the lock finds the tree filled.
  if (zndr_lnk_tree_built.load()) return;
  zandar_colour_codetree(&zndr_lnk_expcfg, zandar_codetree, zandar_colour_name_table, "", 0);
  zndr_lnk_tree_built = true;
}

// Ignores case and follows one character per level. An empty name, or one that stops early such as
// "H", reaches the terminator, which lies below '0', and gives ZNDR_NO_COLOUR.
BYTE _zandar_colour_lookup(const EXPHDL* expc, const CODETREE* tree, const char* name, int level) {
  const int c = std::toupper(static_cast<unsigned char>(name[0]));
  if (c < expc->start || c > expc->end) return ZNDR_NO_COLOUR;
  const CODETREE& e = tree[c - expc->start];
  if (name[1] == '\0' && e.index < ZNDR_COLOUR_NAMES) return zandar_colour_name_table[e.index].value;
  if (e.next) return _zandar_colour_lookup(expc, e.next, name + 1, level + 1);
  return ZNDR_NO_COLOUR;
}

BYTE zandar_colour_lookup(const char* name) {
  zandar_colour_lookup_init();
  if (!name) return ZNDR_NO_COLOUR;
  return _zandar_colour_lookup(&zndr_lnk_expcfg, zandar_codetree, name, 0);
}

// Changes a colour only when its field names a known one, so the caller's defaults survive an
// empty or unknown field. "G10;B" gives 9 and 98; ";R" leaves the foreground alone and sets the
// background to 84.
void zndr_cmdvar_colours(SDVIDX index, BYTE* fg, BYTE* bg) {
  if (index == SDVIDX_NULL || (statdev_cmdvar_status(index) & CMV_WRITE) == 0) return;
  char text[120] = {};
  statdev_cmdvar_copy(index, text, sizeof text);
  BYTE* colour[2] = {fg, bg};
  const char* at = text;
  for (int field = 0; field < 2 && at; ++field) {
    const char* end = std::strchr(at, ';');
    const size_t n = end ? static_cast<size_t>(end - at) : std::strlen(at);
    char name[40] = {};
    std::memcpy(name, at, n < 39 ? n : 39);
    const BYTE value = zandar_colour_lookup(name);
    if (value != ZNDR_NO_COLOUR) *colour[field] = value;
    at = end ? end + 1 : nullptr;
  }
}

// ---- Result-text parse ----

WORD zndr_text_parse(const char* src, char* out, WORD out_size, BYTE* fg, bool* failed) {
  enum { TEXT, LETTERS, AC_OPEN, AC_NUM, AC_AFTER, AJ_OPEN, AJ_DIGIT } state = TEXT;
  // One byte is kept free for the caller's terminator. A result of exactly this length means the
  // output filled up.
  const WORD limit = out_size == 0 ? 0 : static_cast<WORD>(out_size - 1);
  bool ac = false;
  const char* code = nullptr;
  const char* s = src;
  WORD w = 0;
  BYTE number = 0;
  *failed = false;
  // Writes the text from the start of the supposed code up to `to`, whole or not at all. The
  // character at `to` is not consumed, so it is read again as text: "ACTIVE" puts back "AC" and
  // goes on at 'T'.
  auto literal = [&](const char* to) {
    const size_t n = static_cast<size_t>(to - code);
    if (n > static_cast<size_t>(limit - w)) {
      *failed = true;
      return;
    }
    std::memcpy(out + w, code, n);
    w = static_cast<WORD>(w + n);
    state = TEXT;
  };
  while (*s && w < limit && !*failed) {
    const char ch = *s;
    switch (state) {
      case TEXT: {
        const int a = std::toupper(static_cast<unsigned char>(ch));
        const int b = std::toupper(static_cast<unsigned char>(s[1]));
        if (a == 'A' && (b == 'C' || b == 'J')) {
          ac = b == 'C';
          code = s;
          s += 2;
          state = LETTERS;
        } else {
          out[w++] = ch;
          ++s;
        }
        break;
      }
      case LETTERS:
        if (ch == ' ') {
          ++s;
        } else if (ch == '(') {
          ++s;
          state = ac ? AC_OPEN : AJ_OPEN;
        } else {
          literal(s);
        }
        break;
      case AC_OPEN:
      case AJ_OPEN:
        if (std::isdigit(static_cast<unsigned char>(ch))) {
          number = static_cast<BYTE>(ch - '0');
          ++s;
          state = state == AC_OPEN ? AC_NUM : AJ_DIGIT;
        } else if (ch == ' ') {
          out[w++] = ch;
          ++s;
        } else {
          literal(s);
        }
        break;
      case AC_NUM:
        if (std::isdigit(static_cast<unsigned char>(ch))) {
          number = static_cast<BYTE>(number * 10 + (ch - '0'));
        } else if (ch == ')') {
          *fg = number;
          state = TEXT;
        } else if (ch == ' ') {
          state = AC_AFTER;
        } else {
          out[w++] = ch;
        }
        ++s;
        break;
      case AC_AFTER:
      case AJ_DIGIT:
        if (ch == ')') {
          if (state == AC_AFTER) *fg = number;
          ++s;
          state = TEXT;
        } else if (ch == ' ') {
          out[w++] = ch;
          ++s;
        } else {
          // AJ takes a single digit, so "AJ(12)" stops at the '2', puts back "AJ(1" and ends up in
          // the output unchanged.
          literal(s);
        }
        break;
    }
  }
  // The source ended inside a code, as in "AC(1": what was read so far is shown as text.
  if (state != TEXT && !*failed && w < limit) literal(s);
  return w;
}

// ---- Display output ----

namespace zndr {

// Builds the PIP command from the device's result text and sends it, in at most `retry` attempts
// in total; with 0 nothing is sent and FALSE is returned.
BOOL dspy_message_output(WORD lport, SDVIDX index, WORD retry, BOOL) {
  if (index == SDVIDX_NULL) {
    REPORT_ERROR(RPT_SOFTWARE, "Invalid statdev index");
    return FALSE;
  }
  if (lport >= ZNDR_LPORTS) return FALSE;
  BYTE fg = ZNDR_FG_DEFAULT;
  BYTE bg = ZNDR_BG_DEFAULT;
  DWORD result = ZNDR_ERR_NAK;
  for (WORD attempt = 0; attempt < retry; ++attempt) {
    if (attempt > 0 && lport == debug_channel) dbg_printf("\nZNDR(%d) retry, logical_port", lport);
    // Locked anew for each attempt, so a retry sends the text as it is by then. The lock is held
    // through the answer wait, and every path below must reach the unlock.
    STATUS_DEVICE* sd = _sdvalloc_lock(index, TRUE, __FILE__, __LINE__);
    if (!sd) return FALSE;
    // Runs before the parse, so an AC code in the text overrides the foreground named in the
    // command variable.
    zndr_cmdvar_colours(index, &fg, &bg);
    char text[ZNDR_TEXT_SIZE] = {};
    bool failed = false;
    WORD n = zndr_text_parse(sd->text[1], text, ZNDR_TEXT_SIZE, &fg, &failed);
    if (n >= ZNDR_TEXT_SIZE - 1 || failed) {
      zndr_lnk_count(ZNDR_EV_PARSE);
      REPORT_ERROR(RPT_WARNING, "Parse error");
      // Counts as done: the text is reported and not sent, and the caller gets TRUE.
      result = 0;
    } else {
      text[n] = '\0';
      // The cut to the device's size comes before the filter, so characters the filter drops still
      // count towards it.
      if (n > sd->size) {
        n = sd->size;
        text[n] = '\0';
      }
      const bool empty = n == 0;
      WORD kept = 0;
      for (WORD i = 0; i < n; ++i)
        if (zndr_text_keep(text[i])) text[kept++] = text[i];
      text[kept] = '\0';
      // The low four bits of the id give the window, numbered from 1: id 0x23 is PIP 4.
      const int pip = (sd->id & 15) + 1;
      char command[ZNDR_BUFFER_SIZE + 64];
      int length;
      if (empty)
        length = snprintf(command, sizeof command, "PIP_TEXT_OFF %d\r", pip);
      else if (std::strchr(text, ' '))
        length = snprintf(command, sizeof command, "PIP_TXT_SET %d '%.14s' 0x%02x 0x%02x\r", pip, text, fg, bg);
      else
        length = snprintf(command, sizeof command, "PIP_TXT_SET %d %.16s 0x%02x 0x%02x\r", pip, text, fg, bg);
      // Must come before the write: with ACKD left from the last command the callback would switch
      // the transmitter off after the first byte and drop the answer.
      zndr_comm_ctrl[lport]._tx_state = ZNDR_TX_TEXT;
      result = _zndr_buffer_write(lport, command, static_cast<WORD>(length), ZNDR_ANSWER_MS, __LINE__, __FILE__);
    }
    _sdvalloc_unlock(index, __FILE__, __LINE__);
    // Only a NAK or a timeout is tried again; a command that could not be sent at all ends the
    // loop.
    if (result != ZNDR_ERR_NAK) break;
  }
  return result == 0 ? TRUE : FALSE;
}

}  // namespace zndr
