// Internals of the serial port modules (not for drivers).
#pragma once

#include <sys/types.h>

#include "comm/serial/comasync.h"

// Speed then line settings, under the caller's port_rcs or before events are on.
// Bit 0 of comm_async_port_error follows the speed; a refused line value changes
// nothing and is reported by serial_port_setdsp.
void comasync_apply_format(WORD port, DWORD baud, WORD data, WORD parity, WORD stop);

// Diagnostic counter `index` of a port (wrapping byte).
void comasync_count(WORD port, int index);

// Starts the port's callback task unless it has one; FALSE (reported) when no task
// could be had.
BOOL comasync_callback_install(WORD port);
// The install refusals shared by both installs (reported): port out of range, port 0
// or 12 unless allowed, a device that did not open at start (serial on). TRUE: refused.
BOOL comasync_install_refused(WORD port, bool reserved_allowed);
// Gives the port up from a removed device's driver that kept it, if one did.
void comasync_port_keeper_release(WORD port);
// Records the format text as the port's (at most 19 characters) and parses it with
// the callers' defaults.
void comasync_format_record(WORD port, const char* format, DWORD* baud, WORD* data, WORD* parity, WORD* stop);
// Break-character parser's break flag, read and cleared (status request 0x08).
BOOL comasync_read_status(WORD port);
// Resets the RS-485 transmit-enable bookkeeping (serial start-up).
void AsyncTXEInit();

// Diagnostics channel: the callback tasks count into comasync_event_count when it is
// 255 or equals their port (208 wait start / failed wait, 209 wait done, 210 and
// 224 + port each receive event, 240 + port each line event).
extern BYTE comasync_diag_channel;
extern BYTE comasync_event_count[256];

// Wakes the port's callback task (through the transmit wake-up), so that it starts its
// next pass: a new handle or a failed device is taken up there.
void comasync_callback_wake(WORD port);

// ---- A device that fails (see comasync.h) ----

// The port's device handle and its generation (bumped by each reopen), read together
// under the port's lock, so that a failure seen on a handle is held against the device
// it was seen on and not against one that has replaced it.
struct COMASYNC_DEVICE_USE {
  int fd;
  DWORD generation;
};
COMASYNC_DEVICE_USE comasync_device_use(WORD port);
// TRUE for the errors that mean "try again" (EAGAIN, EWOULDBLOCK, EINTR).
bool comasync_try_again(int error);
// The device of `use` failed in `what` ("write", "read", "hang-up") with `error` (0:
// none to name): the port's device is marked down and the failure reported, once;
// later failures are counted. Ignored when the port's handle or generation changed
// since `use` was taken. Takes the port's lock and port_rcs: hold neither's inner lock.
void comasync_device_failed(WORD port, const COMASYNC_DEVICE_USE& use, const char* what, int error);
// What a read or write of the device that did not move a byte means.
enum COMASYNC_IO_RESULT {
  COMASYNC_IO_AGAIN,       // try again: EAGAIN, EINTR, or nothing from a device still up
  COMASYNC_IO_LINE_ERROR,  // a read the UART driver failed for a line error (parity, framing)
  COMASYNC_IO_FAILED,      // the device failed: marked down (comasync_device_failed)
};
// A read (`reading`) or write of `use` that did not move a byte: `result` is what the
// call returned, `error` its errno. A read's other errors are the UART driver's marking
// of a line error on a device that is still there: a read fails the device only when the
// device has hung up or is gone (ENXIO, ENODEV). A write has no line errors: any error
// but "try again" fails it.
COMASYNC_IO_RESULT comasync_device_result(WORD port, const COMASYNC_DEVICE_USE& use, bool reading, ssize_t result,
                                          int error);
// An operation left undone because the device is down: counted among its failures.
void comasync_device_refused(WORD port);
// The callback task's step while the device is down: once the retry time has come, the
// device path is opened again; a device that opens and has not hung up takes the failed
// one's handle number and the port's format, and its return is reported. The ms to wait
// before the next step, or -1 when the device is up (again). Takes port_rcs.
int comasync_device_retry(WORD port);
// The port's device taken as working, nothing counted (start-up).
void comasync_device_reset(WORD port);
