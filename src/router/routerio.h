// Router inputs and outputs: lookup and creation by name, name maintenance,
// references, dual- and primary-named I/Os, whole-router output operations and name
// reads. One source (routerio_impl.h) built twice: the input build (routeri.cpp) and
// the output build (routero.cpp); each operation exists in both with "input" or
// "output" in its name.
//
// Indexes are MEMIDX (0xFFFF none). Name types: 0 configured name, 1 device name. A
// tally object is (index, type) of an expression's output object, in the tally
// queue's own types: a 32-bit index (a status device's is 0x90000000 and up), none
// DEVIDX_NONE, or type TOOBJ_NULL; the found I/O gets it on its dependency queue.
//
// Locks: create-or-find holds the router array's lock for its whole run and the I/O
// array's lock inside it, so a driver's init_fnc runs with both held. A creation past
// 4,096 live I/Os of one router returns none ("Router io index overflow", SYSTEM) and
// keeps nothing.
#pragma once

#include "qmx_types.h"
#include "queue/queuetly.h"
#include "router/router.h"

// ---- Create or find ----

// Found by name in the table of name_type; else per mode: none, a new record, or
// the existing index given the name. Outputs found again that their driver has not
// accepted are offered with events 2 then 1; a new output with event 1; a new input
// is announced with event 18.
MEMIDX create_router_input2(MEMIDX router_index, const char* name, WORD name_type, CREATE_MODE mode,
                            MEMIDX existing_index, DEVIDX too_index, TALLY_OBJECT_TYPE too_type);
MEMIDX create_router_input(MEMIDX router_index, const char* name, WORD name_type, CREATE_MODE mode,
                           MEMIDX existing_index);
MEMIDX create_router_output2(MEMIDX router_index, const char* name, WORD name_type, OUTPUT_TYPE output_type,
                             CONTROL_TYPE control_type, CREATE_MODE mode, MEMIDX existing_index, DEVIDX too_index,
                             TALLY_OBJECT_TYPE too_type);
MEMIDX create_router_output(MEMIDX router_index, const char* name, WORD name_type, OUTPUT_TYPE output_type,
                            CONTROL_TYPE control_type, CREATE_MODE mode, MEMIDX existing_index);

// By device name, then configured name; with create, a new I/O under the device
// name. Outputs are made OPT_SWITCH / CT_PREDEFINED and marked status required when
// subscribe is set.
MEMIDX find_router_input2(MEMIDX router_index, const char* name, BOOL create, BOOL subscribe, DEVIDX too_index,
                          TALLY_OBJECT_TYPE too_type);
MEMIDX find_router_input(MEMIDX router_index, const char* name, BOOL create, BOOL subscribe);
MEMIDX find_router_output2(MEMIDX router_index, const char* name, BOOL create, BOOL subscribe, DEVIDX too_index,
                           TALLY_OBJECT_TYPE too_type);
MEMIDX find_router_output(MEMIDX router_index, const char* name, BOOL create, BOOL subscribe);

// Index by name of one type; no creation, no driver offer.
MEMIDX get_router_input_index2(MEMIDX router_index, const char* name, WORD name_type, TALLY_OBJECT_TYPE too_type, DEVIDX too_index);
MEMIDX get_router_input_index(MEMIDX router_index, const char* name, WORD name_type);
MEMIDX get_router_output_index2(MEMIDX router_index, const char* name, WORD name_type, TALLY_OBJECT_TYPE too_type,
                                DEVIDX too_index);
MEMIDX get_router_output_index(MEMIDX router_index, const char* name, WORD name_type);

// ---- Names ----

// Inserts the name (TRUE when the table gave a place).
BOOL router_input_insert(MEMIDX router_index, MEMIDX io_index, const char* name, WORD name_type);
BOOL router_output_insert(MEMIDX router_index, MEMIDX io_index, const char* name, WORD name_type);
// TRUE when the I/O had a name of that type (replaced, or deleted for an empty name);
// FALSE after inserting a non-empty name it did not have.
BOOL router_input_rename(MEMIDX router_index, MEMIDX io_index, const char* name, WORD name_type);
BOOL router_output_rename(MEMIDX router_index, MEMIDX io_index, const char* name, WORD name_type);
// TRUE when a name of that type was deleted.
BOOL delete_router_input_name(MEMIDX router_index, MEMIDX io_index, WORD name_type);
BOOL delete_router_output_name(MEMIDX router_index, MEMIDX io_index, WORD name_type);
// The name of that type, at most `length` characters (buffer of length + 1 bytes);
// 0 when none. A record of another router is a FATAL report "rtridx mismatch".
WORD _get_router_input_name(MEMIDX router_index, char* buffer, WORD length, WORD name_type, MEMIDX io_index,
                            const char* file, int line);
WORD _get_router_output_name(MEMIDX router_index, char* buffer, WORD length, WORD name_type, MEMIDX io_index,
                             const char* file, int line);
#define get_router_input_name(r, b, l, t, i) _get_router_input_name((r), (b), (l), (t), (i), __FILE__, __LINE__)
#define get_router_output_name(r, b, l, t, i) _get_router_output_name((r), (b), (l), (t), (i), __FILE__, __LINE__)

// ---- Records ----

void clear_router_input(MEMIDX io_index);
void clear_router_output(MEMIDX io_index);
// Network fields of an output record.
void router_output_gblnet_init(ROUTER_OUTPUT* output);

// ---- References ----

BOOL router_input_reference_insert(MEMIDX io_index, MEMIDX index, REFERENCE_TYPE type);
BOOL router_output_reference_insert(MEMIDX io_index, MEMIDX index, REFERENCE_TYPE type);
// Removes matching entries (index 0xFFFF: every entry). The output build cancels
// pending unit-to-unit reports for a REF_REMOTE_UPDATE entry; cancel never does.
void router_input_reference_delete(MEMIDX io_index, MEMIDX index, REFERENCE_TYPE type);
void router_output_reference_delete(MEMIDX io_index, MEMIDX index, REFERENCE_TYPE type);
void router_input_reference_cancel(MEMIDX io_index, MEMIDX index, REFERENCE_TYPE type);
void router_output_reference_cancel(MEMIDX io_index, MEMIDX index, REFERENCE_TYPE type);
// For the last REF_SIGNAL entry: the signal's router input.
BOOL router_output_reference_find(MEMIDX io_index, MEMIDX* input_index);

// ---- Dual- and primary-named I/Os ----

BOOL create_dual_named_input(MEMIDX router_index, const char* primary, const char* secondary, DEVIDX too_index,
                             TALLY_OBJECT_TYPE too_type);
BOOL create_dual_named_output(MEMIDX router_index, const char* primary, const char* secondary);
BOOL create_primary_named_input(MEMIDX router_index, const char* primary, DEVIDX too_index, TALLY_OBJECT_TYPE too_type);
BOOL create_primary_named_output(MEMIDX router_index, const char* primary, DEVIDX too_index, TALLY_OBJECT_TYPE too_type);

// ---- Whole router (outputs) ----

// Offers every output to the bound driver (event 1), in creation order.
void router_outputs_init(MEMIDX router_index);
// Clears every output's accepted bit so the next lookups offer them again.
void router_outputs_reset(MEMIDX router_index);
// Marks one output accepted by its driver, for a driver that took in by itself an output
// whose announcement it refused while it was not ready: lookups no longer offer it again.
void router_output_accepted(MEMIDX output_index);
// Clears the crosspoints of every output (completed with the crosspoint state).
void router_outputs_clear(MEMIDX router_index);

// ---- Used by the router module ----

// Releases the I/O's local names, selected-input queue and crosspoint bitmap.
void router_input_release(ROUTER_INPUT* input);
void router_output_release(ROUTER_OUTPUT* output);
