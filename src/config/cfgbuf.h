// The configuration-change buffer: the single entry by which a configuration message
// from any source is executed, and the two queues between the message sources and
// the record files.
//
// - cfgbuf_storage_queue: store and delete requests of the store (cfg_save.h); in a
//   request's action word the low byte is the action (0 store, 1 delete by record,
//   2 delete by key) and the high byte the sub-index (8 root, 0..7 a web set). The
//   buffer task works it with cfgbuf_storage_execute once the message stream pauses.
// - cfgbuf_execute_queue: messages waiting to be executed by the buffer task (replay
//   of a web configuration set), the priority carried in the action word.
//
// The buffer task (cfgbuf_task) loads the stored configuration at start-up, then
// works the storage queue once the message stream has paused for cfgbuf_task_time
// ms, ends activity periods (state file, tally refresh, project file), holds the
// serial console while the queue is long and runs the ring of deferred calls.
//
// Locks: cs_cfgbuf guards both queues, the activity timer, the upload detection,
// the hold counter and the ring indices. Handlers run without it, ring handlers with
// it. The flags and timers read without it are hints.
#pragma once

#include "exec/exec.h"
#include "queue/queue.h"
#include "queue/queuecfg.h"
#include "qmx_types.h"

// Outcome of storing since start; only moves up, CFGS_ERROR stays.
enum CFGS_STATE : WORD {
  CFGS_IDLE = 0,
  CFGS_INPROGRESS = 1,
  CFGS_ERROR = 2,
  CFGS_DONE = 3,
};

extern QUEUE_START cfgbuf_storage_queue;
extern QUEUE_START cfgbuf_execute_queue;
extern MAILBOX cfgbuf_rdy;
extern CRITICAL_SECTION cs_cfgbuf;
extern BOOL cfgbuf_new_message;
extern BOOL cfgbuf_full_refresh_request;
extern WORD cfgbuf_state;
extern DWORD cfgbuf_qlength;     // requests counted while the hold switch is on
extern BOOL cfgbuf_wait;         // the console is to be held
extern LONG cfgbuf_activity_elapsed;  // 5,000 ms from the last activity, 0 when run out
extern LONG cfgbuf_acvitity_gtick;
extern BOOL cfgbuf_full_upload_state;
extern TASKHDL cfgbuf_task_no;        // TASK_NONE until created
extern DWORD cfgbuf_task_thread;
extern INT cfgbuf_task_time;          // mailbox wait, ms: 3,000, or 200 while the project file is written
extern BOOL cfgbuf_startup;           // TRUE until the first quiet pass after the load with the GPI set up
extern LONG cfgbuf_close_timeout_elapsed;  // 10,000 ms from the last storage step, 0 when run out
extern LONG cfgbuf_close_timeout_gtick;
extern BOOL cfgbuf_files_delete;      // front panel: delete all configuration files (reboots)
extern BOOL cfgbuf_net_rules_restart;  // front panel: apply changed network rules (reboots)
extern LONG cfgbuf_hold_timer;        // running hold period, ms
extern LONG cfgbuf_hold_gtick;
extern WORD cfgbuf_wait_debug;        // holds counted
extern BYTE cfgbuf_event[128];        // counters of the task's steps (diagnostics)

// The ring of deferred calls: records of an 18-byte header (WORD total length, the
// handler's address twice) and the payload, wrapping at CFGBUF_RING_SIZE.
constexpr int CFGBUF_RING_SIZE = 65536;
constexpr WORD CFGBUF_RING_HEADER = 18;
// A deferred call: the ring, the index of the payload in it, the ring's size.
typedef void (*CFGBUF_RINGBUF_HDLR)(char* ring, int index, int size);
extern char cfgbuf_ringbuffer[CFGBUF_RING_SIZE];
extern int cfgbuf_ringbuffer_put;
extern int cfgbuf_ringbuffer_get;

// The task's time seam: its mailbox wait and the clock of its timers (the
// executive's by default; tests run the 3 s, 5 s and 10 s periods on a clock of
// their own) and the console hold's sleep.
struct CFGBUF_CLOCK {
  RETURN_CODE (*wait)(MAILBOX* mbx, DWORD timeout);  // EXEC_RET_TIMEOUT or RET_OK
  LONG (*elapsed)(LONG* stamp);                      // ms since *stamp; restamps it
  void (*sleep)(DWORD ms);
};
extern CFGBUF_CLOCK cfgbuf_clock;
extern const CFGBUF_CLOCK cfgbuf_clock_default;
// Set with every root request of a type other than PI, PD and NP: the project file
// is to be written again. Guarded by cs_qmv.
extern BOOL qmv_file_changed;
extern CRITICAL_SECTION cs_qmv;

// Empties both queues, clears the hold state, sets up the mailbox "cfgbuf_rdy",
// creates cs_cfgbuf and cs_qmv (once) and resets the configuration-done event, so
// that the tasks waiting for the configuration block until the load is done. TRUE.
BOOL cfgbuf_init();
// Wakes the buffer task.
void cfgbuf_post();
// Takes a task number and creates cfgbuf_task (stack expression_handler_stack x
// expression_complexity, priority 2); no free number: FATAL report. TRUE.
BOOL cfgbuf_setup();
// The task: cfgbuf_task_start, then cfgbuf_task_pass until it is asked to end (0)
// or a pass leaves for the network reboot.
DWORD cfgbuf_task(void* ptr);
// The task's start: state file, debug port, identity change, file check, the load,
// GPI set-up, release of the waiters, follow-ups of the other areas, tally tasks.
void cfgbuf_task_start();
// One turn of the task's loop: FALSE when it has left for the network reboot.
BOOL cfgbuf_task_pass();
// Stores up to 101 more requests, then reboots the unit 30 s later (does not return
// on a unit).
void cfgbuf_network_reboot();

// Console hold, asked by the serial console before it acknowledges a message (see
// the task): TRUE holds the acknowledgement.
BOOL cfgbuf_hold_console(BOOL delay);
// TRUE while the close timer runs / while the activity or the close timer runs /
// while the activity timer runs or a message waits for execution.
BOOL cfgbuf_busy();
BOOL cfgbuf_busy2();
BOOL cfgbuf_activity();
BOOL cfgbuf_full_upload_status();
void cfgbuf_lock_enter();
void cfgbuf_lock_exit();

// Ring of deferred calls. The writers refuse (0, with a report) what does not fit
// in the free part of the ring; otherwise they return the bytes written.
int cfgbuf_ringbuffer_data_put(const char* buffer, int length);
int cfgbuf_ringbuffer_data_put_nolock(const char* buffer, int length);
int cfgbuf_ringbuffer_buffer_put(WORD length, CFGBUF_RINGBUF_HDLR fnc, const char* buffer);
// Runs at most one record under cs_cfgbuf; a record whose two handler copies differ
// or are null is a FATAL report. TRUE when one was run.
BOOL cfgbuf_ringbuffer_data_get();

// Executes one configuration message now in the caller's task: looks the first 3,
// then the first 2 characters up and calls the row's create handler with the content
// after the mnemonic (copied into a cleared 420-byte buffer). Notes activity, the
// upload timing and, for DS or source 1, a full refresh. A message it applied is then
// reported as cfgbuf_message_taken says.
void cfgbuf_message_execute(const char* message, WORD length, WORD source, WORD priority);
// The report of a configuration message applied from outside the web console, for its
// open pages: a message of the console (2), a peer unit (3), the External Interface
// Port (5) or the TM port (8, 9), when it was taken (a three-letter type always, as the
// web echo has it; a two-letter type when its handler returned TRUE), goes to
// cfg_hooks.wapi_console_change_push with at most body_length of the bytes its handler
// used. Any other source (the record-file load, the web console itself, the store's own
// and the drivers' records) reports nothing, nor does a type the unit keeps no records
// of (index_length 0: the time and date requests and settings, a display's direct
// text). `message` starts at the mnemonic.
void cfgbuf_message_taken(WORD source, const char* message, WORD mnemonic_length, WORD used, WORD body_length,
                          BOOL result);
// The start-up replay's call: executes at once.
void cfgbuf_message_queue(const char* message, WORD length, WORD source, WORD priority);
// Queues a message for execution by the buffer task and wakes it.
void cfgbuf_message_queue_1(const char* message, WORD length, WORD source, WORD priority);
// Executes the first queued message: TRUE, or FALSE when none was queued.
BOOL cfgbuf_message_unqueue_1();

// Queues a store or delete request. Dropped while debug flag 80 is set, and a store
// (action 0) from sources 0, 1, 4, 5, 6 and 9. Restarts the activity timer unless the
// source is 12; wakes the task.
void _cfgbuf_message_store(WORD sub_index, WORD mtype, const char* message, WORD length, WORD source, WORD action,
                           const char* cfile, int line);
// Works one storage request: TRUE while busy (a request was worked, or something was
// queued since the queue was last found empty). A failed store or delete of a
// record-file type other than PI and PD puts cfgbuf_state into CFGS_ERROR.
BOOL cfgbuf_storage_execute();

// Upload detection: the gaps between executed messages (under cs_cfgbuf).
void cfgbuf_full_upload_init();
void cfgbuf_full_upload_check();
void cfgbuf_full_upload_reset();
// TRUE (and the timing cleared) when the average of the last ten short gaps is at
// most 49 ms.
BOOL cfgbuf_full_upload_done();
