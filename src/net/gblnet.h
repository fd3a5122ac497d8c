// Router-resource sharing between units (TCP port 10004): the node table, node
// definitions, task messages and posting, connections, comm-LED links and dumps
// (gblnet.cpp); router events, router ownership and the start-up hold-off
// (gblnet_own.cpp); the manager, client and server tasks (gblnet_task.cpp).
//
// Every peer address can be a client node (this unit uses routers the peer owns; made
// from the network definition file) and a server node (the peer uses this unit's
// routers; made when its connection is accepted). Node 64 means "no node".
//
// Locks, always in rising level: the global pair rws_gblnet[0..1] (68, 69) guards the
// pending list, every node's four lists and the Router's sharing fields; a node's
// pair (70, 71) its address, socket, task and flags. The lock user (`lockusr`) picks
// the member of a pair: 0 the manager, 1 a node task.
//
// Task messages are EXECMSG_DEVICE_EVENT bodies of WORDs: word 0 the word count
// (itself included), word 1 the event code, then its arguments.
#pragma once

#include <vector>

#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/rws.h"
#include "qmx_types.h"
#include "queue/queuebm.h"
#include "queue/queuebmx.h"
#include "router/router.h"

constexpr WORD GBLNET_NODES = 64;
constexpr WORD GBLNET_NO_NODE = 64;
constexpr WORD GBLNET_NO_SOCKET = 0xFFFF;
constexpr WORD GBLNET_NO_COMLED = 0xFFFF;
constexpr DWORD GBLNET_CLEARED_IP = 0xFFFFFFFF;
constexpr DWORD GBLNET_UNBOUND = 0xFFFFFFFF;
constexpr WORD GBLNET_PORT = 10004;
constexpr WORD GBLNET_TXBUFFER_BYTES = 2048;
constexpr LONG GBLNET_MSG_EXPIRY_MS = 180000;
constexpr WORD GBLNET_DEBUG_FLAG = 34;
constexpr WORD GBLNET_DEBUG_COUNTERS = 80;

// Event codes beside the Router's own (router/router.h: 1-4, 6, 7).
constexpr WORD GBLEVT_ROUTER_STARTUP = 0;
constexpr WORD GBLEVT_OUTPUT_DELETE = 5;
constexpr WORD GBLEVT_CLIENT_RSCREQ = 8;
constexpr WORD GBLEVT_CLIENT_RSCDEL = 9;
constexpr WORD GBLEVT_DEL_RESOURCE = 10;
constexpr WORD GBLEVT_NEW_RESOURCE = 11;
constexpr WORD GBLEVT_NEW_LOCAL_RESOURCE = 12;
constexpr WORD GBLEVT_CHG_RESOURCE = 13;
constexpr WORD GBLEVT_CLIENT_RSCNUL = 14;
constexpr WORD GBLEVT_CLNTDEF = 15;
constexpr WORD GBLEVT_SRVRDEF = 16;
constexpr WORD GBLEVT_SRQLIST = 17;
constexpr WORD GBLEVT_NUMEVT = 18;

struct GBLNET_NODE {
  DWORD ip_address;            // GBLNET_CLEARED_IP: cleared node
  char ip_address_string[16];  // "%d.%d.%d.%d", empty when cleared
  WORD task_no;                // TASK_NONE none
  WORD socket;                 // GBLNET_NO_SOCKET none
  WORD comled_handle;          // GBLNET_NO_COMLED none
  QUEUEBM_START clnt_rsc_list;  // client: routers this peer hosts for this unit
  QUEUEBM_START clnt_srq_list;  // client: outputs asked for and not yet granted
  QUEUEBM_START srvr_opu_list;  // server: this unit's outputs the peer subscribed to
  QUEUEBM_START srvr_urq_list;  // server: subscribed outputs whose status is still due once
  BOOL client_node;
  BYTE txmsg_buffer[GBLNET_TXBUFFER_BYTES];
  WORD txmsg_put;
  RW_SEMAPHORE rws_gblnet[2];  // "rws_gblnet0[n]" 70, "rws_gblnet1[n]" 71
  DWORD ThreadID;              // client task's thread; GBLNET_UNBOUND
  WORD flag_startup;
  WORD flag_reset;
};

extern GBLNET_NODE gblnet_node[GBLNET_NODES];
extern WORD gblnet_nodefreelist[GBLNET_NODES];
extern WORD gblnet_nodetop;
extern QUEUEBMX_START gblnet_client_nodelist;
extern QUEUEBMX_START gblnet_server_nodelist;
extern QUEUEBM_START gblnet_pending_resource_list;
extern RW_SEMAPHORE rws_gblnet[2];
extern WORD gblnet_server_socket;
extern WORD gblnet_manager_task_no;
extern DWORD gblnet_manager_ThreadID;
extern LONG gblnet_startup;
extern const char* const gblnet_event_name[GBLEVT_NUMEVT];
extern BYTE gblnet_debug_event[GBLNET_NODES][GBLNET_DEBUG_COUNTERS];
extern BYTE gblnet_debug_mgr_event[GBLNET_DEBUG_COUNTERS];

// ---- Set-up and definition ----

void gblnet_init();
void gblnet_node_clear(WORD node_index);
BOOL gblnet_setup();
// The network definition file's callback: p1 is the peer's address.
void gblnet_clnt_define(WORD line, const char* str1, const char* str2, DWORD p1, DWORD p2, DWORD p3);
void gblnet_clnt_define_execute(WORD lockusr, DWORD ip_address);
void gblnet_server_callback(WORD socket, WORD event_code);
void gblnet_srvr_define(DWORD ip, WORD socket);
void gblnet_srvr_define_execute(WORD lockusr, DWORD ip_address, WORD socket);
WORD gblnet_node_find(WORD lockusr, QUEUEBMX_START* nodelist, DWORD ip_address, BOOL client);
WORD gblnet_find_next_client(WORD lockusr, WORD current_client);
// The unit's own address on the network device chosen for router sharing.
DWORD gblnet_local_ipdw();

// ---- Posting ----

void gblnet_manager_task_post(WORD count, const WORD* message);
void gblnet_node_task_post(WORD node_index, WORD count, const WORD* message);
void gblnet_node_task_general_post(WORD lockusr, QUEUEBMX_START* nodelist, WORD count, const WORD* message);
void gblnet_client_task_list_post(WORD lockusr, WORD count, const WORD* message);
void gblnet_server_task_list_post(WORD lockusr, WORD count, const WORD* message);
void gblnet_resource_general_request_send(WORD lockusr);
void gblnet_status_update_server(MEMIDX output_index, WORD node_index);
void gblnet_node_message_setup(WORD node_index);
void gblnet_manager_message_setup();

// ---- Connections ----

BOOL gblnet_socket_setup(DWORD ip_address, WORD* socket);
BOOL _gblnet_node_socket_setup(WORD node_index, WORD socket, BOOL setup, int line);
BOOL _gblnet_node_socket_remove(WORD node_index, const char* cfile, int line);
void _gblnet_socket_remove(WORD socket, const char* cfile, int line);
#define gblnet_node_socket_setup(n, s, setup) _gblnet_node_socket_setup((n), (s), (setup), __LINE__)
#define gblnet_node_socket_remove(n) _gblnet_node_socket_remove((n), __FILE__, __LINE__)
#define gblnet_socket_remove(s) _gblnet_socket_remove((s), __FILE__, __LINE__)

// ---- Comm-LED link, dump, debug ----

void _gblnet_comled_check(WORD node_index, int line);
#define gblnet_comled_check(n) _gblnet_comled_check((n), __LINE__)
// One line for node `index` (below 64) into the buffer; its length.
WORD gblnet_dump_node(WORD dump_port, WORD index, char* output_buffer, WORD output_buffer_size);
void dbg_print_message(const char* s, WORD node_index, const BYTE* buffer, WORD length);
// Debug gating: the flag and a verbosity bit; node lines also the address filter.
bool gblnet_debug(WORD verbosity_bit);
bool gblnet_debug_node(WORD node_index, WORD verbosity_bit);

// Lock helpers: the global lock `lockusr` of the pair, a node's lock of its pair, and
// both members of a pair in order.
void gblnet_global_lock(WORD lockusr);
void gblnet_global_unlock(WORD lockusr);
void gblnet_node_lock(WORD node_index, WORD lockusr);
void gblnet_node_unlock(WORD node_index, WORD lockusr);
class GBLNET_GLOBAL_PAIR {
 public:
  GBLNET_GLOBAL_PAIR();
  ~GBLNET_GLOBAL_PAIR();
  GBLNET_GLOBAL_PAIR(const GBLNET_GLOBAL_PAIR&) = delete;
  GBLNET_GLOBAL_PAIR& operator=(const GBLNET_GLOBAL_PAIR&) = delete;
};

// ---- Router events and ownership (gblnet_own.cpp) ----

void gblnet_event(WORD event, MEMIDX router_index, MEMIDX output_index);
void _gblnet_status_update(MEMIDX router_index, MEMIDX output_index, BOOL change, const char* cfile, int line);
void gblnet_router_defined(MEMIDX router_index);
void gblnet_router_undefined(MEMIDX router_index);
void gblnet_router_subscription_request_single(MEMIDX output_index);
// A router that is implicit, or remote and not static.
BOOL gblnet_remote_resource(MEMIDX router_index);
void gblnet_resource_identify(MEMIDX router_index, WORD node_index);
void gblnet_resource_becomes_local(MEMIDX router_index);
void gblnet_remote_resource_collect();
void gblnet_remote_resource_refresh();
BOOL gblnet_outstanding_resource_check();
WORD gblnet_remote_resource_check();
void gblnet_resource_list_check(WORD node_index);
void gblnet_pending_list_check();
void gblnet_outstanding_resource_dump(WORD node_index);
// The members of a list in order (read once; callers then change the list).
std::vector<WORD> gblnet_list_members(const QUEUEBM_START* list);
// Takes the entry at `place` out of the list when it holds `object`; a different
// entry (or no place) means the stored place and the list disagree: FATAL, nothing
// removed, FALSE.
bool gblnet_list_remove_at(QUEUEBM_START* list, WORD place, WORD object);

// ---- Start-up hold-off (gblnet_own.cpp) ----

enum GBLST_STATE : WORD { GLBST_IDLE = 16, GLBST_DR = 32, GLBST_DRS = 48, GLBST_DRSTART = 64, GLBST_READY = 80 };
enum GBLST_EVENT : WORD {
  GLBEV_INIT = 1,
  GLBEV_POLL = 2,
  GLBEV_DR = 3,
  GLBEV_DRS = 4,
  GLBEV_DRSTART = 5,
  GLBEV_DRSDONE = 6,
};
constexpr WORD GBLNET_HOLDOFF_DEVICES = 8;
constexpr WORD GBLNET_HOLDOFF_EMPTY = 141;  // one past the last comm model

struct GBLNET_HOLDOFF_DEVICE {
  WORD model;
  WORD port_idx;
  BOOL done;
};

extern GBLST_STATE gblnet_startup_state;
extern LONG gblnet_startup_timer;
extern LONG gblnet_startup_error_timer;
extern GBLNET_HOLDOFF_DEVICE gblnet_holdoff_device[GBLNET_HOLDOFF_DEVICES];
extern WORD gblnet_holdoff_device_put;
extern HANDLE gblnet_wait_ctrl;

BOOL gblnet_wait_init();
void gblnet_wait();
void gblnet_wait_start();
void gblnet_wait_end();
// TRUE while node tasks must still wait (the event is not set).
BOOL gblnet_waiting();
void gblnet_holdoff_device_init();
void gblnet_holdoff_device_setup(WORD model, WORD port_idx);
BOOL gblnet_holdoff_device_check(WORD model, WORD port_idx);
BOOL gblnet_startup_event(WORD event, WORD model, WORD port_idx);

// ---- Tasks (gblnet_task.cpp) ----

// The queue waits of the three tasks (exec_message_pend unless replaced; tests step
// the clock seam in theirs), and the seam's time at start-up, from which the node
// tasks count the process's run time.
extern RETURN_CODE (*gblnet_message_pend)(TASKHDL task, WORD* type, void* body, WORD buflen, LONG timeout);
extern DWORD gblnet_process_start;
DWORD gblnet_manager_task(void* user_ptr);
DWORD gblnet_client_task(void* user_ptr);
DWORD gblnet_server_task(void* user_ptr);
