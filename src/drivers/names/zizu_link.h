// The ZIZU name protocol's link layer: frames (STX, count, data, checksum), the
// one-byte ACK / NAK, the receive machine with its 16-slot ring and the transmit
// machine with its 4-slot ring, both driven byte by byte by the serial port's
// notifications (rdu_zizu_intpt), and the message builders.
//
// Every ZIZU port has one RDU_ZIZU_PORT entry (rdu_zizu.h holds the table). The
// notification thread runs the machines; the task that owns the port (port task or
// simulator) queues frames. `link_lock` makes each notification and each frame start
// one step, so a frame is never started twice or while another one is being sent.
// Time marks are read with exec_elapsed_time: 2 ms between the bytes of a frame, a
// 20 ms acknowledgement window.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "qmx_types.h"
#include "queue/queue.h"

constexpr WORD ZIZU_ENTRIES = 4;           // at most four ZIZU ports
constexpr WORD ZIZU_NO_ENTRY = 4;          // lookup value: the port has no entry
constexpr WORD ZIZU_NULL_PORT = 13;        // logical ports 0-12; 13 the null port
constexpr WORD ZIZU_RX_SLOTS = 16;
constexpr WORD ZIZU_TX_SLOTS = 4;
constexpr WORD ZIZU_SLOT_SIZE = 256;
constexpr WORD ZIZU_FORMAT_SIZE = 20;
constexpr WORD ZIZU_EVENT_ROW = 192;       // event counters per entry (comm-debug page)

constexpr BYTE ZIZU_STX = 0x02;
constexpr BYTE ZIZU_ACK = 0x06;
constexpr BYTE ZIZU_NAK = 0x15;

constexpr LONG ZIZU_BYTE_GAP_MS = 2;
constexpr LONG ZIZU_ACK_WINDOW_MS = 20;

// Machine and task states, answers and write results (the driver's own names).
namespace rdu_zizu {

enum ZIZU_RX_STATE : WORD {
  RXS_IDLE = 0,
  RXSA_BC = 1,
  RXSA_CMD1 = 2,
  RXSA_CMD2 = 3,
  RXSA_DATA = 4,
  RXSB_BC = 5,
  RXSB_DATA = 8,
  RXS_CS = 9,
  RXS_ERR = 10,
};
enum ZIZU_TX_STATE : WORD { TXS_IDLE = 0, TXS_BC = 1, TXS_DATA = 2, TXS_CS = 3, TXS_ACKNAK = 4 };
enum ZIZU_ACKNAK : WORD { TAK_IDLE = 0, TAK_ACK = 1, TAK_NAK = 2 };
enum TX_WRITE_RESULT : WORD { TXW_IDLE = 0, TXW_BUSY = 1, TXW_FULL = 2, TXW_SENT = 3 };

// Port-task states (the simulator uses TSK_IDLE and TSK_WFA).
enum ZIZU_TASK_STATE : WORD {
  TSK_IDLE = 0,
  TSK_NCHG = 1,
  TSK_NREQ = 2,
  TSK_UREQ = 3,
  TSK_SREQ = 4,
  TSK_NOP = 5,
  TSK_NRSP = 6,
  TSK_WFA = 7,
};

}  // namespace rdu_zizu

struct ZIZU_SLOT {
  WORD bytecount;
  BYTE buffer[ZIZU_SLOT_SIZE];
};

// One ZIZU port. Link fields are guarded by link_lock; the queues and flags marked
// so by _cs_zizu; the rest belongs to the owning task or to set-up and teardown under
// the comm-port lock.
struct RDU_ZIZU_PORT {
  WORD logical_port;
  char port_format[ZIZU_FORMAT_SIZE];
  short _rdu_startup_time;       // _cs_zizu
  BOOL evaluation_request;       // _cs_zizu
  BOOL port_remove;              // _cs_zizu
  BOOL swr_setup;                // _cs_zizu
  WORD _comled_handle;
  WORD _task_state;

  // ---- Link (link_lock) ----
  WORD _rx_state;
  WORD _tx_state;
  WORD _tx_acknak;
  LONG _rx_character_timeout;
  ZIZU_SLOT _rx_buffer[ZIZU_RX_SLOTS];
  int _rx_upcount;
  int _rx_dncount1;
  int _rx_dncount2;
  WORD _rx_get1;
  WORD _rx_put1;
  WORD _rx_put2;
  WORD _rx_put3;
  BYTE _rx_checksum;
  BYTE _rx_cmd1, _rx_cmd2;
  bool _rx_slot_open;            // a slot of the frame in progress is being filled
  LONG _rx_timer1;               // link-alive count-down (port task)
  LONG _rx_timer2;
  LONG _rx_gtick;
  ZIZU_SLOT _tx_buffer[ZIZU_TX_SLOTS];
  int _tx_upcount;
  int _tx_dncount;
  WORD _tx_get1;
  WORD _tx_put1;
  WORD _tx_cycle;
  BYTE _tx_checksum;
  LONG _tx_timer;
  LONG _tx_gtick;

  TASKHDL _task_no;
  TASKHDL _test_task_no;
  HANDLE _event_tx_req, _event_tx_ack, _event_tx_nak, _event_rx_msg;
  QUEUE_START _rdu_changed_rdu;  // _cs_zizu; status-device queue, user 1
  std::deque<WORD> _rdu_new_input;  // _cs_zizu; bit 15 long name, bits 0-14 input
  QUEUE_START _rdu_device_list;  // comm-port lock; status-device queue, user 3
  SDVIDX _name_out;              // _cs_zizu; the device whose name is out, unanswered
  WORD _next_input;
  BOOL _longname;
  WORD _level_no, _output_no;
  WORD _next_output;
  std::recursive_mutex _cs_zizu;
  std::mutex link_lock;
  WORD sdv_queue_user[4];
  BOOL users_allocated;
  // The simulator's answers not yet in the transmit ring, oldest first (its task only).
  std::deque<std::vector<BYTE>> sim_answers;
};

extern RDU_ZIZU_PORT rdu_zizu_ctrl[ZIZU_ENTRIES];
extern WORD rdu_zizu_port_lookup[ZIZU_NULL_PORT];
// Per entry: how often the port task met each event code (wrapping).
extern BYTE rdu_zizu_port_event[ZIZU_ENTRIES][ZIZU_EVENT_ROW];

// The entry of a logical port; nullptr when it has none. A port of 13 or more is a
// SOFTWARE report.
RDU_ZIZU_PORT* rdu_zizu_entry(WORD lport, const char* cfile, int line);

// The link's idle state: both machines idle, nothing sent or owed, both rings empty,
// the window closed and the marks set.
void rdu_zizu_link_reset(RDU_ZIZU_PORT& p);

// The receive machine back to idle, the frame in progress abandoned (link lost).
void rdu_zizu_link_rx_idle(RDU_ZIZU_PORT& p);

// The serial notification handler.
void rdu_zizu_intpt(WORD lport, WORD interrupt_type, void* user_data);
// Queues one message (1-255 bytes) and, with flush, starts it when the link is free.
// More than 255 bytes: SOFTWARE report, TXW_FULL, nothing queued.
rdu_zizu::TX_WRITE_RESULT rdu_zizu_tx_write(WORD lport, WORD bytecount, const BYTE* data, BOOL flush);
// Starts the oldest queued frame when the link is free.
rdu_zizu::TX_WRITE_RESULT rdu_zizu_tx_start(WORD lport, WORD caller);
// Free transmit slots (the simulator feeds its answers as they come free).
WORD rdu_zizu_tx_free(WORD lport);

// Received messages published since the last call, oldest first (port task).
std::vector<std::vector<BYTE>> rdu_zizu_rx_take(WORD lport);

// The name field: `len` bytes of `text` while printable, then spaces.
void rdu_zizu_name_field(BYTE* field, WORD len, const char* text);

// ---- Builders ----
void tx_name(WORD lport, BOOL longname, BYTE input, const char* text);
void tx_name_response(WORD lport, BOOL longname, WORD input, const char* text, BOOL flush);
void tx_crosspoint_status_response(WORD lport, WORD level, WORD output, WORD input, BOOL flush);
BOOL tx_name_request(WORD lport, BOOL longname, WORD input);
BOOL tx_update_request(WORD lport, BOOL longname);
BOOL tx_crosspoint_status_update_request(WORD lport, WORD level, WORD output);
void tx_nop(WORD lport);

// Message builders into a buffer (the simulator queues its answers itself); the length.
WORD rdu_zizu_build_name_response(BYTE* msg, BOOL longname, WORD input, const char* text);
WORD rdu_zizu_build_crosspoint_status_response(BYTE* msg, WORD level, WORD output, WORD input);

namespace rdu_zizu {
// Debug dump of a message: "\nRDU_ZIZU[%d] %04d: %s: " then each byte.
void print_message(WORD lport, const char* label, const BYTE* data, WORD bytecount, int line);
// TRUE when debug lines of this port with this verbosity bit are written.
bool debug_on(WORD lport, WORD bit);
}  // namespace rdu_zizu
