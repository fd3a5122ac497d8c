// The 16-bit payload queue: nodes of atp_queue (shared with the bitmap-guarded
// queues), the chain move, the pool's lock pair and its dumps.
#include "queue/queue.h"

#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "queue/queue_scalar.h"

namespace {

using qcore::Site;
using Q = qcore::Scalar<QUEUE>;

// The dump's visited-node map of the 16-bit pool.
qcore::DumpMap queue_dump_map;

Site queue_caller(const char* filename, int line) { return Site{filename, line}; }

}  // namespace

BOOL _queue_before(WORD object_index, WORD current, WORD* start, WORD* end, const char* filename, int line) {
  return Q::insert(atp_queue, qcore::BEFORE, object_index, current, start, end, queue_caller(filename, line), QCORE_HERE);
}

BOOL _queue_after(WORD object_index, WORD current, WORD* start, WORD* end, const char* filename, int line) {
  return Q::insert(atp_queue, qcore::AFTER, object_index, current, start, end, queue_caller(filename, line), QCORE_HERE);
}

BOOL _queue_before_nodup(WORD object_index, WORD current, WORD* start, WORD* end, const char* filename, int line) {
  return Q::insert(atp_queue, qcore::BEFORE_NODUP, object_index, current, start, end, queue_caller(filename, line),
                   QCORE_HERE);
}

BOOL _queue_after_nodup(WORD object_index, WORD current, WORD* start, WORD* end, const char* filename, int line) {
  return Q::insert(atp_queue, qcore::AFTER_NODUP, object_index, current, start, end, queue_caller(filename, line),
                   QCORE_HERE);
}

WORD _queue_insert(WORD object_index, WORD* start, WORD* end, QUEUE_COMPARE_FN compare, const char* filename,
                   int line) {
  return Q::sorted(atp_queue, object_index, start, end, compare, queue_caller(filename, line), QCORE_HERE);
}

BOOL _unqueue(WORD* object_index, WORD current, WORD* start, WORD* end, const char* filename, int line) {
  return Q::unqueue(atp_queue, object_index, current, start, end, queue_caller(filename, line), QCORE_HERE);
}

BOOL __unqueue(WORD* object_index, WORD current, WORD* start, WORD* end, QUEUE* qptr, const char*, int) {
  return Q::unqueue_locked(atp_queue, object_index, current, start, end, qptr, QCORE_HERE);
}

BOOL queue_unlink(WORD* object_index, WORD current, WORD* start, WORD* end) {
  return Q::unlink(atp_queue, object_index, current, start, end, QCORE_HERE);
}

BOOL queue_link_before(WORD qindex, WORD current, WORD* start, WORD* end) {
  return Q::link(atp_queue, qcore::Side::BEFORE, qindex, current, start, end, QCORE_HERE);
}

BOOL queue_link_after(WORD qindex, WORD current, WORD* start, WORD* end) {
  return Q::link(atp_queue, qcore::Side::AFTER, qindex, current, start, end, QCORE_HERE);
}

BOOL queue_reinsert(WORD new_node, WORD* start, WORD* end) {
  return qcore::reinsert<QUEUE>(atp_queue, new_node, start, end, QCORE_HERE);
}

void queue_release(WORD qindex) { qcore::release<QUEUE>(atp_queue, qindex, QCORE_HERE); }

BOOL queue_append_after(WORD dst_item, WORD src_item, WORD* dst_start, WORD* dst_end, WORD* src_start, WORD* src_end) {
  return qcore::append_after<QUEUE>(atp_queue, dst_item, src_item, dst_start, dst_end, src_start, src_end, QCORE_HERE);
}

WORD queue_forward(WORD* object_index, WORD current) {
  return Q::step(atp_queue, object_index, current, qcore::Side::AFTER);
}

WORD queue_reverse(WORD* object_index, WORD current) {
  return Q::step(atp_queue, object_index, current, qcore::Side::BEFORE);
}

BOOL queue_search(WORD* object_index, WORD current) { return Q::search(atp_queue, object_index, current, QCORE_HERE); }

void queue_lockw() { _array_lockw(atp_queue, __FILE__, __LINE__); }

void queue_unlockw() { _array_unlockw(atp_queue, __FILE__, __LINE__); }

BOOL queue_dump(const char* str, BOOL verbose) {
  return qcore::dump<QUEUE>(atp_queue, queue_dump_map, str, verbose != FALSE);
}

void _queue_node_dump(const char* str, WORD qindex) {
  WORD prev = qcore::NONE;
  WORD next = qcore::NONE;
  {
    qcore::NodeLock<QUEUE> lock(atp_queue);
    prev = lock.nodes().prev(qindex);
    next = lock.nodes().next(qindex);
  }
  dbg_printf("%sqdx=%05d qprv=%05d  qnxt=%05d ", str ? str : "", qindex, prev, next);
}
