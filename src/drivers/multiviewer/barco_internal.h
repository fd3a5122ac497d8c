// Barco wall client internals shared by the records, the packet formatters, the reply
// collector and the wall task: the wall, module and source records, the task
// messages, the formatters, the tag parser and the seams tests replace.
#pragma once

#include <atomic>
#include <mutex>

#include "drivers/multiviewer/barco.h"
#include "comm/tcpip/comtcpip.h"
#include "queue/queue.h"
#include "statdev/queuesdv.h"

constexpr WORD BARCO_NAME_SIZE = 28;          // a wall's name: the 27 characters read
constexpr WORD BARCO_MODULE_NAME_SIZE = 80;   // module ID and layout name: 79 characters
constexpr WORD BARCO_RX_SIZE = 1024;          // a wall's receive area and the read buffer
constexpr WORD BARCO_RX_REPLIES = 8;
constexpr WORD BARCO_NO_WALL = BARCO_WALLS;
constexpr WORD BARCO_NO_MODULE = BARCO_MODULES;
constexpr WORD BARCO_NO_SOURCE = BARCO_SOURCES;
constexpr WORD BARCO_NO_HANDLE = 0xFFFF;      // socket or LED registration: none
constexpr int BARCO_FLAG_TRACE = 19;          // "3 - UlM/Kld/Brco/Rdunet"
constexpr int BARCO_FLAG_DISABLE_LAYOUT = 23; // "7 - Disable Barco Layout switches"
constexpr int BARCO_FLAG_DISABLE = 24;        // "8 - Disable Barco"

// One source window. Free while device_index is SDVIDX_NULL.
struct BARCOSOURCE {
  SDVIDX device_index;
  MEMIDX source_loc;  // its node in source_queue; 0xFFFF when not queued
};

// A module's sources. cs_source_queue guards the records, the free stack and the queue.
struct BARCOSOURCECTL {
  WORD srcidxfreelist[BARCO_SOURCES];  // free source numbers; the next at [srcidxtop - 1]
  WORD srcidxtop;
  BARCOSOURCE source[BARCO_SOURCES];
  // The configured sources in set-up order: 64-bit entries (barco_entry_make).
  QUEUE_START source_queue;
  std::recursive_mutex cs_source_queue;
};

// One display module. Free while name is empty; it gets an address and a connection
// only from the wall controller's module list.
struct BARCOMODULE {
  char name[BARCO_MODULE_NAME_SIZE];
  char layout_name[BARCO_MODULE_NAME_SIZE];  // the layout last named in the wall's text
  DWORD ipaddress;                           // 0: no address
  WORD socket;
  WORD comled_handle;                        // COMLED_NO_HANDLE: the registration failed
  BARCOSOURCECTL src_ctl;
  LONG gtick1;    // module heartbeat stamp
  LONG elapsed1;  // ms since the last module heartbeat
};

// One wall. cs_wall guards the module table; cs_main_task[0] guards posting to the
// task and its number, cs_main_task[1] the task's wait ([0] first). Lock order:
// cs_wall before a module's cs_source_queue.
struct BARCOWALL {
  char name[BARCO_NAME_SIZE];
  WORD modidxfreelist[BARCO_MODULES];
  WORD modidxtop;
  BARCOMODULE module[BARCO_MODULES];
  WORD socket;
  DWORD ipaddress;  // 0 until a wall device is set up on the record
  WORD comled_handle;
  SDVIDX device_index;
  std::recursive_mutex cs_main_task[2];
  std::recursive_mutex cs_wall;
  std::atomic<TASKHDL> main_task_no;
  // The wall's and its sources' devices whose results changed, in the order posted
  // (one status-device queue user per wall, so a device waits once); the wall task
  // sends them whenever it wakes and the wall may be sent to.
  WORD sdv_queue_user = QUEUESDV_NO_USER;
  QUEUE_START changed_queue{0xFFFF, 0xFFFF};
  // The wall task's state as the debug pages and tests read it.
  std::atomic<WORD> task_state{0};  // BARCO_TSKS_STARTUP or BARCO_TSKS_RUNNING
  std::atomic<bool> online{false};
};

extern BARCOWALL* const barco_wall;
// The default wall (BARCO_NO_WALL: none) and the wall set-ups not yet removed.
extern WORD barco_wall_default;
extern WORD barco_wall_count;

// A source_queue entry: the whole status-device index in the low 32 bits, the source
// number above it.
inline DDWORD barco_entry_make(SDVIDX index, WORD source_no) {
  return (static_cast<DDWORD>(source_no) << 32) | index;
}
inline SDVIDX barco_entry_device(DDWORD entry) { return static_cast<SDVIDX>(entry & 0xFFFFFFFFu); }
inline WORD barco_entry_source(DDWORD entry) { return static_cast<WORD>(entry >> 32); }

// ---- Records ----

void barco_module_clear(WORD wall_no, WORD module_no);
void barco_source_clear(WORD wall_no, WORD module_no, WORD source_no);
// Posts msgtype with the body {wall, module, source} to the wall's task, when it has one.
void barco_task_message_send(WORD msgtype, WORD wall_no, WORD module_no, WORD source_no);
// Wall removal, run by the wall task: every source unqueued and its words set to 8,
// 16, 64; the task number dropped; connected modules closed and freed; the wall
// number back on the free stack. TRUE.
BOOL barcowall_remove_execute(WORD wall_no);
// Source removal, run by the wall task. FALSE for words out of range.
BOOL barcosrce_remove_execute(SDVIDX device_index);
// The wall task's entry (the wall number as its pointer).
DWORD barco_main_task(void* ptr);
// Reports of the records and the reply side (their source named "barco2").
void barco_report(WORD level, const char* comment, int line);
// TRUE while debug flag 19 and the verbosity bit are on.
bool barco_traced(WORD verbosity_bit);

// ---- Wall task ----

constexpr WORD BARCO_TSKS_STARTUP = 0;
constexpr WORD BARCO_TSKS_RUNNING = 2;
constexpr COMERR BARCO_NOT_SENT = 0x20000;  // a send to a module without an address
constexpr WORD BARCO_TX_SIZE = 2000;

// The debug test event of the wall tasks (barco_test_event).
extern std::atomic<int> barco_event;

// Queues a changed device on its wall and wakes the wall task.
void barco_changed_queue(WORD wall_no, SDVIDX index);
// Empties the wall's queue of changed devices.
void barco_changed_clear(WORD wall_no);
// Sends a whole packet on one connection: 0 (nothing sent) for the null socket
// (SOFTWARE "tx with null socket") and without the TCP layer; else the transport's result.
COMERR _barco_send_message(WORD socket, const char* message, WORD message_length, DWORD timeout, int line);
// On the module's connection; BARCO_NOT_SENT for a module without an address.
COMERR _barco_send_module_message(WORD wall_no, WORD module_no, const char* message, WORD message_length,
                                  DWORD timeout, int line);
// On the connection of the module holding the source device.
COMERR _barco_send_statdev_message(SDVIDX statdev_index, const char* message, WORD message_length, DWORD timeout,
                                   int line);
// A reply on the module's connection; it sets the module LED's time-out.
BOOL _barco_module_receiver(WORD wall_no, WORD module_no, WORD timeout, int line);
BOOL _barco_statdev_receiver(SDVIDX device_index, WORD timeout, int line);
// Evaluates one source device: the bytes of its commands appended at tx_buffer (0 when
// it is being edited, did not change, or its module has no address).
WORD barco_evaluate(SDVIDX device_index, char* tx_buffer, WORD tx_buffer_length, WORD cmdserial);
// Says goodbye on the wall's connection and every module's; the modules' sockets and
// LEDs are dropped.
void barco_restart(WORD wall_no);

// ---- Packets (every formatter: nothing written and 0 when the room is too small) ----

WORD barco_packet_format(char* dst, WORD dst_length, BOOL isfooter);
WORD barco_transaction_format(char* dst, WORD dst_length, BOOL isfooter, WORD serialno);
WORD barco_command_format(char* dst, WORD dst_length, BOOL isfooter, const char* cmd_id, WORD serialno);
WORD barco_module_format(char* dst, WORD dst_length, BOOL isfooter, const char* id);
WORD barco_source_format(char* dst, WORD dst_length, BOOL isfooter, const char* source_id);
WORD barco_source_text_format(char* dst, WORD dst_length, const char* source_id, const char* source_text);
WORD barco_source_tally_format(char* dst, WORD dst_length, const char* tally_id, WORD tally_state);
// The reply side's vocabulary (replies in tests).
WORD barco_transaction_result_format(char* dst, WORD dst_length, BOOL isfooter, WORD serialno);
WORD barco_command_result_format(char* dst, WORD dst_length, BOOL isfooter, WORD error, WORD serialno);
WORD barco_wall_format(char* dst, WORD dst_length, BOOL isfooter, const char* id);
WORD barco_module_address_format(char* dst, WORD dst_length, BOOL isfooter, const char* id, const char* address);
WORD barco_version_format(char* dst, WORD dst_length);
WORD getlistalarms_message_format(char* dst, WORD dst_length, BOOL isfooter, WORD serialno);

// A whole one-command packet with no elements ("getwall", "getversion", "getmodule").
WORD barco_query_message_format(const char* cmd_id, char* dst, WORD dst_length);
WORD getwall_message_format(char* dst, WORD dst_length);
WORD wall_heartbeat_message_format(WORD wall_no, char* dst, WORD dst_length);
// "getmodule" for a source_no above 63, else the source update packet of that source
// from its current result text.
WORD module_heartbeat_message_format(WORD wall_no, WORD module_no, WORD source_no, char* dst, WORD dst_length);
WORD barco_goodbye_message_format(char* dst, WORD dst_length);
// A source's two commands (no packet around them) with serials 2 * cmdserial and the
// next; 0 after "Parse error", for an all-ones index, and when the source ID cannot
// be read.
WORD source_message_format(WORD wall_no, WORD module_no, SDVIDX statdev_index, char* tx_buffer,
                           WORD tx_buffer_length, BOOL background, WORD cmdserial);
// The layout packet of the wall's result text; 0 when no layout changed.
WORD layout_message_format(WORD wall_no, char* dst, WORD dst_length);
// The same for a given result text ("module=layout;..."): the module elements of the
// layouts that changed, each pair's layout recorded.
WORD barco_layout_format(WORD wall_no, const char* text, char* dst, WORD dst_length);
// Character references for LF, '"', '&', '<', '>' into dst (limit length); its length.
WORD xml_encode(char* dst, const char* src, WORD length);

// Rendering of a source's result text: the text without its display codes and the
// tally colour of the last "ac" code.
constexpr WORD BARCO_RENDER_SIZE = 300;
enum BARCO_RENDER_RESULT : WORD { BARCO_RENDER_OK = 0, BARCO_RENDER_PARSE_ERROR = 1 };
// dst holds BARCO_RENDER_SIZE bytes; terminated when the result is OK.
BARCO_RENDER_RESULT barco_render(const char* src, char* dst, WORD* dst_length, BYTE* tally_colour);

// ---- Replies ----

// Token codes of the tag parser (the position in its table); BARCO_TK_NONE no token.
enum BARCO_TOKEN : WORD {
  TK_ADDRESS = 0, TK_COMMAND, TK_COMMANDRESULT, TK_ERROR, TK_GETLISTALARMS, TK_ID, TK_MODE, TK_MODULE,
  TK_PACKETRESULT, TK_PACKET, TK_SERIAL, TK_SOURCE, TK_STATE, TK_TALLY, TK_TRANSACTIONRESULT, TK_TRANSACTION,
  TK_VERSION, TK_WALL, TK_XML, BARCO_TK_NONE
};

struct BARCO_RXCTRL {
  BYTE* ptr;
  WORD length;
};
extern BYTE barco_rxbuffer[BARCO_WALLS][BARCO_RX_SIZE];
extern WORD barco_rxbuffer_free[BARCO_WALLS];
extern WORD barco_rxbuffer_put[BARCO_WALLS];
extern BARCO_RXCTRL barco_rxbuffer_ctrl[BARCO_WALLS][BARCO_RX_REPLIES];

// Collects replies on socket into the wall's area until none is pending; TRUE when at
// least one complete reply is held. FALSE after "tcpip buffer overrun".
BOOL _barco_receiver(WORD wall_no, WORD socket, WORD timeout, int line_no);
void get_tag_init();
int mycmp(const void* s1, const void* s2);
int get_token(const char* key, WORD* length);
// Reads the start tag at source (see barco_rx.cpp); the start tag's length, 0 on failure.
WORD get_tag(const char* source, WORD* tag, WORD* attrib_list, char* attrib_value, WORD max_attrib,
             WORD attrib_length, char* contents, WORD contents_buffer_length, WORD* contents_length,
             WORD* source_used_length);
BOOL get_command_result(const char* source, WORD* serial, WORD* error, char* contents, WORD contents_length);
// Makes and connects the modules of a WALL element; TRUE when a listed module has a
// connection to its listed address.
BOOL setup_module(WORD wall_no, const char* source);
BOOL get_module_ip_address(const char* source, const char* module_name, char* ip_address, WORD ip_address_length);
// Traffic trace "BARCO TX" / "BARCO RX" (debug flag 19, verbosity 0x01).
void barco_print_message(const char* str, WORD socket, const char* message, WORD message_length, int line);

// ---- Seams (tests) ----

struct BARCO_SEAMS {
  // Posts a task message. Default: the executive's send.
  MEMIDX (*post)(TASKHDL task_no, WORD type, const void* body, WORD length);
  // A TCP client handle for "a.b.c.d:8881". Default: the TCP layer's install.
  COMERR (*tcp_install)(const char* address, WORD* handle);
  // Default: the TCP layer's uninstall.
  void (*tcp_uninstall)(WORD handle);
  // One read of the reply collector. Default: the TCP layer's receive (not raw).
  COMERR (*tcp_receive)(WORD handle, BYTE* buffer, WORD* size, DWORD timeout);
};
extern BARCO_SEAMS barco_seams;
extern const BARCO_SEAMS barco_seams_default;
