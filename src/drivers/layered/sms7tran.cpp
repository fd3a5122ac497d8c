// The SMS-7000 native protocol's transport layer (see sms7tran.h): the shared channel
// tables and locks, the frame, the receiver, the classifier and the TCP build.
#include "drivers/layered/sms7tran.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>

#include "comm/comled.h"
#include "comm/serial/serlib.h"
#include "comm/serial/comasync.h"
#include "comm/tcpip/comtcpip.h"
#include "drivers/layered/layered_hooks.h"
#include "drivers/layered/layered_time.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "system/option_globals.h"

// Carries the router's framed messages between a serial or TCP link and the channel tasks, for
// both message families. Received characters pass one at a time through SMS7000ServiceReceiver,
// which checks each frame and publishes it in the channel's ring of buffers; sms7000_rx_take hands
// it on classified, with its buffer locked until the release call. Outgoing text is framed by
// sms7000_frame_build and written under hardware lock 1; the serial build then waits for the
// router's answer, the TCP build does not. The builds differ behind two SMS7_TRANSPORT tables but
// share the channel arrays here, so sms7000_tables_init must run before a channel is used.
HARDWARE_PORT sms7000_device_handle[SMS7_ALL_CHANNELS];
WORD sms7000_logical_port[SMS7_ALL_CHANNELS] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
CHAN_INFO sms7000_chan_info[SMS7_ALL_CHANNELS];
RX_MSG_BUF sms7000_rx_msg_buf[SMS7_ALL_CHANNELS][SMS7_RX_BUFFERS];
CRITICAL_SECTION sms7000_port_locks[SMS7_ALL_CHANNELS][SMS7_USERS];
// Null for a channel without a serial link. The receiver posts the router's answer only when this
// is set, so on a TCP channel the answer is just recorded in ack_rcvd.
MAILBOX* sms7000_ack_mailbox[SMS7_ALL_CHANNELS] = {};

namespace {

constexpr char SMS7TRAN_HEX_DIGITS[] = "0123456789ABCDEF";
// Means that nothing is to be answered. It has to differ from 0, because code 0 stands for an ACK.
constexpr WORD SMS7TRAN_NAK_NONE = 0xFFFF;
constexpr DWORD WATCHDOG_REFRESH_MS = 6000;
constexpr DWORD LED_REFRESH_MS = 6000;
constexpr LONG SMS7TRAN_LED_REGISTER_MS = 4000;
// Registration keeps only handles below 256, 0 included, so neither 0xFFFF marker can be mistaken
// for a handle in use.
constexpr WORD SMS7TRAN_LED_NONE = 0xFFFF;
constexpr DWORD SMS7TRAN_WATCHDOG_NONE = 0xFFFF;
constexpr size_t TCP_FORMAT_MAX = 72;

// Event counter positions of the transport in its family's counters (the native
// family's are sms7000a_event, where the serial layer counts at 176-195, 208-210,
// 224 + port and 240 + port).
enum SMS7_EVENT : BYTE {
  SMS7TRAN_EV_RX_CHAR = 0,
  SMS7TRAN_EV_RX_SOH = 1,
  SMS7TRAN_EV_RX_ACCEPTED = 2,
  SMS7TRAN_EV_RX_NAK_CHECKSUM = 3,
  SMS7TRAN_EV_RX_NAK_NO_BUFFER = 4,
  SMS7TRAN_EV_RX_NAK_NO_SOH = 5,
  SMS7TRAN_EV_RX_NAK_FAULT = 6,
  SMS7TRAN_EV_RX_ACK = 7,
  SMS7TRAN_EV_RX_NAK = 8,
  SMS7TRAN_EV_RX_TOO_LONG = 9,
  SMS7TRAN_EV_TX_FRAME = 16,
  SMS7TRAN_EV_TX_FAULT = 17,
  SMS7TRAN_EV_GATHER = 32,
  SMS7TRAN_EV_GATHER_TIMEOUT = 33,
  SMS7TRAN_EV_GATHER_FAULT = 34,
  SMS7TRAN_EV_GATHER_FULL = 35,
  SMS7TRAN_EV_READ = 48,
  SMS7TRAN_EV_READ_NONE = 49,
};
void sms7tran_count(WORD device_no, SMS7_EVENT at) { ++sms7_family(device_no).event[at]; }
// Finds the channel number from the record's position in the table, so `c` must be an element of
// sms7000_chan_info and not a copy.
void sms7tran_count(const CHAN_INFO& c, SMS7_EVENT at) { sms7tran_count(static_cast<WORD>(&c - sms7000_chan_info), at); }
const char* tag(WORD device_no) { return sms7_family(device_no).tag; }

BOOL sms7tran_tables_ready = FALSE;
// Threads waiting for (or holding) all hardware locks of a channel.
std::atomic<int> sms7tran_hardware_writers[SMS7_ALL_CHANNELS];
BOOL sms7tran_locks_ready = FALSE;


// Lock and unlock apply the same test, so a bad channel or user number is reported and both calls
// do nothing, which keeps them paired.
bool sms7tran_user_ok(WORD device_no, WORD user) {
  if (device_no < SMS7_ALL_CHANNELS && user < SMS7_USERS) return true;
  REPORT_ERROR(RPT_FATAL, "");
  return false;
}

// Three ring indexes work together: rx_msg_put1 is the buffer being filled, rx_msg_put2 the last
// one published and rx_msg_get the last one read. The ring is empty when get equals put2 and full
// when the slot after put2 is get, so one buffer is kept back from unread messages.
WORD sms7tran_next_slot(WORD index) { return static_cast<WORD>((index + 1) % SMS7_RX_BUFFERS); }

// The serial build's receive task publishes (put2) and the application task reads
// (get): each index is written by one side and read by the other.
WORD sms7tran_load(const WORD& index) { return std::atomic_ref<const WORD>(index).load(std::memory_order_acquire); }
// The release store pairs with the acquire load above: a side that sees the new index also sees
// the buffer contents written before it.
void sms7tran_store(WORD& index, WORD value) { std::atomic_ref<WORD>(index).store(value, std::memory_order_release); }

void sms7tran_rxbuffer_lock(WORD device_no, WORD bufno) {
  RX_MSG_BUF& b = sms7000_rx_msg_buf[device_no][bufno];
  EnterCriticalSection(&b.cs);
  // Counted inside the lock, so that sms7000_rxbuffer_unlock can detect a release that has no
  // matching lock.
  ++b.lock_count;
}

// Sends nothing itself. The code, 0 for an ACK, waits in the channel record until
// SMS7000ServiceReceiver returns it to its caller, which does the writing.
void sms7tran_send_nak(CHAN_INFO& c, BYTE code) {
  c.nakcode = code;
  c.send_ack = TRUE;
}

// The frame being filled is refused or abandoned: its buffer goes back, so the next
// frame claims it again and the reader never sees it.
void sms7tran_abandon(CHAN_INFO& c) { c.rx_msg_put1 = c.rx_msg_put2; }

// Begins a frame at its SOH, also in the middle of another one, whose buffer is then given back
// and claimed again. With put2 at 1 and get at 0 the new frame goes to slot 2; if slot 2 is the
// one get points to, the frame is only summed and counted, so that its EOT can still be answered.
void start_message(WORD device_no, CHAN_INFO& c, const char* full_text) {
  sms7tran_count(device_no, SMS7TRAN_EV_RX_SOH);
  if (c.rxstate == RX_MSG) sms7tran_abandon(c);
  const WORD next = sms7tran_next_slot(c.rx_msg_put2);
  if (next == sms7tran_load(c.rx_msg_get)) {
    // Every other buffer is unread: the frame is read to its end and refused.
    c.rxstate = RX_DISCARD;
    if (full_text && sms7000_trace(device_no)) dbg_printf(full_text, tag(device_no));
  } else {
    c.rx_msg_put1 = next;
    c.rxstate = RX_MSG;
    c.rxptr = sms7000_rx_msg_buf[device_no][next].data;
  }
  c.rxcs = 0;
  c.rxcnt = 0;
  c.rxerr = 0;
  c.last_rxchr1 = 0;
  c.last_rxchr2 = 0;
}

// What the router answered to our last frame: recorded, and posted to the waiting
// sender of the serial build.
void answer_received(WORD device_no, CHAN_INFO& c, SMS7_ACK_RCVD answer) {
  c.ack_rcvd = answer;
  if (sms7000_ack_mailbox[device_no]) {
    MAILBOX_DATA value = {};
    value.dword = answer;
    exec_mailbox_post(value, sms7000_ack_mailbox[device_no]);
  }
}

void ack_received(WORD device_no, CHAN_INFO& c) {
  sms7tran_count(device_no, SMS7TRAN_EV_RX_ACK);
  answer_received(device_no, c, MSG_OKAY);
}

// A NAK is followed by two code characters and an EOT, which RX_NAK collects. A frame that was
// being filled is given up, because the collecting reuses its count and last characters.
void sms7tran_nak_start(CHAN_INFO& c) {
  sms7tran_count(c, SMS7TRAN_EV_RX_NAK);
  if (c.rxstate == RX_MSG) sms7tran_abandon(c);
  c.rxstate = RX_NAK;
  c.rxcnt = 0;
  c.last_rxchr1 = 0;
  c.last_rxchr2 = 0;
}

// Counts a character of a frame; stores it unless the frame is being discarded.
void sms7tran_frame_char(CHAN_INFO& c, char chr, bool store) {
  c.last_rxchr2 = c.last_rxchr1;
  c.last_rxchr1 = chr;
  if (store) *c.rxptr++ = chr;
  // The sign extension does no harm: only the low eight bits of the sum are used, and they match
  // the unsigned sum made in sms7000_frame_build.
  c.rxcs = static_cast<WORD>(c.rxcs + static_cast<WORD>(static_cast<signed char>(chr)));
  ++c.rxcnt;
  // With SMS7_RX_DATA at 116, the 116th character trips this limit. The receiver goes idle with
  // rxerr set, the rest of the frame is skipped, and its EOT then brings the refusal from
  // idle_eot.
  if (c.rxcnt > SMS7_RX_DATA - 1) {
    sms7tran_count(c, SMS7TRAN_EV_RX_TOO_LONG);
    c.rxerr = SMS7_NAK_TOO_LONG;
    if (c.rxstate == RX_MSG) sms7tran_abandon(c);
    c.rxstate = RX_IDLE;
  }
}

// The two checksum digits were summed like other characters and are taken out again here. For
// "N0QJ" the sum is 0x119, its low byte 0x19, and 256 - 0x19 gives 0xE7, so the frame must end in
// "E7". The call changes rxcs, so it may be made only once per frame.
bool checksum_intact(CHAN_INFO& c) {
  c.rxcs = static_cast<WORD>(c.rxcs - static_cast<WORD>(static_cast<signed char>(c.last_rxchr1)) -
                             static_cast<WORD>(static_cast<signed char>(c.last_rxchr2)));
  c.rxcs = static_cast<WORD>((256 - (c.rxcs & 0xFF)) & 0xFF);
  // The count must cover "N", the sequence flag, two digits and at least two characters of text.
  // That also makes the writes and reads at fixed offsets in an accepted frame valid.
  return c.rxcnt > 5 && c.last_rxchr2 == SMS7TRAN_HEX_DIGITS[c.rxcs >> 4] && c.last_rxchr1 == SMS7TRAN_HEX_DIGITS[c.rxcs & 0x0F];
}

void idle_eot(WORD device_no, CHAN_INFO& c) {
  // An error can still be pending in the idle state, for instance from a frame that was dropped as
  // too long before its EOT arrived. That code is sent then, rather than the one for a missing
  // SOH.
  if (c.rxerr) {
    sms7tran_count(device_no, SMS7TRAN_EV_RX_NAK_FAULT);
    if (sms7000_trace(device_no)) dbg_printf("\n%s TR: sending nak (rxerr3)", tag(device_no));
    sms7tran_send_nak(c, c.rxerr);
    c.rxerr = 0;
  } else {
    sms7tran_count(device_no, SMS7TRAN_EV_RX_NAK_NO_SOH);
    if (sms7000_trace(device_no)) dbg_printf("\n%s TR: sending nak 0x77 (SOH)", tag(device_no));
    sms7tran_send_nak(c, SMS7_NAK_NO_SOH);
  }
}

// Decides the fate of a stored frame. A recorded line error refuses it even if the checksum
// matches; otherwise the checksum decides between publishing and refusing.
void message_eot(WORD device_no, CHAN_INFO& c) {
  const bool intact = checksum_intact(c);
  if (c.rxerr) {
    sms7tran_count(device_no, SMS7TRAN_EV_RX_NAK_FAULT);
    if (sms7000_trace(device_no)) dbg_printf("\n%s TR: sending nak (rxerr1)", tag(device_no));
    sms7tran_send_nak(c, c.rxerr);
  } else if (intact) {
    sms7tran_count(device_no, SMS7TRAN_EV_RX_ACCEPTED);
    // rxptr stands behind the second checksum digit, so this overwrites the first one and the text
    // ends where the checksum began.
    c.rxptr[-2] = '\0';
    // Publishing must come after the terminator is written: from this store on, the reader may
    // take the buffer.
    sms7tran_store(c.rx_msg_put2, c.rx_msg_put1);
    c.rxstate = RX_IDLE;
    sms7tran_send_nak(c, 0);
    // Each accepted frame keeps the changeover watchdog and the port LED alive for another 6000
    // ms; refused frames do not.
    if (c.watchdog_handle != SMS7TRAN_WATCHDOG_NONE) layered_hooks.xover_watchdog_update(c.watchdog_handle, WATCHDOG_REFRESH_MS);
    if (c.comled_handle != SMS7TRAN_LED_NONE) comled_update(c.comled_handle, LED_REFRESH_MS);
    return;
  } else {
    sms7tran_count(device_no, SMS7TRAN_EV_RX_NAK_CHECKSUM);
    if (sms7000_trace(device_no)) dbg_printf("\n%s TR: sending nak 0x75 (cksum2)", tag(device_no));
    sms7tran_send_nak(c, SMS7_NAK_CHECKSUM);
  }
  // The refused frame's buffer goes back and the receiver waits for the next SOH:
  // characters before it must not be appended to a buffer that is not being filled.
  sms7tran_abandon(c);
  c.rxerr = 0;
  c.rxstate = RX_IDLE;
}

// Ends a frame that found no free buffer. It was summed without being stored, so a damaged one is
// refused for its checksum, and only an intact one is told that buffers ran out.
void discard_eot(WORD device_no, CHAN_INFO& c) {
  const bool intact = checksum_intact(c);
  if (c.rxerr) {
    sms7tran_count(device_no, SMS7TRAN_EV_RX_NAK_FAULT);
    sms7tran_send_nak(c, c.rxerr);
  } else if (intact) {
    sms7tran_count(device_no, SMS7TRAN_EV_RX_NAK_NO_BUFFER);
    if (sms7000_trace(device_no)) dbg_printf("\n%s TR: sending nak 0x72 (rxbuf)", tag(device_no));
    sms7tran_send_nak(c, SMS7_NAK_NO_BUFFER);
    c.rxstate = RX_IDLE;
  } else {
    sms7tran_count(device_no, SMS7TRAN_EV_RX_NAK_CHECKSUM);
    if (sms7000_trace(device_no)) dbg_printf("\n%s TR: sending nak 0x75 (cksum1)", tag(device_no));
    sms7tran_send_nak(c, SMS7_NAK_CHECKSUM);
  }
}

void nak_eot(WORD device_no, CHAN_INFO& c) {
  // The first code character is in last_rxchr2, the second in last_rxchr1. "71" makes the sender
  // give up, "72" and "79" make it wait and retry without limit, and "73" to "78" make it resend
  // at once. With another code nothing is posted, so a serial sender runs into its time-out.
  if (c.last_rxchr2 == '7' && c.last_rxchr1 >= '1' && c.last_rxchr1 <= '9') {
    const bool trace = sms7000_trace(device_no);
    if (c.last_rxchr1 == '1') {
      if (trace) dbg_printf("\n%s TR: rx'd NAK (will abort message)", tag(device_no));
      answer_received(device_no, c, RESEND_ABORT);
    } else if (c.last_rxchr1 == '2' || c.last_rxchr1 == '9') {
      if (trace) dbg_printf("\n%s TR: rx'd NAK (will delay&retry forever)", tag(device_no));
      answer_received(device_no, c, RESEND_DELAY_FOREVER);
    } else {
      if (trace) dbg_printf("\n%s TR: rx'd NAK (will resend immed)", tag(device_no));
      answer_received(device_no, c, RESEND_IMMED);
    }
  }
  c.rxstate = RX_IDLE;
}

// ---- Classifier ----

struct Sms7tranKeywords {
  const char* prefix;
  SMS7_MSG_TYPE type;
};
// The first matching prefix wins. No entry here is the start of another, so their order does not
// matter; a new keyword that begins a longer one would have to stand after it. The closing tab
// belongs to the match, so the content starts right behind it.
constexpr Sms7tranKeywords SMS7TRAN_KEYWORDS[] = {
    {"DQ\t", MSG_DQ},
    {"AQ\t", MSG_AQ},
    {"ER\t00\tQA\t", MSG_ER_00_QA},
    {"ER\t00\tQD\t", MSG_ER_00_QD},
    {"ER\t42\tQD\t", MSG_ER_42},
    {"KB\tE\tON\t", MSG_KB_E_ON},
    {"KB\tI\t", MSG_KB_I_xx},
    {"ER\t00\tBK\t", MSG_ER_00_BK},
    {"ER\t00\tTA\t", MSG_ER_00_TA},
    {"ER\t43\tTA\t", MSG_ER_43_TA},
    {"ER\t00\tTD\t", MSG_ER_00_TD},
    {"ER\t43\tTD\t", MSG_ER_43_TD},
    {"ER\t01\tMC\t", MSG_ER_01_MC},
    {"ER\t42\tTA\t", MSG_ER_42_TA},
    {"ER\t80\tQA\t", MSG_ER_80_QA},
    {"ER\t05\tBK\t", MSG_ER_05_BK},
    {"ER\tB1\tTA\t", MSG_ER_B1_TA},
};

// The channel's changeover watchdog (named by its family) and port LED, each unless it
// has one.
void sms7tran_link_register(WORD device_no, WORD led_model, DWORD led_id, MEMIDX device_index) {
  CHAN_INFO& c = sms7000_chan_info[device_no];
  if (c.watchdog_handle == SMS7TRAN_WATCHDOG_NONE) {
    const DWORD wd = layered_hooks.xover_watchdog_register(sms7_family(device_no).watchdog);
    // A result of 256 or more leaves the channel without a watchdog, and the refresh at each
    // accepted frame is then skipped.
    if (wd < 256) c.watchdog_handle = wd;
  }
  if (c.comled_handle == SMS7TRAN_LED_NONE) {
    const WORD led = _comled_register4(led_model, sms7000_logical_port[device_no], SMS7TRAN_LED_REGISTER_MS, led_id, 0,
                                       device_index, __FILE__, __LINE__);
    if (led < 256) c.comled_handle = led;
  }
}

void sms7tran_link_unregister(WORD device_no) {
  CHAN_INFO& c = sms7000_chan_info[device_no];
  if (c.watchdog_handle != SMS7TRAN_WATCHDOG_NONE) {
    layered_hooks.xover_watchdog_unregister(c.watchdog_handle);
    c.watchdog_handle = SMS7TRAN_WATCHDOG_NONE;
  }
  if (c.comled_handle != SMS7TRAN_LED_NONE) {
    comled_unregister(c.comled_handle);
    c.comled_handle = SMS7TRAN_LED_NONE;
  }
}

// ---- TCP build ----

// Trace of traffic: TAB shown as ",".
void sms7tran_trace_bytes(const char* data, size_t length) {
  for (size_t i = 0; i < length; ++i) dbg_printf("%c", data[i] == '\t' ? ',' : data[i]);
}

// The gatherer: reads until the bytes hold an EOT or an ACK (or 116 have come), then
// feeds them all to the receiver. 0 when bytes were fed; SMS7_ERR_TIMEOUT when a read
// timed out; SMS7_ERR_LINK on any other fault (the bytes gathered are dropped).
COMERR sms7000_get_message(WORD device_no, WORD timeout) {
  sms7tran_count(device_no, SMS7TRAN_EV_GATHER);
  char buffer[SMS7_RX_DATA];
  WORD held = 0;
  COMERR e = COMERR_OK;
  const WORD handle = sms7000_device_handle[device_no].current;
  for (;;) {
    // Offers only the room left, so the reads together cannot run past the buffer. The time-out
    // applies to each read, not to the whole gathering.
    WORD size = static_cast<WORD>(SMS7_RX_DATA - held);
    e = TCPIPReceiveBuffer(handle, reinterpret_cast<BYTE*>(buffer + held), &size, timeout, FALSE);
    // A read that succeeds without data counts as a time-out; otherwise the loop could spin on an
    // idle link.
    if (e == COMERR_OK && size == 0) e = COMERR_RCVTIMEOUT;
    if (e != COMERR_OK) break;
    bool end = false;
    // Only the bytes of the latest read need looking at, since an end mark in an earlier one would
    // have left the loop.
    for (WORD i = held; i < held + size; ++i)
      if (buffer[i] == SMS7_EOT || buffer[i] == SMS7_ACK) end = true;
    held = static_cast<WORD>(held + size);
    if (end) break;
    if (held >= SMS7_RX_DATA) {
      // A full gathering without an end: the receiver gets what is held (a frame that
      // long is refused by its count limit) rather than the reader waiting on it.
      sms7tran_count(device_no, SMS7TRAN_EV_GATHER_FULL);
      break;
    }
  }
  if (e != COMERR_OK) {
    sms7tran_count(device_no, e == COMERR_RCVTIMEOUT ? SMS7TRAN_EV_GATHER_TIMEOUT : SMS7TRAN_EV_GATHER_FAULT);
    return e == COMERR_RCVTIMEOUT ? SMS7_ERR_TIMEOUT : SMS7_ERR_LINK;
  }
  const bool trace = debug_flag[SMS7_FLAG_ENET_TRAFFIC];
  if (trace) dbg_printf("\n%s rx: [", tag(device_no));
  for (WORD i = 0; i < held; ++i) {
    if (trace && i > 0 && buffer[i] == SMS7_SOH) dbg_printf("\n");
    if (trace) sms7tran_trace_bytes(buffer + i, 1);
    WORD nakcode = SMS7TRAN_NAK_NONE;
    BOOL buffered = FALSE;
    // The code that comes back is not used: on TCP no ACK or NAK is written for a received frame.
    SMS7000ServiceReceiver(device_no, buffer[i], FALSE, &nakcode, &buffered);
  }
  if (trace) dbg_printf("]");
  return COMERR_OK;
}

}  // namespace

// ---- Locks ----

void sms7000_hardware_lock_init() {
  for (HARDWARE_PORT& h : sms7000_device_handle)
    for (CRITICAL_SECTION& cs : h.cs) InitializeCriticalSection(&cs, 0);
}
void sms7000_hardware_lock(WORD device_no, WORD user) {
  if (!sms7tran_user_ok(device_no, user)) return;
  // The receive task takes user 0 again right after each pass: while a switch of
  // `current` waits for all four, it stands back, so the switch is not starved. Only
  // user 0 stands back: the receive task writes its acknowledgements as user 1 while
  // it holds user 0 for the pass, and a switch waiting for user 0 gets it only when
  // that pass has ended, so a pass standing back from user 1 would wait for ever.
  if (user == 0)
    while (sms7tran_hardware_writers[device_no].load(std::memory_order_acquire) > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EnterCriticalSection(&sms7000_device_handle[device_no].cs[user]);
}
void sms7000_hardware_unlock(WORD device_no, WORD user) {
  if (sms7tran_user_ok(device_no, user)) LeaveCriticalSection(&sms7000_device_handle[device_no].cs[user]);
}
// Takes the locks of all users in ascending order, which shuts out the senders and the receive
// task while `current` is changed. The same fixed order in each caller keeps two switches from
// blocking each other. Must be paired with sms7000_hardware_unlockw.
void sms7000_hardware_lockw(WORD device_no) {
  if (device_no >= SMS7_ALL_CHANNELS) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  // Raised before the first lock is requested, so the receive task already stands back while this
  // thread is waiting.
  sms7tran_hardware_writers[device_no].fetch_add(1, std::memory_order_acq_rel);
  for (CRITICAL_SECTION& cs : sms7000_device_handle[device_no].cs) EnterCriticalSection(&cs);
}
void sms7000_hardware_unlockw(WORD device_no) {
  if (device_no >= SMS7_ALL_CHANNELS) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  for (WORD u = SMS7_USERS; u-- > 0;) LeaveCriticalSection(&sms7000_device_handle[device_no].cs[u]);
  // Lowered only after all the locks are free; until then user 0 keeps polling at 1 ms intervals.
  sms7tran_hardware_writers[device_no].fetch_sub(1, std::memory_order_acq_rel);
}
int sms7000_hardware_switches(WORD device_no) {
  return device_no < SMS7_ALL_CHANNELS ? sms7tran_hardware_writers[device_no].load(std::memory_order_acquire) : 0;
}
void sms7000_lock_init() {
  // Initialising a second time could destroy locks that are already held, so later calls return
  // here.
  if (sms7tran_locks_ready) return;
  for (auto& channel : sms7000_port_locks)
    for (CRITICAL_SECTION& cs : channel) InitializeCriticalSection(&cs, 0);
  sms7000_hardware_lock_init();
  sms7tran_locks_ready = TRUE;
}
void sms7000_port_lock(WORD device_no, WORD user) {
  if (sms7tran_user_ok(device_no, user)) EnterCriticalSection(&sms7000_port_locks[device_no][user]);
}
void sms7000_port_unlock(WORD device_no, WORD user) {
  if (sms7tran_user_ok(device_no, user)) LeaveCriticalSection(&sms7000_port_locks[device_no][user]);
}
// Ascending on locking and descending on unlocking, as with the hardware locks, so that two
// threads taking the whole set cannot each hold a part of it.
void sms7000_port_lockw(WORD device_no) {
  for (WORD u = 0; u < SMS7_USERS; ++u) sms7000_port_lock(device_no, u);
}
void sms7000_port_unlockw(WORD device_no) {
  for (WORD u = SMS7_USERS; u-- > 0;) sms7000_port_unlock(device_no, u);
}

// ---- Shared ----

BOOL sms7000_tables_init() {
  if (sms7tran_tables_ready) return TRUE;
  sms7000_lock_init();
  for (WORD d = 0; d < SMS7_ALL_CHANNELS; ++d) {
    for (RX_MSG_BUF& b : sms7000_rx_msg_buf[d]) {
      InitializeCriticalSection(&b.cs, 0);
      b.lock_count = 0;
    }
    CHAN_INFO& c = sms7000_chan_info[d];
    c = CHAN_INFO{};
    // These must be set after the record is cleared, because 0 would count as a registered handle.
    c.watchdog_handle = SMS7TRAN_WATCHDOG_NONE;
    c.comled_handle = SMS7TRAN_LED_NONE;
    c.rxptr = sms7000_rx_msg_buf[d][0].data;
  }
  sms7tran_tables_ready = TRUE;
  return TRUE;
}

// The traffic flag traces all channels; without it only the channel whose logical port is the
// debug channel is traced.
BOOL sms7000_trace(WORD device_no) {
  return debug_flag[SMS7_FLAG_ENET_TRAFFIC] ||
         (device_no < SMS7_ALL_CHANNELS && sms7000_logical_port[device_no] == debug_channel);
}

// Writes SOH, "N0", the text, two checksum digits and EOT, and returns the length; no terminating
// zero is added. "QJ" becomes SOH, "N0QJE7", EOT, 8 bytes. `frame` needs room for the text and 6
// bytes more, and text beyond SMS7_TEXT_MAX is cut off.
WORD sms7000_frame_build(const char* text, char* frame) {
  WORD n = 0;
  frame[n++] = SMS7_SOH;
  frame[n++] = 'N';
  frame[n++] = '0';
  unsigned sum = 'N' + '0';
  for (WORD i = 0; text[i] && i < SMS7_TEXT_MAX; ++i) {
    frame[n++] = text[i];
    sum += static_cast<unsigned char>(text[i]);
  }
  // The outer mask matters when the low byte of the sum is 0: 256 becomes 0 and the digits are
  // "00".
  const unsigned cs = (256 - (sum & 0xFF)) & 0xFF;
  frame[n++] = SMS7TRAN_HEX_DIGITS[cs >> 4];
  frame[n++] = SMS7TRAN_HEX_DIGITS[cs & 0x0F];
  frame[n++] = SMS7_EOT;
  return n;
}

// Takes one character through the state machine of its channel. `buffered` turns TRUE on the
// character that completes an accepted frame, `nakcode` is 0 for an ACK, a refusal code, or 0xFFFF
// when nothing is due, and the result tells whether the receiver is idle. One thread at a time may
// feed a channel, as the frame state has no lock of its own.
BOOL SMS7000ServiceReceiver(WORD device_no, char chr, BOOL error, WORD* nakcode, BOOL* buffered) {
  *buffered = FALSE;
  *nakcode = SMS7TRAN_NAK_NONE;
  if (device_no >= SMS7_ALL_CHANNELS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  sms7tran_count(device_no, SMS7TRAN_EV_RX_CHAR);
  CHAN_INFO& c = sms7000_chan_info[device_no];
  // A line fault is only noted here. The frame is read on to its EOT and then refused once, not at
  // each bad character.
  if (error) c.rxerr = SMS7_NAK_LINE;
  c.any_chr_rcvd = TRUE;
  // Kept in a local because the switch below may move rx_msg_put1, and the unlock must name the
  // same buffer as the lock.
  const WORD locked = c.rx_msg_put1;
  const WORD published = c.rx_msg_put2;
  // Only a buffer being filled is locked. Between frames rx_msg_put1 is the last
  // published buffer, which the reader may hold while it acts on that message, a take
  // it sends included: waiting for that lock here would hold back the router's ACK
  // until the sender had given up on it.
  const bool filling = c.rxstate == RX_MSG;
  if (filling) sms7tran_rxbuffer_lock(device_no, locked);
  switch (c.rxstate) {
    case RX_IDLE:
    case RX_STOP:
      if (chr == SMS7_SOH)
        start_message(device_no, c, "\n%s TR: out of rx buffers (1)");
      else if (chr == SMS7_EOT)
        idle_eot(device_no, c);
      else if (chr == SMS7_ACK)
        ack_received(device_no, c);
      else if (chr == SMS7_NAK)
        sms7tran_nak_start(c);
      break;
    case RX_MSG:
    case RX_DISCARD: {
      const bool store = c.rxstate == RX_MSG;
      if (chr == SMS7_SOH) {
        start_message(device_no, c, store ? "\n%s TR: out of rx buffers (2)" : nullptr);
      } else if (chr == SMS7_EOT) {
        if (store)
          message_eot(device_no, c);
        else
          discard_eot(device_no, c);
      } else if (chr == SMS7_ACK) {
        // An ACK inside a frame answers our own last message, so it is passed on and the frame
        // continues undisturbed.
        ack_received(device_no, c);
      } else if (chr == SMS7_NAK) {
        sms7tran_nak_start(c);
      } else {
        sms7tran_frame_char(c, chr, store);
      }
      break;
    }
    case RX_NAK:
      if (chr == SMS7_SOH) {
        start_message(device_no, c, nullptr);
      } else if (chr == SMS7_EOT) {
        nak_eot(device_no, c);
      } else if (chr == SMS7_ACK) {
        c.rxstate = RX_IDLE;
      } else if (chr == SMS7_NAK) {
        sms7tran_nak_start(c);
      } else {
        ++c.rxcnt;
        if (c.rxcnt == 1) c.last_rxchr2 = chr;
        if (c.rxcnt == 2) c.last_rxchr1 = chr;
        // A third character before the EOT means this is no valid NAK; it is dropped without an
        // answer being posted.
        if (c.rxcnt >= 3) c.rxstate = RX_IDLE;
      }
      break;
  }
  if (filling) sms7000_rxbuffer_unlock(device_no, locked);
  // An accepted frame publishes its buffer: the caller wakes the reader.
  if (c.rx_msg_put2 != published) *buffered = TRUE;
  if (c.send_ack) *nakcode = c.nakcode;
  // Cleared with each character, so a code is reported only once.
  c.send_ack = FALSE;
  return c.rxstate == RX_IDLE;
}

SMS7_MSG_TYPE sms7000_classify(const char* text, const char** data_ptr) {
  for (const Sms7tranKeywords& k : SMS7TRAN_KEYWORDS) {
    const size_t n = strlen(k.prefix);
    if (strncmp(text, k.prefix, n) == 0) {
      *data_ptr = text + n;
      return k.type;
    }
  }
  *data_ptr = text;
  return MSG_OTHER;
}

namespace {
// Gives the classifier the WORD result that the family table expects, so that shared code can call
// either family's classifier in the same way.
WORD classify_native(const char* text, const char** data_ptr) { return sms7000_classify(text, data_ptr); }
}  // namespace

const SMS7_FAMILY sms7000_family = {
    .tag = "7000",
    .unknown = "\nsms7000: unknown message [%s]",
    .watchdog = "SMS7000",
    .led_serial = 1,
    .led_tcp = 2,
    .event = sms7000a_event,
    .classify = classify_native,
    .msg_none = MSG_NONE,
    .msg_other = MSG_OTHER,
};

// The channel number alone selects the family, and the shared functions take their counters, trace
// tag, classifier and LED model from it. Numbers from SMS7NDX_FIRST_CHANNEL up belong to the
// indexed family.
const SMS7_FAMILY& sms7_family(WORD device_no) {
  return device_no >= SMS7NDX_FIRST_CHANNEL ? sms7ndx_family : sms7000_family;
}

// Hands out the oldest unread message without waiting. On TRUE the caller holds the buffer's lock
// and must release it through lock_handle; on FALSE data_ptr is null and no lock is held.
BOOL sms7000_rx_take(WORD device_no, RX_MSG_INFO* info) {
  CHAN_INFO& c = sms7000_chan_info[device_no];
  const SMS7_FAMILY& f = sms7_family(device_no);
  if (c.rx_msg_get == sms7tran_load(c.rx_msg_put2)) {
    sms7tran_count(device_no, SMS7TRAN_EV_READ_NONE);
    info->seq_flag = '0';
    info->type = f.msg_none;
    info->data_ptr = nullptr;
    return FALSE;
  }
  sms7tran_count(device_no, SMS7TRAN_EV_READ);
  // Moving the index on gives the previously read slot back to the receiver. With get at 1 and
  // put2 at 3, slot 2 is handed out and slot 1 may be filled again.
  sms7tran_store(c.rx_msg_get, sms7tran_next_slot(c.rx_msg_get));
  sms7tran_rxbuffer_lock(device_no, c.rx_msg_get);
  info->lock_handle = c.rx_msg_get;
  const char* data = sms7000_rx_msg_buf[device_no][c.rx_msg_get].data;
  // The stored frame starts with "N" and the sequence flag, so the text to classify begins at
  // offset 2.
  info->seq_flag = data[1];
  info->type = f.classify(data + 2, &info->data_ptr);
  if (info->type == f.msg_other && sms7000_trace(device_no)) dbg_printf(f.unknown, data + 2);
  return TRUE;
}

void sms7000_rxbuffer_unlock(WORD device_no, WORD bufno) {
  RX_MSG_BUF& b = sms7000_rx_msg_buf[device_no][bufno];
  if (b.lock_count <= 0) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  // Lowered while the lock is still held, since the next owner changes the same count.
  --b.lock_count;
  LeaveCriticalSection(&b.cs);
}

// ---- TCP build ----

BOOL sms7000e_transport_init() { return TRUE; }

BOOL sms7000e_transport_reset(WORD device_no) {
  // Setting all three indexes to 0 discards unread messages; the next frame goes to slot 1. Buffer
  // locks are left as they are, so a message handed out earlier still has to be released.
  CHAN_INFO& c = sms7000_chan_info[device_no];
  c.rxstate = RX_IDLE;
  c.rx_msg_put1 = c.rx_msg_put2 = c.rx_msg_get = 0;
  return TRUE;
}

BOOL sms7000e_install(WORD device_no, MEMIDX device_index, WORD* hdw_handle, DWORD address, const char* format) {
  sms7tran_link_register(device_no, sms7_family(device_no).led_tcp, address, device_index);
  // Apart from this length limit the format is not used on TCP. One more character than allowed is
  // examined, so a longer string is detected without reading to its end.
  if (format && strnlen(format, TCP_FORMAT_MAX + 1) > TCP_FORMAT_MAX) return FALSE;
  char text[32];
  MySnprintf(text, sizeof text, "%u.%u.%u.%u:%u", static_cast<unsigned>(address >> 24),
             static_cast<unsigned>((address >> 16) & 0xFF), static_cast<unsigned>((address >> 8) & 0xFF),
             static_cast<unsigned>(address & 0xFF), static_cast<unsigned>(SMS7_TCP_PORT));
  WORD handle = SMS7_HANDLE_NONE;
  if (TCPIPInstall(0, text, nullptr, 0, 0, &handle, 0) != COMERR_OK) {
    // A failed install may already have assigned a handle; if its socket is in use it is freed
    // here, because the caller receives a handle only on success.
    if (handle != SMS7_HANDLE_NONE && handle < COMTCPIP_HANDLES && sock[handle].inuse) TCPIPUninstall2(handle);
    return FALSE;
  }
  *hdw_handle = handle;
  return TRUE;
}

// Accepts SMS7_HANDLE_NONE as well, and then only the watchdog and the LED are unregistered.
BOOL sms7000e_uninstall(WORD device_no, WORD hdw_port) {
  if (hdw_port != SMS7_HANDLE_NONE && hdw_port < COMTCPIP_HANDLES && sock[hdw_port].inuse) TCPIPUninstall2(hdw_port);
  sms7tran_link_unregister(device_no);
  return TRUE;
}

COMERR sms7000e_receive_message(WORD device_no, RX_MSG_INFO* next_msg_info, WORD timeout) {
  CHAN_INFO& c = sms7000_chan_info[device_no];
  COMERR e = COMERR_OK;
  {
    const WORD held = c.rx_msg_get;
    sms7tran_rxbuffer_lock(device_no, held);
    // The link is read only when the ring is empty. If one gathering published three frames, the
    // next two calls return the remaining ones without touching the network.
    if (c.rx_msg_get == c.rx_msg_put2) e = sms7000_get_message(device_no, timeout);
    sms7000_rxbuffer_unlock(device_no, held);
  }
  // A gathering can succeed without completing a frame, for example when only an ACK came; that is
  // returned as SMS7_ERR_NONE.
  if (!sms7000_rx_take(device_no, next_msg_info)) return e ? e : SMS7_ERR_NONE;
  return COMERR_OK;
}

// Clearing data_ptr makes a second release of the same record harmless, and a record from a failed
// receive can be passed in too.
BOOL sms7000e_release_message(WORD device_no, RX_MSG_INFO* next_msg_info) {
  // Only a message handed out (it always has its text) holds its buffer's lock.
  if (next_msg_info->data_ptr) sms7000_rxbuffer_unlock(device_no, next_msg_info->lock_handle);
  next_msg_info->type = sms7_family(device_no).msg_none;
  next_msg_info->data_ptr = nullptr;
  return TRUE;
}

// Success means that the bytes were handed to the link, not that the router accepted them: no
// answer is awaited here. The third parameter is unused, and a time-out of 0 becomes 250 ms.
COMERR sms7000e_send_message(WORD device_no, const char* message, WORD, WORD timeout) {
  sms7tran_count(device_no, SMS7TRAN_EV_TX_FRAME);
  char frame[SMS7_RX_DATA];
  const WORD length = sms7000_frame_build(message, frame);
  if (sms7000_trace(device_no)) {
    dbg_printf("\n%s tx: [", tag(device_no));
    sms7tran_trace_bytes(frame, length);
    dbg_printf("]");
  }
  const DWORD wait = timeout ? timeout : 250;
  // Hardware lock 1 is held for every write of a frame: a frame is never interleaved
  // with another, and `current` does not change under it.
  sms7000_hardware_lock(device_no, 1);
  const WORD handle = sms7000_device_handle[device_no].current;
  WORD sent = length;
  COMERR e = TCPIPSendBuffer(handle, reinterpret_cast<const BYTE*>(frame), &sent, wait, FALSE);
  WORD total = sent;
  // SMS7_ERR_TX_EMPTY does not count as a fault. Further calls pass no data and only ask how much
  // more has gone out, which is added to the total; a call without progress ends the loop.
  while ((e & ~SMS7_ERR_TX_EMPTY) == 0 && total < length) {
    WORD more = 0;
    e = TCPIPSendBuffer(handle, nullptr, &more, wait, FALSE);
    total = static_cast<WORD>(total + more);
    if (more == 0) break;
  }
  sms7000_hardware_unlock(device_no, 1);
  if (e & ~SMS7_ERR_TX_EMPTY) sms7tran_count(device_no, SMS7TRAN_EV_TX_FAULT);
  return e;
}

const SMS7_TRANSPORT sms7000e_transport = {
    .name = "7000e",
    .transport_init = sms7000e_transport_init,
    .transport_reset = sms7000e_transport_reset,
    .install = sms7000e_install,
    .uninstall = sms7000e_uninstall,
    .receive_message = sms7000e_receive_message,
    .release_message = sms7000e_release_message,
    .send_message = sms7000e_send_message,
};

// ---- Serial build ----

TASKHDL sms7000_rx_service_task_no[SMS7_ALL_CHANNELS] = {TASK_NONE, TASK_NONE, TASK_NONE, TASK_NONE,
                                                         TASK_NONE, TASK_NONE, TASK_NONE, TASK_NONE};

namespace {

// The receive task holds hardware lock 0 during this read, so a switch of `current` may have to
// wait that long for the pass to end.
constexpr DWORD SMS7TRAN_RX_READ_MS = 3000;
constexpr DWORD SMS7TRAN_ACK_DELAY_MS = 11;
constexpr WORD SMS7TRAN_ACK_WRITE_MS = 100;
constexpr DWORD SMS7TRAN_ACK_WAIT_MS = 500;
constexpr DWORD SMS7TRAN_RESEND_DELAY_MS = 500;
constexpr DWORD SMS7TRAN_RESEND_IMMED_MS = 1;
constexpr int SEND_ATTEMPTS = 3;
constexpr int FULL_READS_REPORTED = 10;
constexpr DWORD SMS7TRAN_RX_TASK_STACK = 4000;

MAILBOX sms7tran_message_rx_wait[SMS7_ALL_CHANNELS];
MAILBOX sms7tran_rx_ack_wait[SMS7_ALL_CHANNELS];
MAILBOX data_rx_wait[SMS7_ALL_CHANNELS];
volatile BOOL rx_task_stop[SMS7_ALL_CHANNELS];

// Writes all of `bytes` on the channel's `current` port under hardware lock 1: 0, or
// the write's result (0x2000 tolerated).
COMERR sms7tran_serial_write(WORD device_no, const char* bytes, WORD length, WORD timeout) {
  sms7000_hardware_lock(device_no, 1);
  const WORD port = sms7000_device_handle[device_no].current;
  WORD sent = length;
  COMERR e = AsyncSendBuffer(port, reinterpret_cast<const BYTE*>(bytes), &sent, timeout);
  WORD total = sent;
  while ((e & ~SMS7_ERR_TX_EMPTY) == 0 && total < length) {
    WORD now = 0;
    e = AsyncSendBuffer(port, nullptr, &now, timeout);
    // Here the reported figure is taken as the running total, not as an increment like in the TCP
    // send, so a value that has not grown means no progress.
    if (now <= total) break;
    total = now;
  }
  sms7000_hardware_unlock(device_no, 1);
  return e;
}

bool watched_port(WORD device_no) { return sms7000_device_handle[device_no].current == debug_channel; }

}  // namespace

// Code 0 goes out as the single ACK byte, another code as NAK, two hex digits and EOT: 0x75
// becomes NAK, "75", EOT, 4 bytes. It takes hardware lock 1, which the caller must not already
// hold.
void sms7000_send_acknowledge(WORD device_no, WORD nakcode) {
  if (nakcode == SMS7TRAN_NAK_NONE) return;
  layered_pause(SMS7TRAN_ACK_DELAY_MS);
  char text[8];
  WORD length = 1;
  if (nakcode == 0) {
    text[0] = SMS7_ACK;
  } else {
    MySnprintf(text, sizeof text, "%c%02x%c", SMS7_NAK, static_cast<unsigned>(nakcode & 0xFF), SMS7_EOT);
    length = 4;
  }
  if (sms7000_trace(device_no)) {
    dbg_printf("\n%s tx: [", tag(device_no));
    sms7tran_trace_bytes(text, length);
    dbg_printf("]");
  }
  sms7tran_serial_write(device_no, text, length, SMS7TRAN_ACK_WRITE_MS);
}

// Runs for as long as the serial link is installed. Each pass takes port lock 1 and then hardware
// lock 0, reads once, feeds the characters to the receiver and writes the answers, then releases
// the locks in reverse order.
DWORD sms7000_rx_service_task(void* ptr) {
  const WORD device_no = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (device_no >= SMS7_ALL_CHANNELS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  int full_reads = 0;
  for (;;) {
    sms7000_port_lock(device_no, 1);
    sms7000_hardware_lock(device_no, 0);
    char buffer[SMS7_RX_DATA];
    WORD length = SMS7_RX_DATA;
    LONG stamp = 0;
    const COMERR e = AsyncReceiveBuffer(sms7000_device_handle[device_no].current, reinterpret_cast<BYTE*>(buffer),
                                        &length, layered_ms16(SMS7TRAN_RX_READ_MS), &stamp);
    bool completed = false;
    // A read that fills the whole buffer is thrown away unparsed and nothing is answered, so the
    // router has to send those frames again.
    if (length >= SMS7_RX_DATA) {
      if (sms7000_trace(device_no))
        dbg_printf("\nsms7rx(%d): full buffer discarded ", sms7000_logical_port[device_no]);
      // A line that keeps filling every read is reported once, not at every pass.
      if (++full_reads == FULL_READS_REPORTED + 1) {
        char comment[64];
        MySnprintf(comment, sizeof comment, "%s: port %u keeps filling the receive buffer", tag(device_no),
                   static_cast<unsigned>(sms7000_logical_port[device_no]));
        REPORT_ERROR(RPT_SOFTWARE, comment);
      }
    } else {
      // One shorter read starts the count afresh, so the report needs eleven full reads in a row.
      full_reads = 0;
      const bool trace = sms7000_trace(device_no) && watched_port(device_no);
      for (WORD i = 0; i < length; ++i) {
        if (trace && buffer[i] == SMS7_SOH) dbg_printf("\n%s rx: [", tag(device_no));
        if (trace) sms7tran_trace_bytes(buffer + i, 1);
        if (trace && buffer[i] == SMS7_EOT) dbg_printf("]");
        WORD code = SMS7TRAN_NAK_NONE;
        BOOL buffered = FALSE;
        // The link error is known only for the read as a whole, so each of its characters is
        // marked with it.
        SMS7000ServiceReceiver(device_no, buffer[i], (e & SMS7_ERR_LINK) != 0, &code, &buffered);
        if (buffered) completed = true;
        // Answered inside the loop, so that two frames in one read each get their own ACK or NAK,
        // in order.
        sms7000_send_acknowledge(device_no, code);
      }
    }
    if (completed) exec_mailbox_post(MAILBOX_DATA{}, &sms7tran_message_rx_wait[device_no]);
    sms7000_hardware_unlock(device_no, 0);
    sms7000_port_unlock(device_no, 1);
    exec_task_return(sms7000_rx_service_task_no[device_no]);
  }
}

BOOL sms7000a_transport_init() {
  static BOOL done = FALSE;
  sms7000_tables_init();
  // The mailboxes and task numbers cover the channels of both families, so a repeated call must
  // not reset those already in use.
  if (done) return TRUE;
  for (WORD d = 0; d < SMS7_ALL_CHANNELS; ++d) {
    sms7000_rx_service_task_no[d] = TASK_NONE;
    exec_mailbox_setup(&sms7tran_message_rx_wait[d]);
    exec_mailbox_setup(&sms7tran_rx_ack_wait[d]);
    exec_mailbox_setup(&data_rx_wait[d]);
  }
  done = TRUE;
  return TRUE;
}

BOOL sms7000a_transport_reset(WORD device_no) { return sms7000e_transport_reset(device_no); }

BOOL sms7000a_install(WORD device_no, MEMIDX device_index, WORD* hdw_handle, DWORD, const char* format) {
  const WORD lport = sms7000_logical_port[device_no];
  // For a serial link the handle is the logical port number itself.
  sms7tran_link_register(device_no, sms7_family(device_no).led_serial, 0, device_index);
  *hdw_handle = lport;
  if (!AsyncInstallEx(lport, PS_STD, format, nullptr)) return FALSE;
  // Set only once the port is installed, and before the receive task starts, so that an answer it
  // receives finds its mailbox.
  sms7000_ack_mailbox[device_no] = &sms7tran_rx_ack_wait[device_no];
  // One receive task serves the channel; installing again while it exists keeps it.
  if (sms7000_rx_service_task_no[device_no] == TASK_NONE) {
    const TASKHDL task = exec_task_assign();
    if (task != TASK_NONE) {
      rx_task_stop[device_no] = FALSE;
      // Stored before the task is created, because the task reads its own number from here at the
      // end of each pass.
      sms7000_rx_service_task_no[device_no] = task;
      if (exec_task_create_ex(task, sms7000_rx_service_task, SMS7TRAN_RX_TASK_STACK, 1, 0, 0,
                              reinterpret_cast<void*>(static_cast<uintptr_t>(device_no)), device_no, TRUE, __FILE__,
                              __LINE__) != RET_OK) {
        exec_task_unassign(task);
        sms7000_rx_service_task_no[device_no] = TASK_NONE;
      }
    }
  }
  return TRUE;
}

// The receive task goes first, so that it no longer reads the port when the port is closed. If the
// port cannot be uninstalled the result is FALSE and the watchdog and LED stay registered.
BOOL sms7000a_uninstall(WORD device_no, WORD hdw_port) {
  const TASKHDL task = sms7000_rx_service_task_no[device_no];
  if (task != TASK_NONE) {
    rx_task_stop[device_no] = TRUE;
    exec_task_delete(task);
    exec_task_unassign(task);
    sms7000_rx_service_task_no[device_no] = TASK_NONE;
  }
  sms7000_ack_mailbox[device_no] = nullptr;
  if (hdw_port != SMS7_HANDLE_NONE) {
    AsyncEnableInterrupt(hdw_port, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, 0);
    if (!AsyncUninstall(hdw_port)) return FALSE;
  }
  sms7tran_link_unregister(device_no);
  return TRUE;
}

COMERR sms7000a_receive_message(WORD device_no, RX_MSG_INFO* next_msg_info, WORD timeout) {
  CHAN_INFO& c = sms7000_chan_info[device_no];
  // The receive task posts once at the end of a pass, but publishes each frame as it
  // is accepted: a reader that took the pass's frames before that post is woken by it
  // later with nothing new, while the next frame of a reply may still be on its way.
  // Such a wake-up waits on for the rest of the time-out.
  const LONG limit = timeout ? timeout : 1;
  LONG stamp = 0;
  // The first call only sets the starting point; the later ones give the time since the previous
  // call.
  exec_elapsed_time(&stamp);
  LONG spent = 0;
  // The ring is checked before waiting, so a frame that is already published is returned at once,
  // even if its wake-up was used up earlier.
  while (c.rx_msg_get == sms7tran_load(c.rx_msg_put2) && spent < limit) {
    MAILBOX_DATA value = {};
    if (exec_mailbox_pend(&value, &sms7tran_message_rx_wait[device_no], static_cast<DWORD>(limit - spent)) != RET_OK)
      break;
    // With a time-out of 500 ms and an empty wake-up after 120 ms, the next wait gets the
    // remaining 380 ms.
    spent += exec_elapsed_time(&stamp);
  }
  return sms7000_rx_take(device_no, next_msg_info) ? COMERR_OK : SMS7_ERR_NONE;
}

BOOL sms7000a_release_message(WORD device_no, RX_MSG_INFO* next_msg_info) {
  return sms7000e_release_message(device_no, next_msg_info);
}

// Writes the frame and waits up to 500 ms for the receive task to post the router's answer.
// Without an acceptable answer it is written at most three times and then reported as timed out.
// The calling task must not hold hardware lock 1, which the write takes.
COMERR sms7000a_send_message(WORD device_no, const char* message, WORD, WORD timeout) {
  sms7tran_count(device_no, SMS7TRAN_EV_TX_FRAME);
  char frame[SMS7_RX_DATA];
  const WORD length = sms7000_frame_build(message, frame);
  const WORD write_ms = timeout ? timeout : 250;
  CHAN_INFO& c = sms7000_chan_info[device_no];
  COMERR result = COMERR_OK;
  int attempt = 0;
  while (attempt < SEND_ATTEMPTS) {
    if (sms7000_trace(device_no)) {
      dbg_printf("\n%s tx: [", tag(device_no));
      sms7tran_trace_bytes(frame, length);
      dbg_printf("]");
    }
    MAILBOX_DATA value = {};
    // Posting a value and taking it straight out again empties the mailbox, so a late answer to an
    // earlier frame is not mistaken for the answer to this one.
    exec_mailbox_post(value, &sms7tran_rx_ack_wait[device_no]);
    exec_mailbox_pend(&value, &sms7tran_rx_ack_wait[device_no], 1);
    result = sms7tran_serial_write(device_no, frame, length, write_ms);
    if (result & ~SMS7_ERR_TX_EMPTY) {
      sms7tran_count(device_no, SMS7TRAN_EV_TX_FAULT);
      return result;
    }
    value = {};
    const bool answered = exec_mailbox_pend(&value, &sms7tran_rx_ack_wait[device_no], SMS7TRAN_ACK_WAIT_MS) == RET_OK;
    const DWORD answer = answered ? value.dword : DWORD{NO_ACK_RCVD};
    // An abort refusal ends the send just as an ACK does, with the result of the write, and the
    // frame is not repeated.
    if (answer == MSG_OKAY || answer == RESEND_ABORT) return result;
    if (answer == RESEND_DELAY_FOREVER) {
      // A router that keeps asking for a delay would hold the task for ever: once the
      // task is being removed, the send ends as unanswered.
      if (c.stopping) return result | SMS7_ERR_TIMEOUT;
      layered_pause(SMS7TRAN_RESEND_DELAY_MS);
      // The count starts again: after two unanswered attempts, a "72" from the router gives the
      // frame three new ones.
      attempt = 0;
      continue;
    }
    if (answer == RESEND_IMMED) layered_pause(SMS7TRAN_RESEND_IMMED_MS);
    if (answer == RESEND_DELAY) layered_pause(SMS7TRAN_RESEND_DELAY_MS);
    ++attempt;
  }
  return result | SMS7_ERR_TIMEOUT;
}

// Reset and release go through to the TCP build's functions, because the ring and its buffer locks
// work the same way in both; a change made there reaches this table too.
const SMS7_TRANSPORT sms7000a_transport = {
    .name = "7000a",
    .transport_init = sms7000a_transport_init,
    .transport_reset = sms7000a_transport_reset,
    .install = sms7000a_install,
    .uninstall = sms7000a_uninstall,
    .receive_message = sms7000a_receive_message,
    .release_message = sms7000a_release_message,
    .send_message = sms7000a_send_message,
};
