// The tally task: the engine's worker. It executes the change list after status
// changes, evaluates the objects evaluated centrally (output controls and the display
// types without an evaluating driver), runs the on-air and tally-area traces, and walks
// every output object: slowly in the background, fast on request, so that dependency
// queues an evaluation failed to rebuild are rebuilt.
//
// Any task may post to it. A status change (_tally_calc_post origin 1) counts a pending
// evaluation pass and posts EXECMSG_EVALUATE_NONSTATIC while at most one pass is
// already counted, so at most two wait; the task turns counts left over into a pass at
// its next time-out. While a hold-off runs (tally_hold) the task only polls; the
// passes it owes survive in the counts, and the single-object requests that arrive
// meanwhile are kept (without repeats) and handled when the hold-off ends.
//
// Locks: cs_tally_event guards the pending counts, cs_tally_holdoff the hold-off;
// posting takes only these and the task's message queue.
#pragma once

#include <atomic>

#include "exec/exec.h"
#include "qmx_types.h"
#include "queue/queuetly.h"

// ---- Tasks ----
extern TASKHDL tally_task_no;    // TASK_NONE until tally_init assigns it
extern TASKHDL refresh_task_no;  // TASK_NONE until tally_setup assigns it
extern BOOL tally_task_running;  // set once the task has finished its start-up steps
// Shared with router output control: -1 not checked, 0 armed (the task stamps its start).
extern LONG tally_start_time;
// Longest stretch of message traffic without time-out work (3,000 ms), the pending
// rerun delay and the name-migration period (15,000 ms each).
constexpr LONG tally_single_time = 3000;
constexpr LONG TALLY_PENDING_DELAY = 15000;
constexpr LONG TALLY_NAME_MIGRATE_PERIOD = 15000;

// Once in the start-up order: the change list, the events and locks, the task number
// with its message queue (no repeats of the tail message). TRUE.
BOOL tally_init();
// From the configuration-change buffer task once the stored configuration is applied:
// creates the tally task and the refresh task.
void tally_setup();

// ---- Posting (any task) ----
void _tally_calc_post(WORD tally_change_origin, const char* filename, int line);
// For callers that may run before the task number exists: nothing until then.
void _tally_calc_post2(WORD tally_change_origin, const char* filename, int line);
void tally_single_evaluation_request(UNIT_TYPE display_type, SDVIDX device_index);
// EXECMSG_EVALUATE_T00BJ when force or no configuration activity; (EXP_NULL,
// 0xFFFFFFFF) starts the evaluation walk.
void tally_evaluate_request(UNIT_TYPE display_type, DEVIDX device_index, BOOL force);
void tally_update_queue_refresh_test_request();
void tally_evaluate_test_request();
void tally_onair_trace_request(BOOL force);
// TRUE starts or restarts a hold-off of tally_holdoff_time; FALSE ends it and posts a
// status change.
void tally_hold(BOOL hold);
// Arms the all-device evaluation (tally_evaluate_all_timer_value from now).
void tally_evaluate_all_request(BOOL request, const char* cfile, int line);
// The change-list rerun after a refused request: TALLY_PENDING_DELAY from now.
void tally_pending_set();
// The four walk cursors back to their start.
void tally_index_clear();
// Output objects whose dependencies the task registers at its next turn.
void tally_refresh_request(SDVIDX tooidx, TALLY_OBJECT_TYPE tootype);

// ---- Single objects and all objects ----
void tally_single_update(UNIT_TYPE display_type, DEVIDX device_index);
void tally_single_evaluate(UNIT_TYPE display_type, SDVIDX tally_output_object);
void tally_all_update(UNIT_TYPE display_type);
void tally_all_evaluate(UNIT_TYPE display_type);
// The general evaluation (tally task): name tables, output controls, traces, intensity,
// the centrally evaluated display ports, then the change list.
void tally_general(BOOL all);

// ---- Waiting for a pass ----
void tally_wait_start();
void tally_wait();
void tally_wait_end();

// ---- The task ----

// How the task waits for a message and pauses; tests replace them to drive the task's
// time (with the executive's tick seam).
struct TALLY_TASK_OPS {
  RETURN_CODE (*message_pend)(TASKHDL task_no, WORD* type, void* body, WORD buflen, LONG timeout, LONG* elapsed);
  void (*delay)(DWORD ms);
};
extern TALLY_TASK_OPS tally_task_ops;
extern const TALLY_TASK_OPS tally_task_ops_default;

// The task body: tally_task_startup, then tally_task_turn until asked to end.
DWORD tally_task(void* user_ptr);
// Start-up steps: configuration and communication waits, one general evaluation.
void tally_task_startup();
// One turn of the loop: registrations, one wait, timers, the message.
void tally_task_turn();
// Registers the objects of the refresh list (at the top of every turn).
void tally_refresh_execute();

// Diagnostic counters (the debug console shows them); any task may read them.
struct TALLY_EVENT_COUNTERS {
  std::atomic<DWORD> calc_post[3];        // _tally_calc_post calls by origin (0: any other)
  std::atomic<DWORD> calc_post2;          // _tally_calc_post2 calls
  std::atomic<DWORD> nonstatic_sent;      // EXECMSG_EVALUATE_NONSTATIC posted
  std::atomic<DWORD> nonstatic_withheld;  // counted, not posted (duplicate or configuration traffic)
  std::atomic<DWORD> passes;              // evaluation passes (change list, traces)
  std::atomic<DWORD> deferred;            // requests kept through a hold-off
  std::atomic<DWORD> dropped;             // messages dropped (bad code, hold-off)
  std::atomic<DWORD> walks_started;       // evaluation walks started
};
extern TALLY_EVENT_COUNTERS tally_event;
void tally_event_clear();
// The pending counts of EXECMSG_EVALUATE_ALL (3) and EXECMSG_EVALUATE_NONSTATIC (4).
DWORD tally_pending_count(WORD code);
// Resets the task's state to what tally_init leaves (tests; no task may be running).
void tally_state_reset();
