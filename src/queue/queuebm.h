// Bitmap-guarded queues of WORD objects: 16-bit lists (nodes of atp_queue) whose
// head carries a membership bitmap of 65,536 bits and a member count, so an object
// stands in a given list at most once and a second insert of a waiting object is
// refused in constant time. List mechanics, head checks, log lines and reports are
// those of queue.h.
//
// Bit numbering: object o is bit (o & 7) of byte o / 8. Insert, unqueue and unlink
// keep a bit set exactly while a node of the list holds the object, and `count`
// equal to the number of set bits; link does not refuse a member, reinsert marks
// nothing, and unqueue and unlink lower `count` while it is above 0 whether or not
// the bit was set.
//
// Locking: node links under the pool gate (queue.h); every bitmap and count read or
// change by the list operations inside cs_queueBM, always taken inside the gate.
// queueBM_setup and queueBM_count take no lock: a head must not be set up while
// other tasks use it.
#pragma once

#include "queue/queue.h"

constexpr DWORD QUEUEBM_BITMAP_BYTES = 8192;

typedef struct queueBM_start_tag {
  WORD start;                         // first node, 0xFFFF when empty
  WORD end;                           // last node, 0xFFFF when empty
  BYTE bitmap[QUEUEBM_BITMAP_BYTES];  // membership: bit set = the object stands in this list
  WORD count;                         // number of members; holds every count a pool can reach (65,408)
} QUEUEBM_START;

// Shared by every QUEUEBM_START head; made by queueBM_init.
extern CRITICAL_SECTION cs_queueBM;

// Creates cs_queueBM (lock order 0) and names it; once, early in start-up.
void queueBM_init();
// Empties the head: start and end 0xFFFF, count 0, every bitmap byte 0. No lock, no
// node given back: a list that may hold nodes is emptied by unqueueing first.
void queueBM_setup(QUEUEBM_START* queue_start);
// The member count, read without a lock.
WORD queueBM_count(QUEUEBM_START* queue_start);
// TRUE when oi is a member (its bit, read inside cs_queueBM).
BOOL queueBM_queued(QUEUEBM_START* queue_start, WORD oi);

// Inserts before / after current (or as the only node); FALSE with nothing taken,
// linked or logged for a member, FALSE with nothing linked when the pool yields
// none; TRUE once linked and marked. The _nodup forms behave exactly as the plain
// ones (the membership test already covers the whole list).
BOOL __queueBM_before(QUEUEBM_START* queue_start, WORD object, WORD current, WORD* start, WORD* end,
                      const char* filename, int line);
BOOL __queueBM_after(QUEUEBM_START* queue_start, WORD object, WORD current, WORD* start, WORD* end,
                     const char* filename, int line);
BOOL __queueBM_before_nodup(QUEUEBM_START* queue_start, WORD object, WORD current, WORD* start, WORD* end,
                            const char* filename, int line);
BOOL __queueBM_after_nodup(QUEUEBM_START* queue_start, WORD object, WORD current, WORD* start, WORD* end,
                           const char* filename, int line);
// Sorted insert through the two inserts above (a member is refused, nothing linked);
// the node that compared equal or 0xFFFF.
WORD queueBM_insert(QUEUEBM_START* queue_start, WORD object, WORD* start, WORD* end, QUEUE_COMPARE_FN compare,
                    const char* filename, int line);
// Removes current (object may be null), clears membership, frees the node; as _unqueue.
BOOL __unqueueBM(QUEUEBM_START* queue_start, WORD* object, WORD current, WORD* start, WORD* end, const char* filename,
                 int line);
// The unlink-and-free step of __unqueueBM, pointer lock held, qptr its node base.
BOOL ___unqueueBM(QUEUEBM_START* queue_start, WORD* object, WORD current, WORD* start, WORD* end, QUEUE* qptr,
                  const char* filename, int line);
// Unlinks current keeping the node, clears membership; as queue_unlink.
BOOL queueBM_unlink(QUEUEBM_START* queue_start, WORD* object, WORD current, WORD* start, WORD* end);
// Links the held node qindex and marks its object (no membership test); as queue_link_*.
BOOL queueBM_link_before(QUEUEBM_START* queue_start, WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queueBM_link_after(QUEUEBM_START* queue_start, WORD qindex, WORD current, WORD* start, WORD* end);
// As queue_reinsert, queue_release, queue_forward, queue_reverse: no membership change.
BOOL queueBM_reinsert(WORD new_node, WORD* start, WORD* end);
void queueBM_release(WORD qindex);
WORD queueBM_forward(WORD* object, WORD current);
WORD queueBM_reverse(WORD* object, WORD current);
// Whether a node from current onward holds *object (a walk; the bitmap is not read).
BOOL queueBM_search(QUEUEBM_START* queue_start, WORD* object, WORD current);
// The dump of the 16-bit pool (every chain of it) with a visited-node map of its own.
BOOL queueBM_dump(const char* str, BOOL verbose);
