// The tally engine's functions in the shapes of the lower areas' hook rows, for
// wiring_fill (the rows' types are the lower areas' own).
#pragma once

#include "qmx_types.h"
#include "queue/queuetly.h"

// COMM_HOOKS::tally_evaluate_all_request: an all-device evaluation request.
void wiring_tally_evaluate_all_request();
// ROUTER_HOOKS::tally_start_time_get / _set: one atomic access of tally_start_time.
LONG wiring_tally_start_time_get();
void wiring_tally_start_time_set(LONG value);
// STATDEV_SERVICES rows (the status devices' calls without the caller's file and line).
void wiring_tally_calc_post(WORD origin);
void wiring_tally_output_object_request_evaluate(SDVIDX statdev_index, TALLY_OBJECT_TYPE type);
void wiring_tally_statdev_object_insert(WORD length, MEMIDX tally_input_object, TALLY_OBJECT_TYPE tiotype,
                                        SDVIDX statdev_index);
void wiring_tally_change_list_update2(MEMIDX tally_input_object, TALLY_OBJECT_TYPE tiotype);
// RDU_MSG_SERVICES rows of the serial display template: a display evaluated with the
// status devices' own unit; the queue-logic switch read.
DWORD wiring_rdu_tally_single(SDVIDX statdev_index);
BOOL wiring_tally_queue_logic_enable();
