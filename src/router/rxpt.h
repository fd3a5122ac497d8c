// Crosspoint state of router outputs: which inputs feed each output, the one place
// where a crosspoint is written, and the change detection that hands a real change on
// (unit-to-unit network, router sharing, output control, tally change list).
//
// An output keeps its selected inputs in its `status` queue (input indexes, in the
// order selected). A mixing output that has held two different inputs also keeps a
// 4,096-bit bitmap of input numbers (`inputs`, 512 bytes); from then on the bitmap is
// the truth and the queue lists the selected inputs. A status snapshot is 512 bytes
// in the bitmap's layout (bit n in byte n / 8, least significant bit first).
//
// Writes: exclusive (`mixer` FALSE) replaces the selection; mixing (`mixer` TRUE)
// adds or removes one input. Input indexes of 16384 or more are refused.
#pragma once

#include <vector>

#include "qmx_types.h"
#include "queue/queuetly.h"
#include "router/router.h"

constexpr WORD ROUTER_XPT_SNAPSHOT = 512;      // bytes of a status snapshot
constexpr WORD ROUTER_XPT_INPUT_LIMIT = 16384; // input indexes at or above are refused
constexpr WORD ROUTER_XPT_LIST_MAX = 256;      // inputs a reconcile adds, or removes, at most
constexpr WORD USE_XPT = 0;                    // speed-statistics event: a crosspoint changed

// ---- Core operations (no hand-over) ----

// Selects (on) or deselects one input; TRUE only for the first write that ever
// reached the output (even one that selects nothing).
BOOL _router_xpt_update(MEMIDX router_index, MEMIDX output_index, MEMIDX input_index, BOOL mixer, BOOL on,
                        BOOL remote_update, const char* file, int line);
#define router_xpt_update(r, o, i, m, on, remote) \
  _router_xpt_update((r), (o), (i), (m), (on), (remote), __FILE__, __LINE__)
// Deselects every input; a snapshot buffer of at least 512 bytes first receives the
// state before clearing. TRUE if any input was selected.
BOOL _router_xpt_clear(MEMIDX output_index, BYTE* snapshot, WORD size, const char* file, int line);
#define router_xpt_clear(o, s, n) _router_xpt_clear((o), (s), (n), __FILE__, __LINE__)
// The snapshot of the current state; a buffer below 512 bytes is zero-filled and
// reported.
void router_xpt_copy(MEMIDX output_index, BYTE* buffer, WORD size);
// The single selected input of an output without a bitmap (none when empty); an
// output with a bitmap is reported and *input_index is left alone.
void router_xpt_copy2(MEMIDX output_index, MEMIDX* input_index);
BOOL router_xpt_selected(MEMIDX output_index, MEMIDX input_index);
// TRUE when the current state differs from the snapshot.
BOOL router_xpt_changed(MEMIDX output_index, const BYTE* snapshot, WORD size);
// Output without a bitmap: TRUE when the input (or none) differs from its single
// selected input.
BOOL router_xpt_changed2(MEMIDX output_index, MEMIDX input_index);
BOOL router_xpt_status_bitmap_compare(MEMIDX output_index, const BYTE* snapshot1, const BYTE* snapshot2);
// ORs the bit of each listed input's number into the map.
void router_xpt_map(BYTE* map, WORD map_size, const MEMIDX* inputs, WORD count);
// One node of the status queue per call (position none: from the first); the next
// position, none after the last.
MEMIDX router_xpt_scan(MEMIDX router_index, MEMIDX output_index, MEMIDX* input_index, MEMIDX position);
// Starts a walk of the selected inputs (the caller holds the output array locked); a
// bitmap output first drops queue nodes whose bit is clear.
MEMIDX router_xpt_start(ROUTER_OUTPUT* output);

// ---- Readers ----

MEMIDX router_status_start(ROUTER_OUTPUT* output);
// The next selected input and the position after it; FALSE at the end, for OPT_NULL
// outputs, and for a corrupt output type (dumped to the debug file and reported).
BOOL router_status(ROUTER_OUTPUT* output, MEMIDX* input_index, MEMIDX* position);
// The selected inputs of "router::output" as text: "R::X R::Y" for a status-device
// expression, "X,Y" otherwise; entries are written whole. The text's length.
WORD get_router_status(const char* resource, char* buffer, WORD size, BOOL create, BOOL subscribe, UNIT_TYPE unit,
                       DEVIDX too_index, TALLY_OBJECT_TYPE too_type);
// Each selected input as "router::input" followed by the delimiter's first character;
// the last character is cut.
WORD get_router_status2(const char* resource, char* buffer, WORD size, const char* delimiter);
// The names of the selected inputs (configured name, else device name) one after the
// other, each with its NUL, then one more NUL; their count through `count`. The length
// written without the closing NUL.
WORD get_router_selected_names(MEMIDX router_index, MEMIDX output_index, WORD* count, char* buffer, WORD size);
// The selected input indexes, at most list_size of them; their count.
WORD get_router_status5(MEMIDX output_index, MEMIDX* list, WORD list_size);

// ---- Updates with change detection (TRUE when the output's state changed) ----
//
// Each compares the output's set before and after the report and hands a change on
// (unit-to-unit network request, router sharing, output control and tally change list,
// in that order unless said otherwise); without a change router sharing and output
// control still hear of the report. An output's first write is followed by the
// new-device call, except in router_reconcile_inputs.
//
// The write calls write each given input with the caller's (mixer, on): exclusive with
// on leaves the last one selected; mixing adds (on) or removes (off) each. The caller's
// file and line go to error reports only; each macro without the underscore passes them.

// Output by name under the name type (not created; missing: FALSE); NUL-separated
// input names under the same type, names not found skipped. Holds the output array's
// write lock from before the look-up to after the hand-over.
BOOL _router_write_names_by_output_name(MEMIDX router_index, const char* output_name, WORD name_type, BOOL on,
                                        BOOL mixer, WORD count, const char* names, const char* file, int line);
// Output by index; NUL-separated input names under the name type, names not found
// skipped. No lock of its own.
BOOL _router_write_names(MEMIDX router_index, MEMIDX output_index, WORD name_type, BOOL on, BOOL mixer, WORD count,
                         const char* names, const char* file, int line);
// Output by index; a list of input indexes: the crosspoint report of switcher readers
// and output control. No lock of its own.
BOOL _router_write_inputs(MEMIDX router_index, MEMIDX output_index, BOOL on, BOOL mixer, WORD count,
                          const MEMIDX* inputs, const char* file, int line);
// Router by name, output by device name else configured name (either missing: FALSE);
// NUL-separated input device names, names not found skipped. Holds the output array's
// write lock from before the look-up to after the hand-over.
BOOL _router_write_names_by_router_name(const char* router_name, const char* output_name, BOOL on, BOOL mixer,
                                        WORD count, const char* names, const char* file, int line);
#define router_write_names_by_output_name(r, o, t, on, m, c, n) \
  _router_write_names_by_output_name((r), (o), (t), (on), (m), (c), (n), __FILE__, __LINE__)
#define router_write_names(r, o, t, on, m, c, n) \
  _router_write_names((r), (o), (t), (on), (m), (c), (n), __FILE__, __LINE__)
#define router_write_inputs(r, o, on, m, c, l) _router_write_inputs((r), (o), (on), (m), (c), (l), __FILE__, __LINE__)
#define router_write_names_by_router_name(r, o, on, m, c, n) \
  _router_write_names_by_router_name((r), (o), (on), (m), (c), (n), __FILE__, __LINE__)

// Replace calls: the output cleared (its snapshot kept for the comparison), then each
// listed input selected in mixing mode, so the set becomes exactly the list.

// Output found, or with `create` made, by name (missing: FALSE); then
// router_replace_name_list.
BOOL router_replace_name_list_by_output_name(MEMIDX router_index, const char* output_name, const char* list,
                                             BOOL create);
// Output given as "router::output" (router found, output found or made); then
// router_replace_name_list.
BOOL router_replace_name_list_by_resource(const char* resource, const char* list);
// Output by index; comma-separated device names, each input made when missing (a name of
// 21 characters or more ends the list, empty entries are skipped). Holds the output
// array's write lock from before the clear to after the hand-over.
BOOL router_replace_name_list(MEMIDX router_index, MEMIDX output_index, const char* list);
// Output by index; a list of input indexes. Holds the output array's write lock around
// the clear and the writes; a change is handed on after release.
BOOL router_replace_inputs(MEMIDX router_index, MEMIDX output_index, WORD count, const MEMIDX* inputs);

// Output by index; the set made equal to the list of input indexes: the selected inputs
// not listed are deselected, then the listed ones not selected are selected, in mixing
// mode (at most 256 of each; each one beyond is reported and left out). An empty list
// clears the output. Holds the output array's write lock around the writes only; a
// change is handed on after release with the tally change list first; no new-device
// call.
BOOL router_reconcile_inputs(MEMIDX router_index, MEMIDX output_index, WORD count, const MEMIDX* inputs);

// A step of a tally expression's edit of a virtual router's output: with a resource
// text naming a known router the output is found (or with `create` made), its indexes
// stored, and it is cleared into the snapshot (`clear`) or copied to it; then the input name, if any, is selected (`set`), deselected, or with
// `toggle` flipped, in mixing mode; with `process` the snapshot is compared and a change
// handed on. The caller keeps the snapshot and both indexes between the steps of one
// edit. FALSE for a physical router (nothing changed) or a missing output. No lock of
// its own.
BOOL router_expression_edit_step(const char* resource, const char* input_name, BOOL create, BOOL clear, BOOL set,
                                 BOOL toggle, BOOL process, MEMIDX* router_index, MEMIDX* output_index,
                                 BYTE* snapshot, WORD size);

// Clear an output without handing anything on.
BOOL router_output_clear(MEMIDX router_index, const char* output_name);
BOOL router_output_clear2(MEMIDX router_index, MEMIDX output_index);

// ---- Used by the router module ----

// Deselects the input on every output of its router that selects it, handing each
// change on (called before the input is destroyed).
void router_input_deselect_all(MEMIDX router_index, MEMIDX input_index);

// ---- Output control's side of the hand-over (router/routeroc.h) ----

// Tells output control of a report on the output (changed or not).
void router_control_status_update(MEMIDX router_index, MEMIDX output_index, BOOL change);
// Reads (write FALSE) or sets the output's control-change flag; FALSE without a record.
BOOL roc_output_change_flag(MEMIDX output_index, BOOL write, BOOL value);

// ---- The documented names of the update family and of the name-list reader ----
//
// The unit's documents name these calls by their numbered names; each stays reachable
// under it as a plain reference to the function that does the work.

inline constexpr auto& _router_update = _router_write_names_by_output_name;
inline constexpr auto& _router_update2 = _router_write_names;
inline constexpr auto& _router_update3 = _router_write_inputs;
inline constexpr auto& _router_update4 = _router_write_names_by_router_name;
inline constexpr auto& router_update5 = router_replace_name_list_by_output_name;
inline constexpr auto& router_update6 = router_replace_name_list_by_resource;
inline constexpr auto& router_update7 = router_replace_name_list;
inline constexpr auto& router_update8 = router_reconcile_inputs;
inline constexpr auto& router_update9 = router_expression_edit_step;
inline constexpr auto& router_updateA = router_replace_inputs;
inline constexpr auto& get_router_status4 = get_router_selected_names;

// ---- The crosspoint table for readers outside the router area ----
//
// An output and an input are named as an installer reads them: the device name (name
// type 1) when the I/O has one, else its configured name (type 0), at most
// ROUTER_XPT_NAME_MAX characters. The indexes and counts are read under the router
// array's gate; the names after it is let go (the name reads take the I/O arrays' write
// locks), so an I/O that goes in between is left out.

constexpr WORD ROUTER_XPT_NAME_MAX = 20;  // characters of an output's or input's name in an entry

// One output: its index and name, and the index and name of the first input it selects
// (index none and an empty name when it selects none).
struct ROUTER_XPT_ENTRY {
  MEMIDX output_index;
  MEMIDX input_index;
  char output_name[ROUTER_XPT_NAME_MAX + 1];
  char input_name[ROUTER_XPT_NAME_MAX + 1];
};
// A router as the table names it: index, name, and how many outputs and inputs it has.
struct ROUTER_XPT_HEAD {
  MEMIDX router_index;
  char name[ROUTER_NAME_MAX + 1];
  WORD outputs;
  WORD inputs;
};

// The first router in use at index `from` or after; none when there is none (or `from`
// is none).
MEMIDX router_next_in_use(MEMIDX from);
// The router's head and (entries given) its outputs' entries, in the order of the
// output's name (strcmp), equal names by output index; the number of entries. A router
// not in use: 0, no entries, with the head's index none.
WORD router_xpt_table(MEMIDX router_index, ROUTER_XPT_HEAD* head, std::vector<ROUTER_XPT_ENTRY>* entries);
// The head of the output's router and the output's entry, without allocating; FALSE for
// an output not in use (or gone, or its selected input gone, before the names were read).
BOOL router_xpt_entry(MEMIDX output_index, ROUTER_XPT_HEAD* head, ROUTER_XPT_ENTRY* entry);
// Hands a change of the output's crosspoints to the web console (its hook row); called
// wherever the unit learns a crosspoint, after the change is written.
void router_xpt_report(MEMIDX router_index, MEMIDX output_index);
// Tells the web console the router is going (its hook row); called before any of its
// records goes, so its name can still be read.
void router_remove_report(MEMIDX router_index);
