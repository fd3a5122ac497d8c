// Test support of the display drivers: the status-device environment (temporary root
// folder, object stores, queues, comm ports, registry), the global variables, and
// displays made with a name, address key, ID, section and result text.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "statdev/statdev_internal.h"
#include "statdev/statdev_registry_util.h"
#include "memory/object.h"
#include "tally/exp.h"
#include "tally/variable.h"

namespace umdtest {

class VariableEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] {
      hobject_init();
      ASSERT_TRUE(variable_init());
      ExpInit();
    });
  }
};
inline ::testing::Environment* const variable_environment =
    ::testing::AddGlobalTestEnvironment(new VariableEnvironment);

// Sets a display's ID, section and result text in its record.
inline void display_set(SDVIDX index, WORD id, WORD section, const std::string& result) {
  STATDEV_WRITE(w, index);
  w.sd->id = id;
  w.sd->section = section;
  const size_t n = std::min(result.size(), sizeof w.sd->text[1] - 1);
  memcpy(w.sd->text[1], result.data(), n);
  w.sd->text[1][n] = '\0';
}

// A display of `type` named `name` with the address key `key`, ID and section.
inline SDVIDX make_display(const char* name, const char* key, SDTYPE type, WORD id, WORD section,
                           const std::string& result = "", DWORD ipaddress = 0) {
  sdvtest::DeviceSpec spec{.name = name, .key = key, .type = type, .port_no = 0, .section = section};
  spec.ipaddress = ipaddress;
  const SDVIDX index = sdvtest::make_device(spec);
  if (index != SDVIDX_NULL) display_set(index, id, section, result);
  return index;
}

// A global variable (type 2) set or emptied.
inline void global_set(const char* name, const char* value) { set_variable(0, 2, name, value); }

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

// TRUE inside the network namespace that rerun_in_netns made.
inline bool in_own_netns() { return getenv("QMX_UMD_NETNS") != nullptr; }

// Runs this test program again, with the one test `test_name`, inside a network
// namespace of its own with loopback up (fixed ports never meet the host's); its
// exit status.
inline int rerun_in_netns(const char* test_name) {
  char self[512] = "";
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = '\0';
  const std::string command = std::string("unshare --net sh -c 'ip link set lo up && QMX_UMD_NETNS=1 exec ") + self +
                              " --gtest_filter=" + test_name + "' > /dev/null 2>&1";
  return system(command.c_str());
}

}  // namespace umdtest
