// The operation set of the queues whose payload is one integer (16-, 32- and 64-bit
// modules), over the list engine. Internal to the queue area.
#pragma once

#include "queue/queue_core.h"

namespace qcore {

template <class Node>
struct Scalar {
  using Value = decltype(Node::object);

  // Insert payload: stored whole; equal payloads are duplicates.
  struct In : Hooks {
    Value value;
    explicit In(Value v) : value(v) {}
    bool duplicate(const Node& n) const { return n.object == value; }
    void store(Node& n) const { n.object = value; }
  };
  // Copy-out target (may be null).
  struct Out : Hooks {
    Value* out;
    explicit Out(Value* o) : out(o) {}
    void copy_out(const Node& n) const {
      if (out) *out = n.object;
    }
  };

  static BOOL insert(MEMHDL pool, Form form, Value value, WORD current, WORD* start, WORD* end, Site caller, Site own) {
    return qcore::insert<Node>(pool, form, current, start, end, caller, own, log_wanted(), In(value));
  }
  static BOOL unqueue(MEMHDL pool, Value* out, WORD current, WORD* start, WORD* end, Site caller, Site own) {
    return qcore::unqueue<Node>(pool, current, start, end, caller, own, log_wanted(), Out(out));
  }
  static BOOL unqueue_locked(MEMHDL pool, Value* out, WORD current, WORD* start, WORD* end, Node* qptr, Site own) {
    Nodes<Node> n = nodes_of<Node>(pool, qptr);
    return unqueue_step(n, pool, current, start, end, own, Out(out));
  }
  static BOOL unlink(MEMHDL pool, Value* out, WORD current, WORD* start, WORD* end, Site own) {
    return qcore::unlink<Node>(pool, current, start, end, own, Out(out));
  }
  static BOOL link(MEMHDL pool, Side side, WORD qindex, WORD current, WORD* start, WORD* end, Site own) {
    return qcore::link<Node>(pool, side, qindex, current, start, end, own, Hooks{});
  }
  static WORD step(MEMHDL pool, Value* out, WORD current, Side direction) {
    return qcore::step<Node>(pool, current, direction, Out(out));
  }
  static BOOL search(MEMHDL pool, const Value* sought, WORD current, Site own) {
    if (sought == nullptr) return FALSE;
    const Value value = *sought;
    return qcore::search<Node>(pool, current, own, [value](const Node& n) { return n.object == value; });
  }
  // Sorted insert through the module's own before and after inserts: the caller's
  // position for an insert before a node, the module's own for the append.
  static WORD sorted(MEMHDL pool, Value value, WORD* start, WORD* end, QUEUE_COMPARE_FN compare, Site caller,
                     Site own) {
    return sorted_insert<Node>(
        pool, value, start, end, compare, own, [](const Node& n) { return n.object; },
        [&](WORD current) { insert(pool, BEFORE, value, current, start, end, caller, own); },
        [&](WORD last) { insert(pool, AFTER, value, last, start, end, own, own); });
  }
};

}  // namespace qcore
