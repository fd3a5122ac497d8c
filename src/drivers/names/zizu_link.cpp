// The ZIZU link layer (see zizu_link.h).
#include "drivers/names/zizu_link.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "comm/serial/comasync.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "system/option_globals.h"

// Interrupt code and callers share each entry, so its ring indices and states are used under that
// entry's link_lock. Ports reach their entry through rdu_zizu_port_lookup.
RDU_ZIZU_PORT rdu_zizu_ctrl[ZIZU_ENTRIES];
// Each element is spelled out because one left out would be zero, and zero names entry 0 instead
// of no entry.
WORD rdu_zizu_port_lookup[ZIZU_NULL_PORT] = {ZIZU_NO_ENTRY, ZIZU_NO_ENTRY, ZIZU_NO_ENTRY, ZIZU_NO_ENTRY,
                                             ZIZU_NO_ENTRY, ZIZU_NO_ENTRY, ZIZU_NO_ENTRY, ZIZU_NO_ENTRY,
                                             ZIZU_NO_ENTRY, ZIZU_NO_ENTRY, ZIZU_NO_ENTRY, ZIZU_NO_ENTRY,
                                             ZIZU_NO_ENTRY};
BYTE rdu_zizu_port_event[ZIZU_ENTRIES][ZIZU_EVENT_ROW];

using namespace rdu_zizu;

namespace {

// One past the last slot index, so it can't be mistaken for a slot to roll back to.
constexpr WORD zizu_link_no_put3 = ZIZU_RX_SLOTS;

using ZizuLinkLock = std::lock_guard<std::mutex>;

// Both rings step first and then use the slot, so an index names the last slot used. After a reset
// to 0 the first frame goes into slot 1.
WORD zizu_link_rx_next(WORD slot) { return static_cast<WORD>((slot + 1) % ZIZU_RX_SLOTS); }
WORD zizu_link_tx_next(WORD slot) { return static_cast<WORD>((slot + 1) % ZIZU_TX_SLOTS); }

// The frame in progress is abandoned: every slot it took is given back.
void zizu_link_abandon(RDU_ZIZU_PORT& p) {
  // _rx_put3 holds _rx_put1 as it was at STX. Without a frame in progress it is the no-slot mark
  // and nothing moves, so a repeated call is harmless to the ring.
  if (p._rx_put3 != zizu_link_no_put3) p._rx_put1 = p._rx_put3;
  p._rx_put3 = zizu_link_no_put3;
  p._rx_slot_open = false;
  p._rx_state = RXS_IDLE;
}

// Takes the next receive slot for the frame; false (frame dropped) when the ring is full.
bool zizu_link_slot_take(RDU_ZIZU_PORT& p) {
  const WORD next = zizu_link_rx_next(p._rx_put1);
  // One slot stays unused, since equal indices mean empty. The abandoned frame leaves the state at
  // RXS_IDLE, not RXS_ERR, so no NAK is raised for it.
  if (next == p._rx_get1) {
    zizu_link_abandon(p);
    return false;
  }
  p._rx_put1 = next;
  p._rx_upcount = 0;
  p._rx_slot_open = true;
  return true;
}

// Stores a byte in the open slot; false when it would overfill it.
bool zizu_link_store(RDU_ZIZU_PORT& p, BYTE b) {
  if (!p._rx_slot_open || p._rx_upcount >= ZIZU_SLOT_SIZE) return false;
  p._rx_buffer[p._rx_put1].buffer[p._rx_upcount++] = b;
  return true;
}

void zizu_link_slot_close(RDU_ZIZU_PORT& p) {
  if (p._rx_slot_open) p._rx_buffer[p._rx_put1].bytecount = static_cast<WORD>(p._rx_upcount);
  p._rx_slot_open = false;
}

// The acknowledgement window, checked lazily before every frame start.
void zizu_link_window_check(RDU_ZIZU_PORT& p) {
  // The window shrinks by the time since the previous check; no timer callback ends it, so a lost
  // answer is noticed at the next write or start.
  if (p._tx_timer > 0) p._tx_timer -= exec_elapsed_time(&p._tx_gtick);
  if (p._tx_timer <= 0) {
    // The wait is over without ACK or NAK: the link goes idle and the next queued frame may start.
    // The unanswered frame is not repeated, as _tx_get1 has already moved past it.
    if (p._tx_state == TXS_ACKNAK) {
      p._tx_dncount = -1;
      p._tx_state = TXS_IDLE;
    }
    p._tx_timer = 0;
  }
}

bool zizu_link_idle(const RDU_ZIZU_PORT& p) { return p._rx_state == RXS_IDLE && p._tx_state == TXS_IDLE; }

// Starts the oldest queued frame when every start condition holds (link_lock held).
bool zizu_link_start_locked(RDU_ZIZU_PORT& p, WORD lport) {
  // An answer still owed to the peer also holds back a new frame, so the ACK or NAK goes out
  // first.
  if (!zizu_link_idle(p) || p._tx_dncount >= 0 || p._tx_acknak != TAK_IDLE || p._tx_put1 == p._tx_get1)
    return false;
  p._tx_get1 = zizu_link_tx_next(p._tx_get1);
  p._tx_dncount = p._tx_buffer[p._tx_get1].bytecount;
  p._tx_upcount = 0;
  p._tx_state = TXS_BC;
  // STX is sent here; the count, data and checksum follow one byte per AE_TX_READY in
  // zizu_link_transmit, which needs the transmit interrupt enabled below.
  AsyncSendChar(lport, ZIZU_STX);
  AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, ASYNC_TX_ENABLE);
  return true;
}

TX_WRITE_RESULT zizu_link_start(RDU_ZIZU_PORT& p, WORD lport) {
  // Tested before the link state, so an empty queue gives TXW_IDLE even while the last frame still
  // waits for its answer.
  if (p._tx_put1 == p._tx_get1) return TXW_IDLE;
  if (!zizu_link_idle(p)) return TXW_BUSY;
  return zizu_link_start_locked(p, lport) ? TXW_SENT : TXW_BUSY;
}

// Sends the answer owed to the peer, if any.
void zizu_link_answer(RDU_ZIZU_PORT& p, WORD lport) {
  if (p._tx_acknak == TAK_IDLE) return;
  AsyncSendChar(lport, p._tx_acknak == TAK_NAK ? ZIZU_NAK : ZIZU_ACK);
  p._tx_acknak = TAK_IDLE;
  // Signalled after a NAK as well as an ACK, so a woken reader may find no new message.
  SetEvent(p._event_rx_msg);
}

// Takes one byte through the frame STX, count, payload, checksum. A plain payload fills one slot;
// a payload starting 00 02 is a series of length-prefixed messages with a slot for each. For
// example, count 7 with 00 02 02 AA BB 01 CC gives the slots AA BB and CC, and the checksum byte
// is CA.
void zizu_link_receive(RDU_ZIZU_PORT& p, WORD lport, BYTE b) {
  switch (p._rx_state) {
    case RXS_IDLE:
      if (b == ZIZU_ACK || b == ZIZU_NAK) {
        // Either answer closes the window. An ACK starts the next queued frame at once; a NAK just
        // sets its event, and the queue waits for the next rdu_zizu_tx_write or rdu_zizu_tx_start.
        p._tx_timer = 0;
        p._tx_state = TXS_IDLE;
        p._tx_dncount = -1;
        if (b == ZIZU_ACK) {
          SetEvent(p._event_tx_ack);
          zizu_link_start(p, lport);
        } else {
          SetEvent(p._event_tx_nak);
        }
      } else if (b == ZIZU_STX) {
        p._rx_checksum = 0;
        // The rollback point must be saved before any slot is taken, because one frame can take
        // several.
        p._rx_put3 = p._rx_put1;
        p._rx_slot_open = false;
        p._rx_state = RXSA_BC;
      }
      break;
    case RXSA_BC:
      p._rx_dncount1 = b;
      p._rx_upcount = 0;
      p._rx_checksum = 0;
      p._rx_state = RXSA_CMD1;
      break;
    case RXSA_CMD1:
      p._rx_cmd1 = b;
      --p._rx_dncount1;
      // A leading 0 can't be stored yet: the next byte decides between a plain message and a
      // series. It adds nothing to the checksum, so skipping the sum here is harmless.
      if (b == 0) {
        p._rx_state = RXSA_CMD2;
      } else if (zizu_link_slot_take(p)) {
        zizu_link_store(p, b);
        p._rx_checksum = static_cast<BYTE>(p._rx_checksum + b);
        p._rx_state = p._rx_dncount1 <= 0 ? RXS_CS : RXSA_DATA;
      }
      break;
    case RXSA_CMD2:
      p._rx_cmd2 = b;
      --p._rx_dncount1;
      if (b == 2) {
        p._rx_checksum = static_cast<BYTE>(p._rx_checksum + 2);
        p._rx_state = p._rx_dncount1 <= 0 ? RXS_CS : RXSB_BC;
      } else if (zizu_link_slot_take(p)) {
        // The 0 held back in RXSA_CMD1 is put in front, so the reader sees the message whole: a 00
        // 00 payload arrives as two bytes.
        zizu_link_store(p, 0);
        zizu_link_store(p, b);
        p._rx_checksum = static_cast<BYTE>(p._rx_checksum + b);
        p._rx_state = p._rx_dncount1 <= 0 ? RXS_CS : RXSA_DATA;
      }
      break;
    case RXSA_DATA:
      p._rx_checksum = static_cast<BYTE>(p._rx_checksum + b);
      if (!zizu_link_store(p, b)) {
        zizu_link_abandon(p);
        p._rx_state = RXS_ERR;
        break;
      }
      if (--p._rx_dncount1 <= 0) p._rx_state = RXS_CS;
      break;
    case RXSB_BC:
      p._rx_dncount2 = b;
      --p._rx_dncount1;
      p._rx_checksum = static_cast<BYTE>(p._rx_checksum + b);
      // The finished message's length has to be written before the next slot is taken, which moves
      // _rx_put1 and clears _rx_upcount.
      zizu_link_slot_close(p);
      if (!zizu_link_slot_take(p)) break;
      // An empty sub-message leaves an empty slot; the next byte is a length again.
      if (p._rx_dncount1 <= 0)
        p._rx_state = RXS_CS;
      else
        p._rx_state = p._rx_dncount2 > 0 ? RXSB_DATA : RXSB_BC;
      break;
    case RXSB_DATA:
      p._rx_checksum = static_cast<BYTE>(p._rx_checksum + b);
      if (!zizu_link_store(p, b)) {
        zizu_link_abandon(p);
        p._rx_state = RXS_ERR;
        break;
      }
      if (--p._rx_dncount2 <= 0) p._rx_state = RXSB_BC;
      // Tested after the sub-message count so that the end of the frame wins. When both reach 0 on
      // the same byte, the reverse order would read the checksum as another length.
      if (--p._rx_dncount1 <= 0) p._rx_state = RXS_CS;
      break;
    case RXS_CS:
      if (static_cast<BYTE>(b + p._rx_checksum) == 0) {
        zizu_link_slot_close(p);
        // Moving _rx_put2 publishes all slots of the frame together, and not before the checksum
        // matches; rdu_zizu_rx_take reads no further than this index.
        p._rx_put2 = p._rx_put1;
        p._rx_put3 = zizu_link_no_put3;
        p._tx_acknak = TAK_ACK;
        p._rx_state = RXS_IDLE;
      } else {
        if (rdu_zizu::debug_on(lport, 8)) dbg_printf("\nRDU_ZIZU[%d] %04d: checksum error ", lport, __LINE__);
        zizu_link_abandon(p);
        p._rx_state = RXS_ERR;
      }
      break;
    case RXS_ERR:
    default:
      zizu_link_abandon(p);
      break;
  }
  // An error lasts no longer than this call: it becomes an owed NAK and the receiver looks for a
  // new STX.
  if (p._rx_state == RXS_ERR) {
    p._tx_acknak = TAK_NAK;
    p._rx_state = RXS_IDLE;
  }
  // While a frame is going out (_tx_dncount 0 or more) the answer waits, as its byte would
  // otherwise land inside that frame.
  if (p._tx_acknak != TAK_IDLE && p._tx_dncount < 0) zizu_link_answer(p, lport);
}

void zizu_link_transmit(RDU_ZIZU_PORT& p, WORD lport) {
  ZIZU_SLOT& slot = p._tx_buffer[p._tx_get1];
  switch (p._tx_state) {
    case TXS_BC:
      AsyncSendChar(lport, static_cast<BYTE>(slot.bytecount & 0xFF));
      // The sum starts after the count byte, so it covers the payload alone, as on the receiving
      // side.
      p._tx_checksum = 0;
      p._tx_upcount = 0;
      p._tx_state = p._tx_dncount > 0 ? TXS_DATA : TXS_CS;
      break;
    case TXS_DATA: {
      const BYTE b = slot.buffer[p._tx_upcount++ % ZIZU_SLOT_SIZE];
      AsyncSendChar(lport, b);
      p._tx_checksum = static_cast<BYTE>(p._tx_checksum + b);
      if (--p._tx_dncount <= 0) p._tx_state = TXS_CS;
      break;
    }
    case TXS_CS:
      // The byte that brings the payload sum to 0 modulo 256: payload 02 01 05 01 01 sums to 0A,
      // so F6 is sent.
      AsyncSendChar(lport, static_cast<BYTE>(0x100 - p._tx_checksum));
      // With an answer owed the interrupt stays on; the next AE_TX_READY then reaches the default
      // case, which sends the answer and turns the interrupt off.
      if (p._tx_acknak == TAK_IDLE) AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, 0);
      p._tx_timer = ZIZU_ACK_WINDOW_MS;
      // Called for its side effect: it restarts the tick, so the first window check counts from
      // the end of this frame.
      exec_elapsed_time(&p._tx_gtick);
      p._tx_dncount = -1;
      p._tx_upcount = 0;
      p._tx_state = TXS_ACKNAK;
      break;
    default:
      zizu_link_answer(p, lport);
      AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, 0);
      break;
  }
}

}  // namespace

namespace rdu_zizu {

bool debug_on(WORD lport, WORD bit) { return lport == debug_channel && (debug_output_verbosity & bit) != 0; }

// Needs just the matching channel, not a verbosity bit. Spaces print as underscores, which makes
// the padding of name fields visible.
void print_message(WORD lport, const char* label, const BYTE* data, WORD bytecount, int line) {
  if (lport != debug_channel) return;
  dbg_printf("\nRDU_ZIZU[%d] %04d: %s: ", lport, line, label);
  for (WORD i = 0; i < bytecount; ++i) {
    const BYTE b = data[i];
    if (b == ' ')
      dbg_printf("_");
    else if (std::isprint(b))
      dbg_printf("%c", b);
    else
      dbg_printf("<%02x>", b);
  }
}

}  // namespace rdu_zizu

// Null has two causes: a port number out of range, which is reported at the caller's place, and a
// port without an entry, which is silent. Callers must test for it.
RDU_ZIZU_PORT* rdu_zizu_entry(WORD lport, const char* cfile, int line) {
  if (lport >= ZIZU_NULL_PORT) {
    _report_error(RPT_SOFTWARE, "", cfile, line, FALSE, FALSE);
    return nullptr;
  }
  const WORD entry = rdu_zizu_port_lookup[lport];
  return entry < ZIZU_ENTRIES ? &rdu_zizu_ctrl[entry] : nullptr;
}

// Drops queued and received frames by making the ring indices equal; the slot contents stay. The
// port hardware is not touched.
void rdu_zizu_link_reset(RDU_ZIZU_PORT& p) {
  ZizuLinkLock hold(p.link_lock);
  p._rx_state = RXS_IDLE;
  p._tx_state = TXS_IDLE;
  p._tx_acknak = TAK_IDLE;
  exec_elapsed_time(&p._rx_character_timeout);
  p._rx_upcount = p._rx_dncount1 = p._rx_dncount2 = 0;
  p._rx_get1 = p._rx_put1 = p._rx_put2 = 0;
  p._rx_put3 = zizu_link_no_put3;
  p._rx_checksum = p._rx_cmd1 = p._rx_cmd2 = 0;
  p._rx_slot_open = false;
  p._tx_upcount = 0;
  // Must be negative, not 0: zizu_link_start_locked refuses to start a frame while the count is 0
  // or more.
  p._tx_dncount = -1;
  p._tx_get1 = p._tx_put1 = 0;
  p._tx_checksum = 0;
  p._tx_timer = 0;
  exec_elapsed_time(&p._tx_gtick);
}

// Gives up a half-received frame; complete messages not yet taken and the transmit side are left
// as they are.
void rdu_zizu_link_rx_idle(RDU_ZIZU_PORT& p) {
  ZizuLinkLock hold(p.link_lock);
  zizu_link_abandon(p);
}

void rdu_zizu_intpt(WORD lport, WORD interrupt_type, void*) {
  RDU_ZIZU_PORT* entry = rdu_zizu_entry(lport, __FILE__, __LINE__);
  if (!entry) return;
  RDU_ZIZU_PORT& p = *entry;
  ZizuLinkLock hold(p.link_lock);
  const LONG gap = exec_elapsed_time(&p._rx_character_timeout);
  // Done before the byte is handled, so a byte that comes after too long a pause is read as a
  // possible frame start and not as the rest of the old frame.
  if (p._rx_state != RXS_IDLE && gap > ZIZU_BYTE_GAP_MS) zizu_link_abandon(p);
  switch (interrupt_type) {
    case AE_TX_READY:
      zizu_link_transmit(p, lport);
      break;
    case AE_RECEIVE: {
      BYTE b = 0;
      if (AsyncReceiveChar(lport, &b) != 0) {
        zizu_link_abandon(p);
        break;
      }
      zizu_link_receive(p, lport, b);
      break;
    }
    case AE_LINE: {
      BYTE dropped = 0;
      AsyncReceiveChar(lport, &dropped);
      break;
    }
    default:
      break;
  }
}

// TXW_FULL means the message was not queued. TXW_BUSY means it was queued and waits, so writing it
// again would send it twice. TXW_SENT means the oldest queued frame has started, which may be an
// earlier one. TXW_IDLE is a queued message without flush, or nothing to do for a port without an
// entry or a zero length.
TX_WRITE_RESULT rdu_zizu_tx_write(WORD lport, WORD bytecount, const BYTE* data, BOOL flush) {
  RDU_ZIZU_PORT* entry = rdu_zizu_entry(lport, __FILE__, __LINE__);
  if (!entry || bytecount == 0) return TXW_IDLE;
  // The length travels in a single count byte.
  if (bytecount > 255) {
    REPORT_ERROR(RPT_SOFTWARE, "ZIZU message longer than 255 bytes not sent");
    return TXW_FULL;
  }
  RDU_ZIZU_PORT& p = *entry;
  ZizuLinkLock hold(p.link_lock);
  zizu_link_window_check(p);
  const WORD next = zizu_link_tx_next(p._tx_put1);
  // The slot at _tx_get1 may still be going out byte by byte, so the ring counts as full before a
  // write could reach it.
  if (next == p._tx_get1) return TXW_FULL;
  p._tx_buffer[next].bytecount = bytecount;
  std::memcpy(p._tx_buffer[next].buffer, data, bytecount);
  p._tx_put1 = next;
  rdu_zizu::print_message(lport, "TX", data, bytecount, __LINE__);
  if (!zizu_link_idle(p)) return TXW_BUSY;
  if (!flush) return TXW_IDLE;
  return zizu_link_start_locked(p, lport) ? TXW_SENT : TXW_BUSY;
}

TX_WRITE_RESULT rdu_zizu_tx_start(WORD lport, WORD) {
  RDU_ZIZU_PORT* entry = rdu_zizu_entry(lport, __FILE__, __LINE__);
  if (!entry) return TXW_IDLE;
  RDU_ZIZU_PORT& p = *entry;
  ZizuLinkLock hold(p.link_lock);
  zizu_link_window_check(p);
  return zizu_link_start(p, lport);
}

WORD rdu_zizu_tx_free(WORD lport) {
  RDU_ZIZU_PORT* entry = rdu_zizu_entry(lport, __FILE__, __LINE__);
  if (!entry) return 0;
  RDU_ZIZU_PORT& p = *entry;
  ZizuLinkLock hold(p.link_lock);
  // Adding the ring size keeps the difference positive after a wrap: in a ring of 8, put 2 and get
  // 5 give 5 queued and 2 free. A frame already started is no longer counted.
  const int queued = (p._tx_put1 - p._tx_get1 + ZIZU_TX_SLOTS) % ZIZU_TX_SLOTS;
  return static_cast<WORD>(ZIZU_TX_SLOTS - 1 - queued);
}

// Returns copies, oldest first, so the caller can work on them without the lock while new frames
// reuse the slots. An empty sub-message comes back as an empty vector.
std::vector<std::vector<BYTE>> rdu_zizu_rx_take(WORD lport) {
  std::vector<std::vector<BYTE>> out;
  RDU_ZIZU_PORT* entry = rdu_zizu_entry(lport, __FILE__, __LINE__);
  if (!entry) return out;
  RDU_ZIZU_PORT& p = *entry;
  ZizuLinkLock hold(p.link_lock);
  while (p._rx_get1 != p._rx_put2) {
    p._rx_get1 = zizu_link_rx_next(p._rx_get1);
    const ZIZU_SLOT& slot = p._rx_buffer[p._rx_get1];
    const WORD n = slot.bytecount <= ZIZU_SLOT_SIZE ? slot.bytecount : ZIZU_SLOT_SIZE;
    out.emplace_back(slot.buffer, slot.buffer + n);
  }
  return out;
}

// Copies up to the first unprintable character and pads with spaces, without a terminator: "CAM12"
// in a field of 4 becomes "CAM1". A null text gives all spaces.
void rdu_zizu_name_field(BYTE* field, WORD len, const char* text) {
  WORD i = 0;
  for (; text && i < len && text[i] != '\0' && std::isprint(static_cast<unsigned char>(text[i])); ++i)
    field[i] = static_cast<BYTE>(text[i]);
  for (; i < len; ++i) field[i] = ' ';
}

// ---- Builders ----

WORD rdu_zizu_build_name_response(BYTE* msg, BOOL longname, WORD input, const char* text) {
  // The message is 9 or 13 bytes long, so msg must have room for 13. Just the low byte of input is
  // sent.
  const WORD len = longname ? 8 : 4;
  msg[0] = 0x02;
  msg[1] = 0x02;
  msg[2] = longname ? 1 : 0;
  msg[3] = 1;
  msg[4] = static_cast<BYTE>(input & 0xFF);
  rdu_zizu_name_field(msg + 5, len, text);
  return static_cast<WORD>(5 + len);
}

WORD rdu_zizu_build_crosspoint_status_response(BYTE* msg, WORD level, WORD output, WORD input) {
  msg[0] = 0x01;
  msg[1] = 0x02;
  msg[2] = static_cast<BYTE>(level & 0xFF);
  msg[3] = static_cast<BYTE>(output & 0xFF);
  msg[4] = static_cast<BYTE>(input & 0xFF);
  return 5;
}

void tx_name(WORD lport, BOOL longname, BYTE input, const char* text) {
  BYTE msg[13];
  const WORD len = longname ? 8 : 4;
  msg[0] = 0x02;
  msg[1] = 0x04;
  msg[2] = longname ? 1 : 0;
  msg[3] = 1;
  msg[4] = input;
  rdu_zizu_name_field(msg + 5, len, text);
  rdu_zizu_tx_write(lport, static_cast<WORD>(5 + len), msg, TRUE);
}

void tx_name_response(WORD lport, BOOL longname, WORD input, const char* text, BOOL flush) {
  BYTE msg[13];
  // msg is passed as a pointer and the builder runs before rdu_zizu_tx_write is entered, so the
  // order in which the arguments are evaluated doesn't matter.
  rdu_zizu_tx_write(lport, rdu_zizu_build_name_response(msg, longname, input, text), msg, flush);
}

void tx_crosspoint_status_response(WORD lport, WORD level, WORD output, WORD input, BOOL flush) {
  BYTE msg[5];
  rdu_zizu_tx_write(lport, rdu_zizu_build_crosspoint_status_response(msg, level, output, input), msg, flush);
}

// FALSE doesn't mean the request was lost: it may be queued behind a busy link and go out later.
// The same holds for the two requests below.
BOOL tx_name_request(WORD lport, BOOL longname, WORD input) {
  const BYTE msg[5] = {0x02, 0x01, static_cast<BYTE>(input & 0xFF), 0x01, static_cast<BYTE>(longname ? 1 : 0)};
  return rdu_zizu_tx_write(lport, 5, msg, TRUE) == TXW_SENT ? TRUE : FALSE;
}

BOOL tx_update_request(WORD lport, BOOL longname) {
  const BYTE msg[6] = {0x02, 0x03, 0x01, 0x60, static_cast<BYTE>(longname ? 1 : 0), 0x01};
  return rdu_zizu_tx_write(lport, 6, msg, TRUE) == TXW_SENT ? TRUE : FALSE;
}

BOOL tx_crosspoint_status_update_request(WORD lport, WORD level, WORD output) {
  // For level 16, output 1 (AUX1 in the outputs table) the message is 01 03 10 01 01.
  const BYTE msg[5] = {0x01, 0x03, static_cast<BYTE>(level & 0xFF), static_cast<BYTE>(output & 0xFF), 0x01};
  return rdu_zizu_tx_write(lport, 5, msg, TRUE) == TXW_SENT ? TRUE : FALSE;
}

void tx_nop(WORD lport) {
  // Both bytes and their checksum are 0, so after STX the line carries 02 00 00 00.
  const BYTE msg[2] = {0x00, 0x00};
  rdu_zizu_tx_write(lport, 2, msg, TRUE);
}
