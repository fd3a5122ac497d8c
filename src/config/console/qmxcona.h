// The serial configuration console: the framed, checksummed and acknowledged protocol
// the console program speaks over logical port 1.
//
// Frame: '$', three hexadecimal length digits L (payload characters as sent), the
// escaped payload, the CRC-16/ARC of the length digits and payload as hexadecimal
// digits, ';', and (from the unit) CR LF. Payload bytes of 0x80 and above, '$', ';'
// and '/' travel as "/%02X". An acknowledgement payload is '@' and the acknowledged
// frame's CRC; an empty payload is a poll.
//
// Pools: 16 receive and 1,024 transmit buffers of 320 bytes, taken and returned
// through index stacks, linked into the receive queue and the per-port transmit
// queues. Every pool, queue and protocol field of the port's workspace changes under
// qmxcona_lock, which the serial callback thread shares. Configuration handlers run
// without it.
//
// Timers count down by the `elapsed` time the console task hands its passes, never
// by wall time.
#pragma once

#include <mutex>

#include "qmx_types.h"

constexpr WORD QMXCONA_RXBUF_COUNT = 16;
constexpr WORD QMXCONA_TXBUF_COUNT = 1024;
constexpr WORD QMXCONA_BUFFER_SIZE = 320;
constexpr WORD QMXCONA_EXEC_SIZE = 420;     // cleared copy a message is executed from
constexpr WORD QMXCONA_MAX_PAYLOAD = 310;   // longest payload a message may carry
constexpr WORD QMXCONA_PORT_COUNT = 13;
constexpr WORD QMXCONA_NONE = 0xFFFF;
constexpr WORD QMXCONA_RX_ONLINE_MS = 5000;
constexpr int QMXCONA_TX_TIMEOUT_MS = 2000;
constexpr WORD QMXCONA_SOURCE = 2;          // message source of the serial console

enum RXB_STATUS : WORD { RXB_IDLE = 0, RXB_BUSY = 1, RXB_DONE = 2 };
enum TXB_STATUS : WORD { TXB_IDLE = 0, TXB_MSG = 1, TXB_ACK = 2, TXB_DONE = 3, TXB_DELETE = 4 };
enum TXTYPE : WORD { TXTYPE_STD = 0, TXTYPE_SDR = 1, TXTYPE_TMR = 2, TXTYPE_RDT = 3, TXTYPE_IPR = 4, TXTYPE_DTR = 5 };

struct RXBUF_CTRL {
  BYTE buffer[QMXCONA_BUFFER_SIZE];
  WORD status;
  INT bytecount;  // payload bytes after escape decoding
  WORD port;
  WORD crc;
  WORD next, prev;
};

struct TXBUF_CTRL {
  BYTE buffer[QMXCONA_BUFFER_SIZE];
  WORD status;
  WORD bytecount;
  WORD port;
  WORD crc;
  WORD next, prev;
  WORD retry;
  DWORD device;
  WORD type;
  int timer;  // ms left before the buffer times out
};

struct QMXCONA_QUEUE {
  WORD start, end;
};

extern RXBUF_CTRL QMXcona_rxbuffer[QMXCONA_RXBUF_COUNT];
extern TXBUF_CTRL QMXcona_txbuffer[QMXCONA_TXBUF_COUNT];
extern WORD rxbuffreelist[QMXCONA_RXBUF_COUNT];
extern WORD rxbuftop;
extern WORD txbuffreelist[QMXCONA_TXBUF_COUNT];
extern WORD txbuftop;
extern QMXCONA_QUEUE QMXcona_rxqueue;
extern QMXCONA_QUEUE QMXcona_txqueue[QMXCONA_PORT_COUNT];
extern std::recursive_mutex qmxcona_lock;

extern WORD QMXcona_logical_port;  // the console port, QMXCONA_NONE while none is set up
extern WORD QMXcona_rx_timer;      // online timer, ms
extern BOOL rx_just_online;
extern BOOL console_found;
extern LONG QMXcona_led_ltime;
extern BOOL qmx_console_stopack;
extern BOOL tx_hilimit;
extern BYTE QMXcona_event[100];

// What the receive pass calls to recognise and execute a configuration message.
// Tests replace rows; qmxcona_ops_system holds the system's.
struct QMXCONA_OPS {
  BOOL (*known)(const char* message, WORD length);  // mnemonic of 3, then 2 characters
  void (*execute)(const char* message, WORD length, WORD source, WORD priority);
  BOOL (*hold_console)();                           // acknowledgements queued unstarted
  BOOL (*activity)();                               // configuration changes being stored
};
extern const QMXCONA_OPS qmxcona_ops_system;
extern QMXCONA_OPS qmxcona_ops;

// Pools, queues and counters back to their start.
void QMXcona_reset();
// The protocol fields of a port's serial workspace back to their start.
void QMXcona_workspace_reset(WORD port);

// The serial layer's event handler of the console port: 1 transmitter ready, 2 a
// received byte waiting; others ignored.
void QMXcona_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
// One received byte with the serial layer's error bits, as the receive event hands it on.
void QMXcona_rx_char(WORD port, BYTE byte, int error);

// Frames a payload into a taken transmit buffer (state TXB_MSG, 3 retries); does not
// queue it. QMXCONA_NONE when the payload is over 310 bytes, its escaped frame does
// not fit 320 bytes, or no buffer is free.
WORD QMXcona_send_message(WORD port, const char* payload, WORD length);
// Frames the payload into `buffer` and stores the frame's CRC; FALSE when it does not fit.
BOOL QMXcona_build_message(WORD port, WORD buffer, const char* payload, WORD length);
BOOL QMXcona_send_ack(WORD port, WORD crc, BOOL start);
BOOL QMXcona_send_text(WORD port, const char* text);
void QMXcona_tx_start(WORD port, WORD buffer, BOOL queue, WORD line);
void QMXcona_tx_start2(WORD port, WORD buffer, BOOL queue, WORD line, BOOL start);

// The console task's passes, with the milliseconds the task waited.
void QMXcona_receive_task(LONG elapsed);
void QMXcona_transmit_task(LONG elapsed);

WORD QMXcona_tx_busy();
BOOL QMXcona_tx_available();
BOOL QMXcona_online();
// A known console message passed on to the peer units with its handler (the
// message table's, looked up as 3 characters, then 2).
void qmxcona_message_share(const char* message, WORD length);
// The report text of a message whose mnemonic the message table does not know:
// "unknown message \"<its first characters>\" (dropped)", NULs shown as \0 and other
// control bytes as \xNN, at most 24 characters of the message and "..." after a longer
// one. Both consoles drop such a message and report this text at WARNING level, so a
// mistyped mnemonic never passes for a message taken. The text's length.
size_t qmxcona_unknown_text(char* out, size_t size, const char* message, WORD length);

// Frame helpers. The frame of `payload` into `out` (capacity `size`): its length, 0
// when it does not fit; *crc gets the frame's CRC.
WORD qmxcona_frame(BYTE* out, WORD size, const char* payload, WORD length, WORD* crc);
// Unlinks a buffer from the port's transmit queue; returns a buffer to the free list.
void qmxcona_tx_unlink(WORD port, WORD buffer);
void qmxcona_txbuf_free(WORD buffer);
// Wakes the console task (nothing while it has no mailbox).
void qmxcona_wake();
// Value of a hexadecimal digit, 0xFF for any other byte.
BYTE qmxcona_hex(BYTE c);
