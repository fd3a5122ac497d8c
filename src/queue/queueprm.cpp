// Parameter queues: nodes of atp_queuePRMBUF carrying a record of up to 32 bytes.
#include "queue/queueprm.h"

#include <algorithm>
#include <cstring>

#include "memory/memmap.h"
#include "queue/queue_core.h"

namespace {

using qcore::Hooks;
using qcore::Site;

qcore::DumpMap queuePRMBUF_dump_map;

// Payload hook for the inserts. It keeps the caller's pointer and not the bytes, so the record
// must stay valid until the insert returns.
struct QueuePRMBUFIn : Hooks {
  const DWORD* message;
  WORD length;
  QueuePRMBUFIn(const DWORD* m, WORD l) : message(m), length(l) {}
  void store(QUEUE_PRMBUF& n) const {
    // A length of 12 stores 12 bytes and a length of 40 stores 32. A null message stores 0
    // whatever length says, which also keeps a null pointer away from memcpy.
    const WORD stored = message ? std::min(length, PRMBUF_BYTES) : 0;
    if (stored > 0) memcpy(n.object.message, message, stored);
    // The length is written even when no bytes are, because the rest of the array is left as it
    // was. Readers can tell valid bytes from leftovers by this field alone.
    n.object.length = stored;
  }
};

// Payload hook for removal, unlink and the walks. Here length is the size of the caller's buffer
// in bytes, although the buffer is typed as DWORD: eight words are 32.
struct QueuePRMBUFOut : Hooks {
  DWORD* message;
  WORD length;
  QueuePRMBUFOut(DWORD* m, WORD l) : message(m), length(l) {}
  void copy_out(const QUEUE_PRMBUF& n) const {
    const WORD stored = std::min(n.object.length, PRMBUF_BYTES);
    // With 12 bytes stored, a buffer of 8 receives nothing, while one of 16 receives 12 and keeps
    // its last 4 bytes unchanged. The hook returns no result, so the caller is not told that a
    // copy was skipped.
    if (message != nullptr && length >= stored) memcpy(message, n.object.message, stored);
  }
};

BOOL queuePRMBUF_insert_at(qcore::Form form, const DWORD* message, WORD length, WORD current, WORD* start, WORD* end, Site caller) {
  return qcore::insert<QUEUE_PRMBUF>(atp_queuePRMBUF, form, current, start, end, caller, QCORE_HERE,
                                     qcore::log_wanted(), QueuePRMBUFIn(message, length));
}

}  // namespace

BOOL _queuePRMBUF_before(const DWORD* message, WORD length, WORD current, WORD* start, WORD* end, const char* filename,
                         int line) {
  return queuePRMBUF_insert_at(qcore::BEFORE, message, length, current, start, end, Site{filename, line});
}

BOOL _queuePRMBUF_after(const DWORD* message, WORD length, WORD current, WORD* start, WORD* end, const char* filename,
                        int line) {
  return queuePRMBUF_insert_at(qcore::AFTER, message, length, current, start, end, Site{filename, line});
}

// No duplicate test: the _nodup forms differ only in their head-check codes.
BOOL _queuePRMBUF_before_nodup(const DWORD* message, WORD length, WORD current, WORD* start, WORD* end,
                               const char* filename, int line) {
  return queuePRMBUF_insert_at(qcore::BEFORE_NODUP, message, length, current, start, end, Site{filename, line});
}

BOOL _queuePRMBUF_after_nodup(const DWORD* message, WORD length, WORD current, WORD* start, WORD* end,
                              const char* filename, int line) {
  return queuePRMBUF_insert_at(qcore::AFTER_NODUP, message, length, current, start, end, Site{filename, line});
}

BOOL _unqueuePRMBUF(DWORD* message, WORD length, WORD current, WORD* start, WORD* end, const char* filename, int line) {
  // A buffer that is too small does not hold back the removal, and the record is then lost. A
  // caller unsure of the size can look first with queuePRMBUF_forward, which leaves the node
  // queued.
  return qcore::unqueue<QUEUE_PRMBUF>(atp_queuePRMBUF, current, start, end, Site{filename, line}, QCORE_HERE,
                                      qcore::log_wanted(), QueuePRMBUFOut(message, length));
}

BOOL queuePRMBUF_unlink(DWORD* message, WORD length, WORD current, WORD* start, WORD* end) {
  return qcore::unlink<QUEUE_PRMBUF>(atp_queuePRMBUF, current, start, end, QCORE_HERE, QueuePRMBUFOut(message, length));
}

BOOL queuePRMBUF_link_before(WORD qindex, WORD current, WORD* start, WORD* end) {
  // A link moves a node that already holds its record, so the plain Hooks object is enough and
  // length and bytes stay as they were.
  return qcore::link<QUEUE_PRMBUF>(atp_queuePRMBUF, qcore::Side::BEFORE, qindex, current, start, end, QCORE_HERE,
                                   Hooks{});
}

BOOL queuePRMBUF_link_after(WORD qindex, WORD current, WORD* start, WORD* end) {
  return qcore::link<QUEUE_PRMBUF>(atp_queuePRMBUF, qcore::Side::AFTER, qindex, current, start, end, QCORE_HERE,
                                   Hooks{});
}

WORD queuePRMBUF_forward(DWORD* message, WORD length, WORD current) {
  return qcore::step<QUEUE_PRMBUF>(atp_queuePRMBUF, current, qcore::Side::AFTER, QueuePRMBUFOut(message, length));
}

WORD queuePRMBUF_reverse(DWORD* message, WORD length, WORD current) {
  return qcore::step<QUEUE_PRMBUF>(atp_queuePRMBUF, current, qcore::Side::BEFORE, QueuePRMBUFOut(message, length));
}

BOOL queuePRMBUF_reinsert(WORD new_node, WORD* start, WORD* end) {
  return qcore::reinsert<QUEUE_PRMBUF>(atp_queuePRMBUF, new_node, start, end, QCORE_HERE);
}

void queuePRMBUF_release(WORD qindex) { qcore::release<QUEUE_PRMBUF>(atp_queuePRMBUF, qindex, QCORE_HERE); }

BOOL queuePRMBUF_dump(const char* str, BOOL verbose) {
  return qcore::dump<QUEUE_PRMBUF>(atp_queuePRMBUF, queuePRMBUF_dump_map, str, verbose != FALSE);
}

BOOL queuePRMBUF_search(const DWORD* message, WORD length, WORD current) {
  // The clip keeps the comparison inside the node's 32-byte array.
  const WORD compared = std::min(length, PRMBUF_BYTES);
  return qcore::search<QUEUE_PRMBUF>(atp_queuePRMBUF, current, QCORE_HERE, [message, compared](const QUEUE_PRMBUF& n) {
    // This is a prefix match: a 4-byte key finds a 12-byte record that begins with those 4 bytes.
    // A length of 0 with a non-null message matches the first node looked at, since memcmp over
    // zero bytes reports equality. The null test must come before memcmp.
    return message != nullptr && memcmp(n.object.message, message, compared) == 0;
  });
}

// Each call needs a matching queuePRMBUF_unlock on every path out of the caller. The file and line
// passed on are those of this wrapper, so they do not show which caller holds the lock.
void queuePRMBUF_lock() { _array_lockw(atp_queuePRMBUF, __FILE__, __LINE__); }

void queuePRMBUF_unlock() { _array_unlockw(atp_queuePRMBUF, __FILE__, __LINE__); }
