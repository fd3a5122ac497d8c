// The synchronous (HDLC) serial port of the S-Bus router reader: logical ports 0 and 1
// on SCC channels. This platform has no SCC, DMA or interrupt source. When the port's
// line device "/dev/ttySB<port>" exists under the root folder, the install opens it and
// frames travel on it in the byte framing of comsync_line.h: received frames reach the
// handler with event 2, sent frames go out whole. Without that device an install
// succeeds and keeps its bookkeeping, a send changes only the workspace, and no frame is
// ever received: the reader installs and runs but never hears a bus. One frame seam
// stands where the HDLC hardware would be, for tests that play the bus master: it
// delivers frames into the installed port's receive area and takes each frame the port
// sends.
#pragma once

#include "comm/serial/comasync.h"
#include "comm/serial/serlib.h"
#include "qmx_types.h"

constexpr WORD SYNC_PORT_COUNT = 2;
constexpr WORD SYNC_TX_BUFFER_SIZE = 1024;
constexpr DWORD SYNC_BUFFER_HANDLE_NONE = 0xFFFFFFFF;

// One synchronous port's workspace (owned by its installer).
struct WKSPC_SYNC {
  BYTE ch;           // SCC channel: port 0 channel 0, port 1 channel 1
  BYTE lport;
  WORD addr;         // data-port address (787 / 785); the control port is addr - 1
  BYTE address;      // station address on the bus
  WORD rbuf_pos;     // where the next frame goes
  WORD rxlength;     // length of the last frame (0: none yet)
  WORD rxerror;      // error flag of the last frame
  WORD rxpos;        // offset of the last frame
  BYTE* rbuf;
  BYTE* tbuf;        // the port's own transmit buffer
  WORD rbuf_size;
  ASYNC_HANDLER intp_hdlr;
  DWORD buffer_handle;  // SYNC_BUFFER_HANDLE_NONE: none
  BYTE ctr3;
  WORD dma_length;
  BOOL idle;
  void* user_data;
  MEMIDX router_index;
};
extern WKSPC_SYNC sync_workspace[SYNC_PORT_COUNT];
extern BYTE transmit_buffer[SYNC_PORT_COUNT][SYNC_TX_BUFFER_SIZE];
// Counters and timing values shared with the S-Bus reader (index 5 upward are its own).
extern WORD comsync_error[64];

// FALSE for a port above 1 or one the register library has no synchronous channel for.
BOOL SyncInstall(WORD port, PORT_STYLE style, WORD address, ASYNC_HANDLER handler, BYTE* rbuf, WORD rbuf_size,
                 void* user);
BOOL SyncUninstall(WORD port);  // TRUE
void SyncSendBuffer(WORD port, const BYTE* buffer, WORD size);
void SyncSendLocalBuffer(WORD port, const BYTE* buffer, WORD size, DWORD buffer_handle);
// The port's own transmit buffer and its size (1,024).
void SyncGetOutputBuffer(WORD port, BYTE** buffer, WORD* size);
// The last frame: 0 a frame, 1 none; +4 with its error flag set.
int SyncReceiveBuffer(WORD port, WORD* offset, WORD* length);
void SyncEnableInterrupt(WORD port, BYTE mask, BYTE values);

// ---- Frame seam (the bus side of the port; tests drive it) ----

// Called with each frame SyncSendBuffer or SyncSendLocalBuffer sends, before the send
// returns: the frame's bytes are valid only during the call, so the taker copies them.
typedef void (*SYNC_FRAME_TAKER)(WORD port, const BYTE* frame, WORD size, void* context);
// Installs the taker (null: sent frames go nowhere, as without a seam).
void comsync_frame_taker_set(SYNC_FRAME_TAKER taker, void* context);
// Delivers one frame as the hardware would: copies it into the installed port's receive
// area (at the next position, from the start again when it would not fit), records its
// position and length for SyncReceiveBuffer, and calls the port's handler with event 2.
// `status` is what SyncReceiveBuffer then reports: 0 a frame, 1 no data (length 0
// recorded, nothing copied), 4 a receive error (the frame is copied and flagged), 5 both.
// FALSE, and nothing done, for a port not installed, a frame longer than the receive
// area, or a status other than those.
BOOL comsync_frame_deliver(WORD port, const BYTE* frame, WORD length, int status);
