// 32-bit payload queues: QUEUE_DW nodes of atp_queueDW, with the operation set of
// the 16-bit module (queue.h gives each contract) and a few walk diagnostics. Failed
// head checks write the dump of the 16-bit pool, as every variant does.
#pragma once

#include "queue/queue.h"

BOOL _queueDW_before(DWORD object, WORD current, WORD* start, WORD* end, const char* filename, int line);
BOOL _queueDW_after(DWORD object, WORD current, WORD* start, WORD* end, const char* filename, int line);
BOOL _queueDW_before_nodup(DWORD object, WORD current, WORD* start, WORD* end, const char* filename, int line);
BOOL _queueDW_after_nodup(DWORD object, WORD current, WORD* start, WORD* end, const char* filename, int line);
// Sorted insert (compare receives DWORD addresses); the node that compared equal or 0xFFFF.
WORD queueDW_insert(DWORD object, WORD* start, WORD* end, QUEUE_COMPARE_FN compare, const char* filename, int line);
BOOL _unqueueDW(DWORD* object, WORD current, WORD* start, WORD* end, const char* filename, int line);
BOOL __unqueueDW(DWORD* object, WORD current, WORD* start, WORD* end, QUEUE_DW* qptr, const char* filename, int line);
BOOL queueDW_unlink(DWORD* object, WORD current, WORD* start, WORD* end);
BOOL queueDW_link_before(WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queueDW_link_after(WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queueDW_reinsert(WORD new_node, WORD* start, WORD* end);
void queueDW_release(WORD qindex);
WORD queueDW_forward(DWORD* object, WORD current);
WORD queueDW_reverse(DWORD* object, WORD current);
BOOL queueDW_search(DWORD* object, WORD current);
// Pool dump of atp_queueDW (as queue_dump).
BOOL queueDW_dump(const char* str, BOOL verbose);

// Chain move on the 32-bit pool (as queue_append_after).
BOOL _queue_append_after(WORD dst_item, WORD src_item, WORD* dst_start, WORD* dst_end, WORD* src_start, WORD* src_end);
// Looks for node qindex walking forward from start, then backward from end; SOFTWARE
// "queue walk too long" at every step beyond the 1,000th of each walk; FATAL when one
// walk finds it and the other does not. TRUE when either found it.
BOOL _queue_index_search(const char* str, WORD qindex, WORD start, WORD end, const char* filename, int line);
// Writes "\n%s %s %d start=%d end=%d " ("_queue_print", caller's file, line), then
// "\n%s:forward " and each node from start as "%02d>%02d>%02d " (prev, node, next),
// then "\n%s:reverse " and each node from end as "%02d<%02d<%02d ".
void _queue_print(const char* str, WORD start, WORD end, const char* filename, int line);
// _queue_print headed "_queue_test1", with one step count over both walks; counts the
// forward nodes up and the backward nodes down and reports FATAL "queue linked list
// corrupted" at the caller's position when the count does not return to 0. TRUE when
// it does.
BOOL _queue_test1(const char* str, WORD start, WORD end, const char* filename, int line);
