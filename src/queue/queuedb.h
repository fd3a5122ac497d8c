// Bitmap-guarded queues of DWORD objects: the QUEUEBM_START layout (queuebm.h) with
// operations that take and give DWORD objects. Nodes (atp_queue) keep the low 16 bits
// and the bitmap is indexed by the full value, so objects must be below 65,536: an
// object of 65,536 or more is refused with a FATAL report and never indexes the
// bitmap. Walks give the stored 16-bit value widened to a DWORD.
//
// Locking as queuebm.h, with cs_queueDB.
#pragma once

#include "queue/queuebm.h"

constexpr DWORD QUEUEDB_OBJECT_LIMIT = 65536;

typedef struct queueDB_start_tag {
  WORD start;
  WORD end;
  BYTE bitmap[QUEUEBM_BITMAP_BYTES];
  WORD count;
} QUEUEDB_START;

extern CRITICAL_SECTION cs_queueDB;

void queueDB_init();
void queueDB_setup(QUEUEDB_START* queue_start);
WORD queueDB_count(QUEUEDB_START* queue_start);
// TRUE when oi is a member; FALSE (with a FATAL report) for oi of 65,536 or more.
BOOL queueDB_queued(QUEUEDB_START* queue_start, DWORD oi);
BOOL __queueDB_before(QUEUEDB_START* queue_start, DWORD object, WORD current, WORD* start, WORD* end,
                      const char* filename, int line);
BOOL __queueDB_after(QUEUEDB_START* queue_start, DWORD object, WORD current, WORD* start, WORD* end,
                     const char* filename, int line);
BOOL __queueDB_before_nodup(QUEUEDB_START* queue_start, DWORD object, WORD current, WORD* start, WORD* end,
                            const char* filename, int line);
BOOL __queueDB_after_nodup(QUEUEDB_START* queue_start, DWORD object, WORD current, WORD* start, WORD* end,
                           const char* filename, int line);
// Sorted insert; compare receives both values as DWORDs.
WORD queueDB_insert(QUEUEDB_START* queue_start, DWORD object, WORD* start, WORD* end, QUEUE_COMPARE_FN compare,
                    const char* filename, int line);
BOOL __unqueueDB(QUEUEDB_START* queue_start, DWORD* object, WORD current, WORD* start, WORD* end, const char* filename,
                 int line);
BOOL ___unqueueDB(QUEUEDB_START* queue_start, DWORD* object, WORD current, WORD* start, WORD* end, QUEUE* qptr,
                  const char* filename, int line);
BOOL queueDB_unlink(QUEUEDB_START* queue_start, DWORD* object, WORD current, WORD* start, WORD* end);
BOOL queueDB_link_before(QUEUEDB_START* queue_start, WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queueDB_link_after(QUEUEDB_START* queue_start, WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queueDB_reinsert(WORD new_node, WORD* start, WORD* end);
void queueDB_release(WORD qindex);
WORD queueDB_forward(DWORD* object, WORD current);
WORD queueDB_reverse(DWORD* object, WORD current);
// TRUE when a node from current onward holds *object (its 16-bit object equals the value).
BOOL queueDB_search(QUEUEDB_START* queue_start, DWORD* object, WORD current);
BOOL queueDB_dump(const char* str, BOOL verbose);
