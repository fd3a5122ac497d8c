// TCP helpers shared by the remote terminal and the remote log.
#include "diag/diag_tcp.h"

#include <cstdio>

COMERR diag_tcp_send_all(WORD handle, const BYTE* data, WORD length, DWORD timeout, BOOL raw) {
  WORD done = 0;
  while (done < length) {
    WORD size = static_cast<WORD>(length - done);
    const COMERR rc = _TCPIPSendBuffer(handle, data + done, &size, timeout, raw, __FILE__, __LINE__);
    if (rc != COMERR_OK) return rc;
    if (size == 0) return COMERR_OK;
    done = static_cast<WORD>(done + size);
  }
  return COMERR_OK;
}

COMERR diag_tcp_listen(WORD port, TCPIP_CALLBACK callback, WORD* handle) {
  char address[32];
  snprintf(address, sizeof address, "0.0.0.0:%u", static_cast<unsigned>(port));
  *handle = 0xFFFF;
  const COMERR rc = _TCPIPInstall(0, address, callback, 0, 1, handle, 0, __FILE__, __LINE__);
  if (rc != COMERR_OK) *handle = 0xFFFF;
  return rc;
}
