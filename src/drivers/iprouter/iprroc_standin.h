// Stand-in for router output control's status entry of the router drivers,
// `router_control_output_update`, until the Router provides it (the frame reaches it
// through iprframe_output_update, so the Router's function replaces this file with
// one line).
//
// It does what the Router already offers: the inputs named (device names,
// NUL-separated, at most 10) are found or created, the crosspoint is recorded and
// handed on (tally change list, unit network, output control's status hook) through
// router_update3. It has no take engine: a call without inputs does nothing and the
// take callback is never called.
#pragma once

#include "drivers/iprouter/iprframe.h"

// Result bit 0x01 when the crosspoint changed; 0 otherwise (also for more than 10
// inputs, a SOFTWARE report).
DWORD iprroc_standin_output_update(WORD logical_port, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                                   const char* iname_list, WORD ctrlbits, long take_timeout, IPR_TAKE_FNC fnc);
