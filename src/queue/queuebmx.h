// Bitmap-guarded queues with a caller-owned bitmap: 16-bit lists (nodes of atp_queue)
// of WORD objects below a bound `max_index`, whose membership bitmap of max_index
// bits belongs to the user: bound to the head at set-up, or passed with every call.
// Every operation that tests or changes membership uses its `bitmap` argument when
// that is not null, else the head's (the effective bitmap). There is no count.
//
// Reports: an object not below max_index, or no bitmap at all, is a FATAL report
// (empty comment); the operation then reads and writes no bit (queueBMX_queued
// answers FALSE) and an insert still links its node.
//
// Locking as queuebm.h, with cs_queueBMX.
#pragma once

#include "queue/queue.h"

typedef struct queueBMX_start_tag {
  WORD start;       // first node, 0xFFFF when empty
  WORD end;         // last node, 0xFFFF when empty
  BYTE* bitmap;     // membership bitmap bound at set-up, or none; not owned
  DWORD max_index;  // bits in the bitmap; objects must be below it
} QUEUEBMX_START;

extern CRITICAL_SECTION cs_queueBMX;

void queueBMX_init();
// Empties the head and binds bitmap (may be null) and max_index; a bitmap given has
// every byte that holds one of its max_index bits zeroed ((max_index + 7) / 8 bytes).
void queueBMX_setup(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD max_index);
// TRUE when oi is a member of the effective bitmap.
BOOL queueBMX_queued(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD oi);
// Inserts: FALSE for a member (nothing taken); TRUE once linked and marked. The
// _nodup forms also refuse (FALSE, the node taken goes back) when node current
// already holds the object, even with its bit clear.
BOOL _queueBMX_before(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD object, WORD current, WORD* start, WORD* end,
                      const char* filename, int line);
BOOL _queueBMX_after(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD object, WORD current, WORD* start, WORD* end,
                     const char* filename, int line);
BOOL _queueBMX_before_nodup(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD object, WORD current, WORD* start,
                            WORD* end, const char* filename, int line);
BOOL _queueBMX_after_nodup(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD object, WORD current, WORD* start, WORD* end,
                           const char* filename, int line);
WORD queueBMX_insert(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD object, WORD* start, WORD* end,
                     QUEUE_COMPARE_FN compare, const char* filename, int line);
BOOL _unqueueBMX(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD* object, WORD current, WORD* start, WORD* end,
                 const char* filename, int line);
BOOL __unqueueBMX(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD* object, WORD current, WORD* start, WORD* end,
                  QUEUE* qptr, const char* filename, int line);
BOOL _queueBMX_unlink(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD* object, WORD current, WORD* start, WORD* end);
BOOL queueBMX_link_before(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queueBMX_link_after(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queueBMX_reinsert(WORD new_node, WORD* start, WORD* end);
void queueBMX_release(WORD qindex);
WORD queueBMX_forward(WORD* object, WORD current);
WORD queueBMX_reverse(WORD* object, WORD current);
// A walk from current for *object; head and bitmap are not used.
BOOL queueBMX_search(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD* object, WORD current);
BOOL queueBMX_dump(const char* str, BOOL verbose);
