// The ADAM intercom label writer (row "ADAM", model 31; a router model whose router is
// defined by configuration records only). Each router input stands for one intercom
// source: its device name is the source ID (a prefix of adam_pfxinfo and digits, as
// KP12), its short name (else its long name) the 4-character label the intercom shows.
//
// One intercom per serial port, at most four ports, each with a port task that alone
// sends: queued label writes back to back, else the idle cycle of a sync "OK", the
// init string "CSM+" and one source-label query. Every frame waits for one reply line
// (5 s, then the port is reset). Label reports that differ from the router's name are
// overwritten; when the link comes back after a time-out every label not deleted is
// written again.
//
// Per input the driver keeps two of the Router's info words: word 1 the label state
// (0 named, 1 blank due, 2 deleted), word 0 bits 0-1 set when the input is queued
// (bit 0 cleared once written).
//
// Locks: the comm-port lock (model 31) around set-up and removal; cs_online_state
// around the link state. The receive ring has one writer (the serial callback thread)
// and one reader (the port task).
#pragma once

#include <atomic>
#include <mutex>

#include "comm/comm_model.h"
#include "exec/exec.h"
#include "qmx_types.h"
#include "queue/queuebm.h"

constexpr WORD RM_ADAM = 31;
constexpr WORD ADAM_PORTS = 4;           // port records
constexpr WORD ADAM_LPORTS = 13;         // entries of adam_port_lookup (logical ports 0-12)
constexpr WORD ADAM_NO_RECORD = 4;       // adam_port_lookup: no ADAM port on that logical port
constexpr WORD ADAM_BUFFER_SIZE = 128;   // transmit buffer and each receive line
constexpr WORD ADAM_RX_LINES = 4;        // lines of the receive ring
constexpr WORD ADAM_TEXT_MAX = 124;      // longest frame text: it fits with its 3-byte checksum trailer
constexpr WORD ADAM_LABEL_WIDTH = 4;
constexpr WORD ADAM_SOURCE_ID_MAX = 8;
constexpr WORD ADAM_DELETE_SKIP = 100;   // deleted sources the poll skips in a row
constexpr WORD ADAM_EVENT_SIZE = 128;
constexpr WORD ADAM_INFO_QUEUED = 0;     // info word 0: bits 0-1 queued / not yet written
constexpr WORD ADAM_INFO_LABEL = 1;      // info word 1: label state
constexpr WORD ADAM_LABEL_NAMED = 0;
constexpr WORD ADAM_LABEL_BLANK_DUE = 1;
constexpr WORD ADAM_LABEL_DELETED = 2;

// Results of the frame writer (0 success).
constexpr DWORD ADAM_ERR_TIMEOUT = 0x800;    // no reply line within 5 s
constexpr DWORD ADAM_ERR_NOT_SENT = 0x20000; // nothing sent

// Nominal waits (scaled through names_ms).
constexpr DWORD ADAM_PASS_MS = 250;
constexpr DWORD ADAM_REPLY_MS = 5000;
constexpr DWORD ADAM_RESET_PAUSE_MS = 100;
constexpr DWORD ADAM_RESET_DRAIN_MS = 20;
constexpr LONG ADAM_RX_GAP_MS = 20;          // on the executive's tick
constexpr LONG ADAM_LINK_SETUP_MS = 4000;    // link-monitor time-out at set-up
constexpr DWORD ADAM_LINK_REARM_MS = 6000;   // after each valid reply

namespace adam {

enum RX_STATE : int { RXS_IDLE = 0, RXS_BC = 1, RXS_DATA = 2, RXS_GETMSG = 3 };
enum TX_STATE : int { TXS_IDLE = 0, TXS_SENDING = 1 };
enum ONLINE_STATE : int { OLS_IDLE = 0, OLS_WENT_OFFLINE = 1, OLS_WENT_ONLINE = 2, OLS_ONLINE = 3 };
enum CHECKSUM_MODE : int { CSM_UNKNOWN = 0, CSM_OFF = 1, CSM_ON = 2 };

// Size-report formats of a prefix.
enum SIZE_FORMAT : WORD { SZF_VALUE = 0, SZF_BOOL = 1, SZF_LIST = 2, SZF_RANGE = 3 };

enum RTSPFX : WORD {
  RTP_KP = 0, RTP_IF, RTP_SL, RTP_RY, RTP_IS, RTP_DI, RTP_DM, RTP_SF, RTP_RGI, RTP_RGO, RTP_SU, RTP_X,
  RTP_IFP, RTP_PG, RTP_IFTN, RTP_AUX, RTP_NL, RTP_MX, RTP_SLF, RTP_RC, RTP_RU, RTP_TKP, RTP_TKI,
  RTP_NUMCODE
};

// Debug dump of a line on the debug channel: "TX" or "RX" with an info value.
void print_message(LPORT logical_port, const char* str, const BYTE* message, WORD message_length, int info);

}  // namespace adam

struct tag_rtspfx_infop {
  const char* str;
  WORD len;
  adam::RTSPFX code;
  adam::SIZE_FORMAT format;
};
extern const tag_rtspfx_infop adam_pfxinfo[adam::RTP_NUMCODE];

struct ADAM_RXBUFFER {
  BYTE buffer[ADAM_BUFFER_SIZE];
  WORD bytecount;
  BOOL cs;
};

struct ADAM_PORT {
  std::atomic<int> _rx_get{0};     // last line taken by the task
  std::atomic<int> _rx_put1{0};    // line being received
  std::atomic<int> _rx_put2{0};    // last complete line
  int _rx_put_old = 0;             // _rx_put1 before the current line began
  BYTE _rx_checksum = 0;
  BYTE _rx_cs1 = 0, _rx_cs2 = 0;
  int _rx_state = adam::RXS_IDLE;
  bool _rx_dropping = false;       // a line that found the ring full is being skipped
  std::atomic<int> _tx_state{adam::TXS_IDLE};
  std::atomic<WORD> _tx_put{0};
  std::atomic<WORD> _tx_get{0};
  WORD _tx_cycle = 0;
  BYTE txbuffer[ADAM_BUFFER_SIZE] = {};
  ADAM_RXBUFFER rxbuffer[ADAM_RX_LINES] = {};
  WORD task_no = TASK_NONE;
  LPORT logical_port = 0xFFFF;
  MEMIDX router_index = 0xFFFF;
  WORD comled_handle = 0xFFFF;
  MAILBOX rx_rdy = {};
  MAILBOX tx_rdy = {};
  WORD iplist_handle = 8;
  QUEUEBM_START changed_queueBM = {};
  int online_state = adam::OLS_IDLE;
  DWORD sizes[adam::RTP_NUMCODE] = {};
  BOOL size_found = FALSE;
  std::atomic<int> checksum_mode{adam::CSM_UNKNOWN};
  std::recursive_mutex cs_online_state;
  LONG rx_gtick = 0;
  WORD delete_count = 0;
  bool made = false;               // mailboxes set up
};

extern ADAM_PORT adam_port[ADAM_PORTS];
extern WORD adam_port_lookup[ADAM_LPORTS];
extern WORD adamportfreelist[ADAM_PORTS];
extern WORD adamporttop;
// Counters of the comm-debug page.
extern BYTE adam_event[ADAM_EVENT_SIZE];

// ---- Driver-table operations ----

BOOL adam_init();
BOOL adam_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL adam_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL adam_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
BOOL adam_remote_setup_fnc(WORD router_index);
BOOL adam_take_fnc(COMTAKE_EVENT event, MEMIDX router_index, MEMIDX output_index, MEMIDX list_length,
                   MEMIDX* input_list);
void adam_status_report(PPORT pport, DWORD device_id, char* buffer, WORD buffer_length, DWORD location,
                        DWORD length, WORD format);

// ---- Inside the driver (exposed for tests) ----

// The record of a logical port, or null.
ADAM_PORT* adam_port_of(LPORT logical_port);
DWORD adam_task(void* ptr);
void adam_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
void adam_comled_callback(LPORT logical_port, WORD status);
DWORD adam_buffer_write(LPORT logical_port, const BYTE* buffer, WORD length, BOOL wait);
DWORD adam_write_sync(LPORT logical_port);
DWORD adam_write_init_string(LPORT logical_port);
DWORD adam_write_text(LPORT logical_port, const char* name, const char* text);
DWORD adam_write_source_text(ADAM_PORT* port_ptr, MEMIDX input_index);
DWORD adam_clear_source_text(LPORT logical_port, MEMIDX router_index, MEMIDX input_index);
BOOL adam_send_next_source_text_query(ADAM_PORT* port_ptr);
BOOL adam_tx_request_check(ADAM_PORT* port_ptr, LONG elapsed);
void adam_rx_message_check(ADAM_PORT* port_ptr);
void adam_process_name_message(ADAM_PORT* port_ptr, const char* SourceID, WORD SourceIDLength,
                               const char* SourceText, WORD SourceTextLength);
BOOL adam_process_size_message(ADAM_PORT* port_ptr, const BYTE* message, WORD message_length);
void adam_online_check(ADAM_PORT* port_ptr);
void adam_comm_reset(LPORT logical_port);
void adam_port_clear(WORD port_idx);
// Posts rx_rdy so that the task runs at once.
void adam_change(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void adam_status_update();
void adam_take_event();
