// The synchronous serial port (see comsync.h): workspace bookkeeping, and the line of
// comsync_line.h when the port's device exists.
#include "comm/serial/comsync.h"

#include <atomic>
#include <cstring>

#include "comm/serial/comsync_line.h"
#include "platform/dbgout.h"

namespace {

constexpr WORD kDataPort[SYNC_PORT_COUNT] = {787, 785};
constexpr BYTE kRxControl = 237;
// The register library's channel each port installed on.
WORD library_channel[SYNC_PORT_COUNT] = {SR_CHANNEL_NONE, SR_CHANNEL_NONE};
// Installed with the workspace: TRUE from SyncInstall to SyncUninstall.
BOOL installed[SYNC_PORT_COUNT] = {FALSE, FALSE};

// The frame seam's taker of sent frames (none: frames go nowhere).
std::atomic<SYNC_FRAME_TAKER> frame_taker{nullptr};
std::atomic<void*> frame_taker_context{nullptr};

void send_buffer(WKSPC_SYNC& w, const BYTE* buffer, WORD size) {
  // No DMA or SCC here: the frame goes out on the port's line, if it has one, and to
  // the seam's taker, if any; both take its bytes before this returns, as the
  // hardware's send would have.
  comsync_line_send(w.lport, buffer, size);
  if (SYNC_FRAME_TAKER taker = frame_taker.load()) taker(w.lport, buffer, size, frame_taker_context.load());
  w.buffer_handle = SYNC_BUFFER_HANDLE_NONE;
  w.idle = FALSE;
}

WKSPC_SYNC* workspace(WORD port) { return port < SYNC_PORT_COUNT ? &sync_workspace[port] : nullptr; }

}  // namespace

WKSPC_SYNC sync_workspace[SYNC_PORT_COUNT] = {};
BYTE transmit_buffer[SYNC_PORT_COUNT][SYNC_TX_BUFFER_SIZE] = {};
WORD comsync_error[64] = {};

BOOL SyncInstall(WORD port, PORT_STYLE style, WORD address, ASYNC_HANDLER handler, BYTE* rbuf, WORD rbuf_size,
                 void* user) {
  // Two workspaces: ports above 1 are refused whatever the channel table says.
  if (port >= SYNC_PORT_COUNT) return FALSE;
  const WORD channel = sr_open(PP_SYNC, style, port);
  if (channel == 0xFFFF || channel == SR_CHANNEL_NONE) return FALSE;
  comsync_line_close(port);  // a port installed again drops its old line first
  WKSPC_SYNC& w = sync_workspace[port];
  w = WKSPC_SYNC{};
  w.ch = static_cast<BYTE>(port);
  w.lport = static_cast<BYTE>(port);
  w.addr = kDataPort[port];
  w.address = static_cast<BYTE>(address);
  w.rbuf = rbuf;
  w.rbuf_size = rbuf_size;
  w.tbuf = transmit_buffer[port];
  w.intp_hdlr = handler;
  w.user_data = user;
  w.buffer_handle = SYNC_BUFFER_HANDLE_NONE;
  w.idle = TRUE;
  std_printf("\nSync_install lport %u slave %u ", port, address);
  comsync_error[11] = 250;
  comsync_error[12] = 40;
  comsync_error[13] = 250;
  comsync_error[14] = 50;
  comsync_error[15] = 5;
  sr_sti(channel, 0, handler, user);
  library_channel[port] = channel;
  w.ctr3 = kRxControl;
  w.dma_length = rbuf_size;
  installed[port] = TRUE;
  comsync_line_open(port, rbuf_size);
  return TRUE;
}

BOOL SyncUninstall(WORD port) {
  if (WKSPC_SYNC* w = workspace(port)) {
    comsync_line_close(port);  // its reader has stopped calling the handler when this returns
    if (library_channel[port] < SR_CHANNEL_COUNT) sr_sti(library_channel[port], 0, nullptr, nullptr);
    w->idle = TRUE;
    installed[port] = FALSE;
  }
  return TRUE;
}

void SyncSendBuffer(WORD port, const BYTE* buffer, WORD size) {
  if (WKSPC_SYNC* w = workspace(port)) send_buffer(*w, buffer, size);
}

void SyncSendLocalBuffer(WORD port, const BYTE* buffer, WORD size, DWORD buffer_handle) {
  if (WKSPC_SYNC* w = workspace(port)) {
    send_buffer(*w, buffer, size);
    w->buffer_handle = buffer_handle;
  }
}

void SyncGetOutputBuffer(WORD port, BYTE** buffer, WORD* size) {
  WKSPC_SYNC* w = workspace(port);
  if (buffer) *buffer = w ? transmit_buffer[port] : nullptr;
  if (size) *size = w ? SYNC_TX_BUFFER_SIZE : 0;
}

int SyncReceiveBuffer(WORD port, WORD* offset, WORD* length) {
  WKSPC_SYNC* w = workspace(port);
  const WORD frame = w ? w->rxlength : 0;
  if (offset) *offset = w ? w->rxpos : 0;
  if (length) *length = frame;
  int result = frame ? 0 : 1;
  if (w && w->rxerror) result += 4;
  return result;
}

void SyncEnableInterrupt(WORD, BYTE, BYTE) {}

void comsync_frame_taker_set(SYNC_FRAME_TAKER taker, void* context) {
  frame_taker_context.store(context);
  frame_taker.store(taker);
}

BOOL comsync_frame_deliver(WORD port, const BYTE* frame, WORD length, int status) {
  WKSPC_SYNC* w = workspace(port);
  if (!w || !installed[port] || !w->rbuf || !w->intp_hdlr) return FALSE;
  if (status != 0 && status != 1 && status != 4 && status != 5) return FALSE;
  const BOOL no_data = (status & 1) != 0;
  if (!no_data && (length == 0 || length > w->rbuf_size || !frame)) return FALSE;
  if (no_data) {
    w->rxlength = 0;
  } else {
    if (static_cast<DWORD>(w->rbuf_pos) + length > w->rbuf_size) w->rbuf_pos = 0;
    memcpy(w->rbuf + w->rbuf_pos, frame, length);
    w->rxpos = w->rbuf_pos;
    w->rxlength = length;
    w->rbuf_pos = static_cast<WORD>(w->rbuf_pos + length == w->rbuf_size ? 0 : w->rbuf_pos + length);
  }
  w->rxerror = (status & 4) ? 1 : 0;
  w->intp_hdlr(port, 2, w->user_data);
  return TRUE;
}
