// TCP helpers shared by the remote terminal and the remote log.
#pragma once

#include "comm/tcpip/comtcpip.h"
#include "qmx_types.h"

// Sends all `length` bytes on the connection, repeating with the remainder; 0 or the
// transport's code of the first failed send. `raw` as _TCPIPSendBuffer.
COMERR diag_tcp_send_all(WORD handle, const BYTE* data, WORD length, DWORD timeout, BOOL raw);
// Installs a listener on 0.0.0.0:port with the accept callback; 0 and *handle, or the
// transport's code (*handle 0xFFFF).
COMERR diag_tcp_listen(WORD port, TCPIP_CALLBACK callback, WORD* handle);
