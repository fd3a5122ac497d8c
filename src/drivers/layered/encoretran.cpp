// The Encore transport (see encore.h): the frame, the receiver, the reply parser, the
// serial build (receive task, acknowledgements, sender with tries) and the TCP build
// (reads inside the port task, one try, no acknowledgements).
#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstring>

#include "comm/comled.h"
#include "comm/serial/comasync.h"
#include "comm/tcpip/comtcpip.h"
#include "drivers/layered/encore.h"
#include "drivers/layered/layered_hooks.h"
#include "drivers/layered/layered_time.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "system/option_globals.h"

// Each port runs a ring with three indices: rx_msg_put1 is the slot being filled, rx_msg_put2 the
// last completed one, rx_msg_get the last one taken. When get equals put2 no frame waits, and when
// put1 equals put2 no frame is in progress. The slot at get is not refilled, so the ring holds at
// most ENCORE_RX_BUFFERS - 1 completed frames.
ENCORE_CHAN_INFO encore_chan_info[ENCORE_PORTS];
ENCORE_RX_MSG_BUF encore_rx_msg_buf[ENCORE_PORTS][ENCORE_RX_BUFFERS];

namespace {

constexpr char ENCORETRAN_HEX_DIGITS[] = "0123456789ABCDEF";
// Zero can't serve as "nothing to send", because code 0 asks for a positive acknowledgement.
constexpr WORD ENCORETRAN_NAK_NONE = 0xFFFF;
constexpr DWORD ENCORETRAN_WATCHDOG_NONE = 0xFFFF;
constexpr WORD ENCORETRAN_LED_NONE = 0xFFFF;
constexpr LONG ENCORETRAN_LED_REGISTER_MS = 4000;
constexpr DWORD ENCORETRAN_REFRESH_MIN_MS = 6000;
// A router that stays silent costs the sender SEND_TRIES waits of this length, about 3 seconds,
// besides the time of the writes.
constexpr DWORD ENCORETRAN_ACK_WAIT_MS = 1000;
constexpr DWORD ENCORETRAN_RESEND_DELAY_MS = 1000;
constexpr DWORD ENCORETRAN_RESEND_IMMED_MS = 1;
constexpr DWORD ENCORETRAN_ACK_DELAY_MS = 11;
constexpr WORD ENCORETRAN_ACK_WRITE_MS = 100;
// The receive task reads its line for this long a turn, and gives the port's and the
// hardware's locks up between two turns: a set-up or removal that waits for them (a
// second area of the port, a change of its link) comes in within a turn, never after a
// whole wait of a silent line.
constexpr DWORD ENCORETRAN_RX_READ_MS = ENCORE_STOP_SLICE_MS;
constexpr int SEND_TRIES = 3;
constexpr DWORD ENCORETRAN_RX_TASK_STACK = 10000 + ENCORE_RX_DATA;

// Counter positions of the transport in encorea_event.
enum ENCORETRAN_EVENT : BYTE {
  ENCORETRAN_EV_RX_CHAR = 0,
  ENCORETRAN_EV_RX_SOH = 1,
  ENCORETRAN_EV_RX_ACCEPTED = 2,
  ENCORETRAN_EV_RX_NAK_CHECKSUM = 3,
  ENCORETRAN_EV_RX_NAK_NO_BUFFER = 4,
  ENCORETRAN_EV_RX_NAK_NO_SOH = 5,
  ENCORETRAN_EV_RX_NAK_FAULT = 6,
  ENCORETRAN_EV_RX_ACK = 7,
  ENCORETRAN_EV_RX_NAK = 8,
  ENCORETRAN_EV_RX_TOO_LONG = 9,
  ENCORETRAN_EV_RX_RESTART = 10,
  ENCORETRAN_EV_TX_FRAME = 16,
  ENCORETRAN_EV_TX_FAULT = 17,
  ENCORETRAN_EV_TX_NO_ACK = 18,
  ENCORETRAN_EV_TX_RESEND = 19,
  ENCORETRAN_EV_GATHER = 32,
  ENCORETRAN_EV_GATHER_FAULT = 33,
  ENCORETRAN_EV_READ = 48,
  ENCORETRAN_EV_READ_NONE = 49,
  ENCORETRAN_EV_RX_TASK_FULL = 64,
};

BOOL encoretran_tables_ready = FALSE;
// Posted by the receive task as a bare wake-up without content; the ring itself says whether a
// frame is there.
MAILBOX encoretran_message_rx_wait[ENCORE_PORTS];
// Carries an ENCORE_ACK_RCVD value in its dword, from the receiver to the sender that waits in
// ack_pend.
MAILBOX encoretran_rx_ack_wait[ENCORE_PORTS];

WORD encoretran_next_slot(WORD index) { return static_cast<WORD>((index + 1) % ENCORE_RX_BUFFERS); }
// The acquire here pairs with the release in encoretran_store: whoever sees a new index also sees
// the frame text written before it was stored. Plain accesses would lose that order between the
// receive task and the port task.
WORD encoretran_load(const WORD& index) { return std::atomic_ref<const WORD>(index).load(std::memory_order_acquire); }
void encoretran_store(WORD& index, WORD value) { std::atomic_ref<WORD>(index).store(value, std::memory_order_release); }

// The lock may be taken again by the thread that holds it, and lock_count tracks the depth. The
// TCP receive path depends on this: it holds the slot while ENCOREServiceReceiver locks it once
// more for each character.
void encoretran_rxbuffer_lock(WORD device_no, WORD bufno) {
  ENCORE_RX_MSG_BUF& b = encore_rx_msg_buf[device_no][bufno];
  EnterCriticalSection(&b.cs);
  ++b.lock_count;
}

void encoretran_rxbuffer_unlock(WORD device_no, WORD bufno) {
  ENCORE_RX_MSG_BUF& b = encore_rx_msg_buf[device_no][bufno];
  // An unlock without a matching lock is reported and then ignored, so the critical section isn't
  // left by a caller that didn't enter it.
  if (b.lock_count <= 0) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  --b.lock_count;
  LeaveCriticalSection(&b.cs);
}

// Only notes the reply. ENCOREServiceReceiver hands the code to its caller at the end of the same
// character and clears send_ack. Code 0 stands for an acknowledgement, other values for a NAK.
void encoretran_send_nak(ENCORE_CHAN_INFO& c, BYTE code) {
  c.nakcode = code;
  c.send_ack = TRUE;
}

void encoretran_trace(WORD device_no, const char* text) {
  if (encore_trace(device_no)) dbg_printf("%s", text);
}

void encoretran_trace_bytes(const char* data, size_t length) {
  for (size_t i = 0; i < length; ++i) dbg_printf("%c", data[i] == '\t' ? ',' : data[i]);
}

// Passes the router's verdict on our last frame to the sending task, which sleeps on this mailbox.
void answer(WORD device_no, ENCORE_CHAN_INFO& c, ENCORE_ACK_RCVD a) {
  c.ack_rcvd = a;
  MAILBOX_DATA value = {};
  value.dword = a;
  exec_mailbox_post(value, &encoretran_rx_ack_wait[device_no]);
}

void frame_start(WORD device_no, ENCORE_CHAN_INFO& c) {
  encore_count(ENCORETRAN_EV_RX_SOH);
  // The two indices differ just while a frame is being filled. A frame in the discard state has no
  // slot, so a new SOH there isn't counted as a restart.
  if (c.rx_msg_put1 != c.rx_msg_put2) {
    // A frame was started and not completed: it restarts in the same buffer.
    encore_count(ENCORETRAN_EV_RX_RESTART);
    // Stepping back before the next slot is worked out makes the new frame land in the slot of the
    // broken one instead of using up a second one.
    c.rx_msg_put1 = c.rx_msg_put2;
    encoretran_trace(device_no, "\nENCORE TR: sending nak 0x78 (EOT)");
    encoretran_send_nak(c, ENCORE_NAK_RESTART);
  }
  const WORD next = encoretran_next_slot(c.rx_msg_put1);
  // The ring is full when the next slot is the one last taken, whose text the reader may still be
  // using. The frame is then followed to its EOT without being stored, so that discard_end can
  // refuse it with the right code.
  if (next == encoretran_load(c.rx_msg_get)) {
    if (c.rxstate == ENCORE_RX_IDLE) encoretran_trace(device_no, "\nENCORE TR: out of rx buffers (1)");
    if (c.rxstate == ENCORE_RX_MSG) encoretran_trace(device_no, "\nENCORE TR: out of rx buffers (2)");
    c.rxstate = ENCORE_RX_DISCARD;
  } else {
    c.rx_msg_put1 = next;
    c.rxptr = encore_rx_msg_buf[device_no][next].data;
    // Clearing the whole slot removes the text of its previous frame, so the parser's bounded
    // length checks don't run on into old characters.
    memset(encore_rx_msg_buf[device_no][next].data, 0, ENCORE_RX_DATA);
    c.rxstate = ENCORE_RX_MSG;
  }
  c.rxcs = 0;
  c.rxcnt = 0;
  c.rxerr = 0;
  c.last_rxchr1 = 0;
  c.last_rxchr2 = 0;
}

void encoretran_nak_start(ENCORE_CHAN_INFO& c) {
  encore_count(ENCORETRAN_EV_RX_NAK);
  c.rxstate = ENCORE_RX_NAK;
  c.rxcnt = 0;
  c.last_rxchr1 = 0;
  c.last_rxchr2 = 0;
}

// A frame in progress is given up: its buffer goes back and the receiver waits for the
// next SOH (mend: the next frame is not refused with NAK 0x78 for the one before it).
void encoretran_abandon(ENCORE_CHAN_INFO& c) {
  c.rx_msg_put1 = c.rx_msg_put2;
  c.rxstate = ENCORE_RX_IDLE;
}

// The sum and the count also run for a discarded frame (keep false), since discard_end checks them
// too. last_rxchr2 and last_rxchr1 trail the input, so at EOT they hold the two checksum digits in
// order.
void encoretran_frame_char(ENCORE_CHAN_INFO& c, char chr, bool keep) {
  // The character is stored before the length test below, so a slot must have room for at least
  // ENCORE_RX_MAX + 1 characters.
  if (keep) *c.rxptr++ = chr;
  c.rxcs = static_cast<WORD>(c.rxcs + static_cast<BYTE>(chr));
  ++c.rxcnt;
  c.last_rxchr2 = c.last_rxchr1;
  c.last_rxchr1 = chr;
  if (c.rxcnt > ENCORE_RX_MAX) {
    encore_count(ENCORETRAN_EV_RX_TOO_LONG);
    // The error outlives the abandoned frame: the rest of its characters are skipped in the idle
    // state, and its EOT there sends this code and clears it.
    c.rxerr = ENCORE_NAK_TOO_LONG;
    encoretran_abandon(c);
  }
}

// Call it once per frame, because it replaces the running sum in rxcs with the expected checksum.
bool checksum_good(ENCORE_CHAN_INFO& c) {
  // The running sum took in the two checksum digits themselves, so they are subtracted first.
  WORD sum = static_cast<WORD>(c.rxcs - static_cast<BYTE>(c.last_rxchr1) - static_cast<BYTE>(c.last_rxchr2));
  // The checksum is the two's complement of the low byte. A sum ending in 0x3A gives 256 - 58 =
  // 198, sent as "C6"; a sum ending in 0x00 gives 256, which the last mask turns into "00".
  c.rxcs = static_cast<WORD>((256 - (sum & 0xFF)) & 0xFF);
  if (debug_flag[ENCORE_FLAG_IGNORE_CHECKSUMS] || debug_flag[ENCORE_FLAG_SIMULATE]) return true;
  // 17 is the shortest whole frame between SOH and EOT: 15 header characters, an empty text and 2
  // checksum digits. The digits must be upper case.
  return c.rxcnt >= 17 && c.last_rxchr2 == ENCORETRAN_HEX_DIGITS[c.rxcs >> 4] && c.last_rxchr1 == ENCORETRAN_HEX_DIGITS[c.rxcs & 0x0F];
}

// Twice the poll time, but at least 6000 ms: a poll time of 2000 gives 6000, one of 5000 gives
// 10000.
DWORD encoretran_refresh_ms() {
  const DWORD twice = 2u * encore_polltime;
  return twice < ENCORETRAN_REFRESH_MIN_MS ? ENCORETRAN_REFRESH_MIN_MS : twice;
}

void frame_end(WORD device_no, ENCORE_CHAN_INFO& c) {
  const bool good = checksum_good(c);
  // A line error outranks the checksum: the sender gets the code in rxerr even if the sum happens
  // to match.
  if (c.rxerr) {
    encore_count(ENCORETRAN_EV_RX_NAK_FAULT);
    encoretran_trace(device_no, "\nENCORE TR: sending nak (rxerr1)");
    encoretran_send_nak(c, c.rxerr);
    encoretran_abandon(c);
    return;
  }
  if (!good) {
    encore_count(ENCORETRAN_EV_RX_NAK_CHECKSUM);
    encoretran_trace(device_no, "\nENCORE TR: sending nak 0x75 (cksum2)");
    encoretran_send_nak(c, ENCORE_NAK_CHECKSUM);
    encoretran_abandon(c);
    return;
  }
  encore_count(ENCORETRAN_EV_RX_ACCEPTED);
  // Cuts the text at the first checksum digit. This has to come before the slot is published
  // below, as the reader may parse it from that moment on.
  if (c.rxcnt >= 2) c.rxptr[-2] = '\0';
  // This store completes the frame: rx_take sees it from here on, and ENCOREServiceReceiver
  // reports it as buffered because put2 moved.
  encoretran_store(c.rx_msg_put2, c.rx_msg_put1);
  c.rxstate = ENCORE_RX_IDLE;
  encoretran_send_nak(c, 0);
  // Just an accepted frame refreshes the watchdog and the LED; refused frames and bare
  // acknowledgements don't.
  if (c.watchdog_handle != ENCORETRAN_WATCHDOG_NONE) layered_hooks.xover_watchdog_update(c.watchdog_handle, encoretran_refresh_ms());
  if (c.comled_handle != ENCORETRAN_LED_NONE) comled_update(c.comled_handle, encoretran_refresh_ms());
}

// The frame had no slot, yet it is still checked, so "no buffer" is sent only for a frame that was
// otherwise good. No index moves here, as frame_start took no slot.
void discard_end(WORD device_no, ENCORE_CHAN_INFO& c) {
  const bool good = checksum_good(c);
  if (c.rxerr) {
    encore_count(ENCORETRAN_EV_RX_NAK_FAULT);
    encoretran_trace(device_no, "\nENCORE TR: sending nak 0x75 (rxerr2)");
    encoretran_send_nak(c, c.rxerr);
  } else if (!good) {
    encore_count(ENCORETRAN_EV_RX_NAK_CHECKSUM);
    encoretran_trace(device_no, "\nENCORE TR: sending nak 0x75 (cksum1)");
    encoretran_send_nak(c, ENCORE_NAK_CHECKSUM);
  } else {
    encore_count(ENCORETRAN_EV_RX_NAK_NO_BUFFER);
    encoretran_trace(device_no, "\nENCORE TR: sending nak 0x72 (rxbuf)");
    encoretran_send_nak(c, ENCORE_NAK_NO_BUFFER);
  }
  c.rxstate = ENCORE_RX_IDLE;
}

// Reads the two digits after a NAK: "72" means wait and retry without limit, "71" give up, "73" to
// "79" send again at once. Other codes post nothing, and the sender then runs into its
// acknowledgement timeout.
void nak_end(WORD device_no, ENCORE_CHAN_INFO& c) {
  if (c.last_rxchr2 == '7') {
    if (c.last_rxchr1 == '2') {
      encoretran_trace(device_no, "\nENCORE TR: rx'd NAK (will delay&retry forever)");
      answer(device_no, c, ENCORE_RESEND_DELAY_FOREVER);
    } else if (c.last_rxchr1 == '1') {
      encoretran_trace(device_no, "\nENCORE TR: rx'd NAK (will abort message)");
      answer(device_no, c, ENCORE_RESEND_ABORT);
    } else if (c.last_rxchr1 >= '3' && c.last_rxchr1 <= '9') {
      encoretran_trace(device_no, "\nENCORE TR: rx'd NAK (will resend immed)");
      answer(device_no, c, ENCORE_RESEND_IMMED);
    }
  }
  c.rxstate = ENCORE_RX_IDLE;
}

// Safe to repeat: a handle already held is kept. A registration that returns 256 or more leaves
// the NONE mark in place, so the next install tries again and the updates in frame_end are skipped
// meanwhile.
void encoretran_link_register(WORD device_no, WORD led_model, DWORD id, MEMIDX router_index) {
  ENCORE_CHAN_INFO& c = encore_chan_info[device_no];
  if (c.watchdog_handle == ENCORETRAN_WATCHDOG_NONE) {
    const DWORD wd = layered_hooks.xover_watchdog_register("ENCORE");
    if (wd < 256) c.watchdog_handle = wd;
  }
  if (c.comled_handle == ENCORETRAN_LED_NONE) {
    const WORD led = _comled_register4(led_model, encore_logical_port[device_no], ENCORETRAN_LED_REGISTER_MS, id, id,
                                       router_index, __FILE__, __LINE__);
    if (led < 256) c.comled_handle = led;
  }
}

void encoretran_link_unregister(WORD device_no) {
  ENCORE_CHAN_INFO& c = encore_chan_info[device_no];
  if (c.watchdog_handle != ENCORETRAN_WATCHDOG_NONE) {
    layered_hooks.xover_watchdog_unregister(c.watchdog_handle);
    c.watchdog_handle = ENCORETRAN_WATCHDOG_NONE;
  }
  if (c.comled_handle != ENCORETRAN_LED_NONE) {
    comled_unregister(c.comled_handle);
    c.comled_handle = ENCORETRAN_LED_NONE;
  }
}

void trace_frame(WORD device_no, const char* frame, WORD length) {
  if (!encore_trace(device_no)) return;
  dbg_printf("\nENCORE tx: [");
  encoretran_trace_bytes(frame, length);
  dbg_printf("]");
}

// Writes all bytes on the serial `current` under hardware lock 1.
COMERR encoretran_serial_write(WORD device_no, const char* bytes, WORD length, WORD timeout) {
  // Lock 1 guards writing and lock 0 the receive task's reading, so a send can go out while a read
  // waits. The receive task comes here with lock 0 held when it acknowledges; code that needs both
  // has to take 0 before 1.
  encore_hardware_lock(device_no, 1);
  const WORD port = encore_device_handle[device_no].current;
  WORD sent = length;
  COMERR e = AsyncSendBuffer(port, reinterpret_cast<const BYTE*>(bytes), &sent, timeout);
  WORD total = sent;
  // The null-buffer calls carry on with the bytes already handed over. Their count is used as a
  // running total, not as an increment, and the loop ends once it stops growing.
  // ENCORE_ERR_TX_EMPTY is masked out and doesn't count as a failure.
  while ((e & ~ENCORE_ERR_TX_EMPTY) == 0 && total < length) {
    WORD now = 0;
    e = AsyncSendBuffer(port, nullptr, &now, timeout);
    if (now <= total) break;
    total = now;
  }
  encore_hardware_unlock(device_no, 1);
  return e & ~ENCORE_ERR_TX_EMPTY;
}

// Takes the next completed frame (locked) and parses it; FALSE when none waits.
BOOL rx_take(WORD device_no, ENCORE_RX_MSG_INFO* info) {
  ENCORE_CHAN_INFO& c = encore_chan_info[device_no];
  // The test is for equality because get names the frame taken last, not the next one to take.
  if (c.rx_msg_get == encoretran_load(c.rx_msg_put2)) {
    encore_count(ENCORETRAN_EV_READ_NONE);
    return FALSE;
  }
  encore_count(ENCORETRAN_EV_READ);
  encoretran_store(c.rx_msg_get, encoretran_next_slot(c.rx_msg_get));
  // The lock stays held after the return, since info->data_ptr may point into this slot. It ends
  // in release_message, which must run on the same thread.
  encoretran_rxbuffer_lock(device_no, c.rx_msg_get);
  info->lock_handle = c.rx_msg_get;
  const char* text = encore_rx_msg_buf[device_no][c.rx_msg_get].data;
  encore_message_parse(text, info);
  if (info->type == ENCORE_MSG_OTHER && encore_trace(device_no)) dbg_printf("\n encore: unknown message [%s]", text);
  return TRUE;
}

// The lock_handle of ENCORE_NONE tells release_message that no slot is held, so releasing an empty
// result, or the same one twice, unlocks nothing.
void info_none(ENCORE_RX_MSG_INFO* info) {
  *info = ENCORE_RX_MSG_INFO{};
  info->type = ENCORE_MSG_NONE;
  info->data_ptr = nullptr;
  info->lock_handle = ENCORE_NONE;
}

void encoretran_tables_init() {
  // Install calls this again for each port. A second run would set up critical sections and
  // mailboxes that are already in use and wipe the ring state.
  if (encoretran_tables_ready) return;
  for (WORD d = 0; d < ENCORE_PORTS; ++d) {
    for (ENCORE_RX_MSG_BUF& b : encore_rx_msg_buf[d]) {
      InitializeCriticalSection(&b.cs, 0);
      b.lock_count = 0;
    }
    ENCORE_CHAN_INFO& c = encore_chan_info[d];
    c = ENCORE_CHAN_INFO{};
    c.watchdog_handle = ENCORETRAN_WATCHDOG_NONE;
    c.comled_handle = ENCORETRAN_LED_NONE;
    c.rxptr = encore_rx_msg_buf[d][0].data;
    encore_rx_service_task_no[d] = TASK_NONE;
    exec_mailbox_setup(&encoretran_message_rx_wait[d]);
    exec_mailbox_setup(&encoretran_rx_ack_wait[d]);
  }
  encoretran_tables_ready = TRUE;
}

}  // namespace

TASKHDL encore_rx_service_task_no[ENCORE_PORTS] = {TASK_NONE, TASK_NONE, TASK_NONE, TASK_NONE};

void encore_count(BYTE event) { ++encorea_event[event]; }

// With either debug flag set, channel 255 traces all ports; another value picks the port whose
// logical number equals it.
BOOL encore_trace(WORD device_no) {
  if (!debug_flag[ENCORE_FLAG_ENET_TRAFFIC] && !debug_flag[ENCORE_FLAG_DEBUG]) return FALSE;
  return debug_channel == 255 || (device_no < ENCORE_PORTS && encore_logical_port[device_no] == debug_channel);
}

// Builds SOH, a 15-character header, the text, two checksum digits and EOT, which is the text
// length plus 19. The frame must have room for ENCORE_TEXT_MAX + 19 characters. It gets no
// terminating zero, so callers need the returned length.
WORD encore_frame_build(WORD device_no, const char* text, char* frame) {
  ENCORE_PORT_CTRL& p = encore_port_ctrl[device_no];
  WORD n = 0;
  frame[n++] = ENCORE_SOH;
  char header[20];
  // Session 0x01 with message 0x0012 gives "R0100120000FFFF". With no text its characters add up
  // to 846, low byte 0x4E, so the checksum is 256 - 78 = 178, sent as "B2".
  MySnprintf(header, sizeof header, "R%02x%04x0000FFFF", static_cast<unsigned>(p.session_id),
             static_cast<unsigned>(p.message_id));
  // The number advances per frame built, not per try, and wraps from 0xFFFF to 0.
  p.message_id = static_cast<WORD>(p.message_id + 1);
  unsigned sum = 0;
  for (const char* h = header; *h; ++h) {
    frame[n++] = *h;
    sum += static_cast<unsigned char>(*h);
  }
  // Text beyond ENCORE_TEXT_MAX is cut off without an error; the checksum covers just what was
  // kept.
  for (WORD i = 0; text[i] && i < ENCORE_TEXT_MAX; ++i) {
    frame[n++] = text[i];
    sum += static_cast<unsigned char>(text[i]);
  }
  const unsigned cs = (256 - (sum & 0xFF)) & 0xFF;
  frame[n++] = ENCORETRAN_HEX_DIGITS[cs >> 4];
  frame[n++] = ENCORETRAN_HEX_DIGITS[cs & 0x0F];
  frame[n++] = ENCORE_EOT;
  return n;
}

// Feeds one character to the state machine of the port. The state lives in encore_chan_info, so a
// frame may be spread over several reads. Returns TRUE when the receiver is idle afterwards;
// nakcode gets the reply to send, if there is one, and buffered tells that this character
// completed a frame.
BOOL ENCOREServiceReceiver(WORD device_no, char chr, BOOL error, WORD* nakcode, BOOL* buffered) {
  *buffered = FALSE;
  *nakcode = ENCORETRAN_NAK_NONE;
  if (device_no >= ENCORE_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  encore_count(ENCORETRAN_EV_RX_CHAR);
  ENCORE_CHAN_INFO& c = encore_chan_info[device_no];
  if (error) c.rxerr = ENCORE_NAK_LINE;
  // Kept in a local because frame_start, frame_end and encoretran_abandon can move rx_msg_put1;
  // the unlock at the end must hit the slot locked here. While idle this can be the slot a reader
  // still holds, so a message has to be released before its port can take in further characters,
  // acknowledgements included.
  const WORD locked = c.rx_msg_put1;
  const WORD published = c.rx_msg_put2;
  encoretran_rxbuffer_lock(device_no, locked);
  if (chr == ENCORE_SOH) {
    frame_start(device_no, c);
  } else if (chr == ENCORE_NAK) {
    // A NAK from the router cuts off a half-received frame without a reply for it.
    if (c.rxstate == ENCORE_RX_MSG) encoretran_abandon(c);
    encoretran_nak_start(c);
  } else {
    switch (c.rxstate) {
      case ENCORE_RX_IDLE:
        if (chr == ENCORE_EOT) {
          // An EOT while idle ends either a stray tail whose SOH was missed, or a frame given up
          // earlier with its error left in rxerr. The second case reports that error and clears
          // it.
          if (c.rxerr == 0) {
            encore_count(ENCORETRAN_EV_RX_NAK_NO_SOH);
            encoretran_trace(device_no, "\nENCORE TR: sending nak 0x77 (SOH)");
            encoretran_send_nak(c, ENCORE_NAK_NO_SOH);
          } else {
            encore_count(ENCORETRAN_EV_RX_NAK_FAULT);
            encoretran_trace(device_no, "\nENCORE TR: sending nak (rxerr3)");
            encoretran_send_nak(c, c.rxerr);
            c.rxerr = 0;
          }
        } else if (chr == ENCORE_ACK) {
          encore_count(ENCORETRAN_EV_RX_ACK);
          answer(device_no, c, ENCORE_MSG_OKAY);
        }
        break;
      case ENCORE_RX_MSG:
      case ENCORE_RX_DISCARD: {
        const bool keep = c.rxstate == ENCORE_RX_MSG;
        if (chr == ENCORE_EOT) {
          if (keep)
            frame_end(device_no, c);
          else
            discard_end(device_no, c);
        } else if (chr == ENCORE_ACK) {
          // An acknowledgement may arrive in the middle of a frame. It goes to the sender and is
          // left out of the text, the count and the checksum, so the frame goes on undisturbed.
          encore_count(ENCORETRAN_EV_RX_ACK);
          answer(device_no, c, ENCORE_MSG_OKAY);
        } else {
          encoretran_frame_char(c, chr, keep);
        }
        break;
      }
      case ENCORE_RX_NAK:
        if (chr == ENCORE_EOT) {
          nak_end(device_no, c);
        } else if (chr == ENCORE_ACK) {
          c.rxstate = ENCORE_RX_IDLE;
        } else {
          ++c.rxcnt;
          // The first digit goes to last_rxchr2 and the second to last_rxchr1, the order nak_end
          // expects. A third character before EOT means this was no NAK reply, and the receiver
          // falls back to idle without an answer.
          if (c.rxcnt == 1) c.last_rxchr2 = chr;
          if (c.rxcnt == 2) c.last_rxchr1 = chr;
          if (c.rxcnt >= 3) c.rxstate = ENCORE_RX_IDLE;
        }
        break;
    }
  }
  encoretran_rxbuffer_unlock(device_no, locked);
  if (c.rx_msg_put2 != published) *buffered = TRUE;
  if (c.send_ack) *nakcode = c.nakcode;
  c.send_ack = FALSE;
  return c.rxstate == ENCORE_RX_IDLE;
}

// Splits a text of one letter, 2 hex digits of session, 4 of message number, 4 of sequence flag
// and 4 characters that are skipped, with the command from position 15. A field that is cut short
// or isn't hex keeps its default. data_ptr points into text rather than to a copy, so it is valid
// while the slot stays locked.
void encore_message_parse(const char* text, ENCORE_RX_MSG_INFO* info) {
  // The caller sets lock_handle before parsing; the reset below would lose it, and the slot could
  // then not be released.
  const WORD lock = info->lock_handle;
  *info = ENCORE_RX_MSG_INFO{};
  info->lock_handle = lock;
  const size_t length = strnlen(text, ENCORE_RX_DATA);
  DWORD v = 0;
  if (length >= 3 && ascii_hex_to_long2(text + 1, 2, &v)) info->session_id = static_cast<BYTE>(v);
  if (length >= 7 && ascii_hex_to_long2(text + 3, 4, &v)) info->message_id = static_cast<WORD>(v);
  if (length >= 11 && ascii_hex_to_long2(text + 7, 4, &v)) info->seq_flag = static_cast<WORD>(v);
  const char* cmd = length >= 15 ? text + 15 : text + length;
  struct Word {
    const char* prefix;
    ENCORE_MSG_TYPE type;
  };
  static constexpr Word WORDS[] = {
      {"RA\t", ENCORE_MSG_RA}, {"KB\tE\tON\t", ENCORE_MSG_KB_E_ON}, {"DQ\t", ENCORE_MSG_DQ},
      {"NY\tDS\t", ENCORE_MSG_NY}, {"RN\t", ENCORE_MSG_RN},
  };
  for (const Word& w : WORDS) {
    const size_t n = strlen(w.prefix);
    if (strncmp(cmd, w.prefix, n) == 0) {
      info->type = w.type;
      info->data_ptr = cmd + n;
      return;
    }
  }
  // For "ER\tC1\tDQ\tbad" the code is 0xC1 from positions 3 and 4, the refused command is "DQ"
  // from 6 and 7, and the description starts at 9. The length tests let a shortened reply fill in
  // just what it has.
  if (strncmp(cmd, "ER\t", 3) == 0) {
    info->type = ENCORE_MSG_ER_XX_YY;
    info->data_ptr = nullptr;
    const size_t rest = strnlen(cmd, ENCORE_RX_DATA);
    if (rest >= 5 && ascii_hex_to_long2(cmd + 3, 2, &v)) info->error_code = static_cast<BYTE>(v);
    if (rest >= 8) {
      info->cmd[0] = cmd[6];
      info->cmd[1] = cmd[7];
    }
    if (rest >= 9) rcl_get_string(cmd + 9, info->error_desc, sizeof info->error_desc);
    return;
  }
  info->type = ENCORE_MSG_OTHER;
  // An unknown message hands over the whole text with its header, unlike the known ones, whose
  // data starts after the command prefix.
  info->data_ptr = text;
}

// ---- Serial build ----

BOOL encorea_transport_init() {
  encoretran_tables_init();
  return TRUE;
}

// Drops frames that wait or are half received. It takes no slot lock, so nothing may be feeding
// the receiver meanwhile; encorea_uninstall deletes the receive task first for that reason.
BOOL encorea_transport_reset(WORD device_no) {
  ENCORE_CHAN_INFO& c = encore_chan_info[device_no];
  c.rxstate = ENCORE_RX_IDLE;
  c.rxerr = 0;
  encoretran_store(c.rx_msg_get, 0);
  c.rx_msg_put1 = 0;
  encoretran_store(c.rx_msg_put2, 0);
  c.rxptr = encore_rx_msg_buf[device_no][0].data;
  return TRUE;
}

BOOL encorea_install(WORD device_no, MEMIDX router_index, WORD* hdw_handle, DWORD, const char* format, WORD) {
  encoretran_tables_init();
  const WORD lport = encore_logical_port[device_no];
  encoretran_link_register(device_no, 33, 0, router_index);
  *hdw_handle = lport;
  if (!AsyncInstallEx(lport, PS_STD, format, nullptr)) return FALSE;
  // A repeated install of the same port keeps the receive task that is already running.
  if (encore_rx_service_task_no[device_no] == TASK_NONE) {
    const TASKHDL task = exec_task_assign();
    if (task != TASK_NONE) {
      encore_rx_service_task_no[device_no] = task;
      // The port number itself travels in the pointer argument, so no memory has to outlive this
      // call; the task casts it back and checks its range.
      if (exec_task_create_ex(task, encore_rx_service_task, ENCORETRAN_RX_TASK_STACK, 1, 0, 0,
                              reinterpret_cast<void*>(static_cast<uintptr_t>(device_no)), device_no, TRUE, __FILE__,
                              __LINE__) != RET_OK) {
        exec_task_unassign(task);
        // Back to TASK_NONE, so that a later install can try again and uninstall doesn't delete a
        // task that was not created.
        encore_rx_service_task_no[device_no] = TASK_NONE;
      }
    }
  }
  return TRUE;
}

BOOL encorea_uninstall(WORD device_no, WORD hdw_port) {
  const TASKHDL task = encore_rx_service_task_no[device_no];
  // The task goes first: it reads from the port and writes into the ring, and both are taken down
  // below.
  if (task != TASK_NONE) {
    exec_task_delete(task);
    exec_task_unassign(task);
    encore_rx_service_task_no[device_no] = TASK_NONE;
  }
  BOOL result = TRUE;
  if (hdw_port != ENCORE_NONE) {
    AsyncEnableInterrupt(hdw_port, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, 0);
    result = AsyncUninstall(hdw_port);
  }
  encoretran_link_unregister(device_no);
  encorea_transport_reset(device_no);
  return result;
}

// Runs on the receive task between two received characters, so further input waits until the reply
// is out. NAK 0x72 goes out as four characters: NAK, '7', '2', EOT, the same form that nak_end
// reads from the router.
void encore_send_acknowledge(WORD device_no, WORD nakcode) {
  if (nakcode == ENCORETRAN_NAK_NONE) return;
  layered_pause(ENCORETRAN_ACK_DELAY_MS);
  char text[8];
  WORD length = 1;
  if (nakcode == 0) {
    text[0] = ENCORE_ACK;
  } else {
    MySnprintf(text, sizeof text, "%c%02x%c", ENCORE_NAK, static_cast<unsigned>(nakcode & 0xFF), ENCORE_EOT);
    length = 4;
  }
  trace_frame(device_no, text, length);
  encoretran_serial_write(device_no, text, length, ENCORETRAN_ACK_WRITE_MS);
}

// Each turn reads one piece of the line, feeds it character by character to ENCOREServiceReceiver,
// writes the replies that come due, and wakes the reader if a frame was completed.
DWORD encore_rx_service_task(void* ptr) {
  const WORD device_no = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (device_no >= ENCORE_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  static thread_local char buffer[ENCORE_RX_DATA];
  for (;;) {
    encore_port_lock(device_no, 1);
    encore_hardware_lock(device_no, 0);
    bool completed = false;
    memset(buffer, 0, sizeof buffer);
    WORD length = ENCORE_RX_DATA;
    LONG stamp = 0;
    COMERR e = AsyncReceiveBuffer(encore_device_handle[device_no].current, reinterpret_cast<BYTE*>(buffer), &length,
                                  static_cast<WORD>(ENCORETRAN_RX_READ_MS), &stamp);
    // A read that fills the buffer is dropped as a whole, so the receiver sees none of it. A frame
    // begun earlier stays open, and the next SOH restarts it with NAK 0x78.
    if (length >= ENCORE_RX_DATA) {
      // A full buffer is thrown away (the next read starts afresh).
      encore_count(ENCORETRAN_EV_RX_TASK_FULL);
      if (encore_trace(device_no))
        dbg_printf("\nencore rx(%d): full buffer discarded ", static_cast<int>(encore_logical_port[device_no]));
    } else {
      const bool echo = encore_trace(device_no) && encore_device_handle[device_no].current == debug_channel;
      for (WORD i = 0; i < length; ++i) {
        if (echo && buffer[i] == ENCORE_SOH) dbg_printf("\nENCORE rx: [");
        if (echo) encoretran_trace_bytes(buffer + i, 1);
        if (echo && buffer[i] == ENCORE_EOT) dbg_printf("]");
        WORD code = ENCORETRAN_NAK_NONE;
        BOOL buffered = FALSE;
        // The link error belongs to the whole read, so it marks each character of the piece, and a
        // frame that ends in it is refused.
        ENCOREServiceReceiver(device_no, buffer[i], (e & ENCORE_ERR_LINK) != 0, &code, &buffered);
        encore_send_acknowledge(device_no, code);
        if (buffered) completed = true;
      }
    }
    // One post covers all frames of this read, so a reader must look at the ring before it waits;
    // counting posts would miss frames.
    if (completed) exec_mailbox_post(MAILBOX_DATA{}, &encoretran_message_rx_wait[device_no]);
    encore_hardware_unlock(device_no, 0);
    encore_port_unlock(device_no, 1);
    exec_task_return(encore_rx_service_task_no[device_no]);
  }
}

namespace {

DWORD ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The next piece of a sliced wait with `left` ms to go.
DWORD slice_of(DWORD left) { return left < ENCORE_STOP_SLICE_MS ? left : ENCORE_STOP_SLICE_MS; }

// The wait for the router's acknowledgement of a frame, in slices; FALSE when none came
// in time or the port's task is being stopped.
bool ack_pend(WORD device_no, MAILBOX_DATA* value) {
  // Time is measured from one start on a steady clock, so slices that end early don't stretch the
  // total wait, and a change of the system time has no effect.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const DWORD spent = ms_since(start);
    if (spent >= ENCORETRAN_ACK_WAIT_MS || encore_stop_asked(device_no)) return false;
    const DWORD left = ENCORETRAN_ACK_WAIT_MS - spent;
    if (exec_mailbox_pend(value, &encoretran_rx_ack_wait[device_no], slice_of(left)) == RET_OK) return true;
  }
}

}  // namespace

// Sleeps in slices so that a stop request is noticed within about one slice instead of after the
// full time. With ms of 0 it returns at once.
void encore_pause_or_stop(WORD device_no, DWORD ms) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const DWORD spent = ms_since(start);
    if (spent >= ms || encore_stop_asked(device_no)) return;
    const DWORD left = ms - spent;
    exec_task_delay(0, slice_of(left));
  }
}

// ENCORE_ERR_NONE means that no message came and COMERR_OK that one did, so ENCORE_ERR_NONE is the
// one result that keeps the loop waiting. Errors and messages go straight back to the caller.
COMERR encore_receive_or_stop(const ENCORE_TRANSPORT& tr, WORD device_no, ENCORE_RX_MSG_INFO* next_msg_info,
                              DWORD ms) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const DWORD spent = ms_since(start);
    const DWORD left = spent < ms ? ms - spent : 0;
    // At least one receive, however short the wait: a reply already there is taken.
    const COMERR e = tr.receive_message(device_no, next_msg_info, static_cast<WORD>(left == 0 ? 1 : slice_of(left)));
    if (e != ENCORE_ERR_NONE || left <= ENCORE_STOP_SLICE_MS || encore_stop_asked(device_no)) return e;
  }
}

// Sends one frame and waits for the router's answer, which the receive task delivers through the
// mailbox. A result of 0 means that the exchange is over: it is returned for an acknowledgement
// and also when the router asks to abort.
COMERR encorea_send_message(WORD device_no, const char* message, WORD, WORD timeout) {
  encore_count(ENCORETRAN_EV_TX_FRAME);
  char frame[ENCORE_RX_DATA];
  // Built once before the loop, so a resend carries the same message number and checksum as the
  // first try.
  const WORD length = encore_frame_build(device_no, message, frame);
  const WORD write_ms = timeout ? timeout : 250;
  int tries = 0;
  while (tries < SEND_TRIES) {
    trace_frame(device_no, frame, length);
    MAILBOX_DATA value = {};
    // The post and the pend that follows empty the mailbox, so a late answer to an earlier try
    // isn't taken for this one. It has to happen before the write, because the new answer may
    // arrive before the write returns.
    exec_mailbox_post(value, &encoretran_rx_ack_wait[device_no]);
    exec_mailbox_pend(&value, &encoretran_rx_ack_wait[device_no], 1);
    const COMERR e = encoretran_serial_write(device_no, frame, length, write_ms);
    if (e) {
      encore_count(ENCORETRAN_EV_TX_FAULT);
      return e;
    }
    value = {};
    const bool answered = ack_pend(device_no, &value);
    const DWORD a = answered ? value.dword : DWORD{ENCORE_NO_ACK_RCVD};
    if (a == ENCORE_MSG_OKAY || a == ENCORE_RESEND_ABORT) return 0;
    encore_count(ENCORETRAN_EV_TX_RESEND);
    if (a == ENCORE_RESEND_DELAY_FOREVER) {
      // Mend: a router that keeps answering "72" would hold the port task (and its
      // removal) for ever: once the task is asked to stop, the send ends unanswered.
      if (encore_stop_asked(device_no)) return ENCORE_ERR_TIMEOUT;
      encore_pause_or_stop(device_no, layered_ms(ENCORETRAN_RESEND_DELAY_MS));
      // NAK "72" doesn't use up tries: the count starts over, and the loop runs until the router
      // gives another answer, a write fails or the task is asked to stop.
      tries = 0;
      continue;
    }
    if (a == ENCORE_RESEND_IMMED) layered_pause(ENCORETRAN_RESEND_IMMED_MS);
    if (a == ENCORE_RESEND_DELAY) encore_pause_or_stop(device_no, layered_ms(ENCORETRAN_RESEND_DELAY_MS));
    // A task being stopped sends no more tries: the removal waits for it.
    if (encore_stop_asked(device_no)) return ENCORE_ERR_TIMEOUT;
    // Reached after an immediate or delayed resend request and after a silent wait; the third such
    // round ends the send with a timeout.
    ++tries;
  }
  encore_count(ENCORETRAN_EV_TX_NO_ACK);
  return ENCORE_ERR_TIMEOUT;
}

// Returns COMERR_OK with a locked message, or ENCORE_ERR_NONE when there is none. The ring
// decides, not the mailbox: a post left from a frame already taken ends the wait early, and the
// result is then ENCORE_ERR_NONE before the timeout is over.
COMERR encorea_receive_message(WORD device_no, ENCORE_RX_MSG_INFO* next_msg_info, WORD timeout) {
  info_none(next_msg_info);
  ENCORE_CHAN_INFO& c = encore_chan_info[device_no];
  if (c.rx_msg_get == encoretran_load(c.rx_msg_put2)) {
    MAILBOX_DATA value = {};
    exec_mailbox_pend(&value, &encoretran_message_rx_wait[device_no], timeout ? timeout : 1);
  }
  return rx_take(device_no, next_msg_info) ? COMERR_OK : ENCORE_ERR_NONE;
}

BOOL encorea_release_message(WORD device_no, ENCORE_RX_MSG_INFO* next_msg_info) {
  // The lock belongs to the thread that received the message, so the same thread has to release
  // it.
  if (next_msg_info->lock_handle < ENCORE_RX_BUFFERS) encoretran_rxbuffer_unlock(device_no, next_msg_info->lock_handle);
  info_none(next_msg_info);
  return TRUE;
}

// ---- TCP build ----

BOOL encoree_transport_init() { return TRUE; }

BOOL encoree_transport_reset(WORD device_no) { return encorea_transport_reset(device_no); }

BOOL encoree_install(WORD device_no, MEMIDX router_index, WORD* hdw_handle, DWORD address, const char*,
                     WORD connect_delay) {
  encoretran_tables_init();
  // The registration stays in place if the connection below fails; a retry reuses the handles, and
  // encoree_uninstall gives them back.
  encoretran_link_register(device_no, 34, address, router_index);
  char text[32];
  // The address is taken with its most significant byte first.
  MySnprintf(text, sizeof text, "%u.%u.%u.%u:%s", static_cast<unsigned>(address >> 24),
             static_cast<unsigned>((address >> 16) & 0xFF), static_cast<unsigned>((address >> 8) & 0xFF),
             static_cast<unsigned>(address & 0xFF), "12345");
  WORD handle = ENCORE_NONE;
  if (TCPIPInstall(0, text, nullptr, 0, 0, &handle, connect_delay) != COMERR_OK) {
    // A failed install can still have claimed a socket entry. It is given back here, because
    // hdw_handle isn't set on this path and the caller could not do it.
    if (handle != ENCORE_NONE && handle < COMTCPIP_HANDLES && sock[handle].inuse) TCPIPUninstall2(handle);
    return FALSE;
  }
  *hdw_handle = handle;
  return TRUE;
}

BOOL encoree_uninstall(WORD device_no, WORD hdw_port) {
  // The inuse test keeps an entry that is already closed from being uninstalled a second time.
  if (hdw_port != ENCORE_NONE && hdw_port < COMTCPIP_HANDLES && sock[hdw_port].inuse) TCPIPUninstall(hdw_port);
  encoretran_link_unregister(device_no);
  encoree_transport_reset(device_no);
  return TRUE;
}

// Collects bytes until an EOT shows up, the buffer is full or a read fails, and then feeds them to
// the receiver. The timeout applies to each read, so a reply that trickles in may take longer in
// total. It returns 0, ENCORE_ERR_TIMEOUT or ENCORE_ERR_LINK, and 0 doesn't promise an accepted
// frame.
COMERR encore_get_message(WORD device_no, WORD timeout) {
  encore_count(ENCORETRAN_EV_GATHER);
  static thread_local char buffer[ENCORE_RX_DATA];
  memset(buffer, 0, sizeof buffer);
  WORD held = 0;
  COMERR e = COMERR_OK;
  const WORD handle = encore_device_handle[device_no].current;
  for (;;) {
    WORD size = static_cast<WORD>(ENCORE_RX_DATA - held);
    if (size == 0) break;
    e = TCPIPReceiveBuffer(handle, reinterpret_cast<BYTE*>(buffer + held), &size, timeout, FALSE);
    // A successful read of nothing counts as a timeout; otherwise the loop would go round again
    // without progress.
    if (e == COMERR_OK && size == 0) e = COMERR_RCVTIMEOUT;
    if (e != COMERR_OK) break;
    bool end = false;
    for (WORD i = held; i < held + size; ++i)
      if (buffer[i] == ENCORE_EOT) end = true;
    held = static_cast<WORD>(held + size);
    if (end) break;
  }
  if (encore_trace(device_no) && held) {
    dbg_printf("\nENCORE rx: [");
    encoretran_trace_bytes(buffer, held);
    dbg_printf("]");
  }
  // Runs after a failed read too, so bytes that came before the failure aren't lost. What follows
  // the EOT is fed as well: further whole frames wait in the ring, and a partial one continues
  // with the next call.
  for (WORD i = 0; i < held; ++i) {
    WORD code = ENCORETRAN_NAK_NONE;
    BOOL buffered = FALSE;
    // The reply code is dropped, since this build sends no acknowledgements, and buffered isn't
    // needed because the caller looks at the ring itself.
    ENCOREServiceReceiver(device_no, buffer[i], (e & ENCORE_ERR_LINK) != 0, &code, &buffered);
  }
  if (e == COMERR_OK) return 0;
  encore_count(ENCORETRAN_EV_GATHER_FAULT);
  if (encore_trace(device_no) && (debug_output_verbosity & 2)) dbg_printf("\nEncore rxerr=0x%x ", static_cast<unsigned>(e));
  return e == COMERR_RCVTIMEOUT ? ENCORE_ERR_TIMEOUT : ENCORE_ERR_LINK;
}

COMERR encoree_receive_message(WORD device_no, ENCORE_RX_MSG_INFO* next_msg_info, WORD timeout) {
  info_none(next_msg_info);
  ENCORE_CHAN_INFO& c = encore_chan_info[device_no];
  COMERR e = COMERR_OK;
  // The socket is read just when the ring is empty. If one read brought two frames, the second is
  // handed out by the next call without waiting.
  if (c.rx_msg_get == c.rx_msg_put2) {
    const WORD held = c.rx_msg_get;
    encoretran_rxbuffer_lock(device_no, held);
    e = encore_get_message(device_no, timeout);
    encoretran_rxbuffer_unlock(device_no, held);
  }
  // The ring is checked before the error: a frame completed just before the link failed is still
  // delivered, and the failure shows up on a later call.
  if (rx_take(device_no, next_msg_info)) return COMERR_OK;
  if (debug_flag[ENCORE_FLAG_SIMULATE]) return ENCORE_ERR_NONE;
  // A plain timeout becomes "no message". The link error also covers the case where bytes arrived
  // up to an EOT but gave no accepted frame, for instance after a bad checksum.
  return e == ENCORE_ERR_TIMEOUT ? ENCORE_ERR_NONE : ENCORE_ERR_LINK;
}

BOOL encoree_release_message(WORD device_no, ENCORE_RX_MSG_INFO* next_msg_info) {
  return encorea_release_message(device_no, next_msg_info);
}

// The lock is held over all pieces of the frame, so another writer that takes lock 1 can't get in
// between. A result of 0 speaks for the write alone; whether the router took the frame shows in
// its reply.
COMERR encoree_send_message(WORD device_no, const char* message, WORD, WORD timeout) {
  encore_count(ENCORETRAN_EV_TX_FRAME);
  char frame[ENCORE_RX_DATA];
  const WORD length = encore_frame_build(device_no, message, frame);
  trace_frame(device_no, frame, length);
  const DWORD wait = timeout ? timeout : 250;
  encore_hardware_lock(device_no, 1);
  const WORD handle = encore_device_handle[device_no].current;
  WORD sent = length;
  COMERR e = TCPIPSendBuffer(handle, reinterpret_cast<const BYTE*>(frame), &sent, wait, FALSE);
  WORD total = sent;
  while (e == COMERR_OK && total < length) {
    // TCPIPSendBuffer reports the bytes of this call alone, so the pieces are added up here,
    // unlike the running total in encoretran_serial_write.
    WORD more = static_cast<WORD>(length - total);
    e = TCPIPSendBuffer(handle, reinterpret_cast<const BYTE*>(frame + total), &more, wait, FALSE);
    if (more == 0) break;
    total = static_cast<WORD>(total + more);
  }
  encore_hardware_unlock(device_no, 1);
  if (e) encore_count(ENCORETRAN_EV_TX_FAULT);
  return e;
}

// Callers such as encore_receive_or_stop reach a build through this table alone. Designated
// initializers must keep the order in which ENCORE_TRANSPORT declares its members.
const ENCORE_TRANSPORT encorea_transport = {
    .name = "encorea",
    .tcp = FALSE,
    .install = encorea_install,
    .uninstall = encorea_uninstall,
    .reset = encorea_transport_reset,
    .send_message = encorea_send_message,
    .receive_message = encorea_receive_message,
    .release_message = encorea_release_message,
};

const ENCORE_TRANSPORT encoree_transport = {
    .name = "encoree",
    .tcp = TRUE,
    .install = encoree_install,
    .uninstall = encoree_uninstall,
    .reset = encoree_transport_reset,
    .send_message = encoree_send_message,
    .receive_message = encoree_receive_message,
    .release_message = encoree_release_message,
};
