// Router inputs and outputs, second half: the tally-object queues through which the
// tally engine finds the output objects (status devices, GPI outputs, output controls,
// switcher buttons) whose expressions read an I/O; tally-area assignment of outputs;
// flag accessors; full names, dumps and SN / DN report texts. Built twice from one
// template, like the first half (routerio.h): each operation exists for inputs and
// outputs.
//
// Each I/O has two queues of TALLY_QUEUE entries in the tally-queue pool: element 1,
// the update queue, gathers registrations (the tally engine tests membership first);
// a shift frees element 0, the iteration queue, and moves the update queue into it;
// the engine then walks the iteration queue with the iterate step. The queues are
// freed with the I/O.
//
// Locks: every operation holds the I/O's element lock (the router gate) while it
// touches the record; queue links change under the queue gate, taken second.
#pragma once

#include "qmx_types.h"
#include "queue/queuetly.h"

struct ROUTER_INPUT;
struct ROUTER_OUTPUT;

// Number of tally areas and the tally-type bit table of an output's assignment.
constexpr WORD ROUTER_TALLY_AREAS = 48;
constexpr WORD ROUTER_TALLY_TYPE_MAX_COUNT = 384;
extern const BYTE router_tta_bitlookup[8];

// ---- Tally-object queues ----

// Appends (tootype, tally_object_index) to the update queue; no duplicate test.
// TRUE when a node was taken.
BOOL router_input_tally_queue(MEMIDX io_index, DEVIDX tally_object_index, TALLY_OBJECT_TYPE tootype);
BOOL router_output_tally_queue(MEMIDX io_index, DEVIDX tally_object_index, TALLY_OBJECT_TYPE tootype);
// TRUE when the entry stands in the update queue (the iteration queue is not searched).
BOOL router_input_tally_object_queued(MEMIDX io_index, DEVIDX tooindex, TALLY_OBJECT_TYPE tootype);
BOOL router_output_tally_object_queued(MEMIDX io_index, DEVIDX tooindex, TALLY_OBJECT_TYPE tootype);
// Frees the iteration queue and makes the update queue the iteration queue; io_index.
MEMIDX router_input_tally_queue_shift(MEMIDX io_index);
MEMIDX router_output_tally_queue_shift(MEMIDX io_index);
// Removes node qindex from the iteration queue.
void router_input_tally_unqueue(MEMIDX io_index, WORD qindex);
void router_output_tally_unqueue(MEMIDX io_index, WORD qindex);
// One step: queue_type 0 iteration, 1 update; qindex none reads the first node. Sets
// next none, tootype 0, tooindex DEVIDX_NONE first; FALSE only for qindex none on an empty
// queue.
BOOL router_input_tally_next(WORD queue_type, MEMIDX io_index, WORD qindex, WORD* next, DEVIDX* tooindex,
                             TALLY_OBJECT_TYPE* tootype);
BOOL router_IO_tally_next(WORD queue_type, MEMIDX io_index, WORD qindex, WORD* next, DEVIDX* tooindex,
                          TALLY_OBJECT_TYPE* tootype);
BOOL router_input_tally_iterate_next(MEMIDX io_index, WORD qindex, WORD* next, DEVIDX* tooindex,
                                     TALLY_OBJECT_TYPE* tootype);
BOOL router_output_tally_iterate_next(MEMIDX io_index, WORD qindex, WORD* next, DEVIDX* tooindex,
                                      TALLY_OBJECT_TYPE* tootype);
BOOL router_input_tally_update_next(MEMIDX io_index, WORD qindex, WORD* next, DEVIDX* tooindex,
                                    TALLY_OBJECT_TYPE* tootype);
BOOL router_output_tally_update_next(MEMIDX io_index, WORD qindex, WORD* next, DEVIDX* tooindex,
                                     TALLY_OBJECT_TYPE* tootype);
// Writes one entry as text ("" when nothing was read) and gives the next node index.
WORD router_IO_tally_dump(WORD queue_type, MEMIDX io_index, WORD qindex, char* buffer, WORD buflen);
WORD router_output_tally_dump(WORD queue_type, MEMIDX io_index, WORD qindex, char* buffer, WORD buflen);
WORD router_input_tally_iterate_dump(MEMIDX io_index, WORD qindex, char* buffer, WORD buflen);
WORD router_input_tally_update_dump(MEMIDX io_index, WORD qindex, char* buffer, WORD buflen);
WORD router_output_tally_iterate_dump(MEMIDX io_index, WORD qindex, char* buffer, WORD buflen);
WORD router_output_tally_update_dump(MEMIDX io_index, WORD qindex, char* buffer, WORD buflen);
// Asks the driver of the input's router to evaluate the input's switcher button.
void router_input_tally_queue_button_evaluate(MEMIDX io_index);
void router_output_tally_queue_button_evaluate(MEMIDX io_index);
// Frees both queues of a record (with the I/O).
void router_input_tally_queues_release(ROUTER_INPUT* input);
void router_output_tally_queues_release(ROUTER_OUTPUT* output);

// ---- Tally areas (outputs) ----

// TRUE when the assignment was new / is set / was removed / any is set.
BOOL router_output_tally_area_set(MEMIDX io_index, WORD tally_area, WORD tally_type);
BOOL router_output_tally_area_get(MEMIDX io_index, WORD tally_area, WORD tally_type);
BOOL router_output_tally_area_clear(MEMIDX io_index, WORD tally_area, WORD tally_type);
BOOL router_output_tally_area_check(MEMIDX io_index);

// ---- Flags, host and signal ----

MEMIDX router_input_host(MEMIDX io_index);
MEMIDX router_output_host(MEMIDX io_index);
WORD router_output_host_model(MEMIDX io_index);
PPORT router_output_host_pport(MEMIDX io_index);
BOOL router_input_status_required(MEMIDX io_index);
BOOL router_output_status_required(MEMIDX io_index);
// Marks the status required (the first mark of an output of a router neither local
// nor on the network raises GBLEVT_OUTPUT_STSREQ).
void router_input_set_status_required(MEMIDX io_index, BOOL set);
BOOL router_input_is_salvo(MEMIDX io_index);
BOOL router_output_is_salvo(MEMIDX io_index);
// Replaces the flag bits of mask with value; gives the previous key-source bits (0-3).
DWORD router_keysource(MEMIDX input_index, WORD mask, WORD value);
// The signal feeding the input, or none.
MEMIDX router_input_signal(MEMIDX input_index);

// ---- Names, dumps and reports ----

// "router::io" (device name, else configured name), bounded by buflen.
char* router_full_input_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD buflen);
char* router_full_output_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD buflen);
// As above from the I/O alone, with its best name when best is set; a constant ""
// when no name could be built.
const char* router_full_input_name2(MEMIDX io_index, char* buffer, WORD buflen, BOOL best);
const char* router_full_output_name2(MEMIDX io_index, char* buffer, WORD buflen, BOOL best);
// "router::device name" (no fallback).
char* router_input_name_dump(char* buffer, WORD buffer_size, MEMIDX router_index, MEMIDX io_index);
char* router_output_name_dump(char* buffer, WORD buffer_size, MEMIDX router_index, MEMIDX io_index);
// Every I/O in use, to the debug output.
void dump_router_inputs();
void dump_router_outputs();
// The body of the I/O's SN / DN configuration message; its length (no terminator).
WORD build_router_input_report(MEMIDX io_index, char* buffer, WORD buffersize);
WORD build_router_output_report(MEMIDX io_index, char* buffer, WORD buffersize);
