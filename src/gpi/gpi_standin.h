// GPI-layer services that the status devices and the tally engine call, in a minimal
// form until the GPI area is built; it replaces this file.
//
// The GPI inputs' tally queues are not kept here: each call is recorded in order, and
// the membership test answers from the records (an append since the input's last
// shift). The iteration and update steps find nothing.
#pragma once

#include <string>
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
  TALLY_OBJECT_TYPE tootype = TOOBJ_NULL;
};
std::vector<GPI_STANDIN_CALL> gpi_standin_calls();
void gpi_standin_calls_clear();

// ---- Range reads of tally expressions ----
// Each read is recorded with its arguments and answers what the test queued for its
// kind (first in, first out), else 0 or empty text. Nothing is counted, flagged or
// registered here: edge counts, change flags and groups are the GPI layer's own.

WORD gpiport_input_toggle_read(WORD channel, WORD hi_to_low, WORD modulus, SDVIDX tooindex,
                               TALLY_OBJECT_TYPE tootype);
DDWORD gpiport_input_change_flag_read(WORD channel, WORD length, WORD hi_to_low, WORD user_bit_number,
                                      SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
void gpiport_input_status_reset(WORD channel, WORD length, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
// Write at most dst_length - 1 characters and a NUL; return the length written.
WORD gpiport_input_mixer_group_read(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low,
                                    WORD offset, const char* cascade, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
WORD gpiport_input_select_group_read(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low,
                                     WORD offset, WORD user_bit_number, const char* cascade, SDVIDX tooindex,
                                     TALLY_OBJECT_TYPE tootype);

enum GPI_STANDIN_READ : WORD {
  GPI_READ_TOGGLE,
  GPI_READ_CHANGE_FLAG,
  GPI_READ_RESET,
  GPI_READ_MIXER,
  GPI_READ_SELECT,
};
// One read as the stand-in saw it; fields a read does not take stay 0.
struct GPI_STANDIN_READ_CALL {
  GPI_STANDIN_READ kind;
  WORD channel = 0;
  WORD length = 0;
  WORD hi_to_low = 0;
  WORD modulus = 0;
  WORD offset = 0;
  WORD user_bit = 0;
  bool cascade_given = false;  // mixer, select: a cascade pointer was passed
  std::string cascade{};
  WORD dst_length = 0;
  SDVIDX tooindex = 0;
  TALLY_OBJECT_TYPE tootype = TOOBJ_NULL;
};
// Queues an answer for the next read of `kind`: a number (toggle, flag reads) or a
// text (mixer, select).
void gpi_standin_answer(GPI_STANDIN_READ kind, DDWORD number, const std::string& text = "");
std::vector<GPI_STANDIN_READ_CALL> gpi_standin_input_reads();
// Forgets the reads and the queued answers.
void gpi_standin_input_reads_clear();
