// Event queues: nodes of atp_queueEvent carrying a type, a body of up to 80 bytes and
// its length; and the global queue lock.
#include "queue/queueevt.h"

#include "memory/memmap.h"
#include "queue/queue_body.h"

namespace {

using qcore::Site;
using QueueEventB = qcore::Body<QUEUE_EVENT, EVENT_BODY_SIZE, false, false>;

qcore::DumpMap queueEvent_dump_map;

BOOL queueEvent_insert_at(qcore::Form form, WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
            Site caller) {
  return qcore::insert<QUEUE_EVENT>(atp_queueEvent, form, current, start, end, caller, QCORE_HERE, qcore::log_wanted(),
                                    QueueEventB::In(type, message, message_length));
}

}  // namespace

BOOL _queueEvent_before(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                        const char* filename, int line) {
  return queueEvent_insert_at(qcore::BEFORE, type, message, message_length, current, start, end, Site{filename, line});
}

BOOL _queueEvent_after(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                       const char* filename, int line) {
  return queueEvent_insert_at(qcore::AFTER, type, message, message_length, current, start, end, Site{filename, line});
}

BOOL _queueEvent_before_nodup(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                              const char* filename, int line) {
  return queueEvent_insert_at(qcore::BEFORE_NODUP, type, message, message_length, current, start, end, Site{filename, line});
}

BOOL _queueEvent_after_nodup(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                             const char* filename, int line) {
  return queueEvent_insert_at(qcore::AFTER_NODUP, type, message, message_length, current, start, end, Site{filename, line});
}

BOOL _unqueueEvent(WORD* type, BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                   const char* filename, int line) {
  return qcore::unqueue<QUEUE_EVENT>(atp_queueEvent, current, start, end, Site{filename, line}, QCORE_HERE,
                                     qcore::log_wanted(), QueueEventB::Out(type, message, message_length));
}

BOOL __unqueueEvent(WORD* type, BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                    QUEUE_EVENT* qptr, const char*, int) {
  const qcore::Nodes<QUEUE_EVENT> n = qcore::nodes_of<QUEUE_EVENT>(atp_queueEvent, qptr);
  return qcore::unqueue_step(n, atp_queueEvent, current, start, end, QCORE_HERE, QueueEventB::Out(type, message, message_length));
}

BOOL queueEvent_unlink(WORD* type, BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end) {
  return qcore::unlink<QUEUE_EVENT>(atp_queueEvent, current, start, end, QCORE_HERE,
                                    QueueEventB::Out(type, message, message_length));
}

BOOL queueEvent_link_before(WORD qindex, WORD current, WORD* start, WORD* end) {
  return qcore::link<QUEUE_EVENT>(atp_queueEvent, qcore::Side::BEFORE, qindex, current, start, end, QCORE_HERE,
                                  qcore::Hooks{});
}

BOOL queueEvent_link_after(WORD qindex, WORD current, WORD* start, WORD* end) {
  return qcore::link<QUEUE_EVENT>(atp_queueEvent, qcore::Side::AFTER, qindex, current, start, end, QCORE_HERE,
                                  qcore::Hooks{});
}

BOOL queueEvent_reinsert(WORD new_node, WORD* start, WORD* end) {
  return qcore::reinsert<QUEUE_EVENT>(atp_queueEvent, new_node, start, end, QCORE_HERE);
}

void queueEvent_release(WORD qindex) { qcore::release<QUEUE_EVENT>(atp_queueEvent, qindex, QCORE_HERE); }

WORD queueEvent_forward(WORD* type, BYTE* message, WORD message_length, WORD current) {
  return qcore::step<QUEUE_EVENT>(atp_queueEvent, current, qcore::Side::AFTER, QueueEventB::Out(type, message, message_length));
}

WORD queueEvent_reverse(WORD* type, BYTE* message, WORD message_length, WORD current) {
  return qcore::step<QUEUE_EVENT>(atp_queueEvent, current, qcore::Side::BEFORE, QueueEventB::Out(type, message, message_length));
}

BOOL queueEvent_search(WORD* type, const BYTE* message, WORD message_length, WORD current) {
  return QueueEventB::search(atp_queueEvent, type, message, message_length, current, QCORE_HERE);
}

BOOL queueEvent_dump(const char* str, BOOL verbose) {
  return qcore::dump<QUEUE_EVENT>(atp_queueEvent, queueEvent_dump_map, str, verbose != FALSE);
}

void queueEvent_lockw() { _array_lockw(atp_queueEvent, __FILE__, __LINE__); }

void queueEvent_unlockw() { _array_unlockw(atp_queueEvent, __FILE__, __LINE__); }

void _queue_lock() { _array_lockw(atp_queueEvent, __FILE__, __LINE__); }

void _queue_unlock() { _array_unlockw(atp_queueEvent, __FILE__, __LINE__); }

void queue_event_set_object(WORD type, const BYTE* message, WORD message_length, QUEUE_EVENT* qptr, int qdx) {
  const qcore::Nodes<QUEUE_EVENT> n = qcore::nodes_of<QUEUE_EVENT>(atp_queueEvent, qptr);
  if (qdx < 0 || qdx > 0xFFFF) return;
  if (QUEUE_EVENT* node = n.at(static_cast<WORD>(qdx))) QueueEventB::In(type, message, message_length).store(*node);
}

void queue_event_get_object(WORD* type, BYTE* message, WORD message_length, QUEUE_EVENT* qptr, int qdx) {
  const qcore::Nodes<QUEUE_EVENT> n = qcore::nodes_of<QUEUE_EVENT>(atp_queueEvent, qptr);
  if (qdx < 0 || qdx > 0xFFFF) return;
  if (const QUEUE_EVENT* node = n.at(static_cast<WORD>(qdx))) QueueEventB::Out(type, message, message_length).copy_out(*node);
}
