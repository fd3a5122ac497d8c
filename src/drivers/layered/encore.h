// The Grass Valley Encore router driver: one Encore connection (a "port") serves
// several routers of the unit, each router one "area" of the Encore system. The router
// name carries both: "STUDIO&NEWS" is area NEWS on port STUDIO, a name without '&' is
// the port's default area "&:::&". At most four ports in all, serial (ENCOREA) and TCP
// (ENCOREE) together; every table here has one entry per device number 0-3.
//
// Three parts: ports, areas, names and settings (encore.cpp), the transport: frames,
// checksum, acknowledgements, receive ring, serial and TCP links (encoretran.cpp), and
// the port task: link reset, subscriptions, polling, status replies, takes
// (encoretask.cpp).
//
// Frame on the wire: SOH, "R", session id "%02x", message id "%04x", "0000", "FFFF",
// the command text (fields separated by TAB), two upper-case hex digits of the
// two's-complement 8-bit sum of the characters from "R" to the end of the text, EOT.
// Acknowledgements (serial build only): ACK 0x06 alone, NAK 0x15, "%02x" code, 0x04.
//
// Locks: per port four port locks (user 0 the port task for each turn, user 1 the
// serial receive task for each block; all four while set-up or removal change the
// port) and four hardware locks (user 0 the serial receive task, user 1 every write;
// all four while `current` changes). Each receive buffer has its own lock.
#pragma once

#include <atomic>

#include "comm/comm_model.h"
#include "comm/tcpip/comerr.h"
#include "drivers/layered/sms7.h"
#include "exec/exec.h"
#include "memory/object.h"
#include "qmx_types.h"
#include "router/routeroc.h"
#include "sysvar_type.h"

constexpr WORD ENCORE_PORTS = 4;
constexpr WORD ENCORE_USERS = 4;
constexpr WORD ENCORE_NONE = 0xFFFF;
constexpr WORD ENCORE_RX_BUFFERS = 256;
constexpr WORD ENCORE_RX_DATA = 1026;     // bytes of a receive buffer (the text after SOH)
constexpr WORD ENCORE_RX_MAX = 1024;      // characters a frame may have after SOH
constexpr WORD ENCORE_TEXT_MAX = 1000;    // longest command text framed
constexpr WORD ENCORE_NAME_MAX = 20;      // router, area and wire names
constexpr WORD ENCORE_ALIASES = 32;
constexpr WORD ENCORE_ALIAS_SIZE = 16;    // alias names: at most 15 characters
constexpr WORD ENCORE_REQUEST_NAMES = 2000;
constexpr WORD ENCORE_SOURCES_MAX = 32;   // sources of one destination-status reply
constexpr DWORD ENCORE_TCP_PORT = 12345;

constexpr char ENCORE_SOH = 0x01;
constexpr char ENCORE_EOT = 0x04;
constexpr char ENCORE_ACK = 0x06;
constexpr char ENCORE_NAK = 0x15;

// NAK codes this unit sends.
constexpr BYTE ENCORE_NAK_TOO_LONG = 0x71;
constexpr BYTE ENCORE_NAK_NO_BUFFER = 0x72;
constexpr BYTE ENCORE_NAK_LINE = 0x74;
constexpr BYTE ENCORE_NAK_CHECKSUM = 0x75;
constexpr BYTE ENCORE_NAK_NO_SOH = 0x77;
constexpr BYTE ENCORE_NAK_RESTART = 0x78;

// Results of the transport.
constexpr COMERR ENCORE_ERR_LINK = 0x0400;
constexpr COMERR ENCORE_ERR_TIMEOUT = 0x0800;
constexpr COMERR ENCORE_ERR_NONE = 0x1000;
constexpr COMERR ENCORE_ERR_TX_EMPTY = 0x2000;

// Debug flags.
constexpr int ENCORE_FLAG_ENET_TRAFFIC = 12;     // "C - 7000 Enet traffic"
constexpr int ENCORE_FLAG_SIMULATE = 47;         // "F - Simulate network"
constexpr int ENCORE_FLAG_IGNORE_CHECKSUMS = 63; // "F - Ignore Checksums"
constexpr int ENCORE_FLAG_DEBUG = 78;            // "E - EncoreRtr"

constexpr char ENCORE_DEF_AREA_NAME[] = "&:::&";

// ---- Ports and areas ----

struct ENCORE_PORT_CTRL {
  WORD type;              // 0xFFFF free, 0 serial, 1 TCP
  WORD logical_port;
  char port_name[ENCORE_NAME_MAX + 1];
  DWORD ip_addr1;
  DWORD ip_addr2;
  char format[50];
  OBTHDL area_object_type;  // 0xFFFF none
  OBJIDX next_area;         // cursor of the destination walk; 0xFFFF start
  OBJIDX next_area2;        // cursor of the output-control check
  WORD area_num;
  BYTE session_id;
  WORD message_id;
};

// Payload of an area object (named by the area name).
struct ENCORE_ROUTER_AREA {
  WORD router_index;
  WORD oplist_handle;  // the router's output-iteration cursor
};

extern ENCORE_PORT_CTRL encore_port_ctrl[ENCORE_PORTS];
extern HARDWARE_PORT encore_device_handle[ENCORE_PORTS];
extern WORD encore_logical_port[ENCORE_PORTS];
extern WORD encore_lportfreelist[ENCORE_PORTS];
extern WORD encore_lporttop;
extern DWORD encore_new_ip[ENCORE_PORTS][2];
extern OBTHDL sb_qd_request_object_type[ENCORE_PORTS];
extern BYTE sb_qd_request_flag[ENCORE_PORTS][ENCORE_REQUEST_NAMES];
extern TASKHDL encore_task_no[ENCORE_PORTS];  // the port task of each device number
// The serial link's receive task of each device number (TASK_NONE on a TCP link).
extern TASKHDL encore_rx_service_task_no[ENCORE_PORTS];
// Set by the removal while it stops a port's task: the task's reply waits and pauses
// end within a short slice and its link probes give up, so a removal (and with it the
// configuration thread) is never held for a whole reply wait or round of connects.
extern std::atomic<BOOL> encore_stopping[ENCORE_PORTS];
// The port task of `device_no` is being stopped (by the removal or the executive).
bool encore_stop_asked(WORD device_no);
// The longest a port task's wait goes on without looking at encore_stop_asked.
constexpr DWORD ENCORE_STOP_SLICE_MS = 100;
// Sleeps `ms` (real) in slices; ends early once the port's task is being stopped.
void encore_pause_or_stop(WORD device_no, DWORD ms);
extern BYTE encorea_event[256];               // diagnostic counters (wrap at 256)
extern char encore_area_translate[2][ENCORE_ALIASES][ENCORE_ALIAS_SIZE];
extern WORD encore_area_count;

// Settings (encore_polltime: start-up option).
extern WORD encore_polltime;
extern WORD encore_sb_delay;
extern WORD encore_connect_delay[ENCORE_PORTS];
extern BOOL encore_unique_sources;
extern BOOL encore_qd_all_flag;
extern BOOL encore_subscribe_background;
extern BOOL encore_take_msg_TS;

// Start-up option "encore_polltime": taken when 500-65535.
bool opt_encore_polltime(const char* name, const char* text);

// ---- Driver-table operations ----

BOOL encorea_init();
BOOL encoree_init();
BOOL encorea_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL encoree_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL encorea_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL encoree_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL encorea_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
BOOL encoree_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
// "_SYSVAR_ENCORE_PARAMETER": "key=value;" pairs (a value of at most 99 characters).
// The "area" value: alias pairs "NAME>ALIAS|", at most 32, names of at most 15
// characters (a longer one, or a pair without "|", ends the list).
void encore_area_list(const char* value);
void encore_variable_hdlr(SYSVAR_TYPE type, const char* str);

// ---- Locks ----

void encore_lock_init();
void encore_hardware_lock_init();
void encore_port_lock(WORD device_no, WORD user);
void encore_port_unlock(WORD device_no, WORD user);
void encore_port_lockw(WORD device_no);
void encore_port_unlockw(WORD device_no);
void encore_hardware_lock(WORD device_no, WORD user);
void encore_hardware_unlock(WORD device_no, WORD user);
void encore_hardware_lockw(WORD device_no);
void encore_hardware_unlockw(WORD device_no);
// Threads waiting for (or holding) all hardware locks of the port (exposed for tests).
int encore_hardware_switches(WORD device_no);

// ---- Names ----

void rcl_set_router_delimiter(char ch);
// Port and area of a router name (alias row 0 → row 1; "&:::&" for none); `area` holds
// `len` + 1 bytes, `port` 21.
void rcl_get_port_area_name_from_router_name(const char* router, char* port, char* area, WORD len);
// The alias of an area name (row 1 of the first row-0 match), else null.
const char* encore_get_router_area_name(const char* area);
// Splits "AREA:NAME" in place: area into `area_name` (9 bytes), `full_name` keeps NAME.
void rcl_get_area_name(char* full_name, char* area_name, WORD buffer_len);
// The field up to TAB or the end into `str` (`maxlen` bytes, zero-filled, the last byte
// always the terminator); the character that ended it.
const char* rcl_get_string(const char* buffer, char* str, WORD maxlen);
// Decimal digits into a WORD; the first other character.
const char* encore_get_word(const char* buffer, WORD* num);
WORD encore_check_ip_address(WORD ip1_1, WORD ip1_2, WORD ip2_1, WORD ip2_2);
// The wire form "%s:%s" (or ":%s" for the default area) into `out` (21 bytes).
void encore_wire_name(char* out, const char* area, const char* name);

// The device number of a router's port (from its record), ENCORE_NONE when it has none.
WORD encore_device_of_router(MEMIDX router_index);
// New outputs queued by init_fnc, taken by the port task (FALSE when none).
BOOL encore_new_output_take(WORD device_no, DWORD* entry);
void encore_new_output_clear(WORD device_no);
// New addresses of a TCP port handed from set-up (FALSE when none is pending).
BOOL encore_new_ip_take(WORD device_no, DWORD* address1, DWORD* address2);
// The area object type's name of area `object` into `name` (21 bytes).
void encore_area_name(WORD device_no, OBJIDX object, char* name);

// ---- Transport ----

enum ENCORE_RX_STATE : WORD { ENCORE_RX_IDLE = 0, ENCORE_RX_MSG = 1, ENCORE_RX_DISCARD = 2, ENCORE_RX_NAK = 3 };
enum ENCORE_ACK_RCVD : WORD {
  ENCORE_NO_ACK_RCVD = 0,
  ENCORE_MSG_OKAY = 1,
  ENCORE_RESEND_IMMED = 2,
  ENCORE_RESEND_DELAY = 3,
  ENCORE_RESEND_ABORT = 4,
  ENCORE_RESEND_DELAY_FOREVER = 5,
};
enum ENCORE_MSG_TYPE : WORD {
  ENCORE_MSG_RA = 0,
  ENCORE_MSG_KB_E_ON = 1,
  ENCORE_MSG_DQ = 2,
  ENCORE_MSG_NY = 3,
  ENCORE_MSG_ER_XX_YY = 4,
  ENCORE_MSG_RN = 5,
  ENCORE_MSG_OTHER = 6,
  ENCORE_MSG_NONE = 7,
};

struct ENCORE_CHAN_INFO {
  ENCORE_RX_STATE rxstate;
  char* rxptr;
  BYTE rxerr;
  WORD rxcnt;
  WORD rxcs;
  char last_rxchr1;  // the last character
  char last_rxchr2;  // the one before it
  WORD rx_msg_get;
  WORD rx_msg_put1;
  WORD rx_msg_put2;
  DWORD watchdog_handle;  // 0xFFFF none
  WORD comled_handle;     // 0xFFFF none
  BYTE nakcode;
  BOOL send_ack;
  volatile ENCORE_ACK_RCVD ack_rcvd;
};

struct ENCORE_RX_MSG_BUF {
  char data[ENCORE_RX_DATA];
  CRITICAL_SECTION cs;
  short lock_count;
};

struct ENCORE_RX_MSG_INFO {
  BYTE session_id;
  WORD message_id;
  WORD seq_flag;
  WORD type;  // ENCORE_MSG_TYPE
  BYTE error_code;
  char cmd[3];
  char error_desc[100];
  const char* data_ptr;
  WORD lock_handle;
};

extern ENCORE_CHAN_INFO encore_chan_info[ENCORE_PORTS];
extern ENCORE_RX_MSG_BUF encore_rx_msg_buf[ENCORE_PORTS][ENCORE_RX_BUFFERS];

// One build's transport operations.
struct ENCORE_TRANSPORT {
  const char* name;
  BOOL tcp;
  BOOL (*install)(WORD device_no, MEMIDX router_index, WORD* hdw_handle, DWORD address, const char* format,
                  WORD connect_delay);
  BOOL (*uninstall)(WORD device_no, WORD hdw_port);
  BOOL (*reset)(WORD device_no);
  COMERR (*send_message)(WORD device_no, const char* message, WORD message_length, WORD timeout);
  COMERR (*receive_message)(WORD device_no, ENCORE_RX_MSG_INFO* next_msg_info, WORD timeout);
  BOOL (*release_message)(WORD device_no, ENCORE_RX_MSG_INFO* next_msg_info);
};
extern const ENCORE_TRANSPORT encorea_transport;
extern const ENCORE_TRANSPORT encoree_transport;

BOOL encorea_transport_init();
BOOL encoree_transport_init();
BOOL encorea_install(WORD device_no, MEMIDX router_index, WORD* hdw_handle, DWORD address, const char* format,
                     WORD connect_delay);
BOOL encoree_install(WORD device_no, MEMIDX router_index, WORD* hdw_handle, DWORD address, const char* format,
                     WORD connect_delay);
BOOL encorea_uninstall(WORD device_no, WORD hdw_port);
BOOL encoree_uninstall(WORD device_no, WORD hdw_port);
BOOL encorea_transport_reset(WORD device_no);
BOOL encoree_transport_reset(WORD device_no);
// Sender, serial: up to 3 tries of 1000 ms for the acknowledgement; 0x800 when none
// came, or when the router keeps asking for delays after the task was asked to stop.
COMERR encorea_send_message(WORD device_no, const char* message, WORD message_length, WORD timeout);
COMERR encoree_send_message(WORD device_no, const char* message, WORD message_length, WORD timeout);
COMERR encorea_receive_message(WORD device_no, ENCORE_RX_MSG_INFO* next_msg_info, WORD timeout);
// The port's next reply within `ms` (real) through `tr`, waited for in slices: no reply
// (0x1000) as soon as the port's task is being stopped.
COMERR encore_receive_or_stop(const ENCORE_TRANSPORT& tr, WORD device_no, ENCORE_RX_MSG_INFO* next_msg_info, DWORD ms);
COMERR encoree_receive_message(WORD device_no, ENCORE_RX_MSG_INFO* next_msg_info, WORD timeout);
BOOL encorea_release_message(WORD device_no, ENCORE_RX_MSG_INFO* next_msg_info);
BOOL encoree_release_message(WORD device_no, ENCORE_RX_MSG_INFO* next_msg_info);

// The frame of `text` with the port's session and message id (the message id then
// counts up) into `frame` (ENCORE_RX_DATA bytes); its length.
WORD encore_frame_build(WORD device_no, const char* text, char* frame);
// The receiver: one character; *nakcode the acknowledgement asked for (0 ACK, a NAK
// code, 0xFFFF none), *buffered when a frame was accepted. TRUE when idle afterwards.
BOOL ENCOREServiceReceiver(WORD device_no, char chr, BOOL error, WORD* nakcode, BOOL* buffered);
// Parses an accepted frame's text (after SOH, without checksum) into `info`.
void encore_message_parse(const char* text, ENCORE_RX_MSG_INFO* info);
// TCP: reads `current` until the bytes hold an EOT and runs them through the receiver.
COMERR encore_get_message(WORD device_no, WORD timeout);
// Serial: the receive task of a port and the acknowledgement it sends.
DWORD encore_rx_service_task(void* ptr);
void encore_send_acknowledge(WORD device_no, WORD nakcode);
// The port's traffic is traced.
BOOL encore_trace(WORD device_no);
void encore_count(BYTE event);

// ---- Port task ----

DWORD encore_task(void* ptr);
void encore_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                       WORD num_input, MEMIDX* input_list);
DWORD encore_output_ctrl_check(WORD logical_port, MEMIDX device_index);
// Subscribes or queries one destination (flag 0 subscribe walk, 1 poll, 2 subscribe a
// new output, 3 query a new output); `destname` (21 bytes) becomes its wire form. The
// last send's result, or all ones when nothing was sent (already requested this walk).
COMERR encore_send_sb_qd_message(WORD device_no, WORD flag, const char* dst_area_name, char* destname,
                                 MEMIDX dest_index);

// One source of a destination-status reply.
struct ENCORE_SOURCE {
  char name[ENCORE_NAME_MAX + 1];
  char area[ENCORE_NAME_MAX + 1];
  char levels[9];
};
// A destination-status body parsed.
struct ENCORE_DEST_STATUS {
  char dest[ENCORE_NAME_MAX + 1];
  char area[ENCORE_NAME_MAX + 1];
  WORD count;  // sources read
  DWORD levelbits;
  ENCORE_SOURCE source[ENCORE_SOURCES_MAX];  // in the order of the reply
};
// FALSE when the body does not read (count above 32, a field without its TAB); only the
// sources actually present are kept.
BOOL encore_dest_status_parse(const char* body, ENCORE_DEST_STATUS* status);
// The take text for output `oname` (device name) on area `area` from input `iname`:
// FALSE (nothing to send) with the "(fail..)" line shown when the names do not make one.
BOOL encore_take_text(const char* area, const char* oname, WORD level, BOOL has_level, const char* iname,
                      BOOL salvo, char* text, size_t size);
// Applies a parsed status to the port's area of its destination: crosspoints reported;
// the number of sources applied.
WORD encore_dest_status_apply(WORD device_no, const ENCORE_DEST_STATUS& status);
WORD encore_router_update(WORD logical_port, MEMIDX router_index, const char* output_name, const char* input_name,
                          const char* ascii_levels, DWORD levelbits);
