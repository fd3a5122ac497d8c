// A Sony DVS router's S-Bus frames as the router sends them to the unit (destination,
// command, source, data), and the router input record of the Sony scenarios. Written
// from the frame layouts, not from the program's own code.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/e2e_messages.h"

namespace e2e {

// A memory report of table page 0 (command 0x84): the table address big-endian, then
// the bytes found there.
inline std::vector<uint8_t> sbus_memory_report(uint8_t to, uint8_t from, uint16_t address,
                                               const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> f = {to, 0x84, from, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address & 0xFF)};
  f.insert(f.end(), bytes.begin(), bytes.end());
  return f;
}

// A crosspoint message (command 0x89): records of level bits, destination and source
// (1-based, 12 bits each) as LEV, DL, DH/SH, SL.
inline std::vector<uint8_t> sbus_crosspoint_message(uint8_t to, uint8_t from,
                                                    const std::vector<std::tuple<uint8_t, int, int>>& records) {
  std::vector<uint8_t> f = {to, 0x89, from};
  for (const auto& [levels, dst, src] : records) {
    f.push_back(levels);
    f.push_back(static_cast<uint8_t>(dst & 0xFF));
    f.push_back(static_cast<uint8_t>(((dst >> 8) & 0x0F) << 4 | ((src >> 8) & 0x0F)));
    f.push_back(static_cast<uint8_t>(src & 0xFF));
  }
  return f;
}

// A router input with its configured name and device name.
inline std::string ri_sony_input(const std::string& router, const std::string& name, const std::string& device) {
  return std::string("RI") + router + '\0' + name + '\0' + device + '\0';
}

// The names of a router output ("DN") or input ("SN"): router, I/O, priority (2 hex),
// styles A and B (style digits: 0 configured name, 1 device name, 2 short, 3 long
// label), the short and the long label.
inline std::string io_labels(const std::string& kind, const std::string& router, const std::string& io,
                             const std::string& short_label, const std::string& long_label, char style = '3') {
  return kind + router + '\0' + io + '\0' + "01" + style + style + short_label + '\0' + long_label + '\0';
}

}  // namespace e2e
