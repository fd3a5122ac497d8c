// Router output control: drives router outputs from tally expressions.
//
// An OC record attaches an expression to a router output; its result is a comma-
// separated list of input names that the output is to carry. Each controlled output
// has one VROUTER_INFO record in atp_vrouter_info (its `vrouter_info` field names it).
// On a virtual router evaluation writes the crosspoints itself. On a physical router
// the wish becomes a take, made in one of three ways chosen by the driver's
// output-control version (comm_routeroc_version):
//   1  output control sends the take through the driver's take operation and retries
//      until the router's own report confirms it (a timer task supervises);
//   2  the driver asks for the wish whenever it reads a status or finds the record's
//      change flag set (router_control_output_update);
//   3  each changed list goes to the driver's take operation once, without retries.
//
// Locks, lowest level first: router_control_rws ("RouterOC", 4), the expression-engine
// locks (5, through tally_queue_roc_debug_lock), the router gate (80), which is also
// the lock of the record pool and of the take queue, and router_control_task_rws
// ("RouterOCtask", 152) around messages to the timer task and its creation.
//
// Start-up hold: from router_control_init until router_control_startup_delay ms after
// the stored configuration has settled, version-1 takes are not issued and version-2
// take callbacks are not made.
#pragma once

#include <atomic>

#include "comm/comm_model.h"
#include "config/qmv_source.h"
#include "qmx_types.h"
#include "router/router.h"
#include "router/routeroc_unit.h"
#include "sysvar_type.h"

// ---- Module state ----

constexpr LONG ROC_STARTUP_DELAY = 60000;        // ms of the start-up hold unless changed
constexpr LONG ROC_STARTUP_DELAY_LATER = 30000;  // "later"
constexpr LONG ROC_TIMER_NONE = 2147483647;      // roc_timer: no countdown running
constexpr WORD ROC_TEXT_SIZE = 300;              // expression, change text and result buffers
constexpr WORD ROC_TAKE_LIST_MAX = 117;          // inputs one version-1 request carries
constexpr WORD ROC_V2_INPUT_MAX = 10;            // inputs of one router_control_output_update
constexpr WORD ROC_PASSES = 10;                  // passes of router_control_update
constexpr DWORD ROC_REFUSED_RESTART = 10000;     // restart delay after a refused first request

// Takes on physical routers allowed (_SYSVAR_ROUTEROC_TAKE); TRUE at start.
extern std::atomic<BOOL> router_control_takes_enabled;
// Length of the start-up hold in ms.
extern std::atomic<LONG> router_control_startup_delay;
// Non-zero while the start-up hold is on.
extern std::atomic<LONG> router_control_takes_startup;
// Pass number of the running router_control_update.
extern WORD router_control_passcount;
// TRUE while the third pass of router_control_update still finds changes.
extern std::atomic<BOOL> roc_debug_infinite_loop;
// How long the timer task waits for its next message (ms): the smallest running
// countdown of the take queue, ROC_TIMER_NONE when none runs.
extern std::atomic<LONG> roc_timer;
// Task numbers of the start-up and timer tasks (TASK_NONE: none).
extern std::atomic<TASKHDL> router_control_startup_task_no;
extern std::atomic<TASKHDL> router_control_timer_task_no;
// The sleeps of the two tasks (Sleep unless replaced; tests put their own here).
extern void (*router_control_sleep)(DWORD ms);

// ---- Configuration ----

// Handler of the OC record: router name, output name and expression, each ended by a
// NUL inside the content. FALSE for a missing, empty or over-long name (WARNING).
// Stores the record (type 14) when a record was made or its text changed and an out
// length was given.
BOOL router_control(char* message_buffer, WORD* message_length, WORD message_content_length, WORD message_source,
                    WORD message_priority);
// Creates, changes or (take rule refused) removes the output's record. TRUE when a
// record was made or its text changed.
BOOL router_control_setup(const char* router_name, const char* output_name, const char* text);
// Announces a remote panel named by an OC record to GPI port set-up (remote-panel
// routers only).
void router_control_gpiport_setup(const char* router_name, const char* output_name, const char* text, BOOL create);
// Removes the output's record; ends an open take sequence on the driver (CTE_END).
void router_control_delete(MEMIDX output_index);

// ---- Evaluation ----

// The expression unit of output control (type EXP_ROPC).
extern const UNIT_ROC roc_unit;
// "router::output" (configured, else device name of the output) and its length; 0 and
// nothing written when a name is missing.
WORD roc_get_name(char* name, WORD size, MEMIDX index);
// Evaluates every record, repeating while a virtual output changes (at most 10
// passes; "ROC infinite loop" beyond, unless the configuration is loading).
void router_control_update(BOOL all);
// Evaluates one record; TRUE when it changed a virtual output's crosspoints. The
// caller holds the expression-engine locks.
BOOL router_control_update_single(MEMIDX index, BOOL all);
// The tally task's evaluation of one record (takes the expression-engine locks).
void roc_evaluate_single(MEMIDX index);
// Runs the record's expression only to register its dependencies.
void roc_single_update(MEMIDX index);
void roc_tally_all_update();
void roc_tally_all_evaluate();
// One step of the tally engine's background walks from *cursor; TRUE (cursor back at
// 0) when no record was left.
BOOL roc_update_refresh_next(MEMIDX* cursor);
BOOL roc_evaluation_refresh_next(MEMIDX* cursor);

// ---- Takes ----

// Result of one countdown step.
enum NVCTRL_CODE : WORD { NVC_WAIT = 0, NVC_RETRY = 1, NVC_ABORT = 2 };

// One step of the record's countdowns after `elapsed` ms. Counters: retry (topcount:
// interval, counter: time to the next retry, 0 when none is due), failure (topcount:
// retries allowed, 0 for no limit; counter: retries made), restart (topcount: delay
// before a used-up series starts again, 0 to give up; counter: time left).
NVCTRL_CODE router_control_counter_update(VROUTER_INFO* record, DWORD elapsed);

// A version-2 driver's take callback: (event, logical port, router, output, count, list).
typedef void (*ROC_TAKE_CALLBACK)(COMTAKE_EVENT event, WORD port, MEMIDX router_index, MEMIDX output_index,
                                  WORD count, MEMIDX* inputs);
// Control bits of router_control_output_update.
constexpr WORD ROC_CTRL_MIXER = 0x01;
constexpr WORD ROC_CTRL_OFF = 0x02;
constexpr WORD ROC_CTRL_HOLD_POST = 0x04;
constexpr WORD ROC_CTRL_REQUEST_AGAIN = 0x08;
constexpr WORD ROC_CTRL_REPORT_STOPS = 0x10;
constexpr WORD ROC_CTRL_DIRECT = 0x20;
constexpr WORD ROC_CTRL_END = 0x40;
constexpr WORD ROC_CTRL_TIMEOUT_RETRY = 0x80;
// Result bits.
constexpr WORD ROC_RESULT_CHANGED = 0x01;
constexpr WORD ROC_RESULT_REQUESTED = 0x02;

// Version 2: the driver reports `count` (at most 10) inputs of the output by device
// name (NUL-separated) and learns through `callback` when to take. 0 for more than 10
// inputs (SOFTWARE) or a name that cannot be made.
DWORD router_control_output_update(WORD port, MEMIDX router_index, MEMIDX output_index, WORD count, const char* names,
                                  WORD ctrlbits, long timeout, ROC_TAKE_CALLBACK callback);
// Evaluates the output's expression into `list` (at most `size`); *change says
// whether the wish moved since it was last handed over. The count (0 without record).
WORD router_control_nonvirtual_status(MEMIDX router_index, MEMIDX output_index, MEMIDX* list, WORD size,
                                      BOOL* change);
// Version 1: sends the request to the timer task (nothing while takes are disabled,
// for an empty list, or without a timer task: then one WARNING).
void router_control_request_update(MEMIDX router_index, MEMIDX output_index, WORD count, const MEMIDX* list);
// In the timer task: the take request of a record (queue and first CTE_REQUEST).
void router_control_request_execute(MEMIDX router_index, MEMIDX output_index, WORD count, const MEMIDX* list);
// After every crosspoint report of an output (declared in rxpt.h too).
void router_control_status_update(MEMIDX router_index, MEMIDX output_index, BOOL change);
// In the timer task: a report confirming the wish ends the take (CTE_END).
void router_control_status_execute(MEMIDX router_index, MEMIDX output_index, BOOL change);
// In the timer task: carries out one message (EXECMSG_ROC_REQUEST: output, count,
// inputs; EXECMSG_ROC_STATUS: router, output, changed); other types are ignored.
void router_control_timer_dispatch(WORD type, const WORD* body);
// In the timer task: counts every queued record down by `elapsed` ms (retries and
// give-ups) and sets roc_timer.
void router_control_queue_walk(DWORD elapsed);

// The version-2 change flag of record `index` before the call; with update, it then
// becomes `set`. FALSE for an index not in use.
BOOL roc_non_virtual_change_request(MEMIDX index, BOOL update, BOOL set);
// The same for the record of an output; FALSE for an output without one.
BOOL roc_output_change_flag(MEMIDX output_index, BOOL update, BOOL set);

// Writes local variable `name` of the record of output "router::output"; TRUE when the
// text was absent, empty or different. FALSE without router, output or record.
BOOL roc_variable_write(const char* output_name, const char* name, const char* text);
// Handler of _SYSVAR_ROUTEROC_TAKE ("enable", "disable", "immediate", "later", any
// case) and _SYSVAR_ROUTEROC_SETUP (no effect); replies "ROUTEROC takes %s".
void router_control_variable_hdlr(SYSVAR_TYPE type, const char* text);

// ---- Tasks and locks ----

// Once from router_init: locks, hold on, start-up task.
void router_control_init();
// Creates the timer task unless it exists (the KMW6 driver's set-up).
void router_control_task_setup();
// Changeover to standby: removes the timer task (remembered for the restart).
void router_control_task_shutdown();
// Changeover to active: after a shutdown, a new hold, start-up task and timer task.
void router_control_task_restart();
// Call points around router edits; they lock nothing.
void router_control_lock();
void router_control_unlock();
// Write lock of router_control_rws.
void router_control_lock2();
void router_control_unlock2();
// Write lock of the record pool (the take queue's lock).
void router_control_queue_lock();
void router_control_queue_unlock();

// ---- Reports ----

// TRUE when the record's output is a tally-area destination.
BOOL roc_is_tally_area_destination(MEMIDX index);
// The full name of the record's output.
const char* router_full_roc_name2(MEMIDX index, char* buffer, WORD size, BOOL best);
// Sets the record's tqd_set.
void roc_tally_queue(MEMIDX index);
// One entry of the record's dependency queue as text; the next position (none at the
// end; position none starts from the first).
MEMIDX roc_tally_dump(MEMIDX index, MEMIDX position, char* buffer, WORD size);
// The OC record text of record `index` for the web console's listing: "OC", then the
// router name, NUL, the output's configured (else device) name, NUL, the expression,
// NUL; only "OC" when a name is missing. Gives its length (0 and a FATAL report for a
// buffer below 2 bytes).
WORD build_router_output_control_message(MEMIDX index, char* buffer, WORD size);
// The project file's reader: each record's router name, the output's device name and
// the expression, in record order.
void qmv_output_controls(QMV_EACH_OUTPUT_CONTROL each, void* ctx);
