// The keyword scenarios' own pieces: the configuration messages they send beyond the
// suite's common ones (signals, tally areas, variables, output control), a writer of
// record files as a user's stored configuration holds them, and a watch over the TSL 5.0
// datagrams that tells what each display shows. Written from the record and wire layouts,
// not from the program's own builders.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "support/fake_udp_display.h"
#include "support/tsl5_decode.h"

namespace e2e {

// ---- configuration messages ----

// A signal: its name, type ('0' off air, '1' program, '2' preset), its source router and
// output, and its destinations as (router, input) pairs. An empty source deletes it.
inline std::string ds_signal(const std::string& name, char type, const std::string& router,
                             const std::string& output,
                             const std::vector<std::pair<std::string, std::string>>& destinations) {
  std::string m = std::string("DS") + name + '\0' + type + hex(static_cast<unsigned>(destinations.size()), 3) +
                  router + '\0' + output + '\0';
  for (const auto& d : destinations) m += d.first + '\0' + d.second + '\0';
  return m;
}
inline std::string ds_delete(const std::string& name) { return ds_signal(name, '0', "", "", {}); }

// The destinations of a tally area's type (area 1..48, type 1..8) on unit 1; none clears
// the type.
inline std::string ta_area(int area, int type, const std::vector<std::string>& destinations) {
  std::string m = std::string("TA") + "1" + hex(static_cast<unsigned>(area), 2) + hex(static_cast<unsigned>(type), 2) +
                  hex(static_cast<unsigned>(destinations.size()), 2);
  for (const auto& d : destinations) m += d + '\0';
  return m;
}

// A global variable (or a system variable) and its text.
inline std::string vc_variable(const std::string& name, const std::string& text) {
  return std::string("VC") + name + '\0' + text + '\0';
}

// A variable of one status device of unit 1, named by the device's name: the variable's
// name (without the "*" an expression reads it by), its text, kind "S", the device name
// and an empty device address.
inline std::string vs_device_variable(const std::string& variable, const std::string& text,
                                      const std::string& device_name) {
  return std::string("VS") + variable + '\0' + text + '\0' + "1" + "S" + device_name + '\0' + '\0';
}

// The expression that controls a router output.
inline std::string oc_control(const std::string& router, const std::string& output, const std::string& expression) {
  return std::string("OC") + router + '\0' + output + '\0' + expression + '\0';
}

// ---- record files ----

// CRC-16/ARC: polynomial 0xA001 (reflected 0x8005), start 0, no final XOR.
inline uint16_t crc16_arc(const uint8_t* data, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

inline void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// A record file of version 3 as the unit stores it: the 16-byte header ("KM" and the
// mnemonic, version, records used and free, its CRC), then per record the 8-byte info
// part, the link part (used, next, previous, text length, text CRC, CRC of the link part)
// and the text: the message without its mnemonic, NUL-padded to `record_length`.
inline std::string record_file_bytes(const std::string& mnemonic, size_t record_length,
                                     const std::vector<std::string>& messages) {
  std::string out = "KM" + mnemonic;
  out.resize(8, '\0');
  put16(out, 3);
  put16(out, static_cast<uint16_t>(messages.size()));
  put16(out, 0);
  put16(out, crc16_arc(reinterpret_cast<const uint8_t*>(out.data()), 14));
  for (const std::string& message : messages) {
    std::string text = message.substr(mnemonic.size());
    const uint16_t length = static_cast<uint16_t>(text.size());
    text.resize(record_length, '\0');
    out.append(8, '\0');
    std::string link;
    put16(link, 1);
    put16(link, 0xFFFF);
    put16(link, 0xFFFF);
    put16(link, length);
    put16(link, crc16_arc(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    put16(link, crc16_arc(reinterpret_cast<const uint8_t*>(link.data()), 10));
    out += link + text;
  }
  return out;
}

// Writes the record file of `mnemonic` into the unit's configuration folder.
inline void write_record_file(const Unit& unit, const std::string& mnemonic, size_t record_length,
                              const std::vector<std::string>& messages) {
  const std::string bytes = record_file_bytes(mnemonic, record_length, messages);
  std::ofstream(unit.record_file(mnemonic), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---- what the displays show ----

// Control word of a TSL 5.0 display message: brightness 3 and the three tallies.
constexpr uint16_t tsl5_control(int text_tally, int left, int right) {
  return static_cast<uint16_t>(0xC0 | (text_tally << 2) | (left << 4) | right);
}

// What one display shows: its text and control word.
struct Shown {
  std::string text;
  uint16_t control = 0;
};

// Reads the datagrams a FakeUdpDisplay received, every one through the strict decoder.
class Tsl5Watch {
 public:
  explicit Tsl5Watch(qmxtest::FakeUdpDisplay& display) : display_(display) {}

  // The number of datagrams so far: a mark to look from.
  size_t mark() { return display_.count(); }
  // The first malformed datagram's reason, empty while all are well formed.
  const std::string& bad() {
    scan();
    return bad_;
  }
  // TRUE when a datagram from `from` on shows display `index` with `text` and `control`
  // within `ms`.
  bool shows(size_t from, uint16_t index, const std::string& text, uint16_t control, long ms) {
    return wait_for([&] {
      scan();
      for (size_t i = from; i < decoded_.size(); ++i)
        for (const auto& m : decoded_[i].messages)
          if (m.index == index && m.text == text && m.control == control) return true;
      return false;
    }, ms);
  }
  // Every text display `index` was sent from `from` on, in order, for failure messages.
  std::string history(size_t from, uint16_t index) {
    scan();
    std::string h;
    for (size_t i = from; i < decoded_.size(); ++i)
      for (const auto& m : decoded_[i].messages)
        if (m.index == index) h += " \"" + m.text + "\"/" + std::to_string(m.control);
    return h;
  }
  // The last thing display `index` was sent (empty text and control 0 when nothing yet).
  Shown last(uint16_t index) {
    scan();
    Shown s;
    for (const auto& p : decoded_)
      for (const auto& m : p.messages)
        if (m.index == index) s = {m.text, m.control};
    return s;
  }

 private:
  void scan() {
    const auto all = display_.datagrams();
    for (size_t i = decoded_.size(); i < all.size(); ++i) {
      decoded_.push_back(qmxtest::tsl5_decode(all[i].bytes));
      if (!decoded_.back().error.empty() && bad_.empty()) bad_ = decoded_.back().error;
    }
  }

  qmxtest::FakeUdpDisplay& display_;
  std::vector<qmxtest::Tsl5Packet> decoded_;
  std::string bad_;
};

}  // namespace e2e
