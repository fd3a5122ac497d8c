// The one list engine behind every queue variant: head check, linking, unlinking,
// node taking and freeing, walks, sorted insert, chain move and pool dump, written
// once over the node type. A variant supplies its payload behaviour as a hooks
// object (store, duplicate test, copy-out, membership) and calls these templates
// from its named operations. Internal to the queue area.
//
// No node index outside the pool is ever dereferenced: every node access goes
// through Nodes, whose reads of a bad index give 0xFFFF and whose writes to one do
// nothing, and every operation that works on `current` refuses one that is not a
// node. A corrupt head therefore costs at most a lost chain, never a stray write.
#pragma once

#include <cstddef>
#include <cstring>

#include "memory/array.h"
#include "qmx_types.h"
#include "queue/queue.h"

namespace qcore {

constexpr WORD NONE = WORD_NONE;

// A source position: the caller's (for the log lines and the head-check line) or the
// module's own (for its reports).
struct Site {
  const char* file;
  int line;
};

#define QCORE_HERE (::qcore::Site{__FILE__, __LINE__})

// ---- Reports and log lines (queue_core.cpp) ----

// FATAL, empty comment, logfile TRUE, at `own`.
void internal_fault(Site own);
// SOFTWARE with the comment, logfile TRUE, at `own`.
void software_fault(const char* comment, Site own);
// Head check: when exactly one of *start and *end is 0xFFFF, writes "\nqueue invalid
// (%d) %s-%d " and the 16-bit pool dump (opening an idle debug file for them) and
// reports FATAL. Returns when the report does.
void head_check(int code, const WORD* start, const WORD* end, Site where);
// Debug flag 48 ("0 - queue monitor") with verbosity bit value 2.
bool log_wanted();
// "\nqueue  [%04d] %15s:%4d thrd:%20s " / "\nunqueue[%04d] %15s:%d thrd:%20s ".
void log_insert(WORD node, Site caller);
void log_unqueue(WORD node, Site caller);
// "queue search too long" when passed >= 1000 and debug flag 111 is on.
void search_report(DWORD passed, Site own);
// FATAL report for a pool whose element size cannot hold the node record.
void node_size_fault(MEMHDL pool, size_t node_size);

// ---- Locks ----

// The pool's writer lock for the life of the object.
class WriterLock {
 public:
  explicit WriterLock(MEMHDL pool) : pool_(pool) { _array_lockw(pool_, __FILE__, __LINE__); }
  ~WriterLock() { _array_unlockw(pool_, __FILE__, __LINE__); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  MEMHDL pool_;
};

// The nodes of a locked pool. Every access is bounds-checked: a read of an index
// outside the pool gives 0xFFFF, a write to one does nothing.
template <class Node>
struct Nodes {
  BYTE* base = nullptr;
  size_t stride = sizeof(Node);
  WORD count = 0;

  bool ok(WORD i) const { return i != NONE && i < count; }
  Node* at(WORD i) const { return ok(i) ? reinterpret_cast<Node*>(base + static_cast<size_t>(i) * stride) : nullptr; }
  WORD next(WORD i) const {
    const Node* n = at(i);
    return n ? n->next : NONE;
  }
  WORD prev(WORD i) const {
    const Node* n = at(i);
    return n ? n->prev : NONE;
  }
  void set_next(WORD i, WORD v) const {
    if (Node* n = at(i)) n->next = v;
  }
  void set_prev(WORD i, WORD v) const {
    if (Node* n = at(i)) n->prev = v;
  }
};

// The view of a pool's node memory (as returned by its pointer lock). A pool whose
// elements are smaller than the node record, or not aligned for it, is reported and
// treated as holding no node.
template <class Node>
Nodes<Node> nodes_of(MEMHDL pool, void* memory) {
  Nodes<Node> v;
  if (pool >= ARRAY_TYPE_COUNT || memory == nullptr) return v;
  const ARRAY& a = array_info[pool];
  if (a.element_size < sizeof(Node) || a.element_size % alignof(Node) != 0) {
    node_size_fault(pool, sizeof(Node));
    return v;
  }
  v.base = static_cast<BYTE*>(memory);
  v.stride = a.element_size;
  v.count = a.num_element;
  return v;
}

// The pool's pointer lock for the life of the object, with the view of its nodes.
template <class Node>
class NodeLock {
 public:
  explicit NodeLock(MEMHDL pool) : pool_(pool), nodes_(nodes_of<Node>(pool, _array_lock(pool, __FILE__, __LINE__))) {}
  ~NodeLock() { _array_unlock(pool_, __FILE__, __LINE__); }
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;
  const Nodes<Node>& nodes() const { return nodes_; }

 private:
  MEMHDL pool_;
  Nodes<Node> nodes_;
};

// TRUE when index is a node index of the pool (read under the pool's gate).
inline bool in_pool(MEMHDL pool, WORD index) {
  return pool < ARRAY_TYPE_COUNT && index != NONE && index < array_info[pool].num_element;
}

// ---- Payload hooks ----

// What a variant adds to the list mechanics. Each variant derives its hooks from
// this and hides the members it needs.
struct Hooks {
  // Insert: TRUE refuses the insert before a node is taken (membership).
  bool refuse() const { return false; }
  // _nodup insert: TRUE when the node at `current` counts as a duplicate.
  template <class N>
  bool duplicate(const N&) const {
    return false;
  }
  // Insert: stores the payload into the new, linked node (and marks membership).
  template <class N>
  void store(N&) const {}
  // Removal, unlink and walk: copies the payload out.
  template <class N>
  void copy_out(const N&) const {}
  // Unqueue and unlink: the node has left the list (clears membership).
  template <class N>
  void left(const N&) const {}
  // Link of a held node: the node has joined the list (marks membership).
  template <class N>
  void joined(const N&) const {}
  // After the insert log line.
  void log_extra() const {}
};

// ---- Linking ----

enum class Side { BEFORE, AFTER };

// Links `node` before / after `current`, or as the only node when *start is 0xFFFF.
template <class Node>
void link_node(const Nodes<Node>& n, Side side, WORD node, WORD current, WORD* start, WORD* end) {
  if (*start == NONE) {
    n.set_next(node, NONE);
    n.set_prev(node, NONE);
    *start = node;
    *end = node;
    return;
  }
  if (side == Side::BEFORE) {
    if (current == *start) {
      n.set_prev(node, NONE);
      n.set_next(node, current);
      n.set_prev(current, node);
      *start = node;
    } else {
      const WORD before = n.prev(current);
      n.set_prev(node, before);
      n.set_next(before, node);
      n.set_prev(current, node);
      n.set_next(node, current);
    }
  } else {
    if (current == *end) {
      n.set_next(node, NONE);
      n.set_prev(node, current);
      n.set_next(current, node);
      *end = node;
    } else {
      const WORD after = n.next(current);
      n.set_next(node, after);
      n.set_prev(after, node);
      n.set_next(current, node);
      n.set_prev(node, current);
    }
  }
}

// Takes `current` out of its chain; its links become 0xFFFF.
template <class Node>
void unlink_node(const Nodes<Node>& n, WORD current, WORD* start, WORD* end) {
  const WORD after = n.next(current);
  const WORD before = n.prev(current);
  if (current == *start && current == *end) {
    *start = NONE;
    *end = NONE;
  } else {
    if (current == *start) *start = after;
    if (current == *end) *end = before;
  }
  n.set_next(before, after);
  n.set_prev(after, before);
  n.set_next(current, NONE);
  n.set_prev(current, NONE);
}

// ---- Operations ----

// Insert forms with their head-check codes (entry, exit).
struct Form {
  Side side;
  bool nodup;
  int entry_code;
  int exit_code;
};
inline constexpr Form BEFORE_NODUP{Side::BEFORE, true, 1, 5};
inline constexpr Form AFTER_NODUP{Side::AFTER, true, 2, 5};
inline constexpr Form BEFORE{Side::BEFORE, false, 3, 5};
inline constexpr Form AFTER{Side::AFTER, false, 4, 4};

// Insert: writer lock; `current` check; entry check; membership refusal; node taken
// from the pool; under the pointer lock the duplicate test, link and store; log line;
// exit check.
template <class Node, class H>
BOOL insert(MEMHDL pool, Form form, WORD current, WORD* start, WORD* end, Site caller, Site own, bool log, const H& h) {
  WriterLock writer(pool);
  bool usable = true;
  if (*start != NONE && !in_pool(pool, current)) {
    internal_fault(own);
    usable = false;
  }
  head_check(form.entry_code, start, end, caller);
  BOOL result = FALSE;
  bool refused = false;
  WORD node = NONE;
  if (usable) refused = h.refuse();
  if (usable && !refused) {
    node = _array_element_assign(pool, caller.file, caller.line);
    if (node != NONE) {
      bool give_back = false;
      {
        NodeLock<Node> lock(pool);
        const Nodes<Node>& n = lock.nodes();
        if (!n.ok(node)) {
          give_back = true;
        } else if (const Node* at_current = n.at(current);
                   form.nodup && *start != NONE && at_current != nullptr && h.duplicate(*at_current)) {
          give_back = true;
        } else {
          link_node(n, form.side, node, current, start, end);
          h.store(*n.at(node));
          result = TRUE;
        }
      }
      if (give_back) array_element_delete(pool, node, own.file, own.line);
    }
  }
  if (log && !refused) {
    log_insert(node, caller);
    h.log_extra();
  }
  head_check(form.exit_code, start, end, caller);
  return result;
}

// The unlink-and-free step of an unqueue, with the pool's pointer lock held.
template <class Node, class H>
BOOL unqueue_step(const Nodes<Node>& n, MEMHDL pool, WORD current, WORD* start, WORD* end, Site own, const H& h) {
  if (*start == NONE) {
    internal_fault(own);
    return FALSE;
  }
  Node* node = n.at(current);
  if (node == nullptr) {
    internal_fault(own);
    return FALSE;
  }
  unlink_node(n, current, start, end);
  h.copy_out(*node);
  h.left(*node);
  array_element_delete(pool, current, own.file, own.line);
  return TRUE;
}

// Unqueue: FALSE at once for current 0xFFFF; log line; pointer lock; checks (code 5)
// around the unlink-and-free step.
template <class Node, class H>
BOOL unqueue(MEMHDL pool, WORD current, WORD* start, WORD* end, Site caller, Site own, bool log, const H& h) {
  if (current == NONE) return FALSE;
  if (log) log_unqueue(current, caller);
  NodeLock<Node> lock(pool);
  head_check(5, start, end, caller);
  const BOOL result = unqueue_step(lock.nodes(), pool, current, start, end, own, h);
  head_check(5, start, end, caller);
  return result;
}

// Unlink: as unqueue, but the node stays taken; empty list SOFTWARE; checks code 1.
template <class Node, class H>
BOOL unlink(MEMHDL pool, WORD current, WORD* start, WORD* end, Site own, const H& h) {
  if (current == NONE) return FALSE;
  NodeLock<Node> lock(pool);
  const Nodes<Node>& n = lock.nodes();
  head_check(1, start, end, own);
  BOOL result = FALSE;
  if (*start == NONE) {
    software_fault("Attempt to unlink from empty queue", own);
  } else if (Node* node = n.at(current)) {
    unlink_node(n, current, start, end);
    h.copy_out(*node);
    h.left(*node);
    result = TRUE;
  } else {
    internal_fault(own);
  }
  head_check(1, start, end, own);
  return result;
}

// Link of a held node before / after current; checks code 1.
template <class Node, class H>
BOOL link(MEMHDL pool, Side side, WORD qindex, WORD current, WORD* start, WORD* end, Site own, const H& h) {
  NodeLock<Node> lock(pool);
  const Nodes<Node>& n = lock.nodes();
  if (!n.ok(qindex)) {
    internal_fault(own);
    return FALSE;
  }
  bool usable = true;
  if (*start != NONE && !n.ok(current)) {
    internal_fault(own);
    usable = false;
  }
  head_check(1, start, end, own);
  if (usable) {
    link_node(n, side, qindex, current, start, end);
    h.joined(*n.at(qindex));
  }
  head_check(1, start, end, own);
  return usable ? TRUE : FALSE;
}

// Reinsert of a held node at the end; no head check.
template <class Node>
BOOL reinsert(MEMHDL pool, WORD new_node, WORD* start, WORD* end, Site own) {
  NodeLock<Node> lock(pool);
  const Nodes<Node>& n = lock.nodes();
  if (!n.ok(new_node)) {
    // 0xFFFF on an empty list leaves it empty; anything else is a broken contract.
    if (new_node == NONE && *start == NONE) return TRUE;
    internal_fault(own);
    return FALSE;
  }
  if (*start == NONE) {
    link_node(n, Side::AFTER, new_node, NONE, start, end);
  } else {
    n.set_next(new_node, NONE);
    n.set_prev(new_node, *end);
    n.set_next(*end, new_node);
    *end = new_node;
  }
  return TRUE;
}

// Release of a held node to the pool.
template <class Node>
void release(MEMHDL pool, WORD qindex, Site own) {
  NodeLock<Node> lock(pool);
  array_element_delete(pool, qindex, own.file, own.line);
}

// Forward / reverse step: copies current out and returns its next / previous node.
template <class Node, class H>
WORD step(MEMHDL pool, WORD current, Side direction, const H& h) {
  NodeLock<Node> lock(pool);
  const Node* node = lock.nodes().at(current);
  if (node == nullptr) return NONE;
  h.copy_out(*node);
  return direction == Side::AFTER ? node->next : node->prev;
}

// Search from current along next for a node the predicate accepts. A chain cannot
// hold more nodes than its pool, so the walk also ends after that many (a loop).
template <class Node, class Match>
BOOL search(MEMHDL pool, WORD current, Site own, const Match& match) {
  NodeLock<Node> lock(pool);
  const Nodes<Node>& n = lock.nodes();
  DWORD passed = 0;
  BOOL found = FALSE;
  for (WORD q = current; n.ok(q) && passed < n.count; q = n.next(q)) {
    if (match(*n.at(q))) {
      found = TRUE;
      break;
    }
    ++passed;
  }
  search_report(passed, own);
  return found;
}

// Sorted insert: walks from the start reading each payload under the pointer lock and
// comparing with no lock held; inserts before the first payload that compares <= 0
// (before(current)) or appends (after(*end)). Returns the node that compared equal.
template <class Node, class Value, class Read, class Before, class After>
WORD sorted_insert(MEMHDL pool, const Value& value, WORD* start, WORD* end, QUEUE_COMPARE_FN compare, Site own,
                   const Read& read, const Before& before, const After& after) {
  if (compare == nullptr) {
    internal_fault(own);
    return NONE;
  }
  WORD current = *start;
  int last = -1;
  DWORD steps = 0;
  while (current != NONE) {
    Value queued{};
    WORD next = NONE;
    bool readable = false;
    {
      NodeLock<Node> lock(pool);
      const Nodes<Node>& n = lock.nodes();
      if (const Node* node = n.at(current); node != nullptr && steps < n.count) {
        queued = read(*node);
        next = node->next;
        readable = true;
      }
    }
    if (!readable) {
      current = NONE;
      break;
    }
    ++steps;
    last = compare(&value, &queued);
    if (last <= 0) {
      before(current);
      break;
    }
    current = next;
  }
  if (current == NONE) after(*end);
  return last == 0 ? current : NONE;
}

// Chain move: the segment from src_item to the source end goes after dst_item.
template <class Node>
BOOL append_after(MEMHDL pool, WORD dst_item, WORD src_item, WORD* dst_start, WORD* dst_end, WORD* src_start,
                  WORD* src_end, Site own) {
  if (src_item == NONE || *src_start == NONE || *src_end == NONE) return FALSE;
  NodeLock<Node> lock(pool);
  const Nodes<Node>& n = lock.nodes();
  head_check(0, dst_start, dst_end, own);
  head_check(0, src_start, src_end, own);
  BOOL result = FALSE;
  const bool dst_empty = *dst_start == NONE;
  if (!n.ok(src_item) || !n.ok(*src_end) || (!dst_empty && !n.ok(dst_item))) {
    internal_fault(own);
  } else {
    const WORD last = *src_end;
    const WORD before_segment = n.prev(src_item);
    if (dst_empty) {
      *dst_start = src_item;
      *dst_end = last;
    } else {
      const WORD successor = n.next(dst_item);
      if (dst_item == *dst_end) *dst_end = last;
      if (successor != NONE) {
        n.set_prev(successor, last);
        n.set_next(last, successor);
      }
    }
    if (before_segment == NONE) {
      *src_start = NONE;
      *src_end = NONE;
    } else {
      n.set_next(before_segment, NONE);
      *src_end = before_segment;
    }
    if (dst_empty) {
      n.set_prev(src_item, NONE);
    } else {
      n.set_prev(src_item, dst_item);
      n.set_next(dst_item, src_item);
    }
    result = TRUE;
  }
  head_check(0, src_start, src_end, own);
  head_check(0, dst_start, dst_end, own);
  return result;
}

// ---- Pool dump ----

// One visited-node map per dump: 8,191 bytes, one bit per node index.
constexpr size_t DUMP_MAP_BYTES = 8191;
using DumpMap = BYTE[DUMP_MAP_BYTES];

// Writes the dump lines of one chain (queue_core.cpp).
void dump_title(const char* title);
void dump_chain_start(WORD index, bool verbose);
void dump_node(WORD index, bool verbose);
void dump_reverse(bool verbose);
void dump_chain_result(int chain, WORD head, DWORD count, int errors, WORD stopped_at);

inline bool map_test(const DumpMap& map, WORD i) {
  return i / 8 >= DUMP_MAP_BYTES || (map[i / 8] & (1u << (i & 7))) != 0;
}
inline void map_set(DumpMap& map, WORD i) {
  if (i / 8 < DUMP_MAP_BYTES) map[i / 8] = static_cast<BYTE>(map[i / 8] | (1u << (i & 7)));
}

// Dump of every chain of the pool. A chain is reported once from the first node of
// it met in index order; a node met a second time (loop, shared chain) or a link out
// of the pool counts as an error and ends that walk, so the dump always ends.
template <class Node>
BOOL dump(MEMHDL pool, DumpMap& map, const char* title, bool verbose) {
  dump_title(title);
  WriterLock writer(pool);
  memset(map, 0, sizeof map);
  BOOL last_had_errors = FALSE;
  int chain = 0;
  WORD index = 0;
  while (array_scan2(pool, &index)) {
    {
      NodeLock<Node> lock(pool);
      const Nodes<Node>& n = lock.nodes();
      if (n.ok(index) && !map_test(map, index)) {
        dump_chain_start(index, verbose);
        int errors = 0;
        DWORD count = 0;
        for (WORD q = index; q != NONE; q = n.next(q)) {
          if (!n.ok(q) || map_test(map, q)) {
            ++errors;
            break;
          }
          map_set(map, q);
          ++count;
          dump_node(q, verbose);
        }
        WORD head = index;
        WORD stopped_at = index;
        WORD p = n.prev(index);
        if (p != NONE) {
          dump_reverse(verbose);
          stopped_at = NONE;
          for (; p != NONE; p = n.prev(p)) {
            if (!n.ok(p) || map_test(map, p)) {
              ++errors;
              stopped_at = p;
              break;
            }
            map_set(map, p);
            ++count;
            dump_node(p, verbose);
            head = p;
          }
        }
        ++chain;
        dump_chain_result(chain, head, count, errors, stopped_at);
        last_had_errors = errors > 0 ? TRUE : FALSE;
      }
    }
    if (index == NONE - 1) break;
    ++index;
  }
  return last_had_errors;
}

}  // namespace qcore
