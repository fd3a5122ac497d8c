// Tally dependency queues and the change list.
//
// While an expression is evaluated for an output object (status device, GPI output,
// router output control, switcher button), every input object it reads (router input,
// router output, GPI input, variable) gets the output object registered on its update
// queue. When an input object changes, its owner puts it on the change list; the tally
// task executes the list: each changed input shifts its queues (the update queue
// becomes the iteration queue, a new update queue starts) and every output object of
// the iteration queue is asked for an evaluation, which registers it again on what it
// reads this time.
//
// The queues live in the owners' records and are worked through the owners' six
// operations (append, membership, shift, iteration step, update step, name); the
// nodes come from the tally node pool (queue/queuetly.h).
//
// Locks: tq_chg_lst_rws ("tlyq_chq_lock", level 142) guards the change list's head,
// tail and count; nothing but the node pool's own lock is taken while it is held, and
// it is never held while a list is executed. The debug locks take, in this order, the
// output-control lock, the evaluation locks and the router array's writer lock.
#pragma once

#include "qmx_types.h"
#include "queue/queuetly.h"

constexpr TALLY_OBJECT_TYPE NUM_TALLY_OBJECT_TYPE = 9;
// Passes of one change-list execution when the length limit is 0 (no limit).
constexpr DWORD TALLY_QUEUE_PASS_BOUND = 100;

// The change list: input objects (type 1-4, index) with the stamp of their change.
// Guarded by tq_chg_lst_rws.
extern QUEUE_START tally_queue_change_list;
extern DWORD tally_queue_change_list_count;

// Once, from tally_init, before any other call: creates tq_chg_lst_rws and empties the
// change list.
void tally_queue_init();

// ---- Registration and change ----

// Registers output object (tally_output_object, tootype) on the input object, or for
// GPI inputs on `length` inputs from tally_input_object on (never past input 10,239).
// An object already in an update queue is not appended again (debug flag 113: always
// appended). A null object of either side registers nothing.
void _tally_queue_object_insert(WORD length, MEMIDX tally_input_object, TALLY_OBJECT_TYPE tiotype,
                                DEVIDX tally_output_object, TALLY_OBJECT_TYPE tootype, const char* filename,
                                int line);
// The same for a status device (TOOBJ_GPO or TOOBJ_UMD by its type).
void _tally_queue_statdev_object_insert(WORD length, MEMIDX tally_input_object, TALLY_OBJECT_TYPE tiotype,
                                       SDVIDX tally_output_object, const char* filename, int line);
TALLY_OBJECT_TYPE tally_queue_status_device_object_type(SDVIDX statdev_index);
// Puts a changed input object on the change list (the oldest entry goes when the list
// is over its limit, else an entry older than the age limit), then posts a status
// change to the tally task. Never blocks on the task.
void _tally_queue_change_list_update(MEMIDX tioindex, TALLY_OBJECT_TYPE tiotype, const char* filename, int line);
void _tally_queue_change_list_update2(MEMIDX tioindex, TALLY_OBJECT_TYPE tiotype, const char* filename, int line);

// ---- Execution (tally task) ----

// Works the change list in passes until a pass finds it empty (at most the length
// limit in passes, TALLY_QUEUE_PASS_BOUND with no limit). An entry whose requests were
// refused arms the tally task's rerun; its output objects stay registered and the entry
// goes back on the list after the passes, so the rerun asks them again.
void _tally_queue_change_list_execute(const char* filename, int line);
// Shifts one input object's queues and asks every object of its iteration queue for
// an evaluation; TRUE when no request was refused.
BOOL _tally_queue_execute(MEMIDX tiobj, TALLY_OBJECT_TYPE tiotype, const char* filename, int line);
void tally_queue_shift(MEMIDX tally_input_object, TALLY_OBJECT_TYPE tiotype);

// ---- Evaluation requests ----

// The request an execution makes of each dependent object (default:
// _tally_queue_output_object_request_evaluate); tests put counting or refusing stubs here.
struct TALLY_QUEUE_OPS {
  BOOL (*request_evaluate)(SDVIDX tooindex, TALLY_OBJECT_TYPE tootype, const char* filename, int line);
};
extern TALLY_QUEUE_OPS tally_queue_ops;
extern const TALLY_QUEUE_OPS tally_queue_ops_default;

// Asks whoever evaluates the kind: the device's driver (status devices, result of its
// request), the tally task (output controls, TRUE) or the button's driver (TRUE).
BOOL _tally_queue_output_object_request_evaluate(SDVIDX tooindex, TALLY_OBJECT_TYPE tootype, const char* filename,
                                                 int line);
// Asks the tally task itself to evaluate the object (buttons: nothing).
void tally_queue_evaluation_request(TALLY_OBJECT_TYPE tootype, DEVIDX device_index);
// Output type of an expression unit: EXP_STATDEV by the device, EXP_ROPC TOOBJ_ROC,
// EXP_NULL / EXP_QMXTM / EXP_RESOURCE TOOBJ_NULL; above 4 a FATAL report, TOOBJ_NULL.
TALLY_OBJECT_TYPE tally_queue_output_object_type(UINT unit_type, DEVIDX device_index);

// ---- Names and checks ----

// "TOBJ_NULL", "TLI:RIN" ... "TLO:BTN"; "" above 8.
const char* tally_queue_type_name(TALLY_OBJECT_TYPE type);
// Write the object's name into the buffer (at most length - 1 characters) and return it.
char* _tally_output_object_name(SDVIDX tooindex, TALLY_OBJECT_TYPE tootype, char* name_buffer,
                                UINT name_buffer_length, const char* cfile, int line);
char* _tally_input_object_name(MEMIDX tioindex, TALLY_OBJECT_TYPE tiotype, char* name_buffer,
                               UINT name_buffer_length, const char* filename, int line);
// TRUE for types 5-8; otherwise FATAL "tally output object error" and FALSE.
BOOL tally_output_object_validate(TALLY_OBJECT_TYPE tootype, const char* cfile, int line);
// Whether the index fits its output type (0xFFFFFFFF and TOOBJ_NULL always do); with
// fatal, a misfit is a FATAL report.
BOOL tallyqueue_output_object_index_is_valid(DEVIDX tally_output_object, TALLY_OBJECT_TYPE tootype, BOOL fatal);

// ---- Diagnostics and locks ----

// Listings to the debug output (debug flag 71 with verbosity bit 0x40).
void tally_queue_change_list_dump(const char* str, const char* filename, int line);
BOOL tally_queue_output_object_list_dump(int event, const char* str, WORD queue_type, MEMIDX tiobj,
                                         TALLY_OBJECT_TYPE tiotype, const char* filename, int line);
// The locks around output-control work: with debug flag 71 or 74 the output-control
// lock, the evaluation locks and the router array; else with expcode_lock the evaluation
// locks only; else nothing. Each unlock releases what its lock took (pass the same
// expcode_lock to both).
void tally_queue_debug_lock(BOOL expcode_lock);
void tally_queue_debug_unlock(BOOL expcode_lock);
void tally_queue_roc_debug_lock(BOOL expcode_lock);
void tally_queue_roc_debug_unlock(BOOL expcode_lock);
// Trace point of the queue code; does nothing, 0.
int DEBUG_TP_TALLY_QUEUE(int n, int a, int b);
