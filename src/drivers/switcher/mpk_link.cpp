// MPK poll-bus link: the byte machine run on every serial event, and the task's side of
// the receive ring, the reply queues and the short poll numbers.
#include "drivers/switcher/mpk_link.h"

#include <cstdint>

#include "comm/serial/comasync.h"
#include "drivers/switcher/switcher_frame.h"
#include "drivers/switcher/switcher_time.h"
#include "platform/report.h"

namespace {

constexpr WORD MPK_LINK_SCRATCH = MPK_RX_SLOTS;  // the slot of a frame the full ring cannot take
constexpr WORD MPK_LINK_BREAK_BIT = 0x8000;      // AsyncGetPortStatus(lport, 8): a break was received

// Wraps from slot 31 to 0 and so never yields index 32, the scratch slot that lies past the ring.
WORD mpk_link_rx_next(WORD slot) { return static_cast<WORD>((slot + 1) % MPK_RX_SLOTS); }
WORD mpk_link_tx_next(WORD slot) { return static_cast<WORD>((slot + 1) % MPK_TX_SLOTS); }

MPK_LINK_DEVICE* mpk_link_device(const MPK_LINK_PORT& port, WORD device) {
  return device == MPK_NONE || port.device_of == nullptr ? nullptr : port.device_of(device);
}

// Each counter is one BYTE and wraps from 255 to 0, so it shows activity, not a total. An index of
// 96 or more is ignored.
void mpk_link_count(MPK_LINK_PORT& port, WORD index) {
  if (port.events != nullptr && index < 96) ++port.events[index];
}

// Transmit events are wanted just while a reply is going out: mpk_link_poll turns them on after
// the first byte, and they go off again when the reply ends or is given up.
void mpk_link_tx_events(MPK_LINK_PORT& port, bool on) {
  _AsyncEnableInterrupt(port.lport, 0x02, on ? 0x02 : 0x00, __LINE__);
}

// A one-byte answer (0x04 or 0x05); the DD35 line switches its transmitter around it.
void mpk_link_answer(MPK_LINK_PORT& port, BYTE answer) {
  if (port.variant == MPK_VARIANT_DD35) AsyncTXECtrl(port.lport, TRUE);
  AsyncSendSingleChar(port.lport, answer);
  if (port.variant == MPK_VARIANT_DD35) AsyncTXEOff(port.lport);
}

// A reply still going out is given up with the replies queued behind it.
void mpk_link_abandon_reply(MPK_LINK_PORT& port) {
  // tx_device names the device whose reply is on the line. With none, or with a reply that has not
  // started (`sent` still 0), the queue stays as it is.
  MPK_LINK_DEVICE* d = mpk_link_device(port, port.tx_device.load());
  if (d == nullptr) return;
  const WORD get = d->tx_get.load();
  const WORD put2 = d->tx_put2.load(std::memory_order_acquire);
  MPK_TXSLOT& slot = d->tx[mpk_link_tx_next(get)];
  if (get == put2 || slot.sent.load() == 0) return;
  slot.sent.store(0);
  // Moving tx_get to the index read above empties the queue up to that point. With get 3 and put2
  // 6, slots 4, 5 and 6 are all dropped; a reply the task publishes after the read stays queued.
  d->tx_get.store(put2);
  port.tx_device.store(MPK_NONE);
  port.tx_state = MPK_TXS_IDLE;
  mpk_link_tx_events(port, false);
  mpk_link_count(port, 10);
}

// Reached from the byte machine when a frame's count byte is 0xFF. The polled device answers with
// 0x04 when its queue is empty, or with the first byte of its oldest reply; mpk_link_transmit
// sends the rest.
void mpk_link_poll(MPK_LINK_PORT& port, BYTE s) {
  mpk_link_count(port, 3);
  // Polls of every short number are noted here, also of numbers no device holds. For s = 42 the
  // bit is bit 2 of poll_event[5].
  if (port.variant == MPK_VARIANT_DD35) {
    port.poll_time[s].store(switcher_time.now_ms());
    port.poll_event[s / 8].fetch_or(static_cast<BYTE>(1u << (s % 8)));
  }
  const WORD device = s == MPK_ALL ? MPK_NONE : port.device_by_poll[s].load();
  MPK_LINK_DEVICE* d = mpk_link_device(port, device);
  if (d != nullptr) {
    // Must come before tx_device is overwritten, because giving up a reply works on the device
    // that was answering until now.
    if (port.variant == MPK_VARIANT_DD35) mpk_link_abandon_reply(port);
    port.tx_device.store(device);
    const WORD get = d->tx_get.load();
    if (get == d->tx_put2.load(std::memory_order_acquire)) {
      mpk_link_answer(port, MPK_ACK);
      port.tx_device.store(MPK_NONE);
    } else {
      MPK_TXSLOT& slot = d->tx[mpk_link_tx_next(get)];
      if (port.variant == MPK_VARIANT_DD35) AsyncTXECtrl(port.lport, TRUE);
      port.tx_state = MPK_TXS_IDLE;
      AsyncSendChar(port.lport, slot.buffer[0]);
      // A count of 1 marks the reply as started. It has to be stored before transmit events are
      // enabled, since mpk_link_transmit takes 0 to mean that the reply was given up.
      slot.sent.store(1);
      mpk_link_tx_events(port, true);
      mpk_link_count(port, 4);
    }
  }
  // The DD35 task is woken by every poll on the bus, so its pass can check poll times; the BTS
  // task is woken just by polls of its own devices.
  if ((port.variant == MPK_VARIANT_DD35 || d != nullptr) && port.wake != nullptr) port.wake(port.lport);
  port.rx_state = MPK_RXS_IDLE;
}

// Sends one byte per transmit event. A 5-byte reply has byte 0 sent by mpk_link_poll and bytes 1
// to 4 by four events; the fourth brings `sent` to 5 and ends the reply in the same call.
void mpk_link_transmit(MPK_LINK_PORT& port) {
  MPK_LINK_DEVICE* d = mpk_link_device(port, port.tx_device.load());
  if (d == nullptr) {
    mpk_link_tx_events(port, false);
    return;
  }
  const WORD get = d->tx_get.load();
  const WORD next = mpk_link_tx_next(get);
  MPK_TXSLOT& slot = d->tx[next];
  if (get == d->tx_put2.load(std::memory_order_acquire) || slot.sent.load() == 0) {
    // The reply was given up in the meantime.
    port.tx_device.store(MPK_NONE);
    mpk_link_tx_events(port, false);
    return;
  }
  port.tx_state = MPK_TXS_SEND;
  WORD sent = slot.sent.load();
  if (sent < slot.bytecount) {
    AsyncSendChar(port.lport, slot.buffer[sent]);
    ++sent;
    slot.sent.store(sent);
  }
  if (sent >= slot.bytecount) {
    slot.sent.store(0);
    // This hands the slot back to the task, so `sent` is cleared before it and the slot is not
    // touched afterwards.
    d->tx_get.store(next);
    port.tx_device.store(MPK_NONE);
    port.tx_state = MPK_TXS_IDLE;
    mpk_link_tx_events(port, false);
    if (port.variant == MPK_VARIANT_DD35) AsyncTXEOff(port.lport);
  }
}

void mpk_link_line(MPK_LINK_PORT& port) {
  BYTE c = 0;
  if ((AsyncGetPortStatus(port.lport, 8) & MPK_LINK_BREAK_BIT) == 0) {
    // A line event without a break spoils the frame being read. The idle state then skips every
    // byte until the next break.
    port.rx_state = MPK_RXS_IDLE;
    port.reset.store(1);
    (void)AsyncReceiveChar(port.lport, &c);
    mpk_link_count(port, 6);
    return;
  }
  mpk_link_count(port, 5);
  port.rx_checksum = 0;
  const WORD next = mpk_link_rx_next(port.rx_put2.load());
  // The frame is built in a slot the task cannot see yet, because rx_put2 moves only after a good
  // checksum. With rx_put2 at 31 and rx_get at 0 the next slot would be 0, so the ring is full and
  // the scratch slot is used.
  port.rx_put1 = next == port.rx_get.load(std::memory_order_acquire) ? MPK_LINK_SCRATCH : next;
  // On an SCC port the character belonging to the break is swallowed by the next receive event; on
  // other ports it is read away here. Otherwise it would be taken for the poll number.
  if (AsyncPortTypeSCC(port.lport)) {
    port.rx_state = MPK_RXS_IGNORE_BREAK;
  } else {
    (void)AsyncReceiveChar(port.lport, &c);
    port.rx_state = MPK_RXS_GET_POLL_NO;
  }
  mpk_link_abandon_reply(port);
}

// Runs the frame through poll number, count, message and checksum, one byte per event. The count
// includes the checksum byte: a count of 2 means one message byte, and the largest count, 32,
// means 31.
void mpk_link_receive(MPK_LINK_PORT& port) {
  BYTE c = 0;
  if ((AsyncReceiveChar(port.lport, &c) & 0x07) != 0) {
    port.rx_state = MPK_RXS_IDLE;
    mpk_link_count(port, 7);
    return;
  }
  MPK_RXSLOT& slot = port.rx[port.rx_put1];
  switch (port.rx_state) {
    case MPK_RXS_IDLE:
      break;
    case MPK_RXS_IGNORE_BREAK:
      port.rx_state = MPK_RXS_GET_POLL_NO;
      break;
    case MPK_RXS_GET_POLL_NO:
      slot.poll_no = c;
      port.rx_checksum = c;
      port.rx_state = MPK_RXS_GET_BYTECOUNT;
      break;
    case MPK_RXS_GET_BYTECOUNT: {
      // Tested before the range check below, which would reject 0xFF as a length.
      if (c == MPK_ALL) {
        mpk_link_poll(port, slot.poll_no);
        break;
      }
      const bool other = slot.poll_no != MPK_ALL && port.device_by_poll[slot.poll_no].load() == MPK_NONE;
      if (c < 2 || c > MPK_MESSAGE_MAX || (port.variant == MPK_VARIANT_BTS && other)) {
        port.rx_state = MPK_RXS_IDLE;
        mpk_link_count(port, 8);
        break;
      }
      port.rx_checksum = static_cast<BYTE>(port.rx_checksum + c);
      port.rx_bytecount = c;
      slot.bytecount = 0;
      port.rx_state = MPK_RXS_GET_MESSAGE;
      break;
    }
    case MPK_RXS_GET_MESSAGE:
      if (slot.bytecount < MPK_MESSAGE_MAX) slot.buffer[slot.bytecount++] = c;
      port.rx_checksum = static_cast<BYTE>(port.rx_checksum + c);
      if (--port.rx_bytecount <= 1) port.rx_state = MPK_RXS_GET_CHECKSUM;
      break;
    case MPK_RXS_GET_CHECKSUM: {
      port.rx_state = MPK_RXS_IDLE;
      // Poll number, count, message and checksum add up to 0 modulo 256 in a good frame.
      if (static_cast<BYTE>(port.rx_checksum + c) != 0) {
        mpk_link_answer(port, MPK_NAK);
        mpk_link_count(port, 9);
        break;
      }
      const bool ours = slot.poll_no != MPK_ALL && port.device_by_poll[slot.poll_no].load() != MPK_NONE;
      // A frame that found the ring full is dropped unanswered.
      if (port.rx_put1 == MPK_LINK_SCRATCH) {
        mpk_link_count(port, 11);
        break;
      }
      if (ours) mpk_link_answer(port, MPK_ACK);
      // A frame for a number held by no device here ends unpublished, and its slot is used again
      // for the next frame. Frames to 0xFF are passed on but not acknowledged.
      if (slot.poll_no != MPK_ALL && !ours) break;
      // The release store makes the filled slot visible to the task, which reads rx_put2 with
      // acquire; it must follow the last write to the slot.
      port.rx_put2.store(port.rx_put1, std::memory_order_release);
      mpk_link_count(port, 12);
      if (port.wake != nullptr) port.wake(port.lport);
      break;
    }
    default:
      port.rx_state = MPK_RXS_IDLE;
      REPORT_ERROR(RPT_FATAL, "");
      break;
  }
}

// Task side of a reply queue. `length` must fit MPK_MESSAGE_MAX; the callers pass 5 and 7.
BOOL mpk_link_queue(MPK_LINK_PORT& port, BYTE s, const BYTE* frame, WORD length) {
  const WORD device = port.device_by_poll[s].load();
  MPK_LINK_DEVICE* d = mpk_link_device(port, device);
  if (d == nullptr) {
    if (port.variant == MPK_VARIANT_DD35) REPORT_ERROR(RPT_SOFTWARE, "Null device after main_def_poll");
    mpk_link_count(port, 13);
    return FALSE;
  }
  const WORD next = mpk_link_tx_next(d->tx_put1);
  // One slot stays empty so that full and empty differ: with tx_get 0 and tx_put1 15 the next slot
  // is 0 and the reply is refused.
  if (next == d->tx_get.load()) {
    if (port.variant == MPK_VARIANT_DD35) REPORT_ERROR(RPT_SOFTWARE, "tx buffer full");
    mpk_link_count(port, 14);
    return FALSE;
  }
  MPK_TXSLOT& slot = d->tx[next];
  for (WORD i = 0; i < length; ++i) slot.buffer[i] = frame[i];
  slot.bytecount = length;
  slot.sent.store(0);
  d->tx_put1 = next;
  d->tx_put2.store(next, std::memory_order_release);
  return TRUE;
}

}  // namespace

// Writes handler state that is not atomic, so it belongs before the serial port is installed.
// `events` is left alone and is set by the caller.
void mpk_link_port_clear(MPK_LINK_PORT& port, MPK_VARIANT variant, LPORT lport, MPK_DEVICE_OF device_of,
                         void (*wake)(LPORT)) {
  port.variant = variant;
  port.lport = lport;
  port.device_of = device_of;
  port.wake = wake;
  port.rx_bytecount = 0;
  port.rx_checksum = 0;
  port.rx_state = MPK_RXS_IDLE;
  port.rx_get.store(0);
  port.rx_put1 = 0;
  port.rx_put2.store(0);
  const DWORD now = switcher_time.now_ms();
  for (WORD s = 0; s < 256; ++s) {
    port.device_by_poll[s].store(MPK_NONE);
    port.poll_time[s].store(now);
  }
  for (auto& bits : port.poll_event) bits.store(0);
  port.reset.store(0);
  port.tx_device.store(MPK_NONE);
  port.tx_state = MPK_TXS_IDLE;
  port.main_is_back_sent.store(FALSE);
}

void mpk_link_device_clear(MPK_LINK_DEVICE& device, DWORD long_poll_no) {
  device.poll_no.store(MPK_POLL_NONE);
  device.long_poll_no = long_poll_no;
  device.reset = TRUE;
  device.tx_get.store(0);
  device.tx_put1 = 0;
  device.tx_put2.store(0);
  for (MPK_TXSLOT& slot : device.tx) {
    slot.bytecount = 0;
    slot.sent.store(0);
  }
}

void mpk_link_event(MPK_LINK_PORT& port, WORD event) {
  BYTE c = 0;
  switch (event) {
    // The status and the character are read and thrown away; a modem event does not touch the
    // frame state.
    case AE_MODEM:
      (void)AsyncGetPortStatus(port.lport, 4);
      (void)AsyncReceiveChar(port.lport, &c);
      break;
    case AE_TX_READY:
      mpk_link_transmit(port);
      break;
    case AE_RECEIVE:
      mpk_link_receive(port);
      break;
    case AE_LINE:
      mpk_link_line(port);
      break;
    default:
      break;
  }
}

const MPK_RXSLOT* mpk_link_next_frame(MPK_LINK_PORT& port) {
  const WORD get = port.rx_get.load();
  if (get == port.rx_put2.load(std::memory_order_acquire)) return nullptr;
  const WORD slot = mpk_link_rx_next(get);
  // Taking the slot keeps the handler from filling it again until the next call.
  port.rx_get.store(slot, std::memory_order_release);
  return &port.rx[slot];
}

WORD mpk_link_device_on(const MPK_LINK_PORT& port, BYTE poll_no) {
  return poll_no == MPK_ALL ? MPK_NONE : port.device_by_poll[poll_no].load();
}

void mpk_link_drop(MPK_LINK_PORT& port, WORD device) {
  MPK_LINK_DEVICE* d = mpk_link_device(port, device);
  if (d == nullptr) return;
  const BYTE s = d->poll_no.load();
  if (s != MPK_POLL_NONE) {
    WORD expected = device;
    // The number is cleared only while it still points to this device, so a number that has passed
    // to another device stays with that one.
    port.device_by_poll[s].compare_exchange_strong(expected, MPK_NONE);
  }
  d->poll_no.store(MPK_POLL_NONE);
  d->reset = TRUE;
}

// Keeps the mapping one to one: a number has one device and a device one number. The steps below
// clear both old links before the new one is stored.
void mpk_link_assign(MPK_LINK_PORT& port, WORD device, BYTE s) {
  MPK_LINK_DEVICE* d = mpk_link_device(port, device);
  if (d == nullptr || s == MPK_ALL) return;
  const WORD holder = port.device_by_poll[s].load();
  if (holder != MPK_NONE && holder != device) {
    MPK_LINK_DEVICE* e = mpk_link_device(port, holder);
    if (e != nullptr) {
      e->poll_no.store(MPK_POLL_NONE);
      e->reset = TRUE;
    }
  }
  const BYTE old = d->poll_no.load();
  if (old != MPK_POLL_NONE && old != s) port.device_by_poll[old].store(MPK_NONE);
  port.device_by_poll[s].store(device);
  d->poll_no.store(s);
  // A fresh poll time keeps the DD35 time-out from dropping the device on the time of an old poll.
  if (port.variant == MPK_VARIANT_DD35) port.poll_time[s].store(switcher_time.now_ms());
  // Comes after the number is stored, because the queue finds the device through it. If the queue
  // is full, `reset` stays TRUE and the next assignment tries again.
  if (d->reset && mpk_link_send_main_is_back(port, s)) d->reset = FALSE;
}

void mpk_link_reset(MPK_LINK_PORT& port, BYTE s, const WORD* devices, WORD count) {
  if (s != MPK_ALL) {
    const WORD device = port.device_by_poll[s].load();
    if (device != MPK_NONE) mpk_link_drop(port, device);
    return;
  }
  for (WORD i = 0; i < count; ++i) {
    const MPK_LINK_DEVICE* d = mpk_link_device(port, devices[i]);
    if (d != nullptr && d->poll_no.load() != MPK_POLL_NONE) mpk_link_drop(port, devices[i]);
  }
}

BOOL mpk_link_send_main_is_back(MPK_LINK_PORT& port, BYTE s) {
  port.main_is_back_sent.store(TRUE);
  // The checksum covers everything after the leading 0x02: s + 2 + 5. For s = 0x10 the sum is 0x17
  // and the checksum 0xE9.
  const BYTE frame[5] = {MPK_STX, s, 0x02, MPK_MIB, static_cast<BYTE>(0 - (s + 7))};
  return mpk_link_queue(port, s, frame, 5);
}

BOOL mpk_link_send_byte_in(MPK_LINK_PORT& port, BYTE s, BYTE byte_no, BYTE value) {
  // For s = 0x10, byte 1 and value 0x80 the sum is 0xD7 and the checksum 0x29.
  const BYTE frame[7] = {MPK_STX, s, 0x04, MPK_PIN, byte_no, value,
                         static_cast<BYTE>(0 - (s + 0x04 + MPK_PIN + byte_no + value))};
  return mpk_link_queue(port, s, frame, 7);
}

WORD mpk_link_queued(const MPK_LINK_DEVICE& device) {
  return static_cast<WORD>((device.tx_put2.load() + MPK_TX_SLOTS - device.tx_get.load()) % MPK_TX_SLOTS);
}

DWORD mpk_link_long_poll(const BYTE* message) {
  return (DWORD{message[1]} << 24) | (DWORD{message[2]} << 16) | (DWORD{message[3]} << 8) | message[4];
}

LPORT mpk_link_task_lport(void* user) { return static_cast<LPORT>(reinterpret_cast<uintptr_t>(user)); }

void mpk_link_task_start(TASKHDL& task_no, DWORD (*task)(void*), DWORD stack, LPORT lport) {
  if (task_no != TASK_NONE) return;
  const TASKHDL t = exec_task_assign();
  if (t == TASK_NONE) return;
  // Stored before the task is created, because the task reads its own number from the port record
  // when it starts.
  task_no = t;
  exec_task_create_ex(t, task, stack, 1, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(lport)), lport, TRUE,
                      __FILE__, __LINE__);
}

void mpk_link_task_stop(TASKHDL& task_no, LogicalPortLockInline& lock) {
  if (task_no == TASK_NONE) return;
  const TASKHDL t = task_no;
  lock.release();
  exec_task_delete(t);
  exec_task_unassign(t);
  task_no = TASK_NONE;
  lock.take();
}

void mpk_link_post(MAILBOX& box, BOOL ready) {
  // The handler can run before the mailbox exists. A post dropped then loses no frame, since the
  // frame waits in the ring for the task's next pass.
  if (!ready) return;
  MAILBOX_DATA data{};
  exec_mailbox_post(data, &box);
}
