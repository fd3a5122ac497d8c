// The Talia EOS-2000 router controller driver (see eos2000.h).
#include "drivers/serialrouter/eos2000.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/comm_port_lock.h"
#include "comm/serial/comasync.h"
#include "drivers/serialrouter/serialrouter_time.h"
#include "platform/crc16.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rinfo.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "tally/tally.h"

// Drives a router controller over serial ports, with one record per port in use. Setup takes a
// record from a pool, gives it three table images, installs the serial event handler and starts
// two tasks. The handler builds frames byte by byte, checks their CRC and posts a mailbox; the
// main task then requests tables, maps router outputs to controller outputs by name and writes
// input names to them. Outgoing frames wait in a ring that transmit-ready events empty, and the
// second task drops RTS after a frame when handshake is on. eos2000a_init must run before setup,
// because a zeroed port map would point every logical port at record 0.
EOS2000_PORT eos2000_port_ctrl[EOS_RECORDS];
// Holds a record number for each logical port, or EOS_NONE for a port without one. eos2000_record
// turns any number outside the records into null, so its callers must test the result.
WORD eos2000_port_by_logical_port[EOS_LPORTS];
// Settings from the system variables, kept apart from the port records so that they can be given
// before a port is set up. In init, bit 1 marks a stored handshake and bit 2 a stored address.
EOS2000_PORT_SETUP eos2000_port_setup[EOS_LPORTS];
// Indexed by the port number a user writes, less one. The first two are crossed: port 1 gives
// logical port 1, port 2 gives 0 and port 3 gives 2.
const WORD port_translation[EOS_LPORTS] = {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0};
BYTE eos2000a_event[EOSE_COUNT];
// Optional hook, called by eos2000_new_bus_setup while cs_new_bus_list is held, so it must not
// take that mutex itself.
void (*eos2000_new_bus_probe)(EOS2000_PORT& port) = nullptr;

namespace {

// Request functions in the order of the low three bits of _tbl_present: a missing bit t is asked
// for with entry t.
constexpr BYTE table_request_function[3] = {0x08, 0x0C, 0x74};
// Length of one wait of the main task. The timeouts in eos2000_task_pass count waits that ran out,
// so a change here stretches or shortens all of them.
constexpr DWORD EOS_PASS_MS = 1000;
constexpr DWORD EOS_CTS_MS = 1000;
constexpr DWORD EOS_CTS_WITHDRAW_MS = 250;
constexpr DWORD EOS_CTS_POLL_MS = 10;
constexpr DWORD EOS_RTS_WAIT_MS = 5000;
constexpr DWORD EOS_LED_MS = 4000;
constexpr DWORD EOS_STACK = 65536;
constexpr BYTE RTS_BIT = 0x02;
constexpr WORD CTS_BIT = 0x100;
constexpr size_t XPT_VINPUT = 6;    // crosspoint record: vinput[8]
constexpr size_t MX_VINPUT = 4;     // crosspoint-table entry: vinput[8]
constexpr size_t MX_ENTRY_MIN = 22;

// Ring positions move on before the slot is used, so an index names the slot last used. Equal get
// and put mean an empty ring.
WORD wrap4(WORD v) { return static_cast<WORD>((v + 1) % EOS_TX_SLOTS); }
WORD wrap32(WORD v) { return static_cast<WORD>((v + 1) % EOS_XPT_SLOTS); }
WORD be16(const BYTE* b) { return static_cast<WORD>(b[0] << 8 | b[1]); }
void eos2000_count(EOS_EVENT e) { ++eos2000a_event[e]; }
// The mailbox serves as a signal only: the tasks here look at whether the wait succeeded, not at
// the byte.
void post(MAILBOX& mbx) {
  MAILBOX_DATA d{};
  d.byte = 0xFF;
  exec_mailbox_post(d, &mbx);
}

EOS2000_PORT* eos2000_record(LPORT lport) {
  if (lport >= EOS_LPORTS) return nullptr;
  const WORD r = eos2000_port_by_logical_port[lport];
  return r < EOS_RECORDS ? &eos2000_port_ctrl[r] : nullptr;
}

void rts(EOS2000_PORT& p, bool on) { AsyncSetPortStatus(p.logical_port, RTS_BIT, on ? RTS_BIT : 0); }

// An index of 3 or more gives null, which covers the EOS_NONE held by _tbl_new and _tbl_old before
// a table set is taken.
BYTE* image(EOS2000_PORT& p, WORD i) { return i < 3 ? p.table[i] : nullptr; }
// The label table opens with four bytes, the first two holding the number of inputs; labels of
// four bytes each follow.
const BYTE* labels_of(const BYTE* img) { return img + EOS_LABEL_OFFSET + 4; }

// Only the queues named in mapped_queues hold outputs.
void queues_empty(EOS2000_PORT& p) {
  // Each entry packs output and level as v << 3 | level. Output 5 on level 2 is 42, and 42 >> 3
  // gives 5 back while 42 & 7 gives 2.
  for (WORD vl : p.mapped_queues) {
    std::vector<MEMIDX>& q = p.output_index[vl >> 3][vl & 7];
    for (MEMIDX o : q) router_output_info_set(o, 0, 0xFFFF);
    q.clear();
  }
  p.mapped_queues.clear();
  p.voutput_max = 0;
}

void eos2000_rx_reset(EOS2000_PORT& p) {
  p._rx_state = ERXS_IDLE;
  p._rx_bytecount = 0;
  p._rx_put = 0;
  p._rx_buffer = EOS2000_RXSTRUCT{};
  p._rx_xpt_open = FALSE;
}

void tx_reset(EOS2000_PORT& p) {
  p._tx_state = ETXS_IDLE;
  p._tx_get1 = 0;
  p._tx_get2 = 0;
  p._tx_put = 0;
  for (EOS2000_TXBUFFER& s : p._tx_buffer) {
    memset(&s, 0, sizeof s);
    // These four bytes are the same in each frame and are written only here; eos2000_message fills
    // in the rest around them.
    s.buffer[0] = 'E';
    s.buffer[1] = 'O';
    s.buffer[2] = 'S';
    s.buffer[5] = 1;
  }
}

// Starts a filled slot: the first byte here, the others on transmit-ready events.
void frame_start(EOS2000_PORT& p, EOS2000_TXBUFFER& s) {
  // The counts are moved before the byte goes out, because the transmit-ready event that follows
  // reads them to find the next byte.
  const BYTE first = s.buffer[0];
  --s.bytecount;
  ++s.sent;
  eos2000_count(EOSE_TX_FRAME);
  AsyncSendChar(p.logical_port, first);
  AsyncEnableInterrupt(p.logical_port, 2, 2);
}

// Clear-to-send during the handshake wait: a modem-status event posts tx_rdy; the line
// is also read here, for a port layer that raises no modem-status events.
bool cts_wait(EOS2000_PORT& p) {
  // With 1000 ms in slices of 10 ms this makes 100 rounds. The read after the loop catches a line
  // that came on during the last slice.
  const DWORD total = serialrouter_ms(EOS_CTS_MS);
  const DWORD slice = serialrouter_ms(EOS_CTS_POLL_MS);
  for (DWORD waited = 0; waited < total; waited += slice) {
    if (AsyncGetPortStatus(p.logical_port, 4) & CTS_BIT) return true;
    if (exec_mailbox_pend(nullptr, &p.tx_rdy, slice) == RET_OK) return true;
  }
  return (AsyncGetPortStatus(p.logical_port, 4) & CTS_BIT) != 0;
}

void eos2000_tx_ready(EOS2000_PORT& p) {
  if (p._tx_state == ETXS_IDLE) {
    // Nothing is queued, so transmit-ready events are turned off until frame_start turns them on
    // again.
    if (p._tx_get1 == p._tx_put) {
      AsyncEnableInterrupt(p.logical_port, 2, 0);
      return;
    }
    // Takes up the next frame. Its first byte was sent by frame_start, so s.sent stands at 1 and
    // the second byte goes out here.
    p._tx_get1 = wrap4(p._tx_get1);
    EOS2000_TXBUFFER& s = p._tx_buffer[p._tx_get1];
    if (s.bytecount > 0) {
      AsyncSendChar(p.logical_port, s.buffer[s.sent]);
      ++s.sent;
      --s.bytecount;
    }
    p._tx_state = ETXS_SEND;
    return;
  }
  if (p._tx_state != ETXS_SEND) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  EOS2000_TXBUFFER& s = p._tx_buffer[p._tx_get1];
  if (s.bytecount > 0) {
    AsyncSendChar(p.logical_port, s.buffer[s.sent]);
    ++s.sent;
    --s.bytecount;
    return;
  }
  // The last byte has been handed over. With handshake the state stays ETXS_SEND until
  // eos2000_tx_task has dropped RTS; without it the frame is finished here. Moving _tx_get2 up to
  // _tx_get1 is what tells the main task that the line is free again.
  if (p.use_handshake) {
    p._tx_rts_timer = exec_timer_tick();
    post(p.rts_rdy);
  } else {
    rts(p, false);
    p._tx_state = ETXS_IDLE;
    p._tx_get2 = p._tx_get1.load();
  }
  AsyncEnableInterrupt(p.logical_port, 2, 0);
}

// ---- Receiver ----

// Where the data of a function go and the room there; null for data only counted.
void rx_destination(EOS2000_PORT& p, BYTE fnc) {
  // Called at the function byte, before the length is known. Tables are written straight into the
  // image at _tbl_buffer1, which is not the one in use for mapping, so a broken table frame leaves
  // the current names alone.
  EOS2000_RXSTRUCT& r = p._rx_buffer;
  r.buffer = nullptr;
  r.room = 0;
  BYTE* img = image(p, p._tbl_buffer1);
  p._tbl_ptr = img;
  switch (fnc) {
    case 0x09:
    case 0x0A:
      if (img) r.buffer = img + EOS_MNEMONIC_OFFSET, r.room = EOS_MNEMONIC_SIZE;
      break;
    case 0x0D:
    case 0x0E:
      if (img) r.buffer = img + EOS_LABEL_OFFSET, r.room = EOS_LABEL_SIZE;
      break;
    case 0x75:
      if (img) r.buffer = img + EOS_MXPOINT_OFFSET, r.room = EOS_MXPOINT_SIZE;
      break;
    case 0x01: {
      // Only _rx_xpt_put1 moves here. The task reads up to _rx_xpt_put2, so the record stays
      // hidden from it until rx_accept has seen a good CRC.
      const WORD slot = wrap32(p._rx_xpt_put1);
      p._rx_xpt_put1 = slot;
      r.buffer = p._rx_xpt_buffer[slot];
      r.room = EOS_XPT_SIZE;
      p._rx_xpt_open = TRUE;
      // Clears the slot so that a short record leaves no bytes of an earlier one behind it.
      memset(r.buffer, 0, EOS_XPT_SIZE);
      break;
    }
    default:
      break;
  }
}

// Largest data length taken for each function. For the functions not listed any length passes,
// since their data are counted and not stored.
DWORD rx_limit(BYTE fnc) {
  switch (fnc) {
    case 0x01:
      return EOS_LIMIT_XPT;
    case 0x09:
    case 0x0A:
      return EOS_LIMIT_MNEMONIC;
    case 0x0D:
    case 0x0E:
      return EOS_LIMIT_LABEL;
    case 0x75:
      return EOS_LIMIT_MXTABLE;
    default:
      return 0xFFFF;
  }
}

// A frame given up: a crosspoint frame gives its ring slot back, so the task never
// handles a record that did not arrive whole.
void rx_abandon(EOS2000_PORT& p) {
  if (p._rx_xpt_open) p._rx_xpt_put1 = p._rx_xpt_put2.load();
  p._rx_xpt_open = FALSE;
  p._rx_state = ERXS_IDLE;
}

// Runs once both CRC bytes have matched. It records what arrived and wakes the main task only when
// there is something to act on.
void rx_accept(EOS2000_PORT& p) {
  const EOS2000_RXSTRUCT& r = p._rx_buffer;
  eos2000_count(EOSE_RX_FRAME);
  bool wake = false;
  switch (r.fnc) {
    case 0x01:
      p._tbl_present |= EOS_TBL_XPOINT;
      p._tbl_written |= EOS_TBL_XPOINT;
      p._rx_xpt_put2 = p._rx_xpt_put1.load();
      p._rx_xpt_open = FALSE;
      wake = true;
      break;
    case 0x09:
    case 0x0A:
      p._tbl_present |= EOS_TBL_MNEMONIC;
      p._tbl_written |= EOS_TBL_MNEMONIC;
      break;
    case 0x0B:
      // A change notice counts only with its flag set. The task then fetches the mnemonic and
      // label tables anew, whichever of the two bits was set.
      if (r.flg) p._tbl_change |= 1, wake = true;
      break;
    case 0x0D:
    case 0x0E:
      // The received length is kept per image, as eos2000_table_process checks the label count
      // against it before reading any output label.
      p.table_label_length[p._tbl_buffer1 % 3] = r.len;
      p._tbl_present |= EOS_TBL_LABEL;
      p._tbl_written |= EOS_TBL_LABEL;
      break;
    case 0x0F:
      if (r.flg) p._tbl_change |= 2, wake = true;
      break;
    case 0x75:
      p._tbl_present |= EOS_TBL_MXTABLE;
      p._tbl_written |= EOS_TBL_MXTABLE;
      break;
    default:
      break;
  }
  // Wakes the task when all three tables are in, or when exactly the requested ones are. With a
  // request of 3, written bits of 1 do not wake it and 3 do.
  const WORD written = p._tbl_written;
  const WORD req = p._tbl_write_req;
  if ((written & 7) == 7) wake = true;
  if (req != 0 && (written & 7) == (req & 7)) wake = true;
  if (wake) post(p.rx_rdy);
}

}  // namespace

// ---- CRC ----

WORD eos2000_calculate_CRC(BYTE chr, WORD crc) {
  // Takes one byte into a running CRC, low byte first. The receiver starts from 0xFFFF, the same
  // start value that eos2000_calculate_array_CRC passes for outgoing frames.
  return static_cast<WORD>((crc >> 8) ^ crc16_table[(crc ^ chr) & 0xFF]);
}

WORD eos2000_calculate_array_CRC(const BYTE* bytes, size_t length) {
  return _calculate_array_CRC2(bytes, static_cast<int>(length), 0xFFFF, __LINE__);
}

// ---- Transmit ----

WORD eos2000_message(LPORT lport, BYTE function, BYTE dst, BYTE src, BYTE flag, WORD length, BYTE info1,
                     BYTE info2) {
  // Returns 0 when the frame has been started, 1 when there is no record, the data are too long or
  // the ring is full, and 2 when clear-to-send did not come. With handshake the caller is blocked
  // during the wait.
  EOS2000_PORT* found = eos2000_record(lport);
  if (!found || length > EOS_TX_FRAME - 12) return 1;
  EOS2000_PORT& p = *found;
  const WORD put = wrap4(p._tx_put);
  // One slot is always left unused, since a full ring would otherwise look the same as an empty
  // one.
  if (put == p._tx_get1) {
    eos2000_count(EOSE_TX_FULL);
    return 1;
  }
  EOS2000_TXBUFFER& s = p._tx_buffer[put];
  s.buffer[3] = dst;
  s.buffer[4] = src;
  s.buffer[6] = function;
  s.buffer[7] = flag;
  s.buffer[8] = static_cast<BYTE>(length >> 8);
  s.buffer[9] = static_cast<BYTE>(length & 0xFF);
  if (length >= 1) s.buffer[10] = info1;
  if (length >= 2) s.buffer[11] = info2;
  // Ten header bytes, the data and two CRC bytes. With length 2 the frame has 14 bytes: the CRC
  // covers the first 12 and goes into bytes 12 and 13, low byte first.
  s.bytecount = static_cast<WORD>(length + 12);
  s.sent = 0;
  const WORD crc = eos2000_calculate_array_CRC(s.buffer, s.bytecount - 2u);
  s.buffer[10 + length] = static_cast<BYTE>(crc & 0xFF);
  s.buffer[11 + length] = static_cast<BYTE>(crc >> 8);
  if (p.use_handshake) {
    rts(p, true);
    // On failure _tx_put has not moved, so the filled slot is not queued and the next message uses
    // it again. RTS is held off for a while before the caller can try once more.
    if (!cts_wait(p)) {
      rts(p, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(serialrouter_ms(EOS_CTS_WITHDRAW_MS)));
      eos2000_count(EOSE_TX_CTS);
      return 2;
    }
  }
  // Publishes the slot before the first byte is sent; a transmit-ready event that found the ring
  // empty would turn itself off and leave the frame unsent.
  p._tx_put = put;
  frame_start(p, s);
  return 0;
}

WORD eos2000_request_message(LPORT lport, BYTE function, WORD length, BYTE info1, BYTE info2) {
  EOS2000_PORT* p = eos2000_record(lport);
  if (!p) return 1;
  // The controller's address goes in as destination and this port's own as source, the reverse of
  // what the receiver expects in a reply.
  return eos2000_message(lport, function, p->eos_id, p->slv_id, 0, length, info1, info2);
}

DWORD eos2000_tx_task(void* ptr) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  EOS2000_PORT* found = eos2000_record(lport);
  if (!found) return 0;
  EOS2000_PORT& p = *found;
  for (;;) {
    // The wait is limited so that the loop reaches the exec_task_return test even when no frame is
    // sent. After a post, RTS is held until the tick count has moved on from the one noted at the
    // last byte.
    if (exec_mailbox_pend(nullptr, &p.rts_rdy, serialrouter_ms(EOS_RTS_WAIT_MS)) == RET_OK) {
      while (exec_timer_tick() - p._tx_rts_timer < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      rts(p, false);
      p._tx_state = ETXS_IDLE;
      // Only now does _tx_get2 match _tx_put, which lets the main task send its next request.
      p._tx_get2 = p._tx_get1.load();
    }
    if (exec_task_return(p.tx_task_no)) break;
  }
  return 0;
}

// ---- Events ----

void eos2000_interrupt(WORD lport, WORD type, void*) {
  EOS2000_PORT* found = eos2000_record(lport);
  if (!found) {
    // With no record on the port the byte is still read from the port and dropped.
    BYTE c = 0;
    if (type == AE_RECEIVE || type == AE_LINE) AsyncReceiveChar(lport, &c);
    return;
  }
  EOS2000_PORT& p = *found;
  switch (type) {
    case AE_MODEM: {
      const WORD status = AsyncGetPortStatus(lport, 4);
      // Only a line that has come on is of interest to cts_wait; a change to off posts nothing.
      if (p.use_handshake && (status & CTS_BIT)) post(p.tx_rdy);
      return;
    }
    case AE_TX_READY:
      eos2000_tx_ready(p);
      return;
    case AE_RECEIVE: {
      BYTE c = 0;
      const int error = AsyncReceiveChar(lport, &c);
      eos2000_receive(p, c, error != 0 ? TRUE : FALSE);
      return;
    }
    case AE_LINE: {
      BYTE c = 0;
      AsyncReceiveChar(lport, &c);
      return;
    }
    default:
      REPORT_ERROR(RPT_FATAL, "");
      return;
  }
}

void eos2000_receive(EOS2000_PORT& p, BYTE c, BOOL error) {
  // A byte with a receive error spoils the whole frame, so the receiver gives it up and looks for
  // a new "EOS".
  if (error) {
    eos2000_count(EOSE_RX_ERROR);
    rx_abandon(p);
    return;
  }
  EOS2000_RXSTRUCT& r = p._rx_buffer;
  switch (p._rx_state) {
    // The byte that ends the idle state is already the first header byte, hence the fall through.
    case ERXS_IDLE:
      p._rx_crc = 0xFFFF;
      p._rx_bytecount = 0;
      p._rx_state = ERXS_GET_HEADER;
      [[fallthrough]];
    case ERXS_GET_HEADER: {
      // In the header _rx_bytecount counts up and is the position of the byte; in the data it
      // counts down the bytes still to come.
      const LONG at = p._rx_bytecount;
      p._rx_crc = eos2000_calculate_CRC(c, p._rx_crc);
      switch (at) {
        case 0:
        case 1:
        case 2:
          if (c != static_cast<BYTE>("EOS"[at])) {
            p._rx_state = ERXS_IDLE;
            return;
          }
          break;
        case 3:
          // Address 0 is accepted besides the port's own. A frame for another address sets the
          // quiet timer, which holds back the output polling for 15 passes without a post and ends
          // in a fresh table request.
          if (c != 0 && c != p.slv_id) {
            p._tx_quiet_timer = 15;
            eos2000_count(EOSE_RX_OTHER);
            p._rx_state = ERXS_IDLE;
            return;
          }
          r.dst = c;
          break;
        case 4:
          r.src = c;
          break;
        case 5:
          r.ctl = c;
          break;
        case 6:
          r.fnc = c;
          // Must come before the data state, which relies on r.buffer and r.room belonging to this
          // function.
          rx_destination(p, c);
          break;
        case 7:
          r.flg = c;
          break;
        case 8:
          r.len = static_cast<WORD>(c << 8);
          break;
        default:
          r.len = static_cast<WORD>(r.len | c);
          // A frame without data goes straight to its CRC, because the data state takes at least
          // one byte.
          if (r.len == 0) {
            p._rx_state = ERXS_GET_CRC1;
          } else if (r.len > rx_limit(r.fnc)) {
            eos2000_count(EOSE_RX_LENGTH);
            rx_abandon(p);
          } else {
            p._rx_put = 0;
            p._rx_bytecount = r.len;
            p._rx_state = ERXS_GET_DATA;
          }
          return;
      }
      p._rx_bytecount = at + 1;
      return;
    }
    case ERXS_GET_DATA:
      // Bytes beyond the room, or without a buffer, are dropped but still counted and added to the
      // CRC, so the end of the frame is found and checked as usual.
      if (r.buffer && p._rx_put < r.room) r.buffer[p._rx_put] = c;
      ++p._rx_put;
      p._rx_crc = eos2000_calculate_CRC(c, p._rx_crc);
      if (--p._rx_bytecount <= 0) p._rx_state = ERXS_GET_CRC1;
      return;
    case ERXS_GET_CRC1:
      // The CRC comes low byte first, as eos2000_message sends it, and each half is compared as it
      // arrives.
      if (c != (p._rx_crc & 0xFF)) {
        eos2000_count(EOSE_RX_CRC);
        rx_abandon(p);
        return;
      }
      p._rx_state = ERXS_GET_CRC2;
      return;
    case ERXS_GET_CRC2:
      if (c == (p._rx_crc >> 8)) {
        // Set to idle before the post in rx_accept, so that the woken task does not see a receiver
        // in mid-frame.
        p._rx_state = ERXS_IDLE;
        rx_accept(p);
      } else {
        eos2000_count(EOSE_RX_CRC);
        rx_abandon(p);
      }
      return;
    default:
      REPORT_ERROR(RPT_FATAL, "");
      p._rx_state = ERXS_IDLE;
      return;
  }
}

// ---- Records ----

void eos2000_record_clear(EOS2000_PORT& p) {
  // Resets the working state but leaves the output queues, the new-output list, the mailboxes and
  // the addresses alone; the callers deal with those.
  eos2000_rx_reset(p);
  tx_reset(p);
  p._tx_quiet_timer = 0;
  p._tx_rts_timer = 0;
  p._tbl_ptr = nullptr;
  p._tbl_new = p._tbl_old = p._tbl_buffer2 = EOS_NONE;
  p._tbl_buffer1 = 0;
  p._tbl_present = 0;
  p._tbl_written = 0;
  // All three tables are wanted before the first set is taken, one bit each.
  p._tbl_write_req = 7;
  p._tbl_bufalloc = p._tbl_timeout = p._tbl_req_timeout = 0;
  p._tbl_change = 0;
  p._rx_timeout = p._rx_dst_timeout = p._dst_timeout = 0;
  p._rx_xpt_put1 = p._rx_xpt_put2 = p._rx_xpt_get = 0;
  p.voutput_max = 0;
  for (int i = 0; i < 3; ++i) {
    p.table_label_length[i] = 0;
    if (p.table[i]) memset(p.table[i], 0, EOS_TABLE_SIZE);
  }
  // EOS_NONE marks an output that has no entry in the crosspoint table; 0 would be a valid offset.
  for (WORD& w : p.mxpoint_lookup) w = EOS_NONE;
  for (WORD& w : p.mnemonic_length) w = 0;
}

BOOL eos2000a_init() {
  for (WORD i = 0; i < EOS_RECORDS; ++i) {
    EOS2000_PORT& p = eos2000_port_ctrl[i];
    p.index = i;
    p.ready = FALSE;
    p.main_task_no = p.tx_task_no = EOS_TASK_NONE;
    p.logical_port = 0xFFFF;
    p.device_index = EOS_NONE;
    p.slv_id = 1;
    p.eos_id = 1;
    p.gen_id = 3;
    p.use_handshake = TRUE;
    p.oplist_handle = EOS_LIST_NONE;
    p._comled_handle = EOS_NONE;
    for (BYTE*& t : p.table) t = nullptr;
    eos2000_record_clear(p);
    for (auto& row : p.output_index)
      for (auto& q : row) q.clear();
    p.mapped_queues.clear();
    std::lock_guard<std::mutex> hold(p.cs_new_bus_list);
    p.new_bus_list.clear();
  }
  for (WORD& w : eos2000_port_by_logical_port) w = EOS_NONE;
  // With init at 0 neither setting counts as stored, so setup keeps its own defaults for the port.
  for (EOS2000_PORT_SETUP& s : eos2000_port_setup) s = EOS2000_PORT_SETUP{0, FALSE, 1};
  return TRUE;
}

namespace {

// Numbers of the free records, taken from the top; free_top is how many are left, and pool_lock
// guards both. The list must grow with EOS_RECORDS, since entries left out would be zero and hand
// out record 0 more than once.
WORD free_stack[EOS_RECORDS] = {3, 2, 1, 0};
WORD free_top = EOS_RECORDS;
std::mutex pool_lock;

void images_free(EOS2000_PORT& p) {
  for (BYTE*& t : p.table) {
    if (t) exec_free(t);
    t = nullptr;
  }
}

void record_release(EOS2000_PORT& p, LPORT lport) {
  // The images go back before the record number does, so another setup cannot take the record
  // while its old images are still attached.
  images_free(p);
  std::lock_guard<std::mutex> hold(pool_lock);
  if (free_top < EOS_RECORDS) free_stack[free_top++] = p.index;
  eos2000_port_by_logical_port[lport] = EOS_NONE;
}

void task_stop(EOS2000_PORT& p, WORD& task_no, MAILBOX& mbx) {
  // The task number is cleared last because the task's own loop passes it to exec_task_return to
  // learn that it must end. The post wakes the task at once instead of after its full wait.
  if (task_no >= EOS_TASK_NONE) return;
  const WORD task = task_no;
  post(mbx);
  exec_task_delete(task);
  exec_task_unassign(task);
  task_no = EOS_TASK_NONE;
  (void)p;
}

}  // namespace

BOOL eos2000a_setup(LPORT lport, DWORD device_address1, DWORD, const char*, WORD, DEVIDX device_index,
                    BOOL first_device) {
  // Steps are ordered so that each failure can undo what came before it: record, output list,
  // images. Nothing can reach the port's events or tasks until the record is complete, as both are
  // started at the end.
  const MEMIDX router = memidx_from_devidx(device_index);
  if (lport >= EOS_LPORTS || router == EOS_NONE) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  if (!first_device || eos2000_record(lport)) {
    // A port serves one router. A further one gets a report and TRUE but no record, and
    // eos2000a_init_fnc later turns its outputs away.
    REPORT_ERROR(RPT_WARNING, "attempt to assign multiple eos2000s on one port");
    return TRUE;
  }
  LogicalPortLockInline lock(RM_TALIAA, lport);
  EOS2000_PORT* taken = nullptr;
  {
    std::lock_guard<std::mutex> hold(pool_lock);
    // The record is taken and entered in the port map under one lock, so two setups cannot get the
    // same one.
    if (free_top == 0) return FALSE;
    taken = &eos2000_port_ctrl[free_stack[--free_top]];
    eos2000_port_by_logical_port[lport] = taken->index;
  }
  EOS2000_PORT& p = *taken;
  p.logical_port = lport;
  p.oplist_handle = router_output_list_register(router);
  if (p.oplist_handle >= EOS_LIST_NONE) {
    p.oplist_handle = EOS_LIST_NONE;
    record_release(p, lport);
    return FALSE;
  }
  for (BYTE*& t : p.table) t = static_cast<BYTE*>(exec_alloc(EOS_TABLE_SIZE));
  if (!p.table[0] || !p.table[1] || !p.table[2]) {
    // Without its images the port cannot work: the router is refused, nothing is held.
    REPORT_ERROR(RPT_WARNING, "EOS2000 table images not allocated");
    router_output_list_unregister(p.oplist_handle, router);
    p.oplist_handle = EOS_LIST_NONE;
    record_release(p, lport);
    return FALSE;
  }
  // A record used before starts clean: no table state or image content of the past.
  queues_empty(p);
  eos2000_record_clear(p);
  {
    std::lock_guard<std::mutex> hold(p.cs_new_bus_list);
    p.new_bus_list.clear();
  }
  if (p._comled_handle == EOS_NONE)
    p._comled_handle = _comled_register4(RM_TALIAA, lport, static_cast<LONG>(EOS_LED_MS), 0, 0, device_index,
                                         __FILE__, __LINE__);
  // The mailboxes are made once per record and kept when the record is released, so a reused
  // record skips this.
  if (!p.ready) {
    exec_mailbox_setup(&p.rx_rdy);
    exec_mailbox_setup(&p.tx_rdy);
    exec_mailbox_setup(&p.rts_rdy);
    p.ready = TRUE;
  }
  p.device_index = router;
  p.slv_id = static_cast<BYTE>(device_address1 & 0xFF);
  // Handshake is on by default for logical ports 0 and 1 only. Stored settings are applied after
  // the defaults and so win over them.
  p.use_handshake = (lport == 0 || lport == 1) ? TRUE : FALSE;
  p.eos_id = 1;
  const EOS2000_PORT_SETUP& stored = eos2000_port_setup[lport];
  if (stored.init & 1) p.use_handshake = stored.use_handshake;
  if (stored.init & 2) p.eos_id = stored.eos_id;
  if (AsyncInstall(lport, PS_STD, "57600/8/n/1", eos2000_interrupt, nullptr)) {
    TASKHDL task = exec_task_assign();
    if (task < EOS_TASK_NONE) {
      // The number is stored before the task is created, because the task reads it in its loop.
      p.main_task_no = task;
      exec_task_create_ex(task, eos2000_task, EOS_STACK, 1, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(lport)),
                          lport, TRUE, __FILE__, __LINE__);
    }
    task = exec_task_assign();
    if (task < EOS_TASK_NONE) {
      p.tx_task_no = task;
      exec_task_create_ex(task, eos2000_tx_task, EOS_STACK, 0, 0, 0,
                          reinterpret_cast<void*>(static_cast<uintptr_t>(lport)), lport, TRUE, __FILE__, __LINE__);
    }
  }
  AsyncEnableInterrupt(lport, 11, 9);
  comm_device_port_register(router, p.index);
  dbg_printf("\nEOS2000: port COM%d handshake %s ", lport + 1, p.use_handshake ? "ON" : "OFF");
  return TRUE;
}

BOOL eos2000a_remove(LPORT lport, DEVIDX device_index, BOOL) {
  if (!eos2000_record(lport)) return TRUE;
  LogicalPortLockInline lock(RM_TALIAA, lport);
  EOS2000_PORT* found = eos2000_record(lport);
  if (!found) return TRUE;
  // Looked up again under the lock, as the port may have been removed since the first test.
  EOS2000_PORT& p = *found;
  // The port serves the router that set it up: another router's removal leaves it alone.
  if (memidx_from_devidx(device_index) != p.device_index) return TRUE;
  if (p._comled_handle != EOS_NONE) comled_unregister(p._comled_handle);
  p._comled_handle = EOS_NONE;
  // The lock is given up while the tasks are stopped and taken again for the rest of the teardown.
  lock.release();
  task_stop(p, p.main_task_no, p.rx_rdy);
  task_stop(p, p.tx_task_no, p.rts_rdy);
  lock.take();
  AsyncTXEUnregister(lport);
  AsyncUninstall(lport);
  if (p.oplist_handle < EOS_LIST_NONE) router_output_list_unregister(p.oplist_handle, p.device_index);
  p.oplist_handle = EOS_LIST_NONE;
  // Done after the tasks have been stopped, since the main task works on these queues without a
  // lock.
  queues_empty(p);
  {
    std::lock_guard<std::mutex> hold(p.cs_new_bus_list);
    p.new_bus_list.clear();
  }
  p.device_index = EOS_NONE;
  record_release(p, lport);
  return TRUE;
}

BOOL eos2000a_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX io_index, WORD io_event) {
  if (io_event != 1) return FALSE;
  EOS2000_PORT* p = eos2000_record(_get_logical_port(RM_TALIAA, physical_port, FALSE));
  // A router bound to a port it is not served on (the port another device's, or another
  // EOS 2000's: "attempt to assign multiple eos2000s on one port") has no bus there; the
  // port's record, when there is one, is the other router's. Its outputs are passed by:
  // each gave a SOFTWARE report ("bus initialized before port") or joined the other
  // router's list.
  if (!p || p->device_index != router) return FALSE;
  // Only notes the output. The main task maps it in eos2000_new_bus_setup once the tables are
  // present, so an output may be announced long before that.
  std::lock_guard<std::mutex> hold(p->cs_new_bus_list);
  p->new_bus_list.push_back(io_index);
  return TRUE;
}

// ---- Driver task ----

void eos2000_table_reset(EOS2000_PORT& p) {
  // Has the mnemonic and label tables fetched again while the crosspoint table stays. With a
  // request of 3, eos2000_take_table_set copies the crosspoint table over from the image in use.
  p._tbl_present &= static_cast<WORD>(~(EOS_TBL_MNEMONIC | EOS_TBL_LABEL));
  p._tbl_write_req = 3;
  p._tbl_written = 0;
  p._tbl_timeout = 0;
  p._tbl_req_timeout = 0;
}

void eos2000_port_reset(EOS2000_PORT& p) {
  // Starts the exchange from nothing after a timeout. Unlike eos2000_record_clear it leaves the
  // transmit slots with their fixed bytes, the image contents and the queues; with _tbl_new unset,
  // eos2000_router_update does nothing until a new set is in.
  eos2000_rx_reset(p);
  p._tx_state = ETXS_IDLE;
  p._tx_get1 = 0;
  p._tx_get2 = 0;
  p._tx_put = 0;
  p._rx_timeout = 0;
  p._tbl_present = 0;
  p._tbl_written = 0;
  p._tbl_change = 0;
  p._tbl_bufalloc = 0;
  p._tbl_timeout = 0;
  p._tbl_write_req = 7;
  p._tbl_buffer1 = 0;
  p._tbl_buffer2 = p._tbl_new = p._tbl_old = EOS_NONE;
  if (p.logical_port < EOS_LPORTS) rts(p, false);
}

void eos2000_take_table_set(EOS2000_PORT& p) {
  WORD next = 0;
  // Rotates the images so that reception never writes into the new or the old one. The first set
  // makes 0 new and receives into 1; the second makes 1 new and 0 old and receives into 2; the
  // third makes 2 new and 1 old and receives into 0, the image that was old before.
  if (p._tbl_bufalloc < 2) {
    ++p._tbl_bufalloc;
    next = p._tbl_bufalloc;
  } else {
    next = p._tbl_old;
  }
  p._tbl_old = p._tbl_new;
  p._tbl_new = p._tbl_buffer1;
  p._tbl_buffer1 = next;
  bool changed = true;
  BYTE* now = image(p, p._tbl_new);
  const BYTE* old = image(p, p._tbl_old);
  if (!now) return;
  if (old) {
    // A table that was not part of this set is carried over from the image used so far.
    if (!(p._tbl_written & EOS_TBL_MXTABLE))
      memcpy(now + EOS_MXPOINT_OFFSET, old + EOS_MXPOINT_OFFSET, EOS_MXPOINT_SIZE);
    if (!(p._tbl_written & EOS_TBL_LABEL)) p.table_label_length[p._tbl_new] = p.table_label_length[p._tbl_old];
    // Only the bytes before the crosspoint table are compared. When they are equal the queues and
    // lookups still hold, and remapping all outputs is saved.
    changed = memcmp(now, old, EOS_MXPOINT_OFFSET) != 0;
  }
  // Clearing the present bits after a failure makes the task ask for all three tables again.
  if (changed && !eos2000_table_process(p)) p._tbl_present = 0;
}

int label_compare(const BYTE* a, const BYTE* b) {
  // A label is a mnemonic index in two bytes and a number in the third; the fourth byte does not
  // count. Sorting and searching must both use this order.
  const WORD ma = be16(a);
  const WORD mb = be16(b);
  if (ma != mb) return ma < mb ? -1 : 1;
  if (a[2] != b[2]) return a[2] < b[2] ? -1 : 1;
  return 0;
}

void eos2000_label_qsort(WORD* idx, const BYTE* labels, WORD num) {
  if (num < 2) return;
  struct Range {
    int lo, hi;
  };
  // Both bounds are inclusive. Because the larger part is put aside and the smaller one sorted
  // first, the stack grows only with the logarithm of num, and 64 entries are ample for a WORD
  // count.
  Range stack[64];
  int top = 0;
  stack[top++] = Range{0, num - 1};
  while (top > 0) {
    Range r = stack[--top];
    while (r.lo < r.hi) {
      // Points at the label and not at the index entry, so the pivot stays put while the entries
      // are swapped.
      const BYTE* pivot = labels + 4u * idx[(r.lo + r.hi) / 2];
      int i = r.lo;
      int j = r.hi;
      while (i <= j) {
        while (label_compare(labels + 4u * idx[i], pivot) < 0) ++i;
        while (label_compare(labels + 4u * idx[j], pivot) > 0) --j;
        if (i <= j) {
          const WORD t = idx[i];
          idx[i] = idx[j];
          idx[j] = t;
          ++i;
          --j;
        }
      }
      // The larger part waits on the stack; the smaller is sorted next.
      if (j - r.lo < r.hi - i) {
        if (i < r.hi) stack[top++] = Range{i, r.hi};
        r.hi = j;
      } else {
        if (r.lo < j) stack[top++] = Range{r.lo, j};
        r.lo = i;
      }
    }
  }
}

WORD eos2000_label_bsearch(const BYTE* key, const WORD* idx, const BYTE* labels, WORD num) {
  int lo = 0;
  int hi = num - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = label_compare(labels + 4u * idx[mid], key);
    // Returns the output number and not the position in the sorted list, or EOS_NONE when no label
    // matches. idx must have been sorted over the same labels.
    if (c == 0) return idx[mid];
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return EOS_NONE;
}

BOOL eos2000_table_process(EOS2000_PORT& p) {
  REPORT_ERROR(RPT_DEBUG, "Table process");
  eos2000_count(EOSE_TABLE);
  BYTE* img = image(p, p._tbl_new);
  if (!img) return FALSE;
  // Outputs were queued by the old labels, so all of them are taken out first and mapped anew at
  // the end. A failure on the way leaves them unmapped.
  queues_empty(p);
  const WORD num_vinput = be16(img + EOS_LABEL_OFFSET);
  // The output labels (num_vinput + 1 on, 255 of them) must lie inside the labels
  // received: a larger count would read past the image.
  const size_t needed = 4u + (static_cast<size_t>(num_vinput) + 1u + EOS_VOUTPUTS) * 4u;
  // The first test bounds the count itself and the second holds it against the length received.
  // With 100 inputs the 255 output labels start at label 101, so 4 + (100 + 1 + 255) * 4 = 1428
  // bytes must have come in.
  if (num_vinput > EOS_LABELS - 1 - EOS_VOUTPUTS || needed > p.table_label_length[p._tbl_new]) {
    REPORT_ERROR(RPT_WARNING, "table num_vinput range error");
    return FALSE;
  }
  const BYTE* outputs = labels_of(img) + 4u * (num_vinput + 1u);
  // Sorts output numbers by label and leaves the labels in place, so that eos2000_bus_setup can
  // search by name.
  for (WORD v = 0; v < EOS_VOUTPUTS; ++v) p.voutput_lookup[v] = v;
  eos2000_label_qsort(p.voutput_lookup, outputs, EOS_VOUTPUTS);
  for (WORD m = 0; m < EOS_MNEMONICS; ++m) {
    const BYTE* name = img + EOS_MNEMONIC_OFFSET + 2 + 8u * m;
    // Trailing blanks and '#' do not take part in matching: "VTR ####" is matched as "VTR", with
    // length 3. A mnemonic of nothing else gets length 0 and is skipped.
    WORD n = 8;
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '#')) --n;
    p.mnemonic_length[m] = n;
  }
  for (WORD& w : p.mxpoint_lookup) w = EOS_NONE;
  const BYTE* mx = img + EOS_MXPOINT_OFFSET;
  size_t at = 0;
  for (WORD e = 0; e < EOS_VOUTPUTS; ++e) {
    // Tested before anything is read, so that the fixed part of an entry, inputs included, lies
    // inside the table.
    if (at + MX_ENTRY_MIN > EOS_MXPOINT_SIZE) break;
    const WORD dest = be16(mx + at);
    if (dest > EOS_VOUTPUTS - 1) {
      REPORT_ERROR(RPT_WARNING, "table dest_no range error");
      return FALSE;
    }
    // Keeps the byte offset, since entries differ in length and cannot be found by multiplying.
    p.mxpoint_lookup[dest] = static_cast<WORD>(at);
    const BYTE resources = mx[at + 20];
    if (resources == 255) {
      REPORT_ERROR(RPT_WARNING, "table num_resource range error");
      return FALSE;
    }
    // Byte 20 tells how many extra bytes an entry has. With 3 resources the next one begins 3 + 22
    // = 25 bytes further on.
    at += resources + MX_ENTRY_MIN;
  }
  if (p.oplist_handle < EOS_LIST_NONE) {
    char name[64];
    for (MEMIDX o = router_output_list_scan(p.oplist_handle, p.device_index, TRUE); o != EOS_NONE;
         o = router_output_list_scan(p.oplist_handle, p.device_index, FALSE))
      if (get_router_output_name(p.device_index, name, sizeof name - 1, 1, o) > 0 && name[0])
        eos2000_bus_setup(p, name, o);
  }
  return TRUE;
}

void eos2000_bus_setup(EOS2000_PORT& p, const char* output_name, MEMIDX output) {
  BYTE* img = image(p, p._tbl_new);
  // Without labels there is nothing to search, and the lookups built by eos2000_table_process must
  // belong to this image.
  if (!img || !(p._tbl_present & EOS_TBL_LABEL)) return;
  char name[64];
  snprintf(name, sizeof name, "%s", output_name);
  // A name such as "VTR 12[3]" splits into mnemonic "VTR", number 12 and level 3, held as level 2.
  // Without a bracket, or with a number outside 1 to 8, the level is 0; the bracket part is cut
  // off in any case.
  WORD level = 0;
  char* bracket = strrchr(name, '[');
  if (bracket) {
    const int number = atoi(bracket + 1);
    if (number >= 1 && number <= 8) level = static_cast<WORD>(number - 1);
    *bracket = '\0';
  }
  const WORD num_vinput = be16(img + EOS_LABEL_OFFSET);
  if (num_vinput > EOS_LABELS - 1 - EOS_VOUTPUTS) return;
  const BYTE* outputs = labels_of(img) + 4u * (num_vinput + 1u);
  const size_t name_len = strlen(name);
  // All mnemonics are tried and the loop goes on after a match, so one name can be mapped to more
  // than one controller output.
  for (WORD m = 0; m < EOS_MNEMONICS; ++m) {
    const WORD len = p.mnemonic_length[m];
    if (len == 0 || len > name_len) continue;
    if (memcmp(name, img + EOS_MNEMONIC_OFFSET + 2 + 8u * m, len) != 0) continue;
    const char* rest = name + len;
    while (*rest == ' ') ++rest;
    // Stays 0 when the name has no number, and the key then carries 255 as its number byte; "VTR
    // 12" gives 11.
    long n = 0;
    bool digits = false;
    while (*rest >= '0' && *rest <= '9' && n < 100000) n = n * 10 + (*rest++ - '0'), digits = true;
    // After the number only the end or a blank may follow: "VTR 12 MAIN" is taken, "VTR 12A" is
    // not. This also keeps a short mnemonic from matching the start of a longer word.
    if (*rest != '\0' && !(digits && *rest == ' ')) continue;
    if (!digits && rest != name + len && *rest == '\0') continue;  // blanks without a number
    const BYTE key[4] = {static_cast<BYTE>(m >> 8), static_cast<BYTE>(m & 0xFF), static_cast<BYTE>(n - 1), 0};
    const WORD v = eos2000_label_bsearch(key, p.voutput_lookup, outputs, EOS_VOUTPUTS);
    if (v == EOS_NONE) {
      REPORT_ERROR(RPT_WARNING, "unknown output");
      continue;
    }
    router_output_info_set(output, 1, v);
    std::vector<MEMIDX>& q = p.output_index[v][level];
    // An output can be both listed at task start and announced, so it is queued once only.
    bool queued = false;
    for (MEMIDX o : q) queued = queued || o == output;
    if (!queued) {
      // The first output in a queue enters it in mapped_queues. Without that entry queues_empty
      // would never clear the queue.
      if (q.empty()) p.mapped_queues.push_back(static_cast<WORD>(v << 3 | level));
      q.push_back(output);
    }
    router_output_info_set(output, 0, static_cast<WORD>(q.size()));
    if (v > p.voutput_max) p.voutput_max = v;
    const WORD entry = p.mxpoint_lookup[v];
    if (entry == EOS_NONE) {
      REPORT_ERROR(RPT_WARNING, "No output status in MXtable");
      continue;
    }
    const BYTE* vin = img + EOS_MXPOINT_OFFSET + entry + MX_VINPUT + 2u * level;
    // Gives the new output its present input from the stored table, without waiting for the next
    // crosspoint record.
    const WORD input = be16(vin);
    // Inputs run from 0 to 254. A value of 255 is passed over without a report, and anything
    // higher is reported.
    if (input <= 254)
      eos2000_router_update(p, v, input, level);
    else if (input != 255)
      REPORT_ERROR(RPT_WARNING, "vinput range error");
  }
}

void eos2000_new_bus_setup(EOS2000_PORT& p) {
  std::deque<MEMIDX> waiting;
  {
    std::lock_guard<std::mutex> hold(p.cs_new_bus_list);
    if (eos2000_new_bus_probe) eos2000_new_bus_probe(p);
    // The list is emptied in one step under the mutex and worked through afterwards, so outputs
    // can still be announced during the mapping.
    waiting.swap(p.new_bus_list);
  }
  char name[64];
  for (MEMIDX o : waiting) {
    if (get_router_output_name(p.device_index, name, sizeof name - 1, 1, o) == 0 || !name[0]) {
      REPORT_ERROR(RPT_SOFTWARE, "");
      continue;
    }
    eos2000_bus_setup(p, name, o);
  }
}

void eos2000_input_name(char* buffer, size_t length, const BYTE* mnemonic, WORD number, WORD level) {
  // Builds the router's input name. "VTR ####" with number 12 on level 0 becomes "VTR 12[1]",
  // while "BARS" without '#' becomes "BARS[1]" and its number is left out.
  if (length == 0) return;
  char text[40];
  size_t n = 0;
  bool hash = false;
  for (size_t i = 0; i < 8; ++i) {
    if (mnemonic[i] == '#') {
      hash = true;
      break;
    }
    // Zero bytes count as blanks, so padding of either kind is trimmed at the end.
    text[n++] = static_cast<char>(mnemonic[i] ? mnemonic[i] : ' ');
  }
  while (n > 0 && text[n - 1] == ' ') --n;
  text[n] = '\0';
  char tail[24] = "";
  if (hash && number < 1000)
    snprintf(tail, sizeof tail, " %u[%u]", static_cast<unsigned>(number), static_cast<unsigned>(level + 1) % 10);
  else if (hash)
    snprintf(tail, sizeof tail, " [%u]", static_cast<unsigned>(level + 1) % 10);
  else
    snprintf(tail, sizeof tail, "[%u]", static_cast<unsigned>(level + 1) % 10);
  snprintf(buffer, length, "%s%s", text, tail);
}

void eos2000_router_update(EOS2000_PORT& p, WORD v, WORD vinput, WORD level) {
  if (v >= EOS_VOUTPUTS || level >= EOS_LEVELS || vinput >= EOS_LABELS) return;
  const std::vector<MEMIDX>& q = p.output_index[v][level];
  // With no output mapped here the work ends before an input is created for it.
  if (q.empty()) return;
  const BYTE* img = image(p, p._tbl_new);
  if (!img) return;
  // Input labels begin at label 0, so the input number is the index; the output labels follow
  // after them.
  const BYTE* label = labels_of(img) + 4u * vinput;
  const WORD m = be16(label);
  if (m >= EOS_MNEMONICS) {
    char text[48];
    snprintf(text, sizeof text, "mnemonic index range error (%d)", m);
    REPORT_ERROR(RPT_WARNING, text);
    return;
  }
  char name[EOS_NAME_SIZE];
  eos2000_input_name(name, sizeof name, img + EOS_MNEMONIC_OFFSET + 2 + 8u * m, static_cast<WORD>(label[2] + 1), level);
  // The input is made under this name before any output is switched to it by name.
  create_router_input(p.device_index, name, 1, CM_CREATE_NEW, 0);
  bool changed = false;
  for (MEMIDX o : q)
    if (_router_write_names(p.device_index, o, 1, TRUE, FALSE, 1, name, __FILE__, __LINE__)) changed = true;
  // Posted once for the whole queue, and only if at least one output took a new name.
  if (changed) _tally_calc_post(1, __FILE__, __LINE__);
}

void eos2000_xpt_records(EOS2000_PORT& p) {
  BYTE* img = image(p, p._tbl_new);
  // Read once. A record completed during the loop posts the mailbox again and is handled in a
  // later pass.
  const WORD end = p._rx_xpt_put2;
  while (p._rx_xpt_get != end) {
    const WORD slot = wrap32(p._rx_xpt_get);
    p._rx_xpt_get = slot;
    const BYTE* rec = p._rx_xpt_buffer[slot];
    eos2000_count(EOSE_XPT);
    const WORD v = be16(rec + 2);
    // The slot has already been counted as read, so a record with an output number above 254 is
    // dropped.
    if (v > EOS_VOUTPUTS - 1) continue;
    for (WORD l = 0; l < EOS_LEVELS; ++l) {
      const WORD input = be16(rec + XPT_VINPUT + 2u * l);
      if (input <= 254)
        eos2000_router_update(p, v, input, l);
      else if (input != 255)
        REPORT_ERROR(RPT_WARNING, "vinput range error");
    }
    // Writes all eight inputs of two bytes back into the image, so that outputs mapped later, and
    // a table carried over to the next image, start from the present state.
    if (img && p.mxpoint_lookup[v] != EOS_NONE)
      memcpy(img + EOS_MXPOINT_OFFSET + p.mxpoint_lookup[v] + MX_VINPUT, rec + XPT_VINPUT, 16);
  }
}

// One round of the main task. The timers below move only in passes that were not posted; any post
// restarts the receive and output timers.
void eos2000_task_pass(EOS2000_PORT& p, BOOL posted) {
  char text[48];
  if (!posted) {
    if (p._tx_quiet_timer > 0) {
      // The other station has been silent for the full count, so the mnemonic and label tables are
      // fetched again.
      if (--p._tx_quiet_timer == 0) eos2000_table_reset(p);
      if (p._comled_handle != EOS_NONE) comled_update(p._comled_handle, EOS_LED_MS);
    }
    ++p._rx_timeout;
    if (p._rx_state != ERXS_IDLE) {
      // A frame in progress gets until the tenth pass since the last post before the port is
      // reset; until then nothing is sent.
      if (p._rx_timeout <= 9) return;
      eos2000_port_reset(p);
      snprintf(text, sizeof text, "Receiver stuck port %d ", p.logical_port);
      REPORT_ERROR(RPT_SOFTWARE, text);
    }
    // Refreshes the mnemonic and label tables after 300 passes without a post, even when no change
    // was announced.
    if (++p._tbl_timeout > 299) eos2000_table_reset(p);
    if (p._tbl_write_req != 0) {
      // A requested set has 15 such passes to arrive. The count stands still while just the first
      // table has been written.
      if ((p._tbl_written & 7) != 1 && ++p._tbl_req_timeout > 14) {
        eos2000_port_reset(p);
        REPORT_ERROR(RPT_SOFTWARE, "Table request timeout ");
        p._tbl_req_timeout = 0;
      }
    } else {
      p._tbl_req_timeout = 0;
      // Runs down after an output request. Any post clears it, so reaching 0 means that nothing
      // came back in three passes.
      if (p._rx_dst_timeout > 0 && --p._rx_dst_timeout == 0) {
        eos2000_port_reset(p);
        snprintf(text, sizeof text, "Dest request timeout %d ", p.logical_port);
        REPORT_ERROR(RPT_SOFTWARE, text);
      }
    }
  } else {
    p._rx_timeout = p._rx_dst_timeout = p._dst_timeout = 0;
    if (p._comled_handle != EOS_NONE) comled_update(p._comled_handle, EOS_LED_MS);
  }
  // A frame is still on its way out or RTS has not been dropped. Waiting here keeps it to one
  // request on the line at a time.
  if (p._tx_get2 != p._tx_put) return;
  if (p._tbl_change != 0) {
    eos2000_table_reset(p);
    p._tbl_change = 0;
  }
  const WORD present = p._tbl_present & 7;
  if (present != 7) {
    // Asks only for the first missing table: with present bits of 1 it sends 0x0C. The request is
    // repeated in later passes until the table is in.
    for (int t = 0; t < 3; ++t)
      if (!(present & (1 << t))) {
        eos2000_request_message(p.logical_port, table_request_function[t], 0, 0, 0);
        break;
      }
    return;
  }
  const WORD req = p._tbl_write_req;
  // The set is taken only when exactly the requested tables were written, and never half way
  // through.
  if (req != 0 && (p._tbl_written & 7) == (req & 7)) {
    eos2000_take_table_set(p);
    p._tbl_written = 0;
    p._tbl_write_req = 0;
  }
  // The new set was refused by eos2000_table_process, so nothing may be mapped from it.
  if (p._tbl_present == 0) return;
  eos2000_xpt_records(p);
  eos2000_new_bus_setup(p);
  if (!posted && p._tbl_write_req == 0 && p._rx_dst_timeout == 0 && p._tx_quiet_timer == 0) {
    // When the line is otherwise idle, every third pass asks for the state of the next router
    // output in the list, so that a missed crosspoint change is picked up.
    if (++p._dst_timeout < 3) return;
    const MEMIDX o =
        p.oplist_handle < EOS_LIST_NONE ? router_output_next(p.oplist_handle, p.device_index) : EOS_NONE;
    if (o != EOS_NONE) {
      // Field 1 holds the controller output number that eos2000_bus_setup stored for this router
      // output.
      const WORD v = router_output_info_get(o, 1, nullptr);
      eos2000_request_message(p.logical_port, 0x00, 2, static_cast<BYTE>(v >> 8), static_cast<BYTE>(v & 0xFF));
      p._rx_dst_timeout = 3;
    } else {
      REPORT_ERROR(RPT_WARNING, "No dest defined on EOS2000 port");
    }
    p._dst_timeout = 0;
  }
}

DWORD eos2000_task(void* ptr) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  EOS2000_PORT* found = eos2000_record(lport);
  if (!found) return 0;
  EOS2000_PORT& p = *found;
  // The outputs the router had before the task ran wait for their mapping. The router
  // announces a new output to the port under its own lock and takes the list's lock
  // then: the list's lock is taken only once the router's lock is given back. An output
  // both read here and announced is mapped once all the same.
  if (p.oplist_handle < EOS_LIST_NONE) {
    std::deque<MEMIDX> present;
    for (MEMIDX o = router_output_list_scan(p.oplist_handle, p.device_index, TRUE); o != EOS_NONE;
         o = router_output_list_scan(p.oplist_handle, p.device_index, FALSE))
      present.push_back(o);
    std::lock_guard<std::mutex> hold(p.cs_new_bus_list);
    p.new_bus_list.insert(p.new_bus_list.end(), present.begin(), present.end());
  }
  for (;;) {
    // A wait that runs out is a normal pass and drives the timers.
    const RETURN_CODE rc = exec_mailbox_pend(nullptr, &p.rx_rdy, serialrouter_ms(EOS_PASS_MS));
    // Tested before the pass, because the post from task_stop must end the task and not start
    // another round.
    if (exec_task_return(p.main_task_no)) break;
    eos2000_task_pass(p, rc == RET_OK ? TRUE : FALSE);
  }
  return 0;
}

// ---- System variables ----

namespace {

void setup_addr(WORD lport, BYTE addr) {
  // Stored for a later setup and also applied to a port already running, so the variable may come
  // before or after the port.
  eos2000_port_setup[lport].eos_id = addr;
  eos2000_port_setup[lport].init |= 2;
  if (EOS2000_PORT* p = eos2000_record(lport)) p->eos_id = addr;
}

void setup_handshake(WORD lport, BOOL on) {
  eos2000_port_setup[lport].use_handshake = on;
  eos2000_port_setup[lport].init |= 1;
  if (EOS2000_PORT* p = eos2000_record(lport)) p->use_handshake = on;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void eos2000a_variable_hdlr(SYSVAR_TYPE type, const char* info) {
  // Reads a list of entries such as "1,5 2 7" for addresses or "1 ON, 2 OFF" for handshake. Each
  // entry takes effect as soon as it is read, so those before a faulty one stay in force; the
  // fault ends the reading with a warning.
  if (!info || (type != SV_EOS2000_CTLADDR && type != SV_EOS2000_HANDSHAKE)) return;
  const char* s = info;
  for (;;) {
    while (blank(*s)) ++s;
    if (*s == '\0') return;
    // Leaves the loop for the warning at the end; a list read to its end returns above without
    // one.
    if (*s < '0' || *s > '9') break;
    long port = 0;
    while (*s >= '0' && *s <= '9' && port < 1000) port = port * 10 + (*s++ - '0');
    // Port numbers run from 1 to 13; 0 has no logical port.
    if (port < 1 || port > 13) break;
    const WORD lport = port_translation[port - 1];
    while (blank(*s)) ++s;
    if (*s == ',') {
      // A comma may stand between port and address but not between port and ON or OFF.
      if (type == SV_EOS2000_HANDSHAKE) break;
      ++s;
      while (blank(*s)) ++s;
    }
    if (type == SV_EOS2000_CTLADDR) {
      if (*s < '0' || *s > '9') break;
      long addr = 0;
      while (*s >= '0' && *s <= '9' && addr < 1000) addr = addr * 10 + (*s++ - '0');
      // An address must fit in one byte. The digit loop stops early on long numbers, which are
      // refused here all the same.
      if (addr > 255) break;
      setup_addr(lport, static_cast<BYTE>(addr));
    } else {
      BOOL on = FALSE;
      if ((s[0] == 'O' || s[0] == 'o') && (s[1] == 'N' || s[1] == 'n')) {
        on = TRUE;
        s += 2;
      } else if ((s[0] == 'O' || s[0] == 'o') && (s[1] == 'F' || s[1] == 'f') && (s[2] == 'F' || s[2] == 'f')) {
        s += 3;
      } else {
        break;
      }
      // The word must end here, so "ONE" is refused and not taken as ON.
      if (*s != '\0' && *s != ',' && !blank(*s)) break;
      setup_handshake(lport, on);
    }
    while (blank(*s)) ++s;
    if (*s == ',') ++s;
  }
  REPORT_ERROR(RPT_WARNING, "");
}
