// Test support: a Kalypso production switcher played on a pty. The switcher only talks:
// every 200 ms it sends a cycle of its thirteen status tables, each as the header byte
// twice and the table's data (ME0-ME3: 0x81-0x84 and 23 bytes; EX0-EX1: 0x91-0x92 and
// 21; SS0: 0xA1 and 3; OP0-OP5: 0xB1-0xB6 and 10), with a message of its second class
// (0xE5 and nine bytes below 0x80) among them, closed by 0xD2 0xD2; anything the
// program sends is kept and counted as a protocol error. The test links the slave's
// path where the program looks for its serial device. No program header here.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <vector>

#include "support/fake_table_switcher.h"

namespace qmxtest {

// The switcher's state as its tables carry it.
struct KalypsoCycle {
  std::array<std::array<uint8_t, 23>, 4> me{};
  std::array<std::array<uint8_t, 21>, 2> ex{};
  std::array<uint8_t, 3> ss{};
  std::array<std::array<uint8_t, 10>, 6> op{};

  // The cycle's bytes. `break_ex0`: EX0 carries 0x90 0x81 after its fourth byte, so
  // the receiver drops that table (and the cycle never completes).
  std::vector<uint8_t> bytes(bool break_ex0 = false) const {
    std::vector<uint8_t> m;
    const auto table = [&m](uint8_t header, const auto& data) {
      m.push_back(header);
      m.push_back(header);
      m.insert(m.end(), data.begin(), data.end());
    };
    for (size_t i = 0; i < me.size(); ++i) table(static_cast<uint8_t>(0x81 + i), me[i]);
    for (size_t i = 0; i < ex.size(); ++i) {
      auto data = ex[i];
      if (i == 0 && break_ex0) {
        data[4] = 0x90;
        data[5] = 0x81;
      }
      table(static_cast<uint8_t>(0x91 + i), data);
    }
    const uint8_t second_class[] = {0xE5, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x7F};
    m.insert(m.end(), std::begin(second_class), std::end(second_class));
    table(0xA1, ss);
    for (size_t i = 0; i < op.size(); ++i) table(static_cast<uint8_t>(0xB1 + i), op[i]);
    m.push_back(0xD2);
    m.push_back(0xD2);
    return m;
  }
};

// The Kalypso switcher: its cycle of tables every 200 ms.
class FakeKalypsoSwitcher : public FakeTableSwitcher {
 public:
  // The cycle sent every 200 ms from now on.
  void set_cycle(const KalypsoCycle& cycle) { set_bytes(cycle.bytes()); }
  // Sends `once` (a cycle's bytes) a single time, then `next` every 200 ms.
  bool send_once_then(const std::vector<uint8_t>& once, const KalypsoCycle& next) {
    return FakeTableSwitcher::send_once_then(once, next.bytes());
  }
};

}  // namespace qmxtest
