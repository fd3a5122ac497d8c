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
// Locks: cs_cfgbuf guards both queues, the activity timer, the upload detection and
// the hold counter. Handlers run without it. The flags read without it are hints.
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

// Executes one configuration message now in the caller's task: looks the first 3,
// then the first 2 characters up and calls the row's create handler with the content
// after the mnemonic (copied into a cleared 420-byte buffer). Notes activity, the
// upload timing and, for DS or source 1, a full refresh.
void cfgbuf_message_execute(const char* message, WORD length, WORD source, WORD priority);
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
