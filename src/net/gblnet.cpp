// Router-resource sharing: node table, definitions, posting, connections, comm-LED
// links, dumps and debug gating (see gblnet.h).
#include "net/gblnet.h"

#include <cstring>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "diag/dbgpage.h"
#include "exec/thread.h"
#include "net/gblnet_msg.h"
#include "net/vidiru.h"
#include "net/vidiru_time.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "system/option_globals.h"

GBLNET_NODE gblnet_node[GBLNET_NODES];
WORD gblnet_nodefreelist[GBLNET_NODES];
WORD gblnet_nodetop = 0;
QUEUEBMX_START gblnet_client_nodelist;
QUEUEBMX_START gblnet_server_nodelist;
static BYTE gblnet_client_nodelist_bitmap[8];
static BYTE gblnet_server_nodelist_bitmap[8];
QUEUEBM_START gblnet_pending_resource_list;
RW_SEMAPHORE rws_gblnet[2];
WORD gblnet_server_socket = GBLNET_NO_SOCKET;
WORD gblnet_manager_task_no = TASK_NONE;
DWORD gblnet_manager_ThreadID = GBLNET_UNBOUND;
LONG gblnet_startup = 0;
BYTE gblnet_debug_event[GBLNET_NODES][GBLNET_DEBUG_COUNTERS];
BYTE gblnet_debug_mgr_event[GBLNET_DEBUG_COUNTERS];
static CRITICAL_SECTION gblnet_cs_debug;

const char* const gblnet_event_name[GBLEVT_NUMEVT] = {
    "GBLEVT_ROUTER_STARTUP", "GBLEVT_ROUTER_CREATE", "GBLEVT_ROUTER_DELETE",      "GBLEVT_ROUTER_UPDATE",
    "GBLEVT_OUTPUT_CREATE",  "GBLEVT_OUTPUT_DELETE", "GBLEVT_OUTPUT_STATUS",      "GBLEVT_OUTPUT_STSREQ",
    "GBLEVT_CLIENT_RSCREQ",  "GBLEVT_CLIENT_RSCDEL", "GBLEVT_DEL_RESOURCE",       "GBLEVT_NEW_RESOURCE",
    "GBLEVT_NEW_LOCAL_RESOURCE", "GBLEVT_CHG_RESOURCE", "GBLEVT_CLIENT_RSCNUL",   "GBLEVT_CLNTDEF",
    "GBLEVT_SRVRDEF",        "GBLEVT_SRQLIST",
};

namespace {

constexpr DWORD kManagerStack = 5000 * 8;  // the task bodies print through the debug output
constexpr DWORD kNodeStack = 16000 * 8;
constexpr WORD kCommModelQmxNode = 96;     // RM_QMXNODE
constexpr LONG kComledTimeout = 4000;

bool gblnet_valid(WORD node) { return node < GBLNET_NODES; }
bool gblnet_has_address(DWORD a) { return a != 0 && a != GBLNET_CLEARED_IP; }
void* gblnet_ptr_of(WORD node) { return reinterpret_cast<void*>(static_cast<uintptr_t>(node)); }

// A node's pair, both members in order.
class NodePair {
 public:
  explicit NodePair(WORD node) : node_(node) {
    gblnet_node_lock(node_, 0);
    gblnet_node_lock(node_, 1);
  }
  ~NodePair() {
    gblnet_node_unlock(node_, 1);
    gblnet_node_unlock(node_, 0);
  }
  NodePair(const NodePair&) = delete;
  NodePair& operator=(const NodePair&) = delete;

 private:
  WORD node_;
};

// A call that only the manager task may make while the manager runs.
bool manager_thread_check() {
  const DWORD me = FindCurrentThreadId();
  if (gblnet_manager_ThreadID != GBLNET_UNBOUND && gblnet_manager_ThreadID != me) {
    REPORT_ERROR(RPT_FATAL, "");
    return false;
  }
  return true;
}

WORD take_free_node() {
  if (gblnet_nodetop == 0) return GBLNET_NO_NODE;
  return gblnet_nodefreelist[--gblnet_nodetop];
}

// Starts the node's task when it has none; FALSE when it could not be started.
bool node_task_start(WORD node, EXEC_TASK_ENTRY entry) {
  GBLNET_NODE& n = gblnet_node[node];
  if (n.task_no != TASK_NONE) return true;
  const TASKHDL t = exec_task_assign();
  if (t == TASK_NONE) {
    REPORT_ERROR(RPT_FATAL, "Task handles exhausted");
    return false;
  }
  n.task_no = t;
  exec_message_setup_ex2(t, TRUE, TRUE, GBLNET_MSG_EXPIRY_MS);
  if (exec_task_create_ex(t, entry, kNodeStack, 1, 0, 0, gblnet_ptr_of(node), node, TRUE, __FILE__, __LINE__) != RET_OK) {
    REPORT_ERROR(RPT_FATAL, "");
    return false;
  }
  return true;
}

void post(TASKHDL task, WORD count, const WORD* message) {
  if (count == 0 || count > 119) return;
  exec_message_send(task, EXECMSG_DEVICE_EVENT, message, static_cast<WORD>(count * sizeof(WORD)));
}

const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void gblnet_dotted(char* buffer, size_t size, DWORD a) {
  MySnprintf(buffer, size, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
}

}  // namespace

// ---- Locks ----

void gblnet_global_lock(WORD lockusr) { _rws_lockw(&rws_gblnet[lockusr ? 1 : 0], __FILE__, __LINE__); }
void gblnet_global_unlock(WORD lockusr) { _rws_unlockw(&rws_gblnet[lockusr ? 1 : 0], __FILE__, __LINE__); }
void gblnet_node_lock(WORD node_index, WORD lockusr) {
  if (gblnet_valid(node_index)) _rws_lockw(&gblnet_node[node_index].rws_gblnet[lockusr ? 1 : 0], __FILE__, __LINE__);
}
void gblnet_node_unlock(WORD node_index, WORD lockusr) {
  if (gblnet_valid(node_index)) _rws_unlockw(&gblnet_node[node_index].rws_gblnet[lockusr ? 1 : 0], __FILE__, __LINE__);
}
GBLNET_GLOBAL_PAIR::GBLNET_GLOBAL_PAIR() {
  gblnet_global_lock(0);
  gblnet_global_lock(1);
}
GBLNET_GLOBAL_PAIR::~GBLNET_GLOBAL_PAIR() {
  gblnet_global_unlock(1);
  gblnet_global_unlock(0);
}

// ---- Debug gating ----

bool gblnet_debug(WORD verbosity_bit) {
  return debug_flag[GBLNET_DEBUG_FLAG] && (verbosity_bit == 0 || (debug_output_verbosity & verbosity_bit));
}

bool gblnet_debug_node(WORD node_index, WORD verbosity_bit) {
  if (!gblnet_debug(verbosity_bit)) return false;
  return debug_ipaddress == 0 || (gblnet_valid(node_index) && gblnet_node[node_index].ip_address == debug_ipaddress);
}

// ---- Set-up ----

void gblnet_init() {
  static bool made = false;
  if (!made) InitializeCriticalSection(&gblnet_cs_debug, 0);
  made = true;
  queueBMX_setup(&gblnet_client_nodelist, gblnet_client_nodelist_bitmap, GBLNET_NODES);
  queueBMX_setup(&gblnet_server_nodelist, gblnet_server_nodelist_bitmap, GBLNET_NODES);
  queueBM_setup(&gblnet_pending_resource_list);
  for (WORD i = 0; i < GBLNET_NODES; ++i) gblnet_nodefreelist[i] = static_cast<WORD>(GBLNET_NODES - 1 - i);
  gblnet_nodetop = GBLNET_NODES;
  rws_init(&rws_gblnet[0], "rws_gblnet0", 68);
  rws_init(&rws_gblnet[1], "rws_gblnet1", 69);
  for (WORD i = 0; i < GBLNET_NODES; ++i) {
    GBLNET_NODE& n = gblnet_node[i];
    char name[24];
    MySnprintf(name, sizeof name, "rws_gblnet0[%u]", static_cast<unsigned>(i));
    rws_init(&n.rws_gblnet[0], name, 70);
    MySnprintf(name, sizeof name, "rws_gblnet1[%u]", static_cast<unsigned>(i));
    rws_init(&n.rws_gblnet[1], name, 71);
    // Lists of a fresh table: their heads are empty, nothing to give back.
    for (QUEUEBM_START* q : {&n.clnt_rsc_list, &n.clnt_srq_list, &n.srvr_opu_list, &n.srvr_urq_list})
      queueBM_setup(q);
    gblnet_node_clear(i);
  }
  memset(gblnet_debug_event, 0, sizeof gblnet_debug_event);
  memset(gblnet_debug_mgr_event, 0, sizeof gblnet_debug_mgr_event);
  gblnet_server_socket = GBLNET_NO_SOCKET;
  gblnet_manager_task_no = TASK_NONE;
  gblnet_manager_ThreadID = GBLNET_UNBOUND;
  gblnet_startup = 0;
  gblnet_process_start = vidiru_time.now_ms();
  for (WORD i = 0; i < GBLNET_NODES; ++i) gblnet_rx_reset(i);
  gblnet_wait_init();
}

void gblnet_node_clear(WORD node_index) {
  if (!gblnet_valid(node_index)) return;
  GBLNET_NODE& n = gblnet_node[node_index];
  {
    NodePair pair(node_index);
    n.ip_address = GBLNET_CLEARED_IP;
    n.ip_address_string[0] = '\0';
    n.ThreadID = GBLNET_UNBOUND;
    n.comled_handle = GBLNET_NO_COMLED;
    n.socket = GBLNET_NO_SOCKET;
    n.task_no = TASK_NONE;
    n.txmsg_put = 0;
  }
  for (QUEUEBM_START* q : {&n.clnt_rsc_list, &n.clnt_srq_list, &n.srvr_opu_list, &n.srvr_urq_list}) {
    while (q->start != WORD_NONE) {
      if (!__unqueueBM(q, nullptr, q->start, &q->start, &q->end, __FILE__, __LINE__)) break;
    }
    queueBM_setup(q);
  }
  n.client_node = FALSE;
  n.flag_startup = 0;
  n.flag_reset = 0;
  memset(n.txmsg_buffer, 0, sizeof n.txmsg_buffer);
}

DWORD gblnet_local_ipdw() {
  return exec_hooks._vidiru_get_local_IPDW(comtcpip_network_device[COMTCPIP_EPORT_GBLNET]);
}

BOOL gblnet_setup() {
  if (gblnet_manager_task_no != TASK_NONE) return FALSE;
  dbg_page_type_enable("GBLNET");
  const TASKHDL t = exec_task_assign();
  if (t == TASK_NONE) {
    REPORT_ERROR(RPT_FATAL, "Task handles exhausted");
    return FALSE;
  }
  exec_message_setup_ex2(t, TRUE, TRUE, GBLNET_MSG_EXPIRY_MS);
  gblnet_manager_task_no = t;
  if (exec_task_create_ex(t, gblnet_manager_task, kManagerStack, 1, 0, 0, nullptr, 0, TRUE, __FILE__, __LINE__) !=
      RET_OK)
    REPORT_ERROR(RPT_FATAL, "");
  if (gblnet_server_socket == GBLNET_NO_SOCKET) {
    WORD h = GBLNET_NO_SOCKET;
    const COMERR r = _TCPIPInstall(0, "0.0.0.0:10004", gblnet_server_callback, 0, 1, &h, 0, __FILE__, __LINE__);
    if (r != 0) {
      char text[40];
      MySnprintf(text, sizeof text, "Server setup error %lu", static_cast<unsigned long>(r));
      REPORT_ERROR(RPT_SOFTWARE, text);
      if (h != GBLNET_NO_SOCKET && h < COMTCPIP_HANDLES && sock[h].inuse) _TCPIPUninstall2(h, __FILE__, __LINE__);
    } else {
      gblnet_server_socket = h;
    }
  }
  return TRUE;
}

void gblnet_clnt_define(WORD, const char*, const char*, DWORD p1, DWORD, DWORD) {
  if (gblnet_setup()) vidiru_time.wait_ms(500);
  const WORD message[4] = {4, GBLEVT_CLNTDEF, static_cast<WORD>(p1 >> 16), static_cast<WORD>(p1 & 0xFFFF)};
  gblnet_manager_task_post(4, message);
}

void gblnet_clnt_define_execute(WORD lockusr, DWORD ip_address) {
  const DWORD own = gblnet_local_ipdw();
  if (own == GBLNET_CLEARED_IP) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  if (ip_address == own) return;
  if (gblnet_node_find(lockusr, &gblnet_client_nodelist, ip_address, TRUE) != GBLNET_NO_NODE) return;
  const WORD node = take_free_node();
  if (!gblnet_valid(node)) {
    REPORT_ERROR(RPT_SOFTWARE, "GBLNET client node setup failed");
    return;
  }
  GBLNET_NODE& n = gblnet_node[node];
  gblnet_node_clear(node);
  {
    NodePair pair(node);
    n.ip_address = ip_address;
    gblnet_dotted(n.ip_address_string, sizeof n.ip_address_string, ip_address);
    n.client_node = TRUE;
    _queueBMX_after(&gblnet_client_nodelist, nullptr, node, gblnet_client_nodelist.end, &gblnet_client_nodelist.start,
                    &gblnet_client_nodelist.end, __FILE__, __LINE__);
  }
  node_task_start(node, gblnet_client_task);
  if (gblnet_debug_node(node, 2)) dbg_printf("\nGBLNET(%02d):%s client node defined ", node, n.ip_address_string);
}

void gblnet_server_callback(WORD socket, WORD event_code) {
  if (!TCPIP_installed) return;
  // Only a new connection defines a server node; the other events name the listening
  // handle or a peer's close, which the node task sees itself.
  if (event_code != TCPIP_SEVT_ACCEPTED) return;
  ++gblnet_debug_mgr_event[32];
  const char* host = TCPIPgetHostname(socket);
  if (!host) {
    REPORT_ERROR(RPT_WARNING, "server_callback: ip address unknown");
    gblnet_socket_remove(socket);
    return;
  }
  char text[256];
  MySnprintf(text, sizeof text, "%.255s", host);
  const DWORD address = get_dword_ip_address(text);
  if (address == 0 || address == GBLNET_CLEARED_IP) {
    if (gblnet_debug(2)) dbg_printf("\ngblnet server_callback: bad ip address %s ", text);
    gblnet_socket_remove(socket);
    return;
  }
  gblnet_srvr_define(address, socket);
}

void gblnet_srvr_define(DWORD ip, WORD socket) {
  ++gblnet_debug_mgr_event[33];
  const WORD message[5] = {5, GBLEVT_SRVRDEF, static_cast<WORD>(ip >> 16), static_cast<WORD>(ip & 0xFFFF), socket};
  const bool adopted = gblnet_manager_task_no != TASK_NONE;
  gblnet_manager_task_post(5, message);
  if (!adopted) gblnet_socket_remove(socket);  // nobody would ever take the connection
}

void gblnet_srvr_define_execute(WORD lockusr, DWORD ip_address, WORD socket) {
  ++gblnet_debug_mgr_event[34];
  const DWORD own = gblnet_local_ipdw();
  if (own == GBLNET_CLEARED_IP) {
    REPORT_ERROR(RPT_FATAL, "");
    gblnet_socket_remove(socket);
    return;
  }
  if (ip_address == own) {
    // Nobody would serve the connection: it is closed rather than left open.
    gblnet_socket_remove(socket);
    return;
  }
  ++gblnet_debug_mgr_event[35];
  WORD node = gblnet_node_find(lockusr, &gblnet_server_nodelist, ip_address, FALSE);
  if (!gblnet_valid(node)) {
    node = take_free_node();
    if (!gblnet_valid(node)) {
      REPORT_ERROR(RPT_SOFTWARE, "GBLNET server node setup failed");
      // No node will ever hold the accepted connection: close it now, or each refused
      // peer would keep one handle for good.
      gblnet_socket_remove(socket);
      return;
    }
    ++gblnet_debug_mgr_event[36];
    gblnet_node_clear(node);
  }
  GBLNET_NODE& n = gblnet_node[node];
  {
    NodePair pair(node);
    n.ip_address = ip_address;
    gblnet_dotted(n.ip_address_string, sizeof n.ip_address_string, ip_address);
    n.client_node = FALSE;
    _queueBMX_after(&gblnet_server_nodelist, nullptr, node, gblnet_server_nodelist.end, &gblnet_server_nodelist.start,
                    &gblnet_server_nodelist.end, __FILE__, __LINE__);
  }
  if (!node_task_start(node, gblnet_server_task)) {
    gblnet_socket_remove(socket);
    return;
  }
  ++gblnet_debug_mgr_event[37];
  const WORD message[3] = {3, GBLEVT_SRVRDEF, socket};
  gblnet_node_task_post(node, 3, message);
}

WORD gblnet_node_find(WORD lockusr, QUEUEBMX_START* nodelist, DWORD ip_address, BOOL client) {
  if (!nodelist || !manager_thread_check()) return GBLNET_NO_NODE;
  WORD found = GBLNET_NO_NODE;
  gblnet_global_lock(lockusr);
  WORD node = 0;
  WORD guard = 0;
  for (WORD q = nodelist->start; q != WORD_NONE && guard < GBLNET_NODES; ++guard) {
    q = queueBMX_forward(&node, q);
    if (!gblnet_valid(node)) continue;
    gblnet_node_lock(node, lockusr);
    const bool match = gblnet_node[node].ip_address == ip_address && (gblnet_node[node].client_node != FALSE) == (client != FALSE);
    gblnet_node_unlock(node, lockusr);
    if (match) {
      found = node;
      break;
    }
  }
  gblnet_global_unlock(lockusr);
  return found;
}

WORD gblnet_find_next_client(WORD lockusr, WORD current_client) {
  WORD node = current_client >= GBLNET_NODES ? 0 : current_client;
  for (WORD i = 0; i < GBLNET_NODES; ++i, node = static_cast<WORD>((node + 1) % GBLNET_NODES)) {
    gblnet_node_lock(node, lockusr);
    const bool ok = gblnet_node[node].client_node && gblnet_node[node].task_no != TASK_NONE;
    gblnet_node_unlock(node, lockusr);
    if (ok) return node;
  }
  return GBLNET_NO_NODE;
}

// ---- Posting ----

void gblnet_manager_task_post(WORD count, const WORD* message) {
  if (gblnet_manager_task_no == TASK_NONE) {
    if (gblnet_debug(4)) dbg_printf("\ngblnet_manager_task_post: message lost on startup ");
    return;
  }
  post(gblnet_manager_task_no, count, message);
}

void gblnet_node_task_post(WORD node_index, WORD count, const WORD* message) {
  if (!gblnet_valid(node_index) || gblnet_node[node_index].task_no == TASK_NONE) {
    if (gblnet_debug(2)) dbg_printf("\ngblnet_node_task_post: message lost on startup ");
    return;
  }
  post(gblnet_node[node_index].task_no, count, message);
}

void gblnet_node_task_general_post(WORD lockusr, QUEUEBMX_START* nodelist, WORD count, const WORD* message) {
  if (!nodelist || gblnet_manager_task_no == TASK_NONE || !manager_thread_check()) return;
  gblnet_global_lock(lockusr);
  WORD node = 0;
  WORD guard = 0;
  for (WORD q = nodelist->start; q != WORD_NONE && guard < GBLNET_NODES; ++guard) {
    q = queueBMX_forward(&node, q);
    if (!gblnet_valid(node) || gblnet_node[node].task_no == TASK_NONE) {
      REPORT_ERROR(RPT_FATAL, "");
      continue;
    }
    post(gblnet_node[node].task_no, count, message);
  }
  gblnet_global_unlock(lockusr);
}

void gblnet_client_task_list_post(WORD lockusr, WORD count, const WORD* message) {
  gblnet_node_task_general_post(lockusr, &gblnet_client_nodelist, count, message);
}

void gblnet_server_task_list_post(WORD lockusr, WORD count, const WORD* message) {
  gblnet_node_task_general_post(lockusr, &gblnet_server_nodelist, count, message);
}

void gblnet_resource_general_request_send(WORD lockusr) {
  const WORD message[2] = {2, GBLEVT_CLIENT_RSCREQ};
  gblnet_client_task_list_post(lockusr, 2, message);
}

void gblnet_status_update_server(MEMIDX output_index, WORD node_index) {
  const WORD message[3] = {3, GBLEVT_OUTPUT_STATUS, output_index};
  gblnet_node_task_post(node_index, 3, message);
}

void gblnet_node_message_setup(WORD node_index) {
  if (!gblnet_valid(node_index) || gblnet_node[node_index].task_no != TASK_NONE) return;
  const TASKHDL t = exec_task_assign();
  if (t == TASK_NONE) {
    REPORT_ERROR(RPT_FATAL, "Too many gblnet ports defined");
    return;
  }
  exec_message_setup_ex(t, TRUE, TRUE);
  gblnet_node[node_index].task_no = t;
}

void gblnet_manager_message_setup() {
  if (gblnet_manager_task_no != TASK_NONE) return;
  const TASKHDL t = exec_task_assign();
  if (t == TASK_NONE) {
    REPORT_ERROR(RPT_FATAL, "Too many gblnet ports defined");
    return;
  }
  exec_message_setup_ex(t, TRUE, TRUE);
  gblnet_manager_task_no = t;
}

// ---- Connections ----

BOOL gblnet_socket_setup(DWORD ip_address, WORD* socket) {
  char text[32];
  MySnprintf(text, sizeof text, "%u.%u.%u.%u:%u", ip_address >> 24, (ip_address >> 16) & 255, (ip_address >> 8) & 255,
             ip_address & 255, static_cast<unsigned>(GBLNET_PORT));
  WORD h = GBLNET_NO_SOCKET;
  const COMERR r = _TCPIPInstall(0, text, nullptr, 0, 0, &h, 0, __FILE__, __LINE__);
  if (r != 0) {
    if (h != GBLNET_NO_SOCKET && h < COMTCPIP_HANDLES && sock[h].inuse) _TCPIPUninstall2(h, __FILE__, __LINE__);
    if (socket) *socket = GBLNET_NO_SOCKET;
    return FALSE;
  }
  if (socket) *socket = h;
  return TRUE;
}

BOOL _gblnet_node_socket_setup(WORD node_index, WORD socket, BOOL setup, int) {
  if (!gblnet_valid(node_index)) return FALSE;
  GBLNET_NODE& n = gblnet_node[node_index];
  WORD old = GBLNET_NO_SOCKET;
  BOOL result = FALSE;
  {
    NodePair pair(node_index);
    if (!setup) return n.socket != GBLNET_NO_SOCKET ? TRUE : FALSE;
    if (socket == GBLNET_NO_SOCKET) {
      if (!gblnet_has_address(n.ip_address)) return FALSE;
      if (n.socket == GBLNET_NO_SOCKET) {
        WORD h = GBLNET_NO_SOCKET;
        if (gblnet_socket_setup(n.ip_address, &h)) {
          n.socket = h;
          gblnet_rx_reset(node_index);
        }
      }
      return n.socket != GBLNET_NO_SOCKET ? TRUE : FALSE;
    }
    if (!gblnet_has_address(n.ip_address)) {
      REPORT_ERROR(RPT_SOFTWARE, "");
      return FALSE;
    }
    old = n.socket;
    n.socket = socket;
    if (old != socket) gblnet_rx_reset(node_index);
  }
  if (old != GBLNET_NO_SOCKET && old != socket) gblnet_socket_remove(old);
  return result;
}

BOOL _gblnet_node_socket_remove(WORD node_index, const char* cfile, int line) {
  if (!gblnet_valid(node_index)) return FALSE;
  GBLNET_NODE& n = gblnet_node[node_index];
  WORD old;
  {
    NodePair pair(node_index);
    old = n.socket;
    n.socket = GBLNET_NO_SOCKET;
    gblnet_rx_reset(node_index);
  }
  if (old == GBLNET_NO_SOCKET) return FALSE;
  _gblnet_socket_remove(old, cfile, line);
  return TRUE;
}

void _gblnet_socket_remove(WORD socket, const char* cfile, int line) {
  if (socket == GBLNET_NO_SOCKET) return;
  if (gblnet_debug(0)) {
    const char* host = socket < COMTCPIP_HANDLES ? TCPIPgetHostname(socket) : nullptr;
    dbg_printf("\nGLBNET:%s: %s-%d %s ", host ? host : "?", base_name(cfile ? cfile : ""), line, "socket removed");
  }
  _TCPIPUninstall(socket, cfile, line);
}

// ---- Comm-LED link, dump, debug ----

void _gblnet_comled_check(WORD node_index, int) {
  if (!gblnet_valid(node_index)) return;
  GBLNET_NODE& n = gblnet_node[node_index];
  WORD drop = GBLNET_NO_COMLED;
  {
    NodePair pair(node_index);
    if (n.socket != GBLNET_NO_SOCKET && n.comled_handle == GBLNET_NO_COMLED) {
      const WORD h = _comled_register3(kCommModelQmxNode, 0, kComledTimeout, n.ip_address, node_index, "VIDIRU2",
                                       __FILE__, __LINE__);
      // No link when the LED layer has none to give.
      if (h < COMLED_HANDLES) {
        n.comled_handle = h;
        ++gblnet_debug_event[node_index][57];
      }
    } else if (n.socket == GBLNET_NO_SOCKET && n.comled_handle != GBLNET_NO_COMLED) {
      drop = n.comled_handle;
      n.comled_handle = GBLNET_NO_COMLED;
      ++gblnet_debug_event[node_index][58];
    }
  }
  if (drop != GBLNET_NO_COMLED) comled_unregister(drop);
}

WORD gblnet_dump_node(WORD, WORD index, char* output_buffer, WORD output_buffer_size) {
  if (!output_buffer || output_buffer_size == 0) return 0;
  output_buffer[0] = '\0';
  if (!gblnet_valid(index)) return 0;
  const GBLNET_NODE& n = gblnet_node[index];
  const char* state;
  if (n.client_node)
    state = n.clnt_rsc_list.count ? "(has resources)" : "(no resources) ";
  else
    state = n.srvr_opu_list.count ? "(has outputs)  " : "(no outputs)   ";
  // Made whole in a line of its own, then cut to the caller's buffer.
  char line[96];
  int len = MySnprintf(line, sizeof line, "%02u:%s %s skt=%05u %s ", static_cast<unsigned>(index),
                       n.client_node ? "Client" : "Server", n.ip_address_string, static_cast<unsigned>(n.socket), state);
  if (len < 0) len = 0;
  const size_t used = static_cast<size_t>(len);
  if (n.comled_handle == GBLNET_NO_COMLED)
    MySnprintf(line + used, sizeof line - used, "comm=NONE     ");
  else
    MySnprintf(line + used, sizeof line - used, "comm=%02u,%05ld ", static_cast<unsigned>(n.comled_handle),
               static_cast<long>(comled_debug_get_timer(n.comled_handle)));
  const size_t total = strnlen(line, sizeof line);
  const size_t keep = total < output_buffer_size ? total : output_buffer_size - 1u;
  memcpy(output_buffer, line, keep);
  output_buffer[keep] = '\0';
  return static_cast<WORD>(keep);
}

void dbg_print_message(const char* s, WORD node_index, const BYTE* buffer, WORD length) {
  if (!gblnet_debug_node(node_index, 0) || !buffer) return;
  EnterCriticalSection(&gblnet_cs_debug);
  dbg_printf("\nGBLNET(%02d):%s: %s: ", node_index, gblnet_valid(node_index) ? gblnet_node[node_index].ip_address_string : "",
             s ? s : "");
  for (WORD i = 0; i < length; ++i) {
    if (buffer[i] == 0)
      dbg_printf("<0>");
    else
      dbg_printf("%c", buffer[i]);
  }
  LeaveCriticalSection(&gblnet_cs_debug);
}
