// Tally queues: tally-object entries (object kind, object number, time stamp) in
// QUEUE_TALLY nodes of atp_queueTally. Operations behave as the message-queue twins
// (queuemsg.h), with the caller's entry copied in and out whole: the queue never sets
// or reads the time stamp, and the _nodup inserts make no duplicate test (the tally
// engine keeps its queues free of repeats with queueTally_search).
//
// Log lines: besides the queue monitor (debug flag 48 with verbosity bit 2), inserts
// and _unqueueTally also log with debug flag 114 and verbosity bit 2, and
// _queueTally_after and _unqueueTally with flag 48 and verbosity bit 1; each insert
// line is followed by "type=%d idx=%x ".
#pragma once

#include "queue/queue.h"

// Kind of tally object.
typedef BYTE TALLY_OBJECT_TYPE;
enum : TALLY_OBJECT_TYPE {
  TIOBJ_NULL = 0,
  TOOBJ_NULL = 0,
  TIOBJ_RIN = 1,  // router input
  TIOBJ_ROP = 2,  // router output
  TIOBJ_GPI = 3,
  TIOBJ_VAR = 4,  // variable
  TOOBJ_UMD = 5,  // status device
  TOOBJ_GPO = 6,  // GPI output
  TOOBJ_ROC = 7,  // router output control
  TOOBJ_BTN = 8,  // switcher button
};

typedef struct tag_tally_queue {
  TALLY_OBJECT_TYPE type;  // kind of object
  DEVIDX index;            // number of the object within its kind
  LONG gtick;              // the user's time stamp, copied in and out
} TALLY_QUEUE;

typedef struct queueTally_tag {
  TALLY_QUEUE object;
  WORD next;
  WORD prev;
} QUEUE_TALLY;

static_assert(sizeof(QUEUE_TALLY) == 16);

// Inserts copy *object whole (object must point to an entry: a null one is a FATAL
// report and nothing is queued). FALSE when no node could be taken.
BOOL _queueTally_before(TALLY_QUEUE* object, WORD current, WORD* start, WORD* end, const char* filename, int line);
BOOL _queueTally_after(TALLY_QUEUE* object, WORD current, WORD* start, WORD* end, const char* filename, int line);
BOOL _queueTally_before_nodup(TALLY_QUEUE* object, WORD current, WORD* start, WORD* end, const char* filename,
                              int line);
BOOL _queueTally_after_nodup(TALLY_QUEUE* object, WORD current, WORD* start, WORD* end, const char* filename, int line);
// Removal, unlink and walks copy the entry out whole when object is not null.
BOOL _unqueueTally(TALLY_QUEUE* object, WORD current, WORD* start, WORD* end, const char* filename, int line);
BOOL __unqueueTally(TALLY_QUEUE* object, WORD current, WORD* start, WORD* end, QUEUE_TALLY* qptr, const char* filename,
                    int line);
BOOL queueTally_unlink(TALLY_QUEUE* object, WORD current, WORD* start, WORD* end);
BOOL queueTally_link_before(WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queueTally_link_after(WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queueTally_reinsert(WORD new_node, WORD* start, WORD* end);
void queueTally_release(WORD qindex);
WORD queueTally_forward(TALLY_QUEUE* object, WORD current);
WORD queueTally_reverse(TALLY_QUEUE* object, WORD current);
// TRUE when a node from current onward holds the same type and index (gtick ignored).
BOOL queueTally_search(TALLY_QUEUE* object, WORD current);
BOOL queueTally_dump(const char* str, BOOL verbose);
// The tally pool's writer lock (gate_queue: holds every queue pool).
void queueTally_lockw();
void queueTally_unlockw();
