// The NV9000 router-control driver: types, tables and operations shared by its
// transport (nv9000tr.cpp: framing, receive ring, sending) and its application layer
// (nv9000ap.cpp: devices, set-up, removal, parameters, requests; nv9000task.cpp: the
// device task and the Router side).
//
// Wire format, both directions: 32-bit words, most significant byte first. Header of
// four words: protocol id 14, sequence number, length in bytes (header included),
// command; the body follows at offset 16. A message must fit a receive buffer of 8,192
// bytes; a length word below 16 or above 8,192 cannot be framed: the message is
// dropped and the connection reset, so the stream starts again on a message boundary.
//
// Up to four devices (routers of the "NV9000" model), numbered 0-3. Each has a main and
// a backup TCP connection to port 9193 (`current` is the one in use), four receive
// buffers used in turn (at most three complete messages wait), a compact-transmit user
// of the coalescing transmitter (tcptx.h) and one task.
//
// Locks: the device lock is four critical sections per device; the task holds section 0
// for each pass of its loop, set-up and removal take all four (and one waiting for them
// goes before the task's next pass: nv9000_port_lock_pass). The hardware lock (the
// four sections of NV9000_HARDWARE_PORT) is taken whole while `current` switches.
#pragma once

#include <atomic>
#include <cstring>

#include "comm/comm_model.h"
#include "comm/tcpip/comerr.h"
#include "exec/handle.h"
#include "qmx_types.h"
#include "queue/queue.h"
#include "router/routeroc.h"
#include "sysvar_type.h"

constexpr WORD RM_NV9000 = 37;
constexpr WORD NV9000_DEVICES = 4;
constexpr WORD NV9000_USERS = 4;             // sections of the device and hardware locks
constexpr WORD NV9000_RX_BUFFERS = 4;
constexpr WORD NV9000_RX_BUFFER_SIZE = 8192;
constexpr WORD NV9000_HEADER_SIZE = 16;
constexpr WORD NV9000_HANDLE_NONE = 0xFFFF;
constexpr WORD NV9000_CURSOR_NONE = 8;
constexpr WORD NV9000_DEVICE_NONE = 0xFFFF;
constexpr DWORD NV9000_WATCHDOG_NONE = 0xFFFF;
constexpr WORD NV9000_LED_NONE = 0xFFFF;
constexpr WORD NV9000_IP_PORT = 9193;
constexpr DWORD NV9000_PROTOCOL_ID = 14;
constexpr WORD NV9000_NAME_SIZE = 21;        // router name, at most 20 characters
constexpr WORD NV9000_INPUT_FLAGS = 6000;    // inputs tracked by nv9000_query_input_name_flag
constexpr WORD NV9000_EVENTS = 256;

// Results.
constexpr COMERR NV9000_NO_MESSAGE = 0x1000;    // receive: no complete message
constexpr COMERR NV9000_BUFFERED = 0x200000;    // send: only gathered (compact transmission)

// Debug flags.
constexpr int NV9000_FLAG_ENET_TRAFFIC = 12;   // "C - 7000 Enet traffic"
constexpr int NV9000_FLAG_SIMULATE = 47;       // "F - Simulate network"
constexpr int NV9000_FLAG_NV_DEBUG = 69;       // "5 - NV Debug"

// Commands.
constexpr DWORD NV9000_CMD_TAKE = 0x00003001;
constexpr DWORD NV9000_CMD_SUBSCRIBE = 0x00003005;
constexpr DWORD NV9000_CMD_QUERY = 0x00003007;
constexpr DWORD NV9000_CMD_CHANGE = 0x0000300C;        // crosspoint change notice
constexpr DWORD NV9000_CMD_NAME = 0x00003015;
constexpr DWORD NV9000_CMD_TAKE_REPLY = 0x80003001;
constexpr DWORD NV9000_CMD_SUBSCRIBE_REPLY = 0x80003005;
constexpr DWORD NV9000_CMD_QUERY_REPLY = 0x80003007;
constexpr DWORD NV9000_CMD_NAME_REPLY = 0x80003015;
constexpr DWORD NV9000_CMD_STATUS = 0x80000000;

// Request kinds of _nv9000_send_client_message.
constexpr WORD NV9000_REQ_SUBSCRIBE = 0;
constexpr WORD NV9000_REQ_QUERY = 1;
constexpr WORD NV9000_REQ_NAME = 2;
constexpr WORD NV9000_REQ_TAKE = 3;

// ---- Word helpers (any alignment) ----

// The 32-bit word at `buffer` in host byte order.
inline DWORD get_dword(const BYTE* buffer) {
  DWORD v;
  memcpy(&v, buffer, sizeof v);
  return v;
}
// The 32-bit word at `buffer`, most significant byte first.
inline DWORD get_network_dword(const BYTE* buffer) {
  return static_cast<DWORD>(buffer[0]) << 24 | static_cast<DWORD>(buffer[1]) << 16 |
         static_cast<DWORD>(buffer[2]) << 8 | buffer[3];
}
// Stores `value` at `buffer`, most significant byte first.
inline void set_network_dword(DWORD value, BYTE* buffer) {
  buffer[0] = static_cast<BYTE>(value >> 24);
  buffer[1] = static_cast<BYTE>(value >> 16);
  buffer[2] = static_cast<BYTE>(value >> 8);
  buffer[3] = static_cast<BYTE>(value);
}

// ---- Shared types ----

struct NV9000_HARDWARE_PORT {
  WORD main;     // TCP handles; NV9000_HANDLE_NONE none
  WORD backup;   // main unless a separate backup is installed
  WORD current;  // the handle the transport uses
  CRITICAL_SECTION cs[NV9000_USERS];
};

// The device record.
struct NV9000_PORT_CTRL {
  char router_name[NV9000_NAME_SIZE];
  MEMIDX router_index;     // 0xFFFF none
  WORD oplist_handle;      // output-list cursor: subscriptions and destination polls; 8 none
  WORD oplist_handle1;     // output-list cursor: destination name polls
  WORD iplist_handle;      // input-list cursor: source names
  WORD tcptx_user;         // compact-transmit user; TCPTX_USERS none
  DWORD ip_addr1;          // main and backup addresses in use (host order); 0 none
  DWORD ip_addr2;
  volatile BOOL running;   // cleared by the remove operation
  // The router's port handle names this device: set by the set-up, given up by the
  // removal at once (the router may be another driver's before the task ends).
  std::atomic<bool> registered;
  DWORD _req_seq_no;       // request sequence counter
  OBJIDX level_merge_idx;  // the router's level-merge entry; 0xFFFF none
};

enum NV9000_RX_STATE : WORD { NV_RX_IDLE = 0, NV_RX_HEADER = 1, NV_RX_MSG = 2, NV_RX_DISCARD = 3 };

// The receiver of a device.
struct NV9000_CHAN_INFO {
  NV9000_RX_STATE rxstate;
  BYTE* rxptr;           // data of the buffer being filled
  WORD rxcnt;            // bytes stored into it
  DWORD count;           // bytes still expected for the header or the payload
  WORD rx_msg_get;       // buffer last handed to the task
  WORD rx_msg_put1;      // buffer being filled
  WORD rx_msg_put2;      // last complete buffer
  BOOL unframed;         // a length word could not be framed: reset the connection
  DWORD watchdog_handle; // NV9000_WATCHDOG_NONE none
  WORD comled_handle;    // NV9000_LED_NONE none
};

struct NV9000_RX_MSG_BUF {
  BYTE data[NV9000_RX_BUFFER_SIZE];
  CRITICAL_SECTION cs;
  short lock_count;
};

// A delivered message; its buffer stays locked until nv9000_release_message.
struct NV9000_RX_MSG_INFO {
  DWORD protocol_id;
  DWORD seq_no;
  DWORD rx_count;        // length in bytes, header included
  DWORD cmd;
  BYTE error_code;       // 1: protocol id not 14
  char error_desc[100];  // "Protocol id error"
  BYTE* data_ptr;        // the body (offset 16)
  WORD lock_handle;      // the buffer
};

// ---- Tables (the application layer owns them; the transport reads them) ----

extern NV9000_HARDWARE_PORT nv9000_device_handle[NV9000_DEVICES];
extern NV9000_PORT_CTRL nv9000_port_ctrl[NV9000_DEVICES];
extern WORD nv9000_logical_port[NV9000_DEVICES];  // 0xFFFF none
extern NV9000_CHAN_INFO nv9000_chan_info[NV9000_DEVICES];
extern NV9000_RX_MSG_BUF nv9000_rx_msg_buf[NV9000_DEVICES][NV9000_RX_BUFFERS];
extern BYTE nv9000_event[NV9000_EVENTS];  // wrapping counters of the comm-debug page "NV9000"

// Parameters (one set for every device; "_SYSVAR_NV9000_PARAMETER").
extern BOOL nv9000_tx_compact;                 // FALSE
extern WORD nv9000_polltime;                   // ms, 1000, at least 200
extern WORD nv9000_connect_delay;              // ms, 400, at most 1800
extern DWORD nv9000_requestor_user_id;         // user id of takes, 0
extern WORD nv9000_sb_delay;                   // ms, 200
extern DWORD nv9000_tx_subscription_holdoff;   // ms, 60000
extern DWORD nv9000_rx_timeout;                // ms, 10000; 0 off
extern BOOL nv9000_force_vidiru_report;        // FALSE

// Device numbers, tasks, queues, posted addresses.
extern WORD nv9000_lportfreelist[NV9000_DEVICES];
extern WORD nv9000_lporttop;
extern volatile TASKHDL nv9000_task_no[NV9000_DEVICES];  // TASK_NONE none
extern QUEUE_START nv9000_new_bus_queue[NV9000_DEVICES];    // router << 16 | output
extern QUEUE_START nv9000_new_input_queue[NV9000_DEVICES];  // router << 16 | input
extern DWORD nv9000_new_ip[NV9000_DEVICES][2];              // posted main, backup; 0 none
extern BYTE nv9000_query_input_name_flag[NV9000_INPUT_FLAGS];  // 1: the input is known to the task
extern OBTHDL obt_level_merge;

// ---- Transport ----

BOOL nv9000_transport_init();
BOOL nv9000_transport_reset(WORD device_no);
// Registers the device's watchdog "NV9000" and its LED (each once), then a TCP client
// handle to address:9193 into *hdw_handle. TRUE (also while simulating) when made.
BOOL nv9000_install(WORD device_no, MEMIDX router_index, WORD* hdw_handle, DWORD address, WORD connect_delay);
// Closes the handle, drops the watchdog and the LED, resets the receiver; TRUE.
BOOL nv9000_uninstall(WORD device_no, WORD hdw_port);
// 0 with the next complete message (its buffer locked), NV9000_NO_MESSAGE without.
COMERR nv9000_receive_message(WORD device_no, NV9000_RX_MSG_INFO* next_msg_info, WORD timeout);
BOOL nv9000_release_message(WORD device_no, NV9000_RX_MSG_INFO* next_msg_info);
// `message`: message_length / 4 host-order words, turned into network order in place.
COMERR nv9000_send_message(WORD device_no, DWORD* message, WORD message_length, WORD timeout, BOOL flush);
COMERR nv9000_flush(WORD device_no, WORD timeout);
void nv9000_print_message(const char* str, const BYTE* message, WORD length);
// One received byte; TRUE when it completed a message.
BOOL NV9000ServiceReceiver(WORD device_no, BYTE chr);

// ---- Application layer: driver-table operations ----

BOOL nv9000_init();
BOOL nv9000_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                  WORD device_model, DEVIDX device_index, BOOL first_device);
// Asks the router's task to carry out the removal; TRUE.
BOOL nv9000_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// The removal, run by the device's task; FALSE when a set-up has cancelled it meanwhile.
BOOL nv9000_remove_execute(WORD device_no);
void nv9000_variable_hdlr(SYSVAR_TYPE type, const char* str);
BOOL nv9000_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// The device bound to the router; NV9000_DEVICE_NONE none.
WORD nv9000_device_of_router(MEMIDX router_index);

// ---- Level merge ----

void nv9000_level_merge_init();
void nv9000_level_merge_create(const char* router_name, const char* level_list);
OBJIDX nv9000_level_merge_install(const char* router_name);
BOOL nv9000_level_merge(OBJIDX objidx, WORD level_no);

// ---- Locks ----

void nv9000_lock_init();
void nv9000_port_lockw(WORD device_no);
void nv9000_port_unlockw(WORD device_no);
void nv9000_port_lock(WORD device_no, WORD user);
// The task's take of section 0 for a pass: whole-device takes already waiting go first.
void nv9000_port_lock_pass(WORD device_no);
// TRUE while a whole-device take (set-up, removal) waits for the device's lock: the task
// lets it in at its next chance, within a long wait too.
bool nv9000_port_lock_wanted(WORD device_no);
void nv9000_port_unlock(WORD device_no, WORD user);
void nv9000_hardware_lock_init();
void nv9000_hardware_lockw(WORD device_no);
void nv9000_hardware_unlockw(WORD device_no);

// ---- Requests ----

// Builds and sends request `flag` (NV9000_REQ_*): `destname` the destination (or I/O)
// number as text, `inname` the source number of a take, and for a name request only
// its presence (source) or absence (destination). 0 sent, NV9000_BUFFERED gathered, else
// the connection's error.
COMERR _nv9000_send_client_message(WORD device_no, WORD flag, const char* destname, DWORD level, const char* inname,
                                   BOOL flush, int line);
// Groups of 8 hex digits of `message` into host-order words, in place; bytes written.
WORD convert_string_to_dword(char* message, WORD msg_len);

// ---- Between set-up and the task ----

// Takes the posted addresses (both 0 when nothing was posted).
void nv9000_take_posted(WORD device_no, DWORD* main, DWORD* backup);
bool nv9000_posted(WORD device_no);
// The new-output (output TRUE) and new-input queues of a device.
void nv9000_queue_put(bool output, WORD device_no, DWORD entry);
bool nv9000_queue_take(bool output, WORD device_no, DWORD* entry);
bool nv9000_queue_empty(bool output, WORD device_no);
void nv9000_queues_clear(WORD device_no);

// ---- Task and Router side ----

// The device task; `ptr` carries the device number.
DWORD nv9000_task(void* ptr);
// The take callback handed to router output control: a take request for the output's
// number and level from the first input's number (flushed). Machine-control levels
// ("m", "M") are refused with a WARNING.
void nv9000_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                       WORD num_input, MEMIDX* input_list);
// The next destination of the device's router ("%03d" and the level; `type` 0 the
// subscription cursor, else the name cursor), levels 0 and invalid ones skipped; FALSE
// when a whole cycle gave none.
BOOL nv9000_get_next_router_output(WORD device_no, char* dest_name, WORD len_dest_name, WORD* level, WORD type);
// The same over the sources; *index the input's Router index.
BOOL nv9000_get_next_router_input(WORD device_no, char* src_name, WORD len_src_name, WORD* level, MEMIDX* index);
// One reported crosspoint: outputs "%s[%d]", "%s[m%d]", "%s[M%d]" (those that exist) to
// input "%s[%d]" (level 0 when merged), the input created when new.
void nv9000_router_update(WORD device_no, const char* output_name, const char* input_name, WORD level,
                          BOOL force_vidiru_report);
void nv9000_status_update(WORD logical_port, MEMIDX device_index, const char* oname, const char* iname,
                          BOOL force_vidiru_report);
// One reported name (type 0 destination, else source); TRUE when a label changed.
BOOL nv9000_io_short_long_name(WORD device_no, DWORD io_no, WORD level, const char* sh_name, WORD type);
DWORD nv9000_output_ctrl_check(WORD logical_port, MEMIDX device_index);
// Whether the device's router has outputs of the machine-control forms ("m", "M"):
// scanned at set-up, set by their creation events; reported crosspoints look those
// forms up only then.
extern BOOL nv9000_mc_outputs[NV9000_DEVICES];
void nv9000_mc_outputs_scan(WORD device_no);
// Acts on one received message as the task does; the entries handled. *reset: the
// controller announced it went offline.
WORD nv9000_message_process(WORD device_no, const NV9000_RX_MSG_INFO& m, BOOL* reset);

// Traces of the driver are printed while flag 12 or 69 is set.
bool nv9000_trace();
