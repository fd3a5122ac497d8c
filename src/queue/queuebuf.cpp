// Buffer queues: typed messages in the nodes of the message pool, without a time stamp.
#include "queue/queuebuf.h"

#include "memory/memmap.h"
#include "queue/queue_body.h"

namespace {

using qcore::Site;
using B = qcore::Body<QUEUE_MSG, MESSAGE_BODY_SIZE, false, true>;

// The buffer dump walks the message pool with a visited-node map of its own.
qcore::DumpMap queueBuf_dump_map;

BOOL queueBuf_insert_at(qcore::Form form, WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
            Site caller) {
  return qcore::insert<QUEUE_MSG>(atp_queueMSG, form, current, start, end, caller, QCORE_HERE, qcore::log_wanted(),
                                  B::In(type, message, message_length));
}

}  // namespace

BOOL _queueBuf_before(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                      const char* filename, int line) {
  return queueBuf_insert_at(qcore::BEFORE, type, message, message_length, current, start, end, Site{filename, line});
}

BOOL _queueBuf_after(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                     const char* filename, int line) {
  return queueBuf_insert_at(qcore::AFTER, type, message, message_length, current, start, end, Site{filename, line});
}

BOOL _queueBuf_before_nodup(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                            const char* filename, int line) {
  return queueBuf_insert_at(qcore::BEFORE_NODUP, type, message, message_length, current, start, end, Site{filename, line});
}

BOOL _queueBuf_after_nodup(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                           const char* filename, int line) {
  return queueBuf_insert_at(qcore::AFTER_NODUP, type, message, message_length, current, start, end, Site{filename, line});
}

WORD _unqueueBuf(WORD* type, BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                 const char* filename, int line) {
  const BOOL taken = qcore::unqueue<QUEUE_MSG>(atp_queueMSG, current, start, end, Site{filename, line}, QCORE_HERE,
                                               qcore::log_wanted(), B::Out(type, message, message_length));
  return static_cast<WORD>(taken);
}

BOOL queueBuf_unlink(WORD* type, BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end) {
  return qcore::unlink<QUEUE_MSG>(atp_queueMSG, current, start, end, QCORE_HERE, B::Out(type, message, message_length));
}

BOOL queueBuf_link_before(WORD qindex, WORD current, WORD* start, WORD* end) {
  return qcore::link<QUEUE_MSG>(atp_queueMSG, qcore::Side::BEFORE, qindex, current, start, end, QCORE_HERE,
                                qcore::Hooks{});
}

BOOL queueBuf_link_after(WORD qindex, WORD current, WORD* start, WORD* end) {
  return qcore::link<QUEUE_MSG>(atp_queueMSG, qcore::Side::AFTER, qindex, current, start, end, QCORE_HERE,
                                qcore::Hooks{});
}

BOOL queueBuf_reinsert(WORD new_node, WORD* start, WORD* end) {
  return qcore::reinsert<QUEUE_MSG>(atp_queueMSG, new_node, start, end, QCORE_HERE);
}

void queueBuf_release(WORD qindex) { qcore::release<QUEUE_MSG>(atp_queueMSG, qindex, QCORE_HERE); }

WORD queueBuf_forward(WORD* type, BYTE* message, WORD message_length, WORD current) {
  return qcore::step<QUEUE_MSG>(atp_queueMSG, current, qcore::Side::AFTER, B::Out(type, message, message_length));
}

WORD queueBuf_reverse(WORD* type, BYTE* message, WORD message_length, WORD current) {
  return qcore::step<QUEUE_MSG>(atp_queueMSG, current, qcore::Side::BEFORE, B::Out(type, message, message_length));
}

BOOL queueBuf_search(WORD* type, const BYTE* message, WORD message_length, WORD current) {
  return B::search(atp_queueMSG, type, message, message_length, current, QCORE_HERE);
}

BOOL queueBuf_dump(const char* str, BOOL verbose) {
  return qcore::dump<QUEUE_MSG>(atp_queueMSG, queueBuf_dump_map, str, verbose != FALSE);
}
