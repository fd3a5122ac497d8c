// Calls of the TCP layer up into the front panel, until the comm area's hook table
// carries them: one row, filled at start-up by the front panel's owner.
#pragma once

#include "qmx_types.h"

// Front-panel data event codes the TCP layer sends.
enum TCPIP_ZEZ_EVENT : WORD {
  UIPDEVT_DEL_SRVPORT = 8,  // passed to TCPIPUninstall_ex: send no event
  UIPDEVT_NEW_SOCKET = 9,
  UIPDEVT_DEL_SOCKET = 10,
  UIPDEVT_IPTX = 11,
  UIPDEVT_IPRX = 12,
};

struct TCPIP_HOOKS_PENDING {
  // Queues a data event for the front panel: port, event, the caller's line, up to two
  // names (null for none) and `count` (at most 8) values. TRUE when queued.
  BOOL (*zez_data_event)(WORD port, WORD event, int line, const char* name1, const char* name2, WORD count,
                         const DWORD* values);
};
extern TCPIP_HOOKS_PENDING tcpip_hooks_pending;
// Neutral rows: nothing queued (FALSE).
extern const TCPIP_HOOKS_PENDING tcpip_hooks_pending_default;
