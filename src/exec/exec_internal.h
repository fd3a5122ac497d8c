// Internals shared by the executive's source files (exec_*.cpp); not for other areas.
#pragma once

#include <atomic>

#include "exec/exec.h"

namespace exec_detail {

// One of the executive's critical sections, held for the life of the object. A
// section not made yet (0: before the executive's first stage, when start-up is
// still single-threaded) is not entered.
class Section {
 public:
  explicit Section(CRITICAL_SECTION* cs) : cs_(*cs ? cs : nullptr) {
    if (cs_) _EnterCriticalSection(cs_, __FILE__, __LINE__);
  }
  ~Section() {
    if (cs_) _LeaveCriticalSection(cs_, __FILE__, __LINE__);
  }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

// Thread id (handle number 1..2047) of the calling thread, or 0xFFFFFFFF when the
// emulation layer does not list it. Cached per thread: the id of a running thread
// does not change, and the lookup otherwise takes the layer's global lock on every
// pend and report. The cache is checked against the handle record, so a thread
// whose handle was closed under it looks the id up again.
DWORD current_thread_id();
// The same, listing an unlisted thread (GetCurrentThreadId) so that it gets an id.
DWORD current_thread_id_listed();

// A diagnostic counter: plain byte, bumped without a lock (it may miss counts).
inline void bump(BYTE& counter) {
  std::atomic_ref<BYTE> c(counter);
  c.store(static_cast<BYTE>(c.load(std::memory_order_relaxed) + 1), std::memory_order_relaxed);
}

// Wait event counter `slot` of the calling thread (ids above 2047 are not counted).
void count_wait_event(int slot);

// The debug name of a thread handle, cut after its last "/", at most size - 1
// characters.
void thread_name_short(HANDLE thread, char* buffer, int size);

// A wait of `ms` (INFINITE: no limit) made by `wait(slice_ms)`, which returns
// WAIT_TIMEOUT when nothing came within slice_ms: made in the calling task's wait
// slices (EXEC_SLICED_WAIT), so a task gives up (WAIT_TIMEOUT) once a delete waits for
// it. Waits without a limit are made whole.
template <typename Wait>
DWORD stoppable_wait(DWORD ms, const Wait& wait) {
  if (ms == INFINITE) return wait(ms);
  EXEC_SLICED_WAIT w;
  exec_sliced_wait_begin(&w, ms);
  for (;;) {
    const DWORD result = wait(exec_sliced_wait_next(&w));
    if (result != WAIT_TIMEOUT || exec_sliced_wait_over(&w)) return result;
  }
}

// Sleeps `ms` the same way: a task's sleep ends once a delete waits for it.
void stoppable_sleep(DWORD ms);

// Stamp arithmetic on a given tick.
inline LONG stamp_of(DWORD tick) { return static_cast<LONG>(tick * 2u); }
inline LONG elapsed_between(DWORD now_tick, LONG stamp) {
  LONG d = static_cast<LONG>(now_tick * 2u - static_cast<DWORD>(stamp));
  if (d < 0) d &= 0x7FFFFFFF;
  return d / 2;
}

}  // namespace exec_detail
