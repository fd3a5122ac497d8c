// The display message language of the maker's display units (RDU-2150 series,
// RDU-2160, ULM-4 windows, Vezizod multiviewers) and the serial RDU transmit path.
//
// Language: printable text with "%" escapes (%5D address display 5, %1S select line 1,
// %0F line attribute, %2C colour, %16A font, %Z end of content ...), "%%" for "%",
// a few raw control bytes (ten ESC around direct text, fill glyphs 0x1B-0x1F, special
// characters 0x80-0xC4). The composer turns one display's result text, with its
// display codes LIN, DUR, AC, AF, AJ, AT, SP, CH and GC, into one message; the ID
// writers assign display IDs and sections; the glyph download loads the fill glyphs.
//
// Transmit path: each port composes into one 1,024-byte buffer from a pool of ten
// (open, writes or one direct write, close), then the port's transmit task starts
// bursts and takes the pauses, and the serial event handler sends the bytes of a
// burst one at a time. Two bytes of the buffer never reach the line: 0xFE pauses the
// transmitter 160 ms, 0xFD pauses it rdu_msg_delay ms. A paced port sends bursts of
// txmaxchar_count bytes with txmaxchar_time ms between them.
//
// Everything lives in namespace rdu_msge: the serial display-driver template of
// drivers/umd uses the same global names for another design.
//
// Threads and locks: the writers run in the port's own task, one call at a time per
// port. cs_direct_text guards the port's direct-text control and the intensity last
// broadcast; cs_tx guards the buffer offsets, counters and transmit state and is
// innermost (the serial callback thread takes it for each byte). The writers read a
// display under its status-device read lock, into a copy, and never hold a device
// lock while they call the clock service (it locks the device itself).
#pragma once

#include <atomic>
#include <mutex>

#include "drivers/common/tx_pool.h"
#include "drivers/umd/rdu_msg.h"
#include "exec/exec.h"
#include "qmx_types.h"
#include "statdev/statdev.h"

namespace rdu_msge {

constexpr WORD RDU_MSG_PORTS = 13;           // logical serial ports 0-12
constexpr WORD RDU_MSG_TXBUFFERS = 10;       // transmit buffers: at most 10 sending ports
constexpr WORD RDU_MSG_TXBUFFER_NONE = 10;   // txbuf_index of a port without a buffer
constexpr WORD RDU_MSG_TXBUFFER_SIZE = 1024;
constexpr WORD RDU_MSG_TXBUFFER_USABLE = 1023;  // a message never passes this many bytes
constexpr WORD RDU_MSG_DIRECT_TEXT_MAX = 49;    // characters of one direct-text piece
constexpr WORD RDU_MSG_ADDRESS_SIZE = 29;       // address texts: at most 28 characters
constexpr WORD RDU_MSG_LINES_MAX = 5;           // lines of a five-line display
constexpr WORD RDU_MSG_LINE_SIZE = 256;         // item bytes of one line
constexpr WORD RDU_MODEL_RDUHDLR = 91;    // driver-table rows of the serial RDU driver
constexpr WORD RDU_MODEL_VEZIZOD = 118;
constexpr WORD RDU_DIRECT_ID_MAX = 255;   // direct text takes displays up to this ID

// In-band transmitter controls: never sent, they pause the transmitter.
constexpr BYTE RDU_PAUSE_LONG = 0xFE;   // 160 ms
constexpr BYTE RDU_PAUSE_SHORT = 0xFD;  // rdu_msg_delay ms
constexpr DWORD RDU_PAUSE_LONG_MS = 160;
constexpr DWORD RDU_OPEN_WAIT_MS = 500;  // longest wait for the buffer to come free
constexpr DWORD RDU_TX_TASK_PEND_MS = 2000;

// Transmit states (_tx_state).
enum RDU_TX_STATE : int {
  RDU_TX_IDLE = 0,     // buffer free, tx_open holds its token
  RDU_TX_OPEN = 1,     // the port task fills the buffer
  RDU_TX_CLOSED = 2,   // complete, waiting for the transmit task
  RDU_TX_SENDING = 3,  // a burst is on the line
  RDU_TX_PAUSE_LONG = 4,
  RDU_TX_PAUSE_SHORT = 5,
  RDU_TX_BURST_DONE = 6,
};

// One logical port: the fields of the language and of the transmit path. The port
// driver keeps its lists, tasks and set-up beside them.
struct RDU_MSG_CTRL {
  MAILBOX tx_task_rdy;      // wakes the transmit task
  MAILBOX tx_open;          // holds one token while the buffer is free
  MAILBOX tx_delay;         // never posted; the transmit task times its pauses on it
  std::atomic<TASKHDL> tx_task_no;  // the transmit task; TASK_NONE none
  std::atomic<bool> tx_stop;        // asks the transmit task to end
  WORD txbuf_index;         // the port's buffer in rdu_msg_txbuffer; RDU_MSG_TXBUFFER_NONE none
  WORD txmaxchar_time;      // pacing pause, ms (60; "txdelay" 1-160)
  WORD txmaxchar_count;     // pacing burst, bytes (40; "txcount", not 0)
  WORD port_intensity1;     // the port intensity ("intensity")
  WORD port_intensity2;     // the intensity last broadcast on the port (cs_direct_text)
  WORD vezizod_count;       // SD_RDU_VEZIZOD displays on the port
  WORD rdu_2110_count;      // three-line SD_RDU_2110 displays on the port
  DIRECT_TEXT_CTL rdu_direct_text;     // cs_direct_text
  std::recursive_mutex cs_direct_text;
  std::mutex cs_tx;         // everything below
  int _tx_put;              // bytes in the buffer
  int _tx_get;              // offset of the next byte to send
  int _tx_state;            // RDU_TX_STATE
  int _tx_bytecount;        // bytes of the burst still to send after the one on the line
  int _tx_count;            // bytes sent since the last pacing pause
  BOOL _tx_direct;          // the buffer went out through a direct write
};

extern RDU_MSG_CTRL rdu_msg_ctrl[RDU_MSG_PORTS];

// The buffer pool: a stack of free buffer numbers, full with 9 down to 0 at start so
// that buffer 0 is taken first. Guarded by rdu_msg_txbuffer_lock. The names below are
// the pool's parts.
extern TX_POOL<RDU_MSG_TXBUFFERS, RDU_MSG_TXBUFFER_SIZE> rdu_msg_tx_pool;
extern BYTE (&rdu_msg_txbuffer)[RDU_MSG_TXBUFFERS][RDU_MSG_TXBUFFER_SIZE];
extern WORD (&txbuffreelist)[RDU_MSG_TXBUFFERS];
extern WORD& txbuftop;
extern std::mutex& rdu_msg_txbuffer_lock;

// Driver-wide settings.
extern WORD rdu_msg_maxchar;          // 46; nonzero enables the message-end pause
extern WORD rdu_msg_delay;            // 1; the short pause (0xFD), ms
extern std::atomic<BOOL> rdu_msg_pace;             // pacing on every port
extern std::atomic<BOOL> rdu_msg_testmode_delete;  // messages end with %D%0x%3x

// Calls out of the composer that tests replace; the defaults are the real ones.
struct RDU_MSGE_SERVICES {
  // Every display's ID is re-sent at its next refresh (the end of a direct text).
  void (*statdev_id_global_refresh_request)();
};
extern const RDU_MSGE_SERVICES rdu_msge_services_default;
extern RDU_MSGE_SERVICES rdu_msge_services;

// ---- Start-up of the transmit side ----

// The pool full, every port's mailboxes and locks set up (once), one token in each
// tx_open, the transmit fields at their initial values, direct text empty, settings
// at their defaults. A port's transmit task must not run. TRUE.
BOOL rdu_msg_tx_init();
// Takes a buffer for the port; FALSE (with the FATAL report "Too many different RDU
// ports assigned") when none is free. A port that has one keeps it: TRUE.
BOOL rdu_msg_txbuffer_take(LPORT logical_port);
// Gives the port's buffer back to the pool (nothing when it has none).
void rdu_msg_txbuffer_release(LPORT logical_port);
// Starts the port's transmit task when it does not run; FALSE when no task could be had.
BOOL rdu_msg_tx_task_start(LPORT logical_port);
// Ends the port's transmit task and waits for it; the transmit state becomes idle with
// the token back in tx_open.
void rdu_msg_tx_task_stop(LPORT logical_port);
// TRUE while pacing is on for the port (rdu_msg_pace, or a three-line SD_RDU_2110 on it).
BOOL rdu_msg_paced(LPORT logical_port);
// Waits until the port's transmit path has sent what its buffer holds, at most the time
// that takes on the line with its pause bytes and pacing pauses (comasync_tx_drain).
// TRUE when idle. The port task calls it, without its locks, before it stops the port.
BOOL rdu_msg_tx_drain(LPORT logical_port);

// ---- Buffer operations (port task; open, writes or one direct write, close) ----

// Waits up to 500 ms for the buffer; on a time-out reports "RDU transmit timeout on
// COM%d" (port + 1) at SOFTWARE level with the caller's line, stops the transmitter
// and takes the buffer anyway. The buffer is then empty and open.
void _rdu_msg_buffer_open(LPORT logical_port, int line, DWORD current_thread);
// The same wait, made before the port's lock is taken: the message on the line has left
// the buffer (or, after 500 ms, the transmitter is stopped with the same report), and
// the buffer is left free, so that the open that follows takes it at once and the port
// task does not wait for the line under the lock a set-up or removal waits for.
void _rdu_msg_buffer_wait_free(LPORT logical_port, int line);
// Appends; the bytes written. 0 for a port without a buffer, for an empty piece, and
// for a piece that would pass 1,023 bytes (dropped whole, SOFTWARE report).
WORD _rdu_msg_buffer_write(LPORT logical_port, const char* buffer, WORD length, int line, WORD current_thread);
// Puts the bytes at the start of the buffer and starts sending them at once, unpaced;
// the bytes written. 0 (nothing sent) for an empty piece or a port without a buffer.
WORD _rdu_msg_buffer_write_direct(LPORT logical_port, const char* buffer, WORD length, DWORD current_thread);
// Hands the buffer to the transmit task (or leaves a direct write alone). A close
// without an open reports "Unexpected txState in RduBufferClose " (SOFTWARE). With no
// transmit task running the buffer is free again at once.
void _rdu_msg_buffer_close(LPORT logical_port, WORD current_thread);

// The transmit task of one port (argument: the logical port as a pointer-sized value).
DWORD rdu_msg_tx_task(void* ptr);
// The serial event handler: 1 transmitter ready, 2 byte received (read and dropped),
// 0 and 3 status events.
void rdu_msg_intpt(WORD logical_port, WORD interrupt_type, void* user_data);

// ---- Writers (port task) ----

// Composes one display message into the port's buffer and closes it; the bytes
// written. `background` has no effect; `sync` asks for the glyph download instead of
// the content (types that take it).
WORD _rdu_message_output(WORD logical_port, SDVIDX statdev_index, BOOL background, BOOL sync, DWORD current_thread);
// The display ID message (unit address, 0xFE, %id N / W pairs, 0xFD when `delay`);
// TRUE when anything was written. FALSE at once while a direct text runs on the port.
BOOL _rdu_id_output(WORD logical_port, SDVIDX statdev_index, BOOL delay, DWORD current_thread);
// The zero-ID message of a removed display, from its address text: the logical port
// of row RDUHDLR it went to (0xFFFF while a direct text runs there, or for an address
// that names no port).
WORD _rdu_zero_id_output(const char* address, DWORD current_thread);
// "%0S%<n>U<body>" for an address text (body: without its first two and its last
// character) into buffer; the characters written, 0 (nothing) when it does not fit.
WORD format_rdu_address(char* buffer, WORD buffer_size, const char* address);
// The start-up ID reset of a port: every display's sections 1-4 get the ID 0. The
// bytes written.
WORD rdu_msg_id_reset_output(WORD logical_port, DWORD current_thread);

// The reset text and the glyph download body, as sent.
extern const char rdu_id_reset_text[];
// The body of the glyph download (%Y%36L and 36 hexadecimal digits) into buffer; its
// length, 0 when it does not fit.
WORD rdu_glyph_download_format(char* buffer, WORD buffer_size);

// ---- Fonts of the edit view ----

constexpr WORD RDU_FONT_RECORDS = 224;  // characters 0x20-0xFF
// Glyph record of character c (0x20-0xFF) in font f (mod 8): width byte, then the
// column bytes; null below 0x20.
const BYTE* rdu_glyph_record(BYTE font, BYTE c);
extern const BYTE* const CharacterSet[8];
extern const WORD CharacterSetWidth[8];

}  // namespace rdu_msge
