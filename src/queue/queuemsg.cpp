// Message queues: nodes of atp_queueMSG carrying a type, a body, its length and the
// queue time stamp.
#include "queue/queuemsg.h"

#include "exec/exec.h"
#include "memory/memmap.h"
#include "queue/queue_body.h"

namespace {

using qcore::Site;
using QueueMSGB = qcore::Body<QUEUE_MSG, MESSAGE_BODY_SIZE, true, false>;

qcore::DumpMap queueMSG_dump_map;

// The four public inserts end here and differ in nothing but the form they pass. Two sites go
// along: caller, made from the filename and line given to the public function, and QCORE_HERE for
// this place. The log switch is evaluated afresh on each call.
BOOL queueMSG_insert_at(qcore::Form form, WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
            Site caller) {
  return qcore::insert<QUEUE_MSG>(atp_queueMSG, form, current, start, end, caller, QCORE_HERE, qcore::log_wanted(),
                                  QueueMSGB::In(type, message, message_length));
}

}  // namespace

BOOL _queueMSG_before(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                      const char* filename, int line) {
  return queueMSG_insert_at(qcore::BEFORE, type, message, message_length, current, start, end, Site{filename, line});
}

BOOL _queueMSG_after(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                     const char* filename, int line) {
  return queueMSG_insert_at(qcore::AFTER, type, message, message_length, current, start, end, Site{filename, line});
}

BOOL _queueMSG_before_nodup(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                            const char* filename, int line) {
  return queueMSG_insert_at(qcore::BEFORE_NODUP, type, message, message_length, current, start, end, Site{filename, line});
}

BOOL _queueMSG_after_nodup(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                           const char* filename, int line) {
  return queueMSG_insert_at(qcore::AFTER_NODUP, type, message, message_length, current, start, end, Site{filename, line});
}

BOOL _unqueueMSG(WORD* type, BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                 const char* filename, int line) {
  // message_length goes in by value, so the caller is not told how long the stored body was. It
  // has to size its buffer and its request from what it knows of the message type.
  return qcore::unqueue<QUEUE_MSG>(atp_queueMSG, current, start, end, Site{filename, line}, QCORE_HERE,
                                   qcore::log_wanted(), QueueMSGB::Out(type, message, message_length));
}

BOOL __unqueueMSG(WORD* type, BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end, QUEUE_MSG* qptr,
                  const char*, int) {
  // The node view is built from the caller's qptr and no NodeLock is made here, unlike in
  // queueMSG_expire. The unnamed filename and line go unused, so the step is given QCORE_HERE as
  // its site.
  const qcore::Nodes<QUEUE_MSG> n = qcore::nodes_of<QUEUE_MSG>(atp_queueMSG, qptr);
  return qcore::unqueue_step(n, atp_queueMSG, current, start, end, QCORE_HERE, QueueMSGB::Out(type, message, message_length));
}

BOOL queueMSG_expire(WORD* type, BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                     LONG timeout) {
  // The lock lives until the function returns, so the age test and the removal see the same node.
  // With a separate lock for each, another task could take the node out in between and a different
  // message might be removed.
  qcore::NodeLock<QUEUE_MSG> lock(atp_queueMSG);
  const QUEUE_MSG* node = lock.nodes().at(current);
  if (node == nullptr) return FALSE;
  // With a timeout of 500, an age of 500 stays queued and 501 goes on to the removal. Both FALSE
  // returns leave *type and the message buffer untouched, and a caller cannot tell a missing node
  // from one still waiting.
  if (exec_elapsed_check(node->object.gtick) <= timeout) return FALSE;
  return qcore::unqueue_step(lock.nodes(), atp_queueMSG, current, start, end, QCORE_HERE,
                             QueueMSGB::Out(type, message, message_length));
}

BOOL queueMSG_unlink(WORD* type, BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end) {
  // After a successful unlink the caller owns the node through its index. If it neither links,
  // reinserts nor releases that index, the pool is one node short from then on.
  return qcore::unlink<QUEUE_MSG>(atp_queueMSG, current, start, end, QCORE_HERE, QueueMSGB::Out(type, message, message_length));
}

BOOL queueMSG_link_before(WORD qindex, WORD current, WORD* start, WORD* end) {
  // The plain Hooks object brings no payload: the node being linked already holds its message, so
  // there is nothing to store.
  return qcore::link<QUEUE_MSG>(atp_queueMSG, qcore::Side::BEFORE, qindex, current, start, end, QCORE_HERE,
                                qcore::Hooks{});
}

BOOL queueMSG_link_after(WORD qindex, WORD current, WORD* start, WORD* end) {
  return qcore::link<QUEUE_MSG>(atp_queueMSG, qcore::Side::AFTER, qindex, current, start, end, QCORE_HERE,
                                qcore::Hooks{});
}

BOOL queueMSG_reinsert(WORD new_node, WORD* start, WORD* end) {
  return qcore::reinsert<QUEUE_MSG>(atp_queueMSG, new_node, start, end, QCORE_HERE);
}

void queueMSG_release(WORD qindex) { qcore::release<QUEUE_MSG>(atp_queueMSG, qindex, QCORE_HERE); }

WORD queueMSG_forward(WORD* type, BYTE* message, WORD message_length, WORD current) {
  return qcore::step<QUEUE_MSG>(atp_queueMSG, current, qcore::Side::AFTER, QueueMSGB::Out(type, message, message_length));
}

WORD queueMSG_reverse(WORD* type, BYTE* message, WORD message_length, WORD current) {
  return qcore::step<QUEUE_MSG>(atp_queueMSG, current, qcore::Side::BEFORE, QueueMSGB::Out(type, message, message_length));
}

BOOL queueMSG_search(WORD* type, const BYTE* message, WORD message_length, WORD current) {
  return QueueMSGB::search(atp_queueMSG, type, message, message_length, current, QCORE_HERE);
}

BOOL queueMSG_dump(const char* str, BOOL verbose) {
  // Comparing with FALSE turns the BOOL into a real bool, so a nonzero value other than TRUE also
  // asks for the verbose form.
  return qcore::dump<QUEUE_MSG>(atp_queueMSG, queueMSG_dump_map, str, verbose != FALSE);
}
