// Router sharing: the manager task "GBLNETMGR" and the node tasks "GBLNETCLT%d" and
// "GBLNETSRV%d". Every pause and timer runs on the clock seam (vidiru_time.h), every
// queue wait through gblnet_message_pend; socket time-outs stay the TCP layer's.
//
// The manager takes the node definitions off its queue also while it polls the
// start-up hold-off (other messages wait in order until the hold-off is over), so a
// definition never expires in the queue however long the hold-off lasts.
#include <cstdint>
#include <deque>
#include <vector>

#include "comm/comled.h"
#include "config/cfg_setup.h"
#include "exec/exec.h"
#include "exec/thread.h"
#include "net/gblnet.h"
#include "net/gblnet_msg.h"
#include "net/vidiru_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rinfo.h"

// Runs the manager, client and server tasks that share routers between nodes. The manager waits
// out the start-up hold-off, then handles router and output events and, when its queue is quiet,
// asks one client at a time to look for pending routers. A client or server task repeats a pass
// that mixes its message queue with its socket, and closes a connection that stays silent too
// long. The tasks reach each other through posted messages and through the node entries and router
// lists. Both node tasks start traffic only after the hold-off and a minimum process run time.
static RETURN_CODE default_message_pend(TASKHDL task, WORD* type, void* body, WORD buflen, LONG timeout) {
  return exec_message_pend(task, type, body, buflen, timeout, nullptr);
}
// A replacement must keep the result codes: take relies on EXEC_RET_MAILBOX_FULL meaning that a
// message was delivered.
RETURN_CODE (*gblnet_message_pend)(TASKHDL task, WORD* type, void* body, WORD buflen, LONG timeout) =
    default_message_pend;
// Has to be a reading of the vidiru_time clock, because startup_wait subtracts it from one.
DWORD gblnet_process_start = 0;

namespace {

// Two of the words are length and event, which leaves room for 118 arguments.
constexpr WORD kBodyWords = 120;
constexpr LONG kStartupWindow = 15000;
constexpr DWORD kRunBeforeTraffic = 75000;

// The task argument is the node number itself, not an address to read from. The task functions
// check its range.
WORD gblnet_task_node_of(void* ptr) { return static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr)); }

// The length counts itself and the event, so arguments start at words[2] and a message with one
// argument has count 3. Handlers test the count before they read an argument.
struct Message {
  WORD words[kBodyWords];
  WORD count() const { return words[0]; }
  WORD event() const { return words[1]; }
};

// One message within ms: EXEC_RET_MAILBOX_FULL with it, or the wait's result.
RETURN_CODE take(TASKHDL task, Message* m, LONG ms) {
  WORD type = 0;
  // Clearing first means a short message cannot show words left from an earlier one.
  for (WORD& w : m->words) w = 0;
  const RETURN_CODE rc = gblnet_message_pend(task, &type, m->words, sizeof m->words, ms);
  // A message of another type, or one too short to hold an event, is dropped and reported as an
  // empty mailbox. That also ends a caller's loop that runs while messages come.
  if (rc == EXEC_RET_MAILBOX_FULL && (type != EXECMSG_DEVICE_EVENT || m->words[0] < 2)) return EXEC_RET_MAILBOX_EMPTY;
  return rc;
}

// The high half travels first: 0x1234 and 0x5678 give 0x12345678.
DWORD address_of(const Message& m) { return (static_cast<DWORD>(m.words[2]) << 16) | m.words[3]; }

LONG gblnet_task_elapsed_since(DWORD* stamp) {
  const DWORD now = vidiru_time.now_ms();
  const auto e = static_cast<LONG>(now - *stamp);
  *stamp = now;
  return e;
}

// Both node tasks: the hold-off, then 75 s of process run time.
void startup_wait(const char* line) {
  gblnet_wait();
  // The 75 s count from process start, not from the end of the hold-off. A hold-off that ends at
  // 20 s leaves 55 s to wait, one that ends at 90 s leaves none.
  while (vidiru_time.now_ms() - gblnet_process_start < kRunBeforeTraffic) {
    if (gblnet_debug(0x80)) dbg_printf("%s", line);
    vidiru_time.wait_ms(1000);
  }
}

// While the window is open, clients and servers allow 60 s of silence instead of their shorter
// limits.
bool window_open() { return gblnet_startup > 0; }

// ---- Manager ----

void manager_definition(const Message& m) {
  if (m.event() == GBLEVT_CLNTDEF && m.count() >= 4) {
    ++gblnet_debug_mgr_event[1];
    gblnet_clnt_define_execute(0, address_of(m));
  } else if (m.event() == GBLEVT_SRVRDEF && m.count() >= 5) {
    ++gblnet_debug_mgr_event[2];
    gblnet_srvr_define_execute(0, address_of(m), m.words[4]);
  }
  // A definition extends a window that is still open but does not reopen a closed one.
  if (window_open()) gblnet_startup = kStartupWindow;
}

// The cursor is where the next idle search for a client starts. It is kept by the caller so that
// the requests move on from node to node.
void manager_dispatch(const Message& m, WORD* cursor) {
  ++gblnet_debug_mgr_event[0];
  if (gblnet_debug(4) && m.event() < GBLEVT_NUMEVT) dbg_printf("\nGBLNET(Mr) %s ", gblnet_event_name[m.event()]);
  switch (m.event()) {
    case GBLEVT_ROUTER_STARTUP: {
      ++gblnet_debug_mgr_event[5];
      const WORD node = gblnet_find_next_client(0, 0);
      if (node < GBLNET_NODES) {
        const WORD message[2] = {2, GBLEVT_CLIENT_RSCREQ};
        gblnet_node_task_post(node, 2, message);
        ++gblnet_debug_mgr_event[6];
        *cursor = static_cast<WORD>(node + 1);
      }
      break;
    }
    case GBLEVT_OUTPUT_CREATE:
    case GBLEVT_OUTPUT_STSREQ:
      ++gblnet_debug_mgr_event[7];
      // The manager passes this on to the task of the node that hosts the output's router, where
      // it lands in drain_queue.
      if (m.count() >= 3) gblnet_router_subscription_request_single(m.words[2]);
      break;
    case GBLEVT_OUTPUT_STATUS:
      ++gblnet_debug_mgr_event[8];
      if (m.count() >= 3) router_output_gblnet_list_scan(m.words[2], gblnet_status_update_server);
      break;
    case GBLEVT_NEW_LOCAL_RESOURCE:
      if (m.count() >= 3) gblnet_resource_becomes_local(m.words[2]);
      break;
    case GBLEVT_CHG_RESOURCE:
    case GBLEVT_NEW_RESOURCE:
      if (m.event() == GBLEVT_CHG_RESOURCE) ++gblnet_debug_mgr_event[3];
      ++gblnet_debug_mgr_event[4];
      // The request is a general one, so the router index in the message is not used.
      gblnet_resource_general_request_send(0);
      break;
    case GBLEVT_CLNTDEF:
    case GBLEVT_SRVRDEF: manager_definition(m); break;
    default: break;
  }
}

void manager_idle(WORD* cursor) {
  ++gblnet_debug_mgr_event[16];
  // The order matters: routers that became local leave the pending list, then unhosted remote ones
  // are entered, and only then are the counts below taken.
  gblnet_pending_list_check();
  gblnet_remote_resource_refresh();
  if (gblnet_remote_resource_check() == 0) {
    ++gblnet_debug_mgr_event[17];
    // With no remote router left, the client tasks are told to close their sockets.
    const WORD message[2] = {2, GBLEVT_CLIENT_RSCNUL};
    gblnet_client_task_list_post(0, 2, message);
  } else if (gblnet_outstanding_resource_check()) {
    ++gblnet_debug_mgr_event[18];
    // One client is asked per idle call, that is after 5 s without a message. If node 3 is asked
    // now, the next search starts from 4.
    const WORD node = gblnet_find_next_client(0, *cursor);
    if (node < GBLNET_NODES) {
      ++gblnet_debug_mgr_event[19];
      const WORD message[2] = {2, GBLEVT_CLIENT_RSCREQ};
      gblnet_node_task_post(node, 2, message);
      *cursor = static_cast<WORD>(node + 1);
    } else {
      ++gblnet_debug_mgr_event[20];
      if (gblnet_debug(4)) dbg_printf("\nGBLNET(Mr) no client nodes set up for remote resources ");
    }
  }
}

// ---- Client ----

struct Client {
  WORD node;
  GBLNET_NODE& n;
  // Time since the last receive, idle message or successful round of pending subscriptions; past
  // 9999 ms an idle message is due.
  LONG keepalive = 0;
  LONG silence = 0;
  // Set when the connection is given up; the next successful receive then asks for the node's
  // resources again.
  bool reset = false;
  DWORD stamp = 0;

  bool connect() { return gblnet_node_socket_setup(node, GBLNET_NO_SOCKET, TRUE) != FALSE; }

  // Handles what is queued without waiting. Subscriptions for single outputs are only collected in
  // clnt_srq_list here; pass sends them afterwards.
  void drain_queue(bool* srqlist) {
    Message m;
    while (take(n.task_no, &m, EXEC_PEND_POLL) == EXEC_RET_MAILBOX_FULL) {
      switch (m.event()) {
        case GBLEVT_OUTPUT_CREATE:
        case GBLEVT_OUTPUT_STSREQ: {
          ++gblnet_debug_event[node][11];
          if (m.count() < 3) break;
          GBLNET_GLOBAL_PAIR pair;
          QUEUEBM_START* list = &n.clnt_srq_list;
          // The entry was appended, so the list's end is its place, and the output records it.
          if (__queueBM_after(list, m.words[2], list->end, &list->start, &list->end, __FILE__, __LINE__))
            router_output_queue_location(0, m.words[2], list->end, TRUE);
          break;
        }
        case GBLEVT_CLIENT_RSCREQ:
          ++gblnet_debug_event[node][4];
          // If the connection fails the request is dropped; the manager's idle pass keeps asking
          // while routers are pending.
          if (connect()) gblnet_resource_request_send(node, 1000);
          break;
        case GBLEVT_DEL_RESOURCE:
        case GBLEVT_CHG_RESOURCE:
          ++gblnet_debug_event[node][m.event() == GBLEVT_DEL_RESOURCE ? 8 : 9];
          // Deleted and changed routers take the same way: off this node's list and back to
          // pending.
          if (m.count() >= 3) gblnet_resource_identify(m.words[2], GBLNET_NO_NODE);
          break;
        case GBLEVT_CLIENT_RSCNUL:
          ++gblnet_debug_event[node][6];
          if (gblnet_node_socket_remove(node)) ++gblnet_debug_event[node][7];
          break;
        case GBLEVT_SRQLIST:
          ++gblnet_debug_event[node][5];
          *srqlist = true;
          if (connect())
            for (WORD i = 2; i < m.count() && i < kBodyWords; ++i)
              gblnet_router_subscription_request_all(node, m.words[i], 1000);
          break;
        case GBLEVT_CLIENT_RSCDEL: ++gblnet_debug_event[node][3]; break;
        case GBLEVT_OUTPUT_DELETE: ++gblnet_debug_event[node][10]; break;
        default: break;
      }
    }
  }

  void pass() {
    ++gblnet_debug_event[node][79];
    // A result of 0 means something was received. The queue is looked at only in a pass that
    // received nothing.
    const WORD got = gblnet_receive(1, node, 250, gblnet_client_receiver);
    if (got == 0) {
      ++gblnet_debug_event[node][0];
      keepalive = silence = 0;
      if (reset) {
        ++gblnet_debug_event[node][1];
        if (gblnet_debug_node(node, 2)) dbg_printf("\nGBLNET(%02d):%s client reset ", node, n.ip_address_string);
        gblnet_resource_request_send(node, 1000);
        reset = false;
      }
    } else {
      ++gblnet_debug_event[node][2];
      bool srqlist = false;
      drain_queue(&srqlist);
      // After a subscription list was handled in this pass, the collected single subscriptions
      // wait for a later one.
      if (!srqlist && n.clnt_srq_list.count > 0) {
        ++gblnet_debug_event[node][12];
        if (connect()) {
          ++gblnet_debug_event[node][13];
          if (gblnet_router_subscription_request_pending(node, 1000)) {
            ++gblnet_debug_event[node][14];
            keepalive = 0;
          }
        }
      }
    }
    gblnet_send_txbuffer(node, 1000);
    // Measured once and added to both counters, since a second reading would return almost
    // nothing.
    const LONG elapsed = gblnet_task_elapsed_since(&stamp);
    keepalive += elapsed;
    // The connection is worth keeping while any router is pending or this node hosts one.
    if (gblnet_outstanding_resource_check() || n.clnt_rsc_list.count > 0) {
      ++gblnet_debug_event[node][16];
      if (keepalive > 9999) {
        ++gblnet_debug_event[node][17];
        if (connect() && gblnet_idle_message_send(node, 1000) == 0) ++gblnet_debug_event[node][18];
        gblnet_resource_list_check(node);
        // Restarted even if the send failed, so the next attempt is about 10 s away.
        keepalive = 0;
      }
    } else {
      ++gblnet_debug_event[node][19];
      if (gblnet_node_socket_setup(node, 0, FALSE)) {
        gblnet_close_message_send(node, 1000);
        ++gblnet_debug_event[node][20];
        // Gives the close message time to go out before the socket is removed.
        vidiru_time.wait_ms(250);
        gblnet_node_socket_remove(node);
        n.flag_reset = 0xFFFF;
        reset = true;
      }
      keepalive = 0;
    }
    silence += elapsed;
    // The idle message goes out after about 10 s, which leaves the node some 5 s to answer before
    // the normal limit.
    if (silence >= (window_open() ? 60000 : 15000)) {
      ++gblnet_debug_event[node][21];
      if (gblnet_node_socket_remove(node) && gblnet_debug_node(node, 2))
        dbg_printf("\nGBLNET(%02d):%s silent port - closing socket", node, n.ip_address_string);
      n.flag_reset = 0xFFFF;
      if (n.comled_handle != GBLNET_NO_COMLED) comled_update(n.comled_handle, 1);
      silence = 0;
      reset = true;
    }
    if (!gblnet_node_socket_setup(node, 0, FALSE)) {
      ++gblnet_debug_event[node][22];
      // Without a socket the pass is slowed down, so that the task does not spin if the receive
      // returns at once.
      vidiru_time.wait_ms(250);
    }
    gblnet_comled_check(node);
  }
};

// ---- Server ----

struct GblnetTaskServer {
  WORD node;
  GBLNET_NODE& n;
  LONG silence = 0;
  // Set when a status could not be sent or the line went silent; the whole output list is then
  // sent once the node is heard again.
  bool resend = false;
  DWORD stamp = 0;

  void drop() {
    gblnet_node_socket_remove(node);
    n.flag_reset = 0xFFFF;
  }

  void pass() {
    // Message phase, while messages come.
    for (;;) {
      Message m;
      // The loop ends with the first take that brings no message, and only then comes the receive
      // phase. Buffered output is sent after each take.
      const RETURN_CODE rc = take(n.task_no, &m, 250);
      if (rc == EXEC_RET_MAILBOX_FULL) {
        ++gblnet_debug_event[node][32];
        if (m.event() == GBLEVT_OUTPUT_STATUS && m.count() >= 3) {
          ++gblnet_debug_event[node][34];
          if (gblnet_node_socket_setup(node, 0, FALSE)) {
            ++gblnet_debug_event[node][35];
            if (gblnet_remote_router_status_update(node, m.words[2], TRUE, 1000) == 0) {
              ++gblnet_debug_event[node][36];
              // A status that was sent successfully counts as a sign of life, just like a receive.
              silence = 0;
              if (n.comled_handle != GBLNET_NO_COMLED) comled_update(n.comled_handle, 20000);
            } else {
              ++gblnet_debug_event[node][37];
              drop();
              resend = true;
            }
          }
        } else if (m.event() == GBLEVT_SRVRDEF && m.count() >= 3) {
          ++gblnet_debug_event[node][33];
          ++gblnet_debug_mgr_event[38];
          // The message carries the socket to be used for this node.
          gblnet_node_socket_setup(node, m.words[2], TRUE);
        }
      } else if (rc == EXEC_RET_TIMEOUT || rc == EXEC_RET_MAILBOX_EMPTY) {
        ++gblnet_debug_event[node][38];
      } else {
        ++gblnet_debug_event[node][39];
        REPORT_ERROR(RPT_SOFTWARE, "");
      }
      gblnet_send_txbuffer(node, 1000);
      gblnet_comled_check(node);
      if (rc != EXEC_RET_MAILBOX_FULL) break;
    }
    // Receive phase.
    ++gblnet_debug_event[node][40];
    const WORD got = gblnet_receive(1, node, 20, gblnet_server_receiver);
    if (got == 0) {
      ++gblnet_debug_event[node][41];
      silence = 0;
      // A receive shows that the node is back. If sending the list fails, the socket is dropped
      // and the flag stays set for another try.
      if (resend) {
        ++gblnet_debug_event[node][42];
        COMERR r = 0;
        if (gblnet_node_socket_setup(node, 0, FALSE)) r = gblnet_output_status_update(node, &n.srvr_opu_list, TRUE, FALSE, 1000);
        if (r == 0) {
          ++gblnet_debug_event[node][43];
          resend = false;
        } else {
          ++gblnet_debug_event[node][44];
          drop();
        }
        gblnet_send_txbuffer(node, 1000);
      }
    } else {
      ++gblnet_debug_event[node][got == 2 ? 45 : 46];
    }
    silence += gblnet_task_elapsed_since(&stamp);
    // A client in this file sends an idle message about every 10 s, so the normal limit allows for
    // one that is missed.
    if (silence > (window_open() ? 60000 : 20000)) {
      ++gblnet_debug_event[node][47];
      if (gblnet_debug_node(node, 2))
        dbg_printf("\nGBLNET(%02d):%s server rx timeout %ld ", node, n.ip_address_string, static_cast<long>(silence));
      silence = 0;
      gblnet_node_socket_remove(node);
      resend = true;
      n.flag_reset = 0xFFFF;
      if (n.comled_handle != GBLNET_NO_COMLED) comled_update(n.comled_handle, 1);
    }
    gblnet_comled_check(node);
  }
};

void comled_drop(GBLNET_NODE& n) {
  if (n.comled_handle == GBLNET_NO_COMLED) return;
  comled_unregister(n.comled_handle);
  // Clearing the handle keeps a second call from unregistering it again.
  n.comled_handle = GBLNET_NO_COMLED;
}

}  // namespace

DWORD gblnet_manager_task(void*) {
  const TASKHDL me = gblnet_manager_task_no;
  cfg_setup_wait();
  // Fills the pending list before the first message is handled.
  gblnet_remote_resource_collect();
  gblnet_manager_ThreadID = FindCurrentThreadId();
  dbg_printf("\n%s task started ", "GBLNETMGR");
  gblnet_startup = kStartupWindow;
  DWORD window_stamp = vidiru_time.now_ms();
  // The hold-off: definitions are carried out at once, the rest waits in order.
  std::deque<Message> held;
  while (gblnet_startup_event(GLBEV_POLL, 0, 0)) {
    Message m;
    const DWORD until = vidiru_time.now_ms() + 250;
    while (take(me, &m, 250) == EXEC_RET_MAILBOX_FULL) {
      if (m.event() == GBLEVT_CLNTDEF || m.event() == GBLEVT_SRVRDEF)
        manager_definition(m);
      else if (held.size() < 2000)
        held.push_back(m);
      // A steady flow of messages would otherwise keep the loop from polling the hold-off timers.
      // The signed difference also works across a clock wrap.
      if (static_cast<LONG>(vidiru_time.now_ms() - until) >= 0) break;
    }
    if (exec_task_return(me)) return 0;
  }
  WORD cursor = GBLNET_NO_NODE;
  // Held messages are carried out before new ones are taken, which keeps the order of arrival.
  for (const Message& m : held) manager_dispatch(m, &cursor);
  held.clear();
  for (;;) {
    Message m;
    const RETURN_CODE rc = take(me, &m, 5000);
    if (rc == EXEC_RET_TIMEOUT)
      manager_idle(&cursor);
    else if (rc == EXEC_RET_MAILBOX_FULL)
      manager_dispatch(m, &cursor);
    else if (rc != EXEC_RET_MAILBOX_EMPTY)
      REPORT_ERROR(RPT_SOFTWARE, "");
    // Tested after each take, so on a quiet queue the window can close up to 5 s late.
    if (window_open()) {
      gblnet_startup -= gblnet_task_elapsed_since(&window_stamp);
      if (gblnet_startup <= 0) {
        gblnet_startup = 0;
        if (gblnet_debug(4)) dbg_printf("\n%s startup done ! ", "GBLNETMGR");
      }
    }
    if (exec_task_return(me)) break;
  }
  gblnet_manager_ThreadID = GBLNET_UNBOUND;
  return 0;
}

DWORD gblnet_client_task(void* ptr) {
  const WORD node = gblnet_task_node_of(ptr);
  if (node >= GBLNET_NODES) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  GBLNET_NODE& n = gblnet_node[node];
  n.ThreadID = FindCurrentThreadId();
  dbg_printf("\nGBLNETCLT%d task started ", node);
  n.flag_startup = 0xFFFF;
  Client c{node, n};
  startup_wait("\ngblnet startup wait (1) ");
  // Stamped after the wait; otherwise the start-up time would count as silence in the first pass
  // and could exceed even the 60 s limit.
  c.stamp = vidiru_time.now_ms();
  for (;;) {
    c.pass();
    if (exec_task_return(n.task_no)) break;
  }
  ++gblnet_debug_event[node][23];
  comled_drop(n);
  return 0;
}

DWORD gblnet_server_task(void* ptr) {
  const WORD node = gblnet_task_node_of(ptr);
  if (node >= GBLNET_NODES) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  GBLNET_NODE& n = gblnet_node[node];
  dbg_printf("\nGBLNETSRV%d task started ", node);
  if (n.comled_handle == GBLNET_NO_COMLED && n.socket != GBLNET_NO_SOCKET) {
    const WORD h = _comled_register3(96, 0, 20000, n.ip_address, node, "VIDIRU2", __FILE__, __LINE__);
    // A result outside the handle range means no registration, and the node keeps
    // GBLNET_NO_COMLED, which the later updates test for.
    if (h < COMLED_HANDLES) n.comled_handle = h;
  }
  GblnetTaskServer s{node, n};
  startup_wait("\ngblnet startup wait (2) ");
  s.stamp = vidiru_time.now_ms();
  for (;;) {
    s.pass();
    if (exec_task_return(n.task_no)) break;
  }
  // Runs when the task is told to return, so the node entry does not keep a handle that is no
  // longer registered.
  comled_drop(n);
  return 0;
}
