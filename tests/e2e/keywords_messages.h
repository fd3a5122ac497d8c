// The keyword scenarios' own pieces: the configuration messages they send beyond the
// suite's common ones (signals, tally areas, variables, output control) and a watch over
// the TSL 5.0 datagrams that tells what each display shows. Written from the record and
// wire layouts, not from the program's own builders. Record files: e2e_records.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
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

// ---- what the displays show ----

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
