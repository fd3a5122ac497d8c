// The K-Frame tally reader (driver-table row 69 "KFRAME"): up to four switchers read
// over TCP with the "GV Ethernet Tally" XML protocol, each with its own port record
// and task. The unit authenticates itself, asks for the configuration and the tally
// tables, keeps the link alive with heartbeat requests and reads full tables and later
// changes into the record's tables, whose texts live in one 30,000-byte value pool per
// record (a configuration part and a tally part).
//
// Threads: set-up and removal (configuration), the system-variable handler (whoever
// sets the variable), and one task per record, which alone connects, sends, receives
// and reads the XML into the record. Locks: `cs_kframe` (set-up, removal's lookup, the
// free list) and the record's client lock `client.cs_port` (the handed-over addresses,
// the connections), taken inside `cs_kframe` by set-up.
#pragma once

#include <atomic>

#include "comm/comm_driver.h"
#include "comm/comm_model.h"
#include "drivers/switcher/switcher_tcpclient.h"
#include "queue/queue.h"
#include "queue/queuebm.h"
#include "sysvar_type.h"
#include "qmx_types.h"

constexpr WORD RM_KFRAME = 69;
constexpr WORD KFRAME_PORTS = 4;
constexpr WORD KFRAME_RX_SIZE = 2048;
constexpr WORD KFRAME_INFO_LINES = 22;
constexpr WORD KFRAME_INFO_SIZE = 80;
constexpr WORD KFRAME_EVENTS = 256;
constexpr WORD KFRAME_POOL_SIZE = 30000;
constexpr WORD KFRAME_POOL_MIN_CONFIG = 1;
constexpr WORD KFRAME_POOL_SIZE_CONFIG = 1500;
constexpr WORD KFRAME_POOL_MIN_TALLY = 1500;
constexpr DWORD KFRAME_DEFAULT_PORT = 2012;
constexpr DWORD KFRAME_REMOVE_WAIT_MS = 20000;
constexpr WORD KFRAME_ALL_TABLES = 0x3FFF;
constexpr WORD KFRAME_CONFIG_TABLES = 0x003F;
constexpr WORD KFRAME_TALLY_TABLES = 0x3FC0;
constexpr int KFRAME_VALUE_SIZE = 64;  // 63 characters and NUL
constexpr int KFRAME_DEPTHS = 6;
constexpr int KFRAME_ATTRIBUTES = 6;

// Debug console flag "C - Debug K-Frame".
constexpr int KFRAME_DEBUG_FLAG = 92;

enum KFRAME_TSKS : WORD { KFRAME_TSKS_IDLE = 0, KFRAME_TSKS_RESET = 1, KFRAME_TSKS_INACTIVE = 2, KFRAME_TSKS_NORMAL = 3 };

// Result bits of a receive call.
constexpr UINT KFRAME_RX_CLOSED = 0x2;      // a closing tag accepted without nesting error
constexpr UINT KFRAME_RX_HEARTBEAT = 0x10;  // a Heartbeat answer
constexpr UINT KFRAME_RX_TIMEOUT = 0x100;   // the call's time ran out

// Element codes: the index of the name in kframe_tag_names.
enum KFRAME_TN : short {
  TN_LogSrc = 0, TN_VSrc, TN_Name, TN_EngSrc, TN_VPE_ID, TN_OUT_ID, TN_BNC_V, TN_BNC_K, TN_PKey, TN_Panel,
  TN_OLED, TN_Menu, TN_KType, TN_Input, TN_Output, TN_ETP, TN_Protocol, TN_ProtocolVersion, TN_AppName,
  TN_AppVersion, TN_Suite, TN_Authentication, TN_Version, TN_Manufacturer, TN_Model, TN_SystemVersion,
  TN_TallySubscription, TN_Configuration, TN_Type, TN_ConfigTypes, TN_ME, TN_eDPM, TN_SuiteConfig, TN_RName,
  TN_EngineeringSourceMap, TN_LogicalSourceMap, TN_VPEInputContribution, TN_VPE, TN_VPEOutputContribution,
  TN_OutputTally, TN_SetComplete, TN_Heartbeat, TN_notfound, TN_Heartbeat_Request, TN_Authentication_Request,
  TN_TallySubscription_Request, TN_Configuration_Request, TN_EngineeringSourceMap_Request,
  TN_LogicalSourceMap_Request, TN_VPEOutputMap_Request, TN_VPEInputMap_Request, TN_OutputTallyMap_Request,
  TN_NULL
};
// Attribute codes: the index of the name in kframe_tag_attributes.
enum KFRAME_TA : short {
  TA_ID = 0, TA_Type, TA_Name, TA_SType, TA_Num, TA_Suite, TA_OutNum, TA_LogSrc, TA_Method, TA_NumInputs,
  TA_NumOutputs, TA_NumVPE, TA_Acquired, TA_notfound, TA_NULL
};
extern const char* const kframe_tag_names[TN_NULL + 1];
extern const char* const kframe_tag_attributes[TA_notfound + 1];

enum KFRAME_TT : BYTE { KFRAME_TT_OPEN = 0, KFRAME_TT_CLOSE = 1, KFRAME_TT_SELFCLOSED = 2 };

// What one receive call collects; reset at the start of every call.
struct KFRAME_CALL {
  int depth = 0;
  short tag[KFRAME_DEPTHS] = {};
  int skip_depth = -1;  // -1: no skip in force
  BOOL nesting_error = FALSE;
  WORD item_map = 0;    // items seen of the entry in hand
  short last_name_index = 0;
  char last_name[KFRAME_VALUE_SIZE] = {};
  int expected_id = -1;
  UINT pending = 0;     // full updates awaiting their answer's close
  UINT changes = 0;
  BOOL set_complete = FALSE;
  UINT result = 0;
  WORD skipped = 0;
  BOOL element_read = FALSE;
  WORD counts[TN_notfound + 1] = {};
  // The tag in hand.
  KFRAME_TT type = KFRAME_TT_OPEN;
  int attr_count = 0;
  short attr_code[KFRAME_ATTRIBUTES] = {};
  char attr_value[KFRAME_ATTRIBUTES][KFRAME_VALUE_SIZE] = {};
  char value[KFRAME_VALUE_SIZE] = {};
};

struct KFRM_PORT {
  std::atomic<WORD> task_state{KFRAME_TSKS_IDLE};
  short ConfigTypesMEInput[32] = {};
  short ConfigTypesMEOutput[8] = {};
  short ConfigTypeseDPMInput[32] = {};
  short ConfigTypeseDPMOutput[8] = {};
  short SuiteConfigName[2] = {};
  short SuiteConfigVPE[2][8][3] = {};
  short EngSrc[512][5] = {};
  short LogSrc[2][1024][11] = {};
  short VPEOutputContribution[2][8][2] = {};
  short VPEOutputContributionOutput[2][8][16][34] = {};
  short VPEInputContribution[2][8][2] = {};
  short VPEInputContributionInput[2][8][32][2] = {};
  short OutputTally[128][4] = {};
  int MaxMEInput = 0, MaxeDPMInput = 0, MaxMEOutput = 0, MaxeDPMOutput = 0;
  int MaxSuiteConfigVPE[2] = {};
  WORD xml_pool_index_config = KFRAME_POOL_MIN_CONFIG, xml_pool_index_tally = KFRAME_POOL_MIN_TALLY;
  WORD xml_pool_min_config = KFRAME_POOL_MIN_CONFIG, xml_pool_min_tally = KFRAME_POOL_MIN_TALLY;
  WORD xml_pool_size_config = KFRAME_POOL_SIZE_CONFIG, xml_pool_size_tally = KFRAME_POOL_SIZE;
  WORD xml_pool_index_tally_base = KFRAME_POOL_MIN_TALLY;
  OBJIDX xml_pool = 0;
  BYTE* pool = nullptr;  // the pool object's payload while it exists
  UINT tally_complete = 0;
  UINT tally_request = 0;
  BOOL tally_changes_inprogress = FALSE;
  std::atomic<MEMIDX> router_index{0xFFFF};
  WORD iplist_handle = 8, oplist_handle = 8, ctrl_oplist_handle = 8;
  WORD comled_handle = 0xFFFF;
  SWITCHER_TCPCLIENT client;  // addresses, TCP ports, connections, reset sum
  QUEUEBM_START new_bus_queue{0xFFFF, 0xFFFF, {}, 0};
  QUEUEBM_START new_inp_queue{0xFFFF, 0xFFFF, {}, 0};
  QUEUE_START init_fnc_queue{0xFFFF, 0xFFFF};
  WORD port = 0;
  std::atomic<BOOL> run{FALSE};
  std::atomic<TASKHDL> task_no{256};
  LONG response_timer = 0, response_timer_gtick = 0;
  LONG heartbeat_timer = 0, heartbeat_timer_gtick = 0;
  BYTE rx_buffer[KFRAME_RX_SIZE] = {};
  WORD rx_used = 0;
  WORD tx_cycle = 0;
  // The reader's state kept from call to call.
  int suite = 0;
  int entry_id = -1;          // entry in hand of tag[2]
  int vpe_in_hand = 0;        // SuiteConfig VPE, or the contribution slot
  int slot_count = 0;         // inputs or outputs read for the slot in hand
  int output_in_hand = -1;    // VPE output of the slot in hand
  int output_input_count = 0; // contributing inputs read for it
  KFRAME_CALL call;
  // The latest batch handed to the tally mapping and the number of batches.
  UINT batch_changes = 0;
  DWORD batches = 0;
};

// The records, their free list and the globals of the driver.
extern KFRM_PORT kframe_port_ctrl[KFRAME_PORTS];
extern std::atomic<DWORD> kframe_rx_timeout;
extern std::atomic<DWORD> kframe_tx_delay;
extern BYTE kframe_event[KFRAME_EVENTS];
extern char kframe_info[KFRAME_INFO_LINES][KFRAME_INFO_SIZE];

// ---- Driver operations (row 69) ----
BOOL kframe_init();
BOOL kframe_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format, WORD model,
                  DEVIDX device_index, BOOL first_device);
BOOL kframe_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// System variable _SYSVAR_KFRAME_PARAMETER: "name=value;" pairs (rx_time/RxTime, tx_delay/TxDelay).
void kframe_variable_hdlr(SYSVAR_TYPE type, const char* text);
// Debug console: clear and print the event counters, print the status lines.
void kframe_event_clear();
void kframe_event_dump();
void kframe_info_dump();

// ---- The link (kframe.cpp) ----
// The record serving a router (KFRAME_PORTS: none).
WORD kframe_record_of(MEMIDX router_index);
// The requests the unit sends, formatted into `text` (256 bytes); the length.
int kframe_auth_request(char* text, size_t size);
int kframe_table_request(char* text, size_t size, short code);
// One transmit step of the task; FALSE when the response timer ran out.
BOOL kframe_tx_request_check(KFRM_PORT& p);
// Reads and interprets for up to `timeout_ms`; the result bits.
UINT kframe_message_receive(KFRM_PORT& p, DWORD timeout_ms);

// ---- The XML reader (kframe_xml.cpp) ----
short kframe_tag_index(const char* text, int length);
short kframe_attribute_index(const char* text, int length);
void kframe_decode_value(char* dst, const char* src, int length);
// Record start-up values of the tables, pool indexes and counts.
void kframe_reader_reset(KFRM_PORT& p);
// Start of a receive call: the per-call state cleared, the empty string at offset 0.
void kframe_call_start(KFRM_PORT& p);
// Interprets rx_buffer[0, rx_used): complete items are consumed, an incomplete one is
// moved to the front (rx_used its length); a buffer-filling incomplete item is dropped.
void kframe_xml_scan(KFRM_PORT& p);
// End of a receive call: status lines, pool check, the hand-over of the changes.
void kframe_call_end(KFRM_PORT& p);
// Status line 2 ("Complete/incomplete tables: %04x/%04x").
void kframe_status_tables(const KFRM_PORT& p);

// ---- Tally mapping (kframe_map.cpp) ----
// A batch of changes collected by a receive call (called with the router array locked):
// only what the change bits name; a batch in progress is not entered again.
void kframe_tally_process(KFRM_PORT& p, UINT changes);
// Brings one output of the switcher's router up to date from the tables, by the form of
// its device name ("op.N", "suite.VPE.output", "short.output" or "short.input").
void kframe_tally_process_output(KFRM_PORT& p, MEMIDX output);
// Takes note of an input made by configuration; changes nothing.
void kframe_tally_process_input(KFRM_PORT& p, MEMIDX input);
// Called on the idle and reset states; nothing to undo.
void kframe_reset_port(KFRM_PORT& p);
// The row's router I/O event call (the Router holds its array): events 1 (output made)
// and 18 (input made) for a router with a record are queued; TRUE when queued.
BOOL kframe_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
// Runs the first queued event, if any.
void kframe_init_fnc_check(KFRM_PORT& p);
// Puts the output (event 1) or input (18) into the record's queue of new buses or inputs.
BOOL kframe_init_fnc_execute(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
// The router-side work of a normal pass, done only while every table is complete: one
// queued event, the new buses and inputs, and the next output of the walk.
void kframe_router_pass(KFRM_PORT& p);

extern const DRIVER_DESC kframe_driver;  // switcher reader (K-frame): how the lower areas reach it (comm/comm_driver.h)
