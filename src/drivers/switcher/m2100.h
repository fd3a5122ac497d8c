// The Grass Valley M-2100 readers: the master-control reader (row 13 "GVM2100A") and
// the panel-assignment reader (row 14 "GVM21PNL").
//
// The master control sends its whole state on its own at 38400 8N1, one framed status
// message at a time (STX, a two-byte count 1-50, the message, a checksum); the reader
// only listens. The serial event handler frames the bytes into six receive buffers and
// wakes the port's message task, which decodes only the newest complete message into
// a router: the program and preset mixers (several inputs each) and buses (one input
// each) of the classic layout (40 positions, 169 inputs) or of the QMC layout (22
// positions, 510 inputs), told apart by the message header.
//
// The panel reports the frame it is assigned to (FE, eight name bytes and a spare,
// the active flag, DC) at 9600 8N1; its router's one output "SWR" carries an input
// named after the active frame, or "~NO_SWR~". A panel silent for 2 s is asked again
// (FC 20).
//
// Both keep one record per serial logical port (0-12), indexed by the port itself,
// and take no port lock. Threads: the port's serial callback task runs the handlers;
// the message tasks read the receive buffers (each buffer belongs to the receiver
// while not full and to the task while full, the hand-over being atomic); set-up,
// removal, registration and the Router's I/O events run in the configuration context.
#pragma once

#include <atomic>

#include "comm/comm_model.h"
#include "qmx_types.h"

constexpr WORD RM_GVM2100A = 13;
constexpr WORD RM_GVM21PNLA = 14;

namespace m2100 {

constexpr WORD PORTS = 13;            // one record per serial logical port 0-12
constexpr WORD RX_BUFFERS = 6;
constexpr WORD MSG_SIZE = 50;         // message bytes at most
constexpr WORD OUTPUTS = 40;          // positions of the classic layout
constexpr WORD QMC_OUTPUTS = 22;
constexpr WORD INPUTS = 169;
constexpr WORD QMC_INPUTS = 510;
constexpr WORD STATUS_WORDS = 16;     // a 512-bit source map
constexpr DWORD BUS_NONE = 0xFFFFFFFF;  // bus status word 0: no source (the bus is cleared)
constexpr LONG GAP_SWITCH_MS = 15000;
constexpr LONG GAP_SHORT = 21;        // half-milliseconds
constexpr LONG GAP_LONG = 2000;
constexpr DWORD TASK_WAIT_MS = 2000;
constexpr DWORD REGISTER_WAIT_MS = 100;
constexpr WORD REGISTER_WAITS = 31;
constexpr LONG LED_MS = 4000;
constexpr WORD EVENTS = 96;
constexpr const char* FORMAT = "38400/8/n/1";

enum RX_STATE : WORD {
  M21_RESYNC = 0,
  M21_WAIT_FOR_STX = 1,
  M21_GET_BYTE_COUNT1 = 2,
  M21_GET_BYTE_COUNT2 = 3,
  M21_GET_MSG = 4,
  M21_GET_CHECKSUM = 5,
};
enum PROTOCOL : WORD { PTCL_UNK = 0, PTCL_M21 = 1, PTCL_QMC = 2 };

// Indices of the event counters (m2100a_event), counted while the debug channel is
// the port or 255.
enum M2100_EVENT : WORD {
  M2100E_HANDLER = 0,
  M2100E_TX_READY = 1,
  M2100E_OTHER = 2,
  M2100E_BYTE = 3,
  M2100E_READ_ERROR = 4,
  M2100E_RESYNC_BYTE = 5,
  M2100E_GAP_SWITCH = 6,
  M2100E_NO_GAP = 7,
  M2100E_NOT_STX = 8,
  M2100E_STX = 9,
  M2100E_FULL = 10,
  M2100E_BAD_COUNT = 11,
  M2100E_BAD_CHECKSUM = 12,
  M2100E_COMPLETE = 13,
  M2100E_RESYNC = 14,
  M2100E_PASS = 20,
  M2100E_MESSAGE = 21,
  M2100E_SKIPPED = 22,
  M2100E_CLASSIC = 23,
  M2100E_QMC = 24,
  M2100E_UNKNOWN = 25,
  M2100E_DECODED = 26,
  M2100E_UNCHANGED = 27,
  M2100E_CHANGED = 28,
};

struct RCV_MSG {
  std::atomic<bool> full{false};
  WORD len = 0;
  BYTE buf[MSG_SIZE] = {};
};

struct OUTPUT_DATA {
  BOOL used = FALSE;
  DWORD status[STATUS_WORDS] = {};
};

// A decoder: message bytes from the row's position, the input offset, the decode words.
typedef void (*DECODE_FNC)(const BYTE* msg, WORD input_offset, DWORD* words);

struct OUTPUT_INFO {
  const char* outputName;
  BOOL mixer;
  BOOL used;          // decoded whether configured or not
  WORD inputOffset;
  WORD msgPos;        // from the first message byte; QMC rows: from the first data byte
  DECODE_FNC decodeFctn;
  WORD reach;         // the last byte the decoder reads, from msgPos
};

struct SWR_CTRL {
  LPORT logical_port = 0;
  std::atomic<bool> task_running{false};
  MEMIDX device_index = 0;
  HANDLE hSignal = nullptr;
  WORD msg_proc_task_id = TASK_NONE;
  std::atomic<OUTPUT_DATA*> pOutputData{nullptr};  // not null: the task has started
  WORD max_output[2] = {0, 0};                     // per layout: highest used position + 1
  std::atomic<bool> forceRefresh{false};
  std::atomic<WORD> get{0};
  std::atomic<WORD> put{0};
  RCV_MSG* pRcvMsg = nullptr;                      // the task's buffers
  DWORD last_chr_tick = 0;                         // half-milliseconds
  WORD m21_rx_state = M21_RESYNC;
  BYTE checksum = 0;
  WORD byte_count = 0;
  BYTE* pRcvBuf = nullptr;
  OUTPUT_DATA outputData[OUTPUTS];
  const OUTPUT_INFO* pOutputInfo = nullptr;
  const char* const* pInputName = nullptr;
  WORD num_outputs = 0;
  WORD num_inputs = 0;
  WORD comled_handle = WORD_NONE;
  WORD protocol = PTCL_UNK;
  LONG gap_time = 0;
  LONG gap_change_timer = 0;
  DWORD gap_change_gtick = 0;
  RCV_MSG rcv_msg[RX_BUFFERS];                     // the storage pRcvMsg points at
  bool dbm_written = false;                        // its addresses are in the memory report
};

extern const OUTPUT_INFO outputInfo[OUTPUTS];
extern const OUTPUT_INFO QMC_OutputInfo[QMC_OUTPUTS];
extern const char* const* const inputName;      // [INPUTS]
extern const char* const* const QMC_InputName;  // [QMC_INPUTS]
extern const BYTE protocolHdr[4];
extern const BYTE QMC_protocolHdr[4];

// The decoders.
void videoMixer(const BYTE* msg, WORD offset, DWORD* words);
void pgmAudMixer(const BYTE* msg, WORD offset, DWORD* words);
void pstAudMixer(const BYTE* msg, WORD offset, DWORD* words);
void auxBus(const BYTE* msg, WORD offset, DWORD* words);
void audioBus(const BYTE* msg, WORD offset, DWORD* words);
void QMC_videoMixer(const BYTE* msg, WORD offset, DWORD* words);
void QMC_pgmAudMixer(const BYTE* msg, WORD offset, DWORD* words);
void QMC_pstAudMixer(const BYTE* msg, WORD offset, DWORD* words);
void QMC_auxBus(const BYTE* msg, WORD offset, DWORD* words);
void QMC_bitmap(const BYTE* msg, WORD offset, DWORD* words);

// Bit n of an array of 32-bit words; bits at or past 512 are neither set nor found.
void bit32set(DWORD* words, DWORD bit);
BOOL bit32test(const DWORD* words, DWORD bit);

// The task's per-start decoding state: the copy of the last message and the
// first-refresh flag.
struct DECODE_STATE {
  BOOL first_refresh = TRUE;
  BYTE last[MSG_SIZE] = {};
};

// Decodes one message (its form already set on the record) into the record's router:
// TRUE when the router changed. Positions reading bytes at or past `len` are left.
BOOL decode_message(SWR_CTRL& s, const BYTE* msg, WORD len, BOOL first_refresh);
// One pass of the message task: the newest full buffer, when the message differs from
// the last one (or a refresh is due), decoded; TRUE when the router changed (the tally
// post follows).
BOOL process(SWR_CTRL& s, DECODE_STATE& state);
// Prepares a record's task-side state as the task does when it starts (buffers clear,
// status words clear, ready for I/O events); the task, tests, the fuzz target and the
// benchmark call it.
void task_start(SWR_CTRL& s);
// The receiver: one byte (read_ok FALSE: the read failed).
void m2100ServiceReceiver(SWR_CTRL& s, BYTE byte, BOOL read_ok);
// The serial event handler and the message task.
void m2100a_interrupt(WORD lport, WORD type, void* user);
DWORD m2100a_msg_task(void* user);
// Creates both layouts' outputs and inputs on the port's router: TRUE when every one
// was had.
BOOL m2100a_resource_setup(LPORT lport);

}  // namespace m2100

extern m2100::SWR_CTRL m2100a_swr_ctrl[m2100::PORTS];
extern BYTE m2100a_event[m2100::EVENTS];

// ---- Driver-table operations: row 13 ----
BOOL m2100a_init();
BOOL m2100a_setup(LPORT lport, DWORD address1, DWORD address2, const char* format, WORD model, DEVIDX device_index,
                  BOOL first_device);
BOOL m2100a_remove(LPORT lport, DEVIDX device_index, BOOL last_device);
void m2100a_register(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc);
BOOL m2100a_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event);

namespace m21pnl {

constexpr WORD PORTS = 13;
constexpr WORD RX_BUFFERS = 6;
constexpr WORD MSG_SIZE = 12;
constexpr WORD NAME_SIZE = 8;
constexpr WORD EVENTS = 64;
constexpr WORD EVENT_RING = 48;   // the last 16 event bytes: the message being received
constexpr DWORD TASK_WAIT_MS = 2000;
constexpr LONG LED_MS = 4000;
constexpr BYTE SYNC1 = 0xFE;
constexpr BYTE SYNC2 = 0xDC;
constexpr const char* FORMAT = "9600/8/n/1";
constexpr const char* NO_SWR = "~NO_SWR~";
constexpr const char* OUTPUT = "SWR";

// Indices of the event counters (m21pnla_event), counted while the debug channel is
// the port or 255.
enum M21PNL_EVENT : WORD {
  M21PNLE_HANDLER = 0,
  M21PNLE_TX_READY = 1,
  M21PNLE_BYTE = 2,
  M21PNLE_READ_ERROR = 3,
  M21PNLE_SYNC1 = 4,
  M21PNLE_FULL = 5,
  M21PNLE_COMPLETE = 6,
  M21PNLE_BAD_END = 7,
  M21PNLE_OUTSIDE = 8,
  M21PNLE_MESSAGE = 9,
  M21PNLE_CHANGE = 10,
  M21PNLE_REQUEST = 11,
  M21PNLE_BUSY = 12,
  M21PNLE_TX_BYTE = 13,
};

enum RX_STATE : WORD { M21_WAIT_FOR_SYNC1 = 0, M21_GET_NAME = 1, M21_GET_ACTIVEFRAME = 2, M21_GET_SYNC2 = 3 };

struct RCV_MSG {
  std::atomic<bool> full{false};
  WORD len = 0;
  BYTE buf[MSG_SIZE] = {};
};

struct SWR_CTRL {
  LPORT logical_port = 0;
  std::atomic<bool> task_running{false};
  MEMIDX device_index = 0;
  HANDLE hSignal = nullptr;
  WORD msg_proc_task_id = TASK_NONE;
  std::atomic<WORD> get{0};
  std::atomic<WORD> put{0};
  RCV_MSG* pRcvMsg = nullptr;
  WORD m21_rx_state = M21_WAIT_FOR_SYNC1;
  WORD rxCount = 0;
  BYTE* pRcvBuf = nullptr;
  BYTE txBuf[3] = {};
  std::atomic<WORD> txCount{0};
  BYTE txGet = 0;
  WORD comled_handle = WORD_NONE;
  RCV_MSG rcv_msg[RX_BUFFERS];
  WORD ring_at = 0;  // next byte of the diagnostic ring
};

// The task's current frame: the name (8 characters) and the active flag.
struct PANEL_STATE {
  char name[NAME_SIZE + 1] = {};
  BYTE active = 0;
};

extern const BYTE request_string[2];

void m2100ServiceReceiver(SWR_CTRL& s, BYTE byte, BOOL read_ok);
void m2100pnlServiceTransmitter(LPORT lport);
void m2100pnl_wrc(LPORT lport, BYTE byte);
void m2100pnl_tx_done(LPORT lport);
void m2100a_interrupt(WORD lport, WORD type, void* user);
DWORD m2100a_msg_task(void* user);
// The router model ("SWR" on "~NO_SWR~"), the buffers cleared; FALSE when the model
// cannot be made.
BOOL task_start(SWR_CTRL& s, PANEL_STATE& state);
// One pass of the task: newest message applied (TRUE when one was seen), else a
// request started.
BOOL process(SWR_CTRL& s, PANEL_STATE& state);

}  // namespace m21pnl

extern m21pnl::SWR_CTRL m21pnla_swr_ctrl[m21pnl::PORTS];
extern BYTE m21pnla_event[m21pnl::EVENTS];

// ---- Driver-table operations: row 14 ----
BOOL m21pnla_init();
BOOL m21pnla_setup(LPORT lport, DWORD address1, DWORD address2, const char* format, WORD model, DEVIDX device_index,
                   BOOL first_device);
BOOL m21pnla_remove(LPORT lport, DEVIDX device_index, BOOL last_device);
