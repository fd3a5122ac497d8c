// Internal to the router area: lock guards over the element arrays and helpers the
// router, I/O and local-name modules share.
#pragma once

#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/report.h"
#include "qmx_types.h"
#include "queue/queue.h"
#include "router/router.h"

namespace router_detail {

constexpr WORD NONE = 0xFFFF;

// Reader lock of a whole array for the scope (array_lock / array_unlock).
class ArrayLock {
 public:
  ArrayLock(WORD type, const char* file, int line) : type_(type), file_(file), line_(line) {
    memory_ = _array_lock(type, file, line);
  }
  ~ArrayLock() { _array_unlock(type_, file_, line_); }
  ArrayLock(const ArrayLock&) = delete;
  ArrayLock& operator=(const ArrayLock&) = delete;
  void* memory() const { return memory_; }

 private:
  WORD type_;
  const char* file_;
  int line_;
  void* memory_;
};

// Writer lock of a whole array for the scope.
class ArrayLockW {
 public:
  ArrayLockW(WORD type, const char* file, int line) : type_(type), file_(file), line_(line) {
    _array_lockw(type, file, line);
  }
  ~ArrayLockW() { _array_unlockw(type_, file_, line_); }
  ArrayLockW(const ArrayLockW&) = delete;
  ArrayLockW& operator=(const ArrayLockW&) = delete;

 private:
  WORD type_;
  const char* file_;
  int line_;
};

// An element in use, locked for the scope; empty (no lock held) when the index is
// out of range or free.
template <class T>
class Element {
 public:
  Element(WORD type, MEMIDX index, const char* file, int line) : type_(type), file_(file), line_(line) {
    ptr_ = index == NONE ? nullptr : static_cast<T*>(array_lock_element(type, index, file, line));
  }
  ~Element() {
    if (ptr_) array_unlock_element(type_, file_, line_);
  }
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  explicit operator bool() const { return ptr_ != nullptr; }
  T* operator->() const { return ptr_; }
  T* get() const { return ptr_; }

 private:
  WORD type_;
  const char* file_;
  int line_;
  T* ptr_;
};

#define ROUTER_ELEMENT(T, type, index) router_detail::Element<T>((type), (index), __FILE__, __LINE__)
#define ROUTER_ARRAY_LOCK(type) router_detail::ArrayLock((type), __FILE__, __LINE__)
#define ROUTER_ARRAY_LOCKW(type) router_detail::ArrayLockW((type), __FILE__, __LINE__)

}  // namespace router_detail

// ---- Reference queues (routers, inputs, outputs) ----

namespace router_detail {

// The element of a reference queue node; type REF_NULL for a missing element.
REFERENCE reference_read(MEMIDX ref_index);
// Takes a REFERENCE element, fills it and appends it to the queue (whose record the
// caller holds locked). FALSE, with nothing kept, when no element or node can be had.
BOOL reference_append(QUEUE_START* queue, MEMIDX index, REFERENCE_TYPE type);

// Walks an index-linked queue from its first node: visit(node, payload) for each
// (the next node is read first, so visit may unlink the node it is given). A node
// linked to itself ends the walk with a FATAL report.
template <class Visit>
void queue_walk(WORD start, Visit visit) {
  for (WORD current = start; current != NONE;) {
    WORD payload = NONE;
    const WORD next = queue_forward(&payload, current);
    if (next == current) {
      REPORT_ERROR(RPT_FATAL, "");
      break;
    }
    visit(current, payload);
    current = next;
  }
}

// Walks a reference queue first to last; visit(ref) returns true for an entry to
// remove (its node and element go back). A node linked to itself ends the walk with a
// FATAL report.
template <class Visit>
void reference_walk(QUEUE_START* queue, Visit visit) {
  WORD current = queue->start;
  while (current != NONE) {
    WORD ref_index = NONE;
    const WORD next = queue_forward(&ref_index, current);
    if (next == current) {
      REPORT_ERROR(RPT_FATAL, "");
      break;
    }
    if (visit(reference_read(ref_index))) {
      _unqueue(nullptr, current, &queue->start, &queue->end, __FILE__, __LINE__);
      if (ref_index != NONE) array_element_delete(atp_reference, ref_index, __FILE__, __LINE__);
    }
    current = next;
  }
}

}  // namespace router_detail

// ---- Iteration lists ----

namespace router_detail {

enum class RouterList { outputs, inputs, ctrl_outputs };
// One record fewer on a list (never below 0: a count that would go below was wrong,
// and 0 is the nearest true value).
inline void count_down(WORD* count) {
  if (*count > 0) --*count;
}
// Moves every cursor of the list that stands on `node` to the node after it (the
// caller holds the router locked and unlinks the node next).
void list_cursors_repair(ROUTER* r, RouterList list, MEMIDX node);

}  // namespace router_detail
