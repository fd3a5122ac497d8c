// The 64-bit payload queue: nodes of atp_queueDD.
#include "queue/queuedd.h"

#include "memory/memmap.h"
#include "queue/queue_scalar.h"

namespace {

using qcore::Site;
using QueueDDQ = qcore::Scalar<QUEUE_DD>;

qcore::DumpMap queueDD_dump_map;

Site queueDD_caller(const char* filename, int line) { return Site{filename, line}; }

}  // namespace

BOOL _queueDD_before(DDWORD object, WORD current, WORD* start, WORD* end, const char* filename, int line) {
  return QueueDDQ::insert(atp_queueDD, qcore::BEFORE, object, current, start, end, queueDD_caller(filename, line), QCORE_HERE);
}

BOOL _queueDD_after(DDWORD object, WORD current, WORD* start, WORD* end, const char* filename, int line) {
  return QueueDDQ::insert(atp_queueDD, qcore::AFTER, object, current, start, end, queueDD_caller(filename, line), QCORE_HERE);
}

BOOL _queueDD_before_nodup(DDWORD object, WORD current, WORD* start, WORD* end, const char* filename, int line) {
  return QueueDDQ::insert(atp_queueDD, qcore::BEFORE_NODUP, object, current, start, end, queueDD_caller(filename, line), QCORE_HERE);
}

BOOL _queueDD_after_nodup(DDWORD object, WORD current, WORD* start, WORD* end, const char* filename, int line) {
  return QueueDDQ::insert(atp_queueDD, qcore::AFTER_NODUP, object, current, start, end, queueDD_caller(filename, line), QCORE_HERE);
}

WORD queueDD_insert(DDWORD object, WORD* start, WORD* end, QUEUE_COMPARE_FN compare, const char* filename, int line) {
  return QueueDDQ::sorted(atp_queueDD, object, start, end, compare, queueDD_caller(filename, line), QCORE_HERE);
}

BOOL _unqueueDD(DDWORD* object, WORD current, WORD* start, WORD* end, const char* filename, int line) {
  return QueueDDQ::unqueue(atp_queueDD, object, current, start, end, queueDD_caller(filename, line), QCORE_HERE);
}

BOOL __unqueueDD(DDWORD* object, WORD current, WORD* start, WORD* end, QUEUE_DD* qptr, const char*, int) {
  return QueueDDQ::unqueue_locked(atp_queueDD, object, current, start, end, qptr, QCORE_HERE);
}

BOOL queueDD_unlink(DDWORD* object, WORD current, WORD* start, WORD* end) {
  return QueueDDQ::unlink(atp_queueDD, object, current, start, end, QCORE_HERE);
}

BOOL queueDD_link_before(WORD qindex, WORD current, WORD* start, WORD* end) {
  return QueueDDQ::link(atp_queueDD, qcore::Side::BEFORE, qindex, current, start, end, QCORE_HERE);
}

BOOL queueDD_link_after(WORD qindex, WORD current, WORD* start, WORD* end) {
  return QueueDDQ::link(atp_queueDD, qcore::Side::AFTER, qindex, current, start, end, QCORE_HERE);
}

BOOL queueDD_reinsert(WORD new_node, WORD* start, WORD* end) {
  return qcore::reinsert<QUEUE_DD>(atp_queueDD, new_node, start, end, QCORE_HERE);
}

void queueDD_release(WORD qindex) { qcore::release<QUEUE_DD>(atp_queueDD, qindex, QCORE_HERE); }

WORD queueDD_forward(DDWORD* object, WORD current) { return QueueDDQ::step(atp_queueDD, object, current, qcore::Side::AFTER); }

WORD queueDD_reverse(DDWORD* object, WORD current) {
  return QueueDDQ::step(atp_queueDD, object, current, qcore::Side::BEFORE);
}

BOOL queueDD_search(DDWORD* object, WORD current) { return QueueDDQ::search(atp_queueDD, object, current, QCORE_HERE); }

BOOL queueDD_dump(const char* str, BOOL verbose) {
  return qcore::dump<QUEUE_DD>(atp_queueDD, queueDD_dump_map, str, verbose != FALSE);
}
