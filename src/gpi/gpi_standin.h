// GPI-layer services that the status devices and the tally engine call, in a minimal
// form until the GPI area is built; it replaces this file.
//
// The GPI inputs' tally queues are not kept here: each call is recorded in order, and
// the membership test answers from the records (an append since the input's last
// shift). The iteration and update steps find nothing.
#pragma once

#include <vector>

#include "qmx_types.h"
#include "queue/queuetly.h"

// Default port name of the networked GPI boxes' common status-device port.
const char* dio5312_default_port_name();

// The serial GPI box driver's pre-lock slot; does nothing.
void dio5311_prelock(BOOL lock);

// Tally queues of GPI inputs (the router's contract, per GPI input number).
BOOL gpiport_gpi_input_tally_queue(MEMIDX gpi, DEVIDX tooindex, TALLY_OBJECT_TYPE tootype);
BOOL gpiport_gpi_input_tally_object_queued(MEMIDX gpi, DEVIDX tooindex, TALLY_OBJECT_TYPE tootype);
MEMIDX gpiport_gpi_input_tally_queue_shift(MEMIDX gpi);
BOOL gpiport_gpi_input_tally_iterate_next(MEMIDX gpi, WORD qindex, WORD* next, DEVIDX* tooindex,
                                          TALLY_OBJECT_TYPE* tootype);
BOOL gpiport_gpi_input_tally_update_next(MEMIDX gpi, WORD qindex, WORD* next, DEVIDX* tooindex,
                                         TALLY_OBJECT_TYPE* tootype);

// GPI input state: TRUE while the input is on (as gpiport_input_set left it), and
// the tally object registered on it (TIOBJ_GPI). Inputs 0 to 10,239.
BOOL gpiport_input_read(WORD gpi, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
void gpiport_input_set(WORD gpi, BOOL on);
// Inputs read so far, in order; cleared with the calls.
std::vector<WORD> gpi_standin_reads();

// What the stand-in saw.
struct GPI_STANDIN_CALL {
  enum Kind { QUEUE, QUEUED, SHIFT, ITERATE, UPDATE } kind;
  MEMIDX gpi;
  DEVIDX tooindex;  // 0xFFFFFFFF for shift and the steps
  TALLY_OBJECT_TYPE tootype;
};
std::vector<GPI_STANDIN_CALL> gpi_standin_calls();
void gpi_standin_calls_clear();
