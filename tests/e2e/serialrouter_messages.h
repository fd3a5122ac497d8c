// Configuration messages of the serial router scenarios (mnemonic and content, NULs
// included), written from the record layouts.
#pragma once

#include <string>

#include "e2e/e2e_messages.h"

namespace e2e {

// A serial router of this unit (interface 1) on port digit `port` (hex): first address
// (8 hex; 0 none), no second address, model (2 hex), inputs and outputs (3 hex each),
// name, format ("" the driver's).
inline std::string dr_serial(const std::string& name, unsigned model, char port, int inputs, int outputs,
                             const std::string& format = "", uint32_t address1 = 0) {
  return std::string("DR") + "1" + port + hex(address1, 8) + "00000000" + hex(model, 2) +
         hex(static_cast<unsigned>(inputs), 3) + hex(static_cast<unsigned>(outputs), 3) + name + '\0' + format + '\0';
}
// A router output with its configured name and device name, predefined; type '1'
// switching, '2' a mixer (its inputs a set of sources).
inline std::string ro_output(const std::string& router, const std::string& name, const std::string& device,
                             char type = '1') {
  return std::string("RO") + router + '\0' + name + '\0' + device + '\0' + type + "0";
}
// A router input with its configured name and device name.
inline std::string ri_input(const std::string& router, const std::string& name, const std::string& device) {
  return std::string("RI") + router + '\0' + name + '\0' + device + '\0';
}

// The labels of a router input (named by its configured or device name): priority
// (2 hex), styles A and B (one digit each), short and long label. Both labels empty
// with priority 0 deletes them.
inline std::string sn_input(const std::string& router, const std::string& input, const std::string& short_label,
                            const std::string& long_label = "", unsigned priority = 0) {
  return std::string("SN") + router + '\0' + input + '\0' + hex(priority, 2) + "34" + short_label + '\0' +
         long_label + '\0';
}

}  // namespace e2e
