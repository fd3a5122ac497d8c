// Helpers of the registry tests: devices made as the SD record makes them (port,
// index, cleared record, name, address key, set-up), a fixture that destroys every
// device at its end, and the lookups' consistency check.
#pragma once

#include <set>
#include <string>

#include "statdev/statdev.h"
#include "statdev/statdev_internal.h"
#include "support/statdev_dispatch_fakes.h"
#include "statdev_test_util.h"

namespace sdvtest {

struct DeviceSpec {
  const char* name;
  const char* key;
  SDTYPE type = SD_RDU_2110;
  WORD port_no = 2;
  WORD section = 1;
  WORD size = 16;
  WORD base = 0;
  DWORD ipaddress = 0;
  WORD interface_no = 1;
  WORD ipport = 0;
};

// A device made and set up; SDVIDX_NULL when a step failed.
inline SDVIDX make_device(const DeviceSpec& spec) {
  const WORD model = statdev_lookup[spec.type].model;
  const SDVIDX port = sdvalloc_port_create(spec.name, spec.section, model, spec.port_no, sdvalloc_count);
  if (port == SDVIDX_NULL) return SDVIDX_NULL;
  const SDVIDX index = sdvalloc_device_create(port);
  if (index == SDVIDX_NULL) return SDVIDX_NULL;
  statdev_clear(index);
  if (!sname_insert(spec.name, index) || !saddr_insert(spec.key, index)) return SDVIDX_NULL;
  if (!statdev_setup(index, spec.interface_no, spec.port_no, spec.ipaddress, spec.ipport, spec.section, spec.base, spec.size,
                     spec.type))
    return SDVIDX_NULL;
  statdev_section_enumerate(index);
  return index;
}

inline std::set<SDVIDX> live_devices() {
  const std::vector<SDVIDX> found = scan_all();
  return {found.begin(), found.end()};
}

inline std::string name_of(SDVIDX index) {
  char name[32];
  statdev_get_name(name, sizeof name, index);
  return name;
}

// Every name and key given resolves to a live device bearing it, or to nothing.
inline ::testing::AssertionResult lookups_sound(const std::set<std::string>& names,
                                                const std::set<std::string>& keys) {
  const std::set<SDVIDX> live = live_devices();
  for (const std::string& name : names) {
    SDVIDX index = SDVIDX_NULL;
    if (!sname_get_index(name.c_str(), &index)) continue;
    if (!live.count(index)) return ::testing::AssertionFailure() << name << " gives a freed index " << std::hex << index;
    if (name_of(index) != name) return ::testing::AssertionFailure() << name << " gives a device named " << name_of(index);
  }
  for (const std::string& key : keys) {
    const SDVIDX index = statdev_find_by_address(key.c_str());
    if (index != SDVIDX_NULL && !live.count(index))
      return ::testing::AssertionFailure() << key << " gives a freed index " << std::hex << index;
  }
  return ::testing::AssertionSuccess();
}

// Destroys every device and empties the display-port list at the end of each test.
class RegistryTest : public StatdevTest {
 protected:
  void SetUp() override {
    StatdevTest::SetUp();
    dispatch_fakes_install();
  }
  void TearDown() override {
    for (SDVIDX index : live_devices()) {
      bool registered = false;
      {
        STATDEV_READ(r, index);
        registered = r.sd != nullptr && r.sd->statdev_index == index;
      }
      // Slots a test took without making a device are only freed.
      if (registered)
        statdev_destroy(index);
      else
        sdvalloc_device_delete(index);
    }
    statdev_port_register_init();
    dispatch_calls_clear();
    statdev_services = statdev_services_default;
    StatdevTest::TearDown();
  }
};

}  // namespace sdvtest
