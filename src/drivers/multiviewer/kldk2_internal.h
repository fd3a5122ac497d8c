// Kaleido-K2 / Alto internals shared by the node registry, the wire protocol, the
// variables and the node task.
#pragma once

#include <mutex>
#include <string>

#include "drivers/multiviewer/kldk2.h"
#include "comm/tcpip/comerr.h"
#include "queue/queuedd.h"
#include "statdev/statdev.h"

// One frame of a node. Free while `device_index` is SDVIDX_NULL.
struct KLDK2FRAME {
  SDVIDX device_index;
  MEMIDX frame_loc;          // node in frame_queue; 0xFFFF none
  MEMIDX frame_startup_loc;  // node in frame_startup_queue; 0xFFFF none
  WORD srvnode;              // KLDK2_NODES while free
};

struct KLDK2FRMCTL {
  WORD k2fridxfreelist[KLDK2_FRAMES];  // free frame numbers; the next at [k2fridxtop - 1]
  WORD k2fridxtop;
  KLDK2FRAME* frame;  // KLDK2_FRAMES records while the node exists
  // Entries: the frame's status-device index in the low 32 bits, its number in the high.
  QUEUE_START frame_queue;
  QUEUE_START frame_startup_queue;
  DWORD frame_count;
  MEMIDX next_frame_loc;  // the background refresh's next entry; 0xFFFF from the head
  MEMIDX offline_loc;     // the offline refresh's position; 0xFFFF from the head
};

constexpr TASKHDL KLDK2_NO_TASK = 256;

// One service node. Free while `name` is empty.
struct KLDSERVICENODE {
  char id[KLDK2_ID_SIZE];
  char name[KLDK2_NAME_SIZE];
  DWORD ipaddress;  // first octet in the high byte; 0 none
  WORD socket;      // 0xFFFF closed
  BOOL id_valid;
  WORD comled_handle;  // 0xFFFF none
  KLDK2FRMCTL frmctl;
  std::recursive_mutex rws_servicenode;
  // [0] posting to the task and changing it; [1] the task's wait. [0] first.
  std::recursive_mutex cs_task[2];
  std::mutex cs_msg_term;
  std::mutex cs_startup;
  TASKHDL task_no;  // KLDK2_NO_TASK none
  BOOL alto;
  BOOL kx;
  WORD task_state;
  LONG online_timer;
  LONG gtick2;
  const char* msg_term;  // nullptr: CR
  BYTE evaluation_map[KLDK2_FRAMES / 8];
  SDVIDX sdvalloc_port;  // 0x17FF0FFF none
  WORD sdv_queue_user[4];
  LONG startup_time;
};

constexpr SDVIDX KLDK2_NO_PORT = 0x17FF0FFF;

struct GATEWAY {
  DWORD ipaddress;      // 0 free
  SDVIDX device_index;  // SDVIDX_NULL free
  char name[KLDK2_NAME_SIZE];
};

struct KLDNODETBL {
  WORD interface_no;
  char name[KLDK2_NAME_SIZE];
};

extern KLDSERVICENODE* const kldk2_servicenode;
extern GATEWAY kldk2_gateway[KLDK2_GATEWAYS];
extern WORD kldk2_gateway_count;
extern WORD kld2_highest_servicenode;
extern KLDNODETBL kldk2_servicenode_table[KLDK2_LIST_ENTRIES];
extern KLDNODETBL kldAlto_servicenode_table[KLDK2_LIST_ENTRIES];
extern BOOL kldk2_srvnode_list_found;
extern char kldk2_gateway_list[KLDK2_GATEWAY_LIST_SIZE];

// Seams of the driver: the post to a node's task and the socket read of the receiver.
// Tests record posts and feed reads.
struct KLDK2_SEAMS {
  MEMIDX (*post)(TASKHDL task_no, WORD type, const void* body, WORD length);
  // As TCPIPReceiveBuffer: *size is the capacity on entry and the bytes read on return.
  COMERR (*receive)(WORD socket, BYTE* buffer, WORD* size, DWORD timeout);
  // Takes a task number and starts the node's task (both task sections held); FALSE
  // when no number is free or the task does not start.
  bool (*task_start)(WORD srvnode);
  // The tally engine's evaluation of one device (the offline refresh of the frames).
  WORD (*evaluate)(SDVIDX statdev_index);
  // As TCPIPSendBuffer: *size is the length on entry and the bytes sent on return.
  COMERR (*send)(WORD socket, const BYTE* buffer, WORD* size, DWORD timeout);
};
extern KLDK2_SEAMS kldk2_seams;
extern const KLDK2_SEAMS kldk2_seams_default;

// Reports of the driver (source "kldk2").
void kldk2_report(WORD level, const char* comment, int line);
bool kldk2_simulated();  // debug flag 47, "F - Simulate network"

// ---- Registry (node records and tables) ----

void kldk2_init();
void kldk2_servicenode_init(WORD srvnode);
void kldk2_servicenode_clear(WORD srvnode);
void kldk2_frame_clear(WORD srvnode, WORD frame_no);
SDTYPE kldk2_get_type(const char* name);
// Posts a message to the node's task (index: the frame number for a frame release);
// nothing when the node has no task.
void kldk2_task_message_send(WORD srvnode, WORD type, WORD index, BOOL socket_check);
// Run by the node's task.
BOOL kldk2net_remove_execute(WORD srvnode);
BOOL kldk2frm_remove_execute(WORD srvnode, WORD frame_no);
// The node of a name (first match of 0-255); KLDK2_NODES when none.
WORD kldk2_node_of(const char* name);
// TRUE while the frame of a queue entry still holds the entry's device (node lock held):
// a frame whose removal is on its way to the node's task holds none, and its device and
// index may already be gone.
bool kldk2_frame_held(const KLDK2FRMCTL& fc, DDWORD entry);
// Checks a device of the node against the node's status-device port (consistency
// report on a mismatch).
void kldk2_port_check(const KLDSERVICENODE& node, SDVIDX index);
// Builds the node's wire identity from its address ("%d.%d.%d.%d_0_4_0_0").
void kldk2_node_id_set(WORD srvnode);

// States of a node's task.
enum KLD_TASK_STATE : WORD {
  TSKS_STARTUP = 0,
  TSKS_GETSERVICENODES = 1,
  TSKS_RUNNING = 2,
  TSKS_STOP = 3,
  TSKS_INACTIVE = 4,
};
// Result bits of an evaluation: a message went out, the node answered.
constexpr WORD KLDK2_EVAL_SENT = 1;
constexpr WORD KLDK2_EVAL_ANSWERED = 2;
// Pend results of kldk2_task_pend.
enum : WORD {
  KLDK2_PEND_WOKEN = 0,
  KLDK2_PEND_TIMEOUT = 1,
  KLDK2_PEND_EVALUATE_ALL = 2,
  KLDK2_PEND_RXEVENT = 3,
  KLDK2_PEND_FRAME_REMOVE = 4,
  KLDK2_PEND_NODE_REMOVE = 5,
  KLDK2_PEND_EVALUATE_ONE = 6,
  KLDK2_PEND_RESTART = 7,
};

// Timing of the node task (ms).
extern long kldk2_rxtimeout_ack;        // answer to an output or a graceful closeID (5,000)
extern long kldk2_rxtimeout_immediate;  // heartbeat answer, drain, restart's closeID (20)
extern BOOL kldk2_stop_flag;

// The frame output: the frame's text turned into its messages and sent on the node's
// connection. Bit KLDK2_EVAL_ANSWERED of *retcode is set when the node answered.
BOOL frame_message_output(WORD srvnode, SDVIDX statdev_index, BOOL background, WORD* retcode);
// One frame evaluated and, when its text changed (or at start-up), output.
struct KLDRXBUFCTL;
// The label text, the indicator text (":" and its "address=state" pairs) and the last
// complete colour of a result text.
struct KLDK2_SCAN {
  std::string label;
  std::string indicators;
  BYTE colour = 0;
  bool colour_seen = false;
  bool parse_error = false;
};
void kldk2_frame_scan(const char* text, KLDK2_SCAN* out);
WORD kldk2_evaluate(SDVIDX statdev_index, KLDRXBUFCTL* rxctlptr, BOOL startup, int line);
// The node device evaluated and its layout selected.
WORD kldk2_layout_evaluate(WORD srvnode, KLDRXBUFCTL* rxctlptr);
BOOL kldk2_layout_message_output(WORD srvnode, SDVIDX device_index, BOOL background, WORD chgcode);
// The task's wait for its next message (pend results above); the device index of a
// single request or the frame number of a frame release goes to *statdev_index.
WORD kldk2_task_pend(WORD srvnode, DWORD task_time, SDVIDX* statdev_index);
// Puts every frame of the node not waiting for its first output back on the start-up queue.
void kldk2_frame_refresh(WORD srvnode);
// Time spent in the node-task's own waits (scaled through the multiviewer time seam).
DWORD kldk2_ms(long nominal_ms);

// Takes a task number and starts the node's task (the default of the seam).
bool kldk2_task_start(WORD srvnode);
// The node task's entry (the node number in its user pointer).
DWORD kldk2_main_task(void* ptr);
// One pass of the offline refresh of the node's frames: up to 10 frames in queue order
// from the refresh position (the head when none) re-evaluated; the position stays on the
// last frame, which later passes re-evaluate alone until it is set to none again. Runs
// on the node's task; the evaluations run outside the node lock.
void kldk2_offline_refresh(WORD srvnode);

// ---- Wire protocol ----

struct XMLPARSE {
  WORD tag_type;  // XMLT_*
  BOOL inside_quote;
  BOOL parse_error;
  int ptag_count;
  char previous_char;
  const char* src;
};
enum : WORD { XMLT_NONE = 0, XMLT_TAG = 1, XMLT_PTAG = 2 };

struct KLDRXBUF {
  BYTE* ptr;
  WORD length;
};
struct KLDRXBUFCTL {
  BYTE buffer[KLDK2_RX_STORE];
  WORD free;
  WORD put;
  KLDRXBUF select[KLDK2_RX_MESSAGES];
  XMLPARSE parse_ctrl;
};

BOOL xml_parse(char c, XMLPARSE* parse_ctrl, BOOL reset);
const char* kdlk2_msg_term(WORD srvnode);
void kdlk2_msg_term_check(WORD srvnode);
COMERR _kldk2net_send_message(WORD srvnode, WORD socket, const char* message, WORD message_length, WORD timeout);
COMERR kldk2_send_message(WORD srvnode, const char* message, WORD message_length, WORD timeout);
BOOL _kldk2_receiver(BOOL alto, WORD srvnode, WORD socket, KLDRXBUFCTL* rxctlptr, WORD timeout, int line);
// Stored message i without the line ends a previous message's terminator left before it.
const char* kldk2_rx_message(const KLDRXBUFCTL* rxctlptr, WORD i);
// TRUE when stored message i is `word` ("<ack/>", "<nack/>") after its leading CR and LF.
BOOL kldk2_rx_is(const KLDRXBUFCTL* rxctlptr, WORD i, const char* word);

// Attribute text: `"`, `<` and `&` written as character references, at most size - 1
// characters (a reference is never cut). Returns dst.
char* kldk2_attr_escape(char* dst, size_t size, const char* src);

// The messages to a node, each with the node's terminator, cut to their buffer (the
// message's size in the catalogue); their length.
WORD kldk2_msg_open_id(WORD srvnode, char* buffer, WORD size);
WORD kldk2_msg_close_id(WORD srvnode, char* buffer, WORD size);
WORD kldk2_msg_set_ktext(WORD srvnode, char* buffer, WORD size, const char* frame_name, const char* text);
// By device id: "%03d" with Kaleido-X style addresses, else "%d".
WORD kldk2_msg_dynamic_text_id(WORD srvnode, char* buffer, WORD size, int id, const char* text);
WORD kldk2_msg_dynamic_text_name(WORD srvnode, char* buffer, WORD size, const char* address, const char* text);
WORD kldk2_msg_dynamic_text_combined(WORD srvnode, char* buffer, WORD size, int number, const char* text,
                                     const char* status);
WORD kldk2_msg_status_id(WORD srvnode, char* buffer, WORD size, int id, const char* status);
WORD kldk2_msg_status_name(WORD srvnode, char* buffer, WORD size, const char* address, const char* status);
WORD kldk2_msg_layout(WORD srvnode, char* buffer, WORD size, const char* layout);
WORD kldk2_msg_layout_list(WORD srvnode, char* buffer, WORD size);
WORD kldk2_msg_parameter_info(WORD srvnode, char* buffer, WORD size);
