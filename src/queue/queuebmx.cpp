// Bitmap-guarded queues with a caller-owned bitmap over the 16-bit pool.
#include "queue/queuebmx.h"

#include <cstring>

#include "exec/exec.h"
#include "memory/memmap.h"
#include "queue/queue_guard.h"

CRITICAL_SECTION cs_queueBMX = nullptr;

namespace {

using qcore::Hooks;
using qcore::Site;

qcore::DumpMap queueBMX_dump_map;

// The effective bitmap of one call and its bound. An object not below the bound, or
// a call with no bitmap at all, is reported and then reads or writes no bit, so the
// bitmap is never touched beyond the max_index bits its owner provided.
struct Members {
  QUEUEBMX_START* head;
  BYTE* bitmap;
  Site own;

  BYTE* usable(WORD o) const {
    const bool in_range = o < head->max_index;
    if (!in_range) qcore::internal_fault(own);
    BYTE* b = bitmap ? bitmap : head->bitmap;
    if (b == nullptr) qcore::internal_fault(own);
    return in_range ? b : nullptr;
  }
  bool test(WORD o) const {
    BYTE* b = usable(o);
    if (b == nullptr) return false;
    qcore::SectionLock section(&cs_queueBMX);
    return qcore::bit_test(b, o);
  }
  void mark(WORD o) const {
    if (BYTE* b = usable(o)) {
      qcore::SectionLock section(&cs_queueBMX);
      qcore::bit_set(b, o);
    }
  }
  void clear(WORD o) const {
    if (BYTE* b = usable(o)) {
      qcore::SectionLock section(&cs_queueBMX);
      qcore::bit_clear(b, o);
    }
  }
};

struct QueueBMXIn : Hooks {
  Members m;
  WORD object;
  QueueBMXIn(Members members, WORD o) : m(members), object(o) {}
  bool refuse() const { return m.test(object); }
  bool duplicate(const QUEUE& n) const { return n.object == object; }
  void store(QUEUE& n) const {
    n.object = object;
    m.mark(object);
  }
};

struct QueueBMXOut : Hooks {
  Members m;
  WORD* out;
  QueueBMXOut(Members members, WORD* o) : m(members), out(o) {}
  void copy_out(const QUEUE& n) const {
    if (out) *out = n.object;
  }
  void left(const QUEUE& n) const { m.clear(n.object); }
};

struct Join : Hooks {
  Members m;
  explicit Join(Members members) : m(members) {}
  void joined(const QUEUE& n) const { m.mark(n.object); }
};

struct Copy : Hooks {
  WORD* out;
  explicit Copy(WORD* o) : out(o) {}
  void copy_out(const QUEUE& n) const {
    if (out) *out = n.object;
  }
};

BOOL queueBMX_insert_at(qcore::Form form, QUEUEBMX_START* queue_start, BYTE* bitmap, WORD object, WORD current, WORD* start,
            WORD* end, Site caller, Site own) {
  return qcore::insert<QUEUE>(atp_queue, form, current, start, end, caller, own, qcore::log_wanted(),
                              QueueBMXIn(Members{queue_start, bitmap, own}, object));
}

}  // namespace

void queueBMX_init() {
  _InitializeCriticalSection(&cs_queueBMX, 0, __FILE__, __LINE__);
  exec_set_cs_debug_name(&cs_queueBMX, __FILE__, __LINE__);
}

void queueBMX_setup(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD max_index) {
  queue_start->start = qcore::NONE;
  queue_start->end = qcore::NONE;
  queue_start->max_index = max_index;
  queue_start->bitmap = bitmap;
  // Every byte holding one of the max_index bits: a bound that is not a multiple of
  // 8 still has its last, partial byte cleared.
  if (bitmap) memset(bitmap, 0, (static_cast<size_t>(max_index) + 7) / 8);
}

BOOL queueBMX_queued(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD oi) {
  return Members{queue_start, bitmap, QCORE_HERE}.test(oi) ? TRUE : FALSE;
}

BOOL _queueBMX_before(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD object, WORD current, WORD* start, WORD* end,
                      const char* filename, int line) {
  return queueBMX_insert_at(qcore::BEFORE, queue_start, bitmap, object, current, start, end, Site{filename, line}, QCORE_HERE);
}

BOOL _queueBMX_after(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD object, WORD current, WORD* start, WORD* end,
                     const char* filename, int line) {
  return queueBMX_insert_at(qcore::AFTER, queue_start, bitmap, object, current, start, end, Site{filename, line}, QCORE_HERE);
}

BOOL _queueBMX_before_nodup(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD object, WORD current, WORD* start,
                            WORD* end, const char* filename, int line) {
  return queueBMX_insert_at(qcore::BEFORE_NODUP, queue_start, bitmap, object, current, start, end, Site{filename, line},
                QCORE_HERE);
}

BOOL _queueBMX_after_nodup(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD object, WORD current, WORD* start, WORD* end,
                           const char* filename, int line) {
  return queueBMX_insert_at(qcore::AFTER_NODUP, queue_start, bitmap, object, current, start, end, Site{filename, line}, QCORE_HERE);
}

WORD queueBMX_insert(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD object, WORD* start, WORD* end,
                     QUEUE_COMPARE_FN compare, const char* filename, int line) {
  const Site caller{filename, line};
  const Site own = QCORE_HERE;
  return qcore::sorted_insert<QUEUE>(
      atp_queue, object, start, end, compare, own, [](const QUEUE& n) { return n.object; },
      [&](WORD current) { queueBMX_insert_at(qcore::BEFORE, queue_start, bitmap, object, current, start, end, caller, own); },
      [&](WORD last) { queueBMX_insert_at(qcore::AFTER, queue_start, bitmap, object, last, start, end, own, own); });
}

BOOL _unqueueBMX(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD* object, WORD current, WORD* start, WORD* end,
                 const char* filename, int line) {
  const Site own = QCORE_HERE;
  return qcore::unqueue<QUEUE>(atp_queue, current, start, end, Site{filename, line}, own, qcore::log_wanted(),
                               QueueBMXOut(Members{queue_start, bitmap, own}, object));
}

BOOL __unqueueBMX(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD* object, WORD current, WORD* start, WORD* end,
                  QUEUE* qptr, const char*, int) {
  const Site own = QCORE_HERE;
  const qcore::Nodes<QUEUE> n = qcore::nodes_of<QUEUE>(atp_queue, qptr);
  return qcore::unqueue_step(n, atp_queue, current, start, end, own, QueueBMXOut(Members{queue_start, bitmap, own}, object));
}

BOOL _queueBMX_unlink(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD* object, WORD current, WORD* start, WORD* end) {
  const Site own = QCORE_HERE;
  return qcore::unlink<QUEUE>(atp_queue, current, start, end, own, QueueBMXOut(Members{queue_start, bitmap, own}, object));
}

BOOL queueBMX_link_before(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD qindex, WORD current, WORD* start,
                          WORD* end) {
  const Site own = QCORE_HERE;
  return qcore::link<QUEUE>(atp_queue, qcore::Side::BEFORE, qindex, current, start, end, own,
                            Join(Members{queue_start, bitmap, own}));
}

BOOL queueBMX_link_after(QUEUEBMX_START* queue_start, BYTE* bitmap, WORD qindex, WORD current, WORD* start, WORD* end) {
  const Site own = QCORE_HERE;
  return qcore::link<QUEUE>(atp_queue, qcore::Side::AFTER, qindex, current, start, end, own,
                            Join(Members{queue_start, bitmap, own}));
}

BOOL queueBMX_reinsert(WORD new_node, WORD* start, WORD* end) {
  return qcore::reinsert<QUEUE>(atp_queue, new_node, start, end, QCORE_HERE);
}

void queueBMX_release(WORD qindex) { qcore::release<QUEUE>(atp_queue, qindex, QCORE_HERE); }

WORD queueBMX_forward(WORD* object, WORD current) {
  return qcore::step<QUEUE>(atp_queue, current, qcore::Side::AFTER, Copy(object));
}

WORD queueBMX_reverse(WORD* object, WORD current) {
  return qcore::step<QUEUE>(atp_queue, current, qcore::Side::BEFORE, Copy(object));
}

BOOL queueBMX_search(QUEUEBMX_START*, BYTE*, WORD* object, WORD current) {
  if (object == nullptr) return FALSE;
  const WORD sought = *object;
  return qcore::search<QUEUE>(atp_queue, current, QCORE_HERE, [sought](const QUEUE& n) { return n.object == sought; });
}

BOOL queueBMX_dump(const char* str, BOOL verbose) {
  return qcore::dump<QUEUE>(atp_queue, queueBMX_dump_map, str, verbose != FALSE);
}
