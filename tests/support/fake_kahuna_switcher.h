// Test support: a Kahuna production switcher played on a pty. The switcher only talks:
// every 200 ms it sends a cycle of its tables, each as the header byte twice and the
// table's data (ME0-ME3: 0x81-0x84 and 27 bytes; EX0-EX1: 0x91-0x92 and 21; SS0: 0xA1
// and 19; OP0-OP3: 0xB1-0xB4 and 10), closed by 0xD2 0xD2; anything the program sends
// is kept and counted as a protocol error. The test links the slave's path where the
// program looks for its serial device. No program header here.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <vector>

#include "support/fake_table_switcher.h"

namespace qmxtest {

// The switcher's state as its tables carry it.
struct KahunaCycle {
  std::array<std::array<uint8_t, 27>, 4> me{};
  std::array<std::array<uint8_t, 21>, 2> ex{};
  std::array<uint8_t, 19> ss{};
  std::array<std::array<uint8_t, 10>, 4> op{};

  // Still-store bytes 3-18 (each player's clip key source) name the players 1-16.
  KahunaCycle() {
    for (uint8_t p = 1; p <= 16; ++p) ss[2 + p] = p;
  }

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> m;
    const auto table = [&m](uint8_t header, const auto& data) {
      m.push_back(header);
      m.push_back(header);
      m.insert(m.end(), data.begin(), data.end());
    };
    for (size_t i = 0; i < me.size(); ++i) table(static_cast<uint8_t>(0x81 + i), me[i]);
    for (size_t i = 0; i < ex.size(); ++i) table(static_cast<uint8_t>(0x91 + i), ex[i]);
    table(0xA1, ss);
    for (size_t i = 0; i < op.size(); ++i) table(static_cast<uint8_t>(0xB1 + i), op[i]);
    m.push_back(0xD2);
    m.push_back(0xD2);
    return m;
  }
};

// The Kahuna switcher: its cycle of tables every 200 ms.
class FakeKahunaSwitcher : public FakeTableSwitcher {
 public:
  // The cycle sent every 200 ms from now on.
  void set_cycle(const KahunaCycle& cycle) { set_bytes(cycle.bytes()); }
  // Sends `once` a single time, then `next` every 200 ms.
  bool send_once_then(const KahunaCycle& once, const KahunaCycle& next) {
    return FakeTableSwitcher::send_once_then(once.bytes(), next.bytes());
  }
};

}  // namespace qmxtest
