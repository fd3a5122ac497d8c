// Test support: a Kayenne production switcher played on a pty. The switcher only
// talks: every 200 ms it sends its thirteen status tables, each a two-byte header and
// its data (ME0-ME4: 0xF8 0xF1-0xF5 and 39 bytes; EX0: 0xF9 0xF1 and 12; SS0: 0xFA 0xF1
// and 8; OP0-OP5: 0xFB 0xF1-0xF6 and 10), any source-name tables (0xFC 0xF1 and 19),
// and the closing 0xFD 0xF2; anything the program sends is kept and counted as a
// protocol error. The test links the slave's path where the program looks for its
// serial device. No program header here.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/fake_table_switcher.h"

namespace qmxtest {

// The switcher's state as its tables carry it.
struct KayenneSet {
  std::array<std::array<uint8_t, 39>, 5> me{};
  std::array<uint8_t, 12> ex{};
  std::array<uint8_t, 8> ss{};
  std::array<std::array<uint8_t, 10>, 6> op{};
  std::vector<std::array<uint8_t, 19>> names;  // sent after the status tables

  // Names source `source` (long and short name alike).
  void name(uint8_t source, const std::string& text) {
    std::array<uint8_t, 19> t{};
    t[0] = source;
    memcpy(t.data() + 1, text.data(), std::min<size_t>(text.size(), 12));
    memcpy(t.data() + 13, text.data(), std::min<size_t>(text.size(), 6));
    names.push_back(t);
  }

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> m;
    const auto table = [&m](uint8_t first, size_t instance, const auto& data) {
      m.push_back(first);
      m.push_back(static_cast<uint8_t>(0xF1 + instance));
      m.insert(m.end(), data.begin(), data.end());
    };
    for (size_t i = 0; i < me.size(); ++i) table(0xF8, i, me[i]);
    table(0xF9, 0, ex);
    table(0xFA, 0, ss);
    for (size_t i = 0; i < op.size(); ++i) table(0xFB, i, op[i]);
    for (const auto& n : names) table(0xFC, 0, n);
    m.push_back(0xFD);
    m.push_back(0xF2);
    return m;
  }
};

// The Kayenne switcher: its set of tables every 200 ms.
class FakeKayenneSwitcher : public FakeTableSwitcher {
 public:
  void set_tables(const KayenneSet& set) { set_bytes(set.bytes()); }
  // Sends `once` a single time, then `next` every 200 ms.
  bool send_once_then(const KayenneSet& once, const KayenneSet& next) {
    return FakeTableSwitcher::send_once_then(once.bytes(), next.bytes());
  }
};

}  // namespace qmxtest
