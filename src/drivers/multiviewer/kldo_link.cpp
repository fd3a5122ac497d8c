// Kaleido multiviewers over serial: frames, the transmitter with its answer wait, the
// sync, the serial event handler with its receiver, the conversion of a result text
// and the window commands (see kldo.h).
//
// The receive ring has one writer, the serial callback thread (_rx_put, _rx_put2),
// and one reader, the port task (_rx_get); of its 16 slots 15 hold frames.
#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "comm/serial/comasync.h"
#include "config/console/qmxcona.h"
#include "drivers/multiviewer/kldo.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "system/option_globals.h"

namespace kldo {

const BYTE kaleido_colour_map[16] = {1, 16, 13, 15, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14};

namespace {

void kldo_lnk_count(KLDO_EVENT_NO no) { ++kldo_event[no]; }

void kldo_lnk_print(LPORT lport, const char* head, const BYTE* bytes, WORD n) {
  dbg_printf(head, lport);
  for (WORD i = 0; i < n; ++i) {
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F)
      dbg_printf("%c", bytes[i]);
    else
      dbg_printf("{%02x}", bytes[i]);
  }
}

void kldo_lnk_link_fresh(LPORT lport) {
  const WORD led = kldo_port[lport].comled_handle;
  if (led < COMLED_HANDLES) _comled_update2(led, kldo_link_window(KLDO_LINK_MS), __FILE__, __LINE__);
}

char kldo_lnk_hex(unsigned v) { return "0123456789ABCDEF"[v & 15]; }

// ---- Receiver (serial callback thread) ----

void kldo_lnk_answer(LPORT lport, tag_kldo_link& k, bool good) {
  if (k._tx_get < k._tx_put) {
    // A frame of ours is going out: the answer goes between two of its bytes.
    k._tx_substate = good ? 1 : 2;
  } else {
    AsyncSendChar(lport, good ? KLDO_ACK : KLDO_NAK);
    k._tx_substate = 0;
    AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, ASYNC_TX_ENABLE);
  }
}

void kldo_lnk_frame_end(LPORT lport, tag_kldo_link& k) {
  const BYTE high = qmxcona_hex(static_cast<BYTE>(k._rx_checksum >> 8));
  const BYTE low = qmxcona_hex(static_cast<BYTE>(k._rx_checksum & 0xFF));
  const BYTE value = static_cast<BYTE>(high * 16 + low);
  // A checksum character that is not a hexadecimal digit makes the frame bad.
  const bool good = high <= 15 && low <= 15 && static_cast<BYTE>(value + k._rx_accum) == 0;
  kldo_lnk_answer(lport, k, good);
  if (good) {
    kldo_lnk_count(KLDO_EV_RX_GOOD);
    k._rx_put2 = k._rx_put.load();
    exec_mailbox_post(MAILBOX_DATA{}, &kldo_port[lport].kldo_rdy);
  } else {
    kldo_lnk_count(KLDO_EV_RX_BAD);
    k._rx_put = k._rx_handle;
  }
  k._rx_state = 0;
}

void kldo_lnk_rx_byte(LPORT lport, tag_kldo_ctrl& c, tag_kldo_link& k) {
  BYTE byte = 0;
  if (AsyncReceiveChar(lport, &byte) != 0) return;
  if (byte == KLDO_ACK || byte == KLDO_NAK) {
    // Each step is taken only from the state it was read in: the transmitter may give
    // the frame up (back to idle) at the same moment.
    WORD state = KLDO_TX_SENT;
    if (k._tx_state.compare_exchange_strong(state, byte == KLDO_ACK ? KLDO_TX_ACKD : KLDO_TX_NAKD)) {
      exec_mailbox_post(MAILBOX_DATA{}, &kldo_port[lport].kldo_tx_ack);
    } else if (state == KLDO_TX_IDLE || state == KLDO_TX_SENDING) {
      // No frame out, or one not yet whole: the answer is nobody's.
      k._tx_state.compare_exchange_strong(state, KLDO_TX_UNEXPECTED);
    }
    // A frame that has its answer keeps it for the transmitter, which is being woken to
    // take it: a second answer (a device answering twice, noise on the line) is dropped.
    return;
  }
  if (k._rx_state == 0) {
    if (byte != KLDO_STX) return;
    k._rx_handle = k._rx_put;
    const WORD next = static_cast<WORD>((k._rx_put + 1) % KLDO_RX_SLOTS);
    if (next == k._rx_get) {
      kldo_lnk_count(KLDO_EV_RING_FULL);
      return;
    }
    k._rx_put = next;
    c.rxbuffer[next][0] = byte;
    k._rx_bytecount = 1;
    k._rx_accum = 0;
    k._rx_checksum = 0;
    k._rx_state = 1;
    return;
  }
  if (k._rx_bytecount >= KLDO_BUFFER_SIZE) {
    k._rx_put = k._rx_handle;
    k._rx_state = 0;
    return;
  }
  BYTE* slot = c.rxbuffer[k._rx_put];
  slot[k._rx_bytecount++] = byte;
  if (byte == KLDO_EOT) {
    kldo_lnk_frame_end(lport, k);
    return;
  }
  if (k._rx_bytecount >= 4) k._rx_accum = static_cast<BYTE>(k._rx_accum + slot[k._rx_bytecount - 3]);
  k._rx_checksum = static_cast<WORD>((k._rx_checksum << 8) | byte);
}

void kldo_lnk_tx_ready(LPORT lport, tag_kldo_ctrl& c, tag_kldo_link& k) {
  const WORD owed = k._tx_substate;
  if (owed == 1 || owed == 2) {
    AsyncSendChar(lport, owed == 1 ? KLDO_ACK : KLDO_NAK);
    if (k._tx_get == k._tx_put) AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, 0);
    k._tx_substate = 0;
    return;
  }
  const WORD state = k._tx_state;
  if (state == KLDO_TX_SENDING) {
    const WORD at = k._tx_get;
    const bool last = at + 1 >= k._tx_put;
    // The frame counts as sent before its last byte goes out: the answer can come
    // on another thread as soon as that byte is on the line.
    if (last) {
      AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, 0);
      // Not for a frame its transmitter has given up meanwhile: an answer would then be
      // posted to nobody, and the next frame's wait would take it for its own.
      WORD sending = KLDO_TX_SENDING;
      k._tx_state.compare_exchange_strong(sending, KLDO_TX_SENT);
    }
    if (at < k._tx_put && at < KLDO_BUFFER_SIZE) {
      k._tx_get = static_cast<WORD>(at + 1);
      AsyncSendChar(lport, c.txbuffer[at]);
    }
  } else {
    // Nothing to send (the serial layer calls again while transmit events are on).
    AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, 0);
  }
}

// The answer to a frame or a sync: the result and the traces.
DWORD kldo_lnk_wait(LPORT lport, tag_kldo_link& k, const char* what) {
  DWORD result = 0;
  const DWORD answer_ms = multiviewer_ms(KLDO_ANSWER_MS);
  const auto start = std::chrono::steady_clock::now();
  RETURN_CODE rc = exec_mailbox_pend(nullptr, &kldo_port[lport].kldo_tx_ack, answer_ms);
  // A task being ended (its port's last window removed) still sees the frame on the line
  // through to its answer: its waits end early, but the frame is a removed window's
  // blank, which must reach the multiviewer before the port closes.
  while (rc == EXEC_RET_TIMEOUT && exec_own_task_delete_pending() &&
         std::chrono::steady_clock::now() - start < std::chrono::milliseconds(answer_ms)) {
    Sleep(5);
    rc = exec_mailbox_pend(nullptr, &kldo_port[lport].kldo_tx_ack, 1);
  }
  WORD state = k._tx_state.load();
  if (rc == EXEC_RET_TIMEOUT) {
    // The frame is given up: from here on an answer finds the transmitter idle. One
    // that came as the wait ran out has posted, or is posting: its post is taken here,
    // and not left for the next frame's wait to take as that frame's answer.
    state = k._tx_state.exchange(KLDO_TX_IDLE);
    if (state == KLDO_TX_ACKD || state == KLDO_TX_NAKD) {
      exec_mailbox_pend(nullptr, &kldo_port[lport].kldo_tx_ack, answer_ms);
      rc = RET_OK;
    }
  }
  if (rc == EXEC_RET_TIMEOUT) {
    if (lport == debug_channel) dbg_printf("\nKLDO(%d) tx timeout%s ", lport, what);
    AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, 0);
    kldo_lnk_count(KLDO_EV_TIMEOUT);
    result = KLDO_ERR_NO_ANSWER;
  } else if (state == KLDO_TX_NAKD) {
    if (lport == debug_channel) dbg_printf("\nKLDO(%d) tx NAKD%s ", lport, what);
    kldo_lnk_link_fresh(lport);
    kldo_lnk_count(KLDO_EV_NAKD);
    result = KLDO_ERR_NO_ANSWER;
  } else if (state == KLDO_TX_ACKD) {
    if (lport == debug_channel && *what) dbg_printf("\nKLDO(%d) tx ACKD%s ", lport, what);
    kldo_lnk_link_fresh(lport);
    kldo_lnk_count(KLDO_EV_ACKD);
  } else {
    dbg_printf("\nKLDO(%d) error: tx_state = %d%s", lport, state, what);
    REPORT_ERROR(RPT_SOFTWARE, "Invalid TX state");
    result = KLDO_ERR_NO_ANSWER;
  }
  k._tx_state = KLDO_TX_IDLE;
  k._tx_substate = 0;
  return result;
}

// ---- Conversion ----

enum KLDO_CONV_KEYWORD { KLDO_KW_NONE, KLDO_KW_COLOUR, KLDO_KW_JUSTIFY };
enum KLDO_CONV_STEP { KLDO_CS_FINDLP, KLDO_CS_FINDPARAM, KLDO_CS_GETPARAM, KLDO_CS_FINDRP };

bool kldo_lnk_is(char c, char lower) { return std::tolower(static_cast<unsigned char>(c)) == lower; }
bool kldo_lnk_digit(char c) { return c >= '0' && c <= '9'; }

void kldo_lnk_apply(KLDO_CONVERSION& r, WORD value) {
  if (value > 255) {
    r.tally = true;
  } else {
    r.text_colour = value & 15;
    r.background = static_cast<WORD>(value >> 4);
  }
}

}  // namespace

KLDO_CONVERSION kldo_convert(const char* src, char* out) {
  KLDO_CONVERSION r;
  WORD n = 0;
  KLDO_CONV_KEYWORD kw = KLDO_KW_NONE;
  KLDO_CONV_STEP step = KLDO_CS_FINDLP;
  const char* start = src;
  WORD value = 0;
  // Copies the keyword's text up to `at` unchanged; false when it does not fit.
  auto unwind = [&](const char* at) {
    const size_t len = static_cast<size_t>(at - start);
    if (n + len > KLDO_TEXT_MAX) return false;
    std::memcpy(out + n, start, len);
    n = static_cast<WORD>(n + len);
    kw = KLDO_KW_NONE;
    return true;
  };
  const char* p = src;
  while (*p != '\0' && n < KLDO_TEXT_MAX && !r.parse_error) {
    const char ch = *p;
    if (kw == KLDO_KW_NONE) {
      if (kldo_lnk_is(ch, 'a') && (kldo_lnk_is(p[1], 'c') || kldo_lnk_is(p[1], 'j'))) {
        kw = kldo_lnk_is(p[1], 'c') ? KLDO_KW_COLOUR : KLDO_KW_JUSTIFY;
        start = p;
        step = KLDO_CS_FINDLP;
        value = 0;
        p += 2;
      } else {
        out[n++] = ch;
        ++p;
      }
      continue;
    }
    bool again = false;  // unwound: the character is looked at once more
    switch (step) {
      case KLDO_CS_FINDLP:
        if (ch == '(')
          step = KLDO_CS_FINDPARAM;
        else if (ch != ' ')
          again = true;
        break;
      case KLDO_CS_FINDPARAM:
        if (kldo_lnk_digit(ch)) {
          value = static_cast<WORD>(ch - '0');
          step = kw == KLDO_KW_COLOUR ? KLDO_CS_GETPARAM : KLDO_CS_FINDRP;
        } else if (ch == ' ') {
          out[n++] = ch;
        } else {
          again = true;
        }
        break;
      case KLDO_CS_GETPARAM:
        if (kldo_lnk_digit(ch)) {
          value = static_cast<WORD>(value * 10 + (ch - '0'));
        } else if (ch == ')') {
          kldo_lnk_apply(r, value);
          kw = KLDO_KW_NONE;
        } else if (ch == ' ') {
          step = KLDO_CS_FINDRP;
        } else {
          out[n++] = ch;
        }
        break;
      case KLDO_CS_FINDRP:
        if (ch == ')') {
          if (kw == KLDO_KW_COLOUR) kldo_lnk_apply(r, value);
          kw = KLDO_KW_NONE;
        } else if (ch == ' ') {
          out[n++] = ch;
        } else {
          again = true;
        }
        break;
    }
    if (again) {
      if (!unwind(p)) r.parse_error = true;
      continue;
    }
    ++p;
  }
  if (kw != KLDO_KW_NONE && !r.parse_error && !unwind(p)) r.parse_error = true;
  out[n] = '\0';
  r.length = n;
  return r;
}

WORD kldo_window_commands(WORD window_id, const KLDO_CONVERSION& c, const char* text, WORD size, BOOL background,
                          char (*commands)[KLDO_BUFFER_SIZE], WORD* lengths) {
  const char letter = window_id >= 16 ? 'I' : 'W';
  const int number = (window_id & 15) + 1;
  WORD count = 0;
  auto put = [&](int length) {
    lengths[count] = static_cast<WORD>(std::clamp(length, 0, KLDO_BUFFER_SIZE - 1));
    ++count;
  };
  if (background) {
    put(std::snprintf(commands[count], KLDO_BUFFER_SIZE, "WT%c%d %d ", letter, number, c.tally ? 1 : 0));
    put(std::snprintf(commands[count], KLDO_BUFFER_SIZE, "IX%c%d S ", letter, number));
    if (c.tally) put(std::snprintf(commands[count], KLDO_BUFFER_SIZE, "IT%c%d G ", letter, number));
  }
  put(std::snprintf(commands[count], KLDO_BUFFER_SIZE, "TC%c%d %d ", letter, number,
                    kaleido_colour_map[c.text_colour & 15]));
  put(std::snprintf(commands[count], KLDO_BUFFER_SIZE, "TB%c%d %d ", letter, number,
                    kaleido_colour_map[c.background & 15]));
  // The text is cut to the window's size and to what the SX payload holds.
  const int frame = std::snprintf(nullptr, 0, "SX%c%d %c%c ", letter, number, '"', '"');
  const int room = std::max(0, KLDO_PAYLOAD_MAX - frame);
  const int shown = std::min({static_cast<int>(c.length), static_cast<int>(size), room});
  put(std::snprintf(commands[count], KLDO_BUFFER_SIZE, "SX%c%d %c%.*s%c ", letter, number, '"', shown, text, '"'));
  return count;
}

// ---- Transmitter ----

DWORD kldo_link_window(LONG nominal_ms) {
  return std::max<DWORD>(KLDO_LINK_FLOOR_MS, multiviewer_ms(static_cast<DWORD>(nominal_ms)));
}

void kldo_link_reset(LPORT lport) {
  if (lport >= KLDO_LPORTS) return;
  tag_kldo_link& k = kldo_link[lport];
  k._tx_get = 0;
  k._tx_put = 0;
  k._tx_state = KLDO_TX_IDLE;
  k._tx_substate = 0;
}

DWORD _kldo_buffer_write(LPORT lport, const char* buffer, WORD length, int line, const char* filename) {
  // A frame adds four bytes to its payload: 124 is the most a 128-byte frame holds.
  if (length > KLDO_PAYLOAD_MAX) {
    _report_error(RPT_SOFTWARE, "kldo tx string too long", filename, line, FALSE, FALSE);
    return KLDO_ERR_NOT_SENT;
  }
  tag_kldo_ctrl* c = kldo_ctrl_of(lport);
  if (length == 0 || buffer == nullptr || c == nullptr) return KLDO_ERR_NOT_SENT;
  tag_kldo_link& k = kldo_link[lport];
  {
    std::lock_guard<std::recursive_mutex> hold(kldo_port[lport].cs_tx);
    k._tx_get = 0;
    WORD put = 0;
    BYTE sum = 0;
    c->txbuffer[put++] = KLDO_STX;
    for (WORD i = 0; i < length; ++i) {
      const BYTE b = static_cast<BYTE>(buffer[i]);
      c->txbuffer[put++] = b;
      sum = static_cast<BYTE>(sum + b);
    }
    const BYTE check = static_cast<BYTE>(0x100 - sum);
    c->txbuffer[put++] = static_cast<BYTE>(kldo_lnk_hex(check >> 4));
    c->txbuffer[put++] = static_cast<BYTE>(kldo_lnk_hex(check));
    c->txbuffer[put++] = KLDO_EOT;
    if (lport == debug_channel) kldo_lnk_print(lport, "\nKLDO(%d) tx: ", c->txbuffer, put);
    k._tx_state = KLDO_TX_SENDING;
    k._tx_substate = 0;
    k._tx_put = put;
  }
  kldo_lnk_count(KLDO_EV_SENT);
  k._tx_get = 1;
  AsyncSendChar(lport, c->txbuffer[0]);
  AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, ASYNC_TX_ENABLE);
  return kldo_lnk_wait(lport, k, "");
}

DWORD kldo_sync_write(LPORT lport) {
  tag_kldo_ctrl* c = kldo_ctrl_of(lport);
  if (c == nullptr) return KLDO_ERR_NOT_SENT;
  tag_kldo_link& k = kldo_link[lport];
  // The one byte goes out from the transmit-ready event, so that its answer can never
  // come before the transmitter waits for it.
  k._tx_get = 0;
  k._tx_state = KLDO_TX_SENDING;
  k._tx_substate = 0;
  c->txbuffer[0] = KLDO_SYN;
  k._tx_put = 1;
  kldo_lnk_count(KLDO_EV_SYNC);
  AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, ASYNC_TX_ENABLE);
  return kldo_lnk_wait(lport, k, " on sync");
}

// ---- Serial events ----

void kldo_intpt(WORD lport, WORD interrupt_type, void*) {
  // A port without a controller (a fifth port) is not served: nothing is touched.
  tag_kldo_ctrl* c = kldo_ctrl_of(lport);
  if (c == nullptr) return;
  tag_kldo_link& k = kldo_link[lport];
  switch (interrupt_type) {
    case AE_MODEM:
      AsyncGetPortStatus(lport, 4);
      break;
    case AE_TX_READY:
      kldo_lnk_tx_ready(lport, *c, k);
      break;
    case AE_RECEIVE:
      kldo_lnk_rx_byte(lport, *c, k);
      break;
    case AE_LINE:
      AsyncGetPortStatus(lport, 8);
      break;
    default:
      break;
  }
}

// ---- Window output ----

BOOL dspy_message_output(WORD lport, SDVIDX statdev_index, WORD retry, BOOL background) {
  if (statdev_index == SDVIDX_NULL) {
    REPORT_ERROR(RPT_SOFTWARE, "Invalid statdev index");
    return FALSE;
  }
  DWORD result = 0;
  for (WORD attempt = 0; attempt < retry; ++attempt) {
    result = 0;
    char source[STATDEV_TEXT_SIZE] = "";
    WORD id = 0;
    WORD size = 0;
    {
      STATUS_DEVICE* sd = _sdvalloc_lock(statdev_index, TRUE, __FILE__, __LINE__);
      if (sd == nullptr) return FALSE;
      std::memcpy(source, sd->text[1], sizeof source);
      id = sd->id;
      size = sd->size;
      _sdvalloc_unlock(statdev_index, __FILE__, __LINE__);
    }
    source[sizeof source - 1] = '\0';
    char text[KLDO_TEXT_SIZE] = "";
    const KLDO_CONVERSION conv = kldo_convert(source, text);
    if (conv.parse_error || conv.length >= KLDO_TEXT_MAX) {
      REPORT_ERROR(RPT_WARNING, "Parse error");
      break;
    }
    if (attempt > 0 && lport == debug_channel) dbg_printf("\nKLDO(%d) retry", lport);
    char commands[6][KLDO_BUFFER_SIZE] = {};
    WORD lengths[6] = {};
    const WORD count = kldo_window_commands(id, conv, text, size, background, commands, lengths);
    for (WORD i = 0; i < count && result == 0; ++i) result = kldo_buffer_write(lport, commands[i], lengths[i]);
    if (result != KLDO_ERR_NO_ANSWER) break;
  }
  return result == 0 ? TRUE : FALSE;
}

}  // namespace kldo
