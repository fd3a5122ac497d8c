// Stand-ins of the unit network's calls that the web console makes, until the unit
// network is built: each records what it was asked, so that tests can read it back,
// and sends nothing.
#pragma once

#include "config/cfg_msgtab.h"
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

// Passes `length` bytes to every other unit, partners too when include_partners;
// over NET_DIMSG_MAX: "message too long" (SOFTWARE), dropped.
void _vidiru_msg_update_request(const char* message, WORD length, BOOL include_partners, int line);
// Passes an applied configuration message (mnemonic and body) from `message_source`
// with its handler to the peer units.
void vidiru_cfg_update_request(const char* message, WORD length, WORD message_source, QMXM_CREATE_FN fnc);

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
// The passing-on calls: which one, the bytes (the first NET_DIMSG_MAX kept), the
// length asked, the source (cfg) or the partner flag (msg).
enum NET_STANDIN_KIND : WORD { NET_STANDIN_MSG = 1, NET_STANDIN_CFG = 2 };
struct NET_STANDIN_UPDATE {
  NET_STANDIN_KIND kind;
  WORD length;
  WORD source;
  BOOL include_partners;
  QMXM_CREATE_FN fnc;
  char message[NET_DIMSG_MAX];
};
DWORD net_standin_update_count();
BOOL net_standin_update(WORD n, NET_STANDIN_UPDATE* out);
// Forgets everything recorded.
void net_standin_clear();
