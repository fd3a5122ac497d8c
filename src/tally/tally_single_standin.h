// Stand-in of the tally engine's single evaluation of a status device, its report
// update request, the report wait release and the queue-logic switch, until the
// status-device evaluation is built. The evaluation runs the display's expression
// (its first text line) through the evaluator and stores the result in its second
// text line; the requests are counted for tests.
#pragma once

#include "qmx_types.h"
#include "tally/exp.h"

// While set, displays are evaluated through single evaluation requests and the
// drivers skip the general evaluation. TRUE at start.
extern BOOL tally_queue_logic_enable;

// Evaluates the display with `unit_info`; non-zero when its result text changed.
WORD __tally_single(SDVIDX statdev_index, const UNIT_SDV* unit_info, const char* cfile, int line);
// Asks for a status-device report update of the display (counted).
void tally_sdr_update_request(SDVIDX statdev_index);
// Releases the status-device report wait (counted).
void SDRwait_release();

// What the stand-in was asked, for tests.
DWORD tally_single_standin_evaluations();
DWORD tally_single_standin_sdr_requests();
