// Internals of the serial port modules (not for drivers).
#pragma once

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
