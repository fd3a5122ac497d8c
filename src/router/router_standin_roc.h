// Stand-in of router output control's services to the tally task, until output control
// is built (router/routeroc.h then provides them): each call is recorded in order. The
// refresh steps walk router_standin_roc_records records, one per call.
#pragma once

#include <string>
#include <vector>

#include "qmx_types.h"

WORD roc_get_name(char* name, WORD size, MEMIDX index);
void router_control_update(BOOL all);
void roc_evaluate_single(MEMIDX index);
void roc_single_update(MEMIDX index);
void roc_tally_all_update();
void roc_tally_all_evaluate();
// One step from *cursor (0 = first record): FALSE after a record; TRUE with the cursor
// back at 0 when no record is left.
BOOL roc_update_refresh_next(MEMIDX* cursor);
BOOL roc_evaluation_refresh_next(MEMIDX* cursor);
void router_control_lock2();
void router_control_unlock2();

struct ROC_STANDIN_CALL {
  std::string call;  // the function's name
  DWORD value;       // its index or flag; 0xFFFFFFFF when it takes none
};
extern MEMIDX router_standin_roc_records;  // 0 unless a test sets it
std::vector<ROC_STANDIN_CALL> roc_standin_calls();
void roc_standin_calls_clear();
