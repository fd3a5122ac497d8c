// The controller boards' serial link: frames out of the 64-slot transmit queue, byte by
// byte on the transmitter-ready callback; frames in through the receive state machine
// into the 64-slot ring; acknowledgement bytes both ways; boot-loader bytes handed to
// zez_btl.cpp.
//
// Counters of zez_port_event: 0-9 transmit-ready by state (TXS_*), 10 an ACK or NAK byte
// written, 20-29 receive by state (RXS_*), 30 ACK received, 31 NAK received, 32 a
// misplaced start or end byte, 33 F7, 34 receive error, 35 frame complete, 36 checksum
// error, 37 length error, 38 ring full, 39 empty frame dropped, 40-45 transmit results.
#include "panel/zez_link.h"

#include <cstring>

#include "comm/serial/comasync.h"
#include "exec/handle.h"
#include "panel/panel_options.h"
#include "panel/zez_btl.h"
#include "platform/dbgout.h"
#include "platform/report.h"

// Moves frames between the ring buffers and the serial line, one byte per callback. A frame is a
// start byte, two 7-bit count bytes, escaped data, two 7-bit checksum bytes and an end byte.
// zez_interrupt finds the panel port and passes transmitter-ready to on_tx_ready and received
// bytes to zez_link_rx_byte, which may then owe the board an answer. A sent frame keeps its slot
// until it is acknowledged or given up, so that zez_tx_retry can repeat it. zez_mutex guards the
// indices and states, and zez_link_reset must run first, since it stores the port number the
// helpers use.
ZEZ_PORT zez_control[ZEZ_PORT_COUNT];
const char* const zez_port_name[ZEZ_PORT_COUNT] = {"ZEZ", "VUR"};
// Indexed by logical serial port; 2 means no panel there, and zez_interrupt ignores that port's
// callbacks.
short zez_port_lookup[13] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
WORD zez_port_event[ZEZ_PORT_COUNT][256];
// Recursive, so a thread already holding it can call the link's public functions again.
std::recursive_mutex zez_mutex;
// Taken while zez_mutex is held when zez_tx_start and zez_tx_retry print a frame, so code holding
// this lock must not wait for zez_mutex.
std::mutex cs_uipdebug;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

inline WORD next_slot(WORD index) { return static_cast<WORD>((index + 1) % ZEZ_RING_SLOTS); }

inline void count(ZEZ_PORT& p, int which) { ++zez_port_event[p.port_no & 1][which & 0xFF]; }

LPORT zez_link_lport_of(WORD port_no) { return *zez_port_info[port_no]._lport; }

void tx_trace(const char* what, int line, BOOL started, int path, const ZEZ_PORT& p) {
  if (!debug_flag[64] || !(debug_output_verbosity & 0x10)) return;
  dbg_printf("\n%s(%04d) TX=%d trace=%d txput=%d txget=%d ", what, line, started ? 1 : 0, path, p._tx_put1,
             p._tx_get2);
}

// Starts the frame in slot `slot` (held: zez_mutex). `again`: a repeat, the retry
// count is kept.
void start_frame(ZEZ_PORT& p, WORD slot, bool again) {
  if (!again) p._tx_retry = 0;
  p._tx_late = 0;
  p._tx_upcount = 0;
  p._tx_dncount = static_cast<short>(p._tx_buffer[slot].bytecount);
  p._tx_state = ZEZ_TXS_BCH;
  // Nonzero means a reply is still awaited, which makes can_start hold back the next frame.
  p._tx_timer = 50;
  const LPORT lport = zez_link_lport_of(p.port_no);
  AsyncSendChar(lport, ZEZ_SOM);
  AsyncEnableInterrupt(lport, 2, 2);
}

// A new frame needs three things: no frame going out (count below zero), no reply awaited and no
// answer byte owed or in transit.
bool can_start(const ZEZ_PORT& p) { return p._tx_dncount < 0 && p._tx_timer == 0 && p._tx_acknak == TAK_IDLE; }

void send_byte(ZEZ_PORT& p, BYTE b) { AsyncSendChar(zez_link_lport_of(p.port_no), b); }

// Transmitter ready (held: zez_mutex).
void on_tx_ready(ZEZ_PORT& p) {
  const LPORT lport = zez_link_lport_of(p.port_no);
  // The answer byte has now gone out. With no frame under way the transmitter interrupt is
  // switched off; otherwise the interrupted frame goes on below from the state it was in.
  if (p._tx_acknak == TAK_ACK_BUSY || p._tx_acknak == TAK_NAK_BUSY) {
    p._tx_acknak = TAK_IDLE;
    if (p._tx_state == ZEZ_TXS_IDLE) AsyncEnableInterrupt(lport, 2, 0);
  } else if (p._tx_acknak == TAK_ACK || p._tx_acknak == TAK_NAK) {
    // An answer goes out ahead of the frame's next byte; the early return leaves the frame state
    // unchanged, so no frame byte is lost.
    send_byte(p, p._tx_acknak == TAK_ACK ? ZEZ_ACK : ZEZ_NAK);
    p._tx_acknak = p._tx_acknak == TAK_ACK ? TAK_ACK_BUSY : TAK_NAK_BUSY;
    count(p, 10);
    return;
  }
  count(p, p._tx_state);
  const TXBUFFER& slot = p._tx_buffer[p._tx_get1];
  switch (p._tx_state) {
    case ZEZ_TXS_IDLE:
      break;
    case ZEZ_TXS_BCH:
      if (p._tx_dncount < 1 || p._tx_dncount > static_cast<short>(ZEZ_MAX_MESSAGE)) {
        AsyncEnableInterrupt(lport, 2, 0);
        p._tx_state = ZEZ_TXS_IDLE;
        break;
      }
      // The count goes out high part first, seven bits a byte: 200 is sent as 1 and 72. Both bytes
      // are part of the checksum.
      p._tx_checksum = static_cast<WORD>((slot.bytecount >> 7) & 0x7F);
      send_byte(p, static_cast<BYTE>(p._tx_checksum));
      p._tx_state = ZEZ_TXS_BCL;
      break;
    case ZEZ_TXS_BCL: {
      const BYTE low = static_cast<BYTE>(slot.bytecount & 0x7F);
      p._tx_checksum = static_cast<WORD>(p._tx_checksum + low);
      send_byte(p, low);
      p._tx_state = slot.bytecount == 0 ? ZEZ_TXS_CSH : ZEZ_TXS_DATA;
      break;
    }
    case ZEZ_TXS_DATA: {
      const BYTE b = slot.buffer[p._tx_upcount];
      // Summed before escaping, as the receiver sums after decoding. A byte of 0xF0 or more goes
      // out as 0xF0 and then the byte plus 0x10: 0xF5 becomes 0xF0, 0x05. The position moves on
      // only after the second byte, so DATA2 reads the same one.
      p._tx_checksum = static_cast<WORD>(p._tx_checksum + b);
      if (b < 0xF0) {
        send_byte(p, b);
        ++p._tx_upcount;
        if (--p._tx_dncount <= 0) p._tx_state = ZEZ_TXS_CSH;
      } else {
        send_byte(p, 0xF0);
        p._tx_state = ZEZ_TXS_DATA2;
      }
      break;
    }
    case ZEZ_TXS_DATA2: {
      const BYTE b = slot.buffer[p._tx_upcount];
      send_byte(p, static_cast<BYTE>((b + 0x10) & 0xFF));
      ++p._tx_upcount;
      p._tx_state = --p._tx_dncount <= 0 ? ZEZ_TXS_CSH : ZEZ_TXS_DATA;
      break;
    }
    case ZEZ_TXS_CSH:
      // Only the low 14 bits are sent, high part first: a sum of 300 goes out as 2 and 44.
      send_byte(p, static_cast<BYTE>((p._tx_checksum >> 7) & 0x7F));
      p._tx_state = ZEZ_TXS_CSL;
      break;
    case ZEZ_TXS_CSL:
      send_byte(p, static_cast<BYTE>(p._tx_checksum & 0x7F));
      p._tx_state = ZEZ_TXS_EOM;
      break;
    case ZEZ_TXS_EOM:
      send_byte(p, ZEZ_EOM);
      AsyncEnableInterrupt(lport, 2, 0);
      p._tx_upcount = 0;
      // Marks the frame as fully sent; _tx_timer stays set, so the next frame still waits for the
      // reply.
      p._tx_dncount = -1;
      p._tx_state = ZEZ_TXS_IDLE;
      break;
    case ZEZ_TXS_BTL:
      uipbtl_tx_interrupt(p.port_no, lport);
      break;
    default:
      break;
  }
}

// Gives back the slot claimed for an incoming frame by returning to the index before it.
void release_slot(ZEZ_PORT& p) { p._rx_put1 = p._rx_put3; }

// One received byte (held: zez_mutex). Returns false when the byte was taken by the
// boot loader or an acknowledgement path and step 6 must not run.
bool on_rx_byte(ZEZ_PORT& p, BYTE b) {
  const LPORT lport = zez_link_lport_of(p.port_no);
  // Boot-loader hand-off.
  if (p._rx_state == ZEZ_RXS_BTL) {
    if (!uipbtl_rx_interrupt(p.port_no, lport, b)) p._rx_state = ZEZ_RXS_IDLE;
    return false;
  }
  // While a boot-loader byte awaits its answer, only these two values are passed on and end the
  // wait; other bytes are dropped.
  if (p._tx_state == ZEZ_TXS_BTL) {
    if (b == 0xFA || b == 0xFB) {
      uipbtl_rx_interrupt(p.port_no, lport, b);
      p._tx_state = ZEZ_TXS_IDLE;
    }
    return false;
  }
  if (p._rx_state == ZEZ_RXS_IDLE && p._tx_state == ZEZ_TXS_IDLE && b == ZEZ_BTL_SOM) {
    p._rx_state = ZEZ_RXS_BTL;
    if (!uipbtl_rx_interrupt(p.port_no, lport, b)) p._rx_state = ZEZ_RXS_IDLE;
    return false;
  }
  // Acknowledgements are tested before the receive states, so one arriving inside an incoming
  // frame is taken without disturbing it.
  if (b == ZEZ_ACK) {
    count(p, 30);
    // _tx_get1 is the last slot started and _tx_get2 the last one finished; they differ while a
    // frame is outstanding. The test keeps a stray ACK from moving _tx_get2 past _tx_get1.
    if (p._tx_get1 != p._tx_get2) p._tx_get2 = next_slot(p._tx_get2);
    SetEvent(p._event_tx_ack);
    // Still nonzero, so can_start refuses until zez_tx_timer_clear sets it to 0.
    p._tx_timer = -1;
    return false;
  }
  if (b == ZEZ_NAK) {
    count(p, 31);
    if (p._tx_get1 != p._tx_get2) {
      SetEvent(p._event_tx_nak);
      p._tx_timer = 1;
    }
    return false;
  }
  if ((b == ZEZ_SOM && p._rx_state != ZEZ_RXS_IDLE) || (b == ZEZ_EOM && p._rx_state != ZEZ_RXS_EOM)) {
    count(p, 32);
    // A slot is claimed only from DATA1 on. Releasing in the count states would restore an old
    // _rx_put3 and step back over an earlier frame. The range test depends on the numeric order of
    // the states.
    if (p._rx_state >= ZEZ_RXS_DATA1 && p._rx_state <= ZEZ_RXS_EOM) release_slot(p);
    p._rx_state = ZEZ_RXS_IDLE;
    return false;
  }
  if (b == ZEZ_MENU) {
    count(p, 33);
    p._remote_menu_timer = 20000;
    return false;
  }
  count(p, 20 + p._rx_state);
  switch (p._rx_state) {
    case ZEZ_RXS_IDLE:
      if (b == ZEZ_SOM) {
        p._rx_checksum = 0;
        p._rx_state = ZEZ_RXS_BCH;
        if (p._remote_menu_timer > 0) p._remote_menu_timer = 1;
      }
      break;
    case ZEZ_RXS_BCH:
      p._rx_checksum = static_cast<WORD>(p._rx_checksum + b);
      p._rx_dncount = static_cast<short>((b & 0x7F) << 7);
      p._rx_state = ZEZ_RXS_BCL;
      break;
    case ZEZ_RXS_BCL: {
      p._rx_checksum = static_cast<WORD>(p._rx_checksum + b);
      p._rx_dncount = static_cast<short>(p._rx_dncount | (b & 0x7F));
      if (p._rx_dncount > static_cast<short>(ZEZ_MAX_MESSAGE)) {
        count(p, 37);
        p._rx_state = ZEZ_RXS_ERR;
      } else if (p._rx_dncount == 0) {
        // A frame announced empty would store its checksum and every later byte as
        // data until an end byte came, past its slot: dropped here, unanswered.
        count(p, 39);
        p._rx_state = ZEZ_RXS_IDLE;
      } else if (next_slot(p._rx_put1) == p._rx_get1) {
        count(p, 38);
        p._rx_state = ZEZ_RXS_IDLE;
      } else {
        // The old index is kept so that a bad frame can be undone; _rx_put2 moves only when a
        // frame is complete.
        p._rx_put3 = p._rx_put1;
        p._rx_put1 = next_slot(p._rx_put1);
        p._rx_upcount = 0;
        p._rx_state = ZEZ_RXS_DATA1;
      }
      break;
    }
    case ZEZ_RXS_DATA1:
      if (b == 0xF0) {
        p._rx_state = ZEZ_RXS_DATA2;
        break;
      }
      [[fallthrough]];
    case ZEZ_RXS_DATA2: {
      const BYTE v = p._rx_state == ZEZ_RXS_DATA2 ? static_cast<BYTE>((b - 0x10) & 0xFF) : b;
      RXBUFFER_ZEZ& slot = p._rx_buffer[p._rx_put1];
      // The bound keeps the write inside the slot whatever the count says.
      if (p._rx_upcount >= 0 && p._rx_upcount < static_cast<short>(ZEZ_MAX_MESSAGE)) slot.buffer[p._rx_upcount] = v;
      ++p._rx_upcount;
      p._rx_checksum = static_cast<WORD>(p._rx_checksum + v);
      p._rx_state = --p._rx_dncount <= 0 ? ZEZ_RXS_CSH : ZEZ_RXS_DATA1;
      break;
    }
    case ZEZ_RXS_CSH:
      if (b != ((p._rx_checksum >> 7) & 0x7F)) {
        count(p, 36);
        release_slot(p);
        p._rx_state = ZEZ_RXS_ERR;
      } else {
        p._rx_state = ZEZ_RXS_CSL;
      }
      break;
    case ZEZ_RXS_CSL:
      if (b != (p._rx_checksum & 0x7F)) {
        count(p, 36);
        release_slot(p);
        p._rx_state = ZEZ_RXS_ERR;
      } else {
        p._rx_state = ZEZ_RXS_EOM;
      }
      break;
    case ZEZ_RXS_EOM:
      if (b == ZEZ_EOM) {
        count(p, 35);
        // The length is stored before _rx_put2 moves and the event is set, so a frame is announced
        // only once it is whole. The ACK noted here is sent by settle_acknak.
        p._rx_buffer[p._rx_put1].bytecount = static_cast<WORD>(p._rx_upcount);
        p._rx_put2 = p._rx_put1;
        p._rx_state = ZEZ_RXS_IDLE;
        p._tx_acknak = TAK_ACK;
        SetEvent(p._event_rx_msg);
      } else {
        release_slot(p);
        p._rx_state = ZEZ_RXS_ERR;
      }
      break;
    default:
      p._rx_state = ZEZ_RXS_IDLE;
      break;
  }
  return true;
}

// The acknowledgement owed after a received byte (held: zez_mutex).
void settle_acknak(ZEZ_PORT& p) {
  if (p._rx_state == ZEZ_RXS_ERR) {
    p._tx_acknak = TAK_NAK;
    p._rx_state = ZEZ_RXS_IDLE;
  }
  if ((p._tx_acknak == TAK_ACK || p._tx_acknak == TAK_NAK) && p._tx_dncount < 0) {
    const bool ack = p._tx_acknak == TAK_ACK;
    const LPORT lport = zez_link_lport_of(p.port_no);
    AsyncSendChar(lport, ack ? ZEZ_ACK : ZEZ_NAK);
    AsyncEnableInterrupt(lport, 2, 2);
    p._tx_acknak = ack ? TAK_ACK_BUSY : TAK_NAK_BUSY;
    count(p, 10);
  }
}

}  // namespace

// An atomic OR that needs no lock: bits add up until they are taken, and repeating one changes
// nothing. It does not wake the task; zez_signal does.
void zez_request(WORD port_no, WORD bits) {
  if (port_no >= ZEZ_PORT_COUNT) return;
  zez_control[port_no]._tx_request_bitmap.fetch_or(bits);
}

void zez_link_reset(WORD port_no) {
  if (port_no >= ZEZ_PORT_COUNT) return;
  Lock hold(zez_mutex);
  ZEZ_PORT& p = zez_control[port_no];
  p.port_no = port_no;
  std::memset(p._rx_buffer, 0, sizeof p._rx_buffer);
  std::memset(p._tx_buffer, 0, sizeof p._tx_buffer);
  p._rx_put1 = p._rx_put2 = p._rx_put3 = p._rx_get1 = p._rx_get2 = 0;
  p._tx_put1 = p._tx_put2 = p._tx_get1 = p._tx_get2 = 0;
  p._rx_state = ZEZ_RXS_IDLE;
  p._tx_state = ZEZ_TXS_IDLE;
  p._tx_acknak = TAK_IDLE;
  // Counts of -1 mean no frame under way, so with the timer at 0 and no answer owed the next write
  // can start at once.
  p._rx_upcount = p._rx_dncount = -1;
  p._tx_upcount = p._tx_dncount = -1;
  p._rx_checksum = p._tx_checksum = 0;
  p._tx_retry = 0;
  p._tx_timer = 0;
  for (HANDLE e : {p._event_tx_req, p._event_tx_ack, p._event_tx_nak, p._event_rx_msg, p._event_rx_hbt,
                   p._event_timer})
    if (e) ResetEvent(e);
}

WORD zez_tx_write(WORD port_no, const BYTE* wpt, WORD bytecount, int line) {
  if (port_no >= ZEZ_PORT_COUNT) return ZTX_TOO_LONG;
  ZEZ_PORT& p = zez_control[port_no];
  if (bytecount == 0) return ZTX_NOTHING;
  if (bytecount > ZEZ_MAX_MESSAGE) {
    REPORT_ERROR(RPT_SOFTWARE, "ZEZ message longer than 256 bytes");
    return ZTX_TOO_LONG;
  }
  WORD result;
  WORD started_slot = 0;
  {
    Lock hold(zez_mutex);
    // One slot stays free to tell full from empty, so at most 63 frames can be waiting or
    // unacknowledged.
    if (next_slot(p._tx_put1) == p._tx_get2) {
      count(p, 44);
      _report_error(RPT_SOFTWARE, "****** out of transmit buffers ****** ", __FILE__, line, FALSE, FALSE);
      return ZTX_FULL;
    }
    const WORD slot = next_slot(p._tx_put1);
    std::memcpy(p._tx_buffer[slot].buffer, wpt, bytecount);
    p._tx_buffer[slot].bytecount = bytecount;
    p._tx_put1 = slot;
    if (can_start(p)) {
      // Starts the oldest unsent frame, which is not always the one just written, so frames leave
      // in the order they were queued.
      p._tx_get1 = next_slot(p._tx_get1);
      started_slot = p._tx_get1;
      start_frame(p, started_slot, false);
      result = ZTX_STARTED;
    } else {
      result = ZTX_WAITING;
    }
    count(p, 40 + result);
    tx_trace("TxWrite", line, result == ZTX_STARTED, result, p);
  }
  if (result == ZTX_STARTED)
    zez_print_message(port_no, "T1 ", p._tx_buffer[started_slot].buffer, bytecount, line);
  else if (debug_output_verbosity & 0x100)
    zez_print_message(port_no, "T2 ", wpt, bytecount, line);
  return result;
}

WORD zez_tx_start(WORD port_no, int line) {
  if (port_no >= ZEZ_PORT_COUNT) return ZTX_NOTHING;
  ZEZ_PORT& p = zez_control[port_no];
  Lock hold(zez_mutex);
  // Nothing is unsent, though a frame may still await its ACK.
  if (p._tx_get1 == p._tx_put1) {
    tx_trace("TxStart", line, FALSE, 1, p);
    return ZTX_NOTHING;
  }
  if (!can_start(p)) {
    tx_trace("TxStart", line, FALSE, 3, p);
    return ZTX_WAITING;
  }
  p._tx_get1 = next_slot(p._tx_get1);
  start_frame(p, p._tx_get1, false);
  tx_trace("TxStart", line, TRUE, 2, p);
  zez_print_message(port_no, "T4 ", p._tx_buffer[p._tx_get1].buffer, p._tx_buffer[p._tx_get1].bytecount, line);
  return ZTX_STARTED;
}

WORD zez_tx_retry(WORD port_no, BOOL timeout, int line) {
  if (port_no >= ZEZ_PORT_COUNT) return ZTX_NOTHING;
  ZEZ_PORT& p = zez_control[port_no];
  Lock hold(zez_mutex);
  if (p._tx_put1 == p._tx_get2) {
    tx_trace("TxRetry", line, FALSE, 1, p);
    return ZTX_NOTHING;
  }
  // A frame still going out is not cut: the port task's pass comes every 500 ms however
  // long ago the frame began, so one begun just before it, or slowed on a busy machine,
  // would be begun again inside itself and the board would get neither whole. Still
  // going out at the next pass, it is sent again (a line that stopped mid-frame).
  if (p._tx_dncount >= 0 && (!timeout || p._tx_late++ == 0)) {
    tx_trace("TxRetry", line, FALSE, 3, p);
    return ZTX_WAITING;
  }
  // A frame goes out at most three times, once plus two repeats; the third call that gets here
  // gives it up.
  if (++p._tx_retry > 2) {
    // If the oldest frame never started, both indices move together: with both at 4, each becomes
    // 5, and _tx_get2 does not overtake _tx_get1.
    if (p._tx_get1 == p._tx_get2) p._tx_get1 = next_slot(p._tx_get1);
    p._tx_get2 = next_slot(p._tx_get2);
    p._tx_state = ZEZ_TXS_IDLE;
    p._tx_dncount = -1;
    p._tx_timer = 0;
    p._tx_retry = 0;
    count(p, 45);
    tx_trace("TxRetry", line, FALSE, 5, p);
    return ZTX_ABANDONED;
  }
  // Nothing in flight yet (the oldest outstanding frame never started): start it
  // rather than repeat a frame the board has already acknowledged.
  if (p._tx_get1 == p._tx_get2) p._tx_get1 = next_slot(p._tx_get1);
  start_frame(p, p._tx_get1, true);
  tx_trace("TxRetry", line, TRUE, 2, p);
  zez_print_message(port_no, "T3 ", p._tx_buffer[p._tx_get1].buffer, p._tx_buffer[p._tx_get1].bytecount, line);
  return ZTX_STARTED;
}

void zez_tx_timer_clear(WORD port_no) {
  if (port_no >= ZEZ_PORT_COUNT) return;
  Lock hold(zez_mutex);
  zez_control[port_no]._tx_timer = 0;
}

BOOL zez_tx_btlmsg(WORD port_no, BYTE chr) {
  if (port_no >= ZEZ_PORT_COUNT) return FALSE;
  Lock hold(zez_mutex);
  ZEZ_PORT& p = zez_control[port_no];
  // From here ready callbacks go to the boot loader, until one of its two answer bytes returns the
  // state to idle.
  p._tx_state = ZEZ_TXS_BTL;
  const LPORT lport = zez_link_lport_of(port_no);
  AsyncSendChar(lport, chr);
  AsyncEnableInterrupt(lport, 2, 2);
  return TRUE;
}

void zez_interrupt(WORD logical_port, WORD interrupt_type, void*) {
  if (logical_port >= 13) return;
  const short panel = zez_port_lookup[logical_port];
  if (panel < 0 || panel > 1) return;
  ZEZ_PORT& p = zez_control[panel];
  switch (interrupt_type) {
    case AE_MODEM:
      AsyncGetPortStatus(logical_port, 4);
      return;
    case AE_TX_READY: {
      Lock hold(zez_mutex);
      on_tx_ready(p);
      return;
    }
    case AE_RECEIVE: {
      BYTE b = 0;
      const int err = AsyncReceiveChar(logical_port, &b);
      zez_link_rx_byte(p.port_no, b, err);
      return;
    }
    case AE_LINE: {
      BYTE b = 0;
      // A byte that comes with a line event is read and discarded, never reaching the receive
      // states.
      AsyncReceiveChar(logical_port, &b);
      return;
    }
    default:
      REPORT_ERROR(RPT_FATAL, "ZEZ unknown serial callback");
      return;
  }
}

void zez_link_rx_byte(WORD port_no, BYTE chr, int read_error) {
  if (port_no >= ZEZ_PORT_COUNT) return;
  ZEZ_PORT& p = zez_control[port_no];
  Lock hold(zez_mutex);
  if (read_error != 0) {
    count(p, 34);
    p._tx_acknak = TAK_NAK;
    p._rx_state = ZEZ_RXS_IDLE;
  } else if (!on_rx_byte(p, chr)) {
    return;
  }
  settle_acknak(p);
}

void zez_print_message(WORD port_no, const char* str, const BYTE* buffer, WORD bytecount, int line) {
  if (!debug_flag[64] || port_no >= ZEZ_PORT_COUNT) return;
  if (!(debug_output_verbosity & 0x81)) return;
  std::lock_guard<std::mutex> hold(cs_uipdebug);
  if (bytecount == 0) {
    dbg_printf("\n%s[%d,%04d] %s: <zero length message> ", zez_port_name[port_no], port_no, line, str);
    return;
  }
  dbg_printf("\n%s[%d,%04d] %s: ", zez_port_name[port_no], port_no, line, str);
  // Bit 0x80 selects a hex dump, 20 bytes to a line, and takes precedence over the text form that
  // follows.
  if (debug_output_verbosity & 0x80) {
    for (WORD i = 0; i < bytecount; ++i) {
      if (i && i % 20 == 0) dbg_printf("\n");
      dbg_printf("%02x ", buffer[i]);
    }
    return;
  }
  for (WORD i = 0; i < bytecount; ++i) {
    if (buffer[i] >= 32)
      dbg_printf("%c", buffer[i]);
    else
      dbg_printf("[%02x]", buffer[i]);
  }
}
