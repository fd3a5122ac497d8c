// The byte line of the file transfers: the small channel through which the receiver,
// the sender and their frame layer reach the far end (open at a baud rate, put a
// byte, get a byte with a time-out in tenths of a second, purge, flush, sleep, close),
// and PDCOMM, the driver behind it.
//
// The line is the console's serial port (logical port 1), the port the transfer
// command was typed on: the transfer task uninstalls the console from it first.
// pdcommOpenPort installs the port with "<baud>/8/n/1" and pdcommInt as its event
// handler, which moves every received byte into the receive ring; the transfer task
// takes them with readline. Bytes go out at once, in order, through the serial layer
// (there is no transmit ring to wait in). The UART registers and interrupt vectors of
// a PC serial controller are not used: the serial layer owns the device.
//
// Every frame-layer call goes through zm_line (ZM_LINE_OPS), the seam where tests
// and the fuzz target put an in-memory line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>

#include "qmx_types.h"

// Results of readline besides a byte 0-255.
constexpr int ZM_TIMEOUT = -2;
constexpr int ZM_RCDO = -3;  // carrier lost: never produced by this line

// One open line. The receive ring is written by pdcommInt (the port's callback task)
// and read by the transfer task, both under `lock`; the ring is empty when the read
// and write positions are equal, so it holds recBufSiz - 1 bytes at most.
struct PDCOMM {
  WORD lport;  // logical serial port of the line; ASYNC_PORT_NONE while closed
  size_t recBufSiz;
  BYTE* recBuf;  // owned: pdcommBuffers allocates, pdcommTerm frees
  size_t recReadPos;
  size_t recWritePos;
  DWORD recDropped;    // bytes that found the ring still full after the wait (dropped)
  bool writerWaiting;  // pdcommInt waits for room
  std::mutex lock;
  std::condition_variable arrived;  // a byte was put in the ring
  std::condition_variable room;     // a byte was taken from a full ring
};

// The record of the line glue, and the one the event handler serves.
extern PDCOMM pdcomm;

// Ring size of each run.
constexpr size_t PDCOMM_RING_SIZE = 2000;
// How long a received byte that finds the ring full waits for room before it is
// dropped and counted; pdcomm_full_wait_ms holds it (a test may wait longer, as a line
// with flow control would).
constexpr int PDCOMM_FULL_WAIT_MS = 100;
extern std::atomic<int> pdcomm_full_wait_ms;
// The logical serial port of the line (the console port).
constexpr WORD PDCOMM_PORT = 1;

// ---- Driver ----

// Forgets the rings (freeing one a run left behind); the line closed.
void pdcommInit(PDCOMM* p);
// (Re)allocates the receive ring of recBufSiz bytes and empties it. The transmit ring
// size is accepted for the callers' sake: bytes are never queued on this line.
void pdcommBuffers(PDCOMM* p, size_t txBufSiz, size_t recBufSiz);
// Installs logical port `lport` with "<bps>/8/n/1" and pdcommInt. FALSE when bps is
// 0 or the serial layer refuses the install (nothing open then).
BOOL pdcommOpenPort(PDCOMM* p, WORD lport, long bps);
// Uninstalls the port (the console's owner re-installs it afterwards).
void pdcommClosePort(PDCOMM* p);
// Sends one byte; returns 1.
int pdcommTxCh(PDCOMM* p, int ch);
// Next byte of the receive ring, or -1 when it is empty.
int pdcommRecCh(PDCOMM* p);
// Line closed, ring freed.
void pdcommTerm(PDCOMM* p);
// The port's event handler: a received byte goes into the ring of `pdcomm`; a byte
// that finds the ring full waits up to PDCOMM_FULL_WAIT_MS for room, then is dropped
// and counted in recDropped.
void pdcommInt(WORD logical_port, WORD interrupt_type, void* user_data);

// ---- Line glue ----

// Length of readline's unit in ms (100: a tenth of a second). Tests shorten it so
// that time-out paths run in milliseconds.
extern int zm_readline_unit_ms;

// Set by the run's signal handler (async-signal-safe: the handler does nothing else).
extern volatile std::sig_atomic_t zm_signal_caught;
// Called by readline, on the transfer task, when it finds zm_signal_caught set; the
// run in progress installs its own action. The receiver's ends the program; when the
// action returns (the sender's), readline returns ZM_TIMEOUT at once and the run acts
// on the signal itself.
extern void (*zm_signal_action)(int signo);

// The run's own handlers for SIGINT (unless it is being ignored) and SIGTERM while
// the object lives; the earlier dispositions come back at its end. zm_signal_caught is
// cleared at both ends.
class ZmRunSignals {
 public:
  explicit ZmRunSignals(void (*handler)(int));
  ~ZmRunSignals();
  ZmRunSignals(const ZmRunSignals&) = delete;
  ZmRunSignals& operator=(const ZmRunSignals&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  bool int_set_ = false;
};

// The value word of an option ("-t 100"): the next word as a decimal number; *i moves
// on to it. FALSE when there is no next word.
BOOL zm_option_value(int* i, int argc, char** argv, long* value);

// The operations of the line. zm_line points at zm_line_serial unless a test has put
// another line in place.
struct ZM_LINE_OPS {
  BOOL (*open)(int port, int baudrate);
  int (*read)(int tenths);
  void (*send)(int ch);
  void (*purge)();
  void (*flush)();
  void (*close)();
};
extern const ZM_LINE_OPS zm_line_serial;
extern const ZM_LINE_OPS* zm_line;

// Opens the line on the console port ("attempting to open port %d\n" on the console
// output first). `Port` is accepted and has no effect. FALSE when the port could not
// be installed or Baudrate is 0.
BOOL modemInit(int Port, int Baudrate);
// The next received byte, or ZM_TIMEOUT after about tenths units (0: at once).
int readline(int tenths);
// One byte out.
void sendline(int ch);
// Discards what was received and not read yet.
void purgeline();
// Nothing is held back on this line: no effect.
void flushmo();
// Sleeps secs seconds.
void mysleep(int secs);
// Closes the line.
void modemTerm();
// First call of every receiver run: the line's record forgotten and the receiver's
// settings restored.
void zmClear();
