// The executive: tasks (threads bound to task numbers 0..255 with a stop protocol),
// one-slot mailboxes, per-task message queues, and the services around them (time
// stamps, heap wrappers, wait wrappers, the task liveness check, the program exit).
//
// Task numbers. A task number is taken with exec_task_assign, a thread is started on
// it with one of the exec_task_create* calls, stopped with _exec_task_delete and the
// number given back with exec_task_unassign. TASK_NONE (256) means no task: it is
// what a full table hands out, and what owners keep while they hold no number.
// Tasks the main thread asks for during start-up are held back and started
// together, in request order, by exec_task_thread_execute; every other creation
// starts its thread at once.
//
// A task body is a loop that ends each turn with exec_task_return(task_no) and
// loops again while it returns FALSE. When the task has been asked to stop
// (_exec_task_delete, exec_task_system_abort) the checkpoint ends the thread.
//
// Messages. A task with a queue (exec_message_setup TRUE) receives typed messages
// (a 16-bit type and up to 239 body bytes) in order through exec_message_pend2.
// Any thread may send. All queues share the lock msg_cs (level 160); no call
// blocks while holding it. Mailboxes are one-slot letter boxes owned by modules:
// the last post before a pend wins.
//
// Liveness. Tasks report at every loop turn and every executive wait; with the
// check on, a checker task finds enrolled threads that reported once and then
// stopped reporting for a whole check period, and stops the process or reports
// them.
//
// Time. A time stamp is a LONG holding twice the millisecond tick; elapsed times
// are milliseconds modulo 2^30; a stamp of 0 means "nothing armed", or as a start
// the start of the process.
//
// Lock order: msg_cs 160, exec_cs 161, cs_alloc 192 (debug output 257..261 may be
// taken while any of them is held).
#pragma once

#include <pthread.h>

#include "exec/handle.h"
#include "exec/thread.h"
#include "qmx_types.h"
#include "queue/queue.h"

// ---- Result codes ----

typedef enum {
  RET_OK = 0,                         // success; also a pend that gave up after 100 passes
  RET_NEM = 1,                        // send-and-wait: nothing sent (no room for the reply handle, no node)
  RET_NOR = 2,                        // task creation: the platform refused the thread
  EXEC_RET_TIMEOUT = 3,               // a mailbox or message wait timed out
  EXEC_RET_MAILBOX_FULL = 4,          // a message was received
  EXEC_RET_MAILBOX_INVALID = 5,       // the task has no message queue
  EXEC_RET_TASK_NUM_INVALID = 6,      // not returned
  EXEC_RET_INVALID_TASK_NUM = 7,      // task creation: number 256 or above, nothing created
  EXEC_RET_TASK_NUM_NOT_USED = 8,     // not returned
  EXEC_RET_TASK_NOT_SUSPENDED = 9,    // not returned
  EXEC_RET_TASK_RESUMED = 10,         // not returned
  EXEC_RET_TASK_NOT_RESUMED = 11,     // not returned
  EXEC_RET_TASK_ALREADY_SUSPENDED = 12,  // not returned
  EXEC_RET_TASK_NOT_CHANGED = 13,     // not returned
  EXEC_RET_INVALID_PRIORITY = 14,     // task creation: priority not 0..3, nothing created
  EXEC_RET_PRIORITY_LEVEL_FULL = 15,  // not returned
  EXEC_RET_TCB_IN_USE = 16,           // not returned
  EXEC_RET_MAILBOX_EMPTY = 17,        // a poll found no message
  EXEC_RET_MAILBOX_FLAGGED = 18,      // woken by exec_message_wake without a message
  EXEC_RET_EVENT_0 = 19,              // extra event handle 0 was signalled
  EXEC_RET_EVENT_1 = 20,
  EXEC_RET_EVENT_2 = 21,
  EXEC_RET_EVENT_3 = 22,
  EXEC_LOCAL_TIMEOUT = 23,            // never returned here; tasks' own timer expiry
} RETURN_CODE;
typedef RETURN_CODE RET_CODE;

// ---- Message types shared across the system (a task may use codes of its own) ----

typedef enum {
  EXECMSG_NONE = 0,
  EXECMSG_GENERAL_EVALUATION_REQUEST = 1,
  EXECMSG_SINGLE_EVALUATION_REQUEST = 2,
  EXECMSG_EVALUATE_ALL = 3,
  EXECMSG_EVALUATE_NONSTATIC = 4,
  EXECMSG_UPDATE_T00BJ = 5,
  EXECMSG_EVALUATE_T00BJ = 6,
  EXECMSG_UPDATE_T00BJ_TEST = 7,
  EXECMSG_EVALUATE_T00BJ_TEST = 8,
  EXECMSG_EVALUATE_ONAIR_TRACE = 9,
  EXECMSG_QMXCONA_RX_CRC = 10,
  EXECMSG_HDW_TAKE = 11,
  EXECMSG_ROC_REQUEST = 12,
  EXECMSG_ROC_STATUS = 13,
  EXECMSG_PORT_SETUP = 14,
  EXECMSG_PORT_REMOVE = 15,
  EXECMSG_DEVICE_SHUTDOWN = 16,
  EXECMSG_IP_CHANGE = 17,
  EXECMSG_DEVICE_INIT = 20,
  EXECMSG_DEVICE_DELETE = 21,
  EXECMSG_DEVICE_CHANGE = 22,
  EXECMSG_EVENT_DELETE = 23,
  EXECMSG_COMLED_CALLBACK = 24,
  EXECMSG_RXEVENT = 25,
  EXECMSG_TXEVENT = 26,
  EXECMSG_TIME_EVENT = 27,
  EXECMSG_TIMEOUT = 28,
  EXECMSG_NOMESSAGE = 29,
  EXECMSG_DEVICE_CREATE = 30,
  EXECMSG_DEVICE_EVENT = 31,
  EXECMSG_DEVICE_UPDATE = 32,
  EXECMSG_DEVICE1_CREATE = 33,
  EXECMSG_DEVICE1_EVENT = 34,
  EXECMSG_DEVICE1_UPDATE = 35,
  EXECMSG_DEVICE1_DELETE = 36,
  EXECMSG_DEVICE2_CREATE = 37,
  EXECMSG_DEVICE2_EVENT = 38,
  EXECMSG_DEVICE2_UPDATE = 39,
  EXECMSG_DEVICE2_DELETE = 40,
  EXECMSG_INFO1 = 41,
  EXECMSG_INFO2 = 42,
  EXECMSG_INFO3 = 43,
  EXECMSG_INFO4 = 44,
  EXECMSG_EVENT1 = 45,
  EXECMSG_EVENT2 = 46,
  EXECMSG_EVENT3 = 47,
  EXECMSG_EVENT4 = 48,
  EXECMSG_EVENT5 = 49,
  EXECMSG_DEVICE_WRITE = 50,
  EXECMSG_DEVICE_RESET = 52,
  EXECMSG_DEVICE_ONLINE = 53,
  EXECMSG_DEVICE_FAIL = 54,
  EXECMSG_DEVICE_REFRESH = 55,
  EXECMSG_OUTPUT_UPDATE = 56,
  MAX_EXECMSG_CODE = 57,
} EXECMSG_CODE;

// ---- Sizes and limits ----

constexpr WORD EXEC_TASK_COUNT = 256;           // task numbers 0..255
constexpr WORD EXEC_MESSAGE_BODY_MAX = 239;     // longest body a send accepts
constexpr DWORD EXEC_MESSAGE_OVERFLOW = 2000;   // more waiting than this is reported on every send
constexpr WORD EXEC_MESSAGE_EVENTS_MAX = 4;     // extra event handles of one wait
constexpr int EXEC_MESSAGE_PEND_PASSES = 100;   // passes of one pend before it gives up
constexpr LONG EXEC_PEND_POLL = -1;             // message pend time-out: do not wait
constexpr LONG EXEC_PEND_FOREVER = 0;           // message pend time-out: wait without end
constexpr DWORD EXEC_TASK_EXIT_TIMEOUT = 20000; // ms a delete waits for the task to end
constexpr DWORD EXEC_THREAD_IDS = 2048;         // thread ids (handle numbers) 1..2047

// ---- Task control blocks ----

// Entry function of a task: takes the user pointer (or null), returns a DWORD. A task
// whose entry returns simply ends its thread.
typedef DWORD (*EXEC_TASK_ENTRY)(void* user_ptr);

// One task control block. The owner of the task number creates, deletes and
// unassigns it; the message fields are guarded by msg_cs; `handle` is written by
// the creator (before the thread runs its body) and by the ending task.
struct WIN32_TCB {
  HANDLE handle;               // thread handle (1..2047 = thread id), 0 when no thread
  BOOL running;                // TRUE once the thread has been created
  BOOL report;                 // reserved
  HANDLE wait;                 // stop permit: maximum 1, one count while nobody asked the task to stop
  HANDLE taskwait;             // exit signal: maximum 1, released by the task as it ends
  HANDLE event;                // reserved
  HANDLE message_handle;       // arrival semaphore (maximum 1); 0 while the task has no queue
  QUEUE_START message_queue;   // queued message nodes, 0xFFFF when empty
  DWORD message_count;         // messages queued
  BOOL message_nodup;          // a send equal to the tail message adds nothing
  BOOL message_flag;           // wake flag (exec_message_wake)
  BOOL protect;                // exec_task_system_abort leaves the task alone
  BOOL abort;                  // the task ends at its next checkpoint
  DWORD start_seq;             // order in which the task's thread started (1 the first; 0 none)
  EXEC_TASK_ENTRY fnc;         // reserved
  void* user_ptr;              // reserved
  BYTE run_count;              // checkpoints passed (wraps)
  BOOL enable;                 // liveness hold state as last toggled (TRUE = running)
  BOOL check_allowed;          // FALSE: a thread created on this number is exempt from the check
  LONG message_timeout;        // message expiry in ms, 0 none
};

// The task table, indexed by task number.
extern WIN32_TCB tcb[EXEC_TASK_COUNT];

// Progress of the held-back start-up creations.
enum EXEC_TASK_CREATE_STATE : WORD {
  ETC_IDLE = 0,     // requests of the main thread are queued
  ETC_RUNNING = 1,  // exec_task_thread_execute is starting them
  ETC_DONE = 2,     // every creation starts at once
};
extern EXEC_TASK_CREATE_STATE exec_task_create_state;
// Thread id of the main thread; set by start-up before any task is requested.
extern DWORD main_task_thread;

// Executive locks (made by exec_init1).
extern CRITICAL_SECTION exec_cs;   // level 161: free list, assignment bitmap, down-counters
extern CRITICAL_SECTION msg_cs;    // level 160: every message queue and its counters
extern CRITICAL_SECTION cs_alloc;  // level 192: heap calls

// ---- Seams ----

// How the executive starts and prioritises threads. Tests install fakes (to refuse a
// thread, to see stack sizes, to keep real-time priorities off the test host). A
// creation call returns the new thread handle, or null when no thread was started.
struct EXEC_THREAD_OPS {
  HANDLE (*begin)(unsigned stack_size, THREAD_START_ROUTINE start, void* arg, unsigned initflag, const char* cfile,
                  int line);
  HANDLE (*begin_core)(int core, unsigned stack_size, THREAD_START_ROUTINE start, void* arg, unsigned initflag,
                       const char* cfile, int line);
  BOOL (*set_priority)(HANDLE thread, int priority);
};
extern EXEC_THREAD_OPS exec_thread_ops;
extern const EXEC_THREAD_OPS exec_thread_ops_system;  // __beginthreadex, __beginthreadcore, SetThreadPriority

// The core's calls into the areas above it: one table, filled by name in
// app/wiring.cpp before any init step. Each row is named after the function it stands
// for; its default (exec_hooks_default) is neutral: the executive's own rows do
// nothing (the waits return at once, the tests answer FALSE), the others are the
// recording stand-ins of exec_standins.h. Tests put fakes of their own in a row and
// copy exec_hooks_default back afterwards.
struct EXEC_HOOKS {
  // ---- Executive ----
  void (*install_clk)();                      // time base fast clock (second stage)
  void (*remove_clk)();                       // undoes install_clk (exec_uninit)
  void (*cpu_crash_test_init)();              // processor crash tests (second stage)
  void (*cfg_setup_wait)();                   // the checker waits for configuration set-up
  BOOL (*gpiport_setup_wait_in_progress)();   // GPI port set-up still waiting: no check yet
  BOOL (*thread_page_shown)();                // the thread-activity debug page is on show

  // ---- Debug output and reporter: remote log, remote and web terminals ----
  void (*rmtlog_data)(WORD event, WORD line, WORD size, WORD count, const void* ptr);  // one remote-log record
  void (*remterm_lock)();                     // remote terminal's send-buffer lock (recursive)
  void (*remterm_unlock)();
  void (*remterm_putc)(int chr);              // one character to the remote terminal (page 0 only)
  void (*remterm_clear_screen)();             // erase the remote terminal's screen
  int (*remterm_kbhit)();                     // a key waits in the remote terminal's ring
  int (*remterm_getch)();                     // the next key of that ring
  BOOL (*remterm_key_trusted)();              // that key came from a host trusted_hosts lists
  void (*wapi_debug_buffer_put)(int c, WORD type);  // one character to the web terminal's debug screen
  int (*webterm_kbhit)();                     // a key waits in the web terminal's ring
  int (*webterm_getch)();                     // the next key of that ring (0 none)

  // ---- Debug console pages and dumps ----
  BOOL (*display_page_init)();                // start the paged debug console (debug port set-up)
  void (*dump_router_input_names)();          // router name dumps to the debug file
  void (*dump_router_output_names)();
  void (*dump_signal_array2)();

  // ---- Changeover texts, global variables, unit address ----
  const char* (*xover_qmx_a_or_b_text)();     // unit letter of a changeover pair ("" single)
  const char* (*xover_qmx_active_text)();     // role text ("" single)
  void (*glbvar_printf)(const char* varname, const char* format, ...);  // set a global variable
  void (*variable_lock)();                    // the global variables' lock
  void (*variable_unlock)();
  DWORD (*_vidiru_get_local_IPDW)(int network_device);  // IPv4 address of the device; all ones none
  int (*comtcpip_network_device)();           // network device in use
  WORD (*my_interface_no)();                  // this unit's interface number (56 none)

  // ---- System layer ----
  void (*watchdog_reboot_status)(int status);  // reboot: end the program with `status`
};
extern EXEC_HOOKS exec_hooks;
extern const EXEC_HOOKS exec_hooks_default;

// The millisecond tick behind every executive stamp, elapsed time and the liveness
// check (read_timer_tick unless replaced; tests put a clock of their own here).
extern DWORD (*exec_timer_tick)();
// Milliseconds _exec_task_delete waits for the task to end (EXEC_TASK_EXIT_TIMEOUT).
extern DWORD exec_task_exit_timeout;

// ---- Executive stages ----

// First stage: makes msg_cs, exec_cs and cs_alloc with their levels and names (once)
// and empties the deferred-start queue (state back to ETC_IDLE).
void exec_init1();
// Second stage: monitor-version hook, time-base clock, free list (0, 1, 2 ... handed
// out first), assignment bitmap cleared, every block reset with a fresh stop permit
// (one count) and exit signal (zero), liveness check and processor tests set up. A
// semaphore that cannot be made or released is a FATAL report.
void exec_init2();
// Removes the time-base clock (remove_clk hook).
void exec_uninit();
// Empties the deferred-start queue.
void exec_task_thread_init();
// Monitor-version hook: does nothing.
void exec_get_monitor_version();

// ---- Task numbers ----

// Takes the next free number under exec_cs, marks it assigned and gives its block a
// fresh stop permit and exit signal. TASK_NONE with FATAL "Too many tasks" when full.
TASKHDL exec_task_assign();
// Gives the number back (last freed, first handed out) and removes its thread from
// the liveness check. An unassigned number is a FATAL report.
void exec_task_unassign(TASKHDL task_no);
// Gives a number to a thread made outside the executive: stores its handle, enrols it
// in the liveness check and names it "%s-%d-%d" (file, line, info). TASK_NONE when full.
TASKHDL exec_task_register(HANDLE thread, const char* cfile, int line, WORD info);
// Gives back the number whose block holds `thread`, clears the handle and removes
// the thread from the check; nothing when no block holds it.
void exec_task_unregister(HANDLE thread);

// ---- Creating tasks ----
//
// All take the task number, the entry, the stack size (bytes), then the listed
// arguments, and the caller's source file and line last. Priority 0..3 maps to the
// platform priorities 2, 0, -2, 3; a non-zero status asks for a suspended start;
// timer period and policy have no effect; the debug-task flag enrols the thread in
// the liveness check. Results: RET_OK (started, or queued during start-up),
// EXEC_RET_INVALID_TASK_NUM / EXEC_RET_INVALID_PRIORITY (FATAL "exec_task_create",
// nothing created), RET_NOR (the platform refused the thread: printed
// "\nGetLastError ...", `running` stays FALSE, nothing enrolled).

RETURN_CODE exec_task_create(TASKHDL task_no, EXEC_TASK_ENTRY entry, DWORD stack_size, int priority, WORD status,
                             DWORD timer_period, const char* cfile, int line);
RETURN_CODE exec_task_create2(TASKHDL task_no, EXEC_TASK_ENTRY entry, DWORD stack_size, int priority, WORD status,
                              DWORD timer_period, BOOL dbgtask, const char* cfile, int line);
RETURN_CODE exec_task_create_ex(TASKHDL task_no, EXEC_TASK_ENTRY entry, DWORD stack_size, int priority, WORD status,
                                DWORD timer_period, void* user_ptr, WORD info, BOOL dbgtask, const char* cfile,
                                int line);
// Core -1 = any. Deferred during start-up unless `immediate`.
RETURN_CODE exec_task_create_ex2(TASKHDL task_no, EXEC_TASK_ENTRY entry, DWORD stack_size, int core, int policy,
                                 int priority, WORD status, DWORD timer_period, void* user_ptr, WORD info,
                                 BOOL dbgtask, BOOL immediate, const char* cfile, int line);
// Always immediate, pinned to `core`.
RETURN_CODE exec_task_create_use_core(TASKHDL task_no, EXEC_TASK_ENTRY entry, DWORD stack_size, int core,
                                      int policy, int priority, WORD status, DWORD timer_period, void* user_ptr,
                                      WORD info, BOOL dbgtask, const char* cfile, int line);
RETURN_CODE exec_task_create_Core(TASKHDL task_no, EXEC_TASK_ENTRY entry, DWORD stack_size, int core, int policy,
                                  int priority, WORD status, DWORD timer_period, const char* cfile, int line);
RETURN_CODE exec_task_create2_Core(TASKHDL task_no, EXEC_TASK_ENTRY entry, DWORD stack_size, int core, int policy,
                                   int priority, WORD status, DWORD timer_period, BOOL dbgtask, const char* cfile,
                                   int line);
RETURN_CODE exec_task_create_ex_Core(TASKHDL task_no, EXEC_TASK_ENTRY entry, DWORD stack_size, int core,
                                     int policy, int priority, WORD status, DWORD timer_period, void* user_ptr,
                                     WORD info, BOOL dbgtask, const char* cfile, int line);
// Starts every queued start-up request in request order (main thread only), then
// sets ETC_DONE. A second call only sets the state again.
void exec_task_thread_execute();

// ---- Running, stopping, ending ----

// The checkpoint at the end of each loop turn: FALSE while the task may go on. When
// it has been asked to stop (delete or abort) it ends the thread and does not return.
// TRUE only for a number above 255 (FATAL report): the caller's loop then stops.
BOOL exec_task_return(TASKHDL task_no);
// Asks the task to end and waits up to exec_task_exit_timeout ms for it (FATAL "Task
// exit timeout:%s " with its name when it does not). The caller then wakes the task
// (post, send, or the task's own time-out), closes its queue and unassigns the number.
RETURN_CODE _exec_task_delete(TASKHDL task_no, int line);
#define exec_task_delete(task_no) _exec_task_delete((task_no), __LINE__)
// The calling task ends itself: its message queue is closed (queued messages freed)
// and its number given back.
[[noreturn]] void exec_task_terminate(TASKHDL task_no);
// Parks the calling task for good, out of the liveness check.
[[noreturn]] void exec_task_stop(TASKHDL task_no);
// The task's abort flag; FALSE above 255.
BOOL exec_task_abort(TASKHDL task_no);
// TRUE while _exec_task_delete waits for the task to end; FALSE above 255. Meanwhile
// every timed wait the task makes through the executive (mailbox pends, message
// waits, _WaitFor* on semaphores and events, exec_task_delay) ends within
// EXEC_STOP_SLICE_MS as a time-out, and one it starts then looks once and returns, so
// the task reaches its checkpoint at once instead of sitting out a reply wait or a
// pause. Waits without a limit and waits for a mutex are left whole.
BOOL exec_task_delete_pending(TASKHDL task_no);
// The same for the calling thread's own task; FALSE on a thread that is no task.
BOOL exec_own_task_delete_pending();
// Tells the task that it is about to be deleted, without waiting: its timed waits end
// from now as while a delete waits for it. For a removal that deletes one task of a
// port after another (a port task, then the receive task whose reads hold a lock the
// port task needs on its way out): the later ones are told first. Nothing above 255.
void exec_task_stop_ask(TASKHDL task_no);
// The longest a task's timed wait goes on without looking at its pending delete.
constexpr DWORD EXEC_STOP_SLICE_MS = 50;
// The part of a wait with `left` ms to go that the calling thread makes before it
// looks at its pending delete again: all of it on a thread that is no task, at most
// EXEC_STOP_SLICE_MS on a task, 0 once a delete waits for the task. Layers that wait
// on their own (a socket's select) cut their waits with it.
DWORD exec_task_wait_slice(DWORD left);
// A timed wait of `ms` made in those slices, timed on the real clock (a test's own
// executive tick may stand still): begin it, wait each slice that next gives, and after
// a slice that brought nothing ask over whether to give up (its time is spent, or the
// task is being deleted).
struct EXEC_SLICED_WAIT {
  long long start_us;  // steady clock at the beginning
  DWORD ms;            // the whole wait
  DWORD left;          // what was left when the last slice began
  DWORD slice;         // the last slice
};
void exec_sliced_wait_begin(EXEC_SLICED_WAIT* w, DWORD ms);
DWORD exec_sliced_wait_next(EXEC_SLICED_WAIT* w);
BOOL exec_sliced_wait_over(const EXEC_SLICED_WAIT* w);
// The calling thread's task start order (exec_task_start_seq_now() as it started); 0
// for a thread that is no task. A task whose number is above another's started later.
DWORD exec_task_start_seq();
// The start order the next task to start will be above.
DWORD exec_task_start_seq_now();
// Keeps exec_task_system_abort away from the task.
void exec_task_protect(TASKHDL task_no);
// Asks every unprotected task to end at its next checkpoint.
void exec_task_system_abort();
// Reports liveness and sleeps the caller; task_no must be 0 (else FATAL, no sleep).
RETURN_CODE exec_task_delay(TASKHDL task_no, DWORD ms);
// Thread priority of the task's thread, or of the caller's for a number above 255.
void exec_task_priority_set(TASKHDL task_no, int priority);
// The task's thread handle number; above 255 stops the process (throw_a_fatal).
DWORD exec_thread_handle(TASKHDL task_no);
// The task number running on a POSIX thread; TASK_NONE when none.
WORD exec_task_no(pthread_t thread);
// Removes the task's thread from the liveness check only. RET_OK.
RETURN_CODE exec_task_remove(TASKHDL task_no, BOOL request);
// Does nothing.
void exec_task_exit();
// Adds one to the task's run_count.
void exec_task_event(TASKHDL task_no);

// ---- Mailboxes ----

// One 8-byte value, copied whole.
union MAILBOX_DATA {
  BOOLEAN flag;
  BYTE byte;
  WORD word;
  DWORD dword;
  BYTE b_array[4];
  WORD w_array[2];
  void* dptr;
  void (*fptr)();
};
static_assert(sizeof(MAILBOX_DATA) == 8);

typedef HANDLE MBXHDL;

// A one-slot mailbox, kept in its owner's record. `cs` guards `data`.
struct MAILBOX {
  BYTE status;               // reserved for the owner
  MAILBOX_DATA data;         // the value last posted
  MBXHDL handle;             // the mailbox semaphore
  RAW_CRITICAL_SECTION cs;   // around data
};

// Semaphore (count 0, maximum 1; FATAL when it cannot be made) and lock. RET_OK.
RETURN_CODE exec_mailbox_setup(MAILBOX* mbx);
// The same with a semaphore that counts up to `maximum` posts.
RETURN_CODE exec_mailbox_setup2(MAILBOX* mbx, LONG maximum);
// Debug name of the mailbox semaphore (when it exists).
RETURN_CODE exec_mailbox_set_name(MAILBOX* mbx, const char* name);
// Stores the value (replacing one not yet taken) and releases the semaphore once (a
// release beyond the maximum is dropped). RET_OK.
RETURN_CODE exec_mailbox_post(MAILBOX_DATA value, MAILBOX* mbx);
// Reports liveness, waits (0 = without end), copies the value (also after a time-out;
// `value` may be null). EXEC_RET_TIMEOUT or RET_OK.
RETURN_CODE exec_mailbox_pend(MAILBOX_DATA* value, MAILBOX* mbx, DWORD timeout);
// The same, storing the milliseconds spent waiting in *elapsed (may be null).
RETURN_CODE exec_mailbox_pend2(MAILBOX_DATA* value, MAILBOX* mbx, DWORD timeout, LONG* elapsed);
// Closes the semaphore and deletes the lock. RET_OK.
RETURN_CODE exec_mailbox_delete(MAILBOX* mbx);
// A mailbox as the holder of a platform mutex: create (FATAL on failure), wait without
// end, release, close (SOFTWARE report on failure). RET_OK.
RETURN_CODE exec_mutex_setup(MAILBOX* mbx);
RETURN_CODE exec_mutex_enter(MAILBOX* mbx);
RETURN_CODE exec_mutex_exit(MAILBOX* mbx);
RETURN_CODE exec_mutex_delete(MAILBOX* mbx);

// ---- Message queues ----
//
// Time-outs of the pends: EXEC_PEND_POLL (-1, any negative) no wait, EXEC_PEND_FOREVER
// (0) without end, else milliseconds. A receiver names its buffer size and receives
// that many bytes of the stored body (at most 240), no length.

// TRUE: makes the arrival semaphore if the task has none (a task must have a queue
// before anyone can send to it). FALSE: closes the queue; messages still queued are
// freed, so they never reach the next owner of the number.
void exec_message_setup(TASKHDL task_no, BOOL setup);
// As exec_message_setup; TRUE stores `nodup` when the queue is made now and always
// stores the expiry (ms, 0 none); FALSE also sets the expiry to 0.
void exec_message_setup_ex2(TASKHDL task_no, BOOL setup, BOOL nodup, LONG expiry);
// exec_message_setup_ex2 with the configured expiry (exec_message_expiry_time).
void exec_message_setup_ex(TASKHDL task_no, BOOL setup, BOOL nodup);
// Queues a message: drops the head when it has expired, skips a message equal to the
// tail on a no-duplicate queue, reports SOFTWARE "ExecMsgQue overflow %s " (sending
// thread) whenever more than 2,000 are then waiting, and wakes the receiver. Result:
// the tail's node number; 0xFFFF when the task has no queue (SOFTWARE "Inter-task
// message to uninit'd task skipped") or no node could be had (SOFTWARE report, the
// count unchanged). A body above 239 bytes is a FATAL report.
MEMIDX _exec_message_send(TASKHDL task_no, WORD type, const void* body, WORD length, const char* cfile, int line);
#define exec_message_send(task_no, type, body, length) \
  _exec_message_send((task_no), (type), (body), (length), __FILE__, __LINE__)
// Sends the value as a 4-byte body.
MEMIDX exec_message_send_dword(TASKHDL task_no, WORD type, DWORD value);
// exec_message_pend2 without extra events.
RETURN_CODE exec_message_pend(TASKHDL task_no, WORD* type, void* body, WORD buflen, LONG timeout, LONG* elapsed);
// Waits for a message (EXEC_RET_MAILBOX_FULL, type and body copied out), the wake flag
// (EXEC_RET_MAILBOX_FLAGGED), or extra event i (EXEC_RET_EVENT_0 + i; `events` holds
// event_count handles and one free slot, which receives the arrival semaphore).
// EXEC_RET_MAILBOX_EMPTY for a poll that found nothing, EXEC_RET_TIMEOUT, and
// EXEC_RET_MAILBOX_INVALID (FATAL) without a queue. *elapsed (may be null) gets the
// milliseconds spent.
RETURN_CODE exec_message_pend2(TASKHDL task_no, WORD* type, void* body, WORD buflen, LONG timeout, LONG* elapsed,
                               WORD event_count, HANDLE* events);
// Sets the wake flag and wakes the receiver.
void exec_message_wake(TASKHDL task_no);
// Waits for the arrival semaphore or an event without taking a message:
// EXEC_RET_MAILBOX_FULL (arrival), EXEC_RET_EVENT_0 + n, EXEC_RET_TIMEOUT;
// EXEC_RET_MAILBOX_INVALID (FATAL) without a queue; more than 4 events is FATAL.
RETURN_CODE exec_wait_for_message_event(TASKHDL task_no, LONG timeout, WORD event_count, HANDLE* events);
// Gathers a burst: waits while messages keep arriving (each allows min_time more,
// never past max_time from the start), then takes the head (EXEC_RET_MAILBOX_FULL),
// or EXEC_RET_TIMEOUT when max_time passed with the queue empty.
RETURN_CODE exec_wait_for_all_messages(TASKHDL task_no, WORD* type, void* body, WORD buflen, LONG min_time,
                                       LONG max_time, WORD event_count, HANDLE* events);
// As exec_message_pend, but the head node is only unlinked: its number goes to *node
// for exec_message_requeue or exec_message_release.
RETURN_CODE exec_message_unqueue(TASKHDL task_no, WORD* node, WORD* type, void* body, WORD buflen, LONG timeout,
                                 LONG* elapsed);
// Links an unqueued node back at the tail (counted, with the overflow report).
void exec_message_requeue(TASKHDL task_no, WORD node);
// Returns an unqueued node to the pool.
void exec_message_release(TASKHDL task_no, WORD node);
// Takes node `node` out of the queue: EXEC_RET_MAILBOX_FULL when it was queued,
// EXEC_RET_MAILBOX_EMPTY when not, EXEC_RET_MAILBOX_INVALID (FATAL) without a queue.
RETURN_CODE exec_message_delete(TASKHDL task_no, WORD node, WORD* type, void* body, WORD buflen);
// TRUE when the task's queue holds nothing.
BOOL exec_message_queue_empty(TASKHDL task_no);
// Sends type and body plus 8 bytes carrying a reply semaphore and waits until the
// receiver calls exec_message_return. `buflen` (the size of body) must be at least
// length + 8, and length + 8 at most 239 (else FATAL and RET_NEM). RET_OK after the
// reply; EXEC_RET_MAILBOX_INVALID (no queue) and RET_NEM (no node) come back at once
// with nothing sent: nobody would ever answer.
RETURN_CODE exec_message_send_and_wait(TASKHDL task_no, WORD type, void* body, WORD length, WORD buflen);
// The receiver's answer to exec_message_send_and_wait: releases the semaphore in the
// last 8 of the `received` bytes (7 or fewer is a SOFTWARE report).
void exec_message_return(TASKHDL task_no, const void* body, WORD received);

// ---- Time ----

// Elapsed ms since *stamp, and restamps it with now.
LONG exec_elapsed_time(LONG* stamp);
LONG exec_elapsed_time_slong(LONG* stamp);
// Elapsed ms since *stamp; the stamp is not changed.
LONG exec_elapsed_time_int(int* stamp);
// Elapsed ms since the stamp; with 0, the time since the process started.
LONG exec_elapsed_check(LONG stamp);
// The current stamp (twice the tick, 32 bits).
LONG exec_time_stamp();
// Tick now minus `tick` in ms, negative while that moment lies ahead.
long exec_tick_compare(DWORD tick);
// Down-counters (under exec_cs): set the counter and stamp it; check subtracts the
// time since the stamp (not below 0), restamps, and is TRUE while the counter is above 0.
void exec_downcount_set(LONG* stamp, LONG* counter, LONG value);
BOOL exec_downcount_check(LONG* stamp, LONG* counter);

// ---- Heap (serialised by cs_alloc; trace line with debug flag 50) ----

void* dbg_exec_alloc(size_t size, const char* cfile, int line);
void* dbg_exec_halloc(size_t count, size_t size, const char* cfile, int line);
void* dbg_exec_realloc(void* block, size_t size, const char* cfile, int line);
void dbg_exec_free(void* block, const char* cfile, int line);
#define exec_alloc(size) dbg_exec_alloc((size), __FILE__, __LINE__)
#define exec_halloc(count, size) dbg_exec_halloc((count), (size), __FILE__, __LINE__)
#define exec_realloc(block, size) dbg_exec_realloc((block), (size), __FILE__, __LINE__)
#define exec_free(block) dbg_exec_free((block), __FILE__, __LINE__)

// ---- Waits (report liveness, then wait as the handle layer does) ----

DWORD _WaitForSingleObject(HANDLE handle, DWORD ms, const char* cfile, int line);
// One handle: single wait; several: all-of when bWaitAll, else any-of. Count 0: FATAL, 0.
DWORD _WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL bWaitAll, DWORD ms, const char* cfile,
                              int line);
DWORD _WaitForMultipletimedsema(DWORD count, const HANDLE* handles, BOOL bWaitAll, DWORD ms, const char* cfile,
                                int line);
// A task's wait for a condition of the whole unit (the configuration loaded, the
// routers' data complete), which has no limit of its own (INFINITE) and yet must not
// hold the task's end: made in the task's wait slices, it ends (WAIT_TIMEOUT) once a
// delete waits for the calling task. A limited wait is made as _WaitForSingleObject
// makes it; on a thread that is no task, a wait without a limit is made whole.
DWORD _exec_task_wait_endable(HANDLE handle, DWORD ms, const char* cfile, int line);
#define exec_task_wait_endable(h, ms) _exec_task_wait_endable((h), (ms), __FILE__, __LINE__)

// ---- Liveness check ----

// Check settings (start-up options) and state; TaskCheckCounter is the heartbeat the
// time base's fast clock counts up.
extern WORD exec_task_check_enable;    // task liveness check on (0)
extern BOOL exec_task_check_fatal;     // a silent task stops the process (TRUE)
extern DWORD exec_task_check_timeout;  // ms between liveness checks (120,000)
extern LONG exec_message_expiry_time;  // message expiry time, ms (30,000)
extern BOOL lttng_report_enable;       // system trace before a fatal stop (FALSE)
extern DWORD TaskCheckCounter;         // liveness heartbeat fed by the time base (0)
extern BOOL exec_task_thread_enable;        // the checker task may be created (TRUE)
extern LONG exec_task_check_timer;          // ms gathered towards the next effective check
extern LONG exec_task_check_gtick;          // stamp of the last check call
extern WORD exec_task_report_error;         // silent-task findings so far
extern WORD exec_task_report_error_copy;    // the count at the last non-fatal report
extern CRITICAL_SECTION cs_task_check;      // guards the check's tables and counters
extern DWORD exec_current_thread;           // thread whose wait counters the console shows
// Per-thread liveness event counters and wait event counters (diagnostics).
extern BYTE exec_task_report_event[EXEC_THREAD_IDS][16];
extern BYTE exec_task_debug[EXEC_THREAD_IDS][16];
extern BYTE exec_task_activity_counter[EXEC_THREAD_IDS];
extern BYTE exec_task_report_log[EXEC_THREAD_IDS];

// TRUE when the check is on (option task_check or debug flag 44).
BOOL exec_task_check_enabled();
// The report a task makes at each loop turn (every executive wait makes it too).
void _exec_task_report(const char* cfile, int line);
#define exec_task_report() _exec_task_report(__FILE__, __LINE__)
// Enrols a thread (check enabled only): registered, not found, not reported, not exempt.
void _exec_task_report_setup(HANDLE thread, const char* cfile, int line);
// Enrols the thread of a task; FATAL "taskno out of range" / "null handle".
void _exec_task_report_setup2(TASKHDL task_no, const char* cfile, int line);
// Takes a thread out of the check (also while it is off).
void exec_task_report_remove(HANDLE thread);
// Every enrolled task thread starts again as not yet found.
void exec_task_report_restart();
// Exempts a thread (check enabled only).
void _exec_task_report_except(HANDLE thread, const char* cfile, int line);
// Marks a task number so that threads created on it later are exempt.
void _exec_task_report_except2(TASKHDL task_no, const char* cfile, int line);
#define exec_task_report_setup(thread) _exec_task_report_setup((thread), __FILE__, __LINE__)
#define exec_task_report_setup2(task_no) _exec_task_report_setup2((task_no), __FILE__, __LINE__)
#define exec_task_report_except(thread) _exec_task_report_except((thread), __FILE__, __LINE__)
#define exec_task_report_except2(task_no) _exec_task_report_except2((task_no), __FILE__, __LINE__)
// Toggles the hold of the task's thread (a held thread blocks at its next report) and
// records the new state in `enable` (TRUE = running).
void exec_thread_enable_toggle(TASKHDL task_no);
// Start-up: with the check on, creates the checker task at once.
void exec_task_check_init();
// Second stage: makes cs_task_check, clears the per-thread tables and counters; with
// the check on, TaskCheckCounter = 1.
void exec_task_report_init();
// One check (the checker calls it every 120,000 ms); see the check module.
void exec_task_check();
// The check of one thread; w1 and w2 are ignored.
void exec_task_check_fnc(DWORD thread_id, const char* name, WORD w1, WORD w2);
// Body of the checker task.
DWORD exec_task_check_thread(void* user_ptr);

// ---- Diagnostics and the rest ----

// "\nThread %d events: " and the 16 wait counters of exec_current_thread.
void exec_thread_dump();
// One line per task with a thread: name, id and its four check bits.
void dump_threads();
// Lines of the thread-activity page into buffer: 1 above 255 (nothing written), else 0.
int dump_thread_activity1(char* buffer, int length, WORD task_no);
int dump_thread_activity2(char* buffer, int length, WORD task_no);
int dump_thread_activity3(char* buffer, int length, WORD task_no);
int dump_thread_activity4(char* buffer, int length, WORD task_no);
// The task's stack size and peak use as the stack watch measured them (stack_watch=on).
int dump_thread_activity5(char* buffer, int length, WORD task_no);
// Thread id and debug name of a task's thread; 0 above 255 or without a thread.
DWORD exec_task_info_get(TASKHDL task_no, char* name, int size);
// The calling thread's debug name.
void exec_get_current_thread_name(char* buffer, int size);
// Names a critical section "%.*s-%d" (first 190 characters of cfile, line).
void exec_set_cs_debug_name(CRITICAL_SECTION* cs, const char* cfile, int line);
// Ends the process with `code`; a non-zero code first runs the core-dump step.
[[noreturn]] void exec_program_exit(int code);
// Marks the calling thread in thread_register (an id above 2047 is FATAL).
void exec_thread_access_count();
