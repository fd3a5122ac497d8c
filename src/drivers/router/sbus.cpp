// The S-Bus link (see sbus.h).
#include "drivers/router/sbus.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "comm/serial/comsync.h"
#include "drivers/router/sonydvss.h"

namespace {

struct RQUEUE {
  WORD message_pos;  // offset of the frame in the receive area
  WORD length;       // frame length, header included
};

// Received frames. Empty when the positions are equal, full when advancing the put
// position would make them equal. The receive step writes only q_put_pos, SBusGet only
// q_get_pos; each publishes its entry work with its store.
struct RBUF {
  std::atomic<WORD> q_get_pos;
  std::atomic<WORD> q_put_pos;
  RQUEUE queue[SBUS_QUEUE_ENTRIES];
  BYTE* buffer;
};

// The one frame waiting for a poll. `state` is the hand-over between the sender and the
// poll: the buffer belongs to the sender while T_EMPTY and to the poll while T_FULL.
struct TBUF {
  std::atomic<WORD> state;
  WORD length;
  BYTE* buffer;
};

constexpr DWORD kBufferAreaSize = 33792;  // receive area + transmit buffer + room to align

BYTE slave_id = 0;
// The receive area starts at the first multiple of 16,384 inside; the transmit buffer
// follows it. The 1,024 spare bytes keep both inside wherever the area starts.
alignas(16) BYTE rtbuffer[kBufferAreaSize];
RBUF receive_buffer;
TBUF transmit_buffer_sbus;
BYTE ack[SBUS_HEADER] = {SBUS_MASTER, SBUS_CMD_ACK, 0};

WORD next_position(WORD pos) { return static_cast<WORD>(pos + 1 >= SBUS_QUEUE_ENTRIES ? 0 : pos + 1); }

BOOLEAN sbus_send_frame(BYTE destination, BYTE command, WORD length, const BYTE* data) {
  if (static_cast<DWORD>(length) + SBUS_HEADER > SBUS_FRAME_MAX) return FALSE;
  if (length && !data) return FALSE;
  TBUF& t = transmit_buffer_sbus;
  if (!t.buffer || t.state.load(std::memory_order_acquire) != T_EMPTY) return FALSE;
  t.buffer[0] = destination;
  t.buffer[1] = command;
  t.buffer[2] = slave_id;
  if (length) memcpy(t.buffer + SBUS_HEADER, data, length);
  t.length = static_cast<WORD>(length + SBUS_HEADER);
  t.state.store(T_FULL, std::memory_order_release);
  return TRUE;
}

void receive_step(WORD port) {
  WORD pos = 0, length = 0;
  if (SyncReceiveBuffer(port, &pos, &length) != 0) return;
  if (length < SBUS_HEADER) return;
  RBUF& r = receive_buffer;
  if (!r.buffer || static_cast<DWORD>(pos) + length > SBUS_RX_AREA_SIZE) return;
  const BYTE* frame = r.buffer + pos;
  if (frame[1] == SBUS_CMD_POLL && frame[0] == slave_id) {
    TBUF& t = transmit_buffer_sbus;
    if (t.state.load(std::memory_order_acquire) == T_FULL) {
      // The port copies the frame before it returns; only then may a sender refill the
      // buffer. Marking it empty first would let a send overwrite a frame in flight.
      SyncSendBuffer(port, t.buffer, t.length);
      t.state.store(T_EMPTY, std::memory_order_release);
    }
  }
  const BYTE kind = static_cast<BYTE>(frame[1] & 0x8F);
  if (kind == 0x84 || kind == 0x89 || kind == 0x8C) {
    const WORD put = r.q_put_pos.load(std::memory_order_relaxed);
    const WORD next = next_position(put);
    // Full: dropped without an acknowledgement, so the master repeats it.
    if (next == r.q_get_pos.load(std::memory_order_acquire)) return;
    if (frame[0] != SBUS_BROADCAST) {
      ack[2] = slave_id;
      SyncSendBuffer(port, ack, SBUS_HEADER);
    }
    r.queue[put].message_pos = pos;
    r.queue[put].length = length;
    r.q_put_pos.store(next, std::memory_order_release);
    sbus_rx_data_rdy_post();
  }
}

}  // namespace

BOOLEAN SBusInitialize(WORD port, WORD slave_address) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(rtbuffer);
  const uintptr_t skip = (SBUS_RX_AREA_SIZE - base % SBUS_RX_AREA_SIZE) % SBUS_RX_AREA_SIZE;
  RBUF& r = receive_buffer;
  r.q_get_pos.store(0);
  r.q_put_pos.store(0);
  memset(r.queue, 0, sizeof r.queue);
  r.buffer = rtbuffer + skip;
  TBUF& t = transmit_buffer_sbus;
  t.state.store(T_EMPTY);
  t.length = 0;
  t.buffer = r.buffer + SBUS_RX_AREA_SIZE;
  slave_id = static_cast<BYTE>(slave_address & 0xFF);
  memset(rtbuffer, 0x55, sizeof rtbuffer);
  return SyncInstall(port, PS_SBUS, slave_address, service_interrupt, r.buffer, SBUS_RX_AREA_SIZE, nullptr);
}

BOOLEAN SBusUninitialize(WORD port) { return SyncUninstall(port); }

BOOLEAN SBusSend(WORD, BYTE command, WORD length, const BYTE* data) {
  return sbus_send_frame(SBUS_MASTER, command, length, data);
}

BOOLEAN SBusSendTo(WORD, BYTE toaddr, BYTE command, WORD length, const BYTE* data) {
  return sbus_send_frame(toaddr, command, length, data);
}

BOOLEAN SBusGet(WORD, WORD* length, BYTE* data) {
  RBUF& r = receive_buffer;
  const WORD get = r.q_get_pos.load(std::memory_order_relaxed);
  if (get == r.q_put_pos.load(std::memory_order_acquire) || !r.buffer) return FALSE;
  const RQUEUE& e = r.queue[get];
  const WORD n = e.length > SBUS_FRAME_MAX ? SBUS_FRAME_MAX : e.length;
  if (data) memcpy(data, r.buffer + e.message_pos, n);
  if (length) *length = n;
  r.q_get_pos.store(next_position(get), std::memory_order_release);
  return TRUE;
}

void service_interrupt(WORD logical_port, WORD interrupt_type, void*) {
  if (interrupt_type == 2) receive_step(logical_port);
}

WORD sbus_queued_count() {
  const WORD get = receive_buffer.q_get_pos.load();
  const WORD put = receive_buffer.q_put_pos.load();
  return static_cast<WORD>(put >= get ? put - get : put + SBUS_QUEUE_ENTRIES - get);
}
