// Router sharing on the wire (see gblnet_msg.h).
#include "net/gblnet_msg.h"

#include <cstring>
#include <string>
#include <vector>

#include "comm/comled.h"
#include "exec/thread.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "net/rdevice.h"
#include "net/vidiru_time.h"
#include "panel/panel_standin.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/rinfo.h"
#include "router/routerio.h"
#include "router/routerio_tally.h"

namespace {

// Carries router sharing between nodes as ETX-ended text messages. gblnet_receive reads a node's
// socket and passes the bytes to gblnet_rx_feed, which gathers them up to an ETX, handles "ZCLOSE"
// and "ZHELLO?" itself and gives other messages to the client or server receiver. The server side
// answers resource and subscription requests; the client side turns a resource list into
// subscription requests and matches the replies to its request queue. Lists and status go out
// through the node's transmit buffer, which is sent when the next message does not fit or on a
// flush, while the short fixed messages bypass it. The subscription queues are read and changed
// under GBLNET_GLOBAL_PAIR.
constexpr MEMIDX kGblnetMsgNone = 0xFFFF;
constexpr WORD kNameField = ROUTER_NAME_MAX + 1;
constexpr WORD kEntryMax = 2 * ROUTER_NAME_MAX + 3;  // "router::output" and its NUL

// One assembly area and fill position per node, kept between calls because a message may be split
// over several reads. Content fills at most 2,047 bytes; the last byte is left for the ETX.
BYTE rx_assembly[GBLNET_NODES][GBLNET_RX_BYTES];
WORD rx_put[GBLNET_NODES];

bool gblnet_msg_valid(WORD node) { return node < GBLNET_NODES; }

// A client node is used only by its own task.
bool on_node_task(WORD node) {
  // Nodes that are not client nodes, and client nodes not yet bound to a thread, pass from any
  // thread. On a mismatch the callers give up: gblnet_receive returns 2 and _gblnet_write_txbuffer
  // returns 0 without touching the buffer.
  const GBLNET_NODE& n = gblnet_node[node];
  if (n.client_node && n.ThreadID != GBLNET_UNBOUND && n.ThreadID != FindCurrentThreadId()) {
    REPORT_ERROR(RPT_FATAL, "");
    return false;
  }
  return true;
}

// A prefix test: "ZRRL02..." matches "ZRRL". The length is compared first, so memcmp stays inside
// the text.
bool text_is(const char* text, WORD length, const char* code) {
  const size_t n = strlen(code);
  return length >= n && memcmp(text, code, n) == 0;
}

bool whole_is(const BYTE* text, WORD length, const char* message) {
  return length == strlen(message) && memcmp(text, message, length) == 0;
}

// The routers' outputs, in index order.
std::vector<MEMIDX> outputs_of(MEMIDX router) {
  std::vector<MEMIDX> out;
  for (WORD o = 0; array_scan2(atp_router_output, &o); ++o)
    if (router_output_host(o) == router) out.push_back(o);
  return out;
}

// The node that serves an output, not to be confused with router_output_host, which gives the
// router the output belongs to. GBLNET_NO_NODE comes back when the element cannot be locked.
WORD output_host(MEMIDX output) {
  WORD host = GBLNET_NO_NODE;
  auto* p = static_cast<ROUTER_OUTPUT*>(array_lock_element(atp_router_output, output, __FILE__, __LINE__));
  if (!p) return host;
  host = p->gblnet_info.host_node_index;
  array_unlock_element(atp_router_output, __FILE__, __LINE__);
  return host;
}

void count_listing(MEMIDX router) {
  auto* p = static_cast<ROUTER*>(array_lock_element(atp_router, router, __FILE__, __LINE__));
  if (!p) return;
  ++p->gblnet_zrrl_cnt;
  array_unlock_element(atp_router, __FILE__, __LINE__);
}

// The next NUL-ended entry of a list that ends at `end`; FALSE when none is left. The
// entry is copied (cut to its buffer), so nothing reads past the list.
bool next_entry(const char** p, const char* end, char* entry, size_t size, const char** start = nullptr,
                WORD* bytes = nullptr) {
  if (*p >= end) return false;
  const char* s = *p;
  // The search is bounded by `end`, so a last entry without its NUL is still returned, running to
  // the end of the list.
  const char* nul = static_cast<const char*>(memchr(s, '\0', static_cast<size_t>(end - s)));
  const char* stop = nul ? nul : end;
  const size_t n = static_cast<size_t>(stop - s);
  // `size` must be at least 1, since one byte is kept for the NUL. A cut entry still moves *p past
  // its full length, so the next call starts at the right place.
  const size_t keep = n < size - 1 ? n : size - 1;
  memcpy(entry, s, keep);
  entry[keep] = '\0';
  *p = nul ? nul + 1 : end;
  if (start) *start = s;
  // Counts the bytes taken from the list, NUL included when there was one: in "A::1", NUL, "B::2"
  // the first entry gives 5 and the last gives 4.
  if (bytes) *bytes = static_cast<WORD>(*p - s);
  return true;
}

// Splits "router::output".
bool split_entry(const char* entry, char* router, char* output) {
  // Both names start empty and both must be filled, so an entry lacking either half is rejected.
  router[0] = output[0] = '\0';
  return extract_resource_names(router, kNameField, output, kNameField, entry) != 0 && router[0] && output[0];
}

// A "ZQSS" batch being built: at most 50 entries, and never more than the 2,048 bytes
// a message may take with its head and ETX.
class Batch {
 public:
  explicit Batch(WORD node) : node_(node) {}
  // Adds the entry, writing the batch first when the entry would not fit. FALSE once a
  // write failed.
  bool add(const char* router, const char* output, DWORD timeout) {
    // The caller must stop adding once this returns FALSE: after a failed write, write() returns
    // early and no longer empties the area.
    char entry[kEntryMax + 8];
    const int n = MySnprintf(entry, sizeof entry, "%s::%s", router, output);
    if (n <= 0) return ok_;
    const WORD bytes = static_cast<WORD>(n + 1);
    // Counts the 6-byte head and the ETX. With 2,030 bytes used, a 12-byte entry would make 6 +
    // 2030 + 12 + 1 = 2049, so the batch is written first and the entry opens the next one.
    if (count_ > 0 && 6 + used_ + bytes + 1 > GBLNET_TXBUFFER_BYTES) write(timeout);
    memcpy(area_ + used_, entry, bytes);
    used_ = static_cast<WORD>(used_ + bytes);
    if (++count_ == GBLNET_ZQSS_ENTRIES) write(timeout);
    return ok_;
  }
  // Writes what is left and flushes; TRUE when something was written by this call.
  bool finish(DWORD timeout) {
    // FALSE does not mean that the batch sent nothing, because add() may have written full batches
    // before; sent() covers the whole life of the object.
    if (count_ == 0 || !ok_) return false;
    write(timeout);
    if (ok_) gblnet_send_txbuffer(node_, timeout);
    return ok_;
  }
  bool sent() const { return sent_; }
  bool ok() const { return ok_; }

 private:
  void write(DWORD timeout) {
    if (count_ == 0 || !ok_) return;
    BYTE message[GBLNET_TXBUFFER_BYTES];
    // The size 7 is six characters and a NUL. The NUL falls on message[6], where the first entry
    // is then copied over it. 50 entries give the head "ZQSS32".
    MySnprintf(reinterpret_cast<char*>(message), 7, "ZQSS%02x", count_);
    memcpy(message + 6, area_, used_);
    message[6 + used_] = GBLNET_ETX;
    ok_ = gblnet_write_txbuffer(node_, message, static_cast<WORD>(used_ + 7), timeout, nullptr) == 0;
    sent_ = sent_ || ok_;
    // The area is emptied after a failed write too, so those entries are not tried again by this
    // object.
    count_ = 0;
    used_ = 0;
  }

  WORD node_;
  char area_[GBLNET_TXBUFFER_BYTES];
  WORD used_ = 0;
  WORD count_ = 0;
  bool ok_ = true;
  bool sent_ = false;
};

// Writes "<code>%02x", the entries and an ETX into the node's transmit buffer.
COMERR write_list(WORD node, const char* code, WORD count, const char* entries, WORD length, DWORD timeout) {
  // Head and ETX take 7 bytes, which leaves 2,041 for the entries; a longer list is not written.
  if (length > GBLNET_TXBUFFER_BYTES - 7) return 0;
  BYTE message[GBLNET_TXBUFFER_BYTES];
  // The mask holds the count to two hex digits, so the entries start at offset 6, where the
  // receivers look for them. A count of 10 with "ZRRL" gives "ZRRL0a".
  MySnprintf(reinterpret_cast<char*>(message), 7, "%s%02x", code, count & 0xFF);
  if (length) memcpy(message + 6, entries, length);
  message[6 + length] = GBLNET_ETX;
  return gblnet_write_txbuffer(node, message, static_cast<WORD>(length + 7), timeout, nullptr);
}

}  // namespace

// ---- Receiving ----

void gblnet_rx_reset(WORD node_index) {
  if (gblnet_msg_valid(node_index)) rx_put[node_index] = 0;
}

WORD gblnet_rx_feed(WORD node_index, const BYTE* data, WORD size, GBLNET_RXFNC rxfnc) {
  if (!gblnet_msg_valid(node_index) || !data) return 0;
  GBLNET_NODE& n = gblnet_node[node_index];
  BYTE* assembly = rx_assembly[node_index];
  WORD& put = rx_put[node_index];
  WORD result = 0;
  for (WORD i = 0; i < size; ++i) {
    if (data[i] != GBLNET_ETX) {
      if (put >= GBLNET_RX_BYTES - 1) {
        REPORT_ERROR(RPT_SOFTWARE, "local tcpip buffer overrun");
        ++gblnet_debug_event[node_index][55];
        put = 0;
        break;  // the rest of this read is dropped
      }
      assembly[put++] = data[i];
      continue;
    }
    // A lone ETX counts as an arrival as well, though there is no message to dispatch.
    result |= GBLNET_RX_ARRIVED;
    ++gblnet_debug_event[node_index][51];
    const WORD length = put;
    // Cleared before the dispatch, so the next message starts at the front of the assembly
    // whichever branch is taken.
    put = 0;
    if (length > 0) {
      ++gblnet_debug_event[node_index][52];
      // The ETX goes back in for the debug print; `length` still leaves it out, so the comparisons
      // and the receiver see the text alone.
      assembly[length] = GBLNET_ETX;
      dbg_print_message("RXB", node_index, assembly, static_cast<WORD>(length + 1));
      // Whole messages only: a lone "Z" is no close.
      if (whole_is(assembly, length, "ZCLOSE")) {
        ++gblnet_debug_event[node_index][53];
        // Buffered messages must go out while the node still has its socket.
        gblnet_send_txbuffer(node_index, 1000);
        gblnet_node_socket_remove(node_index);
        result |= GBLNET_RX_CLOSED;
      } else if (whole_is(assembly, length, "ZHELLO?")) {
        ++gblnet_debug_event[node_index][54];
        // The reply bypasses the transmit buffer, so earlier buffered messages are sent first to
        // keep their order.
        gblnet_send_txbuffer(node_index, 1000);
        gblnet_idle_message_reply(node_index, 1000);
      } else if (rxfnc) {
        ++gblnet_debug_event[node_index][55];
        // The receiver gets a block of exactly the message.
        std::string text(reinterpret_cast<const char*>(assembly), length);
        rxfnc(node_index, text.c_str(), length);
      }
    }
    if (n.comled_handle != GBLNET_NO_COMLED) comled_update(n.comled_handle, 20000);
    if (result & GBLNET_RX_CLOSED) break;
  }
  return result;
}

WORD gblnet_receive(WORD, WORD node_index, DWORD timeout, GBLNET_RXFNC rxfnc) {
  if (!gblnet_msg_valid(node_index) || !on_node_task(node_index)) return 2;
  GBLNET_NODE& n = gblnet_node[node_index];
  ++gblnet_debug_event[node_index][48];
  // Without a socket this flush transmits nothing, but it empties the transmit buffer, so old
  // bytes are not carried over to a later connection.
  if (n.socket == GBLNET_NO_SOCKET) {
    gblnet_send_txbuffer(node_index, 1000);
    return 2;
  }
  ++gblnet_debug_event[node_index][49];
  bool arrived = false;
  for (;;) {
    vidiru_time.wait_ms(100);
    // Read afresh on each pass, because handling a message can remove the node's socket.
    const WORD socket = n.socket;
    if (socket == GBLNET_NO_SOCKET) break;
    BYTE data[512];
    WORD size = sizeof data;
    // A nonzero result ends the loop. While reads keep succeeding the call stays here, so one call
    // can dispatch many messages.
    if (_TCPIPReceiveBuffer(socket, data, &size, timeout, FALSE, __FILE__, __LINE__) != 0) break;
    ++gblnet_debug_event[node_index][50];
    const WORD fed = gblnet_rx_feed(node_index, data, size < sizeof data ? size : WORD{sizeof data}, rxfnc);
    if (fed & GBLNET_RX_ARRIVED) arrived = true;
    if (fed & GBLNET_RX_CLOSED) break;
  }
  ++gblnet_debug_event[node_index][56];
  // Sends what the receivers left in the transmit buffer. The "ZRRL" answer to a "ZQRL", for one,
  // is written there without a flush of its own.
  gblnet_send_txbuffer(node_index, 1000);
  return arrived ? 0 : 1;
}

void gblnet_local_router_status_update(const char* text, WORD length) { routput_rx_process(text, length); }

void gblnet_client_receiver(WORD node_index, const char* text, WORD length) {
  if (!gblnet_msg_valid(node_index)) return;
  GBLNET_NODE& n = gblnet_node[node_index];
  if (text_is(text, length, "DO")) {
    ++gblnet_debug_event[node_index][72];
    gblnet_local_router_status_update(text, length);
  } else if (length >= 6 && (text_is(text, length, "ZRRL") || text_is(text, length, "ZRRD"))) {
    ++gblnet_debug_event[node_index][73];
    // Two hex digits at offset 4 give the count and the entries start at offset 6, hence the
    // length test of 6 above. Both list codes share this layout and differ in text[3].
    const WORD count = ascii_hex_to_int(text + 4, 2);
    if (text[3] == 'L') {
      if (gblnet_resource_reply_process(node_index, count, text + 6, static_cast<WORD>(length - 6)) > 0) {
        ++gblnet_debug_event[node_index][74];
        // Bit 0 of either flag asks for a request covering every router of the node. It is read
        // before it is cleared, and it stays set while lists assign no router, so the first list
        // that does assign one triggers the full request.
        const BOOL all = ((n.flag_reset | n.flag_startup) & 1) ? TRUE : FALSE;
        n.flag_reset = static_cast<WORD>(n.flag_reset & ~1u);
        n.flag_startup = static_cast<WORD>(n.flag_startup & ~1u);
        gblnet_subscription_request_send(node_index, all);
      }
    } else {
      gblnet_resource_delete_process(node_index, count, text + 6, static_cast<WORD>(length - 6));
    }
  } else if (length >= 6 && text_is(text, length, "ZRSS")) {
    ++gblnet_debug_event[node_index][75];
    gblnet_subscription_reply_process(node_index, ascii_hex_to_int(text + 4, 2), text + 6,
                                      static_cast<WORD>(length - 6), TRUE);
  } else if (text_is(text, length, "ZRSN")) {
    // A refusal is counted and changes nothing else here.
    ++gblnet_debug_event[node_index][76];
  }
}

void gblnet_server_receiver(WORD node_index, const char* text, WORD length) {
  if (!gblnet_msg_valid(node_index)) return;
  GBLNET_NODE& n = gblnet_node[node_index];
  if (text_is(text, length, "ZQRL")) {
    ++gblnet_debug_event[node_index][64];
    gblnet_resource_reply_send(node_index, 1000);
  } else if (text_is(text, length, "ZQSS")) {
    ++gblnet_debug_event[node_index][65];
    if (length < 6) return;
    ++gblnet_debug_event[node_index][66];
    const WORD count = ascii_hex_to_int(text + 4, 2);
    // Kept off the stack, with one pair per thread. The contents are good until the thread handles
    // its next "ZQSS".
    static thread_local char granted[GBLNET_RX_BYTES], refused[GBLNET_RX_BYTES];
    WORD granted_length = 0, granted_count = 0, refused_length = 0, refused_count = 0;
    const BOOL all = gblnet_subscription_request_process(node_index, count, text + 6, static_cast<WORD>(length - 6),
                                                         granted, &granted_length, &granted_count, refused,
                                                         &refused_length, &refused_count);
    if (all) ++gblnet_debug_event[node_index][67];
    // The granted entries are confirmed and their status follows, the refused ones
    // are named back: a partly granted request is answered too.
    if (granted_count > 0) {
      // This writes the confirmation to the transmit buffer without sending it. The status update
      // that follows adds its messages behind it and flushes both, so the client reads "ZRSS"
      // before the status.
      gblnet_subscription_reply_send(node_index, granted_count, granted, granted_length);
      gblnet_output_status_update(node_index, &n.srvr_urq_list, TRUE, TRUE, 1000);
    }
    if (refused_count > 0) {
      write_list(node_index, "ZRSN", refused_count, refused, refused_length, 1000);
      gblnet_send_txbuffer(node_index, 1000);
    }
  } else if (text_is(text, length, "ZQSU")) {
    ++gblnet_debug_event[node_index][68];
  }
}

// ---- Sending ----

COMERR _gblnet_send_message(WORD node_index, const BYTE* message, WORD length, DWORD timeout, int line) {
  if (!TCPIP_installed || !gblnet_msg_valid(node_index) || !message) return 0;
  const WORD socket = gblnet_node[node_index].socket;
  if (socket == GBLNET_NO_SOCKET) {
    // `line` comes from the gblnet_write_txbuffer macro, so the report points at the code that
    // wrote the message.
    _report_error(RPT_SOFTWARE, "tx with null socket", __FILE__, line, FALSE, FALSE);
    return 0;
  }
  dbg_print_message("TX ", node_index, message, length);
  WORD sent = 0;
  // One call may take part of the bytes, and `size` comes back as the number taken. If 200 of 300
  // bytes go first, the next pass sends 100 from offset 200.
  while (sent < length) {
    WORD size = static_cast<WORD>(length - sent);
    const COMERR r = _TCPIPSendBuffer(socket, message + sent, &size, timeout, FALSE, __FILE__, __LINE__);
    if (r != 0) return r;
    // Without this exit a send that takes nothing would repeat forever.
    if (size == 0) return 27;
    sent = static_cast<WORD>(sent + size);
  }
  return 0;
}

COMERR _gblnet_write_txbuffer(WORD node_index, const BYTE* message, WORD length, DWORD timeout, BOOL* flushed,
                              int line) {
  if (flushed) *flushed = FALSE;
  if (!gblnet_msg_valid(node_index) || !on_node_task(node_index)) return 0;
  GBLNET_NODE& n = gblnet_node[node_index];
  COMERR r = 0;
  // A null message means flush. Otherwise the buffer is sent only when the new message does not
  // fit: with 2,000 bytes waiting, 100 more make 2,100, so the 2,000 go out and the 100 start the
  // buffer again.
  if (!message || length + n.txmsg_put > GBLNET_TXBUFFER_BYTES) {
    if (n.txmsg_put > 0) {
      r = _gblnet_send_message(node_index, n.txmsg_buffer, n.txmsg_put, timeout, line);
      // Emptied even when the send failed, so those bytes are not repeated. A nonzero result is
      // about these earlier bytes; a new message that fits is still buffered below.
      n.txmsg_put = 0;
      if (flushed) *flushed = TRUE;
    }
  }
  if (!message) return r;
  // A message larger than the whole buffer goes straight out. The buffer is empty by now, so the
  // order holds; if sending the earlier bytes failed, this message is not sent.
  if (length > GBLNET_TXBUFFER_BYTES) return r ? r : _gblnet_send_message(node_index, message, length, timeout, line);
  memcpy(n.txmsg_buffer + n.txmsg_put, message, length);
  n.txmsg_put = static_cast<WORD>(n.txmsg_put + length);
  return r;
}

COMERR gblnet_send_txbuffer(WORD node_index, DWORD timeout) {
  // The result of the send is not passed on: this returns 0 even when it failed.
  gblnet_write_txbuffer(node_index, nullptr, 0, timeout, nullptr);
  return 0;
}

// Sends at once, ahead of anything waiting in the transmit buffer, so callers that need the order
// kept must flush first. The text may have at most 15 characters, leaving room for the ETX.
static COMERR send_fixed(WORD node_index, const char* text, DWORD timeout) {
  BYTE message[16];
  const size_t n = strlen(text);
  memcpy(message, text, n);
  message[n] = GBLNET_ETX;
  return _gblnet_send_message(node_index, message, static_cast<WORD>(n + 1), timeout, __LINE__);
}

COMERR gblnet_resource_request_send(WORD node_index, DWORD timeout) { return send_fixed(node_index, "ZQRL", timeout); }
COMERR gblnet_idle_message_send(WORD node_index, DWORD timeout) { return send_fixed(node_index, "ZHELLO?", timeout); }
// gblnet_rx_feed passes this reply on like any other message, but neither receiver has a case for
// it. Its effect is that gblnet_receive reports an arrival.
COMERR gblnet_idle_message_reply(WORD node_index, DWORD timeout) { return send_fixed(node_index, "ZHELLO!", timeout); }
COMERR gblnet_close_message_send(WORD node_index, DWORD timeout) { return send_fixed(node_index, "ZCLOSE", timeout); }

// ---- Resource lists ----

COMERR gblnet_resource_reply_send(WORD node_index, DWORD timeout) {
  char names[GBLNET_ZRRL_NAMES];
  WORD used = 0, count = 0;
  // When this is false the reply is still written, as "ZRRL00" with no names, so the asking node
  // gets an answer.
  if (xover_local_active(0)) {
    for (WORD r = 0; array_scan2(atp_router, &r); ++r) {
      if (!router_locally_defined(r) || router_is_static(r)) continue;
      char name[kNameField];
      if (get_router_name(name, sizeof name, r) == 0 || strcmp(name, "_PREDEF") == 0) continue;
      const WORD bytes = static_cast<WORD>(strlen(name) + 1);
      // Two hex digits count at most 255 routers, and the names must fit their area.
      if (count >= GBLNET_ZRRL_MAX || used + bytes > sizeof names) {
        char text[80];
        MySnprintf(text, sizeof text, "GBLNET: resource list full, router %s left out", name);
        REPORT_ERROR(RPT_WARNING, text);
        // The scan goes on, because a shorter name may still fit: with 990 bytes used, a 12-byte
        // name is left out but an 8-byte one is taken.
        continue;
      }
      memcpy(names + used, name, bytes);
      used = static_cast<WORD>(used + bytes);
      ++count;
      count_listing(r);
    }
  }
  return write_list(node_index, "ZRRL", count, names, used, timeout);
}

WORD gblnet_resource_reply_process(WORD node_index, WORD count, const char* list, WORD length) {
  if (!gblnet_msg_valid(node_index) || !list) return 0;
  std::vector<WORD> before;
  {
    GBLNET_GLOBAL_PAIR pair;
    // The routers the node holds before the new list is applied. The names found below are struck
    // off, and the rest are released at the end. If it held 3 and 5 and the list names remote
    // routers 5 and 8, router 3 is released and 2 is returned.
    before = gblnet_list_members(&gblnet_node[node_index].clnt_rsc_list);
  }
  WORD assigned = 0;
  const char* p = list;
  const char* end = list + length;
  char name[kNameField];
  // Stops at the count or at the end of the list, whichever comes first, so a count that is too
  // high does no harm. Names unknown here are skipped.
  for (WORD i = 0; i < count && next_entry(&p, end, name, sizeof name); ++i) {
    MEMIDX r = kGblnetMsgNone;
    if (!find_router_index(name, &r)) continue;
    if (gblnet_remote_resource(r)) {
      gblnet_resource_identify(r, node_index);
      for (auto it = before.begin(); it != before.end(); ++it)
        if (*it == r) {
          before.erase(it);
          // The erase makes the iterator invalid, so the loop must end here.
          break;
        }
      ++assigned;
    } else if (gblnet_debug(0) && !router_is_static(r)) {
      REPORT_ERROR(RPT_SOFTWARE, "Local router reported by remote device ");
      dbg_printf("\n%s %s ", name, gblnet_node[node_index].ip_address_string);
    }
  }
  for (WORD r : before) gblnet_resource_identify(r, GBLNET_NO_NODE);
  return assigned;
}

void gblnet_resource_delete_process(WORD, WORD count, const char* list, WORD length) {
  if (!list) return;
  const char* p = list;
  const char* end = list + length;
  char name[kNameField];
  for (WORD i = 0; i < count && next_entry(&p, end, name, sizeof name); ++i) {
    MEMIDX r = kGblnetMsgNone;
    if (find_router_index(name, &r)) gblnet_resource_identify(r, GBLNET_NO_NODE);
  }
}

// ---- Subscriptions ----

void gblnet_router_subscription_check(WORD node_index, MEMIDX router_index, WORD* total, WORD* subscribed,
                                      WORD* unsubscribed) {
  // `total` counts outputs whose status is required, while `subscribed` counts those served by
  // this node, required or not. With four outputs, three on this node and two required, the
  // results are 2, 3 and 1.
  WORD t = 0, s = 0, u = 0;
  for (MEMIDX o : outputs_of(router_index)) {
    if (output_host(o) == node_index)
      ++s;
    else
      ++u;
    if (router_output_status_required(o)) ++t;
  }
  if (total) *total = t;
  if (subscribed) *subscribed = s;
  if (unsubscribed) *unsubscribed = u;
}

void gblnet_subscription_request_send(WORD node_index, BOOL all) {
  if (!gblnet_msg_valid(node_index)) return;
  // Word 0 holds the length of the message in words, word 1 the event, and the router indexes
  // follow: three routers make a length of 5. Nothing goes on the wire here; the message is posted
  // to the node's task.
  WORD message[2 + GBLNET_SRQLIST_MAX];
  WORD n = 2;
  {
    GBLNET_GLOBAL_PAIR pair;
    for (WORD r : gblnet_list_members(&gblnet_node[node_index].clnt_rsc_list)) {
      WORD total = 0, subscribed = 0;
      if (!all) gblnet_router_subscription_check(node_index, r, &total, &subscribed, nullptr);
      // `subscribed` can exceed `total`, hence >=. A router with no required outputs is skipped as
      // well, unless `all` is set.
      if (!all && subscribed >= total) continue;
      if (n >= 2 + GBLNET_SRQLIST_MAX) {
        REPORT_ERROR(RPT_SOFTWARE, "");
        continue;
      }
      message[n++] = r;
    }
  }
  if (n == 2) return;
  message[0] = n;
  message[1] = GBLEVT_SRQLIST;
  gblnet_node_task_post(node_index, n, message);
}

void gblnet_router_subscription_request_all(WORD node_index, MEMIDX router_index, DWORD timeout) {
  if (!gblnet_msg_valid(node_index)) return;
  char router_name[kNameField];
  if (get_router_name(router_name, sizeof router_name, router_index) == 0) return;
  GBLNET_NODE& n = gblnet_node[node_index];
  Batch batch(node_index);
  for (MEMIDX o : outputs_of(router_index)) {
    if (!router_output_status_required(o)) continue;
    {
      // Held just for the queue change, and released before batch.add, which may have to send.
      GBLNET_GLOBAL_PAIR pair;
      QUEUEBM_START* list = &n.clnt_srq_list;
      if (__queueBM_after(list, o, list->end, &list->start, &list->end, __FILE__, __LINE__)) {
        // Notes the output's place in the request queue, which gblnet_subscription_reply_process
        // uses to take it out when the confirmation comes.
        router_output_queue_location(0, o, list->end, TRUE);
        const WORD previous = output_host(o);
        router_output_host_index(o, node_index, TRUE);
        if (previous < GBLNET_NODES && previous != node_index) {
          char text[64];
          MySnprintf(text, sizeof text, "GLBNET: router output host changed %d->%d ???", node_index, previous);
          REPORT_ERROR(RPT_WARNING, text);
        }
      }
    }
    char output_name[kNameField];
    if (get_router_output_name(router_index, output_name, ROUTER_NAME_MAX, 1, o) == 0) continue;
    if (!batch.add(router_name, output_name, timeout)) break;
  }
  batch.finish(timeout);
}

BOOL gblnet_router_subscription_request_pending(WORD node_index, DWORD timeout) {
  if (!gblnet_msg_valid(node_index)) return FALSE;
  std::vector<WORD> waiting;
  {
    GBLNET_GLOBAL_PAIR pair;
    // Outputs still queued are those whose request has not been confirmed. They are copied under
    // the lock, so the sending below runs without it.
    waiting = gblnet_list_members(&gblnet_node[node_index].clnt_srq_list);
  }
  Batch batch(node_index);
  for (MEMIDX o : waiting) {
    if (!batch.ok()) break;
    if (!router_output_status_required(o)) continue;
    const WORD previous = output_host(o);
    router_output_host_index(o, node_index, TRUE);
    if (previous < GBLNET_NODES && previous != node_index)
      REPORT_ERROR(RPT_WARNING, "GLBNET: destination host changed ???");
    const MEMIDX r = router_output_host(o);
    char router_name[kNameField], output_name[kNameField];
    if (r == kGblnetMsgNone || get_router_name(router_name, sizeof router_name, r) == 0) continue;
    if (get_router_output_name(r, output_name, ROUTER_NAME_MAX, 1, o) == 0) continue;
    batch.add(router_name, output_name, timeout);
  }
  batch.finish(timeout);
  // sent() and not the result of finish(): with exactly 50 outputs the last add() writes the
  // batch, and finish() finds nothing left and returns FALSE.
  return batch.sent() ? TRUE : FALSE;
}

BOOL gblnet_subscription_request_process(WORD node_index, WORD count, const char* list, WORD length,
                                         char* granted, WORD* granted_length, WORD* granted_count, char* refused,
                                         WORD* refused_length, WORD* refused_count) {
  WORD g_len = 0, g_count = 0, r_len = 0, r_count = 0;
  // Returns before the output lengths and counts are set, so the caller must have set them to 0,
  // as gblnet_server_receiver does.
  if (!gblnet_msg_valid(node_index) || !list) return FALSE;
  GBLNET_NODE& n = gblnet_node[node_index];
  const char* p = list;
  const char* end = list + length;
  char entry[kEntryMax + 8];
  WORD i = 0;
  for (; i < count; ++i) {
    const char* start = nullptr;
    WORD bytes = 0;
    if (!next_entry(&p, end, entry, sizeof entry, &start, &bytes)) break;
    char router_name[kNameField], output_name[kNameField];
    bool ok = false;
    MEMIDX r = kGblnetMsgNone;
    if (split_entry(entry, router_name, output_name) && find_router_index(router_name, &r)) {
      if (router_is_static(r)) REPORT_ERROR(RPT_WARNING, "GLBNET: subscrip. req. rx'd for static router");
      if (!router_is_local(r) || router_is_implicit(r)) {
        if (gblnet_debug(0x10))
          dbg_printf("\nGBLNET: subscibe error, node=%d router=%s local=%d implic=%d", node_index, router_name,
                     router_is_local(r), router_is_implicit(r));
        REPORT_ERROR(RPT_SOFTWARE, "Non-local router subscribed by remote device");
      } else {
        const MEMIDX o = find_router_output(r, output_name, TRUE, FALSE);
        if (o != kGblnetMsgNone) {
          GBLNET_GLOBAL_PAIR pair;
          // Under one lock the output learns of the node and joins two of the node's lists:
          // srvr_opu_list, with its place noted, and srvr_urq_list, which gblnet_server_receiver
          // uses for the status sent after the confirmation.
          router_output_gblnet_node_insert(o, node_index);
          QUEUEBM_START* opu = &n.srvr_opu_list;
          if (__queueBM_after(opu, o, opu->end, &opu->start, &opu->end, __FILE__, __LINE__))
            router_output_queue_location(2, o, opu->end, TRUE);
          QUEUEBM_START* urq = &n.srvr_urq_list;
          __queueBM_after(urq, o, urq->end, &urq->start, &urq->end, __FILE__, __LINE__);
          ok = true;
        }
      }
    }
    // The entry's bytes as received (its NUL included when it had one).
    char* to = ok ? granted : refused;
    WORD& used = ok ? g_len : r_len;
    // An entry with no buffer, or no room in it, is still counted below.
    if (to && used + bytes <= GBLNET_RX_BYTES) {
      memcpy(to + used, start, bytes);
      // A last entry that came without its NUL gets one, so the reply is again a list of NUL-ended
      // entries.
      if (start[bytes - 1] != '\0' && used + bytes < GBLNET_RX_BYTES) to[used + bytes++] = '\0';
      used = static_cast<WORD>(used + bytes);
    }
    ++(ok ? g_count : r_count);
  }
  if (i < count) REPORT_ERROR(RPT_SOFTWARE, "");
  if (granted_length) *granted_length = g_len;
  if (granted_count) *granted_count = g_count;
  if (refused_length) *refused_length = r_len;
  if (refused_count) *refused_count = r_count;
  // A list that ends early gives FALSE even if nothing was refused: a count of 3 with two good
  // entries returns FALSE with two granted.
  return (i == count && r_count == 0) ? TRUE : FALSE;
}

void gblnet_subscription_reply_send(WORD node_index, WORD count, const char* outputs, WORD length) {
  write_list(node_index, "ZRSS", count, outputs, length, 1000);
}

void gblnet_subscription_reply_process(WORD node_index, WORD count, const char* list, WORD length, BOOL subscribed) {
  if (!subscribed || !gblnet_msg_valid(node_index) || !list) return;
  const char* p = list;
  const char* end = list + length;
  char entry[kEntryMax + 8];
  WORD i = 0;
  for (; i < count && next_entry(&p, end, entry, sizeof entry); ++i) {
    char router_name[kNameField], output_name[kNameField];
    MEMIDX r = kGblnetMsgNone;
    if (!split_entry(entry, router_name, output_name) || !find_router_index(router_name, &r)) continue;
    if (router_is_static(r)) REPORT_ERROR(RPT_WARNING, "GLBNET: subscrip. reply rx'd for static router");
    // The reverse of the server's test: a confirmation makes sense for a router that is not local,
    // or that is implicit.
    if (!router_is_local(r) || router_is_implicit(r)) {
      MEMIDX o = get_router_output_index(r, output_name, 1);
      if (o == kGblnetMsgNone) o = get_router_output_index(r, output_name, 0);
      if (o == kGblnetMsgNone) continue;
      GBLNET_GLOBAL_PAIR pair;
      const MEMIDX place = router_output_queue_location(0, o, kGblnetMsgNone, TRUE);
      // An output with no place in the request queue is left as it is, host included.
      if (place != kGblnetMsgNone) {
        const WORD previous = output_host(o);
        router_output_host_index(o, node_index, TRUE);
        if (previous < GBLNET_NODES && previous != node_index)
          REPORT_ERROR(RPT_WARNING, "GLBNET: destination host changed ???");
        gblnet_list_remove_at(&gblnet_node[node_index].clnt_srq_list, place, o);
      }
    } else {
      REPORT_ERROR(RPT_SOFTWARE, "Local router subscribed by remote device");
    }
  }
  if (i < count) REPORT_ERROR(RPT_SOFTWARE, "");
}

// ---- Output status ----

COMERR gblnet_remote_router_status_update(WORD node_index, MEMIDX output_index, BOOL, DWORD timeout) {
  char message[GBLNET_TXBUFFER_BYTES];
  const WORD n = routput_remote_update(output_index, message, sizeof message);
  // No text for this output counts as success, so the caller's loop goes on to the next one.
  if (n == 0) return 0;
  return gblnet_write_txbuffer(node_index, reinterpret_cast<const BYTE*>(message), n, timeout, nullptr);
}

COMERR gblnet_output_status_update(WORD node_index, QUEUEBM_START* output_list, BOOL flush, BOOL clear,
                                   DWORD timeout) {
  if (!gblnet_msg_valid(node_index) || !output_list) return 0;
  GBLNET_GLOBAL_PAIR pair;
  COMERR r = 0;
  for (WORD o : gblnet_list_members(output_list)) {
    r = gblnet_remote_router_status_update(node_index, o, TRUE, timeout);
    // The first failed write ends the loop and also skips the flush.
    if (r != 0) break;
  }
  if (flush && r == 0) gblnet_send_txbuffer(node_index, timeout);
  // Clearing does not depend on the result, so the list ends up empty after a failed write too.
  // Entries are taken from the head, and the loop stops if one cannot be removed, which would
  // otherwise repeat forever.
  if (clear) {
    while (output_list->start != kGblnetMsgNone)
      if (!__unqueueBM(output_list, nullptr, output_list->start, &output_list->start, &output_list->end, __FILE__,
                       __LINE__))
        break;
  }
  return r;
}
