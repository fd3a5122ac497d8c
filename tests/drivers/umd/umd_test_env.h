// Test support of the display drivers: the status-device environment (temporary root
// folder, object stores, queues, comm ports, registry, the variable store and the
// expression engine, all made by the status devices' test environment), and
// displays made with a name, address key, ID, section and result text.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "statdev/statdev_internal.h"
#include "support/netns_rerun.h"
#include "statdev/statdev_registry_util.h"
#include "memory/object.h"
#include "tally/exp.h"
#include "tally/variable.h"

namespace umdtest {

// Sets a display's ID, section and result text in its record.
inline void display_set(SDVIDX index, WORD id, WORD section, const std::string& result) {
  STATDEV_WRITE(w, index);
  w.sd->id = id;
  w.sd->section = section;
  const size_t n = std::min(result.size(), sizeof w.sd->text[1] - 1);
  memcpy(w.sd->text[1], result.data(), n);
  w.sd->text[1][n] = '\0';
}

// A display of `type` named `name` with the address key `key`, ID and section, on
// physical port `port_no`.
inline SDVIDX make_display(const char* name, const char* key, SDTYPE type, WORD id, WORD section,
                           const std::string& result = "", DWORD ipaddress = 0, WORD port_no = 0) {
  sdvtest::DeviceSpec spec{.name = name, .key = key, .type = type, .port_no = port_no, .section = section};
  spec.ipaddress = ipaddress;
  const SDVIDX index = sdvtest::make_device(spec);
  if (index != SDVIDX_NULL) display_set(index, id, section, result);
  return index;
}

// A global variable (type 2) set or emptied.
inline void global_set(const char* name, const char* value) { set_variable(0, 2, name, value); }

// Runs the test program again, inside a network namespace of its own with loopback up,
// with the one test `test_name` and QMX_UMD_NETNS set: the exit status (0 passed).
// Tests that need fixed ports call it when QMX_UMD_NETNS is not set, and run their
// body when it is.
inline int run_alone_in_netns(const char* test_name) {
  return qmxtest::run_alone_in_netns(test_name, "QMX_UMD_NETNS");
}
inline bool in_own_netns() { return qmxtest::in_own_netns("QMX_UMD_NETNS"); }

// The bytes as "81 35 43 ..." for readable failures.
inline std::string hex(const void* data, size_t length) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < length; ++i) {
    snprintf(b, sizeof b, i ? " %02X" : "%02X", static_cast<const unsigned char*>(data)[i]);
    out += b;
  }
  return out;
}

}  // namespace umdtest
