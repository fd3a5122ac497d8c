// Tally queues: nodes of atp_queueTally carrying a caller's tally entry.
#include "queue/queuetly.h"

#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "queue/queue_core.h"

namespace {

using qcore::Hooks;
using qcore::Site;

constexpr int DEBUG_FLAG_QUEUE_MONITOR = 48;  // "0 - queue monitor"
constexpr int DEBUG_FLAG_TALLY_QUEUE = 114;   // "2 - Debug Tq Startup"
// These are bit masks and not levels: a verbosity of 3 satisfies both, and 2 does not include 1.
constexpr WORD VERBOSITY_1 = 1;
constexpr WORD VERBOSITY_2 = 2;

qcore::DumpMap queueTally_dump_map;

// Flag 48 or 114 with verbosity bit 2; with `also_bit1`, flag 48 with bit 1 too.
bool log_wanted(bool also_bit1) {
  const bool bit2 = (debug_output_verbosity & VERBOSITY_2) != 0;
  const bool bit1 = (debug_output_verbosity & VERBOSITY_1) != 0;
  // With flag 48 set and verbosity 1, the result is true only if also_bit1 was asked for. With
  // flag 114 alone and verbosity 1 it is false either way, because that flag counts with bit 2
  // only.
  return ((debug_flag[DEBUG_FLAG_QUEUE_MONITOR] || debug_flag[DEBUG_FLAG_TALLY_QUEUE]) && bit2) ||
         (also_bit1 && debug_flag[DEBUG_FLAG_QUEUE_MONITOR] && bit1);
}

// Payload hook for the inserts. It holds a pointer to the caller's entry, which must outlive the
// insert, and the site to name if that entry is null.
struct QueueTallyIn : Hooks {
  const TALLY_QUEUE* entry;
  Site own;
  QueueTallyIn(const TALLY_QUEUE* e, Site s) : entry(e), own(s) {}
  // store and log_extra dereference entry without a test of their own. They depend on this check
  // having turned a null entry away first, so it must not be dropped or moved behind them.
  bool refuse() const {
    if (entry != nullptr) return false;
    qcore::internal_fault(own);
    return true;
  }
  void store(QUEUE_TALLY& n) const { n.object = *entry; }
  // The type is printed in decimal and the index in hexadecimal, so index 26 appears as 1a.
  void log_extra() const { dbg_printf("type=%d idx=%x ", entry->type, static_cast<unsigned>(entry->index)); }
};

struct QueueTallyOut : Hooks {
  TALLY_QUEUE* out;
  explicit QueueTallyOut(TALLY_QUEUE* o) : out(o) {}
  void copy_out(const QUEUE_TALLY& n) const {
    // A null out is allowed and lets a caller remove or step over an entry without receiving it.
    if (out) *out = n.object;
  }
};

BOOL queueTally_insert_at(qcore::Form form, bool also_bit1, TALLY_QUEUE* object, WORD current, WORD* start, WORD* end, Site caller) {
  // The site is taken once and shared, so a report from the insert and one from the null-entry
  // check name the same place.
  const Site own = QCORE_HERE;
  return qcore::insert<QUEUE_TALLY>(atp_queueTally, form, current, start, end, caller, own, log_wanted(also_bit1),
                                    QueueTallyIn(object, own));
}

}  // namespace

BOOL _queueTally_before(TALLY_QUEUE* object, WORD current, WORD* start, WORD* end, const char* filename, int line) {
  return queueTally_insert_at(qcore::BEFORE, false, object, current, start, end, Site{filename, line});
}

BOOL _queueTally_after(TALLY_QUEUE* object, WORD current, WORD* start, WORD* end, const char* filename, int line) {
  // This is the one insert that passes true, which makes it log with flag 48 at verbosity bit 1 as
  // well; the other three need bit 2.
  return queueTally_insert_at(qcore::AFTER, true, object, current, start, end, Site{filename, line});
}

// The tally inserts make no duplicate test: the _nodup forms differ only in their
// head-check codes.
BOOL _queueTally_before_nodup(TALLY_QUEUE* object, WORD current, WORD* start, WORD* end, const char* filename,
                              int line) {
  return queueTally_insert_at(qcore::BEFORE_NODUP, false, object, current, start, end, Site{filename, line});
}

BOOL _queueTally_after_nodup(TALLY_QUEUE* object, WORD current, WORD* start, WORD* end, const char* filename,
                             int line) {
  return queueTally_insert_at(qcore::AFTER_NODUP, false, object, current, start, end, Site{filename, line});
}

BOOL _unqueueTally(TALLY_QUEUE* object, WORD current, WORD* start, WORD* end, const char* filename, int line) {
  return qcore::unqueue<QUEUE_TALLY>(atp_queueTally, current, start, end, Site{filename, line}, QCORE_HERE,
                                     log_wanted(true), QueueTallyOut(object));
}

BOOL __unqueueTally(TALLY_QUEUE* object, WORD current, WORD* start, WORD* end, QUEUE_TALLY* qptr, const char*, int) {
  // The view comes from the caller's qptr and no lock is taken here. No log switch is passed
  // either, so the lines that _unqueueTally can ask for are not requested on this path.
  const qcore::Nodes<QUEUE_TALLY> n = qcore::nodes_of<QUEUE_TALLY>(atp_queueTally, qptr);
  return qcore::unqueue_step(n, atp_queueTally, current, start, end, QCORE_HERE, QueueTallyOut(object));
}

BOOL queueTally_unlink(TALLY_QUEUE* object, WORD current, WORD* start, WORD* end) {
  return qcore::unlink<QUEUE_TALLY>(atp_queueTally, current, start, end, QCORE_HERE, QueueTallyOut(object));
}

BOOL queueTally_link_before(WORD qindex, WORD current, WORD* start, WORD* end) {
  return qcore::link<QUEUE_TALLY>(atp_queueTally, qcore::Side::BEFORE, qindex, current, start, end, QCORE_HERE,
                                  Hooks{});
}

BOOL queueTally_link_after(WORD qindex, WORD current, WORD* start, WORD* end) {
  return qcore::link<QUEUE_TALLY>(atp_queueTally, qcore::Side::AFTER, qindex, current, start, end, QCORE_HERE, Hooks{});
}

BOOL queueTally_reinsert(WORD new_node, WORD* start, WORD* end) {
  return qcore::reinsert<QUEUE_TALLY>(atp_queueTally, new_node, start, end, QCORE_HERE);
}

void queueTally_release(WORD qindex) { qcore::release<QUEUE_TALLY>(atp_queueTally, qindex, QCORE_HERE); }

WORD queueTally_forward(TALLY_QUEUE* object, WORD current) {
  return qcore::step<QUEUE_TALLY>(atp_queueTally, current, qcore::Side::AFTER, QueueTallyOut(object));
}

WORD queueTally_reverse(TALLY_QUEUE* object, WORD current) {
  return qcore::step<QUEUE_TALLY>(atp_queueTally, current, qcore::Side::BEFORE, QueueTallyOut(object));
}

BOOL queueTally_search(TALLY_QUEUE* object, WORD current) {
  // A null object returns before the pool is touched.
  if (object == nullptr) return FALSE;
  // Type and index are copied out first, so the predicate works on its own values and the caller's
  // entry is read just once.
  const TALLY_OBJECT_TYPE type = object->type;
  const DEVIDX index = object->index;
  return qcore::search<QUEUE_TALLY>(atp_queueTally, current, QCORE_HERE, [type, index](const QUEUE_TALLY& n) {
    // An index is a number within its kind, so both fields must agree: router input 5 and router
    // output 5 are different entries.
    return n.object.type == type && n.object.index == index;
  });
}

BOOL queueTally_dump(const char* str, BOOL verbose) {
  return qcore::dump<QUEUE_TALLY>(atp_queueTally, queueTally_dump_map, str, verbose != FALSE);
}

// A caller that searches for an entry and then inserts it can hold this lock across both calls, so
// that no other task queues the same entry in between. Each call needs a matching
// queueTally_unlockw.
void queueTally_lockw() { _array_lockw(atp_queueTally, __FILE__, __LINE__); }

void queueTally_unlockw() { _array_unlockw(atp_queueTally, __FILE__, __LINE__); }
