// Bitmap-guarded queues of WORD objects over the 16-bit pool.
#include "queue/queuebm.h"

#include "exec/exec.h"
#include "memory/memmap.h"
#include "queue/queue_guard.h"

// Keeps lists of WORD objects in the pool atp_queue and refuses an object whose bit is already set
// in the head's bitmap. The public functions choose a form, a source position and payload hooks,
// and the list templates do the linking; the hooks change bitmap and count as nodes join or leave.
// Bit tests and changes for all heads go through the one section cs_queueBM, so queueBM_init must
// come before them, and queueBM_setup before a head's first use.
CRITICAL_SECTION cs_queueBM = nullptr;

namespace {

using qcore::Site;
using QueueBMGuard = qcore::CountedHooks<QUEUEBM_START, WORD>;

// One map serves every dump; the engine clears and fills it under the pool's writer lock, so dumps
// take turns.
qcore::DumpMap queueBM_dump_map;

qcore::Counted<QUEUEBM_START> queueBM_members(QUEUEBM_START* queue_start) { return {queue_start, &cs_queueBM}; }

// The membership test runs before a node is taken, so a refused object costs none. An object
// already queued gives FALSE quietly; one beyond the bitmap is also reported at own. The bit is
// set only after the node is linked.
BOOL queueBM_insert_at(qcore::Form form, QUEUEBM_START* queue_start, WORD object, WORD current, WORD* start, WORD* end,
            Site caller, Site own) {
  return qcore::insert<QUEUE>(atp_queue, form, current, start, end, caller, own, qcore::log_wanted(),
                              QueueBMGuard::In(queueBM_members(queue_start), object, own));
}

}  // namespace

void queueBM_init() {
  _InitializeCriticalSection(&cs_queueBM, 0, __FILE__, __LINE__);
  exec_set_cs_debug_name(&cs_queueBM, __FILE__, __LINE__);
}

// Overwrites the head without freeing nodes, so it suits a new or emptied queue.
void queueBM_setup(QUEUEBM_START* queue_start) { queueBM_members(queue_start).setup(); }

WORD queueBM_count(QUEUEBM_START* queue_start) { return queue_start->count; }

// Answers from the bitmap without walking the list: oi 19 is bit 3 of byte 2. A value beyond the
// bitmap gives FALSE.
BOOL queueBM_queued(QUEUEBM_START* queue_start, WORD oi) { return queueBM_members(queue_start).test(oi) ? TRUE : FALSE; }

BOOL __queueBM_before(QUEUEBM_START* queue_start, WORD object, WORD current, WORD* start, WORD* end,
                      const char* filename, int line) {
  return queueBM_insert_at(qcore::BEFORE, queue_start, object, current, start, end, Site{filename, line}, QCORE_HERE);
}

BOOL __queueBM_after(QUEUEBM_START* queue_start, WORD object, WORD current, WORD* start, WORD* end,
                     const char* filename, int line) {
  return queueBM_insert_at(qcore::AFTER, queue_start, object, current, start, end, Site{filename, line}, QCORE_HERE);
}

// The hooks keep the default duplicate test, which is always false, so the bitmap alone stops
// repeats. The _nodup forms differ from the plain ones only in their head-check codes.
BOOL __queueBM_before_nodup(QUEUEBM_START* queue_start, WORD object, WORD current, WORD* start, WORD* end,
                            const char* filename, int line) {
  return queueBM_insert_at(qcore::BEFORE_NODUP, queue_start, object, current, start, end, Site{filename, line}, QCORE_HERE);
}

BOOL __queueBM_after_nodup(QUEUEBM_START* queue_start, WORD object, WORD current, WORD* start, WORD* end,
                           const char* filename, int line) {
  return queueBM_insert_at(qcore::AFTER_NODUP, queue_start, object, current, start, end, Site{filename, line}, QCORE_HERE);
}

// With 10, 20, 30 queued and an ascending compare, 25 goes in before 30 and the result is 0xFFFF.
// For 20 the walk stops at the equal node and returns its index, while the bitmap refuses the
// second copy.
WORD queueBM_insert(QUEUEBM_START* queue_start, WORD object, WORD* start, WORD* end, QUEUE_COMPARE_FN compare,
                    const char* filename, int line) {
  const Site caller{filename, line};
  const Site own = QCORE_HERE;
  return qcore::sorted_insert<QUEUE>(
      atp_queue, object, start, end, compare, own, [](const QUEUE& n) { return n.object; },
      [&](WORD current) { queueBM_insert_at(qcore::BEFORE, queue_start, object, current, start, end, caller, own); },
      [&](WORD last) { queueBM_insert_at(qcore::AFTER, queue_start, object, last, start, end, own, own); });
}

// The bit to clear comes from the object stored in the node, so object may be null.
BOOL __unqueueBM(QUEUEBM_START* queue_start, WORD* object, WORD current, WORD* start, WORD* end, const char* filename,
                 int line) {
  return qcore::unqueue<QUEUE>(atp_queue, current, start, end, Site{filename, line}, QCORE_HERE, qcore::log_wanted(),
                               QueueBMGuard::Out(queueBM_members(queue_start), object));
}

// For a caller that already holds the pool's pointer lock and passes its memory as qptr. It writes
// no log line and makes no head check; a null qptr gives a view without nodes, hence a FATAL
// report and FALSE.
BOOL ___unqueueBM(QUEUEBM_START* queue_start, WORD* object, WORD current, WORD* start, WORD* end, QUEUE* qptr,
                  const char*, int) {
  const qcore::Nodes<QUEUE> n = qcore::nodes_of<QUEUE>(atp_queue, qptr);
  return qcore::unqueue_step(n, atp_queue, current, start, end, QCORE_HERE, QueueBMGuard::Out(queueBM_members(queue_start), object));
}

// The node stays taken from the pool until it is linked again or released, but its bit is cleared
// at once.
BOOL queueBM_unlink(QUEUEBM_START* queue_start, WORD* object, WORD current, WORD* start, WORD* end) {
  return qcore::unlink<QUEUE>(atp_queue, current, start, end, QCORE_HERE, QueueBMGuard::Out(queueBM_members(queue_start), object));
}

// Marks the object stored in the node without testing membership first; the count rises only if
// the bit was clear.
BOOL queueBM_link_before(QUEUEBM_START* queue_start, WORD qindex, WORD current, WORD* start, WORD* end) {
  return qcore::link<QUEUE>(atp_queue, qcore::Side::BEFORE, qindex, current, start, end, QCORE_HERE,
                            QueueBMGuard::Join(queueBM_members(queue_start)));
}

BOOL queueBM_link_after(QUEUEBM_START* queue_start, WORD qindex, WORD current, WORD* start, WORD* end) {
  return qcore::link<QUEUE>(atp_queue, qcore::Side::AFTER, qindex, current, start, end, QCORE_HERE,
                            QueueBMGuard::Join(queueBM_members(queue_start)));
}

// Has no head to work on, so bitmap and count stay unchanged.
BOOL queueBM_reinsert(WORD new_node, WORD* start, WORD* end) {
  return qcore::reinsert<QUEUE>(atp_queue, new_node, start, end, QCORE_HERE);
}

// The node must already be out of its chain: neither links nor bitmap are touched here.
void queueBM_release(WORD qindex) { qcore::release<QUEUE>(atp_queue, qindex, QCORE_HERE); }

WORD queueBM_forward(WORD* object, WORD current) {
  // The null head and section are never used, because a step only copies out and never calls left.
  return qcore::step<QUEUE>(atp_queue, current, qcore::Side::AFTER, QueueBMGuard::Out({nullptr, nullptr}, object));
}

WORD queueBM_reverse(WORD* object, WORD current) {
  return qcore::step<QUEUE>(atp_queue, current, qcore::Side::BEFORE, QueueBMGuard::Out({nullptr, nullptr}, object));
}

// Walks the chain from current onward instead of asking the bitmap, so earlier nodes are not
// found.
BOOL queueBM_search(QUEUEBM_START*, WORD* object, WORD current) {
  if (object == nullptr) return FALSE;
  const WORD sought = *object;
  return qcore::search<QUEUE>(atp_queue, current, QCORE_HERE, [sought](const QUEUE& n) { return n.object == sought; });
}

// Covers every chain in the pool, whichever head it belongs to.
BOOL queueBM_dump(const char* str, BOOL verbose) {
  return qcore::dump<QUEUE>(atp_queue, queueBM_dump_map, str, verbose != FALSE);
}
