// TCP transmit batching over the TCP handle layer.
#include "comm/tcpip/tcptx.h"

#include <cstring>

#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/comtcpip_internal.h"
#include "platform/dbgout.h"
#include "exec/handle.h"
#include "platform/bformat.h"
#include "platform/report.h"

TCPTX_CTRL tcptx_ctrl[TCPTX_USERS];

namespace {

CRITICAL_SECTION cs_tcptx;
bool cs_tcptx_made = false;
WORD tcptxuserfreelist[TCPTX_USERS];
WORD tcptxusertop = 0;
// Senders handed out and not given back (guards the free list against double pushes).
bool tcptx_registered[TCPTX_USERS];

COMERR write_buffer(TCPTX_CTRL& user, WORD socket, const BYTE* bytes, WORD count, DWORD timeout) {
  if (user.prn) user.prn(user.str ? user.str : "", bytes, count);
  return send_message(socket, reinterpret_cast<const char*>(bytes), count, timeout);
}

COMERR flush(TCPTX_CTRL& user, WORD socket, DWORD timeout) {
  const COMERR result = write_buffer(user, socket, user.txmsg_buffer, user.txmsg_put, timeout);
  user.txmsg_put = 0;
  return result;
}

}  // namespace

void tcptx_init() {
  memset(tcptx_ctrl, 0, sizeof tcptx_ctrl);
  if (!cs_tcptx_made) {
    InitializeCriticalSection(&cs_tcptx, 0);
    cs_tcptx_made = true;
  }
  EnterCriticalSection(&cs_tcptx);
  for (WORD i = 0; i < TCPTX_USERS; i++) {
    tcptxuserfreelist[i] = static_cast<WORD>(TCPTX_USERS - 1 - i);
    tcptx_registered[i] = false;
  }
  tcptxusertop = TCPTX_USERS;
  LeaveCriticalSection(&cs_tcptx);
}

WORD tcptx_register(TXPTXPRN_FNC* prn, const char* str) {
  WORD user = TCPTX_USERS;
  EnterCriticalSection(&cs_tcptx);
  if (tcptxusertop > 0) {
    user = tcptxuserfreelist[--tcptxusertop];
    tcptx_registered[user] = true;
    TCPTX_CTRL& rec = tcptx_ctrl[user];
    rec.txmsg_put = 0;
    rec.prn = prn;
    rec.str = str;
  }
  LeaveCriticalSection(&cs_tcptx);
  return user;
}

void tcptx_unregister(WORD user) {
  if (user >= TCPTX_USERS) return;
  EnterCriticalSection(&cs_tcptx);
  // Why: pushing a sender that is not handed out would let two later senders share
  // one buffer; only a registered sender goes back on the list.
  if (tcptx_registered[user] && tcptxusertop < TCPTX_USERS) {
    tcptx_registered[user] = false;
    tcptxuserfreelist[tcptxusertop++] = user;
  }
  LeaveCriticalSection(&cs_tcptx);
}

COMERR tcptx_send_message(WORD user, WORD socket, const BYTE* message, WORD length, DWORD timeout, BOOL immediate) {
  if (user >= TCPTX_USERS) {
    REPORT_ERROR(RPT_SOFTWARE, "tcptx: bad sender");
    return COMERR_BADHANDLE;
  }
  TCPTX_CTRL& rec = tcptx_ctrl[user];
  if (message == nullptr) return rec.txmsg_put == 0 ? COMERR_TXBUFFERED : flush(rec, socket, timeout);
  COMERR result = COMERR_TXBUFFERED;
  if (static_cast<DWORD>(rec.txmsg_put) + length > TCPTX_BUFFER_SIZE && rec.txmsg_put > 0)
    result = flush(rec, socket, timeout);
  // Why: a message larger than the whole buffer cannot be gathered; it goes out on
  // its own, after what was buffered before it, instead of overrunning the buffer.
  if (length > TCPTX_BUFFER_SIZE) return write_buffer(rec, socket, message, length, timeout);
  memcpy(rec.txmsg_buffer + rec.txmsg_put, message, length);
  rec.txmsg_put = static_cast<WORD>(rec.txmsg_put + length);
  if (length == 0 || !immediate) return result;
  return flush(rec, socket, timeout);
}

COMERR send_message(WORD socket, const char* message, WORD length, DWORD timeout) {
  if (debug_flag[comtcpip::FLAG_SIMULATE] || !TCPIP_installed) return COMERR_OK;
  if (socket == 0xFFFF) {
    REPORT_ERROR(RPT_SOFTWARE, "tx with null socket");
    return COMERR_OK;
  }
  WORD sent = length;
  COMERR result = _TCPIPSendBuffer(socket, reinterpret_cast<const BYTE*>(message), &sent, timeout, FALSE, __FILE__,
                                   __LINE__);
  // A continued send reports the bytes sent of the whole block so far.
  while (result == COMERR_OK && sent < length)
    result = _TCPIPSendBuffer(socket, nullptr, &sent, timeout, FALSE, __FILE__, __LINE__);
  if (result != COMERR_OK && debug_flag[comtcpip::FLAG_GBLNET_DEBUG]) {
    const DWORD a = TCPIPgetIPaddr(socket);
    char address[16];
    MySnprintf(address, sizeof address, "%d.%d.%d.%d", static_cast<int>(a >> 24), static_cast<int>((a >> 16) & 0xFF),
               static_cast<int>((a >> 8) & 0xFF), static_cast<int>(a & 0xFF));
    dbg_printf("\nTCPTX: tx comerr 0x04%x on %s", static_cast<unsigned>(result), address);
  }
  return result;
}
