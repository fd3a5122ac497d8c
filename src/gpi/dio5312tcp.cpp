// The 5312 devices' TCP frame link (see dio5312tcp.h).
#include "gpi/dio5312tcp.h"

#include <cstring>

#include "comm/tcpip/comtcpip.h"
#include "gpi/dio5312_internal.h"
#include "platform/crc16.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "system/option_globals.h"

DIO5312TCP_LINKPORT dio5312tcp_link_port[1];

namespace {

constexpr char kMagic[4] = {'K', 'M', 'V', 'I'};

DIO5312TCP_LINKPORT& lport() { return dio5312tcp_link_port[0]; }

bool debug() { return debug_flag[56]; }

WORD word_at(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

void event(WORD device_no, WORD ev, int line) {
  if (lport().notify) lport().notify(0, device_no, ev, line);
}

void dump(WORD socket, const char* dir, const BYTE* bytes, unsigned size) {
  if (!debug()) return;
  dbg_printf("\n5312TCP[%d] %s(%03u):", static_cast<int>(socket), dir, size);
  for (unsigned i = 0; i < size; i++) dbg_printf("<%02x>", bytes[i]);
}

// A RESET for the device; a connected one is then sent every output again.
void reset(WORD device_no, int line) {
  event(device_no, DIO5312EVT_RESET, line);
  if (dio5312tcp_is_connected(0, device_no)) event(device_no, DIO5312EVT_RESETDONE, line);
}

// Bytes at the start of the buffer that cannot begin "KMVI": the offset of the first
// place where the magic (or a beginning of it at the very end) could start.
unsigned resync_offset(const BYTE* b, unsigned n, unsigned from) {
  for (unsigned i = from; i < n; i++) {
    const unsigned k = n - i < 4 ? n - i : 4;
    if (memcmp(b + i, kMagic, k) == 0) return i;
  }
  return n;
}

COMERR store(WORD device_no, const BYTE* frame, unsigned length) {
  DIO5312TCP_LINKPORT& p = lport();
  std::lock_guard<std::recursive_mutex> hold(p.cs_rx_buffer);
  const WORD next = static_cast<WORD>((p.rx_put_tcp + 1) % DIO5312TCP_RX_SLOTS);
  if (next == p.rx_get_tcp) {
    REPORT_ERROR(RPT_SOFTWARE, "Out of ROQ-TCP buffers");
    return DIO5312TCP_ERR_INVALID;
  }
  DIO5312TCP_BUFCTRL& slot = p.rx_buffer_tcp[next];
  memcpy(&slot, frame, length);
  slot.device_no = device_no;
  p.rx_put_tcp = next;
  event(device_no, DIO5312EVT_RXMSG, __LINE__);
  return 0;
}

// Takes the frames at the start of the device's buffer; keeps an incomplete one.
COMERR take_frames(WORD device_no) {
  DIO5312TCP_LINK& d = lport().device[device_no];
  BYTE* b = d.rx_assembly;
  unsigned n = d.rx_count, at = 0;
  COMERR result = 0;
  while (at < n) {
    if (d.rx_skipping) {
      at = resync_offset(b, n, at);
      if (n - at < 4) break;  // nothing, or only the beginning of a magic yet
      d.rx_skipping = FALSE;
    }
    if (memcmp(b + at, kMagic, n - at < 4 ? n - at : 4) != 0) {
      reset(device_no, __LINE__);
      result = DIO5312TCP_ERR_INVALID;
      d.rx_skipping = TRUE;
      at++;
      continue;
    }
    if (n - at < DIO5312TCP_HEADER_SIZE) {
      if (debug())
        dbg_printf("\n5312TCP[%d] dev=%d pktlen=%u (incomplete) ", static_cast<int>(d.socket),
                   static_cast<int>(device_no), n - at);
      break;
    }
    const BYTE* f = b + at;
    const WORD tcplen = word_at(f + 5);
    // The header is checked as soon as it is in, so a damaged length cannot swallow the
    // frames behind it. A reset frame is taken whatever its CRCs hold.
    const bool reset_frame = f[4] == DIO5312TCP_CMD_RESET;
    bool invalid = tcplen > DIO5312TCP_MAX_TCPDATA;
    if (!invalid && !reset_frame) invalid = ZEZ_CalculateCRC(f, 7, 0) != word_at(f + 7);
    if (invalid) {
      if (debug()) dbg_printf("\n5312TCP TCP header CRC error %x,%x", ZEZ_CalculateCRC(f, 7, 0), word_at(f + 7));
      reset(device_no, __LINE__);
      result = DIO5312TCP_ERR_INVALID;
      d.rx_skipping = TRUE;
      at++;
      continue;
    }
    const unsigned length = DIO5312TCP_HEADER_SIZE + tcplen;
    if (n - at < length) break;
    if (reset_frame) {
      if (debug()) dbg_printf("\n5312TCP[%d] dev=%d reset received ", static_cast<int>(d.socket), static_cast<int>(device_no));
      reset(device_no, __LINE__);
      at += length;
      continue;
    }
    if (!dio5312tcp_msg_valid(0, f) || f[4] != DIO5312TCP_CMD_MESSAGE || tcplen < DIO5312TCP_CTRL_SIZE ||
        word_at(f + 14) + DIO5312TCP_CTRL_SIZE != tcplen) {
      reset(device_no, __LINE__);
      result = DIO5312TCP_ERR_INVALID;
      d.rx_skipping = TRUE;
      at++;
      continue;
    }
    if (store(device_no, f, length) != 0) result = DIO5312TCP_ERR_INVALID;
    at += length;
  }
  if (at > n) at = n;
  memmove(b, b + at, n - at);
  d.rx_count = static_cast<WORD>(n - at);
  return result;
}

COMERR layer_send(WORD socket, const BYTE* frame, WORD length, DWORD timeout) {
  COMERR rc = 0;
  WORD sent = 0;
  while (sent < length) {
    WORD size = static_cast<WORD>(length - sent);
    rc = _TCPIPSendBuffer(socket, frame + sent, &size, timeout, TRUE, __FILE__, __LINE__);
    if (rc != 0 || size == 0) break;
    sent = static_cast<WORD>(sent + size);
  }
  return rc;
}

}  // namespace

void dio5312tcp_link_init() {
  DIO5312TCP_LINKPORT& p = lport();
  std::lock_guard<std::recursive_mutex> hold(p.cs_rx_buffer);
  p.rx_put_tcp = p.rx_get_tcp = 0;
  p.notify = nullptr;
  p.sender = layer_send;
  for (DIO5312TCP_LINK& d : p.device) {
    std::lock_guard<std::mutex> c(d.cs_connected);
    d.socket = 0xFFFF;
    d.connected = FALSE;
    d.ipaddress = 0;
    d.rx_count = 0;
    d.rx_skipping = FALSE;
    d.tcp_comled_handle = 0xFFFF;
  }
}

BOOL dio5312tcp_msg_valid(WORD, const BYTE* frame) {
  if (memcmp(frame, kMagic, 4) != 0) return FALSE;
  const WORD header = ZEZ_CalculateCRC(frame, 7, 0);
  if (header != word_at(frame + 7)) {
    if (debug()) dbg_printf("\n5312TCP TCP header CRC error %x,%x", header, word_at(frame + 7));
    return FALSE;
  }
  const WORD tcplen = word_at(frame + 5);
  if (tcplen > DIO5312TCP_MAX_TCPDATA) return FALSE;
  const WORD data = ZEZ_CalculateCRC(frame + DIO5312TCP_HEADER_SIZE, tcplen, 0);
  if (data != word_at(frame + 9)) {
    if (debug()) dbg_printf("\n5312TCP data CRC error %x,%x", data, word_at(frame + 9));
    return FALSE;
  }
  return TRUE;
}

WORD dio5312tcp_frame_complete(DIO5312TCP_BUFCTRL* frame) {
  const WORD data_length = frame->CtrlHeader.DataLength;
  if (data_length > DIO5312TCP_DATA_SIZE) return 0;
  DIO5312_TCPHEADER& h = frame->TcpHeader;
  memcpy(h.MagicNumber, kMagic, 4);
  h.Command = DIO5312TCP_CMD_MESSAGE;
  h.TCPDataLength = static_cast<WORD>(data_length + DIO5312TCP_CTRL_SIZE);
  h.HeaderCRC = ZEZ_CalculateCRC(&h, 7, 0);
  h.DataCRC = ZEZ_CalculateCRC(&frame->CtrlHeader, h.TCPDataLength, 0);
  return static_cast<WORD>(DIO5312TCP_HEADER_SIZE + h.TCPDataLength);
}

COMERR dio5312tcp_receive_bytes(WORD port_idx, WORD device_no, const BYTE* bytes, unsigned size) {
  if (port_idx != 0 || device_no >= DIO5312_DEVICES) return DIO5312TCP_ERR_INVALID;
  DIO5312TCP_LINK& d = lport().device[device_no];
  COMERR result = 0;
  while (size > 0) {
    // What stays after taking the frames is one incomplete frame (at most 271 bytes),
    // so there is always room for more.
    const unsigned room = DIO5312TCP_ASSEMBLY - d.rx_count;
    const unsigned take = size < room ? size : room;
    memcpy(d.rx_assembly + d.rx_count, bytes, take);
    d.rx_count = static_cast<WORD>(d.rx_count + take);
    bytes += take;
    size -= take;
    if (take_frames(device_no) != 0) result = DIO5312TCP_ERR_INVALID;
  }
  return result;
}

COMERR dio5312tcp_receive(WORD port_idx, DWORD timeout, WORD device_no) {
  if (port_idx != 0 || device_no >= DIO5312_DEVICES) return DIO5312TCP_ERR_INVALID;
  dio5312_count(32);
  DIO5312TCP_LINK& d = lport().device[device_no];
  COMERR rc = _TCPReceiveWait(d.socket, timeout, __FILE__, __LINE__);
  BYTE buffer[DIO5312TCP_ASSEMBLY];
  WORD size = 0;
  if (rc == 0) {
    size = sizeof buffer;
    rc = _TCPIPReadBuffer(d.socket, buffer, &size, timeout, TRUE, __FILE__, __LINE__);
    if (rc != 0 && rc != COMERR_SOCKET) {
      dbg_printf("\n5312TCP[%d] RX:dev=%d code=0x%02x ", static_cast<int>(d.socket), static_cast<int>(device_no),
                 static_cast<unsigned>(rc));
      size = 0;
      rc = 0;
    }
    // A readable socket that gives nothing has been closed by the device.
    if (rc == 0 && size == 0) rc = COMERR_SOCKET;
  }
  if (rc == COMERR_SOCKET) {
    dio5312tcp_connected(port_idx, device_no, FALSE);
    return rc;
  }
  if (rc != 0) return rc;
  dio5312tcp_connected(port_idx, device_no, TRUE);
  dump(d.socket, "RX", buffer, size);
  return dio5312tcp_receive_bytes(port_idx, device_no, buffer, size);
}

void dio5312tcp_connected(WORD port_idx, WORD device_no, BOOL status) {
  if (port_idx != 0 || device_no >= DIO5312_DEVICES) return;
  DIO5312TCP_LINK& d = lport().device[device_no];
  BOOL was;
  {
    std::lock_guard<std::mutex> c(d.cs_connected);
    was = d.connected;
    d.connected = status;
  }
  if (was == status) return;
  dbg_printf("\n5312 device %d TCP Status: %s", static_cast<int>(device_no), status ? "Connected!" : "Not Connected!");
  if (status) {
    event(device_no, DIO5312EVT_RESETDONE, __LINE__);
  } else {
    d.rx_count = 0;
    d.rx_skipping = FALSE;
  }
}

BOOL dio5312tcp_is_connected(WORD port_idx, WORD device_no) {
  if (port_idx != 0 || device_no >= DIO5312_DEVICES) return FALSE;
  DIO5312TCP_LINK& d = lport().device[device_no];
  std::lock_guard<std::mutex> c(d.cs_connected);
  return d.connected;
}

void dio5312tcp_rx_lock(WORD) { lport().cs_rx_buffer.lock(); }
void dio5312tcp_rx_unlock(WORD) { lport().cs_rx_buffer.unlock(); }

BOOL dio5312tcp_receive_open(WORD port_idx, WORD* device_no, BYTE** message, WORD* length) {
  if (port_idx != 0) return FALSE;
  DIO5312TCP_LINKPORT& p = lport();
  std::lock_guard<std::recursive_mutex> hold(p.cs_rx_buffer);
  if (p.rx_put_tcp == p.rx_get_tcp) return FALSE;
  DIO5312TCP_BUFCTRL& slot = p.rx_buffer_tcp[(p.rx_get_tcp + 1) % DIO5312TCP_RX_SLOTS];
  *device_no = slot.device_no;
  *message = reinterpret_cast<BYTE*>(&slot.CtrlHeader);
  *length = slot.TcpHeader.TCPDataLength;
  return TRUE;
}

void dio5312tcp_receive_close(WORD port_idx) {
  if (port_idx != 0) return;
  DIO5312TCP_LINKPORT& p = lport();
  std::lock_guard<std::recursive_mutex> hold(p.cs_rx_buffer);
  if (p.rx_put_tcp == p.rx_get_tcp) {
    REPORT_ERROR(RPT_SOFTWARE, "No RX buffer found to release ");
    return;
  }
  p.rx_get_tcp = static_cast<WORD>((p.rx_get_tcp + 1) % DIO5312TCP_RX_SLOTS);
}

WORD dio5312tcp_rx_waiting(WORD port_idx) {
  if (port_idx != 0) return 0;
  DIO5312TCP_LINKPORT& p = lport();
  std::lock_guard<std::recursive_mutex> hold(p.cs_rx_buffer);
  return static_cast<WORD>((p.rx_put_tcp + DIO5312TCP_RX_SLOTS - p.rx_get_tcp) % DIO5312TCP_RX_SLOTS);
}

COMERR dio5312tcp_send_open(WORD port_idx, WORD device_no, BYTE** message, WORD* length) {
  dio5312_count(64);
  if (port_idx != 0 || device_no >= DIO5312_DEVICES) {
    dio5312_count(80);
    return DIO5312TCP_ERR_FULL;
  }
  DIO5312TCP_BUFCTRL& f = lport().device[device_no].tx_buffer_tcp;
  memset(&f, 0, sizeof f);
  *message = reinterpret_cast<BYTE*>(&f.CtrlHeader);
  *length = DIO5312TCP_MAX_TCPDATA;
  return 0;
}

void dio5312tcp_send_close(WORD port_idx, WORD device_no, DWORD timeout) {
  if (port_idx != 0 || device_no >= DIO5312_DEVICES) return;
  if (!dio5312tcp_is_connected(port_idx, device_no)) return;
  DIO5312TCP_LINK& d = lport().device[device_no];
  const WORD length = dio5312tcp_frame_complete(&d.tx_buffer_tcp);
  if (length == 0) {
    REPORT_ERROR(RPT_SOFTWARE, "TX buffer overrun");
    return;
  }
  const BYTE* frame = reinterpret_cast<const BYTE*>(&d.tx_buffer_tcp);
  dump(d.socket, "TX", frame, length);
  if (lport().sender && lport().sender(d.socket, frame, length, timeout) == COMERR_SNDTIMEOUT)
    dio5312tcp_connected(port_idx, device_no, FALSE);
}
