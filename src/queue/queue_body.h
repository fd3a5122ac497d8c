// Payload hooks of the queues whose node holds a type, a body of bounded size and the
// body's length (message, event and buffer queues). Internal to the queue area.
#pragma once

#include <algorithm>
#include <cstring>

#include "exec/exec.h"
#include "queue/queue_core.h"

namespace qcore {

// LIMIT: the body size. STAMP: whether a queued message gets its queue time.
// PARTIAL: whether a read copies only what was stored (else the reader's length).
template <class Node, WORD LIMIT, bool STAMP, bool PARTIAL>
struct Body {
  static WORD clip(WORD length) { return std::min<WORD>(length, LIMIT); }

  struct In : Hooks {
    WORD type;
    const BYTE* message;
    WORD length;
    In(WORD t, const BYTE* m, WORD l) : type(t), message(m), length(l) {}
    // Same type and the first `length` body bytes equal (the types alone without a
    // body). The compared length is clipped to the body size so that no comparison
    // reads past the node's body.
    bool duplicate(const Node& n) const {
      if (n.object.type != type) return false;
      if (message == nullptr) return true;
      return memcmp(n.object.message, message, clip(length)) == 0;
    }
    void store(Node& n) const {
      if constexpr (STAMP) exec_elapsed_time(&n.object.gtick);
      n.object.type = type;
      if (message != nullptr) {
        const WORD stored = clip(length);
        n.object.message_length = stored;
        memcpy(n.object.message, message, stored);
      }
    }
  };

  struct Out : Hooks {
    WORD* type;
    BYTE* message;
    WORD length;
    Out(WORD* t, BYTE* m, WORD l) : type(t), message(m), length(l) {}
    void copy_out(const Node& n) const {
      if (type != nullptr) *type = n.object.type;
      if (message == nullptr) return;
      WORD count = clip(length);
      // The stored length of a node queued without a body is undefined: clipped too.
      if constexpr (PARTIAL) count = std::min(count, clip(n.object.message_length));
      memcpy(message, n.object.message, count);
    }
  };

  // Search predicate: same type and the first min(length, LIMIT) bytes equal.
  struct Match {
    WORD type;
    const BYTE* message;
    WORD length;
    bool operator()(const Node& n) const {
      return n.object.type == type && memcmp(n.object.message, message, clip(length)) == 0;
    }
  };

  static BOOL search(MEMHDL pool, const WORD* type, const BYTE* message, WORD length, WORD current, Site own) {
    if (type == nullptr || message == nullptr) {
      // Nothing to find; the walk still runs for its length report.
      return qcore::search<Node>(pool, current, own, [](const Node&) { return false; });
    }
    return qcore::search<Node>(pool, current, own, Match{*type, message, length});
  }
};

}  // namespace qcore
