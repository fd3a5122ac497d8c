// Configuration messages as the configuration console program sends them (mnemonic and
// content, NULs included; the console link adds the ETX), and the reports the unit sends
// back. Written from the record layouts, not from the program's own builders.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace e2e {

// Upper-case hex of `value` in `digits` digits.
inline std::string hex(unsigned value, int digits) {
  char text[16];
  snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// A video hub (model 0x44) at 127.0.0.1 and TCP port `port`, of this unit (interface 1):
// interface, port digit, main and backup address, model, inputs, outputs, name, format.
// Zero inputs or outputs delete the router.
inline std::string dr_videohub(const std::string& name, int inputs, int outputs, uint16_t port) {
  return std::string("DR") + "10" + "7F000001" + "00000000" + "44" + hex(static_cast<unsigned>(inputs), 3) +
         hex(static_cast<unsigned>(outputs), 3) + name + '\0' + ":" + std::to_string(port) + '\0';
}

// A network display's address: its 4-digit ID and section 1 ("00051": ID 5).
inline std::string display_address(int id) {
  char text[16];
  snprintf(text, sizeof text, "%04d1", id);
  return text;
}

// A status device of a network type (type character, or "/" and an extended code) at
// `ip` (8 hex digits; 127.0.0.1 unless told) and `port`: its name field is the address in hex, ":" and the port in hex,
// then the name (which may start with a port name and "::"). Size 0x10; "00" deletes.
// `port_digit` is the record's port digit: 0, or the serial port a model on the serial
// card binds.
inline std::string sd_network(int id, const std::string& type, const std::string& extended, uint16_t port,
                              const std::string& name, const std::string& size = "10",
                              const std::string& ip = "7F000001", char port_digit = '0') {
  return std::string("SD") + "1" + port_digit + display_address(id) + '\0' + type + "00" + size + ip + ":" +
         hex(port, 4) + name + '\0' + extended;
}
// A TSL 5.0 display over UDP.
inline std::string sd_tsl5(int id, uint16_t port, const std::string& name) {
  return sd_network(id, "/", "33", port, name);
}
// Its deletion (size 0).
inline std::string sd_tsl5_delete(int id, uint16_t port, const std::string& name) {
  return sd_network(id, "/", "33", port, name, "00");
}

// The expression of the device at `address` (interface 1, port 0); no edit marks.
inline std::string sc_at(const std::string& address, const std::string& expression) {
  return std::string("SC") + "10" + address + '\0' + expression + '\0' + "FFFFFFFF";
}
inline std::string sc(int id, const std::string& expression) { return sc_at(display_address(id), expression); }

// The status report of a display: its key, name and text.
inline std::string sr_report(int id, const std::string& name, const std::string& text) {
  return std::string("SR") + "10" + display_address(id) + '\0' + name + '\0' + text + '\0';
}

// A global variable (or a system variable) and its text.
inline std::string vc_variable(const std::string& name, const std::string& text) {
  return std::string("VC") + name + '\0' + text + '\0';
}

// Control word of a TSL 5.0 display message: brightness 3 and the three tallies.
constexpr uint16_t tsl5_control(int text_tally, int left, int right) {
  return static_cast<uint16_t>(0xC0 | (text_tally << 2) | (left << 4) | right);
}

// What one display shows: its text and control word.
struct Shown {
  std::string text;
  uint16_t control = 0;
  bool operator==(const Shown&) const = default;
};

}  // namespace e2e
