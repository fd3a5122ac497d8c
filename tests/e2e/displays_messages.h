// Configuration messages for the display scenarios that e2e_messages.h lacks: displays
// on a serial port (the port digit and a plain name), and control bytes made readable
// for failure messages.
#pragma once

#include <cstdio>
#include <string>

namespace e2e {

// A display on serial port `port` (one hex digit) at `address` (display ID and section
// digit), of type `type` (a type character, or "/" with the extended code `extended`),
// named `name`, size 0x10.
inline std::string sd_serial(char port, const std::string& address, const std::string& type,
                             const std::string& extended, const std::string& name) {
  return std::string("SD") + "1" + port + address + '\0' + type + "00" + "10" + name + '\0' + extended;
}
// The expression of the display at serial port `port` and `address`; no edit marks.
inline std::string sc_serial(char port, const std::string& address, const std::string& expression) {
  return std::string("SC") + "1" + port + address + '\0' + expression + '\0' + "FFFFFFFF";
}
// The status report of that display: its key, name and text.
inline std::string sr_serial(char port, const std::string& address, const std::string& name,
                             const std::string& text) {
  return std::string("SR") + "1" + port + address + '\0' + name + '\0' + text + '\0';
}
// `bytes` with NUL, ETX and other control bytes written out, for failure messages.
inline std::string printable(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    if (c == 0) s += "\\0";
    else if (c == 3) s += "\\x03\n";
    else if (c < 0x20 || c > 0x7E) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    } else s += static_cast<char>(c);
  }
  return s;
}

}  // namespace e2e
