// 64-bit payload queues: QUEUE_DD nodes of atp_queueDD, with the operation set of
// the 16-bit module (queue.h gives each contract) less the chain move, the lock pair
// and the node dump.
#pragma once

#include "queue/queue.h"

BOOL _queueDD_before(DDWORD object, WORD current, WORD* start, WORD* end, const char* filename, int line);
BOOL _queueDD_after(DDWORD object, WORD current, WORD* start, WORD* end, const char* filename, int line);
BOOL _queueDD_before_nodup(DDWORD object, WORD current, WORD* start, WORD* end, const char* filename, int line);
BOOL _queueDD_after_nodup(DDWORD object, WORD current, WORD* start, WORD* end, const char* filename, int line);
// Sorted insert (compare receives DDWORD addresses); the node that compared equal or 0xFFFF.
WORD queueDD_insert(DDWORD object, WORD* start, WORD* end, QUEUE_COMPARE_FN compare, const char* filename, int line);
BOOL _unqueueDD(DDWORD* object, WORD current, WORD* start, WORD* end, const char* filename, int line);
BOOL __unqueueDD(DDWORD* object, WORD current, WORD* start, WORD* end, QUEUE_DD* qptr, const char* filename, int line);
BOOL queueDD_unlink(DDWORD* object, WORD current, WORD* start, WORD* end);
BOOL queueDD_link_before(WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queueDD_link_after(WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queueDD_reinsert(WORD new_node, WORD* start, WORD* end);
void queueDD_release(WORD qindex);
WORD queueDD_forward(DDWORD* object, WORD current);
WORD queueDD_reverse(DDWORD* object, WORD current);
BOOL queueDD_search(DDWORD* object, WORD current);
// Pool dump of atp_queueDD (as queue_dump).
BOOL queueDD_dump(const char* str, BOOL verbose);
