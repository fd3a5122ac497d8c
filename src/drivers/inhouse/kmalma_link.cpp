// The alarm network's link layer: the serial event handler's receiver and sender, the
// transmit ring filled by the port task, and the poll watchdog.
#include <cstring>

#include "comm/serial/comasync.h"
#include "drivers/inhouse/kmalma.h"
#include "exec/exec.h"
#include "platform/crc16.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/timebase.h"
#include "system/option_globals.h"

const BYTE kmalma_message_length[7] = {15, 17, 5, 15, 4, 0, 0};
const BYTE kmalma_rand_table[64] = {1, 7, 4, 0, 9, 4, 8, 8, 2, 4, 5, 5, 1, 7, 1, 1, 5, 2, 7, 6, 1, 4,
                                    2, 3, 2, 2, 1, 6, 8, 5, 7, 6, 1, 8, 9, 2, 7, 9, 5, 4, 3, 1, 2, 3,
                                    3, 4, 1, 1, 3, 8, 7, 4, 2, 7, 7, 9, 3, 1, 9, 8, 6, 5, 0, 7};

namespace kmalma {
namespace {

constexpr WORD KMALMA_LINK_TASK_NONE = 256;

int kmalma_link_next(int slot) { return (slot + 1) % KMALMA_RING; }

bool kmalma_link_has_address(const ADDRESS& a) { return a.line != 0xFF && a.addr != 0xFF; }

void kmalma_link_wake(const KMALMA_LINK& port) {
  const WORD task = link_task(port);
  if (task < KMALMA_LINK_TASK_NONE) exec_message_wake(task);
}

void kmalma_link_tx_events(const KMALMA_LINK& port, bool on) {
  AsyncEnableInterrupt(port.logical_port, 2, on ? 2 : 0);
}

// ---- Echo ----

// Every byte the link puts on the line: a line that echoes brings it back in order,
// however late. When the bytes kept fill up, the oldest ones are not coming back.
void kmalma_link_send(KMALMA_LINK& port, BYTE b) {
  AsyncSendChar(port.logical_port, b);
  if (port._tx_echo_count >= KMALMA_ECHO_SIZE) port._tx_echo_count = 0;
  const int at = (port._tx_echo_get + port._tx_echo_count) % KMALMA_ECHO_SIZE;
  port._tx_echo[at] = ECHO_BYTE{b, port._tx_frame};
  ++port._tx_echo_count;
}

// The number of our frame whose byte `c` is, heard back; -1 for a byte we did not send
// (or no longer know): then the bytes kept are not coming back, and the frame being
// received is not known as one of ours.
int kmalma_link_echo_of(KMALMA_LINK& port, BYTE c) {
  if (port._tx_echo_count == 0) return -1;
  if (port._tx_echo[port._tx_echo_get].byte == KMALMA_END && c != KMALMA_END) {
    // A station that took our frame as whole at its checksum may talk before our end
    // byte is back: that byte is looked for apart, and the bytes after it compared.
    port._tx_echo_get = (port._tx_echo_get + 1) % KMALMA_ECHO_SIZE;
    --port._tx_echo_count;
    port._rx_end_due = TRUE;
    if (port._tx_echo_count == 0) return -1;
  }
  const ECHO_BYTE e = port._tx_echo[port._tx_echo_get];
  if (e.byte != c) {
    port._tx_echo_count = 0;
    port._rx_echo_frame = -1;
    return -1;
  }
  port._tx_echo_get = (port._tx_echo_get + 1) % KMALMA_ECHO_SIZE;
  --port._tx_echo_count;
  return e.frame;
}

// ---- Sending ----

void kmalma_link_tx_reset(KMALMA_LINK& port) {
  port._tx_dncount = -1;
  port._tx_upcount = 0;
  port._tx_byte = 0;
  port._tx_get1 = port._tx_put.load();  // queued frames are lost
  port._tx_get2 = KMALMA_NONE;
  port._tx_old_get = KMALMA_NONE;
  port._tx_state = TXS_IDLE;
  port.new_device = KMALMA_NO_DEVICE;
  kmalma_link_tx_events(port, false);
}

// A reset the task asked for: the transmitter, the receiver, and the receive ring
// back to the last published frame.
void kmalma_link_apply_reset_request(KMALMA_LINK& port) {
  if (!port.handler_reset_request.exchange(false)) return;
  kmalma_link_tx_reset(port);
  port._rx_state = RXS_IDLE;
  port._rx_put1 = port._rx_put2.load();
  port._rx_old_put = port._rx_put1;
}

void kmalma_link_send_link(KMALMA_LINK& port, BYTE cls) {
  port._tx_get2 = port._tx_get1.load();
  port._tx_get1 = KMALMA_LINK_BUFFER;
  port._tx_checksum = 0;
  port._tx_upcount = 0;
  port._tx_byte = 0;
  port._rx_character_echo = FALSE;
  TXBUFFER& b = port._tx_buf[KMALMA_LINK_BUFFER];
  const KMALMA_LINKDEV* local = link_device(port.local_device_index);
  int n = 0;
  b.buffer[n++] = KMALMA_START;
  if (port.mst_addr.line != 0xFF) b.buffer[n++] = port.mst_addr.line;
  b.buffer[n++] = port.mst_addr.addr;
  if (cls == KMALMA_DISCREP) {
    if (port.mst_addr.line != 0xFF) b.buffer[n++] = port.mst_addr.line;
    b.buffer[n++] = 0x00;
  } else {
    if (local->addr.line != 0xFF) b.buffer[n++] = local->addr.line;
    b.buffer[n++] = local->addr.addr;
  }
  b.buffer[n++] = cls;
  if (cls == KMALMA_ADDRREQ || cls == KMALMA_DISCREP) {
    const KMALMA_LINKDEV* named = cls == KMALMA_DISCREP ? local : link_device(port.new_device);
    for (int i = 0; i < 11; ++i) b.buffer[n++] = named ? static_cast<BYTE>(named->name[i]) : ' ';
  }
  b.bytecount = static_cast<WORD>(n + 3);
  port._tx_dncount = b.bytecount - 1;
  ++port._tx_frame;
  kmalma_link_send(port, b.buffer[0]);
  port._tx_upcount = 1;
  kmalma_link_tx_events(port, true);
}

void kmalma_link_send_ring(KMALMA_LINK& port) {
  port._tx_old_get = port._tx_get1.load();
  const int slot = kmalma_link_next(port._tx_get1.load());
  port._tx_get1 = slot;
  port._tx_dncount = port._tx_buf[slot].bytecount - 1;
  port._tx_checksum = 0;
  port._tx_byte = 0;
  port._rx_character_echo = FALSE;
  ++port._tx_frame;
  kmalma_link_send(port, KMALMA_START);
  port._tx_upcount = 1;
  kmalma_link_tx_events(port, true);
}

bool kmalma_link_ring_holds(const KMALMA_LINK& port) { return port._tx_get1.load() != port._tx_put.load(); }

void kmalma_link_tx_complete(KMALMA_LINK& port) {
  const int state = port._tx_state.load();
  if (state == TXS_IDLE) return;
  if (port._tx_get2.load() != KMALMA_NONE) {
    port._tx_get1 = port._tx_get2.load();
    port._tx_get2 = KMALMA_NONE;
  }
  if (state == TXS_RXPOL) {
    if (kmalma_link_ring_holds(port)) {
      kmalma_link_send_ring(port);
    } else {
      port._tx_state = TXS_TXPOL;
      kmalma_link_send_link(port, KMALMA_POLL);
    }
    return;
  }
  port._tx_state = TXS_IDLE;
  port._tx_dncount = -1;
  port._tx_upcount = 0;
  port._tx_old_get = KMALMA_NONE;
  kmalma_link_tx_events(port, false);
}

// Emits one byte, escaped: TRUE when the byte was consumed (a lone escape byte keeps
// it pending). `emitted` is what went on the line.
bool kmalma_link_encode(KMALMA_LINK& port, BYTE b, BYTE& emitted) {
  if (port._tx_byte != 0) {
    emitted = static_cast<BYTE>(port._tx_byte & 0x7F);
    port._tx_byte = 0;
    kmalma_link_send(port, emitted);
    return true;
  }
  if (b >= KMALMA_ESCAPE) {
    port._tx_byte = b;
    emitted = KMALMA_ESCAPE;
    kmalma_link_send(port, KMALMA_ESCAPE);
    return false;
  }
  emitted = b;
  kmalma_link_send(port, b);
  return true;
}

// ---- Receiving ----

void kmalma_link_drop(KMALMA_LINK& port) {
  port._rx_put1 = port._rx_old_put;
  port._rx_state = RXS_IDLE;
}

void kmalma_link_line_reset(KMALMA_LINK& port) {
  kmalma_link_tx_reset(port);
  port._rx_state = RXS_IDLE;
  // Only the last published frame stays for the task; the task trims its own index.
  port._rx_put1 = port._rx_put2.load();
  port._rx_old_put = port._rx_put1;
  if (port._rx_put2.load() != port._rx_get.load()) port.rx_trim_request = true;
}

void kmalma_link_abort(KMALMA_LINK& port) {
  if (port._tx_old_get != KMALMA_NONE) port._tx_get1 = port._tx_old_get;
  const int draw = (2 * static_cast<int>(read_timer_tick()) + port.dnp_rand_ctr) & 63;
  port.dnp_level = kmalma_rand_table[draw];
  port.dnp_rand_ctr = static_cast<BYTE>(port.dnp_rand_ctr + 1);
  port._tx_upcount = 0;
  port._tx_byte = 0;
  port._tx_dncount = -1;
  port._tx_state = TXS_IDLE;
  kmalma_link_tx_events(port, false);
}

void kmalma_link_rx_start(KMALMA_LINK& port) {
  // A start byte inside a frame abandons that frame: its buffer is taken again.
  if (port._rx_state != RXS_IDLE && port._rx_state != RXS_SKIP) port._rx_put1 = port._rx_old_put;
  port._rx_upcount = 0;
  port._rx_checksum = 0;
  port._rx_mask = 0;
  port._rx_state = RXS_TARGET;
  port._rx_old_put = port._rx_put1;
  const int slot = kmalma_link_next(port._rx_put1);
  if (slot == port._rx_get.load()) {
    // The task has not caught up: this frame is not received, the queued ones stay.
    port._rx_state = RXS_SKIP;
    return;
  }
  port._rx_put1 = slot;
  RXBUFFER& b = port._rx_buf[slot];
  b.tline = b.taddr = b.oline = b.oaddr = 0xFF;
}

void kmalma_link_rx_store(KMALMA_LINK& port, BYTE c) {
  if (port._rx_upcount < KMALMA_BUFFER_SIZE) {
    port._rx_buf[port._rx_put1].buffer[port._rx_upcount++] = c;
  } else {
    kmalma_link_drop(port);
  }
  port._rx_checksum = calculate_CRC(c, port._rx_checksum);
}

void kmalma_link_msg_handler(KMALMA_LINK& port) {
  RXBUFFER& b = port._rx_buf[port._rx_put1];
  KMALMA_LINKDEV* local = link_device(port.local_device_index);
  if (port._rx_checksum != 0 || !target(*local, b.tline, b.taddr)) {
    port._rx_put1 = port._rx_old_put;
    return;
  }
  const BYTE cls = b.buffer[0];
  switch (cls) {
    case KMALMA_ADDRREP:
      if (port.new_device != KMALMA_NO_DEVICE) {
        KMALMA_LINKDEV* dev = link_device(port.new_device);
        const BYTE line = b.buffer[1], addr = b.buffer[2];
        if (std::memcmp(b.buffer + 3, dev->name, 11) == 0) {
          if (line == 0 || addr == 0) {
            dev->addr = {0xFF, 0xFF};
          } else if (!kmalma_link_has_address(dev->addr)) {
            dev->addr = {line, addr};
          } else if (dev->addr.line != line || dev->addr.addr != addr) {
            dev->addr = {0xFF, 0xFF};
          }
          port.new_device = KMALMA_NO_DEVICE;
        } else if (dev->addr.line == line || dev->addr.addr == addr) {
          dev->addr = {0xFF, 0xFF};
        }
        kmalma_link_wake(port);
      }
      break;
    case KMALMA_DISCPOLL: {
      port.mst_addr = {b.oline, b.oaddr};
      const BYTE slot = b.buffer[1];
      if (local->addr.addr != 0xFF) {
        port.dnp_level = KMALMA_NO_SLOT;
      } else if (slot != 0 && slot != port.dnp_level) {
        port.dnp_level = KMALMA_NO_SLOT;
      } else if (port._tx_get2.load() != KMALMA_NONE) {
        kmalma_link_tx_reset(port);
      } else {
        port._tx_state = TXS_TXDNR;
        kmalma_link_send_link(port, KMALMA_DISCREP);
        port.new_device = port.local_device_index;
      }
      break;
    }
    case KMALMA_POLL:
      if (port._tx_dncount.load() >= 0) {
        kmalma_link_tx_reset(port);
        break;
      }
      port.dnp_level = KMALMA_NO_SLOT;
      port.mst_addr = {b.oline, b.oaddr};
      if (!target(*local, b.tline, b.taddr)) break;
      port._rx_timer = KMALMA_POLL_TIMEOUT_MS;
      if (port._tx_get1.load() == KMALMA_LINK_BUFFER) {
        kmalma_link_tx_reset(port);
      } else if (kmalma_link_ring_holds(port)) {
        port._tx_state = TXS_RXPOL;
        kmalma_link_send_ring(port);
      } else if (port.new_device == KMALMA_NO_DEVICE) {
        if (specific_target(*local, b.tline, b.taddr) && port._tx_get2.load() == KMALMA_NONE) {
          port._tx_state = TXS_TXPOL;
          kmalma_link_send_link(port, KMALMA_POLL);
        }
      } else {
        port._tx_state = TXS_TXDNQ;
        kmalma_link_send_link(port, KMALMA_ADDRREQ);
      }
      break;
    case KMALMA_APPL:
      b.bytecount = static_cast<WORD>(port._rx_upcount);
      port._rx_put2 = port._rx_put1;
      kmalma_link_wake(port);
      return;
    default:
      break;
  }
  port._rx_put1 = port._rx_old_put;
}

void kmalma_link_complete(KMALMA_LINK& port) {
  const RXBUFFER& b = port._rx_buf[port._rx_put1];
  port._rx_state = RXS_IDLE;
  if (b.taddr == 0xFF || (b.oaddr == 0xFF && port._tx_state.load() != TXS_TXDNR)) {
    port._rx_put1 = port._rx_old_put;
    return;
  }
  const KMALMA_LINKDEV* local = link_device(port.local_device_index);
  if (b.oaddr == local->addr.addr && (b.oline == 0xFF || b.oline == local->addr.line)) {
    // Our own frame heard back completes the frame being sent, unless it is the late
    // echo of an earlier frame, which its last transmit event completed.
    if (port._rx_echo_frame < 0 || port._rx_echo_frame == port._tx_frame) kmalma_link_tx_complete(port);
    port._rx_put1 = port._rx_old_put;
    return;
  }
  kmalma_link_msg_handler(port);
}

void kmalma_link_state(KMALMA_LINK& port, BYTE raw, BYTE c) {
  RXBUFFER& b = port._rx_buf[port._rx_put1];
  switch (port._rx_state) {
    case RXS_IDLE:
      kmalma_link_line_reset(port);
      break;
    case RXS_SKIP:
      break;
    case RXS_TARGET:
    case RXS_ORIGIN: {
      const bool tgt = port._rx_state == RXS_TARGET;
      port._rx_checksum = calculate_CRC(c, port._rx_checksum);
      if (c >= 0x81 && c <= 0xEF) {
        (tgt ? b.tline : b.oline) = c;
      } else if (c >= 0x01 && c <= 0x7F) {
        (tgt ? b.taddr : b.oaddr) = c;
        port._rx_state = tgt ? RXS_ORIGIN : RXS_PFX;
      } else if (c == 0x00 && !tgt) {
        port._rx_state = RXS_PFX;
      } else {
        kmalma_link_drop(port);
      }
      break;
    }
    case RXS_PFX:
      if (c >= KMALMA_ADDRREQ && c <= KMALMA_POLL) {
        kmalma_link_rx_store(port, c);
        port._rx_dncount = kmalma_message_length[c - KMALMA_ADDRREQ] - 1;
        port._rx_state = RXS_DEVMSG;
      } else if (c == KMALMA_APPL) {
        kmalma_link_rx_store(port, c);
        port._rx_dncount = -1;
        port._rx_state = RXS_APLMSG;
      }
      break;
    case RXS_DEVMSG:
      --port._rx_dncount;
      if (port._rx_dncount <= 0) {
        kmalma_link_complete(port);
      } else if (port._rx_dncount == 1) {
        kmalma_link_rx_store(port, c);
        if (port._rx_state == RXS_DEVMSG && b.buffer[0] == KMALMA_POLL &&
            !(port._tx_state.load() == TXS_IDLE &&
              !equal_target(b.tline, b.taddr, port.mst_addr.line, port.mst_addr.addr))) {
          kmalma_link_complete(port);
        }
      } else {
        kmalma_link_rx_store(port, c);
      }
      break;
    case RXS_APLMSG:
      if (raw == KMALMA_END) {
        kmalma_link_complete(port);
      } else {
        kmalma_link_rx_store(port, c);
      }
      break;
    default:
      break;
  }
}

}  // namespace

BOOL target(const KMALMA_LINKDEV& dev, BYTE line, BYTE addr) {
  if (line == 0xEF && addr == 0x7F) return TRUE;
  if (addr == dev.addr.addr) return line == 0xFF || line == dev.addr.line;
  return addr == 0x7F;
}

BOOL specific_target(const KMALMA_LINKDEV& dev, BYTE line, BYTE addr) {
  return addr == dev.addr.addr && (line == 0xFF || line == dev.addr.line);
}

BOOL equal_target(BYTE line1, BYTE addr1, BYTE line2, BYTE addr2) {
  return addr1 == addr2 && (line1 == 0xFF || line2 == 0xFF || line1 == line2);
}

void link_init(KMALMA_LINK& port, LPORT logical_port) {
  port.logical_port = logical_port;
  port._rx_get = 0;
  port._rx_put1 = 0;
  port._rx_put2 = 0;
  port._rx_old_put = 0;
  port._rx_upcount = 0;
  port._rx_dncount = 0;
  port._rx_mask = 0;
  port._rx_timer = 0;
  port._rx_checksum = 0;
  port._rx_state = RXS_IDLE;
  port._tx_put = 0;
  port._tx_get1 = 0;
  port._tx_get2 = KMALMA_NONE;
  port._tx_old_get = KMALMA_NONE;
  port._tx_byte = 0;
  port._tx_upcount = 0;
  port._tx_dncount = -1;
  port._rx_character_echo = FALSE;
  port._tx_checksum = 0;
  port._tx_state = TXS_IDLE;
  port._tx_echo_get = 0;
  port._tx_echo_count = 0;
  port._tx_frame = 0;
  port._rx_echo_frame = -1;
  port._rx_end_due = FALSE;
  port.handler_reset_request = false;
  port.rx_trim_request = false;
  std::memset(port._rx_buf, 0, sizeof port._rx_buf);
  std::memset(port._tx_buf, 0, sizeof port._tx_buf);
  for (RXBUFFER& b : port._rx_buf) b.tline = b.taddr = b.oline = b.oaddr = 0xFF;
  port.mst_addr = {0xFF, 0xFF};
  port.dnp_level = KMALMA_NO_SLOT;
  port.new_device = KMALMA_NO_DEVICE;
}

void receive(KMALMA_LINK& port, BYTE c) {
  kmalma_link_apply_reset_request(port);
  if (c == KMALMA_END && port._rx_end_due && port._rx_state == RXS_IDLE) {
    port._rx_end_due = FALSE;  // our end byte, back behind the next station's frame
    return;
  }
  const int echo = kmalma_link_echo_of(port, c);
  if (c == KMALMA_START) {
    if (echo >= 0) {
      // Our own start heard back: the frame being sent now waits for its echo; the
      // start of an earlier frame, however late, leaves it alone.
      if (port._tx_state.load() != TXS_IDLE && echo == port._tx_frame) port._rx_character_echo = TRUE;
    } else if (port._tx_state.load() != TXS_IDLE) {
      // The first start byte heard while a frame still has bytes to go is that frame's
      // own echo, however late it comes back (a busy line or a converter with a buffer
      // delays it): taking it for the next frame would stop ours before its checksum.
      const int left = port._tx_dncount.load();
      if (!port._rx_character_echo && left > 0) {
        port._rx_character_echo = TRUE;
      } else if (left < 4) {
        kmalma_link_tx_complete(port);
      } else {
        port._rx_character_echo = TRUE;
      }
    }
    kmalma_link_rx_start(port);
    port._rx_echo_frame = echo;
    return;
  }
  if (c == KMALMA_ABORT) {
    kmalma_link_abort(port);
    return;
  }
  // Our own byte heard back after its frame was taken as complete (the end byte of a
  // frame complete at its checksum) is not a stray byte on the line: it resets nothing.
  if (echo >= 0 && port._rx_state == RXS_IDLE) return;
  if (c == KMALMA_ESCAPE) {
    port._rx_mask = 0x80;
    return;
  }
  kmalma_link_state(port, c, static_cast<BYTE>(c | port._rx_mask));
  port._rx_mask = 0;
}

void receive_error(KMALMA_LINK& port) {
  kmalma_link_apply_reset_request(port);
  kmalma_link_line_reset(port);
}

void transmit_ready(KMALMA_LINK& port) {
  kmalma_link_apply_reset_request(port);
  const int dn = port._tx_dncount.load();
  BYTE emitted = 0;
  if (dn < 0) {
    kmalma_link_tx_events(port, false);
  } else if (dn == 0) {
    if (port._rx_character_echo) {
      kmalma_link_tx_events(port, false);
    } else {
      kmalma_link_tx_complete(port);
    }
  } else if (dn == 1) {
    kmalma_link_send(port, KMALMA_END);
    port._tx_dncount = 0;
  } else if (dn == 2 || dn == 3) {
    const BYTE b = static_cast<BYTE>(dn == 3 ? port._tx_checksum & 0xFF : port._tx_checksum >> 8);
    if (kmalma_link_encode(port, b, emitted)) port._tx_dncount = dn - 1;
  } else {
    const int slot = port._tx_get1.load();
    const BYTE b = port._tx_buf[slot].buffer[port._tx_upcount];
    if (kmalma_link_encode(port, b, emitted)) {
      port._tx_checksum = calculate_CRC(emitted, port._tx_checksum);
      port._tx_dncount = dn - 1;
      ++port._tx_upcount;
    }
  }
}

BOOL tx_write(KMALMA_LINK& port, const KMALMA_LINKDEV& dev, WORD to, WORD bytecount, const BYTE* bytes) {
  const LPORT lport = port.logical_port;
  if (bytecount == 0) return TRUE;
  // 0xFA and four address bytes come first: the frame must fit its buffer.
  if (bytecount > KMALMA_BUFFER_SIZE - 5) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (to > 1) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  const KMALMA_LINKDEV* local = link_device(port.local_device_index);
  if (local == nullptr) {
    std_printf("\nALM[%d] tx_write failed: local device not set up", lport);
    return TRUE;
  }
  const ADDRESS t = to == 1 ? dev.addr : port.mst_addr;
  if (t.line == 0xFF || t.line == 0 || t.addr == 0xFF || t.addr == 0) {
    std_printf("\nALM[%d] attempt to contact unknown device", lport);
    return FALSE;
  }
  const ADDRESS o = local->addr;
  if (o.line == 0xFF || o.line == 0 || o.addr == 0xFF || o.addr == 0) {
    std_printf("\nALM[%d] port not assigned ", lport);
    return FALSE;
  }
  const bool debug = debug_port(lport);
  const int get1 = port._tx_get1.load();
  const int pos = get1 == KMALMA_LINK_BUFFER ? port._tx_get2.load() : get1;
  if (pos == KMALMA_NONE) {
    if (debug) dbg_printf("\nALM[%d] txget=NULL", lport);
    return FALSE;
  }
  const int slot = kmalma_link_next(port._tx_put.load());
  if (slot == pos) {
    if (debug) dbg_printf("\nALM[%d] no tx buffers", lport);
    return FALSE;
  }
  TXBUFFER& b = port._tx_buf[slot];
  int n = 0;
  b.buffer[n++] = KMALMA_START;
  if (t.line >= 0x81 && t.line <= 0xEF) b.buffer[n++] = t.line;
  b.buffer[n++] = t.addr;
  if (o.line >= 0x81 && o.line <= 0xEF) b.buffer[n++] = o.line;
  b.buffer[n++] = o.addr;
  std::memcpy(b.buffer + n, bytes, bytecount);
  n += bytecount;
  b.bytecount = static_cast<WORD>(n + 3);
  port._tx_put = slot;
  if (debug) {
    dbg_printf("\nALM[%d] TX: ", lport);
    for (int i = 0; i < n; ++i) dbg_printf("%02x ", b.buffer[i]);
    dbg_printf("(CS1,CS2,SOM) ");
  }
  return TRUE;
}

int rx_next(KMALMA_LINK& port) {
  const int put2 = port._rx_put2.load();
  if (port.rx_trim_request.exchange(false)) {
    const int last = (put2 + KMALMA_RING - 1) % KMALMA_RING;
    if (port._rx_get.load() != put2) port._rx_get = last;
  }
  const int get = port._rx_get.load();
  return get == put2 ? -1 : kmalma_link_next(get);
}

void rx_consumed(KMALMA_LINK& port, int slot) { port._rx_get = slot; }

BOOL timeout_process(KMALMA_LINK& port, LONG elapsed) {
  int left = port._rx_timer.load();
  while (left > 0) {
    const int next = left - static_cast<int>(elapsed) > 0 ? left - static_cast<int>(elapsed) : 0;
    if (!port._rx_timer.compare_exchange_weak(left, next)) continue;
    if (next > 0) return FALSE;
    port._rx_get = port._rx_put2.load();
    port.handler_reset_request = true;
    kmalma_link_tx_events(port, false);
    return TRUE;
  }
  return FALSE;
}

bool debug_port(LPORT lport) { return debug_channel == 255 || debug_channel == lport; }

}  // namespace kmalma
