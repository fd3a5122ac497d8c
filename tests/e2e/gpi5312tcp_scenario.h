// The configuration shared by the TCP 5312 scenarios: DT makes the network port (D) a
// TCP 5312 port, DG bases it at input 1024, an SD record defines a DVT5312 box at
// 10.53.0.2 with device base 64 and 64 points, and an SD record a DIO5312T output group
// at output 64 (the box's address 0) whose expression reads input 1091 (port base 1024 +
// device base 64 + the box's address 3).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/displays_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/gpi_messages.h"
#include "support/fake_5312tcp.h"

namespace e2e {

// An SD record of a TCP 5312 device or output group on the network port: its address
// (a key character, then the base in 4 hex digits), the extended type, size (2 hex
// digits) and the name (for a box its IP address, 8 hex digits, first).
inline std::string sd_5312tcp(const std::string& address, const std::string& type, const std::string& size,
                              const std::string& name) {
  return std::string("SD") + "1" + "D" + address + '\0' + "/" + "00" + size + name + '\0' + type;
}

inline bool configure_5312tcp_box_and_group(Console& console) {
  return console.send_message(dt({"D0005"})) && console.send_message(dg({"D0400"})) &&
         console.send_message(sd_5312tcp("00040", "34", "40", "0A350002BOX1")) &&
         console.send_message(sd_5312tcp("10040", "35", "01", "GPO1")) &&
         console.send_message(sc_serial('D', "10040", "IV(1091)"));
}

// How often `item` stands in the output changes (function 2, class 1, format 3) of a
// message.
inline int opc_item_count(const qmxtest::Fake5312Tcp::Message& m, uint16_t item) {
  const std::vector<uint8_t>& d = m.data;
  if (d.size() < 12 || d[0] != 2 || d[1] != 1 || d[9] != 3) return 0;
  const size_t count = qmxtest::Fake5312Tcp::get16(&d[10]);
  int n = 0;
  for (size_t i = 0; i < count && 12 + 2 * i + 1 < d.size(); i++) n += qmxtest::Fake5312Tcp::get16(&d[12 + 2 * i]) == item;
  return n;
}

}  // namespace e2e
