// Internals of the serial port modules (not for drivers).
#pragma once

#include "comm/serial/comasync.h"

// Speed then line settings, under the caller's port_rcs or before events are on.
// Bit 0 of comm_async_port_error follows the speed; a refused line value changes
// nothing and is reported by serial_port_setdsp.
void comasync_apply_format(WORD port, DWORD baud, WORD data, WORD parity, WORD stop);

// Diagnostic counter `index` of a port (wrapping byte).
void comasync_count(WORD port, int index);

// The block-transfer engine: called by the callback task for a port installed
// without a handler (null until the engine is linked in).
extern void (*comasync_block_engine)(WORD port, WORD event);

// Diagnostics channel: the callback tasks count into comasync_event_count when it is
// 255 or equals their port (208 wait start / failed wait, 209 wait done, 210 and
// 224 + port each receive event, 240 + port each line event).
extern BYTE comasync_diag_channel;
extern BYTE comasync_event_count[256];
