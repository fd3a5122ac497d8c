// Stand-in of the changeover logic for its callers (the unit network, the web server)
// until the front panel and changeover are built: a single unit without a changeover
// controller, which is the active side, not the master of a pair, and whose master
// logic and hold-off timer ignore what they are told. Each call that changes something
// is kept as one text line in a call log, so that callers' tests can see it; the
// answers can be set for tests. The log and the answers are guarded by one mutex.
#pragma once

#include <string>
#include <vector>

#include "qmx_types.h"

// Events of the pair's master logic.
enum XOVER_MASTER_EVENT : WORD { XME_IDLE = 0, XME_LOCAL_CONSOLE_ONLINE = 1, XME_REMOTE_CONSOLE_ONLINE = 4 };

// TRUE when this unit is the active unit of its pair (always, here); the node does not
// change the answer.
BOOL xover_local_active(WORD qmxnode);
// TRUE when a changeover controller is fitted and reports the pair (FALSE here).
BOOL xover_present();
// TRUE when changeover is configured and this unit is the master (FALSE here).
BOOL xover_local_master();
// Changeover hold-off of delay_time ms (refresh: only while the timer runs). Logged as
// "xover_delay <ms> <0|1>".
void xover_delay(DWORD delay_time, BOOL refresh);
// An event for the master logic. Logged as "xover_master_event <event>".
void xover_master_event(WORD event);
// Adds (enable) or removes a user of the changeover toggle. Logged as
// "xover_toggle_enable <user> <0|1>".
void xover_toggle_enable(WORD user, BOOL enable);

// TRUE: this unit runs in local mode (no changeover partner is built yet).
BOOL xover_local_mode();

// ---- Test control ----
struct PANEL_STANDIN_ANSWERS {
  BOOL local_active;
  BOOL present;
  BOOL local_master;
};
void panel_standin_answers(const PANEL_STANDIN_ANSWERS& answers);
std::vector<std::string> panel_standin_calls();  // oldest first, the latest 256
void panel_standin_reset();                      // empty log, default answers
