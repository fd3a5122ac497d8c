// Router output control: take supervision of version-1 routers. Each output-control
// record counts down to its next retry of an unconfirmed take; a used-up series of
// retries either restarts after a delay or gives up.
#pragma once

#include "qmx_types.h"
#include "router/router.h"

// Result of one countdown step.
enum NVCTRL_CODE : WORD { NVC_WAIT = 0, NVC_RETRY = 1, NVC_ABORT = 2 };

// One step of the record's countdowns after `elapsed` ms. Counters: retry (topcount:
// interval, counter: time to the next retry, 0 when none is due), failure (topcount:
// retries allowed, 0 for no limit; counter: retries made), restart (topcount: delay
// before a used-up series starts again, 0 to give up; counter: time left).
NVCTRL_CODE router_control_counter_update(VROUTER_INFO* record, DWORD elapsed);
