// Test support of the TSL TCP client driver: the program environment its tasks need
// (executive, driver table, TCP handles, LEDs, set-up waits), fake displays listening
// on loopback addresses, and a fixture that removes every display it bound.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_change.h"
#include "comm/comm_hooks.h"
#include "comm/comm_model.h"
#include "comm/comm_wait.h"
#include "comm/tcpip/comtcpip.h"
#include "comm_models.h"
#include "config/cfg_setup.h"
#include "drivers/umd/rdutslc.h"
#include "drivers/umd/rdutslc_internal.h"
#include "drivers/umd/tsl4_message.h"
#include "drivers/umd/umd_hooks.h"
#include "drivers/umd/umd_time.h"
#include "exec/exec.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_net.h"
#include "umd_fake_display.h"
#include "umd_program_start.h"
#include "umd_test_env.h"

namespace tslctest {

// Fixed waits run at 1/divisor of their length (10 s start-up: 200 ms at 50).
inline std::atomic<DWORD> time_divisor{50};
// What the changeover hook answers.
inline std::atomic<BOOL> unit_active{TRUE};

class RdutslcEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] {
      umdtest::program_start();
      rdutslc_init();
    });
  }
};
inline ::testing::Environment* const rdutslc_environment =
    ::testing::AddGlobalTestEnvironment(new RdutslcEnvironment);

// The message a display's result text gives at 4.0 (TCP client former), as hex.
inline std::string message_hex(WORD id, const char* result, WORD version = 4) {
  char text[TSL4_RESULT_TEXT_SIZE];
  BYTE a = 0;
  BYTE b = 0;
  TSL4_SHARED shared;
  tsl4_halves_read(tsl4_halves(result, 1, nullptr, 0), text, &a, &b, &shared);
  const WORD n = rdutslc::tsl_form_cmd3(id, text, shared.tally_bits, a, b, shared.justify, version);
  return umdtest::hex(text, n);
}

inline std::string hex(const std::vector<BYTE>& m) { return umdtest::hex(m.data(), m.size()); }

// Binds displays through the driver and removes them all at the end, waiting until
// every port's task has ended.
class RdutslcTest : public sdvtest::RegistryTest {
 protected:
  void SetUp() override {
    sdvtest::RegistryTest::SetUp();
    time_divisor = 50;
    unit_active = TRUE;
    umd_time.duration = [](DWORD ms) { return ms / time_divisor; };
    umd_hooks = umd_hooks_default;
    umd_hooks.xover_local_active2 = [](WORD, BOOL) -> BOOL { return unit_active; };
    comm_hooks.statdev_get_netinfo = statdev_get_netinfo;
    comm_hooks.statdev_name_extract = statdev_name_extract;
  }
  void TearDown() override {
    unit_active = TRUE;
    for (SDVIDX index : bound_) unbind(index);
    bound_.clear();
    EXPECT_TRUE(wait_until([] {
      for (WORD p = 0; p < RDUTSLC_PORTS; ++p)
        if (rdutslc_task_no(p) != TASK_NONE) return false;
      return true;
    }, 20000)) << "a port task did not end";
    for (const std::string& name : variables_) umdtest::global_set(name.c_str(), "");
    umd_hooks = umd_hooks_default;
    umd_time = umd_time_default;
    comm_hooks = comm_hooks_default;
    sdvtest::RegistryTest::TearDown();
  }

  // A display named `name` (port name before "::") at `listener`, bound as `model`,
  // under its record key (interface and port characters, address) when one is given.
  SDVIDX bind(const char* name, WORD id, const char* result, DWORD address, WORD ipport, WORD model = 121,
              SDTYPE type = SD_RDU_TSLC, const char* record_key = nullptr) {
    char key[32];
    snprintf(key, sizeof key, "K%u", ++keys_);
    if (record_key != nullptr) snprintf(key, sizeof key, "%s", record_key);
    const SDVIDX index = umdtest::make_display(name, key, type, id, 1, result, address);
    EXPECT_NE(index, SDVIDX_NULL);
    {
      STATDEV_WRITE(w, index);
      w.sd->ipaddress = address;
      w.sd->ipport = ipport;
    }
    EXPECT_TRUE(rdutslc_setup(0, address, 0, "", model, index, TRUE)) << name;
    bound_.push_back(index);
    return index;
  }
  void unbind(SDVIDX index) {
    if (statdev_info_get(index, 0, nullptr) == RDUTSLC_MARKER) rdutslc_remove(0, index, FALSE);
  }
  // A new result, stored as the expression too: a plain text evaluates to itself, so the
  // driver's own evaluation of the display (a new display's, or a requested one) keeps it
  // instead of putting back what an older expression gives.
  void result_set(SDVIDX index, const char* result) {
    STATDEV_WRITE(w, index);
    strncpy(w.sd->text[0], result, sizeof w.sd->text[0] - 1);
    strncpy(w.sd->text[1], result, sizeof w.sd->text[1] - 1);
  }
  void option(const char* name, const char* value) {
    umdtest::global_set(name, value);
    variables_.push_back(name);
  }
  static WORD change_entries() {
    WORD n = 0;
    for (const COMM_CHANGE_CTRL& e : comm_change_ctrl)
      if (e.fnc == rdutslc_change_fnc) ++n;
    return n;
  }

  std::vector<SDVIDX> bound_;
  std::vector<std::string> variables_;
  unsigned keys_ = 0;
};

}  // namespace tslctest
