// MPK poll-bus link: the unit joins a switcher's polled peripheral bus (38400/8/e/2,
// half duplex) as one or more devices. The switcher masters the bus: every frame it
// sends starts with a break; each device answers polls under the short poll number the
// master gave its long poll number, and acknowledges frames sent to it.
//
// The BTS and the DD35/Kayak readers each keep their own link records (MPK_LINK_PORT in
// their port records, MPK_LINK_DEVICE in their device records); the byte machine and
// the reply queues below serve both, with the points in which the two readers differ
// chosen by the port's variant.
//
// Threads: the serial event handler (mpk_link_event) runs on the port's serial callback
// thread; everything else on the reader's port task or in set-up and removal. The
// receive ring has one writer per index (the handler fills slots and publishes them
// through rx_put2, the task alone moves rx_get); a reply queue likewise (the task fills
// slots and publishes them through tx_put2, the handler alone moves tx_get and `sent`).
#pragma once

#include <atomic>

#include "comm/comm_port_lock.h"
#include "exec/exec.h"
#include "qmx_types.h"

constexpr WORD MPK_RX_SLOTS = 32;  // receive ring: at most 31 frames wait
constexpr WORD MPK_TX_SLOTS = 16;  // reply queue: at most 15 replies wait
constexpr WORD MPK_MESSAGE_MAX = 32;
constexpr WORD MPK_NONE = 0xFFFF;  // no device (device_by_poll, tx_device)
constexpr BYTE MPK_POLL_NONE = 0xFF;

// Wire constants.
constexpr BYTE MPK_STX = 0x02;
constexpr BYTE MPK_ACK = 0x04;
constexpr BYTE MPK_NAK = 0x05;
constexpr BYTE MPK_ALL = 0xFF;  // short poll number of every device; count byte of a poll

// Message codes.
enum MPK_CODE : BYTE {
  MPK_MDP = 0x00,
  MPK_RES = 0x01,
  MPK_PLR = 0x02,
  MPK_CFG = 0x04,
  MPK_MIB = 0x05,
  MPK_DPS = 0x32,
  MPK_PIN = 0x42,
  MPK_POT = 0x43,
  MPK_POS = 0x44,
};

enum MPK_RX_STATE : WORD {
  MPK_RXS_IDLE = 0,
  MPK_RXS_IGNORE_BREAK = 1,
  MPK_RXS_GET_POLL_NO = 2,
  MPK_RXS_GET_BYTECOUNT = 3,
  MPK_RXS_GET_MESSAGE = 4,
  MPK_RXS_GET_CHECKSUM = 5,
};

enum MPK_TX_STATE : WORD {
  MPK_TXS_IDLE = 0,
  MPK_TXS_SEND = 1,
};

// How the two readers' links differ.
enum MPK_VARIANT : WORD {
  MPK_VARIANT_BTS = 0,   // frames for others dropped at the count; MDP acknowledged by the task
  MPK_VARIANT_DD35 = 1,  // frames for others read to the end; transmitter enable; poll times
};

struct MPK_RXSLOT {
  BYTE buffer[MPK_MESSAGE_MAX];  // the message, code first
  WORD bytecount;                // message bytes stored
  BYTE poll_no;                  // the frame's short poll number
};

struct MPK_TXSLOT {
  BYTE buffer[MPK_MESSAGE_MAX];  // the reply frame from its 0x02
  WORD bytecount;                // bytes to send
  std::atomic<WORD> sent;        // index of the next byte to send
};

struct MPK_LINK_DEVICE {
  std::atomic<BYTE> poll_no{MPK_POLL_NONE};
  DWORD long_poll_no = 0;
  BOOL reset = TRUE;  // a main-is-back is owed
  MPK_TXSLOT tx[MPK_TX_SLOTS];
  std::atomic<WORD> tx_get{0};
  WORD tx_put1 = 0;
  std::atomic<WORD> tx_put2{0};
};

struct MPK_LINK_PORT;
// The device record of a reader's pool by number, null when out of range.
typedef MPK_LINK_DEVICE* (*MPK_DEVICE_OF)(WORD device);

struct MPK_LINK_PORT {
  MPK_VARIANT variant = MPK_VARIANT_BTS;
  LPORT lport = 0;
  MPK_DEVICE_OF device_of = nullptr;
  // Wakes the port task (the reader's mailbox post).
  void (*wake)(LPORT lport) = nullptr;
  // Receive ring; slot MPK_RX_SLOTS is the scratch slot a frame goes into while the
  // ring is full: read to its end and dropped.
  MPK_RXSLOT rx[MPK_RX_SLOTS + 1];
  WORD rx_bytecount = 0;
  BYTE rx_checksum = 0;
  WORD rx_state = MPK_RXS_IDLE;
  std::atomic<WORD> rx_get{0};
  WORD rx_put1 = 0;
  std::atomic<WORD> rx_put2{0};
  // Device per short poll number, written by the task, read by the handler.
  std::atomic<WORD> device_by_poll[256];
  std::atomic<WORD> reset{0};  // a line-status event without break was seen
  std::atomic<WORD> tx_device{MPK_NONE};
  WORD tx_state = MPK_TXS_IDLE;
  // DD35: time (switcher_time.now_ms) of the last poll of each short poll number and
  // the bitmap of the numbers polled since it was last cleared.
  std::atomic<DWORD> poll_time[256];
  std::atomic<BYTE> poll_event[32];
  // Set by every call that queues (or tries to queue) a main-is-back.
  std::atomic<BOOL> main_is_back_sent{FALSE};
  // Event counters of the reader (96 bytes), or null.
  BYTE* events = nullptr;
};

// The port's link as after installation: receive state idle, ring indices 0, no device
// on any short poll number, every poll time `now`.
void mpk_link_port_clear(MPK_LINK_PORT& port, MPK_VARIANT variant, LPORT lport, MPK_DEVICE_OF device_of,
                         void (*wake)(LPORT));
// A device without short poll number owing a main-is-back, its queue empty.
void mpk_link_device_clear(MPK_LINK_DEVICE& device, DWORD long_poll_no);

// The serial event handler's work for one event of the port.
void mpk_link_event(MPK_LINK_PORT& port, WORD event);

// Task side. The next committed frame, or null when none waits; the slot stays valid
// until the next call.
const MPK_RXSLOT* mpk_link_next_frame(MPK_LINK_PORT& port);
// The device on a short poll number; MPK_NONE when none.
WORD mpk_link_device_on(const MPK_LINK_PORT& port, BYTE poll_no);
// Short-poll assignment of `device`: another holder of s loses it (and owes a MIB), the
// device's old number is cleared, the device takes s; an owed MIB is queued.
void mpk_link_assign(MPK_LINK_PORT& port, WORD device, BYTE s);
// The device loses its short poll number (when it holds one) and owes a main-is-back.
void mpk_link_drop(MPK_LINK_PORT& port, WORD device);
// Main reset of short poll number s; MPK_ALL: every device in `devices`.
void mpk_link_reset(MPK_LINK_PORT& port, BYTE s, const WORD* devices, WORD count);
// Queues a main-is-back for s; TRUE when queued. Raises main_is_back_sent.
BOOL mpk_link_send_main_is_back(MPK_LINK_PORT& port, BYTE s);
// Queues a byte-in reply for s with the value; TRUE when queued.
BOOL mpk_link_send_byte_in(MPK_LINK_PORT& port, BYTE s, BYTE byte_no, BYTE value);
// Replies waiting in the device's queue.
WORD mpk_link_queued(const MPK_LINK_DEVICE& device);

// The long poll number an MDP carries (message bytes 1-4, most significant first).
DWORD mpk_link_long_poll(const BYTE* message);

// The port tasks of both readers. The logical port a task was created with.
LPORT mpk_link_task_lport(void* user);
// Creates the port's task (stack `stack`, priority 1, user argument the logical port)
// unless it has one; the number goes to `task_no`.
void mpk_link_task_start(TASKHDL& task_no, DWORD (*task)(void*), DWORD stack, LPORT lport);
// Ends the port's task, if any: the port's lock is given back while the task is
// deleted (it may be waiting for the lock), then taken again.
void mpk_link_task_stop(TASKHDL& task_no, LogicalPortLockInline& lock);
// Posts the port's mailbox once it is set up.
void mpk_link_post(MAILBOX& box, BOOL ready);
