// Membership bookkeeping of the bitmap-guarded queues with a bitmap and a count in
// the head (queuebm, queuedb), and their payload hooks. Internal to the queue area.
#pragma once

#include <cstring>

#include "exec/handle.h"
#include "queue/queue_core.h"

namespace qcore {

// The critical section of a variant for the life of the object.
class SectionLock {
 public:
  explicit SectionLock(CRITICAL_SECTION* cs) : cs_(cs) { _EnterCriticalSection(cs_, __FILE__, __LINE__); }
  ~SectionLock() { _LeaveCriticalSection(cs_, __FILE__, __LINE__); }
  SectionLock(const SectionLock&) = delete;
  SectionLock& operator=(const SectionLock&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

inline bool bit_test(const BYTE* bitmap, DWORD o) { return (bitmap[o / 8] & (1u << (o & 7))) != 0; }
inline void bit_set(BYTE* bitmap, DWORD o) { bitmap[o / 8] = static_cast<BYTE>(bitmap[o / 8] | (1u << (o & 7))); }
inline void bit_clear(BYTE* bitmap, DWORD o) { bitmap[o / 8] = static_cast<BYTE>(bitmap[o / 8] & ~(1u << (o & 7))); }

// Bitmap and count of one head (QUEUEBM_START or QUEUEDB_START), changed inside the
// variant's critical section. Objects must be below 8 x the bitmap size.
template <class Head>
struct Counted {
  static constexpr DWORD LIMIT = sizeof(Head::bitmap) * 8;
  Head* head;
  CRITICAL_SECTION* cs;

  bool test(DWORD o) const {
    if (o >= LIMIT) return false;
    SectionLock section(cs);
    return bit_test(head->bitmap, o);
  }
  void mark(DWORD o) const {
    if (o >= LIMIT) return;
    SectionLock section(cs);
    if (!bit_test(head->bitmap, o)) head->count = static_cast<WORD>(head->count + 1);
    bit_set(head->bitmap, o);
  }
  void clear(DWORD o) const {
    if (o >= LIMIT) return;
    SectionLock section(cs);
    bit_clear(head->bitmap, o);
    if (head->count > 0) head->count = static_cast<WORD>(head->count - 1);
  }
  void setup() const {
    head->start = NONE;
    head->end = NONE;
    head->count = 0;
    memset(head->bitmap, 0, sizeof head->bitmap);
  }
};

// Hooks of a counted head over 16-bit nodes; Value is the object type of the
// operations (WORD or DWORD). An object beyond the bitmap is refused with a report.
template <class Head, class Value>
struct CountedHooks {
  using M = Counted<Head>;

  struct In : Hooks {
    M m;
    DWORD object;
    Site own;
    In(M membership, DWORD o, Site s) : m(membership), object(o), own(s) {}
    bool refuse() const {
      if (object >= M::LIMIT) {
        internal_fault(own);
        return true;
      }
      return m.test(object);
    }
    void store(QUEUE& n) const {
      n.object = static_cast<WORD>(object);
      m.mark(object);
    }
  };
  struct Out : Hooks {
    M m;
    Value* out;
    Out(M membership, Value* o) : m(membership), out(o) {}
    void copy_out(const QUEUE& n) const {
      if (out) *out = n.object;
    }
    void left(const QUEUE& n) const { m.clear(n.object); }
  };
  struct Join : Hooks {
    M m;
    explicit Join(M membership) : m(membership) {}
    void joined(const QUEUE& n) const { m.mark(n.object); }
  };
};

}  // namespace qcore
