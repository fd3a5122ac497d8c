// NVISION routers on a serial line. Up to four routers of different models share one
// port (told apart by their device id), up to four ports run the driver.
//
// Frame, both ways: FF DDID DDAD SSID SSAD COUNT data... checksum, the checksum being the
// sum of DDID to the last data byte modulo 256; an FF inside a frame is data. Frames
// sent carry the router's device id and the level, then F0 01.
//
// The receive handler (the port's event thread) assembles frames into a ring of 16
// slots and wakes the port task. The task processes the replies, runs each router's
// state machine (full read of every output, then change polls level by level, single
// destination requests as fall-back and every 41st empty poll, a 1,000 ms take window)
// and starts transmissions from each router's own ring of 40 frames; the transmit-ready
// event sends the rest of a frame byte by byte.
//
// Locks: set-up, removal and each task pass hold the logical-port lock of model 26;
// each record's tx_lock guards the hand-over of the transmitter between the task and the
// transmit-ready event. The receive ring has one producer and one consumer and no lock.
//
// Every wait and time-out passes through layered_ms (layered_time.h).
#pragma once

#include <atomic>
#include <mutex>

#include "comm/comm_model.h"
#include "exec/exec.h"
#include "qmx_types.h"
#include "router/routeroc.h"

constexpr WORD RM_NVISION = 26;
constexpr WORD NVSER_PORTS = 4;          // port records
constexpr WORD NVSER_ROUTERS = 4;        // routers of one port
constexpr WORD NVSER_LEVELS = 16;        // levels of one router
constexpr WORD NVSER_LPORTS = 13;
constexpr WORD NVSER_RX_SLOTS = 16;
constexpr WORD NVSER_TX_SLOTS = 40;
constexpr WORD NVSER_DATA_SIZE = 260;
constexpr WORD NVSER_NONE = 0xFFFF;
constexpr WORD NVSER_TASK_NONE = 256;
constexpr WORD NVSER_LIST_NONE = 8;
constexpr BYTE NVSER_FREE_DDID = 0x80;
constexpr BYTE NVSER_GLOBAL_DDID = 254;
constexpr WORD NVSER_EVENTS = 160;

enum NVSER_RX_STATE : int {
  NRX_IDLE = 0,
  NRX_DDID = 1,
  NRX_DDAD = 2,
  NRX_SSID = 3,
  NRX_SSAD = 4,
  NRX_COUNT = 5,
  NRX_DATA = 6,
  NRX_CHECKSUM = 7,
};

enum NVSER_STATE : int {
  PST_RESET = 0,
  PST_RESYNC = 1,
  PST_TEST = 2,
  PST_DEST_INIT = 3,
  PST_DEST_REQ = 4,
  PST_STSPOLL = 5,
  PST_TAKE = 6,
};

// Counters of nvision_event (each a BYTE that wraps); counted while the debug channel is
// the port or 255.
enum NVSER_EVENT : WORD {
  NVE_RX_BYTE = 0,
  NVE_RX_FRAME = 1,
  NVE_RX_CHECKSUM = 2,
  NVE_RX_RING_FULL = 3,
  NVE_RX_LINE_ERROR = 4,
  NVE_RX_OFF = 5,
  NVE_TX_START = 6,
  NVE_TX_QUEUED = 7,
  NVE_TX_RING_FULL = 8,
  NVE_DEST_STATUS = 9,
  NVE_CHANGE_REPLY = 10,
  NVE_ERROR_REPLY = 11,
  NVE_RESYNC = 12,
  NVE_TIMEOUT = 13,
  NVE_TAKE = 14,
  NVE_UNKNOWN_ROUTER = 15,
};

struct NVSER_RXBUFFER {
  BYTE ddid, ddad, ssid, ssad;
  BYTE buffer[NVSER_DATA_SIZE];
  WORD bytecount;
};

struct NVSER_TXBUFFER {
  BYTE buffer[NVSER_DATA_SIZE];
  WORD bytecount;
};

struct NVSER_LEVEL {
  BOOL used;
  BYTE level_number;
};

struct NVISION_ROUTER {
  NVSER_LEVEL level[NVSER_LEVELS];
  WORD nvlevelfreelist[NVSER_LEVELS];
  WORD nvleveltop;
  WORD level_lookup[128];  // level slot by level number; 16 none
  WORD level_high_index;
  MEMIDX router_index;     // 0xFFFF: the slot is free
  WORD oplist_takchk_handle;
  WORD oplist_dstreq_handle;
  BYTE ddid, ddad, ssid, ssad;
  WORD reqd_dst, reqd_lvl;
  LONG tx_timer, tx_gtick;
  LONG rx_timer, rx_gtick;
  LONG take_timer, take_gtick;
  NVSER_TXBUFFER _tx_buffer[NVSER_TX_SLOTS];
  WORD _tx_get, _tx_put;
  int state;
  WORD rx_retry;
  DWORD poll_count;
  WORD stschg_level;
  BOOL oplist_firstcall;
  BOOL stspoll_supported;
  BOOL no_level_warned;    // the router without a used level was reported
};

struct NVISION_PORT {
  LPORT logical_port;
  MAILBOX rx_rdy;
  BOOL ready;                    // rx_rdy exists
  volatile WORD task_no;         // 256 none
  NVSER_RXBUFFER _rx_buffer[NVSER_RX_SLOTS];
  WORD _rx_dncount, _rx_upcount;
  BYTE _rx_checksum;
  std::atomic<WORD> _rx_get;
  WORD _rx_put1;
  std::atomic<WORD> _rx_put2;
  WORD _rx_old_put;
  int _tx_dncount;               // -1 idle
  int _tx_upcount;
  int _rx_state;
  WORD comled_handle;            // 0xFFFF none
  NVISION_ROUTER router[NVSER_ROUTERS];
  WORD nvrouterfreelist[NVSER_ROUTERS];
  WORD nvroutertop;
  WORD router_lookup[256];       // router slot by device id; 4 none
  WORD router_high_index;        // 0xFFFF none
  WORD txrtr;
  BOOL global;
  std::mutex tx_lock;
};

extern NVISION_PORT nvision_port[NVSER_PORTS];
extern WORD nvision_port_lookup[NVSER_LPORTS];
extern WORD nvision_logical_port_lookup[NVSER_PORTS];
// Raw counters of the comm-debug page; the driver never clears them.
extern BYTE nvision_event[NVSER_EVENTS];

// Router output control's entry; tests and the benchmark may put another one here.
typedef DWORD (*NVSER_OUTPUT_UPDATE_FNC)(WORD port, MEMIDX router_index, MEMIDX output_index, WORD count,
                                         const char* names, WORD ctrlbits, long timeout, ROC_TAKE_CALLBACK callback);
extern NVSER_OUTPUT_UPDATE_FNC nvision_output_update;

// ---- Driver-table operations (row "NVISION") ----
BOOL nvision_init();
// Adds the router to the port. FALSE when the router is refused (no free port record,
// no name, unknown model after a global one, a global after a specific one, a device id
// used twice, no free slot, a port that does not open); what the call took is given back.
BOOL nvision_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX device_index, BOOL first_device);
// Removes the router (its slot back to the free list); with the last one the port. TRUE.
BOOL nvision_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// Output creation (1) learns the output's level; FALSE for every other event.
BOOL nvision_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- Serial events and callbacks ----
void nvision_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
// One received byte through the receiver (the handler after its read); `line_error`
// drops the frame being received.
void nvision_receive(NVISION_PORT& port, BYTE c, BOOL line_error);
void nvision_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                        WORD num_input, MEMIDX* input_list);

// ---- Task parts (exposed for tests, the fuzz target and the benchmark) ----
struct NVSER_REPLY {
  WORD code;        // last reply code of the batch; 0 none
  WORD slot;        // router slot of the last frame from a known router; NVSER_NONE none
  WORD dst, lvl;    // destination and level last reported
  WORD seq;         // sequence last reported
  WORD err;         // error code last reported
};
// Processes every complete frame of the receive ring.
NVSER_REPLY nvision_message_check(NVISION_PORT& port);
// One pass of the port task after its wait (message processing, state step, transmit
// scan), under the port lock.
void nvision_task_pass(NVISION_PORT& port);
// The frame built for a router's ring: FF ddid level ssid ssad count data checksum; its
// length (count + 7).
WORD nvision_frame(BYTE* out, BYTE ddid, BYTE level, BYTE ssid, BYTE ssad, BYTE count, const BYTE* data);
// Device model id of a router name: a model's id, 254 when none matches.
BYTE nvision_model_ddid(const char* name);
// The record of a logical port; null when none.
NVISION_PORT* nvision_port_of(LPORT logical_port);
