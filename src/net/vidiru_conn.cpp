// The unit network's connections and tasks (see vidiru_conn.h).
#include "net/vidiru_conn.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "comm/comled.h"
#include "comm/comm_addr.h"
#include "comm/comm_model.h"
#include "comm/tcpip/comtcpip.h"
#include "exec/exec.h"
#include "net/vidiru_update.h"
#include "net/vidiru.h"
#include "net/vidiru_time.h"
#include "net/vidiru_var.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"

// Runs the links to the peer units: for each peer, one connection to send on, one to receive on,
// and a task for each. _vidiru_connect and vidiru_server_callback start the tasks through
// vidiru_task_setup; the unit with the lower address is the client and opens both connections, the
// other answers. A node moves from NDS_START to NDS_RUN once both handles are set; a lost handle
// leads through NDS_RESET back to NDS_START. Handles and state are shared by both tasks and change
// under the node lock, which comes after the table lock. On shutdown the transmit task ends first,
// and the receive task then deletes the node.
WORD vidiru_server_socket = VIDIRU_NO_SOCKET;
char local_ip_address[80] = "?";

namespace {

using Guard = VIDIRU_NODE_LOCK;

// Stacks of the node tasks. The receive task applies configuration messages (their
// handlers run in it) and both print through the debug output: 14 KB and 10 KB stacks
// overflowed as soon as a peer's first messages arrived, which killed the program.
constexpr DWORD kReceiveStack = 262144;
constexpr DWORD kTransmitStack = 131072;

bool vidiru_conn_valid(WORD node) { return node < VIDIRU_NODES; }
// Both marks of a missing address are refused: 0 for a node without one, all ones for a cleared
// node.
bool vidiru_conn_has_address(DWORD a) { return a != 0 && a != VIDIRU_CLEARED_IP; }
// The node index travels in the task's pointer argument itself, packed by vidiru_conn_ptr_of, so
// there is no memory to own or free; the pointer must not be dereferenced.
WORD vidiru_conn_node_of(void* ptr) { return static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr)); }
// The node a task was started for; a bad one is a FATAL consistency report (56).
WORD task_node(void* ptr) {
  const WORD node = vidiru_conn_node_of(ptr);
  if (vidiru_conn_valid(node)) return node;
  REPORT_ERROR(RPT_FATAL, "");
  return VIDIRU_NO_NODE;
}
void* vidiru_conn_ptr_of(WORD node) { return reinterpret_cast<void*>(static_cast<uintptr_t>(node)); }

LONG now_stamp() { return static_cast<LONG>(vidiru_time.now_ms()); }
// Gives the milliseconds since the stamp and moves the stamp to now, so a caller can add up
// successive results without counting time twice. The unsigned subtraction survives a clock wrap:
// stamp 0xFFFFFF00 and now 0x00000100 give 0x200, that is 512 ms.
LONG vidiru_conn_elapsed_since(LONG* stamp) {
  const DWORD now = vidiru_time.now_ms();
  const auto elapsed = static_cast<LONG>(now - static_cast<DWORD>(*stamp));
  *stamp = static_cast<LONG>(now);
  return elapsed;
}

// The table lock, taken before any node lock.
class VidiruConnTableLock {
 public:
  VidiruConnTableLock() { _rws_lockw(&rws_remote_update, __FILE__, __LINE__); }
  ~VidiruConnTableLock() { _rws_unlockw(&rws_remote_update, __FILE__, __LINE__); }
  VidiruConnTableLock(const VidiruConnTableLock&) = delete;
  VidiruConnTableLock& operator=(const VidiruConnTableLock&) = delete;
};

// "text" + one faux-hex id + ETX; its length.
WORD id_frame(char* frame, WORD size, const char* text, WORD id) {
  const size_t n = strnlen(text, size);
  // Asks for one byte more than the frame takes and gives 0 when it does not fit. "ZCLNTCFG?" has
  // 9 characters, needs a size of at least 12 and gives a length of 11.
  if (n + 3 > size) return 0;
  memcpy(frame, text, n);
  frame[n] = static_cast<char>(get_faux_hex_char(id));
  frame[n + 1] = VIDIRU_ETX;
  return static_cast<WORD>(n + 2);
}

COMERR send_plain(WORD socket, WORD node, const char* text, DWORD timeout) {
  char frame[32];
  // Text past 31 characters is cut, which keeps the last byte of the frame free for the ETX.
  const size_t n = strnlen(text, sizeof frame - 1);
  memcpy(frame, text, n);
  frame[n] = VIDIRU_ETX;
  return vidiru_send_message(socket, node, frame, static_cast<WORD>(n + 1), timeout);
}

// The messages of one handshake read: assembly restarts with each read and stops at
// the handshake limit, so a reply split over two reads is not joined.
template <typename Fn>
void handshake_messages(const BYTE* data, WORD length, Fn fn) {
  char message[VIDIRU_HANDSHAKE_LIMIT];
  WORD put = 0;
  for (WORD i = 0; i < length; ++i) {
    if (data[i] == VIDIRU_ETX) {
      // An ETX with nothing before it is skipped. Once fn returns true the walk ends, so later
      // messages of the same read are not looked at.
      if (put > 0 && fn(message, put)) return;
      put = 0;
    } else if (put < sizeof message) {
      message[put++] = static_cast<char>(data[i]);
    } else {
      // A message longer than the limit drops the rest of the read as well, since it gives up
      // without looking for the next ETX.
      return;
    }
  }
}

bool is(const char* message, WORD length, const char* text) {
  const size_t n = strlen(text);
  return length >= n && memcmp(message, text, n) == 0;
}

// Reads one handshake answer or request: the TCP layer's result and the bytes.
COMERR handshake_read(WORD socket, BYTE* buffer, WORD* size, DWORD timeout) {
  *size = 128;
  return _TCPIPReceiveBuffer(socket, buffer, size, timeout, FALSE, __FILE__, __LINE__);
}

// Puts a handle in one of the node's connection slots, closing the one held there.
void adopt(VIDIRU_NODE& n, VIDIRU_HDLR& slot, WORD socket) {
  WORD old;
  {
    // The swap is done under the lock and the close after it, so other tasks see either the old or
    // the new handle and the lock is not held during the close. Adopting the handle that is
    // already there must not close it, hence the comparison below.
    Guard g(n);
    old = slot.socket;
    slot.socket = socket;
  }
  if (old != VIDIRU_NO_SOCKET && old != socket) vidiru_socket_remove(old);
}

// The NDS_RESET steps of a transmit task. The node lock is not held across the queue
// restart (which takes the table lock, which comes first in the lock order), the wait
// or the send.
void transmit_reset(WORD node) {
  VIDIRU_NODE& n = vidiru_node[node];
  vidiru_node_restart(node);
  WORD tx;
  {
    Guard g(n);
    // Whoever empties the slot under the lock owns the handle and closes it. The other task then
    // finds no handle there and cannot close it a second time.
    tx = n.txhdlr.socket;
    n.txhdlr.socket = VIDIRU_NO_SOCKET;
  }
  if (tx != VIDIRU_NO_SOCKET) {
    vidiru_socket_remove(tx);
    vidiru_time.wait_ms(static_cast<DWORD>(vidiru_txrate + 2000));
  }
  WORD rx = VIDIRU_NO_SOCKET;
  {
    Guard g(n);
    // The lock was free during the restart, the close and the wait, so the state may have moved
    // on; then nothing is left to do here.
    if (n.state != NDS_RESET) return;
    // The two tasks each close their own connection, and the one that finds the other's slot
    // already empty moves the node to NDS_START. With the receive connection still there, the node
    // stays in NDS_RESET for the receive task to finish.
    if (n.rxhdlr.socket == VIDIRU_NO_SOCKET)
      n.state = NDS_START;
    else
      rx = n.rxhdlr.socket;
  }
  if (rx != VIDIRU_NO_SOCKET) send_plain(rx, node, "ZNULL", 250);
}

// The state step at the top of each transmit task loop. TRUE when the node reached
// NDS_RUN in it.
bool transmit_state_step(WORD node) {
  VIDIRU_NODE& n = vidiru_node[node];
  bool reset = false, running = false;
  {
    Guard g(n);
    switch (n.state) {
      case NDS_START:
        // Both directions must be up before the node runs; a single connection leaves it in
        // NDS_START, where the handshake goes on to the second.
        if (n.txhdlr.socket != VIDIRU_NO_SOCKET && n.rxhdlr.socket != VIDIRU_NO_SOCKET) {
          n.state = NDS_RUN;
          running = true;
        }
        break;
      case NDS_RUN:
        // This task watches its own handle only; the receive task makes the same check for the
        // receive connection.
        if (n.txhdlr.socket == VIDIRU_NO_SOCKET) n.state = NDS_RESET;
        break;
      case NDS_RESET: reset = true; break;
      default: break;
    }
    vidiru_debug_node_state(node);
  }
  // Runs after the node lock is released, because transmit_reset takes the table lock, which must
  // not be requested while a node lock is held.
  if (reset) transmit_reset(node);
  return running;
}

// The shutdown checks at the end of each transmit task loop; ends the task on a flag.
void transmit_shutdown_check(WORD node, TASKHDL me, bool client) {
  VIDIRU_NODE& n = vidiru_node[node];
  VIDIRU_REQUEST_FLAG& f = n.request_flag;
  const bool kil = f.kil;
  if (!kil && !f.txr && !f.ded && !f.ers) return;
  if (kil) {
    // Only a kill tells the peer, and it does so before the connection is closed; the wait that
    // follows leaves the message time to go out. The other flags end the task without a message.
    if (n.txhdlr.socket != VIDIRU_NO_SOCKET) send_plain(n.txhdlr.socket, node, "ZGONE", VIDIRU_SEND_TIMEOUT);
    vidiru_time.wait_ms(500);
    if (!client) dbg_printf("\nserver transmit task exiting on .kil flag ");
  } else {
    dbg_printf(client ? "\nClient transmit task exiting on .ded flag " : "\nserver transmit task exiting on .ded flag ");
  }
  WORD tx;
  {
    Guard g(n);
    n.state = NDS_SHUTDOWN;
    tx = n.txhdlr.socket;
    n.txhdlr.socket = VIDIRU_NO_SOCKET;
  }
  REPORT_ERROR(RPT_DEBUG, client ? "CLNTTX task exit" : "SRVRTX task exit");
  if (tx != VIDIRU_NO_SOCKET) vidiru_socket_remove(tx);
  {
    Guard g(n);
    // Set a second time because the lock was free during the close, when the receive task could
    // have changed the state.
    n.state = NDS_SHUTDOWN;
    // This is the signal for the receive task to close its connection, delete the node and end. It
    // comes after the transmit connection is closed, so the record is not given up while that
    // handle is still open.
    n.txhdlr.task_no = VIDIRU_NO_TASK;
  }
  vidiru_post_tx_task(node);
  exec_task_terminate(me);
}

// A kick read by the client: "ZCLNTCFG?" + the server's id.
void client_kick_read(WORD node, WORD kick) {
  VIDIRU_NODE& n = vidiru_node[node];
  BYTE data[128];
  WORD size = 0;
  if (handshake_read(kick, data, &size, 3000) != 0) return;
  handshake_messages(data, size, [&](const char* m, WORD len) {
    // The id is the tenth character, at offset 9, so a message without it is passed over and the
    // walk goes on.
    if (!is(m, len, "ZCLNTCFG?") || len < 10) return false;
    _vidiru_node_id_set(node, ascii_faux_hex_to_int(m + 9, 1), __FILE__, __LINE__);
    comm_setup_remote_address_files(node);
    char frame[16];
    const WORD flen = id_frame(frame, sizeof frame, "ZCLNTCFG!", n.id);
    vidiru_send_message(kick, node, frame, flen, 3000);
    // The kick means the server has no working link, so an existing transmit connection is dropped
    // and a running node is reset; the next handshake then starts again with the client's transmit
    // connection.
    WORD tx;
    {
      Guard g(n);
      tx = n.txhdlr.socket;
      n.txhdlr.socket = VIDIRU_NO_SOCKET;
      if (n.state == NDS_RUN) n.state = NDS_RESET;
    }
    if (tx != VIDIRU_NO_SOCKET) vidiru_socket_remove(tx);
    return true;
  });
}

// One handshake attempt of the client: a new connection announced as its transmit
// connection, or (once that is set) as the server's transmit connection.
void client_handshake(WORD node) {
  VIDIRU_NODE& n = vidiru_node[node];
  WORD h = VIDIRU_NO_SOCKET;
  if (vidiru_socket_setup(n.cur_ip_address, 0, &h) != 0 || h == VIDIRU_NO_SOCKET) return;
  char frame[24];
  // The empty transmit slot decides which connection this attempt announces, so it takes two
  // successful attempts to fill both slots. The peer reads the id at the end of the frame when it
  // does not know this unit's id yet.
  const bool first = n.txhdlr.socket == VIDIRU_NO_SOCKET;
  const WORD flen = id_frame(frame, sizeof frame, first ? "ZSOCK?CLIENTTX" : "ZSOCK?SERVERTX", my_interface_no);
  if (vidiru_send_message(h, node, frame, flen, 3000) != 0) {
    vidiru_socket_remove(h);
    return;
  }
  BYTE data[128];
  WORD size = 0;
  const COMERR r = handshake_read(h, data, &size, 2000);
  if (r != 0) {
    vidiru_socket_remove(h);
    // No answer in time also gives up a transmit connection set up earlier, so the next attempt
    // begins with "ZSOCK?CLIENTTX" again and not with half a pair. Other read errors close just
    // the new connection.
    if (r == COMERR_RCVTIMEOUT) {
      WORD tx;
      {
        Guard g(n);
        tx = n.txhdlr.socket;
        n.txhdlr.socket = VIDIRU_NO_SOCKET;
      }
      if (tx != VIDIRU_NO_SOCKET) vidiru_socket_remove(tx);
      vidiru_time.wait_ms(static_cast<DWORD>(vidiru_txrate + 2000));
    }
    return;
  }
  bool taken = false;
  handshake_messages(data, size, [&](const char* m, WORD len) {
    if (is(m, len, "ZSOCK!CLIENTTX")) {
      adopt(n, n.txhdlr, h);
      taken = true;
    } else if (is(m, len, "ZSOCK!SERVERTX")) {
      // The server transmits on this connection, so for the client it is the receive side.
      // server_handshake stores the same pair the other way round.
      adopt(n, n.rxhdlr, h);
      taken = true;
    }
    return taken;
  });
  if (!taken) vidiru_socket_remove(h);
}

// The server's side of a handshake on a connection the peer opened. TRUE when the
// handle became one of the node's connections.
bool server_handshake(WORD node, WORD h, bool* drop) {
  VIDIRU_NODE& n = vidiru_node[node];
  BYTE data[128];
  WORD size = 0;
  const COMERR r = handshake_read(h, data, &size, 2000);
  *drop = r != 0 && r != COMERR_RCVTIMEOUT;
  // A timeout is not a reason to drop: the caller keeps the connection and reads it again on its
  // next pass. Any other error sets the drop flag, and the caller closes it.
  if (r != 0) return false;
  bool taken = false;
  handshake_messages(data, size, [&](const char* m, WORD len) {
    const bool client_tx = is(m, len, "ZSOCK?CLIENTTX");
    if (!client_tx && !is(m, len, "ZSOCK?SERVERTX")) return false;
    if (send_plain(h, node, client_tx ? "ZSOCK!CLIENTTX" : "ZSOCK!SERVERTX", VIDIRU_SEND_TIMEOUT) == 0) {
      // The slot is filled only after the answer went out. If the send fails, the handle stays
      // with the caller.
      adopt(n, client_tx ? n.rxhdlr : n.txhdlr, h);
      taken = true;
    }
    // The id is learnt here for a node created by an incoming connection, which starts with id 56.
    // "ZSOCK?CLIENTTX" has 14 characters, so the id is at offset 14 and the message needs at least
    // 15. A node with a known id keeps it.
    if (n.id > 55 && len >= 15) {
      _vidiru_node_id_set(node, ascii_faux_hex_to_int(m + 14, 1), __FILE__, __LINE__);
      comm_setup_remote_address_files(node);
    }
    Guard g(n);
    n.ck_elapsed = 0;
    n.ck_gtick = now_stamp();
    return true;
  });
  return taken;
}

// A server whose client has not come kicks it.
void server_kick(WORD node) {
  VIDIRU_NODE& n = vidiru_node[node];
  WORD k = VIDIRU_NO_SOCKET;
  if (vidiru_socket_setup(n.cur_ip_address, 0, &k) != 0 || k == VIDIRU_NO_SOCKET) {
    REPORT_ERROR(RPT_SOFTWARE, "client kick socket setup failed");
  } else {
    vidiru_post_client_kick(node);
    vidiru_time.pend_ms(&n.kick_reply_wait, 100);
    char frame[16];
    const WORD flen = id_frame(frame, sizeof frame, "ZCLNTCFG?", my_interface_no);
    vidiru_send_message(k, node, frame, flen, 3000);
    // Ends early when vidiru_server_callback posts this mailbox because the client has connected;
    // otherwise the full time passes. The kick connection stays open until then, so the client can
    // still read the request and answer.
    vidiru_time.pend_ms(&n.kick_reply_wait, static_cast<DWORD>(vidiru_txrate + 3000));
    vidiru_socket_remove(k);
  }
  // The count starts again whether or not the kick got through, so a peer that cannot be reached
  // is kicked at intervals and not on every pass.
  Guard g(n);
  n.ck_elapsed = 0;
  n.ck_gtick = now_stamp();
}

// Dotted quad to a host-order address; FALSE on anything else.
bool parse_dotted(const char* text, DWORD* address) {
  DWORD value = 0, field = 0;
  int fields = 0, digits = 0;
  for (const char* p = text;; ++p) {
    if (*p >= '0' && *p <= '9') {
      field = field * 10 + static_cast<DWORD>(*p - '0');
      if (field > 255 || ++digits > 3) return false;
    } else if (*p == '.' || *p == '\0') {
      if (digits == 0 || fields == 4) return false;
      value = (value << 8) | field;
      ++fields;
      field = 0;
      digits = 0;
      if (*p == '\0') break;
    } else {
      return false;
    }
  }
  if (fields != 4) return false;
  *address = value;
  return true;
}

}  // namespace

// ---- Start-up and connecting ----

void vidiru_conn_init() {
  vidiru_server_socket = VIDIRU_NO_SOCKET;
  if (vidiru_get_local_IP(local_ip_address, sizeof local_ip_address) <= 0) MySnprintf(local_ip_address, sizeof local_ip_address, "?");
}

void _vidiru_connect(const char* cfile, int line) {
  if (!TCPIP_installed) {
    dbg_printf("\nqmxnet connect without TCP/IP %s-%d ", cfile ? cfile : "", line);
    return;
  }
  const DWORD local = vidiru_local_ipdw();
  const WORD me = vidiru_get_local_node();
  if (!vidiru_conn_has_address(local) || !vidiru_conn_valid(me)) {
    dbg_printf("\nqmxnet connect: local node not found %s-%d ", cfile ? cfile : "", line);
    return;
  }
  // The handle is stored only on success, so a failed installation is tried again on the next
  // call, and a server that is already listening is not installed twice.
  if (vidiru_conn_has_address(vidiru_node[me].cur_ip_address) && vidiru_server_socket == VIDIRU_NO_SOCKET) {
    WORD h = VIDIRU_NO_SOCKET;
    const COMERR r = _TCPIPInstall(0, "0.0.0.0:10000", vidiru_server_callback, 0, 1, &h, 250, __FILE__, __LINE__);
    if (r != 0) {
      char text[40];
      MySnprintf(text, sizeof text, "Server setup error %lu", static_cast<unsigned long>(r));
      REPORT_ERROR(RPT_SOFTWARE, text);
    } else {
      vidiru_server_socket = h;
    }
  }
  VidiruConnTableLock lock;
  for (WORD node = vidiru_ip_list.start; node != VIDIRU_NO_NODE; node = vidiru_node[node].ip_list.next) {
    VIDIRU_NODE& n = vidiru_node[node];
    // A record that links to itself would keep this loop going for ever with the table lock held.
    if (n.ip_list.next == node) {
      REPORT_ERROR(RPT_FATAL, "");
      break;
    }
    if (node == me) continue;
    const VIDIRU_REQUEST_FLAG& f = n.request_flag;
    // A node whose tasks are still ending gets no new ones: its receive task would delete the
    // record under them.
    if (f.rxr || f.txr || f.shutting_down())
      REPORT_ERROR(RPT_WARNING, "shutdown in progress - qmxnet task not setup");
    else
      vidiru_task_setup(node, local);
  }
}

// Starts only the tasks that are missing, so repeated calls for a running node do no harm. The
// node lock is recursive, which lets vidiru_server_callback call this while it holds the lock.
void vidiru_task_setup(WORD qmxnode, DWORD my_ip_address) {
  if (!vidiru_conn_valid(qmxnode)) return;
  VIDIRU_NODE& n = vidiru_node[qmxnode];
  if (!vidiru_conn_has_address(n.cur_ip_address)) return;
  Guard g(n);
  n.client = n.cur_ip_address > my_ip_address ? TRUE : FALSE;
  const bool need_tx = n.txhdlr.task_no == VIDIRU_NO_TASK;
  const bool need_rx = n.rxhdlr.task_no == VIDIRU_NO_TASK;
  // Both task numbers are entered before either task is created. The receive task takes an empty
  // transmit task number as the sign to delete the node, and each task reads its own number from
  // the record when it starts.
  for (VIDIRU_HDLR* h : {need_tx ? &n.txhdlr : nullptr, need_rx ? &n.rxhdlr : nullptr}) {
    if (!h) continue;
    const TASKHDL t = exec_task_assign();
    if (t == TASK_NONE) {
      REPORT_ERROR(RPT_FATAL, "");
      return;
    }
    h->task_no = t;
    n.state = NDS_START;
  }
  if (need_rx && exec_task_create_ex(n.rxhdlr.task_no, vidiru_receive_task, kReceiveStack, 1, 0, 0, vidiru_conn_ptr_of(qmxnode),
                                     qmxnode, TRUE, __FILE__, __LINE__) != RET_OK)
    REPORT_ERROR(RPT_FATAL, "");
  if (need_tx && exec_task_create_ex(n.txhdlr.task_no, n.client ? vidiru_client_transmit_task : vidiru_server_transmit_task,
                                     kTransmitStack, 1, 0, 0, vidiru_conn_ptr_of(qmxnode), qmxnode, TRUE, __FILE__, __LINE__) != RET_OK)
    REPORT_ERROR(RPT_FATAL, "");
}

void vidiru_server_callback(WORD socket, WORD event_code) {
  if (!TCPIP_installed || event_code == VIDIRU_EVT_PEERCLOSED) return;
  if (event_code != VIDIRU_EVT_ACCEPTED) {
    // Failure events may carry the listening handle itself: it stays open.
    REPORT_ERROR(RPT_WARNING, "socket callback: (start/run/shutdown error)");
    return;
  }
  const DWORD local = vidiru_local_ipdw();
  if (my_interface_no > 55 || !vidiru_conn_has_address(local)) {
    // A connection to a unit without id or address is refused rather than stopping
    // the unit: any peer could cause it.
    REPORT_ERROR(RPT_SOFTWARE, "server_callback - local unit id or address unknown");
    vidiru_socket_remove(socket);
    return;
  }
  const char* host = TCPIPgetHostname(socket);
  DWORD address = 0;
  if (!host) {
    REPORT_ERROR(RPT_WARNING, "server_callback - socket: ip address unknown");
    vidiru_socket_remove(socket);
    return;
  }
  if (!parse_dotted(host, &address)) {
    REPORT_ERROR(RPT_WARNING, "server_callback - bad ip address");
    vidiru_socket_remove(socket);
    return;
  }
  // An address still listed as a node's former one is refused, so that it does not bring a second
  // node into being for the same unit.
  const WORD old = vidiru_node_find_with_old_ip_address(address);
  if (vidiru_conn_valid(old)) {
    dbg_printf("server_callback old ipaddress %s callback ignored on node %d ", host, old);
    vidiru_socket_remove(socket);
    return;
  }
  WORD node = vidiru_node_find(address);
  if (!vidiru_conn_valid(node)) {
    // An unknown peer gets a node without an id; the id comes later with the handshake message.
    _vidiru_node_assign(VIDIRU_NO_ID, address, 0, __FILE__, __LINE__);
    node = vidiru_node_find(address);
  }
  if (!vidiru_conn_valid(node)) {
    REPORT_ERROR(RPT_WARNING, "socket callback: node not created");
    vidiru_socket_remove(socket);
    return;
  }
  VIDIRU_NODE& n = vidiru_node[node];
  bool taken = false;
  WORD earlier = VIDIRU_NO_SOCKET;
  {
    Guard g(n);
    n.ck_elapsed = 0;
    n.ck_gtick = now_stamp();
    // The node has room for one waiting connection, so the newest replaces one that the transmit
    // task has not picked up. The earlier handle is closed after the lock is released.
    earlier = n.new_socket;
    n.new_socket = VIDIRU_NO_SOCKET;
    if (n.state == NDS_IDLE) n.state = NDS_START;
    switch (n.state) {
      case NDS_START:
        if (n.request_flag.shutting_down()) {
          REPORT_ERROR(RPT_WARNING, "shutdown in progress - socket callback ignored");
        } else {
          // Ownership passes to the transmit task, which is woken by the post. A server treats the
          // connection as a handshake, a client as a kick.
          n.new_socket = socket;
          taken = true;
          vidiru_post_tx_task(node);
          vidiru_post_client_kick(node);
          vidiru_task_setup(node, local);
        }
        break;
      // A connection that arrives while the node runs is not taken: it is closed below and the
      // running pair is reset. The peer has to connect again once the node is back in NDS_START.
      case NDS_RUN: n.state = NDS_RESET; break;
      default: break;
    }
  }
  if (earlier != VIDIRU_NO_SOCKET) vidiru_socket_remove(earlier);
  if (!taken) vidiru_socket_remove(socket);
}

COMERR vidiru_socket_setup(DWORD ip_address, WORD, WORD* socket) {
  char text[32];
  MySnprintf(text, sizeof text, "%u.%u.%u.%u:%u", ip_address >> 24, (ip_address >> 16) & 255, (ip_address >> 8) & 255,
             ip_address & 255, static_cast<unsigned>(VIDIRU_PORT));
  WORD h = VIDIRU_NO_SOCKET;
  const COMERR r = _TCPIPInstall(0, text, nullptr, 0, 0, &h, 250, __FILE__, __LINE__);
  if (r != 0) {
    // A failed installation can still leave a handle in use, which is given back here because the
    // caller gets no handle to close.
    if (h != VIDIRU_NO_SOCKET && h < COMTCPIP_HANDLES && sock[h].inuse) _TCPIPUninstall(h, __FILE__, __LINE__);
    if (socket) *socket = VIDIRU_NO_SOCKET;
    return r;
  }
  if (socket) *socket = h;
  return 0;
}

void _vidiru_socket_remove(WORD socket, const char* cfile, int line) {
  if (socket == VIDIRU_NO_SOCKET) return;
  // The peer's name is fetched before the handle is released, for the debug line only; a handle
  // outside the table is not looked up.
  const char* host = socket < COMTCPIP_HANDLES ? TCPIPgetHostname(socket) : nullptr;
  dbg_printf("\n%s %s-%d socket removed ", host ? host : "?", cfile ? cfile : "", line);
  _TCPIPUninstall(socket, cfile, line);
}

void vidiru_post_tx_task(WORD qmxnode) {
  // Without a mailbox handle the post is dropped, so a call before the node's mailboxes are set up
  // does nothing.
  if (!vidiru_conn_valid(qmxnode) || !vidiru_node[qmxnode].update_wait.handle) return;
  MAILBOX_DATA d{};
  exec_mailbox_post(d, &vidiru_node[qmxnode].update_wait);
}

void vidiru_post_client_kick(WORD qmxnode) {
  if (!vidiru_conn_valid(qmxnode) || !vidiru_node[qmxnode].kick_reply_wait.handle) return;
  MAILBOX_DATA d{};
  exec_mailbox_post(d, &vidiru_node[qmxnode].kick_reply_wait);
}

void vidiru_console_online_detect() {
  if (!TCPIP_installed) return;
  VidiruConnTableLock lock;
  const WORD me = vidiru_local_node;
  if (!vidiru_conn_valid(me)) return;
  for (WORD node = vidiru_ip_list.start; node != VIDIRU_NO_NODE; node = vidiru_node[node].ip_list.next) {
    if (node != me) vidiru_node[node].console_detected = 3;
    if (vidiru_node[node].ip_list.next == node) break;
  }
}


void vidiru_reset(WORD qmxnode) {
  if (!TCPIP_installed || !vidiru_conn_valid(qmxnode)) return;
  const WORD socket = vidiru_node[qmxnode].txhdlr.socket;
  // The handle stays in its slot and the node state is not touched here.
  if (socket != VIDIRU_NO_SOCKET) TCPIPReset(socket);
}

void vidiru_test() {}

// ---- Tasks ----

DWORD vidiru_client_transmit_task(void* ptr) {
  const WORD node = task_node(ptr);
  if (!vidiru_conn_valid(node)) return 0;
  VIDIRU_NODE& n = vidiru_node[node];
  const TASKHDL me = n.txhdlr.task_no;
  CFGTFR_HOOK hook{};
  TX_WORKSPACE ws{};
  vidiru_transmit_process_restart(node, &hook, &ws);
  bool restarted = true;
  vidiru_txmsg_pace_init(node);
  DWORD call_interval = 1000;
  for (;;) {
    // Only the client role asks for the partners' web-user refresh on a new run.
    if (transmit_state_step(node)) vidiru_wapi_user_refresh_request();
    WORD kick;
    {
      // In the client role an accepted connection can only be a kick, since the client opens both
      // working connections itself. Taking it out of the record makes this task responsible for
      // closing it.
      Guard g(n);
      kick = n.new_socket;
      n.new_socket = VIDIRU_NO_SOCKET;
    }
    if (kick != VIDIRU_NO_SOCKET) {
      client_kick_read(node, kick);
      vidiru_socket_remove(kick);
    }
    const VIDIRU_NODE_STATE state = n.state;
    if (state == NDS_START) {
      restarted = true;
      client_handshake(node);
      call_interval = 1000;
    } else if (state == NDS_RUN) {
      // The transmit workspace is restarted once for each new run, not on every pass; passing
      // through NDS_START sets the flag again.
      if (restarted) {
        vidiru_transmit_process_restart(node, &hook, &ws);
        restarted = false;
      }
      vidiru_time.pend_ms(&n.update_wait, call_interval);
      // The state is read again because the wait may have lasted a whole interval, in which the
      // receive task can have reset the node.
      if (n.state == NDS_RUN) vidiru_transmit_process(node, &hook, &ws, &call_interval);
    } else {
      vidiru_time.pend_ms(&n.update_wait, 1000);
    }
    transmit_shutdown_check(node, me, true);
    exec_task_return(me);
  }
}

DWORD vidiru_server_transmit_task(void* ptr) {
  const WORD node = task_node(ptr);
  if (!vidiru_conn_valid(node)) return 0;
  VIDIRU_NODE& n = vidiru_node[node];
  const TASKHDL me = n.txhdlr.task_no;
  {
    Guard g(n);
    n.ck_elapsed = 0;
    n.ck_gtick = now_stamp();
  }
  CFGTFR_HOOK hook{};
  TX_WORKSPACE ws{};
  vidiru_transmit_process_restart(node, &hook, &ws);
  bool restarted = true;
  vidiru_txmsg_pace_init(node);
  DWORD call_interval = 1000;
  WORD held = VIDIRU_NO_SOCKET;  // a connection taken and not (yet) adopted
  for (;;) {
    transmit_state_step(node);
    const VIDIRU_NODE_STATE state = n.state;
    if (state == NDS_START) {
      restarted = true;
      vidiru_time.pend_ms(&n.update_wait, 1000);
      LONG waited;
      {
        Guard g(n);
        // Adds the real time since the last pass, so early wake-ups and slow handshakes are
        // counted correctly. With quiet waits of 1000 ms the sum reaches 15000 after about 15
        // passes, and the client is kicked.
        n.ck_elapsed += vidiru_conn_elapsed_since(&n.ck_gtick);
        waited = n.ck_elapsed;
      }
      if (waited < 15000) {
        WORD h;
        {
          Guard g(n);
          h = n.new_socket;
          n.new_socket = VIDIRU_NO_SOCKET;
        }
        if (h != VIDIRU_NO_SOCKET) {
          // A newer connection replaces one whose handshake is not finished, as the task holds
          // only one at a time.
          if (held != VIDIRU_NO_SOCKET) vidiru_socket_remove(held);
          held = h;
        }
        if (held != VIDIRU_NO_SOCKET) {
          bool drop = false;
          if (server_handshake(node, held, &drop)) {
            held = VIDIRU_NO_SOCKET;
          } else if (drop) {
            vidiru_socket_remove(held);
            held = VIDIRU_NO_SOCKET;
          }
        }
      } else {
        server_kick(node);
      }
      call_interval = 1000;
    } else if (state == NDS_RUN) {
      if (held != VIDIRU_NO_SOCKET) {
        vidiru_socket_remove(held);
        held = VIDIRU_NO_SOCKET;
      }
      if (restarted) {
        vidiru_transmit_process_restart(node, &hook, &ws);
        restarted = false;
      }
      vidiru_transmit_process(node, &hook, &ws, &call_interval);
      {
        // Keeps the client's waiting time near zero while the link runs, so a later return to
        // NDS_START does not lead to a kick at once.
        Guard g(n);
        n.ck_elapsed = 0;
        n.ck_gtick = now_stamp();
      }
      vidiru_time.pend_ms(&n.update_wait, call_interval);
    } else {
      vidiru_time.pend_ms(&n.update_wait, 1000);
    }
    // The held connection is known to this task alone and transmit_shutdown_check may not return,
    // so it has to be closed first.
    if (n.request_flag.kil || n.request_flag.txr || n.request_flag.ded || n.request_flag.ers) {
      if (held != VIDIRU_NO_SOCKET) vidiru_socket_remove(held);
      held = VIDIRU_NO_SOCKET;
    }
    transmit_shutdown_check(node, me, false);
    exec_task_return(me);
  }
}

DWORD vidiru_receive_task(void* ptr) {
  const WORD node = task_node(ptr);
  if (!vidiru_conn_valid(node)) return 0;
  VIDIRU_NODE& n = vidiru_node[node];
  const TASKHDL me = n.rxhdlr.task_no;
  n.comled_handle = _comled_register3(RM_QMXNODE, 0, 4000, n.cur_ip_address, node, "VIDIRU1", __FILE__, __LINE__);
  if (n.comled_handle != 0xFFFF) _comled_update(n.comled_handle, 4000, __FILE__, __LINE__);
  vidiru_old_ip_address_age();
  // Kept off the task's small stack: one assembly and one read buffer per receive task.
  static thread_local VIDIRU_RX_ASSEMBLY rx;
  static thread_local BYTE data[VIDIRU_RX_BUFFER_BYTES];
  rx.put = 0;
  for (;;) {
    // The transmit task leaves first and this one cleans up, so the node is deleted by a single
    // task after both have let go of their handles and task numbers.
    if (n.txhdlr.task_no == VIDIRU_NO_TASK) {
      dbg_printf("tx task removed - removing rx task");
      WORD socket;
      {
        Guard g(n);
        socket = n.rxhdlr.socket;
        n.rxhdlr.socket = VIDIRU_NO_SOCKET;
      }
      if (socket != VIDIRU_NO_SOCKET) vidiru_socket_remove(socket);
      if (n.comled_handle == 0xFFFF)
        REPORT_ERROR(RPT_FATAL, "");
      else
        comled_unregister(n.comled_handle);
      n.comled_handle = 0xFFFF;
      {
        Guard g(n);
        n.rxhdlr.task_no = VIDIRU_NO_TASK;
      }
      vidiru_node_delete(node);
      exec_task_terminate(me);
    }
    bool reset = false;
    {
      Guard g(n);
      // Reads and clears the request in one step, so a request made at the same moment is not
      // lost; it stays set for the next pass.
      if (n.request_flag.rxr.exchange(false)) n.state = NDS_RESET;
      if (n.state == NDS_RUN && n.rxhdlr.socket == VIDIRU_NO_SOCKET) n.state = NDS_RESET;
      reset = n.state == NDS_RESET;
      vidiru_debug_node_state(node);
    }
    if (reset) {
      // The queue restart takes the table lock, which comes before the node lock.
      vidiru_node_restart(node);
      WORD socket = VIDIRU_NO_SOCKET;
      {
        Guard g(n);
        // Checked again because the node lock was free during the queue restart. If the transmit
        // connection is still there, the transmit task makes the step to NDS_START after closing
        // it.
        if (n.state == NDS_RESET) {
          socket = n.rxhdlr.socket;
          n.rxhdlr.socket = VIDIRU_NO_SOCKET;
          if (n.txhdlr.socket == VIDIRU_NO_SOCKET) n.state = NDS_START;
        }
      }
      if (socket != VIDIRU_NO_SOCKET) vidiru_socket_remove(socket);
    }
    const WORD socket = n.rxhdlr.socket;
    if (n.state == NDS_RUN && socket != VIDIRU_NO_SOCKET) {
      WORD size = sizeof data;
      const COMERR r = _TCPIPReceiveBuffer(socket, data, &size, static_cast<DWORD>(vidiru_txrate + 1000), FALSE,
                                           __FILE__, __LINE__);
      if (r == 0) {
        vidiru_receive_bytes(node, &rx, data, size);
      } else if (r == COMERR_RCVTIMEOUT) {
        Guard g(n);
        // A quiet peer does not cost the connection: the timeout only asks for a reply, which the
        // transmit pass reads. A count above 0 is left alone, so repeated timeouts do not start it
        // over.
        if (n.reply_request <= 0) n.reply_request = 10;
      } else {
        {
          Guard g(n);
          // The read blocks without the lock, so the slot may hold a newer handle by now, and that
          // one must not be wiped out.
          if (n.rxhdlr.socket == socket) n.rxhdlr.socket = VIDIRU_NO_SOCKET;
          n.state = NDS_RESET;
        }
        vidiru_socket_remove(socket);
      }
    } else {
      vidiru_time.wait_ms(1000);
    }
    exec_task_return(me);
  }
}
