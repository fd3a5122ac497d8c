// Sony SBE transport: frames, receiver and transmit buffers (see sbetran.h).
#include "drivers/layered/sbetran.h"

#include <cstring>

#include "comm/tcpip/comtcpip.h"
#include "drivers/layered/layered_time.h"
#include "exec/exec.h"
#include "exec/thread.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"

namespace {

// Both receive times go through layered_ms before use, so the real wait follows that scaling. The
// transmit time-out is passed on as it stands.
constexpr DWORD SBE_RX_BUDGET_MS = 1000;  // longest receive call
constexpr DWORD SBE_RX_MORE_MS = 20;      // wait for the rest of a frame
constexpr DWORD SBE_TX_TIMEOUT_MS = 1000;

CRITICAL_SECTION cs_sbe;

// The name is an empty string rather than null so the dump can print it with %s. The zeros mean
// that a type without an entry of its own gets no AK and is refused if it carries data.
constexpr SBE_MSG_TYPE_ROW ROW_NONE = {"", 0, 0, 0, 0};

// Only the low four bits, the class, decide the length: command 0x4C gives class 0x0C and 4 bytes,
// command 0x41 gives class 1 and 3 bytes.
BYTE sb_header_length(BYTE command) { return (command & 0x0F) == 0x0C ? 4 : 3; }

}  // namespace

// The message type byte is the index, so a row's position is its type value: inserting or removing
// a row shifts the meaning of each later one. Both the dump and the receiver test the byte against
// SBE_MSG_TYPES before they look here.
const SBE_MSG_TYPE_ROW SBE_msg_type_lookup[SBE_MSG_TYPES] = {
    {"SB", 1, 1, 1, 1}, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE,  // 0-7
    ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE,            // 8-15
    ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE,            // 16-23
    ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE,            // 24-31
    {"HB", 0, 0, 0, 1},                                                                        // 32
    {"P0", 1, 1, 0, 0},                                                                        // 33
    {"P1", 1, 1, 0, 0},                                                                        // 34
    {"DP", 1, 0, 0, 0},                                                                        // 35
    {"AK", 1, 0, 0, 1},                                                                        // 36
    {"NK", 1, 0, 0, 1},                                                                        // 37
    {"TR", 0, 0, 0, 1},                                                                        // 38
    ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE, ROW_NONE,  // 39-47
};

tag_SBEt_port_ctrl SBEt_port_ctrl[SBE_PORTS];

// The locks are created on the first call only, while the rest of each port's state is reset on
// every call. Socket handles are forgotten here, not closed, so on a repeated call SBEt_remove has
// to come first.
BOOL SBEt_init() {
  static BOOL made = FALSE;
  if (!made) {
    InitializeCriticalSection(&cs_sbe, 0);
    for (tag_SBEt_port_ctrl& p : SBEt_port_ctrl) InitializeCriticalSection(&p.cs_port, 0);
    made = TRUE;
  }
  for (tag_SBEt_port_ctrl& p : SBEt_port_ctrl) {
    const CRITICAL_SECTION cs = p.cs_port;
    memset(&p.rx_ctrl, 0, sizeof p.rx_ctrl);
    p.socket = SBE_NO_SOCKET;
    // 255 stands until SBEt_setup gives the port its own id, which then goes into each frame sent.
    p.id = 255;
    memset(p._tx_buffer, 0, sizeof p._tx_buffer);
    // The list is a stack filled in descending order: entry 31 holds handle 0, so the first
    // SBEt_open after a reset gets buffer 0.
    for (WORD i = 0; i < SBE_TXBUF_COUNT; ++i) p.SbeTxBuffreelist[i] = static_cast<WORD>(SBE_TXBUF_COUNT - 1 - i);
    // This is the number of free handles and also the index just past the stack's top; 0 means
    // that every buffer is out.
    p.SbeTxBuftop = SBE_TXBUF_COUNT;
    p.primary_station_state = SBEPS_UNKNOWN;
    p.cs_port = cs;
  }
  return TRUE;
}

// A port number outside the table selects the module lock, so SBE_PORTS or above is a valid
// argument here. Lock and unlock must be given the same number, and SBEt_init must have run before
// either.
void SBEt_lock(WORD port) { EnterCriticalSection(port < SBE_PORTS ? &SBEt_port_ctrl[port].cs_port : &cs_sbe); }
void SBEt_unlock(WORD port) { LeaveCriticalSection(port < SBE_PORTS ? &SBEt_port_ctrl[port].cs_port : &cs_sbe); }

BOOL SBEt_setup(WORD port, DWORD address, DWORD id) {
  if (port >= SBE_PORTS) return FALSE;
  tag_SBEt_port_ctrl& p = SBEt_port_ctrl[port];
  char text[40];
  MySnprintf(text, sizeof text, "%d.%d.%d.%d:%s", static_cast<int>((address >> 24) & 0xFF),
             static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 8) & 0xFF),
             static_cast<int>(address & 0xFF), "8004");
  // Only the low byte is kept, and it is stored even when the install below fails.
  p.id = static_cast<BYTE>(id);
  // The old handle is given up before the new one is requested, so after a failed set-up the port
  // has no socket at all and SBEt_send refuses its frames.
  if (p.socket != SBE_NO_SOCKET) {
    TCPIPUninstall2(p.socket);
    p.socket = SBE_NO_SOCKET;
  }
  WORD handle = SBE_NO_SOCKET;
  if (TCPIPInstall(0, text, nullptr, 0, 0, &handle, 0) != COMERR_OK) {
    // A failed install may still have filled in a handle. It is returned here, and the range test
    // skips the SBE_NO_SOCKET start value.
    if (handle < COMTCPIP_HANDLES) TCPIPUninstall2(handle);
    return FALSE;
  }
  p.socket = handle;
  return TRUE;
}

// Calling this on a port without a socket does nothing. The station state, the id and the free
// list stay as they are; SBEt_init resets them.
void SBEt_remove(WORD port) {
  if (port >= SBE_PORTS) return;
  tag_SBEt_port_ctrl& p = SBEt_port_ctrl[port];
  if (p.socket != SBE_NO_SOCKET) TCPIPUninstall2(p.socket);
  p.socket = SBE_NO_SOCKET;
}

// ---- Debug dump ----

namespace {

// Hides routine traffic from the trace unless its verbosity bit is set: 0x40 shows the two
// patterns at offset 5, 0x08 the other ones. Each length test covers the last byte compared, for
// instance 5 + 7 = 12 for the first pattern, so a short frame is never read past its end.
bool dump_suppressed(const BYTE* f, DWORD n) {
  const WORD verbosity = debug_output_verbosity;
  if (!(verbosity & 0x40)) {
    static const BYTE page1[] = {0x01, 0x00, 0x00, 0xFF, 0xCC, 0x01, 0x04};
    static const BYTE page0[] = {0x01, 0x00, 0x00, 0xFF, 0xC4, 0x01};
    if (n >= 12 && memcmp(f + 5, page1, sizeof page1) == 0) return true;
    if (n >= 11 && memcmp(f + 5, page0, sizeof page0) == 0) return true;
  }
  if (!(verbosity & 0x08)) {
    if (n >= 15 && f[0] == 0 && f[1] == 0x0D && f[2] == 0 && f[3] == 0x07 && f[4] == 0 && f[6] == 0 && f[7] == 0 &&
        f[9] == 0x83 && f[10] == 0x01 && f[11] == 0x1F && f[12] == 0xFF && f[13] == 0 && f[14] == 0x01)
      return true;
    // This matches the frame built by SBEt_tx_device_type_reply: 14 bytes, so 0x0C and 0x06 in the
    // length fields, then 04 at offset 9 and 1F FF 1F from offset 11. Offsets 5 and 10 are skipped
    // because they hold the port's id.
    if (n >= 14 && f[0] == 0 && f[1] == 0x0C && f[2] == 0 && f[3] == 0x06 && f[4] == 0 && f[6] == 0 && f[7] == 0 &&
        f[9] == 0x04 && f[11] == 0x1F && f[12] == 0xFF && f[13] == 0x1F)
      return true;
    // These are the starts of a DP, an AK, a heartbeat with one data byte and a P1, in that order.
    // The fifth byte is the message type.
    static const BYTE starts[4][5] = {{0, 6, 0, 0, 0x23}, {0, 6, 0, 0, 0x24}, {0, 7, 0, 1, 0x20}, {0, 6, 0, 0, 0x22}};
    for (const auto& s : starts)
      if (n >= 5 && memcmp(f, s, 5) == 0) return true;
  }
  return false;
}

}  // namespace

// The bytes are taken as one frame beginning at offset 0. Offsets 0 and 2 print without a space so
// that each length field reads as one number: 00 0C 00 06 00 05 appears as "000c 0006 SB 05".
void SBE_print_message(const char* label, const BYTE* frame, DWORD length) {
  if (!debug_flag[SBE_DEBUG_FLAG] || !(debug_output_verbosity & 0x01) || dump_suppressed(frame, length)) return;
  dbg_printf("\n%s(%03d): ", label, static_cast<int>(length));
  for (DWORD i = 0; i < length; ++i) {
    if (i >= 500) {
      dbg_printf("\n%s(%03d): (print truncated)", label, static_cast<int>(length));
      return;
    }
    const BYTE b = frame[i];
    if (i == 0 || i == 2) dbg_printf("%02x", b);
    else if (i == 4 && b < SBE_MSG_TYPES) dbg_printf("%s ", SBE_msg_type_lookup[b].name);
    else if ((debug_output_verbosity & 0x04) && b >= 0x20 && b < 0x7F) dbg_printf("%c ", b);
    else dbg_printf("%02x ", b);
  }
}

// ---- Transmit ----

COMERR SBEt_send(WORD socket, const BYTE* frame, WORD length) {
  // Reached for a port that was never set up, was removed, or whose last set-up failed.
  if (socket == SBE_NO_SOCKET) {
    REPORT_ERROR(RPT_SOFTWARE, "tx with null socket");
    return COMERR_NOTINSTALLED;
  }
  SBE_print_message("SBE TX", frame, length);
  WORD done = 0;
  // TCPIPSendBuffer may take only part of the data and reports the amount in size, so the loop
  // goes on from there. The time-out applies to each call, not to the whole frame. On an error the
  // first part of the frame may already be out.
  while (done < length) {
    WORD size = static_cast<WORD>(length - done);
    const COMERR r = TCPIPSendBuffer(socket, frame + done, &size, SBE_TX_TIMEOUT_MS, TRUE);
    done = static_cast<WORD>(done + size);
    if (r != COMERR_OK) return r;
    // Success without progress would otherwise keep this loop running for ever.
    if (size == 0) return COMERR_SNDTIMEOUT;
  }
  return COMERR_OK;
}

// Pops a handle off the free stack. Each handle obtained must go back through SBEt_close exactly
// once, because nothing else returns it.
WORD SBEt_open(WORD port, BYTE** buffer, WORD* size) {
  if (port >= SBE_PORTS) return SBE_TXBUF_COUNT;
  tag_SBEt_port_ctrl& p = SBEt_port_ctrl[port];
  if (p.SbeTxBuftop == 0) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return SBE_TXBUF_COUNT;
  }
  const WORD h = p.SbeTxBuffreelist[--p.SbeTxBuftop];
  if (buffer) *buffer = p._tx_buffer[h].buffer + 8;
  if (size) *size = SBE_TXBUF_SIZE - 10;  // room left after the SB header bytes added on close
  return h;
}

// Builds the header around the data, sends the frame and pushes the handle back, whether or not
// the frame was built or sent. Only a port or handle out of range returns before the push. FALSE
// therefore does not mean that the caller still owns the buffer.
BOOL SBEt_close(WORD port, WORD handle, BYTE msg_type, const BYTE* data, WORD length) {
  if (port >= SBE_PORTS || handle >= SBE_TXBUF_COUNT) return FALSE;
  tag_SBEt_port_ctrl& p = SBEt_port_ctrl[port];
  SBE_TXBUF& t = p._tx_buffer[handle];
  BYTE* f = t.buffer;
  BOOL built = TRUE;
  DWORD n = 8;
  // The longest SB data, 1012 bytes, makes a frame of 1022 bytes, which fits the 1024-byte buffer.
  if (length > SBE_TXBUF_SIZE - 12) built = FALSE;
  else if (msg_type == SBEM_SB) {
    if (length == 0) built = FALSE;
    else {
      // The data may lie in this buffer's own data area at offset 8, where the next lines write.
      // Without the copy, the inserted bytes would overwrite data not yet moved.
      BYTE copy[SBE_TXBUF_SIZE];
      memcpy(copy, data, length);
      f[8] = 0x01;
      // The port's id goes in after the first data byte, so callers pass the command without it.
      // Data 04 1F FF 1F becomes 01 04 id 1F FF 1F, and n is 4 + 10 = 14.
      f[9] = copy[0];
      f[10] = p.id;
      memcpy(f + 11, copy + 1, static_cast<size_t>(length - 1));
      n = static_cast<DWORD>(length) + 10;
    }
  } else if (msg_type == SBEM_HB) {
    // memmove is needed since the source may be this same area.
    if (length) memmove(f + 8, data, length);
    n = static_cast<DWORD>(length) + 8;
  } else if (msg_type < SBEM_AK || msg_type > 39) {
    built = FALSE;
  }
  BOOL sent = FALSE;
  if (built) {
    f[4] = msg_type;
    f[5] = p.id;
    f[6] = 0;
    f[7] = 0;
    // Both length fields derive from the full size n: with n = 14 they are 12 and 6. Their
    // constant difference of 6 is what the receiver checks in SBER_D2.
    f[0] = static_cast<BYTE>((n - 2) >> 8);
    f[1] = static_cast<BYTE>(n - 2);
    f[2] = static_cast<BYTE>((n - 8) >> 8);
    f[3] = static_cast<BYTE>(n - 8);
    t.msg_type = msg_type;
    sent = SBEt_send(p.socket, f, static_cast<WORD>(n)) == COMERR_OK;
  }
  p.SbeTxBuffreelist[p.SbeTxBuftop++] = handle;
  return sent;
}

namespace {

// Opens and closes a buffer in one step, so the fixed-frame senders below never hold a handle.
BOOL send_frame(WORD port, BYTE msg_type, const BYTE* data, WORD length) {
  BYTE* area = nullptr;
  WORD size = 0;
  const WORD h = SBEt_open(port, &area, &size);
  if (h >= SBE_TXBUF_COUNT) return FALSE;
  return SBEt_close(port, h, msg_type, data, length);
}

}  // namespace

BOOL SBEt_tx_table_request(WORD port) { return send_frame(port, SBEM_TR, nullptr, 0); }

// The last state seen by the receiver shapes the frame: no data while it is unknown, one byte 1
// when online, one byte 0 when offline. The BOOL argument is not used.
BOOL SBEt_tx_heartbeat(WORD port, BOOL) {
  if (port >= SBE_PORTS) return FALSE;
  const BYTE state = SBEt_port_ctrl[port].primary_station_state;
  const BYTE flag = state == SBEPS_ONLINE ? 1 : 0;
  return send_frame(port, SBEM_HB, &flag, state == SBEPS_UNKNOWN ? 0 : 1);
}

BOOL SBEt_tx_device_type_reply(WORD port) {
  const BYTE data[] = {0x04, 0x1F, 0xFF, 0x1F};
  return send_frame(port, SBEM_SB, data, sizeof data);
}

BOOL SBEt_tx_description_request(WORD port, BOOL dst, WORD index) {
  // The caller's index counts from 0, the wire from 1: index 300 is sent as 301, bytes 01 2D.
  const WORD i = static_cast<WORD>(index + 1);
  const BYTE data[] = {0x0C, 0x18, 0x01, static_cast<BYTE>(dst ? 1 : 0), static_cast<BYTE>(i >> 8),
                       static_cast<BYTE>(i)};
  return send_frame(port, SBEM_SB, data, sizeof data);
}

// The level goes out as a bit mask, of which only the low three index bits count: level 2 gives
// 0x04. Destination and source are sent counting from 1 with 12 bits each, the two upper nibbles
// sharing one byte. Destination index 299 and source index 9 give 2C 10 0A. One-based numbers
// above 4095 would lose their upper bits.
BOOL SBEt_tx_take(WORD port, BOOL take, WORD dst_index, WORD src_index, BYTE level_index) {
  const WORD d = static_cast<WORD>(dst_index + 1);
  const WORD s = static_cast<WORD>(src_index + 1);
  const BYTE data[] = {static_cast<BYTE>(take ? 0x01 : 0x09), static_cast<BYTE>(1u << (level_index & 7)),
                       static_cast<BYTE>(d), static_cast<BYTE>(((d >> 8) & 0x0F) << 4 | ((s >> 8) & 0x0F)),
                       static_cast<BYTE>(s)};
  return send_frame(port, SBEM_SB, data, sizeof data);
}

BOOL SBEt_tx_ack(WORD port, BOOL ack) { return send_frame(port, ack ? SBEM_AK : SBEM_NK, nullptr, 0); }

// ---- Receive ----

namespace {

// The frame under way is complete: hand an SB command on when it is whole and fits.
void frame_complete(WORD port, SBERXBUFCTL* rx, SBE_RX_FNC rx_fnc) {
  if (rx->msgtype != SBEM_SB) {
    if (SBE_msg_type_lookup[rx->msgtype].ack) SBEt_tx_ack(port, TRUE);
    return;
  }
  const BYTE* d = rx->buffer;
  const bool whole = rx->dlen <= SBE_RXBUF_SIZE;
  // The order matters: the test for 2 bytes must come before d[1] is read for the header length.
  if (!whole || rx->dlen < 2 || rx->dlen < sb_header_length(d[1])) {
    ++rx->dropped;
    if (debug_flag[SBE_DEBUG_FLAG])
      dbg_printf("\nSBE: rx frame dropped: dlen=%u ", static_cast<unsigned>(rx->dlen));
  } else {
    const BYTE cc1 = static_cast<BYTE>(d[1] & 0x0F);
    const BYTE hdr = sb_header_length(d[1]);
    // The payload pointer refers to the receive buffer itself, which the next SB frame overwrites.
    // A handler that needs the data later must copy it. The length is 0 when the frame holds just
    // its header.
    rx->sbus_data[0].ptr = rx->buffer + hdr;
    rx->sbus_data[0].length = static_cast<WORD>(rx->dlen - hdr);
    if (rx_fnc)
      rx_fnc(port, d[2], cc1, cc1 == 0x0C ? d[3] : 0, rx->buffer + hdr, static_cast<int>(rx->dlen - hdr),
             (d[1] >> 6) & 1);
  }
  SBEt_tx_ack(port, TRUE);
}

}  // namespace

// Takes any slice of the stream, from one byte to several frames, since all progress is kept in
// rx. The port must be below SBE_PORTS, because it indexes the port table here without a test;
// SBEt_get_message checks it first.
WORD SBEt_rx_feed(WORD port, SBERXBUFCTL* rx, const BYTE* data, DWORD length, SBE_RX_FNC rx_fnc, SBE_TX_FNC tx_fnc,
                  DWORD* tail) {
  WORD frames = 0;
  DWORD after = 0;
  for (DWORD i = 0; i < length; ++i) {
    const BYTE b = data[i];
    ++after;
    switch (rx->state) {
      case SBER_IDLE:
      case SBER_M1:
        rx->mlen = static_cast<WORD>(b << 8);
        rx->state = SBER_M2;
        break;
      case SBER_M2:
        rx->mlen = static_cast<WORD>(rx->mlen | b);
        rx->state = SBER_D1;
        break;
      case SBER_D1:
        rx->dlen = static_cast<WORD>(b << 8);
        rx->state = SBER_D2;
        break;
      case SBER_D2:
        rx->dlen = static_cast<WORD>(rx->dlen | b);
        // The subtraction is done in int, so a data length larger than the frame length gives a
        // negative number and fails the test. Lengths 12 and 6 pass. On a mismatch the four bytes
        // are discarded and the next byte starts a new header.
        rx->state = static_cast<BYTE>(rx->mlen - rx->dlen == 6 ? SBER_MTYPE : SBER_IDLE);
        break;
      case SBER_MTYPE: {
        rx->msgtype = b;
        rx->dncount = rx->dlen;
        rx->upcount = 0;
        // The range test comes first because it guards the table lookups after it. Types with a
        // data field must have data and the others must have none, so only SB frames reach
        // SBER_DATA.
        if (b >= SBE_MSG_TYPES || (SBE_msg_type_lookup[b].data_field && rx->dlen == 0) ||
            (!SBE_msg_type_lookup[b].data_field && rx->dlen > 0)) {
          rx->state = SBER_IDLE;
          break;
        }
        if (b == SBEM_P0) SBEt_port_ctrl[port].primary_station_state = SBEPS_OFFLINE;
        else if (b == SBEM_P1) SBEt_port_ctrl[port].primary_station_state = SBEPS_ONLINE;
        else if ((b == SBEM_DP || b == SBEM_AK || b == SBEM_NK) && tx_fnc) tx_fnc(port, b);
        else if (b == SBEM_SB) {
          // The buffer is rewound only for an SB frame, so the last command's bytes survive the
          // short frames between.
          rx->put = 0;
          rx->free = SBE_RXBUF_SIZE;
        }
        rx->state = SBER_FID;
        break;
      }
      case SBER_FID:
        rx->state = SBER_TPRT;
        break;
      case SBER_TPRT:
        rx->state = SBER_FPRT;
        break;
      case SBER_FPRT:
        if (rx->dlen > 0) {
          rx->state = SBER_DATA;
        } else {
          // With the present table this answers P0 and P1; an SB frame is answered in
          // frame_complete.
          if (SBE_msg_type_lookup[rx->msgtype].ack) SBEt_tx_ack(port, TRUE);
          rx->state = SBER_IDLE;
          ++frames;
          after = 0;
        }
        break;
      case SBER_DATA: {
        // Gather what fits; a longer frame is read to its end and dropped on completion.
        const DWORD want = rx->dncount;
        const DWORD avail = length - i;
        const DWORD take = want < avail ? want : avail;
        for (DWORD k = 0; k < take; ++k) {
          // With 1500 data bytes the first 1024 are stored and 476 are only counted, which keeps
          // the next header in step.
          if (rx->free > 0) {
            rx->buffer[rx->put++] = data[i + k];
            --rx->free;
          }
        }
        rx->upcount += take;
        rx->dncount -= take;
        // The loop header and the increment at its top already count one byte, hence the minus 1
        // in both lines.
        i += take - 1;
        after += take - 1;
        if (rx->dncount == 0) {
          frame_complete(port, rx, rx_fnc);
          rx->state = SBER_IDLE;
          ++frames;
          after = 0;
        }
        break;
      }
      default:
        rx->state = SBER_IDLE;
        break;
    }
  }
  if (tail) *tail = after;
  return frames;
}

// The first wait may use the whole budget; later ones last at most SBE_RX_MORE_MS each, so the
// rest of a frame is fetched in short steps. Callbacks and acknowledgements run inside this call,
// and the time they take is charged to the budget at the next reading.
COMERR SBEt_get_message(WORD port, SBERXBUFCTL* rx, SBE_RX_FNC rx_fnc, SBE_TX_FNC tx_fnc) {
  if (port >= SBE_PORTS) return COMERR_NOTINSTALLED;
  const WORD socket = SBEt_port_ctrl[port].socket;
  const DWORD budget = layered_ms(SBE_RX_BUDGET_MS);
  LONG stamp = 0;
  // Sets the starting stamp; the later calls each add the time since the previous one.
  exec_elapsed_time(&stamp);
  DWORD spent = 0;
  BOOL any = FALSE;
  DWORD wait = budget;
  BYTE chunk[2048];
  for (;;) {
    WORD size = sizeof chunk;
    const COMERR r = TCPIPReceiveBuffer(socket, chunk, &size, wait, TRUE);
    spent += static_cast<DWORD>(exec_elapsed_time(&stamp));
    if (r == COMERR_OK && size > 0) {
      any = TRUE;
      // Verbosity bit 0x02 turns this dump off. The chunk is dumped as received, so it may hold
      // several frames or begin inside one.
      if (!(debug_output_verbosity & 0x02)) SBE_print_message("SBE RX", chunk, size);
      DWORD tail = 0;
      const WORD frames = SBEt_rx_feed(port, rx, chunk, size, rx_fnc, tx_fnc, &tail);
      // Returns when no frame is under way, or when a frame was completed and at most one byte of
      // the next has arrived. That byte stays in rx for the next call.
      if (rx->state == SBER_IDLE || (frames > 0 && tail <= 1)) return COMERR_OK;
    } else if (r == COMERR_RCVTIMEOUT || (r == COMERR_OK && size == 0)) {
      // With a frame partly read, a time-out is no result yet: the loop waits again until the
      // budget is used up.
      if (rx->state == SBER_IDLE) return any ? COMERR_OK : COMERR_RCVTIMEOUT;
    } else if (r == 0x80000 || r == COMERR_CONNTIMEOUT) {
      // The partial frame is given up here, as bytes received later would otherwise be appended to
      // it.
      rx->state = SBER_IDLE;
      return r;
    } else {
      // A task being ended (its router removed) gives up a call that keeps failing, as
      // a connect that is refused does, instead of trying again for the whole budget.
      if (spent >= budget || exec_own_task_delete_pending()) return r;
      Sleep(layered_ms(SBE_RX_MORE_MS));  // another error: try again shortly
      spent += static_cast<DWORD>(exec_elapsed_time(&stamp));
    }
    if (spent >= budget) return any ? COMERR_OK : COMERR_RCVTIMEOUT;  // partial frame kept for the next call
    const DWORD left = budget - spent;
    const DWORD more = layered_ms(SBE_RX_MORE_MS);
    // The wait is cut to the time left: with 990 of 1000 ms spent it is 10, not 20.
    wait = more < left ? more : left;
  }
}
