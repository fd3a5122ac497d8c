// The PERC2000 message frame (see pesaframe.h).
#include "drivers/iprouter/pesaframe.h"

#include <algorithm>
#include <cstring>

#include "comm/tcpip/comtcpip.h"
#include "exec/exec.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queue.h"
#include "router/rinfo.h"
#include "router/router.h"

namespace {

// Builds PERC2000 commands for sending and turns the received byte stream into judged messages.
// pesa_receive scans what the ring already holds, and when no message is complete there it reads
// more through receive_buffer and scans again. pesa_scan finds the end byte, hands the span to the
// driver's judge callback while the bytes are still in the ring, and consumes them afterwards.
// Ring positions are reduced with a mask of size - 1, so the ring size has to be a power of two.
// The remaining functions keep the queue of new outputs, changed under the output array's write
// lock, and the take wait held in tx_take_timeout.
constexpr DWORD PESAFRAME_ERROR_PAUSE_MS = 20;

// Gives -1 for a character that is no hexadecimal digit, so the checksum loop can tell a bad digit
// from the value 0. 'b' and 'B' both give 11.
int pesaframe_hex_value(BYTE c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One read into `size` bytes of the ring at put, waiting up to `timeout` ms of the
// executive's clock in steps of the transport's wait.
COMERR timed_read(IPR_PORT& port, WORD size, LONG timeout, WORD* got) {
  IPR_RXBUF& r = port.rx_ctrl;
  *got = 0;
  // The first call sets the starting point in stamp and its result is dropped, so that elapsed
  // counts from here.
  LONG stamp = 0;
  exec_elapsed_time(&stamp);
  LONG elapsed = 0;
  for (;;) {
    // A read on a closed connection connects it again: a port being removed reads nothing.
    if (!port.run) return COMERR_RCVTIMEOUT;
    if (port.sock_current == IPR_SOCKET_NONE) {
      // This error returns at once, without any wait in the transport, so the pause keeps a task
      // that calls again from spinning.
      iprframe_pause(PESAFRAME_ERROR_PAUSE_MS);
      return COMERR_NOTCONNECTED;
    }
    // n goes in as the space offered and comes back as the count read, so it is set again on each
    // pass.
    WORD n = size;
    // The wait is the shorter of the transport's step and the time left, and at least 1 ms. With a
    // timeout of 1000 and 980 already gone, at most 20 ms are asked for; with a timeout of 0 it is
    // 1 ms.
    const DWORD wait = static_cast<DWORD>(
        std::min<LONG>(static_cast<LONG>(iprframe_transport_wait_ms), std::max<LONG>(timeout - elapsed, 1)));
    const COMERR e = TCPIPReceiveBuffer(port.sock_current, reinterpret_cast<BYTE*>(r.buffer + r.put), &n, wait, FALSE);
    if (e == COMERR_OK && n > 0) {
      *got = n;
      return COMERR_OK;
    }
    // A transport time-out, or a successful read of no bytes, falls through to the time count
    // below; other errors end the read after a short pause.
    if (e != COMERR_OK && e != COMERR_RCVTIMEOUT) {
      iprframe_pause(PESAFRAME_ERROR_PAUSE_MS);
      return e;
    }
    elapsed += exec_elapsed_time(&stamp);
    if (elapsed >= timeout || !port.run) return COMERR_RCVTIMEOUT;
  }
}

// Books n bytes that the transport has already written at put. It has to run before the next free
// space is worked out. With a ring of 8192, put at 8000 and 192 bytes read, put becomes 8192 &
// 8191 = 0.
void stored(IPR_PORT& port, WORD n) {
  IPR_RXBUF& r = port.rx_ctrl;
  if (iprframe_debug()) dbg_printf("\nPSAE[%02d]RX:%u ", port.port, static_cast<unsigned>(n));
  r.bytes_in_buffer = static_cast<WORD>(r.bytes_in_buffer + n);
  r.put = static_cast<WORD>((r.put + n) & (r.size - 1u));
}

// Reads into the free space of the ring: from put to the end of the buffer, then from
// the start up to the oldest unconsumed byte. The last read's error.
COMERR receive_buffer(IPR_PORT& port, LONG timeout, BOOL* bytes) {
  IPR_RXBUF& r = port.rx_ctrl;
  // put equals get1 both in a full and in an empty ring, so the byte count has to settle which it
  // is before any space is computed.
  if (r.bytes_in_buffer >= r.size) {
    REPORT_ERROR(RPT_SOFTWARE, "Out of receive buffer space");
    return PESA_RX_FULL;
  }
  COMERR error = COMERR_RCVTIMEOUT;
  WORD got = 0;
  // The free space here runs to the end of the buffer. With size 8192, put 8000 and get1 100, up
  // to 192 bytes are read; if they all come, put wraps to 0 and the second read below can fill the
  // 100 bytes before get1.
  if (r.put >= r.get1 && r.bytes_in_buffer < r.size) {
    error = timed_read(port, static_cast<WORD>(r.size - r.put), timeout, &got);
    if (error == COMERR_OK) {
      stored(port, got);
      *bytes = TRUE;
    }
  }
  if (r.put <= r.get1 && r.bytes_in_buffer < r.size) {
    // With put equal to get1 the ring is empty at this point, and the difference would give 0, so
    // the space up to the buffer's end is offered instead.
    const WORD space = r.put == r.get1 ? static_cast<WORD>(r.size - r.put) : static_cast<WORD>(r.get1 - r.put);
    error = timed_read(port, space, timeout, &got);
    if (error == COMERR_OK) {
      stored(port, got);
      *bytes = TRUE;
    }
  }
  // The second read may time out after the first brought data. The caller therefore has to go by
  // *bytes, which is set but not cleared here, and not by this error.
  return error;
}

// The 8-bit sum of length bytes from pos, walked in contiguous pieces of the ring.
BYTE ring_sum(const IPR_RXBUF& ring, UINT pos, UINT length, BYTE sum) {
  const UINT mask = ring.size - 1u;
  while (length > 0) {
    const UINT at = pos & mask;
    // A span across the end is summed in two pieces: with a ring of 8192, pos 8190 and length 5,
    // first 2 bytes and then 3 from the start.
    const UINT piece = std::min<UINT>(length, ring.size - at);
    const BYTE* b = reinterpret_cast<const BYTE*>(ring.buffer + at);
    UINT s = sum;
    for (UINT k = 0; k < piece; ++k) s += b[k];
    // Reducing to 8 bits once per piece gives the same sum as reducing after every byte.
    sum = static_cast<BYTE>(s);
    pos += piece;
    length -= piece;
  }
  return sum;
}

}  // namespace

// The checksum is computed over the finished text and then appended. For "UD1" without data the
// bytes after the SOH add up to 700, and 700 modulo 256 is 188, so "bc" and the EOT follow.
WORD pesa_message_format(char* buffer, WORD size, const char* command, const char* data) {
  int n = (data && *data) ? MySnprintf(buffer, size, "%cP1N,0,C,%s,%s,", PESA_SOH, command, data)
                          : MySnprintf(buffer, size, "%cP1N,0,C,%s,", PESA_SOH, command);
  // Two digits, the EOT and the terminating zero still have to fit. In a buffer of 100, n may be
  // 96 at most.
  if (n <= 0 || n + 3 >= size) return 0;
  BYTE sum = 0;
  for (int i = 1; i < n; ++i) sum = static_cast<BYTE>(sum + static_cast<BYTE>(buffer[i]));
  const int m = MySnprintf(buffer + n, static_cast<size_t>(size - n), "%02x%c", sum, PESA_EOT);
  if (m != 3) return 0;
  return static_cast<WORD>(n + m);
}

COMERR pesa_message_send(IPR_PORT& port, const char* command, const char* data) {
  char text[PESA_TX_SIZE];
  const WORD n = pesa_message_format(text, sizeof text, command, data);
  if (n == 0) return COMERR_OK;
  return iprframe_send(port, text, n);
}

// Adds up the checksum while walking the header, continues it over the data field and compares it
// with the digits at the end. The verdict starts as MSR_MERR, so a plain return anywhere below
// reports a malformed message, though mp and mc may already be filled in by then.
void pesa_message_check(const IPR_RXBUF& ring, UINT pos, UINT length, const PESA_COMMAND* commands, WORD count,
                        PESA_MSC no_data_mc, BOOL ignore_checksum, PESA_RXINFO& info) {
  info.mp = 0;
  info.mc = MSC_UKWN;
  info.mr = MSR_MERR;
  info.data_pos = pos;
  info.data_length = 0;
  // The length is tested first, since pos + length - 1 would point before the message for a length
  // of 0. Stray bytes in front of the SOH make the whole span malformed.
  if (length < 2 || rb_byte(ring, pos) != PESA_SOH || rb_byte(ring, pos + length - 1) != PESA_EOT) return;
  BYTE sum = 0;
  UINT i = 1;
  // Header fields 1 to 4, each closed by a comma.
  for (WORD field = 1; field <= 4; ++field) {
    const UINT start = i;
    while (i < length && rb_byte(ring, pos + i) != ',') sum = static_cast<BYTE>(sum + rb_byte(ring, pos + i++));
    if (i >= length) {
      info.mr = MSR_NONE;  // ends before its command field closed
      return;
    }
    const UINT flen = i - start;
    // The comma counts in the checksum but not in the field's length.
    sum = static_cast<BYTE>(sum + ',');
    ++i;
    switch (field) {
      case 1:
        if (flen != 3 || rb_memcmp(ring, pos + start, "P1N", 3) != 0) return;
        break;
      case 2:
        // Anything but a leading '0', an empty field included, counts as "more packets follow".
        info.mp = (flen > 0 && rb_byte(ring, pos + start) == '0') ? 0 : 1;
        break;
      case 3:
        if (flen == 0 || rb_byte(ring, pos + start) != 'R') return;
        break;
      default:
        // The first table entry that the field begins with wins, so a text that is the start of
        // another would have to stand after it. Without a match mc stays MSC_UKWN and the checks
        // go on.
        for (WORD c = 0; c < count; ++c) {
          const UINT tl = static_cast<UINT>(strlen(commands[c].text));
          if (flen >= tl && rb_memcmp(ring, pos + start, commands[c].text, tl) == 0) {
            info.mc = commands[c].mc;
            break;
          }
        }
        break;
    }
  }
  UINT check_start = i;
  // Without a data field the checksum digits follow the command's comma directly, and a missing
  // "(" tells the two forms apart. A caller that passes MSC_UKWN as no_data_mc switches this case
  // off.
  const bool no_data = info.mc == no_data_mc && info.mc != MSC_UKWN && (i >= length || rb_byte(ring, pos + i) != '(');
  if (!no_data) {
    // The data field runs up to the comma four bytes before the end, whatever it holds.
    if (length < 4 || i + 4 > length) {
      info.mr = MSR_NONE;
      return;
    }
    // Counting from the end lets the data hold commas of its own. In a message of 20 bytes the
    // comma is at 16, the digits at 17 and 18 and the EOT at 19; with the data starting at 13, its
    // length is 3.
    const UINT comma = length - 4;
    if (rb_byte(ring, pos + comma) != ',') return;
    sum = ring_sum(ring, pos + i, comma - i + 1, sum);
    info.data_pos = pos + i;
    info.data_length = comma - i;
    check_start = comma + 1;
  }
  if (check_start + 1 >= length) {
    info.mr = MSR_NONE;
    return;
  }
  UINT value = 0;
  // Stops before the EOT. The mask drops older digits, so "1bc" counts as bc.
  for (UINT k = check_start; k + 1 < length; ++k) {
    const int h = pesaframe_hex_value(rb_byte(ring, pos + k));
    if (h < 0) return;
    value = ((value << 4) | static_cast<UINT>(h)) & 0xFFu;
  }
  if ((value & 0xFFu) != sum) {
    REPORT_ERROR(RPT_WARNING, "Pesa Checksum Error");
    if (!ignore_checksum) return;
  }
  info.mr = MSR_OK;
}

// The length is tested before the compare so that a short data field is not matched against the
// checksum behind it.
BOOL pesa_data_starts(const IPR_RXBUF& ring, const PESA_RXINFO& info, const char* text) {
  const UINT n = static_cast<UINT>(strlen(text));
  return info.data_length >= n && rb_memcmp(ring, info.data_pos, text, n) == 0;
}

// For "(5,,12)" fnc is called with field 0, then 1 "5", 2 "" and 3 "12". A field that neither a
// comma nor a ")" closes before the data ends is not reported.
BOOL pesa_groups_walk(const IPR_RXBUF& ring, UINT pos, UINT length, PESA_FIELD_FNC fnc, void* context) {
  if (length == 0 || rb_byte(ring, pos) != '(') return FALSE;
  char text[PESA_FIELD_MAX + 1];
  WORD text_length = 0;
  WORD field = 0;
  bool in_group = false;
  for (UINT i = 0; i < length; ++i) {
    const char c = static_cast<char>(rb_byte(ring, pos + i));
    // A "(" inside an open group starts a new group and drops the text collected so far.
    if (c == '(') {
      in_group = true;
      field = 1;
      text_length = 0;
      fnc(context, 0, text, 0);
      continue;
    }
    if (!in_group) continue;
    if (c == ',' || c == ')') {
      text[text_length] = '\0';
      fnc(context, field, text, text_length);
      // Stops at 65535, because wrapping to 0 would announce a new group to fnc.
      if (field < 0xFFFF) ++field;
      text_length = 0;
      if (c == ')') in_group = false;
      continue;
    }
    if (text_length < PESA_FIELD_MAX) text[text_length++] = c;
  }
  return TRUE;
}

BOOL pesa_scan(IPR_PORT& port, PESA_JUDGE_FNC judge, PESA_RXINFO& info) {
  IPR_RXBUF& r = port.rx_ctrl;
  // get2 counts the bytes from get1 that were already searched, so a partial message is not
  // searched again when more of it arrives. A piece without an EOT moves get2 on, and the next
  // pass searches the part behind the wrap.
  while (r.get2 < r.bytes_in_buffer) {
    // The next EOT, searched in the contiguous piece from the scan position.
    const UINT at = (static_cast<UINT>(r.get1) + r.get2) & (r.size - 1u);
    const UINT piece = std::min<UINT>(static_cast<UINT>(r.bytes_in_buffer - r.get2), r.size - at);
    const void* eot = memchr(r.buffer + at, PESA_EOT, piece);
    if (!eot) {
      r.get2 = static_cast<WORD>(r.get2 + piece);
      continue;
    }
    // get2 now includes the EOT and equals the message length, which the judge may read from the
    // port.
    r.get2 = static_cast<WORD>(r.get2 + (static_cast<const char*>(eot) - (r.buffer + at)) + 1);
    const UINT length = r.get2;
    iprframe_led_active(port);
    if (iprframe_debug() && (debug_output_verbosity & 0x20))
      dbg_printf("\nProcessNextMessageFromBuffer: Pesae packet complete. Buffer(get = %d; eom = %d)", r.get1,
                 static_cast<int>((r.get1 + length) & (r.size - 1u)));
    // The judge reads the message in place, so it has to run before the bytes are given up.
    // Further messages stay in the ring for the next call.
    judge(port, info);
    iprframe_consume(port, length, __LINE__);
    return TRUE;
  }
  if (iprframe_debug() && (debug_output_verbosity & 0x20))
    dbg_printf("\nProcessNextMessageFromBuffer: Not complete pesae packet!!!\n");
  return FALSE;
}

RXRESULT pesa_receive(IPR_PORT& port, LONG timeout, BOOL reset, PESA_JUDGE_FNC judge, BOOL empty_npkt,
                      PESA_RXINFO* rxinfo, PESA_RECEIVE* seen) {
  IPR_RXBUF& r = port.rx_ctrl;
  PESA_RXINFO info = {0, MSC_UKWN, MSR_NONE, 0, 0};
  PESA_RECEIVE s = {FALSE, FALSE, COMERR_OK};
  if (reset) rb_clear(r);
  // Noted before the read, since MSR_NPKT is meant for a ring that was empty when the receive
  // began.
  const bool was_empty = r.bytes_in_buffer == 0;
  bool ok = false;
  // When every buffered byte was already searched, or the search finds no end, the receive goes on
  // to read.
  if (!was_empty && r.get2 < r.bytes_in_buffer && pesa_scan(port, judge, info)) {
    s.complete = TRUE;
    ok = true;
  } else {
    s.error = receive_buffer(port, timeout, &s.bytes);
    if (s.bytes) {
      ok = true;
      s.complete = pesa_scan(port, judge, info);
    }
  }
  port.tx_take_timeout = 0;
  RXRESULT result = ok ? info.mr : MSR_NONE;
  if (!ok && was_empty && empty_npkt) {
    info.mr = MSR_NPKT;
    result = MSR_NPKT;
  }
  if (rxinfo) *rxinfo = info;
  if (seen) *seen = s;
  return result;
}

void pesa_new_bus_queue(IPR_PORT& port, MEMIDX output) {
  array_lockw(atp_router_output);
  QUEUE_START& q = port.new_bus_queue;
  // The node is stored plus one so that 0 can mean "not queued": node 0 is stored as 1.
  if (_queue_after(output, q.end, &q.start, &q.end, __FILE__, __LINE__))
    router_output_info_set(output, 4, static_cast<WORD>(q.end + 1));
  array_unlockw(atp_router_output);
}

void pesa_new_bus_unqueue(IPR_PORT& port, MEMIDX output) {
  // The word is set only under the write lock: a clear word needs no lock.
  if (router_output_info_get(output, 4, nullptr) == 0) return;
  array_lockw(atp_router_output);
  // Read again under the lock, because the output may have been taken out since the test above.
  const WORD marker = router_output_info_get(output, 4, nullptr);
  if (marker != 0) {
    _unqueue(nullptr, static_cast<WORD>(marker - 1), &port.new_bus_queue.start, &port.new_bus_queue.end, __FILE__,
             __LINE__);
    router_output_info_set(output, 4, 0);
  }
  array_unlockw(atp_router_output);
}

BOOL pesa_new_bus_empty(IPR_PORT& port) {
  array_lockw(atp_router_output);
  const BOOL empty = port.new_bus_queue.start == 0xFFFF ? TRUE : FALSE;
  array_unlockw(atp_router_output);
  return empty;
}

void pesa_new_bus_clear(IPR_PORT& port) {
  array_lockw(atp_router_output);
  QUEUE_START& q = port.new_bus_queue;
  WORD output = 0xFFFF;
  // Takes the head off until the queue is empty, and also ends if an unqueue fails.
  while (q.start != 0xFFFF && _unqueue(&output, q.start, &q.start, &q.end, __FILE__, __LINE__))
    router_output_info_set(output, 4, 0);
  array_unlockw(atp_router_output);
}

MEMIDX pesa_next_refresh_bus(IPR_PORT& port) {
  MEMIDX output = 0xFFFF;
  bool queued = false;
  array_lockw(atp_router_output);
  QUEUE_START& q = port.new_bus_queue;
  if (q.start != 0xFFFF) {
    WORD taken = 0xFFFF;
    if (_unqueue(&taken, q.start, &q.start, &q.end, __FILE__, __LINE__)) {
      output = taken;
      router_output_info_set(output, 4, 0);
    }
    // Set even when the unqueue failed, so that the cursor below moves on only when the queue was
    // empty.
    queued = true;
  }
  array_unlockw(atp_router_output);
  if (!queued && port.oplist_handle < IPR_NOT_REGISTERED) output = router_output_next(port.oplist_handle, port.router_index);
  return output;
}

BOOL pesa_take_check(IPR_PORT& port, IPR_TAKE_FNC take) {
  // Called even without a wait, so that the time stamp stays current.
  const LONG elapsed = exec_elapsed_time(&port.take_timer_gtick);
  if (port.tx_take_timeout > 0) {
    // A wait of 1000 with 250 ms gone leaves 750 and still holds the caller back. Once it reaches
    // 0 or less, the changed outputs are offered in the same call.
    port.tx_take_timeout -= elapsed;
    if (port.tx_take_timeout > 0) return TRUE;
    port.tx_take_timeout = 0;
  }
  if (port.ctrl_oplist_handle < IPR_NOT_REGISTERED) {
    BOOL first = TRUE;
    for (MEMIDX output = router_ctrl_output_next(port.ctrl_oplist_handle, port.router_index, first); output != 0xFFFF;
         output = router_ctrl_output_next(port.ctrl_oplist_handle, port.router_index, first)) {
      first = FALSE;
      // The callback `take` reports a sent take by setting tx_take_timeout, which is what ends the
      // loop: one take is awaited at a time.
      iprframe_output_update(port.port, port.router_index, output, 0, nullptr, 8, 1000, take);
      if (port.tx_take_timeout > 0) break;
    }
  }
  return port.tx_take_timeout > 0;
}

RXRESULT pesa_urd_verdict(const IPR_RXBUF& ring, const PESA_RXINFO& info) {
  if (pesa_data_starts(ring, info, "(G)")) return MSR_OK;
  if (pesa_data_starts(ring, info, "(E)") || pesa_data_starts(ring, info, "(N)")) return MSR_MERR;
  return MSR_UKWN;
}

RXRESULT pesa_take_verdict(const IPR_RXBUF& ring, const PESA_RXINFO& info) {
  for (const char* refusal : {"(E)", "(N)", "(L)", "(B)", "(T)"})
    if (pesa_data_starts(ring, info, refusal)) return MSR_RERR;
  return pesa_data_starts(ring, info, "(G)") ? MSR_OK : MSR_MERR;
}

BOOL pesa_nothing_to_apply(const IPR_RXBUF& ring, const PESA_RXINFO& info) {
  return info.data_length == 0 || pesa_data_starts(ring, info, "(E)") || pesa_data_starts(ring, info, "(N)");
}

void pesa_no_rx_start(IPR_PORT&) {}
WORD pesa_no_line(IPR_PORT&, const IPR_RXBUF&, UINT, UINT) { return 0; }
BOOL pesa_no_io_number(IPR_PORT&, BOOL, MEMIDX, WORD*, WORD*) { return FALSE; }
void pesa_no_query_new(IPR_PORT&, BOOL, WORD, WORD) {}
void pesa_no_poll(IPR_PORT&) {}
BOOL pesa_no_take(IPR_PORT&, MEMIDX, WORD, const MEMIDX*) { return FALSE; }
void pesa_no_set_ports(IPR_PORT&, const char*) {}
