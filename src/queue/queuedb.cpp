// Bitmap-guarded queues of DWORD objects (below 65,536) over the 16-bit pool.
#include "queue/queuedb.h"

#include "exec/exec.h"
#include "memory/memmap.h"
#include "queue/queue_guard.h"

CRITICAL_SECTION cs_queueDB = nullptr;

namespace {

using qcore::Site;
using QueueDBGuard = qcore::CountedHooks<QUEUEDB_START, DWORD>;

qcore::DumpMap queueDB_dump_map;

qcore::Counted<QUEUEDB_START> queueDB_members(QUEUEDB_START* queue_start) { return {queue_start, &cs_queueDB}; }

BOOL queueDB_insert_at(qcore::Form form, QUEUEDB_START* queue_start, DWORD object, WORD current, WORD* start, WORD* end,
            Site caller, Site own) {
  return qcore::insert<QUEUE>(atp_queue, form, current, start, end, caller, own, qcore::log_wanted(),
                              QueueDBGuard::In(queueDB_members(queue_start), object, own));
}

}  // namespace

void queueDB_init() {
  _InitializeCriticalSection(&cs_queueDB, 0, __FILE__, __LINE__);
  exec_set_cs_debug_name(&cs_queueDB, __FILE__, __LINE__);
}

void queueDB_setup(QUEUEDB_START* queue_start) { queueDB_members(queue_start).setup(); }

WORD queueDB_count(QUEUEDB_START* queue_start) { return queue_start->count; }

BOOL queueDB_queued(QUEUEDB_START* queue_start, DWORD oi) {
  if (oi >= QUEUEDB_OBJECT_LIMIT) {
    qcore::internal_fault(QCORE_HERE);
    return FALSE;
  }
  return queueDB_members(queue_start).test(oi) ? TRUE : FALSE;
}

BOOL __queueDB_before(QUEUEDB_START* queue_start, DWORD object, WORD current, WORD* start, WORD* end,
                      const char* filename, int line) {
  return queueDB_insert_at(qcore::BEFORE, queue_start, object, current, start, end, Site{filename, line}, QCORE_HERE);
}

BOOL __queueDB_after(QUEUEDB_START* queue_start, DWORD object, WORD current, WORD* start, WORD* end,
                     const char* filename, int line) {
  return queueDB_insert_at(qcore::AFTER, queue_start, object, current, start, end, Site{filename, line}, QCORE_HERE);
}

BOOL __queueDB_before_nodup(QUEUEDB_START* queue_start, DWORD object, WORD current, WORD* start, WORD* end,
                            const char* filename, int line) {
  return queueDB_insert_at(qcore::BEFORE_NODUP, queue_start, object, current, start, end, Site{filename, line}, QCORE_HERE);
}

BOOL __queueDB_after_nodup(QUEUEDB_START* queue_start, DWORD object, WORD current, WORD* start, WORD* end,
                           const char* filename, int line) {
  return queueDB_insert_at(qcore::AFTER_NODUP, queue_start, object, current, start, end, Site{filename, line}, QCORE_HERE);
}

WORD queueDB_insert(QUEUEDB_START* queue_start, DWORD object, WORD* start, WORD* end, QUEUE_COMPARE_FN compare,
                    const char* filename, int line) {
  const Site caller{filename, line};
  const Site own = QCORE_HERE;
  return qcore::sorted_insert<QUEUE>(
      atp_queue, object, start, end, compare, own, [](const QUEUE& n) { return static_cast<DWORD>(n.object); },
      [&](WORD current) { queueDB_insert_at(qcore::BEFORE, queue_start, object, current, start, end, caller, own); },
      [&](WORD last) { queueDB_insert_at(qcore::AFTER, queue_start, object, last, start, end, own, own); });
}

BOOL __unqueueDB(QUEUEDB_START* queue_start, DWORD* object, WORD current, WORD* start, WORD* end, const char* filename,
                 int line) {
  return qcore::unqueue<QUEUE>(atp_queue, current, start, end, Site{filename, line}, QCORE_HERE, qcore::log_wanted(),
                               QueueDBGuard::Out(queueDB_members(queue_start), object));
}

BOOL ___unqueueDB(QUEUEDB_START* queue_start, DWORD* object, WORD current, WORD* start, WORD* end, QUEUE* qptr,
                  const char*, int) {
  const qcore::Nodes<QUEUE> n = qcore::nodes_of<QUEUE>(atp_queue, qptr);
  return qcore::unqueue_step(n, atp_queue, current, start, end, QCORE_HERE, QueueDBGuard::Out(queueDB_members(queue_start), object));
}

BOOL queueDB_unlink(QUEUEDB_START* queue_start, DWORD* object, WORD current, WORD* start, WORD* end) {
  return qcore::unlink<QUEUE>(atp_queue, current, start, end, QCORE_HERE, QueueDBGuard::Out(queueDB_members(queue_start), object));
}

BOOL queueDB_link_before(QUEUEDB_START* queue_start, WORD qindex, WORD current, WORD* start, WORD* end) {
  return qcore::link<QUEUE>(atp_queue, qcore::Side::BEFORE, qindex, current, start, end, QCORE_HERE,
                            QueueDBGuard::Join(queueDB_members(queue_start)));
}

BOOL queueDB_link_after(QUEUEDB_START* queue_start, WORD qindex, WORD current, WORD* start, WORD* end) {
  return qcore::link<QUEUE>(atp_queue, qcore::Side::AFTER, qindex, current, start, end, QCORE_HERE,
                            QueueDBGuard::Join(queueDB_members(queue_start)));
}

BOOL queueDB_reinsert(WORD new_node, WORD* start, WORD* end) {
  return qcore::reinsert<QUEUE>(atp_queue, new_node, start, end, QCORE_HERE);
}

void queueDB_release(WORD qindex) { qcore::release<QUEUE>(atp_queue, qindex, QCORE_HERE); }

WORD queueDB_forward(DWORD* object, WORD current) {
  return qcore::step<QUEUE>(atp_queue, current, qcore::Side::AFTER, QueueDBGuard::Out({nullptr, nullptr}, object));
}

WORD queueDB_reverse(DWORD* object, WORD current) {
  return qcore::step<QUEUE>(atp_queue, current, qcore::Side::BEFORE, QueueDBGuard::Out({nullptr, nullptr}, object));
}

BOOL queueDB_search(QUEUEDB_START*, DWORD* object, WORD current) {
  if (object == nullptr) return FALSE;
  const DWORD sought = *object;
  return qcore::search<QUEUE>(atp_queue, current, QCORE_HERE, [sought](const QUEUE& n) { return n.object == sought; });
}

BOOL queueDB_dump(const char* str, BOOL verbose) {
  return qcore::dump<QUEUE>(atp_queue, queueDB_dump_map, str, verbose != FALSE);
}
