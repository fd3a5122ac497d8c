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

// The version-2 change flag of record `index` before the call; with update, it then
// becomes `set`. FALSE for an index not in use.
BOOL roc_non_virtual_change_request(MEMIDX index, BOOL update, BOOL set);
// (roc_output_change_flag, declared in rxpt.h: the same for the record of an output;
// FALSE for an output without one.)

// The OC record text of record `index` for the web console's listing: "OC", then the
// router name, NUL, the output's configured (else device) name, NUL, the expression,
// NUL; only "OC" when a name is missing. Gives its length (0 and a FATAL report for a
// buffer below 2 bytes).
WORD build_router_output_control_message(MEMIDX index, char* buffer, WORD size);
