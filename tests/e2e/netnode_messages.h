// Console messages of the unit-network scenario: unit address records.
#pragma once

#include <cstdio>
#include <string>

namespace e2e {

// A unit's address record "DI": the unit as one faux-hex digit, the new and the old
// address as eight lower-case hex digits each (00000000 none).
inline std::string di_record(char unit, unsigned new_address, unsigned old_address) {
  char text[24];
  snprintf(text, sizeof text, "%c%08x%08x", unit, new_address, old_address);
  return std::string("DI") + text;
}

}  // namespace e2e
