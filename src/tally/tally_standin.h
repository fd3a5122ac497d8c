// Stand-ins of the parts of the tally engine the tally task calls that are not built
// yet: the status-device
// evaluation with its refresh task. Each call is counted or recorded; tests may watch
// the status-device evaluations through an observer. The refresh task waits on its
// semaphore and does nothing else.
#pragma once

#include <atomic>
#include <vector>

#include "exec/handle.h"
#include "exec/rws.h"
#include "qmx_types.h"
#include "tally/exp.h"

// Evaluates status device statdev_index: records it, calls the observer, runs the
// display's expression (its first text line) through the evaluator and stores the
// result in its second text line; non-zero when the result text changed.
WORD __tally_single(SDVIDX statdev_index, const UNIT_SDV* unit_info, const char* cfile, int line);
// Asks for a status-device report update of the display; releases the report wait.
void tally_sdr_update_request(SDVIDX statdev_index);
void SDRwait_release();
// While set, displays are evaluated through single evaluation requests and the
// drivers skip the general evaluation. TRUE at start.
extern BOOL tally_queue_logic_enable;

// The refresh task's objects (made by tally_init) and its body.
extern HANDLE SDRwait_semaphore;
extern HANDLE refresh_semaphore;
extern RW_SEMAPHORE refresh_list_rws;
DWORD refresh_task(void* user_ptr);

// Devices given to __tally_single, in order; the observer (null: none) runs on the
// caller's thread.
std::vector<SDVIDX> tally_standin_singles();
void tally_standin_clear();
extern void (*tally_standin_single_observer)(SDVIDX statdev_index);
