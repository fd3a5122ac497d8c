// The unit network's connections and traffic: the two TCP connections of each pair of
// units on port 10000 and the tasks that build, watch, reset and end them, the message
// frame and its sending primitives, the transmit pass that decides what a peer gets
// next, and the assembly and dispatch of what it sends.
//
// Roles: of two units the one with the lower address is the client. The client opens
// both connections to the server's port 10000: its transmit connection ("ZSOCK?CLIENTTX"
// + id) and then the server's transmit connection ("ZSOCK?SERVERTX" + id). Each unit
// writes payload only on its transmit connection and reads only on its receive one.
// A server whose client has not come for 15 s kicks it ("ZCLNTCFG?" + id).
//
// Frame: printable ASCII ended by ETX (0x03); control messages of the network begin
// with "Z"; configuration and replication messages keep their mnemonics.
//
// Tasks per peer node: a transmit task (client or server role) and a receive task. The
// transmit pass (vidiru_transmit_process) runs only in the node's transmit task; the
// coalescing buffer, the workspace and the hook belong to it. Received messages are
// dispatched in the receive task.
//
// Locks: rws_remote_update (level 113) is always taken before a node's cs (114); no
// task holds cs while it restarts the queues, waits or sends. The request flags are
// atomics of their own (vidiru.h).
//
// Every wait of these tasks goes through the clock seam (vidiru_time.h); socket
// time-outs are the TCP layer's.
#pragma once

#include "comm/tcpip/comerr.h"
#include "config/cfg_transfer.h"
#include "net/vidiru.h"
#include "qmx_types.h"

constexpr WORD VIDIRU_PORT = 10000;
constexpr char VIDIRU_ETX = 0x03;
constexpr WORD VIDIRU_TXBUFFER_BYTES = 512;   // the coalescing buffer
constexpr WORD VIDIRU_RX_BUFFER_BYTES = 2048;  // receive assembly, ETX included
constexpr WORD VIDIRU_HANDSHAKE_LIMIT = 321;   // assembly limit of the handshake reads
constexpr DWORD VIDIRU_SEND_TIMEOUT = 3000;
constexpr WORD VIDIRU_REFRESH_DONE = 0x2000;   // a refresh's cursor passed its last item
constexpr WORD VIDIRU_QUEUE_LIMIT = 200;       // entries of a running node's queue
constexpr LONG VIDIRU_OFFLINE_LIMIT_MS = 900000;

// Server callback events (the TCP layer's).
constexpr WORD VIDIRU_EVT_ACCEPTED = 0;
constexpr WORD VIDIRU_EVT_PEERCLOSED = 4;

// Rows of vidiru_event this module counts.
enum VIDIRU_EVENT_ROW : WORD {
  VEV_NULLMSG_RX = 0,
  VEV_MSG_TX = 1,
  VEV_DO_RX = 2,
  VEV_DQ_RX = 3,
  VEV_SR_XFER = 4,
  VEV_SG_RX = 5,
  VEV_CF_RX = 6,
  VEV_DO_TX = 7,
  VEV_NULLMSG_TX = 9,
  VEV_SR_TX = 10,
  VEV_VC_RX = 13,
};

// Path counters of vidiru_debug_event (bytes 0 ..): which way the transmit pass and
// the receive dispatch went for the node(s) vidiru_debug_channel selects.
enum VIDIRU_PATH : WORD {
  VPATH_PASS = 0,          // a transmit pass with a transmit connection
  VPATH_PROBE = 1,         // a liveness probe ("ZHELLO?") sent
  VPATH_HELLO_REPLY = 2,   // "ZHELLO!" sent
  VPATH_DIMSG = 3,         // an address message taken
  VPATH_XPT = 4,           // a crosspoint report taken
  VPATH_CONSOLE = 5,       // a console-state announcement
  VPATH_XPT_REFRESH = 6,
  VPATH_ORQ_REFRESH = 7,
  VPATH_SIG_REFRESH = 8,
  VPATH_SDR_REFRESH = 9,
  VPATH_GENERAL = 10,      // a general message taken
  VPATH_SDR = 11,          // a status report taken
  VPATH_TRANSFER = 12,     // a record-file transfer step
  VPATH_IDLE = 13,         // nothing to send
  VPATH_NULL_PERIOD = 14,  // a null-period status message
  VPATH_TX_FAIL = 15,      // a transmit failure
  VPATH_RECEIVED = 16,     // a non-empty message received
};

// The transmit task's workspace: refresh cursors, the record-transfer cursor and the
// timers of the pass. Owned by one transmit task.
struct TX_WORKSPACE {
  MEMIDX output_index;
  SDVIDX statdev_index;
  MEMIDX signal_index;
  WORD cfg_record_no;
  WORD cfg_mtype;  // CFG_TRANSFER_START: start from the first message type
  LONG console_wait, console_wait_gtick;
  LONG transfer_delay, gtick;
  LONG null_message_delay, null_message_gtick;
  LONG console_message_check, console_message_gtick;
};

// Receive assembly: bytes of successive reads are joined here until an ETX.
struct VIDIRU_RX_ASSEMBLY {
  char buffer[VIDIRU_RX_BUFFER_BYTES];
  WORD put;
};

// ---- Module state ----
extern WORD vidiru_server_socket;                 // the listening handle, 0xFFFF none
extern char local_ip_address[80];                 // "address mask" of the unit network, "?" none
// vidiru_backup_xpt_update_enable and vidiru_orq_enable: system/option_globals.h.
extern WORD vidiru_debug_channel;                 // node whose traffic is dumped; 255 all
extern BOOL vidiru_debug_dump;                    // message dumps on the debug output (FALSE)

// Counts one path of the node in vidiru_debug_event when vidiru_debug_channel selects
// it (255 selects every node); the counters wrap.
void vidiru_debug_path(VIDIRU_PATH path, WORD qmxnode);
// Copies the node's cfg_transfer_permitted and state into vidiru_debug_event (bytes
// 288 and 304 + node mod 16). The caller holds the node lock.
void vidiru_debug_node_state(WORD qmxnode);

// ---- Start-up and connecting ----

// The connection side of vidiru_init: the server handle none, the local address text.
void vidiru_conn_init();
// Gives the node its receive and transmit tasks when it lacks them; nothing for a node
// without address. Chooses the role: a peer address above my_ip_address makes this
// unit the client.
void vidiru_task_setup(WORD qmxnode, DWORD my_ip_address);
// The listening server's callback: event 0 with a newly accepted handle, 4 when an
// accepted connection was closed by its peer, others on failures (never closes the
// listening handle).
void vidiru_server_callback(WORD socket, WORD event_code);
// Task entries; the argument carries the node index.
DWORD vidiru_client_transmit_task(void* ptr);
DWORD vidiru_server_transmit_task(void* ptr);
DWORD vidiru_receive_task(void* ptr);
// A client handle to ip_address:10000 (connected by its first send); 0 or the TCP
// layer's error.
COMERR vidiru_socket_setup(DWORD ip_address, WORD mode, WORD* socket);
void _vidiru_socket_remove(WORD socket, const char* cfile, int line);
#define vidiru_socket_remove(s) _vidiru_socket_remove((s), __FILE__, __LINE__)
void vidiru_post_tx_task(WORD qmxnode);
void vidiru_post_client_kick(WORD qmxnode);
// The configuration console of this unit came online: the next three transmit passes
// of every peer node announce it.
void vidiru_console_online_detect();
void vidiru_prelock();
void vidiru_unprelock();
// Resets the node's transmit connection (the TCP layer reconnects on the next send).
void vidiru_reset(WORD qmxnode);
void vidiru_test();

// ---- Sending ----

// Writes one message now on the handle. 0 sent (also without TCP/IP, or for handle
// 0xFFFF, which is reported); otherwise the TCP layer's error.
COMERR _vidiru_send_message(WORD socket, WORD qmxnode, const char* message, WORD message_length, DWORD timeout,
                            const char* cfile, int line);
#define vidiru_send_message(s, n, m, l, t) _vidiru_send_message((s), (n), (m), (l), (t), __FILE__, __LINE__)
// Appends to the node's 512-byte coalescing buffer (a NULL message flushes it). Held
// bytes go first when the message would not fit. *flushed (may be NULL): the buffer was
// sent. The result of that send, 0 when nothing was sent. A socket other than the node's
// transmit connection, a time-out other than 3,000 ms or a held count of 512 or more is
// a FATAL consistency report.
COMERR _vidiru_write_txbuffer(WORD socket, WORD qmxnode, const char* message, WORD message_length, DWORD timeout,
                              BOOL* flushed, const char* cfile, int line);
#define vidiru_write_txbuffer(s, n, m, l, t, f) _vidiru_write_txbuffer((s), (n), (m), (l), (t), (f), __FILE__, __LINE__)
// Sends and empties the node's buffer; 0.
COMERR vidiru_send_txbuffer(WORD socket, WORD qmxnode);

// ---- The transmit pass ----

// One pass: handles the first item of the fixed order that has work. FALSE when the
// node has no transmit connection. Sets *call_interval (ms before the next pass unless
// the task is woken).
BOOL vidiru_transmit_process(WORD qmxnode, CFGTFR_HOOK* hook, TX_WORKSPACE* ws, DWORD* call_interval);
// A (re)started node: full refreshes requested, transfer state cleared, timers fresh,
// a record transfer no sooner than 20 s on.
void _vidiru_transmit_process_restart(WORD qmxnode, CFGTFR_HOOK* hook, TX_WORKSPACE* ws, int line);
#define vidiru_transmit_process_restart(n, h, w) _vidiru_transmit_process_restart((n), (h), (w), __LINE__)
void vidiru_transmit_refresh_restart(WORD qmxnode, TX_WORKSPACE* ws);
// The record-file reader's keep-alive: "ZNULL" once a second of skipping.
void qmxmsg_dummy_hook(CFGTFR_HOOK* hook);
// Called right after an append to one of the node's queues (caller holds
// rws_remote_update): keeps a running node's queue at 200 and, after 15 minutes not
// running, lets each new entry push out the oldest.
void vidiru_queue_check(const char* str, WORD qmxnode, WORD* start, WORD* end, WORD* queue_count);

// ---- Receiving ----

// Joins one read's bytes to the assembly and dispatches every ETX-ended message. The
// count of recognised messages. Bytes past a full buffer are reported ("local tcpip
// buffer overrun") and dropped; assembly then restarts.
WORD vidiru_receive_bytes(WORD qmxnode, VIDIRU_RX_ASSEMBLY* rx, const BYTE* data, WORD length);
// One message (ETX not included): control messages, then vidiru_receive_process. 1
// when recognised (reply_request becomes -1), else 0.
WORD vidiru_receive_message(WORD qmxnode, const char* message, WORD length);
// Dispatch of one message by its leading text; 1 recognised, 0 not.
WORD vidiru_receive_process(WORD qmxnode, const char* local_buffer, WORD message_length);

// ---- Update-queue operations the pass calls (the update queues provide them) ----
WORD vidiru_dimsg_update_execute(WORD qmxnode, char* buffer, WORD size);
WORD vidiru_xpt_update_execute(WORD qmxnode, char* buffer, WORD size);
WORD vidiru_msg_update_execute(WORD qmxnode, char* buffer, WORD size);
WORD vidiru_sdr_update_execute(WORD qmxnode, char* buffer, WORD size);
WORD vidiru_xpt_update_refresh(WORD qmxnode, MEMIDX* output_index);
WORD vidiru_xpt_background_refresh(WORD qmxnode, MEMIDX* output_index);
WORD vidiru_signal_update_refresh(WORD qmxnode, MEMIDX* signal_index);
WORD vidiru_sdr_update_refresh(WORD qmxnode, SDVIDX* statdev_index);
WORD vidiru_output_request_refresh(WORD qmxnode, MEMIDX* output_index);
void vidiru_output_request_transmit();
// Where the transmit pass takes its items from: the queue operations above and the
// record-file reader, unless a test puts queues and records of its own here.
struct VIDIRU_PASS_OPS {
  decltype(&vidiru_dimsg_update_execute) dimsg_execute;
  decltype(&vidiru_xpt_update_execute) xpt_execute;
  decltype(&vidiru_msg_update_execute) msg_execute;
  decltype(&vidiru_sdr_update_execute) sdr_execute;
  decltype(&vidiru_xpt_update_refresh) xpt_refresh;
  decltype(&vidiru_xpt_background_refresh) xpt_background_refresh;
  decltype(&vidiru_signal_update_refresh) signal_refresh;
  decltype(&vidiru_sdr_update_refresh) sdr_refresh;
  decltype(&vidiru_output_request_refresh) output_request_refresh;
  decltype(&cfg_file_transfer) file_transfer;
};
extern VIDIRU_PASS_OPS vidiru_pass_ops;

// Local shutdown of every peer ("ZKILL"). The web-user refresh of the partners that a
// client's new run asks for: vidiru_update.h.
void vidiru_local_netdevice_shutdown();
