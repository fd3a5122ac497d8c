// The load-order chains of the message table: chain 0 visits every stored type from
// first_message_type[0] (AI, DI, VC, DP ... PD), chain 1 VC and DP again; a row of 50
// or more ends a chain. Used by the load, the format check, the set copies and the
// dumps.
#pragma once

#include "config/cfg_msgtab.h"
#include "platform/report.h"

// Calls visit(mtype) along the chain; a second visit of the chain's first type (a
// loop in the table) is an internal fault and ends the walk.
template <typename F>
void cfg_chain_walk(int chain, F&& visit) {
  const BYTE first = first_message_type[chain];
  int visits = 0;
  for (WORD row = first; row < CFG_MTYPE_COUNT; row = message_type[row].next[chain]) {
    if (row == first && ++visits > 1) {
      LOG_ERROR(RPT_FATAL, "");
      return;
    }
    visit(row);
  }
}
