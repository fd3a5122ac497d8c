// The serial configuration console's protocol engine (see qmxcona.h).
#include "config/console/qmxcona.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "comm/comled.h"
#include "comm/serial/comasync.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_setup.h"
#include "config/cfgbuf.h"
#include "config/console/console_hooks.h"
#include "config/console/ftran.h"
#include "config/console/qmvnet.h"
#include "config/console/qmxcona_report.h"
#include "config/console/qmxcona_status.h"
#include "exec/handle.h"
#include "platform/bformat.h"
#include "platform/crc16.h"
#include "platform/report.h"

// Runs a framed, acknowledged message protocol over a serial port. Port events feed received bytes
// into a state machine that queues checked frames and wakes the console task; its receive pass
// copies each frame out, executes it and acknowledges it. Outgoing buffers wait in a queue per
// port, are sent byte by byte from transmit events, and stay there until an acknowledgement with
// their CRC arrives or the transmit pass gives them up. Pools, queues and port workspaces are
// guarded by qmxcona_lock, which must be taken after a status device's lock, never before it.
// QMXcona_reset must run first, because the free lists start empty.
RXBUF_CTRL QMXcona_rxbuffer[QMXCONA_RXBUF_COUNT];
TXBUF_CTRL QMXcona_txbuffer[QMXCONA_TXBUF_COUNT];
// Both free lists are stacks: the top variable is the number of free buffers and also the index of
// the next free place.
WORD rxbuffreelist[QMXCONA_RXBUF_COUNT];
WORD rxbuftop = 0;
WORD txbuffreelist[QMXCONA_TXBUF_COUNT];
WORD txbuftop = 0;
QMXCONA_QUEUE QMXcona_rxqueue = {QMXCONA_NONE, QMXCONA_NONE};
QMXCONA_QUEUE QMXcona_txqueue[QMXCONA_PORT_COUNT];
std::recursive_mutex qmxcona_lock;

WORD QMXcona_logical_port = QMXCONA_NONE;
// Milliseconds of online time left; zero means offline. The receiver reloads it and the transmit
// pass counts it down.
WORD QMXcona_rx_timer = 0;
// Set by a byte that arrives while the timer is zero, then taken and cleared by the receive pass.
BOOL rx_just_online = FALSE;
// Set by the first frame with a good CRC. Until then received bytes are also posted to the
// file-transfer side.
BOOL console_found = FALSE;
LONG QMXcona_led_ltime = 0;
BOOL qmx_console_stopack = FALSE;
BOOL tx_hilimit = FALSE;
// The counters are single bytes and wrap from 255 to 0, so they show activity, not totals.
BYTE QMXcona_event[100];

namespace {

using Hold = std::lock_guard<std::recursive_mutex>;

// Guards tx_hilimit only. It may be taken inside qmxcona_lock, as QMXcona_reset does, but not the
// other way round.
std::mutex cs_tx_available;

// Event counters (indices of QMXcona_event).
enum : int {
  EV_ZERO_TX = 48, EV_NO_DATA = 49, EV_OVERRUN = 50, EV_RX_ERROR = 51, EV_BAD_SOM = 52, EV_BAD_CHAR = 53,
  EV_BAD_LENGTH = 54, EV_BAD_CRC = 55, EV_TX_SEQ = 57, EV_MSG_UNKNOWN = 58, EV_BYTECOUNT = 59, EV_TX_CRC_OK = 60,
  EV_ACK_NO_MATCH = 61, EV_RX_TASK = 64, EV_RX_ACK = 65, EV_RX_MSG = 66, EV_TX_TIMEOUT = 67, EV_TX_INTPT = 68,
  EV_RX_INTPT = 69, EV_TX_RETRY = 70, EV_RX_BUFFER = 71, EV_TX_BUFFER = 72, EV_TX_NEXT = 73, EV_TX_DONE = 74,
  EV_CRLF_IDLE = 76, EV_SOF = 77, EV_RX_IDLE = 80, EV_RX_LENGTH = 81, EV_RX_BODY = 82, EV_RX_CRC = 83,
  EV_NO_ACK_RXBUF = 84, EV_TX_TASK = 85, EV_TX_VISIT = 86, EV_TX_DUE = 87, EV_TX_FREED = 92,
};

void count(int index) { ++QMXcona_event[index]; }

BOOL known_system(const char* message, WORD length) {
  QMXM_CREATE_FN fn = nullptr;
  // Three characters are tried before two, so a longer mnemonic wins over a shorter one that
  // begins it.
  if (length >= 3 && QMXM_lookup(message, 3, &fn)) return TRUE;
  return length >= 2 && QMXM_lookup(message, 2, &fn);
}

BOOL hold_console_system() { return cfgbuf_hold_console(0); }

// ---- Queues (callers hold qmxcona_lock) ----

template <class Buf>
void queue_append(QMXCONA_QUEUE& q, Buf* pool, WORD n) {
  pool[n].next = QMXCONA_NONE;
  pool[n].prev = q.end;
  if (q.end == QMXCONA_NONE)
    q.start = n;
  else
    pool[q.end].next = n;
  q.end = n;
}

template <class Buf>
void queue_unlink(QMXCONA_QUEUE& q, Buf* pool, WORD n) {
  const WORD next = pool[n].next, prev = pool[n].prev;
  // The ends move only if they really name this buffer. Unlinking a buffer that is in no queue,
  // with both links empty, therefore changes nothing.
  if (prev == QMXCONA_NONE) {
    if (q.start == n) q.start = next;
  } else {
    pool[prev].next = next;
  }
  if (next == QMXCONA_NONE) {
    if (q.end == n) q.end = prev;
  } else {
    pool[next].prev = prev;
  }
  pool[n].next = pool[n].prev = QMXCONA_NONE;
}

WORD txbuf_take() {
  if (txbuftop == 0) {
    count(EV_TX_BUFFER);
    LOG_ERROR(RPT_SOFTWARE, "txbuf exhaustion");
    return QMXCONA_NONE;
  }
  // The buffer comes back with its old contents, so the caller must set port, status, type and
  // retry as needed.
  return txbuffreelist[--txbuftop];
}

// A buffer for an acknowledgement or text: sent once, never retried.
WORD txbuf_take_plain(WORD port) {
  const WORD n = txbuf_take();
  if (n == QMXCONA_NONE) return n;
  TXBUF_CTRL& b = QMXcona_txbuffer[n];
  b.port = port;
  // This status makes tx_event mark the buffer TXB_DELETE after its last byte, and the transmit
  // pass then frees it without waiting for an acknowledgement.
  b.status = TXB_ACK;
  b.type = TXTYPE_STD;
  b.retry = 0;
  return n;
}

// The buffer must already be out of its queue and must be freed only once: the bound below
// protects the array but does not notice a duplicate. rxbuf_free, by contrast, unlinks for itself.
void txbuf_free(WORD n) {
  TXBUF_CTRL& b = QMXcona_txbuffer[n];
  b.status = TXB_IDLE;
  b.type = TXTYPE_STD;
  b.device = QMXCONA_NO_DEVICE;
  if (txbuftop < QMXCONA_TXBUF_COUNT) txbuffreelist[txbuftop++] = n;
}

void rxbuf_free(WORD n) {
  QMXcona_rxbuffer[n].status = RXB_IDLE;
  queue_unlink(QMXcona_rxqueue, QMXcona_rxbuffer, n);
  if (rxbuftop < QMXCONA_RXBUF_COUNT) rxbuffreelist[rxbuftop++] = n;
}

void tx_pool_reset() {
  for (WORD i = 0; i < QMXCONA_TXBUF_COUNT; ++i) {
    TXBUF_CTRL& b = QMXcona_txbuffer[i];
    b.status = TXB_IDLE;
    b.type = TXTYPE_STD;
    b.device = QMXCONA_NO_DEVICE;
    b.next = b.prev = QMXCONA_NONE;
    b.bytecount = 0;
    // Filled downwards so that the stack hands out buffer 0 first.
    txbuffreelist[i] = static_cast<WORD>(QMXCONA_TXBUF_COUNT - 1 - i);
  }
  txbuftop = QMXCONA_TXBUF_COUNT;
  for (auto& q : QMXcona_txqueue) q = {QMXCONA_NONE, QMXCONA_NONE};
  // Without this the next transmit event would go on sending from a buffer that is now free.
  if (QMXcona_logical_port < QMXCONA_PORT_COUNT) async_workspace[QMXcona_logical_port]._tx_handle = QMXCONA_NONE;
}

// Sends the first byte of `n` and switches transmit events on (lock held).
void tx_kick(WORD port, WORD n) {
  WKSPC_ASYNC& w = async_workspace[port];
  w._tx_handle = n;
  // Byte 0 goes out right here, so the events continue from byte 1.
  w._tx_get = 1;
  AsyncSendChar(port, QMXcona_txbuffer[n].buffer[0]);
  _AsyncEnableInterrupt(port, 2, 2, __LINE__);
}

void tx_event(WORD port) {
  count(EV_TX_INTPT);
  WKSPC_ASYNC& w = async_workspace[port];
  if (w._tx_handle == QMXCONA_NONE) {
    _AsyncEnableInterrupt(port, 2, 0, __LINE__);
    return;
  }
  TXBUF_CTRL& b = QMXcona_txbuffer[w._tx_handle];
  // Each event sends one byte. The event after the last byte falls through, and only then does the
  // buffer count as sent.
  if (w._tx_get < b.bytecount) {
    AsyncSendChar(port, b.buffer[w._tx_get++]);
    return;
  }
  // A message now waits as TXB_DONE for its acknowledgement; an acknowledgement or plain text has
  // nothing to wait for, so the task is woken to free it.
  if (b.status == TXB_MSG)
    b.status = TXB_DONE;
  else if (b.status == TXB_ACK) {
    b.status = TXB_DELETE;
    qmxcona_wake();
  }
  // The sent buffer may stay queued, so the transmitter follows its link to the next one and does
  // not restart at the head.
  w._tx_handle = b.next;
  if (w._tx_handle == QMXCONA_NONE) {
    count(EV_TX_DONE);
    _AsyncEnableInterrupt(port, 2, 0, __LINE__);
    return;
  }
  count(EV_TX_NEXT);
  const TXBUF_CTRL& nb = QMXcona_txbuffer[w._tx_handle];
  if (nb.bytecount == 0) {
    count(EV_ZERO_TX);
    return;
  }
  AsyncSendChar(port, nb.buffer[0]);
  w._tx_get = 1;
}

// Abandons the frame being received; its buffer stays held for the next one.
void rx_abandon(WKSPC_ASYNC& w) { w._rx_state = 0; }

}  // namespace

namespace {

// A console message waits until the stored configuration has been loaded: before the
// load has read the unit's own number (QMX.ID) and rebuilt the key tables, a record of
// this unit was taken for another unit's and lost (a display never made, a router never
// bound, nothing stored).
void execute_system(const char* message, WORD length, WORD source, WORD priority) {
  if (cfg_setup_wait_ctrl[1] != nullptr) __WaitForSingleObject(cfg_setup_wait_ctrl[1], INFINITE, __FILE__, __LINE__);
  cfgbuf_message_execute(message, length, source, priority);
}

}  // namespace

void qmxcona_message_share(const char* message, WORD length) {
  QMXM_CREATE_FN fn = nullptr;
  // The pointer is set back to null when neither lookup succeeds, so the hook never receives what
  // a failed lookup left behind.
  if (!(length >= 3 && QMXM_lookup(message, 3, &fn)) && !(length >= 2 && QMXM_lookup(message, 2, &fn))) fn = nullptr;
  console_hooks.vidiru_cfg_update_request(message, length, QMXCONA_SOURCE, fn);
}

size_t qmxcona_unknown_text(char* out, size_t size, const char* message, WORD length) {
  if (out == nullptr || size == 0) return 0;
  // At worst 24 bytes become 96 characters; with the dots and the 28 characters of fixed text that
  // is 127, which fits the receive pass's 160-byte buffer.
  constexpr WORD kShown = 24;
  std::string shown;
  for (WORD i = 0; message != nullptr && i < length && i < kShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(message[i]);
    if (c == 0) {
      shown += "\\0";
    } else if (c < 0x20 || c > 0x7E) {
      char hex[8];
      MySnprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (length > kShown) shown += "...";
  const int n = MySnprintf(out, size, "unknown message \"%s\" (dropped)", shown.c_str());
  return n < 0 ? 0 : std::min(static_cast<size_t>(n), size - 1);
}

const QMXCONA_OPS qmxcona_ops_system = {
    .known = known_system,
    .execute = execute_system,
    .hold_console = hold_console_system,
    .activity = cfgbuf_activity,
};
// The table in use is a changeable copy; the constant one keeps the system's functions so that
// they can be put back.
QMXCONA_OPS qmxcona_ops = qmxcona_ops_system;

void qmxcona_tx_unlink(WORD port, WORD buffer) {
  Hold hold(qmxcona_lock);
  queue_unlink(QMXcona_txqueue[port], QMXcona_txbuffer, buffer);
}

void qmxcona_txbuf_free(WORD buffer) {
  Hold hold(qmxcona_lock);
  txbuf_free(buffer);
}

BYTE qmxcona_hex(BYTE c) {
  if (c >= '0' && c <= '9') return static_cast<BYTE>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<BYTE>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<BYTE>(c - 'a' + 10);
  // Callers must test for 0xFF before adding the digit to a sum.
  return 0xFF;
}

void QMXcona_reset() {
  Hold hold(qmxcona_lock);
  for (WORD i = 0; i < QMXCONA_RXBUF_COUNT; ++i) {
    RXBUF_CTRL& b = QMXcona_rxbuffer[i];
    b.status = RXB_IDLE;
    b.bytecount = 0;
    b.next = b.prev = QMXCONA_NONE;
    rxbuffreelist[i] = static_cast<WORD>(QMXCONA_RXBUF_COUNT - 1 - i);
  }
  rxbuftop = QMXCONA_RXBUF_COUNT;
  QMXcona_rxqueue = {QMXCONA_NONE, QMXCONA_NONE};
  // Of the port workspaces only the logical port's transmit handle is cleared. A receive handle
  // would still name a buffer that is free again, so QMXcona_workspace_reset belongs with this
  // call.
  tx_pool_reset();
  qmxcona_report_reset();
  QMXcona_rx_timer = 0;
  rx_just_online = FALSE;
  console_found = FALSE;
  QMXcona_led_ltime = 0;
  qmx_console_stopack = FALSE;
  {
    std::lock_guard<std::mutex> h(cs_tx_available);
    tx_hilimit = FALSE;
  }
  std::memset(QMXcona_event, 0, sizeof QMXcona_event);
}

void QMXcona_workspace_reset(WORD port) {
  Hold hold(qmxcona_lock);
  WKSPC_ASYNC& w = async_workspace[port];
  w._rx_state = w._rx_substate = w._rx_bytecount = w._rx_checksum = w._rx_accum = 0;
  // The receive handle is dropped without returning its buffer to the free list; QMXcona_reset is
  // what rebuilds that list.
  w._rx_handle = w._tx_handle = QMXCONA_NONE;
  w._rx_buffer = nullptr;
  w._rx_put = w._rx_get = w._tx_get = w._tx_put = 0;
}

// ---- Framing ----

WORD qmxcona_frame(BYTE* out, WORD size, const char* payload, WORD length, WORD* crc) {
  if (size < 4) return 0;
  // The first four bytes stay open for '$' and the length, which is known only after escaping.
  // Payload "A;" becomes "A/3B", so the frame starts "$004A/3B".
  WORD put = 4;
  for (WORD i = 0; i < length; ++i) {
    const BYTE c = static_cast<BYTE>(payload[i]);
    if (c >= 0x80 || c == '$' || c == ';' || c == '/') {
      if (put + 3 > size) return 0;
      static const char digits[] = "0123456789ABCDEF";
      out[put++] = '/';
      out[put++] = static_cast<BYTE>(digits[c >> 4]);
      out[put++] = static_cast<BYTE>(digits[c & 0x0F]);
    } else {
      if (put + 1 > size) return 0;
      out[put++] = c;
    }
  }
  // The length counts escaped characters, not payload bytes. Its field has three hexadecimal
  // digits, so the value must stay within 4,095.
  const WORD escaped = static_cast<WORD>(put - 4);
  char head[8];
  MySnprintf(head, sizeof head, "$%03x", escaped);
  std::memcpy(out, head, 4);
  // The CRC covers the length digits and the escaped text but not the '$', matching the receiver,
  // which clears its checksum at '$'. For "$004A/3B" that is the seven characters "004A/3B".
  const WORD value = _calculate_array_CRC(out + 1, 3 + escaped, __LINE__);
  char tail[12];
  // The CRC has no leading zeros; the receiver reads digits up to ';', so any width works.
  const int n = MySnprintf(tail, sizeof tail, "%x;\r\n", value);
  if (n <= 0 || put + n > size) return 0;
  std::memcpy(out + put, tail, static_cast<size_t>(n));
  if (crc) *crc = value;
  return static_cast<WORD>(put + n);
}

BOOL QMXcona_build_message(WORD port, WORD buffer, const char* payload, WORD length) {
  Hold hold(qmxcona_lock);
  TXBUF_CTRL& b = QMXcona_txbuffer[buffer];
  WORD crc = 0;
  const WORD n = qmxcona_frame(b.buffer, QMXCONA_BUFFER_SIZE, payload, length, &crc);
  // On failure the buffer's port, CRC and byte count are left as they were.
  if (n == 0) return FALSE;
  b.port = port;
  b.crc = crc;
  b.bytecount = n;
  return TRUE;
}

WORD QMXcona_send_message(WORD port, const char* payload, WORD length) {
  if (length > QMXCONA_MAX_PAYLOAD) return QMXCONA_NONE;
  Hold hold(qmxcona_lock);
  const WORD n = txbuf_take();
  if (n == QMXCONA_NONE) return n;
  TXBUF_CTRL& b = QMXcona_txbuffer[n];
  b.port = port;
  b.status = TXB_MSG;
  // Up to three resends follow the first transmission. The buffer is returned built but not
  // queued: the caller must start it with QMXcona_tx_start or free it, or the pool loses it.
  b.retry = 3;
  if (!QMXcona_build_message(port, n, payload, length)) {
    // The escaped frame does not fit a buffer: refused, the buffer goes back.
    txbuf_free(n);
    return QMXCONA_NONE;
  }
  return n;
}

BOOL QMXcona_send_ack(WORD port, WORD crc, BOOL start) {
  Hold hold(qmxcona_lock);
  const WORD n = txbuf_take_plain(port);
  if (n == QMXCONA_NONE) return FALSE;
  TXBUF_CTRL& b = QMXcona_txbuffer[n];
  char text[20];
  MySnprintf(text, sizeof text, "$005@%04x", crc);
  // An acknowledgement of CRC 0x1a2f starts "$005@1a2f"; its own CRC covers the eight characters
  // after '$' and is written at offset 9.
  const WORD value = _calculate_array_CRC(reinterpret_cast<const BYTE*>(text + 1), 8, __LINE__);
  const int len = MySnprintf(text + 9, sizeof text - 9, "%04x;\r\n", value);
  std::memcpy(b.buffer, text, static_cast<size_t>(9 + len));
  b.bytecount = static_cast<WORD>(9 + len);
  b.crc = value;
  QMXcona_tx_start2(port, n, FALSE, __LINE__, start);
  return FALSE;
}

BOOL QMXcona_send_text(WORD port, const char* text) {
  Hold hold(qmxcona_lock);
  const WORD n = txbuf_take_plain(port);
  if (n == QMXCONA_NONE) return FALSE;
  TXBUF_CTRL& b = QMXcona_txbuffer[n];
  // Text goes out as it is, without frame or CRC, and is cut at one byte less than the buffer
  // size.
  const size_t len = strnlen(text, QMXCONA_BUFFER_SIZE - 1);
  std::memcpy(b.buffer, text, len);
  b.bytecount = static_cast<WORD>(len);
  QMXcona_tx_start(port, n, FALSE, __LINE__);
  return FALSE;
}

void QMXcona_tx_start2(WORD port, WORD buffer, BOOL, WORD, BOOL start) {
  Hold hold(qmxcona_lock);
  QMXcona_txbuffer[buffer].timer = QMXCONA_TX_TIMEOUT_MS;
  queue_append(QMXcona_txqueue[port], QMXcona_txbuffer, buffer);
  // Only an idle transmitter is started. A busy one reaches this buffer through the queue links,
  // and taking over its handle would cut the running frame short.
  if (start && async_workspace[port]._tx_handle == QMXCONA_NONE) tx_kick(port, buffer);
}

void QMXcona_tx_start(WORD port, WORD buffer, BOOL queue, WORD line) {
  QMXcona_tx_start2(port, buffer, queue, line, TRUE);
}

// ---- Receiving ----

void QMXcona_interrupt(WORD logical_port, WORD interrupt_type, void*) {
  if (logical_port >= QMXCONA_PORT_COUNT) return;
  if (interrupt_type == AE_TX_READY) {
    Hold hold(qmxcona_lock);
    tx_event(logical_port);
  } else if (interrupt_type == AE_RECEIVE) {
    // The byte and its error bits are fetched before qmxcona_lock is taken.
    BYTE byte = 0;
    const int error = AsyncReceiveChar(logical_port, &byte);
    QMXcona_rx_char(logical_port, byte, error);
  } else if (interrupt_type == AE_LINE) {
    // A line break (status bit value 8), for the file-transfer hand-over only. The
    // marker's byte is read so that the break-character parser starts afresh: left in
    // its break state it would take the next break for data.
    const BOOL line_break = (AsyncGetPortStatus(logical_port, 0x08) & 0x8000) ? TRUE : FALSE;
    BYTE marker = 0;
    (void)AsyncReceiveChar(logical_port, &marker);
    if (line_break) console_hooks.zmodem_char(0, 0x08);
  }
}

void QMXcona_rx_char(WORD port, BYTE c, int error) {
  // The file-transfer hook sees every byte, errors included, and is called outside the lock.
  console_hooks.zmodem_char(c, static_cast<WORD>(error));
  Hold hold(qmxcona_lock);
  count(EV_RX_INTPT);
  if (QMXcona_rx_timer == 0) rx_just_online = TRUE;
  // A byte with an error is dropped but the frame is not abandoned. It then runs a character
  // short, and the CRC comparison has to reject it.
  if (error) {
    if (error & 1) count(EV_NO_DATA);
    if (error & 2) count(EV_OVERRUN);
    if (error & 4) count(EV_RX_ERROR);
    return;
  }
  if (!console_found) {
    FTCharPost(static_cast<char>(c));
    ft_wake();
  }
  WKSPC_ASYNC& w = async_workspace[port];
  if (c == '\r') QMXcona_rx_timer = QMXCONA_RX_ONLINE_MS;
  // A payload '$' is always escaped, so a bare one starts a new frame in any state. That is how
  // the receiver finds its place again after a broken frame.
  if (c == '$') {
    count(EV_SOF);
    w._rx_state = 1;
    w._rx_substate = 3;
    w._rx_bytecount = w._rx_checksum = w._rx_accum = 0;
    QMXcona_rx_timer = QMXCONA_RX_ONLINE_MS;
    return;
  }
  const BYTE digit = c < 0x80 ? qmxcona_hex(c) : 0xFF;
  switch (w._rx_state) {
    case 0:
      count(EV_RX_IDLE);
      count(c == '\r' || c == '\n' ? EV_CRLF_IDLE : EV_BAD_SOM);
      break;
    case 1: {
      count(EV_RX_LENGTH);
      if (digit == 0xFF) {
        count(EV_BAD_CHAR);
        rx_abandon(w);
        break;
      }
      // The digits "01f" build up as 0, 1 and 31. The checksum takes the characters themselves,
      // not their values.
      w._rx_bytecount = static_cast<WORD>(w._rx_bytecount * 16 + digit);
      w._rx_checksum = calculate_CRC(c, w._rx_checksum);
      if (--w._rx_substate > 0) break;
      // Decoding never makes the text longer, so checking the escaped length here is enough to
      // keep the body within the buffer.
      if (w._rx_bytecount > QMXCONA_BUFFER_SIZE) {
        count(EV_BAD_LENGTH);
        rx_abandon(w);
        break;
      }
      // A buffer kept from an abandoned or rejected frame is used again; a new one is taken only
      // when none is held.
      if (w._rx_handle == QMXCONA_NONE) {
        if (rxbuftop == 0) {
          count(EV_RX_BUFFER);
          count(EV_BAD_LENGTH);
          rx_abandon(w);
          break;
        }
        w._rx_handle = rxbuffreelist[--rxbuftop];
      }
      RXBUF_CTRL& b = QMXcona_rxbuffer[w._rx_handle];
      w._rx_get = w._rx_put = 0;
      w._rx_buffer = b.buffer;
      b.status = RXB_BUSY;
      b.port = port;
      // This starts as the escaped length and loses 2 for each escape decoded, ending as the
      // payload length.
      b.bytecount = w._rx_bytecount;
      w._rx_substate = 0;
      // An empty frame skips the body state, whose countdown would otherwise wrap below zero.
      w._rx_state = w._rx_bytecount == 0 ? 3 : 2;
      break;
    }
    case 2: {
      count(EV_RX_BODY);
      RXBUF_CTRL& b = QMXcona_rxbuffer[w._rx_handle];
      w._rx_checksum = calculate_CRC(c, w._rx_checksum);
      if (w._rx_substate == 0) {
        if (c == '/') {
          // The place is cleared because the two digits are added into it: for "/3B" it holds 0,
          // then 3, then 0x3B, which is ';'. Only then does the put index move on.
          b.buffer[w._rx_put] = 0;
          w._rx_substate = 2;
        } else {
          b.buffer[w._rx_put++] = c;
        }
      } else {
        if (digit == 0xFF) {
          count(EV_BAD_CHAR);
          rx_abandon(w);
          break;
        }
        b.buffer[w._rx_put] = static_cast<BYTE>(b.buffer[w._rx_put] * 16 + digit);
        if (--w._rx_substate == 0) {
          b.bytecount -= 2;
          ++w._rx_put;
        }
      }
      // This counter runs over received characters, so each character of an escape counts; the
      // decoded length is kept separately in the buffer.
      if (--w._rx_bytecount == 0) {
        if (w._rx_substate != 0) {
          // The frame ends inside an escape: its last byte was never decoded.
          count(EV_BAD_CHAR);
          rx_abandon(w);
          break;
        }
        w._rx_state = 3;
      }
      break;
    }
    case 3: {
      count(EV_RX_CRC);
      if (c == ';') {
        RXBUF_CTRL& b = QMXcona_rxbuffer[w._rx_handle];
        if (w._rx_accum == w._rx_checksum) {
          b.crc = w._rx_accum;
          b.status = RXB_DONE;
          const WORD n = w._rx_handle;
          // The frame now belongs to the console task. Keeping the handle would let the next frame
          // overwrite it while it is queued.
          w._rx_handle = QMXCONA_NONE;
          queue_append(QMXcona_rxqueue, QMXcona_rxbuffer, n);
          console_found = TRUE;
          qmxcona_wake();
        } else {
          // Nothing is sent back for a bad CRC, and the buffer stays held for the next frame.
          b.status = RXB_IDLE;
          count(EV_BAD_CRC);
        }
        w._rx_state = 0;
      } else if (digit == 0xFF) {
        count(EV_BAD_CHAR);
      } else {
        w._rx_accum = static_cast<WORD>(w._rx_accum * 16 + digit);
      }
      break;
    }
    default:
      rx_abandon(w);
  }
}

// ---- The console task's passes ----

namespace {

void ack_received(WORD port, const BYTE* payload, INT length) {
  if (qmx_console_stopack) {
    qmx_console_stopack = FALSE;
    LOG_ERROR(RPT_DEBUG, "one rx ack tossed (test)");
    return;
  }
  // An acknowledgement is '@' and at most four hexadecimal digits.
  if (length > 5) {
    LOG_ERROR(RPT_SOFTWARE, "");
    return;
  }
  WORD crc = 0;
  for (INT i = 1; i < length; ++i) {
    const BYTE d = payload[i] < 0x80 ? qmxcona_hex(payload[i]) : 0xFF;
    if (d == 0xFF) {
      LOG_ERROR(RPT_SOFTWARE, "");
      break;
    }
    crc = static_cast<WORD>(crc * 16 + d);
  }
  count(EV_RX_ACK);
  WORD match = QMXCONA_NONE;
  {
    Hold hold(qmxcona_lock);
    // The walk starts at the oldest buffer. Two identical messages have the same CRC, so each
    // acknowledgement releases the earlier one still waiting.
    for (WORD n = QMXcona_txqueue[port].start; n != QMXCONA_NONE; n = QMXcona_txbuffer[n].next) {
      TXBUF_CTRL& b = QMXcona_txbuffer[n];
      if (b.status != TXB_DONE || b.crc != crc) continue;
      if (async_workspace[port]._tx_handle == n) {
        // Still the transmitter's buffer: it has not finished; not this one yet.
        count(EV_TX_SEQ);
        LOG_ERROR(RPT_SOFTWARE, "");
        continue;
      }
      count(EV_TX_CRC_OK);
      // Unlinked but not yet free: nobody else touches it while it is released.
      queue_unlink(QMXcona_txqueue[port], QMXcona_txbuffer, n);
      match = n;
      break;
    }
  }
  if (match == QMXCONA_NONE) {
    count(EV_ACK_NO_MATCH);
    LOG_ERROR(RPT_INFO, "CRC not found");
    return;
  }
  // The release may take a status device's lock, which comes before qmxcona_lock.
  const WORD type = QMXcona_txbuffer[match].type;
  if (type == TXTYPE_RDT) {
    qmxcona_release_by_type(port, match, FALSE);
    qmxcona_txbuf_free(match);
    send_RDT_report();  // the next model, now that this one's buffer is back
  } else {
    qmxcona_release_by_type(port, match, TRUE);
    qmxcona_txbuf_free(match);
  }
}

}  // namespace

void QMXcona_receive_task(LONG) {
  if (QMXcona_logical_port == QMXCONA_NONE) return;
  // Nothing is taken in before the port LEDs' start-up test is over. The pass looks
  // and returns rather than waiting, so the break step, the IP reports and the
  // transmit pass go on meanwhile; complete frames wait in the queue.
  if (!comled_wait_done()) return;
  count(EV_RX_TASK);
  for (;;) {
    // Take the next complete frame, copied out into a cleared buffer.
    char message[QMXCONA_EXEC_SIZE] = {};
    INT length = 0;
    WORD port = 0, crc = 0, n = QMXCONA_NONE;
    {
      // The lock is held only for the copy, so bytes can still be received while the message
      // executes.
      Hold hold(qmxcona_lock);
      for (WORD i = QMXcona_rxqueue.start; i != QMXCONA_NONE; i = QMXcona_rxbuffer[i].next)
        if (QMXcona_rxbuffer[i].status == RXB_DONE) {
          n = i;
          break;
        }
      if (n == QMXCONA_NONE) break;
      RXBUF_CTRL& b = QMXcona_rxbuffer[n];
      length = b.bytecount < 0 ? 0 : b.bytecount;
      std::memcpy(message, b.buffer, static_cast<size_t>(length));
      port = b.port;
      crc = b.crc;
      rxbuf_free(n);
    }
    if (length < 1) {
      // The acknowledgement is queued ahead of the reports, so it goes out before them.
      QMXcona_send_ack(port, crc, TRUE);
      if (!qmxcona_ops.activity()) {
        send_time_report();
        send_date_report();
      }
      send_RDT_report();
    } else if (message[0] == '@') {
      ack_received(port, reinterpret_cast<const BYTE*>(message), length);
    } else if (!qmxcona_ops.known(message, static_cast<WORD>(length))) {
      // An unknown message is logged but gets no acknowledgement.
      count(EV_MSG_UNKNOWN);
      count(EV_BYTECOUNT);
      char text[160];
      qmxcona_unknown_text(text, sizeof text, message, static_cast<WORD>(length));
      LOG_ERROR(RPT_WARNING, text);
    } else {
      // Sharing and forwarding come before execution and also happen when this unit does not
      // execute the message itself.
      qmxcona_message_share(message, static_cast<WORD>(length));
      qmvnet_message_output(message, static_cast<WORD>(length));
      QMXcona_rx_log_update();
      // While peers are the targets this unit only forwards, except "VC".
      const bool forwarded_only =
          qmvnet_enabled && QMXcona_local_console_ignore && strncasecmp(message, "VC", 2) != 0;
      // The buffer of this frame is already free again, so it counts as free here.
      if (!forwarded_only)
        qmxcona_ops.execute(message, static_cast<WORD>(length), QMXCONA_SOURCE, qmv_message_default_priority);
      QMXcona_led_ltime = 250;
      BOOL ack = TRUE;
      {
        Hold hold(qmxcona_lock);
        // With eight or fewer receive buffers free the acknowledgement is withheld, although the
        // message has been dealt with.
        if (rxbuftop < 9) {
          count(EV_NO_ACK_RXBUF);
          ack = FALSE;
        }
      }
      // While the console is held the acknowledgement is queued but not started. It goes out only
      // if a transmission under way reaches it; otherwise the transmit pass drops it at its
      // timeout.
      if (ack) QMXcona_send_ack(port, crc, !qmxcona_ops.hold_console());
      count(EV_RX_MSG);
    }
  }
  BOOL appeared = FALSE;
  {
    Hold hold(qmxcona_lock);
    // Read and cleared in one hold of the lock, so that a byte arriving meanwhile is not lost; the
    // hook is then called without the lock.
    appeared = rx_just_online;
    rx_just_online = FALSE;
  }
  if (appeared) console_hooks.vidiru_console_online_detect();
}

void QMXcona_transmit_task(LONG elapsed) {
  count(EV_TX_TASK);
  const WORD port = QMXcona_logical_port;
  if (port == QMXCONA_NONE) return;
  // However the pass ends, the report refresh may go on once the lock is released.
  struct ReleaseRefresh {
    ~ReleaseRefresh() { console_hooks.SDRwait_release(); }
  } release_refresh;
  WORD due = QMXCONA_NONE;
  BOOL retry = FALSE;
  {
    Hold hold(qmxcona_lock);
    if (QMXcona_rx_timer > 0 && QMXcona_rx_timer <= QMXCONA_RX_ONLINE_MS) {
      // The signed difference keeps a long pass from wrapping the timer: 50 ms left and 80 elapsed
      // gives -30, which is stored as 0.
      const LONG left = static_cast<LONG>(QMXcona_rx_timer) - elapsed;
      QMXcona_rx_timer = left > 0 ? static_cast<WORD>(left) : 0;
      if (QMXcona_rx_timer == 0) {
        // Gone offline: a later console starts the traffic log and the model list afresh.
        QMXcona_rx_log_reset();
        qmxcona_rdt_model = 0;
      }
    } else if (QMXcona_rx_timer > QMXCONA_RX_ONLINE_MS) {
      QMXcona_rx_timer = 0;
    }
    WORD n = QMXcona_txqueue[port].start;
    while (n != QMXCONA_NONE) {
      count(EV_TX_VISIT);
      if (n >= QMXCONA_TXBUF_COUNT) {
        LOG_ERROR(RPT_FATAL, "");
        return;
      }
      TXBUF_CTRL& b = QMXcona_txbuffer[n];
      // A timer of 300 with 100 elapsed drops to 200 and the walk goes on. A buffer marked
      // TXB_DELETE is due whatever its timer says. Since the walk stops at the first due buffer,
      // those behind it keep their timers unchanged in this pass.
      if (elapsed < b.timer && b.status != TXB_DELETE) {
        b.timer -= static_cast<int>(elapsed);
        n = b.next;
        continue;
      }
      count(EV_TX_DUE);
      b.timer = 0;
      switch (b.status) {
        // A free buffer in the queue means the links can no longer be relied on, so the whole
        // transmit pool is rebuilt and everything queued is lost.
        case TXB_IDLE:
          tx_pool_reset();
          LOG_ERROR(RPT_SOFTWARE, "");
          return;
        case TXB_MSG:
          LOG_ERROR(RPT_SOFTWARE, "TX timeout (Message failed to go) ");
          break;
        case TXB_ACK:
          LOG_ERROR(RPT_INFO, "TX timeout (Ack failed to go, probably pacing) ");
          break;
        default:
          break;
      }
      // Kept because the retry branch overwrites the buffer's own status.
      const WORD status = b.status;
      queue_unlink(QMXcona_txqueue[port], QMXcona_txbuffer, n);
      WKSPC_ASYNC& w = async_workspace[port];
      if (b.retry != 0 && status != TXB_DELETE) {
        --b.retry;
        b.status = TXB_MSG;
        // The frame is queued again; the transmitter must not still be on it.
        if (w._tx_handle == n) w._tx_handle = QMXCONA_NONE;
        retry = TRUE;
      } else {
        if (status != TXB_DELETE) count(EV_TX_TIMEOUT);
        // The handle is cleared before the buffer is freed, so that no transmit event goes on
        // reading from it.
        if (w._tx_handle == n) {
          w._tx_handle = QMXCONA_NONE;
          LOG_ERROR(RPT_SOFTWARE, "TX timeout (transmit fail #3)");
        } else if (status != TXB_DELETE) {
          LOG_ERROR(RPT_INFO, "TX timeout (no ack ?)");
        }
      }
      // An unlinked buffer ends the walk: one due buffer per pass.
      due = n;
      break;
    }
  }
  if (due == QMXCONA_NONE) return;
  // Retries and releases rebuild or forget reports under a status device's lock,
  // which comes before qmxcona_lock; the buffer is unlinked and still held.
  if (retry) {
    // On success the buffer stays in use and must not be freed here; on failure the code falls
    // through to the release.
    if (qmxcona_resend_by_type(port, due)) {
      count(EV_TX_RETRY);
      return;
    }
    // The record can no longer be built: given up like a final failure.
    count(EV_TX_TIMEOUT);
  }
  // The release comes before the free, because freeing clears the buffer's type and device.
  qmxcona_release_by_type(port, due, FALSE);
  count(EV_TX_FREED);
  qmxcona_txbuf_free(due);
}

// ---- Queries ----

WORD QMXcona_tx_busy() {
  Hold hold(qmxcona_lock);
  // Busy means fewer than 512 transmit buffers are free.
  return txbuftop < 512 ? TRUE : FALSE;
}

BOOL QMXcona_tx_available() {
  WORD free_count = 0;
  {
    Hold hold(qmxcona_lock);
    // The count is copied and the lock released first, so the two locks are never nested here.
    free_count = txbuftop;
  }
  std::lock_guard<std::mutex> h(cs_tx_available);
  if (!tx_hilimit) {
    // Two limits keep the answer from flickering. It turns FALSE at 491 free buffers and stays so
    // at 500, until 533 are free; falling back to 500 after that still gives TRUE.
    if (free_count <= 491) {
      tx_hilimit = TRUE;
      return FALSE;
    }
    return TRUE;
  }
  if (free_count >= 533) {
    tx_hilimit = FALSE;
    return TRUE;
  }
  return FALSE;
}

// Online lasts QMXCONA_RX_ONLINE_MS from the last carriage return or '$'. It runs out only through
// the transmit pass, which counts the timer down.
BOOL QMXcona_online() { return QMXcona_rx_timer != 0 ? TRUE : FALSE; }
