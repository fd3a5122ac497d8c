// The NV9000 transport (see nv9000.h): framing of the TCP byte stream by each message's
// length word into the device's four receive buffers, delivery in host byte order, and
// sending directly or through the coalescing transmitter.
#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/tcptx.h"
#include "drivers/layered/layered_hooks.h"
#include "drivers/layered/nv9000.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"

// Turns each device's TCP byte stream into whole messages and back. nv9000_receive_message hands
// out the next message in the device's ring; when none is waiting it reads the connection in small
// chunks and feeds them byte by byte to NV9000ServiceReceiver, which publishes a message once its
// last byte is in. Three ring indices in the channel record tie the two sides together, and a
// partly received message stays there between calls. A delivered buffer stays locked until
// nv9000_release_message. nv9000_transport_init must run first, since it creates the buffer locks.
// Sending converts the caller's words in place and then writes to the connection or hands over to
// the coalescing transmitter.
NV9000_CHAN_INFO nv9000_chan_info[NV9000_DEVICES];
// One buffer of the ring is always kept back, because a full ring would otherwise look like an
// empty one. With four buffers and all indices at 0, messages go into buffers 1, 2 and 3, and a
// fourth is refused until rx_msg_get moves on.
NV9000_RX_MSG_BUF nv9000_rx_msg_buf[NV9000_DEVICES][NV9000_RX_BUFFERS];
BYTE nv9000_event[NV9000_EVENTS];

namespace {

constexpr LONG NV9000TR_LED_REGISTER_MS = 4000;
constexpr DWORD NV9000TR_REFRESH_MIN_MS = 6000;
constexpr WORD CHUNK = 16;
constexpr WORD DEFAULT_TIMEOUT_MS = 250;
constexpr DWORD SIMULATED_RECEIVE_MS = 10;

enum NV9000_TR_EVENT : BYTE {
  NV9000TR_EV_RX_START = 80,
  NV9000TR_EV_GATHER = 144,
  NV9000TR_EV_CHUNK = 145,
  NV9000TR_EV_GATHER_TIMEOUT = 152,
  NV9000TR_EV_GATHER_FAULT = 153,
  NV9000TR_EV_GATHER_DONE = 154,
  NV9000TR_EV_UNFRAMED = 155,
  NV9000TR_EV_SEND = 162,
  NV9000TR_EV_SEND_FAULT = 163,
  NV9000TR_EV_RECEIVE = 176,
  NV9000TR_EV_RECEIVE_GATHER = 177,
  NV9000TR_EV_DELIVERED = 178,
  NV9000TR_EV_RECEIVE_NONE = 179,
};
// The event value is itself the index into nv9000_event. The counters are bytes, so they wrap from
// 255 to 0.
void nv9000tr_count(NV9000_TR_EVENT at) { ++nv9000_event[at]; }

WORD next_buffer(WORD index) { return static_cast<WORD>((index + 1) % NV9000_RX_BUFFERS); }
bool nv9000tr_simulating() { return debug_flag[NV9000_FLAG_SIMULATE] != FALSE; }

void nv9000tr_rxbuffer_lock(WORD device_no, WORD bufno) {
  NV9000_RX_MSG_BUF& b = nv9000_rx_msg_buf[device_no][bufno];
  EnterCriticalSection(&b.cs);
  // The count changes only while the section is held, so a count of zero in
  // nv9000tr_rxbuffer_unlock means an unlock without its lock.
  ++b.lock_count;
}
void nv9000tr_rxbuffer_unlock(WORD device_no, WORD bufno) {
  NV9000_RX_MSG_BUF& b = nv9000_rx_msg_buf[device_no][bufno];
  if (b.lock_count <= 0)
    REPORT_ERROR(RPT_FATAL, "");
  else
    --b.lock_count;
  LeaveCriticalSection(&b.cs);
}

DWORD nv9000tr_refresh_ms() {
  // Two poll periods, but at least 6000 ms: a poll time of 5000 gives 10000, one of 1000 gives
  // 6000. A single late answer therefore does not let the watchdog or the LED run out.
  const DWORD twice = 2u * nv9000_polltime;
  return twice > NV9000TR_REFRESH_MIN_MS ? twice : NV9000TR_REFRESH_MIN_MS;
}

// The flag network tells in which byte order the words stand in memory, so that both kinds print
// the same number. Words from index text_from on are printed as four characters; passing words
// there prints numbers throughout.
void dump_words(const char* title, const BYTE* bytes, DWORD words, bool network, DWORD text_from) {
  dbg_printf("%s", title);
  for (DWORD i = 0; i < words; ++i) {
    const BYTE* w = bytes + 4 * i;
    if (i >= text_from)
      dbg_printf("%c%c%c%c ", w[0], w[1], w[2], w[3]);
    else
      dbg_printf("%08lx ", static_cast<unsigned long>(network ? get_network_dword(w) : get_dword(w)));
  }
}

// Gathers from the device's current connection until a chunk completes a message, a
// read fails or times out, or a length word could not be framed (the connection is then
// reset: the next bytes start at a message boundary again).
void nv9000_get_message(WORD device_no, WORD timeout) {
  nv9000tr_count(NV9000TR_EV_GATHER);
  NV9000_CHAN_INFO& c = nv9000_chan_info[device_no];
  const WORD handle = nv9000_device_handle[device_no].current;
  for (;;) {
    BYTE chunk[CHUNK];
    WORD size = CHUNK;
    COMERR e = TCPIPReceiveBuffer(handle, chunk, &size, timeout, FALSE);
    // A successful read of no bytes is taken as a timeout, as the loop would otherwise go on
    // without making progress. The timeout applies to each read, not to the whole message.
    if (e == COMERR_OK && size == 0) e = COMERR_RCVTIMEOUT;
    if (e != COMERR_OK) {
      nv9000tr_count(e == COMERR_RCVTIMEOUT ? NV9000TR_EV_GATHER_TIMEOUT : NV9000TR_EV_GATHER_FAULT);
      return;
    }
    nv9000tr_count(NV9000TR_EV_CHUNK);
    bool done = false;
    // Bytes behind the end of a message are still fed in, so that the start of the next one is not
    // lost. With a 20-byte message the second chunk can hold its last 4 bytes and 12 of its
    // successor.
    for (WORD i = 0; i < size; ++i) {
      if (NV9000ServiceReceiver(device_no, chunk[i])) done = true;
      if (c.unframed) break;
    }
    if (c.unframed) {
      nv9000tr_count(NV9000TR_EV_UNFRAMED);
      c.unframed = FALSE;
      if (nv9000_trace()) dbg_printf("\nNV9000 rx: length out of range - connection reset ");
      TCPIPReset(handle);
      return;
    }
    if (done) {
      nv9000tr_count(NV9000TR_EV_GATHER_DONE);
      return;
    }
  }
}

}  // namespace

bool nv9000_trace() { return debug_flag[NV9000_FLAG_ENET_TRAFFIC] || debug_flag[NV9000_FLAG_NV_DEBUG]; }

BOOL nv9000_transport_init() {
  // The locks are created on the first call only. A later call resets the channels but leaves
  // locks and lock counts alone, as a buffer may be held at that moment.
  static BOOL ready = FALSE;
  if (!ready) {
    for (auto& device : nv9000_rx_msg_buf)
      for (NV9000_RX_MSG_BUF& b : device) {
        InitializeCriticalSection(&b.cs, 0);
        b.lock_count = 0;
      }
    ready = TRUE;
  }
  for (WORD d = 0; d < NV9000_DEVICES; ++d) {
    nv9000_chan_info[d].watchdog_handle = NV9000_WATCHDOG_NONE;
    nv9000_chan_info[d].comled_handle = NV9000_LED_NONE;
    nv9000_transport_reset(d);
  }
  return TRUE;
}

BOOL nv9000_transport_reset(WORD device_no) {
  if (device_no >= NV9000_DEVICES) return FALSE;
  NV9000_CHAN_INFO& c = nv9000_chan_info[device_no];
  c.rxstate = NV_RX_IDLE;
  c.rxptr = nullptr;
  c.rxcnt = 0;
  c.count = 0;
  // Equal indices mean an empty ring, so a half-received message and any unread ones are dropped
  // together. Buffer locks are not touched.
  c.rx_msg_get = c.rx_msg_put1 = c.rx_msg_put2 = 0;
  c.unframed = FALSE;
  return TRUE;
}

BOOL nv9000_install(WORD device_no, MEMIDX router_index, WORD* hdw_handle, DWORD address, WORD connect_delay) {
  if (nv9000tr_simulating()) return TRUE;
  if (device_no >= NV9000_DEVICES) return FALSE;
  NV9000_CHAN_INFO& c = nv9000_chan_info[device_no];
  if (c.watchdog_handle == NV9000_WATCHDOG_NONE) {
    const DWORD wd = layered_hooks.xover_watchdog_register("NV9000");
    // A handle of 256 or more is a failed registration. The field then keeps its none value, so
    // updates are skipped and the next install tries again.
    if (wd < 256) c.watchdog_handle = wd;
  }
  if (c.comled_handle == NV9000_LED_NONE) {
    const WORD led = _comled_register4(RM_NV9000, nv9000_logical_port[device_no], NV9000TR_LED_REGISTER_MS, 0, 0,
                                       router_index, __FILE__, __LINE__);
    if (led < 256) c.comled_handle = led;
  }
  char text[32];
  // The address word holds its first octet in the top byte. The longest text, with the port, takes
  // 21 characters and fits the 32.
  MySnprintf(text, sizeof text, "%d.%d.%d.%d:%d", static_cast<int>(address >> 24 & 0xFF),
             static_cast<int>(address >> 16 & 0xFF), static_cast<int>(address >> 8 & 0xFF),
             static_cast<int>(address & 0xFF), static_cast<int>(NV9000_IP_PORT));
  return TCPIPInstall(0, text, nullptr, 0, 0, hdw_handle, connect_delay) == COMERR_OK;
}

BOOL nv9000_uninstall(WORD device_no, WORD hdw_port) {
  if (device_no >= NV9000_DEVICES) return FALSE;
  if (hdw_port != NV9000_HANDLE_NONE) TCPIPUninstall(hdw_port);
  NV9000_CHAN_INFO& c = nv9000_chan_info[device_no];
  if (c.watchdog_handle != NV9000_WATCHDOG_NONE) {
    layered_hooks.xover_watchdog_unregister(c.watchdog_handle);
    // Putting the none value back keeps a second uninstall from giving up the same handle twice.
    c.watchdog_handle = NV9000_WATCHDOG_NONE;
  }
  if (c.comled_handle != NV9000_LED_NONE) {
    comled_unregister(c.comled_handle);
    c.comled_handle = NV9000_LED_NONE;
  }
  nv9000_transport_reset(device_no);
  return TRUE;
}

BOOL NV9000ServiceReceiver(WORD device_no, BYTE chr) {
  NV9000_CHAN_INFO& c = nv9000_chan_info[device_no];
  switch (c.rxstate) {
    case NV_RX_IDLE: {
      nv9000tr_count(NV9000TR_EV_RX_START);
      const WORD next = next_buffer(c.rx_msg_put1);
      if (next == c.rx_msg_get) {
        REPORT_ERROR(RPT_WARNING, "NV9000: out of rx buffers");
        return FALSE;
      }
      // Only rx_msg_put1 moves here. rx_msg_put2 follows once the message is complete, so the
      // receiving side does not see a message that is still being filled.
      c.rx_msg_put1 = next;
      c.rxptr = nv9000_rx_msg_buf[device_no][next].data;
      // Clearing keeps bytes of an earlier, longer message from showing behind a shorter one.
      memset(c.rxptr, 0, NV9000_RX_BUFFER_SIZE);
      c.rxcnt = 0;
      c.count = NV9000_HEADER_SIZE;
      c.rxptr[c.rxcnt++] = chr;
      --c.count;
      c.rxstate = NV_RX_HEADER;
      return FALSE;
    }
    case NV_RX_HEADER: {
      c.rxptr[c.rxcnt++] = chr;
      if (--c.count > 0) return FALSE;
      const DWORD length = get_network_dword(c.rxptr + 8);
      // The length word counts the header too. The lower limit keeps the subtraction below from
      // wrapping around, and the upper one keeps the remaining bytes within the buffer.
      if (length < NV9000_HEADER_SIZE || length > NV9000_RX_BUFFER_SIZE) {
        // Cannot be framed: the buffer goes back unpublished and the connection is to be
        // reset, since where the next message starts is unknown.
        c.rx_msg_put1 = c.rx_msg_put2;
        c.rxstate = NV_RX_IDLE;
        c.unframed = TRUE;
        return FALSE;
      }
      c.count = length - NV9000_HEADER_SIZE;
      c.rxstate = NV_RX_MSG;
      if (c.count > 0) return FALSE;
      break;  // a header alone: complete
    }
    case NV_RX_MSG:
      c.rxptr[c.rxcnt++] = chr;
      if (--c.count > 0) return FALSE;
      break;
    default:
      c.rxstate = NV_RX_IDLE;
      return FALSE;
  }
  c.rxstate = NV_RX_IDLE;
  // This publishes the message: rx_msg_put2 now differs from rx_msg_get.
  c.rx_msg_put2 = c.rx_msg_put1;
  const DWORD ms = nv9000tr_refresh_ms();
  if (c.watchdog_handle != NV9000_WATCHDOG_NONE) layered_hooks.xover_watchdog_update(c.watchdog_handle, ms);
  if (c.comled_handle != NV9000_LED_NONE) comled_update(c.comled_handle, ms);
  return TRUE;
}

COMERR nv9000_receive_message(WORD device_no, NV9000_RX_MSG_INFO* m, WORD timeout) {
  if (nv9000tr_simulating()) {
    exec_task_delay(0, SIMULATED_RECEIVE_MS);
    return NV9000_NO_MESSAGE;
  }
  *m = NV9000_RX_MSG_INFO{};
  if (device_no >= NV9000_DEVICES) return NV9000_NO_MESSAGE;
  nv9000tr_count(NV9000TR_EV_RECEIVE);
  NV9000_CHAN_INFO& c = nv9000_chan_info[device_no];
  const WORD held = c.rx_msg_get;
  // The last delivered buffer is locked while gathering, which makes a second caller wait both for
  // a running gather and for a holder that has not released its message.
  nv9000tr_rxbuffer_lock(device_no, held);
  if (c.rx_msg_get == c.rx_msg_put2) {
    nv9000tr_count(NV9000TR_EV_RECEIVE_GATHER);
    nv9000_get_message(device_no, timeout);
  }
  nv9000tr_rxbuffer_unlock(device_no, held);
  if (c.rx_msg_get == c.rx_msg_put2) {
    nv9000tr_count(NV9000TR_EV_RECEIVE_NONE);
    return NV9000_NO_MESSAGE;
  }
  nv9000tr_count(NV9000TR_EV_DELIVERED);
  // rx_msg_get names the buffer delivered last, so it moves on before the read. The lock taken
  // next outlives this call, and it keeps the buffer with the caller until nv9000_release_message.
  c.rx_msg_get = next_buffer(c.rx_msg_get);
  m->lock_handle = c.rx_msg_get;
  nv9000tr_rxbuffer_lock(device_no, m->lock_handle);
  BYTE* data = nv9000_rx_msg_buf[device_no][m->lock_handle].data;
  m->protocol_id = get_network_dword(data);
  m->seq_no = get_network_dword(data + 4);
  m->rx_count = get_network_dword(data + 8);
  m->cmd = get_network_dword(data + 12);
  // A wrong protocol id does not stop delivery: the result is still COMERR_OK, so the caller has
  // to look at error_code, and has to release the buffer in this case as well.
  if (m->protocol_id != NV9000_PROTOCOL_ID) {
    m->error_code = 1;
    MySnprintf(m->error_desc, sizeof m->error_desc, "%s", "Protocol id error");
  }
  m->data_ptr = data + NV9000_HEADER_SIZE;
  const DWORD words = m->rx_count / 4;
  // The name reply's last two words are text: they stay as received.
  const bool named = m->cmd == NV9000_CMD_NAME_REPLY && words >= 6;
  // For a name reply of 8 words this gives 6, so words 4 and 5 are converted and words 6 and 7
  // keep their character order.
  const DWORD text_from = named ? words - 2 : words;
  // The dump reads network order, so it has to come before the conversion below.
  if (nv9000_trace()) dump_words("\nNV9000 rx :", data, words, true, text_from);
  for (DWORD i = 4; i < text_from; ++i) {
    BYTE* w = data + 4 * i;
    const DWORD v = get_network_dword(w);
    memcpy(w, &v, sizeof v);
  }
  return COMERR_OK;
}

BOOL nv9000_release_message(WORD device_no, NV9000_RX_MSG_INFO* m) {
  // Undoes the lock left by a successful receive, so it belongs once to each delivered message.
  // Indices out of range are ignored.
  if (device_no < NV9000_DEVICES && m->lock_handle < NV9000_RX_BUFFERS) nv9000tr_rxbuffer_unlock(device_no, m->lock_handle);
  return TRUE;
}

COMERR nv9000_send_message(WORD device_no, DWORD* message, WORD message_length, WORD timeout, BOOL flush) {
  if (message_length == 0) return COMERR_OK;
  if (device_no >= NV9000_DEVICES) return COMERR_OK;
  const WORD words = static_cast<WORD>(message_length / 4);
  const DWORD ms = timeout ? timeout : DEFAULT_TIMEOUT_MS;
  if (!nv9000_tx_compact && nv9000_trace())
    dump_words("\nNV9000 tx1:", reinterpret_cast<const BYTE*>(message), words, false, words);
  // The conversion overwrites the caller's array, which must be filled afresh before it is sent
  // again. Bytes beyond the last whole word go out unchanged: of 18 bytes, 16 are converted.
  for (WORD i = 0; i < words; ++i) set_network_dword(message[i], reinterpret_cast<BYTE*>(&message[i]));
  const WORD handle = nv9000_device_handle[device_no].current;
  if (nv9000_tx_compact)
    return tcptx_send_message(nv9000_port_ctrl[device_no].tcptx_user, handle, reinterpret_cast<const BYTE*>(message),
                              message_length, ms, flush);
  if (nv9000tr_simulating()) return COMERR_OK;
  nv9000tr_count(NV9000TR_EV_SEND);
  const BYTE* at = reinterpret_cast<const BYTE*>(message);
  WORD left = message_length;
  COMERR e = COMERR_OK;
  // TCPIPSendBuffer puts the number of bytes it took into size, so a long message may need several
  // calls, each with the full timeout.
  while (left > 0) {
    WORD size = left;
    e = TCPIPSendBuffer(handle, at, &size, ms, FALSE);
    if (e != COMERR_OK || size == 0) break;
    at += size;
    left = static_cast<WORD>(left - size);
  }
  if (e != COMERR_OK) nv9000tr_count(NV9000TR_EV_SEND_FAULT);
  return e;
}

COMERR nv9000_flush(WORD device_no, WORD timeout) {
  if (!nv9000_tx_compact || device_no >= NV9000_DEVICES) return COMERR_OK;
  // An empty message with the flush flag set pushes out what the transmitter has gathered; without
  // compact sending nothing is held back here.
  return tcptx_send_message(nv9000_port_ctrl[device_no].tcptx_user, nv9000_device_handle[device_no].current, nullptr,
                            0, timeout ? timeout : DEFAULT_TIMEOUT_MS, TRUE);
}

void nv9000_print_message(const char*, const BYTE* message, WORD length) {
  if (!nv9000_trace() || !message) return;
  const DWORD words = length / 4u;
  // Expects a message already in network order, unlike the tx1 dump, which is made before the
  // conversion.
  dump_words("\nNV9000 tx2:", message, words, true, words);
}
