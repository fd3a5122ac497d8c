// Console messages of the TCP router scenarios: a DR record of any network router model.
#pragma once

#include <cstdio>
#include <string>

namespace e2e {

// A network router of `model` (driver-table row) at `address` (8 hex digits, big-endian
// IPv4) and `backup` (the same form; all zeros: none), with `inputs` and `outputs` and
// the format text (":<port>[:<port>]" or empty).
inline std::string dr_network_router(int model, const std::string& name, const std::string& address, int inputs,
                                     int outputs, const std::string& format = "",
                                     const std::string& backup = "00000000") {
  char counts[16];
  snprintf(counts, sizeof counts, "%02X%03X%03X", static_cast<unsigned>(model), static_cast<unsigned>(inputs),
           static_cast<unsigned>(outputs));
  return std::string("DR") + "10" + address + backup + counts + name + '\0' + format + '\0';
}

}  // namespace e2e
