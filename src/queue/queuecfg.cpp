// Configuration-text queues: nodes of atp_queueCFGBUF carrying a text and four words.
#include "queue/queuecfg.h"

#include <algorithm>
#include <cstring>

#include "memory/memmap.h"
#include "queue/queue_core.h"

namespace {

using qcore::Hooks;
using qcore::Site;

qcore::DumpMap queueCFGBUF_dump_map;

struct QueueCFGBUFIn : Hooks {
  WORD mtype;
  const char* message;
  WORD length;
  WORD source;
  WORD action;
  void store(QUEUE_CFGBUF& n) const {
    const WORD stored = message ? std::min(length, CFGBUF_TEXT_SIZE) : 0;
    if (stored > 0) memcpy(n.object.message, message, stored);
    n.object.message[stored] = '\0';
    n.object.source = source;
    n.object.mtype = mtype;
    n.object.action = action;
    n.object.length = stored;
  }
};

struct QueueCFGBUFOut : Hooks {
  WORD* mtype;
  char* message;
  WORD length;
  WORD* copied;
  WORD* source;
  WORD* action;
  void copy_out(const QUEUE_CFGBUF& n) const {
    // The stored length of a healthy node never passes the text size; clipped so a
    // damaged one cannot make the copy read past the node.
    const WORD stored = std::min(n.object.length, CFGBUF_TEXT_SIZE);
    WORD done = 0;
    if (message != nullptr && length >= stored) {
      memcpy(message, n.object.message, stored);
      done = stored;
    }
    if (copied) *copied = done;
    if (source) *source = n.object.source;
    if (mtype) *mtype = n.object.mtype;
    if (action) *action = n.object.action;
  }
};

BOOL queueCFGBUF_insert_at(qcore::Form form, WORD mtype, const char* message, WORD length, WORD source, WORD action, WORD current,
            WORD* start, WORD* end, Site caller) {
  QueueCFGBUFIn in;
  in.mtype = mtype;
  in.message = message;
  in.length = length;
  in.source = source;
  in.action = action;
  return qcore::insert<QUEUE_CFGBUF>(atp_queueCFGBUF, form, current, start, end, caller, QCORE_HERE,
                                     qcore::log_wanted(), in);
}

QueueCFGBUFOut out_to(WORD* mtype, char* message, WORD length, WORD* copied, WORD* source, WORD* action) {
  QueueCFGBUFOut out;
  out.mtype = mtype;
  out.message = message;
  out.length = length;
  out.copied = copied;
  out.source = source;
  out.action = action;
  return out;
}

}  // namespace

BOOL _queueCFGBUF_before(WORD mtype, const char* message, WORD length, WORD source, WORD action, WORD current,
                         WORD* start, WORD* end, const char* filename, int line) {
  return queueCFGBUF_insert_at(qcore::BEFORE, mtype, message, length, source, action, current, start, end, Site{filename, line});
}

BOOL _queueCFGBUF_after(WORD mtype, const char* message, WORD length, WORD source, WORD action, WORD current,
                        WORD* start, WORD* end, const char* filename, int line) {
  return queueCFGBUF_insert_at(qcore::AFTER, mtype, message, length, source, action, current, start, end, Site{filename, line});
}

// No duplicate test: the _nodup forms differ only in their head-check codes.
BOOL _queueCFGBUF_before_nodup(WORD mtype, const char* message, WORD length, WORD source, WORD action, WORD current,
                               WORD* start, WORD* end, const char* filename, int line) {
  return queueCFGBUF_insert_at(qcore::BEFORE_NODUP, mtype, message, length, source, action, current, start, end, Site{filename, line});
}

BOOL _queueCFGBUF_after_nodup(WORD mtype, const char* message, WORD length, WORD source, WORD action, WORD current,
                              WORD* start, WORD* end, const char* filename, int line) {
  return queueCFGBUF_insert_at(qcore::AFTER_NODUP, mtype, message, length, source, action, current, start, end, Site{filename, line});
}

BOOL _unqueueCFGBUF(WORD* mtype, char* message, WORD length, WORD* copied, WORD* source, WORD* action, WORD current,
                    WORD* start, WORD* end, const char* filename, int line) {
  return qcore::unqueue<QUEUE_CFGBUF>(atp_queueCFGBUF, current, start, end, Site{filename, line}, QCORE_HERE,
                                      qcore::log_wanted(), out_to(mtype, message, length, copied, source, action));
}

BOOL queueCFGBUF_unlink(WORD* mtype, char* message, WORD length, WORD* copied, WORD* source, WORD* action, WORD current,
                        WORD* start, WORD* end) {
  return qcore::unlink<QUEUE_CFGBUF>(atp_queueCFGBUF, current, start, end, QCORE_HERE,
                                     out_to(mtype, message, length, copied, source, action));
}

BOOL queueCFGBUF_link_before(WORD qindex, WORD current, WORD* start, WORD* end) {
  return qcore::link<QUEUE_CFGBUF>(atp_queueCFGBUF, qcore::Side::BEFORE, qindex, current, start, end, QCORE_HERE,
                                   Hooks{});
}

BOOL queueCFGBUF_link_after(WORD qindex, WORD current, WORD* start, WORD* end) {
  return qcore::link<QUEUE_CFGBUF>(atp_queueCFGBUF, qcore::Side::AFTER, qindex, current, start, end, QCORE_HERE,
                                   Hooks{});
}

WORD queueCFGBUF_forward(WORD* mtype, char* message, WORD length, WORD* copied, WORD* source, WORD* action,
                         WORD current) {
  return qcore::step<QUEUE_CFGBUF>(atp_queueCFGBUF, current, qcore::Side::AFTER,
                                   out_to(mtype, message, length, copied, source, action));
}

WORD queueCFGBUF_reverse(WORD* mtype, char* message, WORD length, WORD* copied, WORD* source, WORD* action,
                         WORD current) {
  return qcore::step<QUEUE_CFGBUF>(atp_queueCFGBUF, current, qcore::Side::BEFORE,
                                   out_to(mtype, message, length, copied, source, action));
}

BOOL queueCFGBUF_reinsert(WORD new_node, WORD* start, WORD* end) {
  return qcore::reinsert<QUEUE_CFGBUF>(atp_queueCFGBUF, new_node, start, end, QCORE_HERE);
}

void queueCFGBUF_release(WORD qindex) { qcore::release<QUEUE_CFGBUF>(atp_queueCFGBUF, qindex, QCORE_HERE); }

BOOL queueCFGBUF_dump(const char* str, BOOL verbose) {
  return qcore::dump<QUEUE_CFGBUF>(atp_queueCFGBUF, queueCFGBUF_dump_map, str, verbose != FALSE);
}

BOOL queueCFGBUF_search(WORD*, char*, WORD, WORD*, WORD*, WORD*, WORD current) {
  return qcore::search<QUEUE_CFGBUF>(atp_queueCFGBUF, current, QCORE_HERE, [](const QUEUE_CFGBUF&) { return false; });
}
