// The Pro-Bel byte layer: frame assembly into the receive ring, the transmit ring and
// its pump, ACK/NAK answers, the reader of the receive ring and the acknowledgement
// timer (see probel.h).
#include <cstring>

#include "comm/comled.h"
#include "comm/serial/comasync.h"
#include "drivers/router/probel.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "system/option_globals.h"

const BYTE probel_message_lengths[5] = {0, 2, 3, 3, 3};
BYTE probela_event[PROBEL_EVENTS] = {};

namespace {

constexpr int MASK = PROBEL_RING - 1;
constexpr LONG LED_ACTIVE_MS = 4000;
constexpr int DATA_DLE = 4;    // ML, multiplier, output, input
constexpr int DATA_RS485 = 3;  // multiplier, output, input

// Event counters of this layer.
enum : int {
  EV_RX_ERROR = 10,
  EV_RX_FULL = 11,
  EV_RX_ACCEPTED = 12,
  EV_RX_REJECTED = 13,
  EV_RX_ACK = 14,
  EV_RX_NAK = 15,
  EV_RX_BAD_CMD = 16,
  EV_RX_SHORT = 17,
  EV_RX_SKIPPED = 18,
  EV_TX_RESEND = 30,
  EV_TX_DROPPED = 31,
  EV_TX_FULL = 33,
};

void probel_frame_count(int event) { probel_count(event); }

int next(int position) { return (position + 1) & MASK; }

bool probel_frame_traced(const PROBEL_PORT& p) { return debug_channel == p.logical_port; }

bool probel_frame_dle(const PROBEL_PORT& p) { return p.driver->framing == PROBEL_FRAMING_DLE; }

// Abandons the frame being received: the write position goes back to the end of the
// last published frame, so frames already published stay readable.
void abandon(PROBEL_PORT& p, int state) {
  p.rx_put1.store(p.rx_put2.load());
  p.rx_state = state;
}

// Reserves the count position of a new frame; false (frame dropped) when the ring is full.
bool frame_start(PROBEL_PORT& p) {
  p.rx_put1.store(p.rx_put2.load());
  const int at = next(p.rx_put1.load());
  if (at == p.rx_get.load()) {
    probel_frame_count(EV_RX_FULL);
    return false;
  }
  p.rx_buf[at] = 0;
  p.rx_bcpos = at;
  p.rx_put1.store(at);
  p.rx_checksum = 0;
  p.rx_upcount = 0;
  return true;
}

// Stores, sums and counts one byte of the frame; false (frame dropped) when full.
bool frame_store(PROBEL_PORT& p, BYTE byte) {
  const int at = next(p.rx_put1.load());
  if (at == p.rx_get.load()) {
    probel_frame_count(EV_RX_FULL);
    return false;
  }
  p.rx_buf[at] = byte;
  p.rx_put1.store(at);
  p.rx_checksum = static_cast<BYTE>(p.rx_checksum + byte);
  ++p.rx_upcount;
  return true;
}

void wake_task(PROBEL_PORT& p) {
  MAILBOX_DATA value = {};
  if (p.ready) exec_mailbox_post(value, &p.rx_rdy);
}

bool transmitter_idle(const PROBEL_PORT& p) { return p.tx_get1.load() == p.tx_put1.load(); }

// ACK (true) or NAK: sent at once when the transmitter is idle, else after the frame.
void answer(PROBEL_PORT& p, bool ack) {
  const char state = p.tx_ack.load();
  if (transmitter_idle(p) && (state == PROBEL_ACK_NONE || state == PROBEL_ANSWER_DONE)) {
    p.tx_ack.store(ack ? PROBEL_ACK_DLE_SENT : PROBEL_NAK_DLE_SENT);
    AsyncSendChar(p.logical_port, PROBEL_DLE);
    AsyncEnableInterrupt(p.logical_port, ASYNC_TX_ENABLE, ASYNC_TX_ENABLE);
  } else {
    p.tx_ack.store(ack ? PROBEL_ACK_OWED : PROBEL_NAK_OWED);
  }
}

// DLE ETX inside a frame: the last two stored bytes are the count and the checksum.
void frame_end(PROBEL_PORT& p) {
  const int stored = p.rx_upcount;
  const int put = p.rx_put1.load();
  const BYTE count_byte = p.rx_buf[(put - 1) & MASK];
  // A frame must hold its command: a count of 0 would publish a frame without one, and
  // the reader would take the next frame's count for its command.
  const bool ok = stored >= 3 && count_byte == stored - 2 && p.rx_checksum == 0;
  p.rx_state = RXS_R_SOM;
  if (!ok) {
    probel_frame_count(EV_RX_REJECTED);
    abandon(p, RXS_R_SOM);
    answer(p, false);
    return;
  }
  const int last = (put - 2) & MASK;
  p.rx_buf[p.rx_bcpos] = count_byte;
  p.rx_put1.store(last);
  p.rx_put2.store(last);
  probel_frame_count(EV_RX_ACCEPTED);
  answer(p, true);
  wake_task(p);
}

void rx_byte_dle(PROBEL_PORT& p, BYTE byte) {
  if (p.rx_state == RXS_R_IDLE) {
    p.rx_state = RXS_R_SOM;
    p.rx_prev = byte;
    return;
  }
  int remembered = byte;
  if (p.rx_prev == PROBEL_DLE) {
    switch (byte) {
      case PROBEL_STX:
        if (p.rx_state == RXS_R_SOM) {
          if (frame_start(p)) p.rx_state = RXS_R_DATA;
        } else {
          abandon(p, RXS_R_SOM);
        }
        break;
      case PROBEL_ETX:
        if (p.rx_state == RXS_R_DATA)
          frame_end(p);
        else
          p.rx_state = RXS_R_SOM;
        break;
      case PROBEL_ACK:
        probel_frame_count(EV_RX_ACK);
        if (p.tx_timer.load() != 0)
          p.tx_timer.store(0);
        else
          abandon(p, RXS_R_SOM);
        break;
      case PROBEL_DLE:
        if (p.rx_state == RXS_R_DATA) {
          if (!frame_store(p, PROBEL_DLE)) abandon(p, RXS_R_SOM);
        } else {
          p.rx_state = RXS_R_SOM;
        }
        remembered = 0;  // the second DLE of a pair starts nothing
        break;
      case PROBEL_NAK:
        probel_frame_count(EV_RX_NAK);
        // An awaited ACK is only waited for further: the timer resends.
        if (p.tx_timer.load() == 0) abandon(p, RXS_R_SOM);
        break;
      default:
        abandon(p, RXS_R_SOM);
        break;
    }
  } else if (byte != PROBEL_DLE && p.rx_state == RXS_R_DATA) {
    if (!frame_store(p, byte)) abandon(p, RXS_R_SOM);
  }
  p.rx_prev = remembered;
}

void rx_byte_rs485(PROBEL_PORT& p, BYTE byte) {
  switch (p.rx_state) {
    case RXS_S_SOM:
      if (byte == PROBEL_SOM && frame_start(p)) p.rx_state = RXS_S_CMD;
      break;
    case RXS_S_CMD:
      if (byte < 1 || byte > 4) {
        probel_frame_count(EV_RX_BAD_CMD);
        abandon(p, RXS_S_SOM);
        break;
      }
      p.rx_dncount = probel_message_lengths[byte];
      if (frame_store(p, byte))
        p.rx_state = RXS_S_DATA;
      else
        abandon(p, RXS_S_SOM);
      break;
    default:
      if (p.rx_dncount > 0) {
        --p.rx_dncount;
        if (!frame_store(p, byte)) abandon(p, RXS_S_SOM);
        break;
      }
      if (((p.rx_checksum + byte) & 0x7F) == 0) {
        p.rx_buf[p.rx_bcpos] = static_cast<BYTE>(p.rx_upcount);
        p.rx_put2.store(p.rx_put1.load());
        probel_frame_count(EV_RX_ACCEPTED);
        p.rx_state = RXS_S_SOM;
        wake_task(p);
      } else {
        probel_frame_count(EV_RX_REJECTED);
        abandon(p, RXS_S_SOM);
      }
      break;
  }
}

}  // namespace

void probel_rx_byte(PROBEL_PORT& p, BYTE byte, BOOL error) {
  if (error) {
    // Only the frame in progress is lost: published frames stay for the task, and
    // rx_get, the task's own position, is never written here.
    probel_frame_count(EV_RX_ERROR);
    const int restart = probel_frame_dle(p) ? (p.rx_state == RXS_R_IDLE ? int{RXS_R_IDLE} : int{RXS_R_SOM}) : int{RXS_S_SOM};
    abandon(p, restart);
    if (probel_frame_dle(p)) p.rx_prev = 0;
    return;
  }
  if (probel_frame_dle(p))
    rx_byte_dle(p, byte);
  else
    rx_byte_rs485(p, byte);
}

void probel_tx_ready(PROBEL_PORT& p) {
  const LPORT lport = p.logical_port;
  if (!transmitter_idle(p)) {
    const int at = next(p.tx_get1.load());
    p.tx_get1.store(at);
    AsyncSendChar(lport, p.tx_buf[at]);
    return;
  }
  if (!probel_frame_dle(p)) {
    AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, 0);
    return;
  }
  switch (p.tx_ack.load()) {
    case PROBEL_ACK_DLE_SENT:
      AsyncSendChar(lport, PROBEL_ACK);
      p.tx_ack.store(PROBEL_ANSWER_DONE);
      break;
    case PROBEL_NAK_DLE_SENT:
      AsyncSendChar(lport, PROBEL_NAK);
      p.tx_ack.store(PROBEL_ANSWER_DONE);
      break;
    case PROBEL_ACK_OWED:
      AsyncSendChar(lport, PROBEL_DLE);
      p.tx_ack.store(PROBEL_ACK_DLE_SENT);
      break;
    case PROBEL_NAK_OWED:
      AsyncSendChar(lport, PROBEL_DLE);
      p.tx_ack.store(PROBEL_NAK_DLE_SENT);
      break;
    default:
      AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, 0);
      p.tx_ack.store(PROBEL_ACK_NONE);
      break;
  }
}

BOOL tx_write(PROBEL_PORT& p, int bytecount, const BYTE* bytes) {
  BYTE frame[PROBEL_RING];
  int n = 0;
  auto put = [&](BYTE b, bool stuffed) {
    if (n < PROBEL_RING) frame[n++] = b;
    if (stuffed && b == PROBEL_DLE && n < PROBEL_RING) frame[n++] = b;
  };
  BYTE sum = 0;
  if (probel_frame_dle(p)) {
    put(PROBEL_DLE, false);
    put(PROBEL_STX, false);
    for (int i = 0; i < bytecount; ++i) {
      put(bytes[i], true);
      sum = static_cast<BYTE>(sum + bytes[i]);
    }
    const BYTE count_byte = static_cast<BYTE>(bytecount);
    sum = static_cast<BYTE>(sum + count_byte);
    put(count_byte, true);
    put(static_cast<BYTE>(0 - sum), true);
    put(PROBEL_DLE, false);
    put(PROBEL_ETX, false);
  } else {
    put(PROBEL_SOM, false);
    for (int i = 0; i < bytecount; ++i) {
      put(bytes[i], false);
      sum = static_cast<BYTE>(sum + bytes[i]);
    }
    put(static_cast<BYTE>((0 - sum) & 0x7F), false);
  }
  // Free space: every position after tx_put1 up to (not including) tx_get1.
  const int put1 = p.tx_put1.load();
  const int free_bytes = (p.tx_get1.load() - put1 - 1) & MASK;
  if (n > free_bytes) {
    probel_frame_count(EV_TX_FULL);
    return FALSE;
  }
  const int first = next(put1);
  int at = put1;
  for (int i = 0; i < n; ++i) {
    at = next(at);
    p.tx_buf[at] = frame[i];
  }
  p.tx_put2.store(first);
  p.tx_put1.store(at);
  if (probel_frame_traced(p)) {
    if (probel_frame_dle(p))
      dbg_printf("\nPRB[%02d] TX: ---- ", p.logical_port);
    else
      dbg_printf("\nPRB[%02d] TX: [%02x] ", p.logical_port, n - 1);
    for (int i = 0; i < n; ++i) dbg_printf("%02x ", frame[i]);
  }
  return TRUE;
}

void probel_tx_start(PROBEL_PORT& p) {
  if (transmitter_idle(p)) return;
  const int at = next(p.tx_get1.load());
  p.tx_get1.store(at);
  AsyncSendChar(p.logical_port, p.tx_buf[at]);
  AsyncEnableInterrupt(p.logical_port, ASYNC_TX_ENABLE, ASYNC_TX_ENABLE);
}

void probel_rx_service(PROBEL_PORT& p, LONG) {
  const int data_length = probel_frame_dle(p) ? DATA_DLE : DATA_RS485;
  while (p.rx_get.load() != p.rx_put2.load() && p.tx_timer.load() == 0) {
    const int end = p.rx_put2.load();
    int get = p.rx_get.load();
    // Every frame before rx_put2 is whole: count, command and count - 1 data bytes.
    get = next(get);
    const int frame_count = p.rx_buf[get];
    if (get == end) {
      p.rx_get.store(get);
      break;
    }
    get = next(get);
    const BYTE command = p.rx_buf[get];
    if (probel_frame_traced(p)) {
      dbg_printf("\nPRB[%02d] RX: [%02x] %s%02x ", p.logical_port, frame_count, probel_frame_dle(p) ? "-- -- " : "-- ", command);
      for (int i = 1, at = get; i < frame_count && at != end; ++i) {
        at = next(at);
        dbg_printf("%02x ", p.rx_buf[at]);
      }
    }
    if (p.comled_handle != PROBEL_NONE) comled_update(p.comled_handle, LED_ACTIVE_MS);
    const int data_bytes = frame_count - 1;
    BYTE data[4] = {};
    const bool status = (command == 3 || command == 4) && data_bytes >= data_length;
    if ((command == 3 || command == 4) && !status) probel_frame_count(EV_RX_SHORT);
    if (!status && command != 3 && command != 4) probel_frame_count(EV_RX_SKIPPED);
    // The frame is read by its own count, whatever the command: a longer or shorter
    // message never shifts the reading of the frames after it.
    for (int i = 0; i < data_bytes && get != end; ++i) {
      get = next(get);
      if (i < data_length) data[i] = p.rx_buf[get];
    }
    p.rx_get.store(get);
    if (!status) continue;
    const BYTE* d = probel_frame_dle(p) ? data + 1 : data;
    const BYTE multiplier = d[0];
    const IOINT output = d[1] + ((multiplier >> 4) & 7) * 128;
    const IOINT input = d[2] + (multiplier & 7) * 128;
    probel_status(p, output, input, probel_frame_dle(p) ? data[0] : 0, command == 4);
  }
}

void probel_ack_timer(PROBEL_PORT& p) {
  if (!probel_frame_dle(p)) {
    p.tx_timer.store(0);
    p.tx_ack.store(PROBEL_ACK_NONE);
    return;
  }
  int timer = p.tx_timer.load();
  if (timer <= 0) return;
  timer -= PROBEL_PASS;
  if (timer > 0) {
    p.tx_timer.store(timer);
    return;
  }
  p.tx_timer.store(0);
  --p.tx_retry;
  if (p.tx_retry > 0) {
    probel_frame_count(EV_TX_RESEND);
    p.tx_timer.store(PROBEL_TX_TIMEOUT);
    const int first = p.tx_put2.load();
    p.tx_get1.store(first);
    AsyncSendChar(p.logical_port, p.tx_buf[first]);
    AsyncEnableInterrupt(p.logical_port, ASYNC_TX_ENABLE, ASYNC_TX_ENABLE);
  } else {
    probel_frame_count(EV_TX_DROPPED);
    const int put1 = p.tx_put1.load();
    p.tx_put2.store(put1);
    p.tx_get1.store(put1);
  }
}
