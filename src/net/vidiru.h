// The unit-to-unit network's node table: one record per unit this unit knows on the
// network (itself included), its settings, the node list that threads through the
// records in creation order, and the lookups and changes the address records, the
// consoles and the connection tasks use.
//
// Two numbers name a unit: the node index (slot 0-55 of `vidiru_node`) and the unit id
// (its configured interface number 0-55). 56 means "none" for both. Addresses are
// DWORDs with the first octet in the top byte; 0xFFFFFFFF marks a cleared node, 0 a
// node without address.
//
// Locking: `rws_remote_update` (level 113, exclusive and recursive) guards the table,
// the node list and every node queue; each node's `cs` guards its handlers and state
// and is taken inside it. The list operations and the dumps do not lock: their
// callers hold the lock (the dumps' callers hold the port lock).
#pragma once

#include <atomic>
#include <mutex>

#include "exec/exec.h"
#include "exec/handle.h"

#include "exec/rws.h"
#include "queue/queue.h"
#include "qmx_types.h"

constexpr WORD VIDIRU_NODES = 56;      // table size, and "no node" / "no id"
constexpr WORD VIDIRU_NO_NODE = 56;
constexpr WORD VIDIRU_NO_ID = 56;
constexpr DWORD VIDIRU_CLEARED_IP = 0xFFFFFFFF;
constexpr WORD VIDIRU_NO_SOCKET = 0xFFFF;
constexpr WORD VIDIRU_NO_TASK = 256;
constexpr WORD VIDIRU_TCPIP_BUFFER_BYTES = 330;
constexpr LONG VIDIRU_OLD_IP_AGE_MS = 30000;

// A network buffer: one queued message of the unit network (pool `tcpip_buffer`).
struct TCPIP_BUFFER {
  WORD length;
  BYTE buffer[VIDIRU_TCPIP_BUFFER_BYTES];
};
static_assert(sizeof(TCPIP_BUFFER) == 332);

struct VIDIRU_HDLR {
  WORD socket;   // VIDIRU_NO_SOCKET none
  WORD task_no;  // VIDIRU_NO_TASK none
};

// Links of the node list: node indices, 56 = none.
struct VIDIRU_LINK {
  WORD next;
  WORD prev;
};

enum VIDIRU_NODE_STATE : int { NDS_IDLE = 0, NDS_START = 1, NDS_RUN = 2, NDS_RESET = 3, NDS_SHUTDOWN = 4 };
enum VIDIRU_CFGRQ : int { CFGRQ_IDLE = 0, CFGRQ_REQ = 1, CFGRQ_DONE = 2 };

// The node's request flags. Several tasks set and clear them without the node lock
// (the receive task, shutdown requests, address changes, the transmit task), so each
// flag is an atomic of its own: a change to one never loses a change to another.
// `con` is the null period's alternating counter (1, 0, 1, 0 ...).
struct VIDIRU_REQUEST_FLAG {
  std::atomic<bool> xpt, sig, sdr, hlo, ded, kil;
  std::atomic<int> con;
  std::atomic<bool> ers, rst, orq, txr, rxr;
  // Clears every flag; `keep_refresh` keeps rst and orq (a freed record keeps them).
  void clear(bool keep_refresh) {
    for (std::atomic<bool>* f : {&xpt, &sig, &sdr, &hlo, &ded, &kil, &ers, &txr, &rxr}) f->store(false);
    con.store(0);
    if (!keep_refresh) {
      rst.store(false);
      orq.store(false);
    }
  }
  // A shutdown of the node is under way.
  bool shutting_down() const { return ers.load() || kil.load() || ded.load(); }
};

// One peer unit. The queues: msg_queue and dimsg_queue hold `tcpip_buffer` indices
// (16-bit queue), xpt_queue and orq_queue router-output indices (16-bit queue),
// sdr_queue status-device indices (32-bit queue nodes: an SDVIDX is a DWORD).
struct VIDIRU_NODE {
  WORD id;
  DWORD cur_ip_address;
  VIDIRU_HDLR txhdlr;
  VIDIRU_HDLR rxhdlr;
  VIDIRU_LINK ip_list;
  QUEUE_START msg_queue;
  QUEUE_START xpt_queue;
  QUEUE_START sdr_queue;
  QUEUE_START orq_queue;
  QUEUE_START dimsg_queue;
  WORD msg_queue_count, xpt_queue_count, sdr_queue_count, orq_queue_count, dimsg_queue_count;
  LONG ck_elapsed, ck_gtick;
  WORD qmxcona_txbuf;  // 0xFFFF none; owned by the serial console
  BOOL new_node;
  BOOL client;
  BOOL cfg_transfer_done;
  BOOL cfg_transfer_permitted;
  BOOL console_configuring;
  BOOL console_online;
  WORD console_detected;
  WORD comled_handle;
  VIDIRU_REQUEST_FLAG request_flag;
  WORD new_socket;
  std::atomic<int> reply_request;  // changed under cs; read by the transmit pass
  CRITICAL_SECTION cs;  // level 114: handlers, new_socket, reply_request, state (VIDIRU_NODE_LOCK)
  VIDIRU_NODE_STATE state;
  VIDIRU_CFGRQ cfg_refresh_state;
  LONG offline_timer, offline_timer_gtick;
  LONG txmsg_period, txmsg_count, txmsg_gtick;
  BYTE txmsg_buffer[512];
  WORD txmsg_put;
  MAILBOX update_wait;      // wakes the transmit task (counts up to 3 posts)
  MAILBOX kick_reply_wait;  // the client came after a kick (server role; up to 3)
};

// Holds a node's lock `cs` (level 114, recursive) for its scope. The node locks are
// set up on first use, so a lock taken before vidiru_init still exists.
class VIDIRU_NODE_LOCK {
 public:
  explicit VIDIRU_NODE_LOCK(VIDIRU_NODE& node);
  ~VIDIRU_NODE_LOCK();
  VIDIRU_NODE_LOCK(const VIDIRU_NODE_LOCK&) = delete;
  VIDIRU_NODE_LOCK& operator=(const VIDIRU_NODE_LOCK&) = delete;

 private:
  VIDIRU_NODE& node_;
};

struct VIDIRU_NODE_OLD_IP_ADDRESS {
  WORD node;
  DWORD ip_address;  // VIDIRU_CLEARED_IP none
  LONG opia_elapsed;
  LONG opia_gtick;
};

// The node list and the free list.
struct VIDIRU_LIST {
  WORD start;  // 56 empty
  WORD end;
};

// One entry of vidiru_node_getlist.
struct ZEZ_IDIP {
  BYTE id;
  DWORD address;
  WORD state;
};

enum MYNODECODE : WORD { NODEUNKNOWN = 0, NODEMINE = 1, NODENOTMINE = 2 };
enum MYIPCODE : WORD { IPUNKNOWN = 0, IPMINE = 1, IPNOTMINE = 2 };

extern VIDIRU_NODE vidiru_node[VIDIRU_NODES];
extern WORD vidiru_nodefreelist[VIDIRU_NODES];
extern WORD vidiru_nodetop;
extern VIDIRU_LIST vidiru_ip_list;
extern VIDIRU_NODE_OLD_IP_ADDRESS vidiru_node_old_ip_address[VIDIRU_NODES];
extern WORD number_vidiru_node_old_ip_address;
extern WORD vidiru_local_node;
extern RW_SEMAPHORE rws_remote_update;

// ---- Start-up ----

// Sets up the lock, clears every node, fills the free list (55 .. 0), empties the node
// list and the old-address table. TRUE.
BOOL vidiru_init();

// ---- Lookup (all take rws_remote_update themselves) ----

WORD vidiru_node_find(DWORD ip_address);          // node index, 56 none
WORD vidiru_node_find_str(const char* ipaddress);  // the same for 8 hex characters
WORD vidiru_node_id_find(DWORD ip_address);        // unit id, 56 none
// The node whose old-address entry holds the address (0 and all ones never match); 56.
WORD vidiru_node_find_with_old_ip_address(DWORD ip_address);
MYNODECODE is_my_node(WORD qmxnode);
MYIPCODE is_my_ip_address(DWORD ip_address);
WORD vidiru_get_local_node();
// The unit id and address of a node through the out-parameters given; FALSE for an
// index above 55.
BOOL vidiru_node_address(WORD qmxnode, WORD* qmx_id, DWORD* ip_address);
BOOL vidiru_partner(WORD qmxnode);
void vidiru_ip_address_properties(DWORD ip_address, BOOL* local, BOOL* qmxnet);
BOOL vidiru_new_node(WORD qmxnode, BOOL value);  // previous flag
WORD vidiru_IP_report_status(WORD qmxnode);      // qmxcona_txbuf, 0xFFFF none
void vidiru_IP_report_start(WORD qmxnode, WORD txbuf);
WORD vidiru_dump_node_id(WORD qmxnode);

// ---- Change ----

WORD _vidiru_node_assign(WORD new_qmx_id, DWORD new_ip_address, DWORD old_ip_address, const char* cfile, int line);
void vidiru_node_rename(WORD id, DWORD new_ip_address, DWORD old_ip_address);
WORD vidiru_local_node_assign(WORD new_qmx_id, DWORD new_ip_address);
WORD vidiru_node_id_assign(WORD new_qmx_id, DWORD ip_address);
WORD _vidiru_node_id_set(WORD qmxnode, WORD new_qmx_id, const char* cfile, int line);
WORD _vidiru_node_id_reset(WORD qmxnode, const char* cfile, int line);
WORD _vidiru_node_create(WORD qmx_id, int line);
void vidiru_node_delete(WORD qmxnode);
void vidiru_node_remove(DWORD ip_address);
void vidiru_node_clear(WORD qmxnode);
void vidiru_node_restart(WORD qmxnode);
// Takes the oldest entry off one of the node's queues (a QUEUE_START of that node's
// record) and releases it without sending; FALSE when it was empty. Caller holds
// rws_remote_update.
bool vidiru_queue_drop_oldest(WORD qmxnode, QUEUE_START* queue);
void vidiru_node_reset();
void vidiru_local_node_setup();
void vidiru_local_node_check();
void vidiru_local_id_update(WORD new_qmx_id);
void vidiru_socket_update(DWORD new_ip_address, DWORD old_ip_address);
void vidiru_local_IP_address_change();
// Ages the old-address entries: an entry older than 30,000 ms on the area's clock goes.
void vidiru_old_ip_address_age();

// ---- Connection (vidiru_conn.h has the connection tasks) ----
// Installs the listening server on port 10000 when needed and gives every peer node of
// the list its transmit and receive tasks.
void _vidiru_connect(const char* cfile, int line);
// The unit network's port lock (held by the local node set-up and the address files).
void _vidiru_port_lock(int line);
void _vidiru_port_unlock(int line);

// ---- Local addresses ----

// Address of network device 0-3 (first octet in the top byte); all ones without
// TCP/IP, for a device past the count, or one without handle or configuration.
DWORD _vidiru_get_local_IPDW(int network_device);
// The next device's address on each call (device 0 when firstcall); 0 after the last;
// all ones on an error.
DWORD vidiru_get_all_local_IPDW(BOOL firstcall);
// "address mask" of the current network device within buffer_size; its length.
int vidiru_get_local_IP(char* dst, WORD buffer_size);
// The unit network's own address (the unit-network device).
DWORD vidiru_local_ipdw();

// ---- Lists and dumps ----

WORD vidiru_node_getlist(ZEZ_IDIP* list, BOOL check_ip);
WORD vidiru_node_dump_output(char* buffer, WORD buffersize, WORD qmxnode, WORD format);
WORD vidiru_node_dump(char* buffer, WORD buffersize, WORD* qmxnode, unsigned nitems, ...);
WORD vidiru_node_dump2(char* buffer, WORD buffersize, WORD* qmxnode, WORD* next, unsigned nitems, ...);
// vidiru_node_dump2 with format 4: the row the address files walk with.
WORD vidiru_node_dump2_record(char* buffer, WORD size, WORD* node, WORD* next);

// ---- Node lists (callers hold rws_remote_update) ----

void vidiru_nodelist_queue_before(VIDIRU_NODE* qptr, WORD new_member, WORD queue_member, WORD* start, WORD* end);
void vidiru_nodelist_queue_after(VIDIRU_NODE* qptr, WORD new_member, WORD queue_member, WORD* start, WORD* end);
void vidiru_nodelist_unqueue(VIDIRU_NODE* qptr, WORD queue_member, WORD* start, WORD* end);
WORD vidiru_nodelist_queue_forward(VIDIRU_NODE* qptr, WORD queue_member);
WORD vidiru_nodelist_queue_reverse(VIDIRU_NODE* qptr, WORD queue_member);
// One step over the node list (56 starts at the head); FALSE on an empty list.
BOOL vidiru_node_info(WORD* qmx_id, DWORD* ipaddress, WORD qmxnode, WORD* next);
