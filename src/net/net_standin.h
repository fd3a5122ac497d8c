// Stand-ins of the unit network's calls that the web console makes, until the unit
// network is built: each records what it was asked, so that tests can read it back,
// and sends nothing.
#pragma once

#include "qmx_types.h"

// Longest DI message a caller may queue.
constexpr WORD NET_DIMSG_MAX = 330;
// Messages the record keeps (the oldest are kept; later ones only counted).
constexpr WORD NET_STANDIN_DIMSG_KEEP = 16;

// Asks every partner unit to refresh its web console user list.
void vidiru_wapi_user_refresh_request();
// Queues `length` bytes (at most NET_DIMSG_MAX; longer ones are refused) for unit
// node `qmxnode`; `line` is the caller's source line.
void vidiru_dimsg_update_queue(WORD qmxnode, const char* message, WORD length, int line);

// ---- What the stand-ins were asked (guarded by their own lock) ----
struct NET_STANDIN_DIMSG {
  WORD qmxnode;
  WORD length;
  char message[NET_DIMSG_MAX];
};
// Refresh requests so far.
DWORD net_standin_refresh_requests();
// DI messages queued so far (also those beyond the kept ones).
DWORD net_standin_dimsg_count();
// Kept message n (0 oldest); FALSE when there is none.
BOOL net_standin_dimsg(WORD n, NET_STANDIN_DIMSG* out);
// Forgets everything recorded.
void net_standin_clear();
