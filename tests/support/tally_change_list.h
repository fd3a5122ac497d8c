// Test support: the tally change list as a list of (input type, index) entries, and
// gtest printing for it.
#pragma once

#include <ostream>
#include <vector>

#include "queue/queuetly.h"
#include "tally/tallyque.h"

struct TALLY_QUEUE_ENTRY {
  TALLY_OBJECT_TYPE type;
  DEVIDX index;
  bool operator==(const TALLY_QUEUE_ENTRY&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const TALLY_QUEUE_ENTRY& e) {
  return os << "(" << static_cast<int>(e.type) << "," << e.index << ")";
}

// The change list from head to tail (no task may be changing it meanwhile).
inline std::vector<TALLY_QUEUE_ENTRY> change_entries() {
  std::vector<TALLY_QUEUE_ENTRY> out;
  for (WORD node = tally_queue_change_list.start; node != WORD_NONE && out.size() <= 0xFFFF;) {
    TALLY_QUEUE entry{};
    node = queueTally_forward(&entry, node);
    out.push_back({entry.type, entry.index});
  }
  return out;
}
