// Test support: the unit's serial device table, as its root folder's dev/ holds it (the
// names the program opens, resolved under its root), and the line of a device in it.
// No program header here.
#pragma once

#include <cstddef>
#include <string>

namespace qmxtest {

// Every tty device of the unit's serial table: ports 1-11 (ttyXR10 down to ttyXR0) and
// the controller boards' ttyXR14 and ttyXR15.
inline constexpr const char* kUnitSerialDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2",  "ttyXR3",  "ttyXR4",
                                                     "ttyXR5", "ttyXR6", "ttyXR7",  "ttyXR8",  "ttyXR9",
                                                     "ttyXR10", "ttyXR14", "ttyXR15"};
inline constexpr size_t kUnitSerialDeviceCount = sizeof kUnitSerialDevices / sizeof kUnitSerialDevices[0];

// The index of device `name` in the table; kUnitSerialDeviceCount when it is not there.
inline size_t unit_serial_line_of(const std::string& name) {
  for (size_t i = 0; i < kUnitSerialDeviceCount; ++i)
    if (name == kUnitSerialDevices[i]) return i;
  return kUnitSerialDeviceCount;
}

}  // namespace qmxtest
