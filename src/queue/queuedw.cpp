// The 32-bit payload queue: nodes of atp_queueDW, its chain move and walk diagnostics.
#include "queue/queuedw.h"

#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "queue/queue_scalar.h"

namespace {

using qcore::Site;
using QueueDWQ = qcore::Scalar<QUEUE_DW>;

constexpr DWORD WALK_REPORT = 1000;  // steps after which every step reports "queue walk too long"

qcore::DumpMap queueDW_dump_map;

Site queueDW_caller(const char* filename, int line) { return Site{filename, line}; }

void walk_step_report(DWORD steps) {
  if (steps > WALK_REPORT) qcore::software_fault("queue walk too long", QCORE_HERE);
}

// The printed walks of _queue_print and _queue_test1. With one_count the step count
// runs on through both walks. Returns forward nodes minus backward nodes.
long print_walks(const char* heading, const char* str, WORD start, WORD end, const char* filename, bool one_count) {
  const char* label = str ? str : "";
  qcore::NodeLock<QUEUE_DW> lock(atp_queueDW);
  const qcore::Nodes<QUEUE_DW>& n = lock.nodes();
  dbg_printf("\n%s %s %d start=%d end=%d ", heading, extract_filename(filename ? filename : ""), __LINE__, start, end);
  long balance = 0;
  DWORD steps = 0;
  dbg_printf("\n%s:forward ", label);
  for (WORD q = start; n.ok(q) && steps < n.count; q = n.next(q)) {
    dbg_printf("%02d>%02d>%02d ", n.prev(q), q, n.next(q));
    ++balance;
    walk_step_report(++steps);
  }
  if (!one_count) steps = 0;
  DWORD backward = 0;
  dbg_printf("\n%s:reverse ", label);
  for (WORD q = end; n.ok(q) && backward < n.count; q = n.prev(q)) {
    dbg_printf("%02d<%02d<%02d ", n.prev(q), q, n.next(q));
    --balance;
    ++backward;
    walk_step_report(++steps);
  }
  return balance;
}

}  // namespace

BOOL _queueDW_before(DWORD object, WORD current, WORD* start, WORD* end, const char* filename, int line) {
  return QueueDWQ::insert(atp_queueDW, qcore::BEFORE, object, current, start, end, queueDW_caller(filename, line), QCORE_HERE);
}

BOOL _queueDW_after(DWORD object, WORD current, WORD* start, WORD* end, const char* filename, int line) {
  return QueueDWQ::insert(atp_queueDW, qcore::AFTER, object, current, start, end, queueDW_caller(filename, line), QCORE_HERE);
}

BOOL _queueDW_before_nodup(DWORD object, WORD current, WORD* start, WORD* end, const char* filename, int line) {
  return QueueDWQ::insert(atp_queueDW, qcore::BEFORE_NODUP, object, current, start, end, queueDW_caller(filename, line), QCORE_HERE);
}

BOOL _queueDW_after_nodup(DWORD object, WORD current, WORD* start, WORD* end, const char* filename, int line) {
  return QueueDWQ::insert(atp_queueDW, qcore::AFTER_NODUP, object, current, start, end, queueDW_caller(filename, line), QCORE_HERE);
}

WORD queueDW_insert(DWORD object, WORD* start, WORD* end, QUEUE_COMPARE_FN compare, const char* filename, int line) {
  return QueueDWQ::sorted(atp_queueDW, object, start, end, compare, queueDW_caller(filename, line), QCORE_HERE);
}

BOOL _unqueueDW(DWORD* object, WORD current, WORD* start, WORD* end, const char* filename, int line) {
  return QueueDWQ::unqueue(atp_queueDW, object, current, start, end, queueDW_caller(filename, line), QCORE_HERE);
}

BOOL __unqueueDW(DWORD* object, WORD current, WORD* start, WORD* end, QUEUE_DW* qptr, const char*, int) {
  return QueueDWQ::unqueue_locked(atp_queueDW, object, current, start, end, qptr, QCORE_HERE);
}

BOOL queueDW_unlink(DWORD* object, WORD current, WORD* start, WORD* end) {
  return QueueDWQ::unlink(atp_queueDW, object, current, start, end, QCORE_HERE);
}

BOOL queueDW_link_before(WORD qindex, WORD current, WORD* start, WORD* end) {
  return QueueDWQ::link(atp_queueDW, qcore::Side::BEFORE, qindex, current, start, end, QCORE_HERE);
}

BOOL queueDW_link_after(WORD qindex, WORD current, WORD* start, WORD* end) {
  return QueueDWQ::link(atp_queueDW, qcore::Side::AFTER, qindex, current, start, end, QCORE_HERE);
}

BOOL queueDW_reinsert(WORD new_node, WORD* start, WORD* end) {
  return qcore::reinsert<QUEUE_DW>(atp_queueDW, new_node, start, end, QCORE_HERE);
}

void queueDW_release(WORD qindex) { qcore::release<QUEUE_DW>(atp_queueDW, qindex, QCORE_HERE); }

WORD queueDW_forward(DWORD* object, WORD current) { return QueueDWQ::step(atp_queueDW, object, current, qcore::Side::AFTER); }

WORD queueDW_reverse(DWORD* object, WORD current) { return QueueDWQ::step(atp_queueDW, object, current, qcore::Side::BEFORE); }

BOOL queueDW_search(DWORD* object, WORD current) { return QueueDWQ::search(atp_queueDW, object, current, QCORE_HERE); }

BOOL queueDW_dump(const char* str, BOOL verbose) {
  return qcore::dump<QUEUE_DW>(atp_queueDW, queueDW_dump_map, str, verbose != FALSE);
}

BOOL _queue_append_after(WORD dst_item, WORD src_item, WORD* dst_start, WORD* dst_end, WORD* src_start, WORD* src_end) {
  return qcore::append_after<QUEUE_DW>(atp_queueDW, dst_item, src_item, dst_start, dst_end, src_start, src_end,
                                       QCORE_HERE);
}

BOOL _queue_index_search(const char*, WORD qindex, WORD start, WORD end, const char*, int) {
  qcore::NodeLock<QUEUE_DW> lock(atp_queueDW);
  const qcore::Nodes<QUEUE_DW>& n = lock.nodes();
  bool forward = false;
  DWORD steps = 0;
  for (WORD q = start; n.ok(q) && steps < n.count; q = n.next(q)) {
    walk_step_report(++steps);
    if (q == qindex) {
      forward = true;
      break;
    }
  }
  bool backward = false;
  steps = 0;
  for (WORD q = end; n.ok(q) && steps < n.count; q = n.prev(q)) {
    walk_step_report(++steps);
    if (q == qindex) {
      backward = true;
      break;
    }
  }
  if (forward != backward) qcore::internal_fault(QCORE_HERE);
  return forward || backward ? TRUE : FALSE;
}

void _queue_print(const char* str, WORD start, WORD end, const char* filename, int) {
  print_walks("_queue_print", str, start, end, filename, false);
}

BOOL _queue_test1(const char* str, WORD start, WORD end, const char* filename, int line) {
  if (print_walks("_queue_test1", str, start, end, filename, true) == 0) return TRUE;
  _report_error(RPT_FATAL, "queue linked list corrupted", filename, line, TRUE, FALSE);
  return FALSE;
}
