// Configuration messages of a Sony DVS router over S-Bus, as the configuration console
// program sends them (mnemonic and content, NULs included). Written from the record
// layouts, not from the program's own builders.
#pragma once

#include <string>

#include "e2e/e2e_messages.h"
#include "e2e/serialrouter_messages.h"  // ro_output

namespace e2e {

// A Sony DVS router (model 09) of this unit on logical port `port` (the port digit):
// address 1 holds the router's S-Bus address in its top byte and the unit's own in its
// low byte; no backup address; inputs and outputs (both 0 delete it), name, empty format.
inline std::string dr_sony(const std::string& name, int port, unsigned router_address, unsigned unit_address,
                           int inputs = 16, int outputs = 16) {
  return std::string("DR") + "1" + hex(static_cast<unsigned>(port), 1) +
         hex((router_address << 24) | unit_address, 8) + "00000000" + "09" + hex(static_cast<unsigned>(inputs), 3) +
         hex(static_cast<unsigned>(outputs), 3) + name + '\0' + '\0';
}

}  // namespace e2e
