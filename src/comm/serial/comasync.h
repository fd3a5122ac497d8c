// Asynchronous serial ports: the interface of an interrupt-driven UART driver over
// the unit's tty devices. A driver installs a logical port (0-12) with a format text
// and an event handler, switches receive and transmit events on and off, and its
// handler is called once per event on the port's callback task, where it reads or
// writes single characters. A port installed without a handler is served by the
// block-transfer engine instead (AsyncReceiveBuffer / AsyncSendBuffer).
//
// Devices: logical port 0 "/dev/ttyXR14" (front panel), 1 "/dev/ttyXR10" ... 11
// "/dev/ttyXR0", 12 "/dev/ttyXR15" (changeover), resolved under the unit's root
// folder. Every device is opened at start (comm_async_init); a unit needs all of them
// unless the option serial_enable is off. Ports 0 and 12 open only through
// AsyncInstallZEZ. Every device call goes through serdev.h.
//
// Locks, outermost first: the port's port_rcs (recursive: block-transfer fields,
// reformatting, the transmit wake-up, RS-485 bookkeeping), then its lock (tx_flag and
// the device handle) or its tx_mutex (the transmit-complete signal). No serial lock is
// held while a character-mode handler runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "comm/serial/serlib.h"
#include "comm/tcpip/comerr.h"
#include "qmx_types.h"

constexpr WORD ASYNC_PORT_COUNT = 13;
constexpr WORD ASYNC_PORT_NONE = 13;
constexpr size_t ASYNC_FORMAT_SIZE = 20;  // format texts: at most 19 characters

// The SMS-7000 driver's event counters: one table of 256 byte-wide counters, wrapping,
// shared with the serial layer's callback tasks (which count at 208-210, 224 + port and
// 240 + port); the driver counts at its own positions from above. Only the debug
// console reads them.
extern BYTE comasync_event_count[256];
inline BYTE (&sms7000a_event)[256] = comasync_event_count;
constexpr DWORD ASYNC_RXCACHE_SIZE = 16384;

// Events passed to a handler.
enum ASYNC_EVENT : WORD {
  AE_MODEM = 0,     // never raised here
  AE_TX_READY = 1,  // transmit events on, the device accepts output
  AE_RECEIVE = 2,   // input, receive events on
  AE_LINE = 3,      // input with receive events off (discarded), or a break
};

// Install options.
constexpr DWORD ASYNC_OPT_RESERVED = 0x01;    // ports 0 and 12 allowed
constexpr DWORD ASYNC_OPT_BREAK_CHAR = 0x02;  // break-character mode

// tx_flag bits.
constexpr int ASYNC_RX_ENABLE = 0x01;
constexpr int ASYNC_TX_ENABLE = 0x02;

typedef void (*ASYNC_HANDLER)(WORD logical_port, WORD interrupt_type, void* user_data);

// Receive buffer of the block-transfer engine.
struct RXBUFFER {
  COMERR err;
  WORD put;     // write offset
  WORD block;   // bytes received since the buffer was armed
  WORD length;  // space left
  BYTE* buffer;
  LONG timestamp;
};

// The break-character parser of a port.
struct port_read_buf {
  BYTE char_buf[3];
  int char_buf_put;  // parser state 0-2
  int char_buf_get;  // index of the byte to deliver
  BOOL break_found;
};

// One port's control record. `lock` guards tx_flag and the device handle; port_rcs
// the block-transfer fields and the wake-up; tx_mutex the transmit-complete state.
struct PORT_CTRL {
  RXBUFFER user;
  RXBUFFER cache;
  RXBUFFER* rxptr;
  HANDLE RXwait;
  BYTE RXcache[ASYNC_RXCACHE_SIZE];
  BYTE* TXbuffer;
  int32_t TXlength;
  WORD TXget;
  COMERR TXerr;
  WORD TXblock;
  HANDLE TXwait;
  BOOL installed;
  ASYNC_HANDLER intpt_hdlr;
  TASKHDL serial_callback_task_no;
  WORD serial_callback_running;
  std::mutex lock;
  std::mutex tx_mutex;
  std::condition_variable tx_cond;
  int tx_cond_state;
  std::recursive_mutex port_rcs;
  BOOL allow_break_char;
  BOOL detect_serial_error;
  std::atomic<bool> stop;  // the callback task ends at its next pass (uninstall, program end)
};
extern PORT_CTRL async_port_ctrl[ASYNC_PORT_COUNT];

// A driver's protocol workspace; the serial layer only initialises it.
struct WKSPC_ASYNC {
  WORD _rx_get, _rx_get2, _rx_put, _rx_put2, _rx_upcount;
  short _rx_dncount;
  WORD _rx_bytecount, _rx_checksum, _rx_accum, _rx_state, _rx_substate, _rx_timer, _rx_tick, _rx_handle;
  BOOL _rx_valid;
  BYTE* _rx_buffer;
  WORD _tx_get, _tx_get2, _tx_put, _tx_put2, _tx_upcount;
  short _tx_dncount;
  WORD _tx_bytecount, _tx_checksum, _tx_state, _tx_substate, _tx_timer, _tx_handle;
  HANDLE _tx_wait;
  BYTE* _tx_buffer;
  MEMIDX _router_index;
  WORD _address;
  WORD extra_wordspace[4];
  WORD extra_bytespace[4];
  DWORD _watchdog_handle;
  WORD _comled_handle;
};
extern WKSPC_ASYNC async_workspace[ASYNC_PORT_COUNT];

// ---- Per-port tables ----

extern const char* const port_name[ASYNC_PORT_COUNT];
extern int port_fd[ASYNC_PORT_COUNT];          // -1 while not open (guarded by the port's lock)
extern int serial_tx_efd[ASYNC_PORT_COUNT];    // transmit wake-up (eventfd), -1 before opening
// The callback task's stop (eventfd, -1 before opening): signalled to end the task,
// it also ends a character read waiting on the port; cleared by the next install.
extern int serial_stop_efd[ASYNC_PORT_COUNT];
extern int tx_flag[ASYNC_PORT_COUNT];          // event-enable mask
extern int tx_sig[ASYNC_PORT_COUNT];           // 1: raise the transmit-complete signal
extern port_read_buf port_read[ASYNC_PORT_COUNT];
// The format text last given to the port (row 13: a reformat of port 13).
extern char comm_async_format[ASYNC_PORT_COUNT + 1][ASYNC_FORMAT_SIZE];
// Bit 0: the last format's baud rate failed to apply. Read by the port LEDs.
extern char comm_async_port_error[ASYNC_PORT_COUNT];
// 0 while the front-panel port is open, 13 otherwise; 12 / 13 for the changeover port.
extern WORD com_zez_logical_port;
extern WORD com_vur_logical_port;

// Start-up options "serial_enable" (on: every device of the table is opened and the
// ports work; off: nothing is opened, installs are refused) and "serial_blocking" (on:
// the device open itself may block). Both on by default.
extern BOOL serial_enable;
extern BOOL serial_blocking_enable;

// Pause before each transmit event (µs), and whether to wait until the device
// accepts output first.
extern DWORD serial_tx_delay;
extern BOOL serial_tx_wait;

// ---- Start-up and installs ----

// Once, from comm set-up: tables cleared, locks set up, every device opened (when
// serial_enable is on). A device that does not open is a FATAL report.
void comm_async_init();
// Program end (and tests): ends every callback task and closes every device.
void comm_async_uninit();

// ---- A device that fails ----
//
// A port's device fails when it hangs up (a pty whose other side closed, a line whose
// modem hung up) or is gone (ENXIO, ENODEV), a read finds its end, or a write fails with
// an error other than "try again" (EAGAIN, EINTR); a read's other errors on a device
// still there are the UART driver's line errors. The failure is reported once;
// meanwhile the port's I/O calls leave the device alone (a character sent is dropped, a read gets nothing,
// a block send ends short), the communication links on the port take no update, so
// they go offline as a silent device's do, and the port's callback task opens the
// device path again at most once every comasync_retry_ms. A device that opens and has
// not hung up takes the failed one's handle number and the port's format, and its
// return is reported once, with the number of failures since (operations that failed
// or were left undone, and failed reopens). A port without a callback task (not
// installed) is reopened once it has one again.
extern DWORD comasync_retry_ms;  // 1000; tests shorten it
// TRUE while the port's device is failed; FALSE outside 0-12.
BOOL comasync_device_down(WORD port);

// Installs: FALSE when serial_enable is off, the port is 13 or more, port 0 or 12
// without the reserved option or already open, the device did not open at start, or
// no callback task could be had. A baud rate that fails to apply still installs.
BOOL AsyncInstall(WORD port, PORT_STYLE style, const char* format, ASYNC_HANDLER handler, void* user);
BOOL AsyncInstallZEZ(WORD port, PORT_STYLE style, const char* format, ASYNC_HANDLER handler, void* user);
BOOL AsyncInstallEx2(WORD port, PORT_STYLE style, const char* format, ASYNC_HANDLER handler, void* user,
                     DWORD option);
// Replace the handler and nothing else.
void AsyncInstallInterruptHandlerOnly(WORD port, ASYNC_HANDLER handler);
void switch_intpt(WORD port, ASYNC_HANDLER handler);
// Events off, the callback task ended and waited for (its handler is not called
// again; a character read it was waiting in returns 4), semaphores closed, the port
// not installed; the device stays open and the next install starts a new task.
// Called from the port's own handler, the task is left running. FALSE for port 0 /
// 12 not open.
BOOL AsyncUninstall(WORD port);
// A driver that keeps a port installed after its device was removed names how to give
// the port up; the next install of the port, by any model, first calls it (once) so that
// nothing of the removed device reads or writes the port it no longer owns. Null
// clears it (the driver's own device set up on the port again). `model`: the model the
// port is kept for. Configuration context.
typedef void (*ASYNC_PORT_KEEPER)(WORD logical_port);
void comasync_port_keeper_set(WORD port, ASYNC_PORT_KEEPER give_up, WORD model);
// A device of `model` is about to be set up on the port: a port kept for another model
// is given up now (its keeper called once, as the next install would), before the set-up
// takes the port's locks. The keeper ends the kept task, which takes the port's lock on
// its own turns: given up under a lock the set-up holds, the task could never end.
// Configuration context.
void comasync_port_keeper_give_up(WORD port, WORD model);
// TRUE while a removed device's driver keeps the port (a keeper is named).
BOOL comasync_port_kept(WORD port);
// TRUE while the port is installed.
BOOL AsyncInstalled(WORD port);
// The last device of the port was removed and its driver has not given the port up yet
// (it does so from its own task). The next install of the port takes it over: the port
// is uninstalled for it first, and the removed driver's late AsyncUninstall is ignored
// (if it comes within ten seconds). Configuration context.
void comasync_port_owner_gone(WORD port);

// ---- Events and characters ----

// tx_flag = (tx_flag & ~mask) | values; transmit going off raises the transmit-complete
// signal (tx_sig on); values above 1 signal the wake-up.
void _AsyncEnableInterrupt(WORD port, BYTE mask, BYTE values, int line);
#define AsyncEnableInterrupt(port, mask, values) _AsyncEnableInterrupt((port), (mask), (values), __LINE__)
// 0, or 4 when the read failed or the device is down. Waits for a byte when none is
// pending, until the port's callback task is stopped (4).
int AsyncReceiveChar(WORD port, BYTE* byte);
// One byte out. "Try again" is retried a bounded number of times (EAGAIN after the
// device accepts output or 100 ms); any other failure marks the device failed and
// drops the byte, as a device that is down does.
void AsyncSendChar(WORD port, BYTE byte);
void AsyncSendSingleChar(WORD port, BYTE byte);
// Waits for the transmit-complete signal: 0, 110 on time-out (0xFFFFFFFF: for ever).
int comasync_tx_wait(int port, DWORD ms);
void comasync_tx_signal_enable(int port, int on);

// ---- Draining the transmitter before a port stops ----
//
// A driver that stops its port after a last frame (a display's zero ID or blank) first
// lets that frame leave, or the display keeps its old label or tally. The wait is
// bounded: a stalled line must not keep the port up.

// Slack for the threads that carry the bytes (the driver's transmit task, the port's
// callback task) on top of the frame's own time.
constexpr DWORD COMASYNC_DRAIN_SLACK_MS = 250;
// The time in ms, rounded up, that `bytes` characters take on the port's line at its
// current format (start bit, data bits, parity bit, stop bits at its baud rate; 9600/7/e/2
// for what the format leaves out), plus the serial layer's own pause before each one
// (serial_tx_delay).
DWORD comasync_line_time(WORD port, DWORD bytes);
// The pauses, in ms, of a transmitter paced in bursts of `burst` bytes with `pause_ms`
// between them, over `bytes` bytes: one before every burst, as the first may come at once.
// 0 for a burst of 0 (no pacing).
DWORD comasync_pacing_time(DWORD bytes, WORD burst, WORD pause_ms);
// Waits until the port's transmitter is idle: `idle(port, context)` (the driver's own
// transmit path has nothing left to send; polled) holds and the device has put every
// byte it was given on the line. The bound is the line time of `bytes_left` (what the driver still holds)
// plus `pause_ms` (the pauses it will take on the way: pause bytes, pacing) plus
// COMASYNC_DRAIN_SLACK_MS. TRUE when idle, FALSE at the bound, or at once for a port
// outside 0-12. Takes no lock of the caller's: call it with the port lock released.
BOOL comasync_tx_drain(WORD port, DWORD bytes_left, DWORD pause_ms, BOOL (*idle)(WORD port, const void* context),
                       const void* context);
void comasync_cs_enter(WORD port);
void comasync_cs_exit(WORD port);

// The port's lock (FATAL report on failure).
void AsyncLockCreate(LPORT port);
void AsyncLockEnter(LPORT port);
void AsyncLockExit(LPORT port);
void AsyncLockRemove(LPORT port);

// ---- Formats and line settings ----

// Parses "baud/data/parity/stop"; the number of fields recognised (0-4). Any out
// pointer may be null. The parity is left as it was when none is given.
WORD get_comm_format(const char* text, DWORD* baud, WORD* data, WORD* parity, WORD* stop);
// Completes a partial parse with 9600 / 7 / 'e' / 2.
void comm_format_defaults(WORD fields, DWORD* baud, WORD* data, WORD* parity, WORD* stop);
// Sets the device speed on its current settings; FALSE when refused (settings kept).
BOOL serial_port_baudrateset(int port, int baud);
// Custom divisor through the serial record (with B38400 set first by the caller).
BOOL set_custom_speed(int speed, int fd);
// Data bits, stop bits, parity and raw mode: 0, or -1 (nothing changed) for an
// unsupported value. The minimum count is not used.
int serial_port_setdsp(int port, int data_bits, int stop_bits, int parity, int minimum);
// Reformats a port (records the text even for port 13, which has no device).
void AsyncPortFormat(WORD port, const char* format);
// TRUE when the two characters are equal lower-cased.
BOOL cpchar(char a, char b);

// ---- Block transfer (a port installed without a handler) ----
//
// Results are COMERR bits: 0 done, 0x800 the wait timed out, 0x1000 nothing received
// (or serial off, receive), 0x2000 nothing left to send.
constexpr COMERR ASYNC_TIMEOUT = 0x800;
constexpr COMERR ASYNC_NOTHING_RECEIVED = 0x1000;
constexpr COMERR ASYNC_NOTHING_TO_SEND = 0x2000;

// Installs for block transfer (handler: none). FALSE for port 13 or more, port 0 or 12,
// or a device that did not open at start; TRUE with serial off (no callback task then).
BOOL AsyncInstallEx(WORD port, PORT_STYLE style, const char* format, ASYNC_HANDLER handler);
// With a buffer: a new receive of up to *length bytes; without one: continues the
// previous receive, appending and adding to *length. Returns as soon as data arrived,
// or after timeout_ms. Bytes cached beyond the caller's length stay for the next call.
COMERR AsyncReceiveBuffer(WORD port, BYTE* buffer, WORD* length, WORD timeout_ms, LONG* timestamp);
// With a buffer: sends *length bytes; without one: continues the previous send. Waits
// up to timeout_ms for its completion; *length gets the bytes sent so far.
COMERR AsyncSendBuffer(WORD port, const BYTE* buffer, WORD* length, WORD timeout_ms);
// Older send: one direct write, no transmit event (no caller).
COMERR AsyncSendBuffer_old(WORD port, const BYTE* buffer, WORD* length, WORD timeout_ms);
// The engine: events of a port without a handler (callback task; holds port_rcs).
void AsyncInterruptHandler(WORD port, WORD event, void* user);
// Closes and reopens the device as at start; the callback task follows the new handle.
int serial_port_reset(WORD port);

// ---- Port status and line control ----

// Status bits for the request groups 0x01, 0x02, 0x04, 0x08; on this platform only
// 0x8000 (break, request 0x08, break-character mode; cleared by the query) can be set.
WORD AsyncGetPortStatus(WORD port, WORD request);
// The port's event flags, cleared by reading; 0 outside 0-12.
BYTE AsyncSerialEventFlags(WORD port);
void AsyncSetPortStatus(WORD port, BYTE mask, BYTE values);
// Break request 0x5465 with 1 (start) or 0 (stop); a failure is not reported.
void AsyncBreak(LPORT port, BOOL on);
// Register-read request 0x5461; the value's low byte, 0xFF when the request fails.
unsigned char AyncPortRead(LPORT port, unsigned char reg);
void AsyncLEDctrl(LPORT port, WORD colour_mask, WORD colour_value);
void AsyncFifo(WORD port, BOOL on, WORD trigger, WORD mask, WORD value);
BOOL AsyncPortTypeSCC(WORD port);  // FALSE
// Discards pending data: 0 received, 1 unsent, 2 both.
void comasync_flushio(int port, int selector);
// Legacy probes: no UART registers here.
void AsyncReset(WORD port);
BOOL AsyncRXAvailable(WORD port);  // FALSE
BOOL AsyncXoverPresent();          // FALSE
BOOL AsyncXoverQMXactive();        // TRUE

// ---- RS-485 transmit enable: bookkeeping only (no line is driven here) ----

constexpr WORD ASYNC_TXE_SLOTS = 13;
constexpr WORD ASYNC_TXE_NONE = 0xFFFF;
struct ASYNC_TXE_SLOT {
  LONG timer;    // count-down, ms
  LONG timeout;  // turn-off delay, ms
  int port_index;  // the port's device handle
  WORD lport;      // the port holding the slot
  BYTE line;       // the transmit-enable line as last switched (1 on)
  BYTE spare;
};
extern ASYNC_TXE_SLOT async_TXE_timer[ASYNC_TXE_SLOTS];
extern WORD async_TXE_register[ASYNC_PORT_COUNT];  // the slot of each port, ASYNC_TXE_NONE none
extern WORD AsyncTXEfreelist[ASYNC_TXE_SLOTS];
extern WORD AsyncTXEtop;
extern int async_TXE_count;
extern int async_TXE_active;
void AsyncTXERegister(WORD port, const char* format);
void AsyncTXEUnregister(WORD port);
void AsyncTXECtrl(WORD port, BOOL on);
void AsyncTXEOff(WORD port);
void AsyncTXETimer();

// ---- Internals shared with the block-transfer engine ----

// The device handle under the port's lock (-1 none).
int comasync_port_fd(WORD port);
// Replaces the device handle and wakes the callback task so that it waits on the new one.
void comasync_port_fd_set(WORD port, int fd);
// Opens the port's device (-1 on failure, reported).
int serial_port_open(WORD port);
// Discards the device's pending data (selector as tcflush).
void comasync_flush(WORD port, int selector);
