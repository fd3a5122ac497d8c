// Test support of the multiviewer layout control: the program environment its port
// tasks run on (executive, driver table, TCP handles, LEDs, set-up waits), scaled
// fixed waits, a recording changeover row, and a fixture that removes every device it
// bound and waits until every port's task has ended.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_hooks.h"
#include "drivers/multiviewer/multiviewer_hooks.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "drivers/multiviewer/tmvctrl.h"
#include "drivers/multiviewer/tmvctrl_internal.h"
#include "drivers/umd/umd_program_start.h"
#include "mv_program_start.h"
#include "drivers/umd/umd_test_env.h"
#include "drivers/umd/umd_time.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_net.h"
#include "statdev/statdev_registry_util.h"
#include "support/fake_tmv.h"
#include "tally/variable.h"

namespace tmvtest {

// Fixed waits run at 1/divisor of their length (10 s start-up: 200 ms at 50).
inline std::atomic<DWORD> time_divisor{50};
// What the changeover row answers, and the watchdog users it saw.
inline std::atomic<BOOL> unit_active{TRUE};
inline std::atomic<int> watchdog_registered{0};
inline std::atomic<int> watchdog_unregistered{0};

using mvtest::wait_until;

class TmvctrlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] {
      mvtest::program_start_once();
      tmvctrl_init();
    });
  }
};
inline ::testing::Environment* const tmvctrl_environment =
    ::testing::AddGlobalTestEnvironment(new TmvctrlEnvironment);

inline DWORD address_of(const std::string& dotted) { return ntohl(inet_addr(dotted.c_str())); }

// A global variable's text; "" when absent.
inline std::string global(const std::string& name) {
  char value[VAR_VALUE_MAX + 1] = "";
  if (get_variable(0, 2, name.c_str(), value, sizeof value) == 0) return "";
  return value;
}

class TmvctrlTest : public sdvtest::RegistryTest {
 protected:
  void SetUp() override {
    sdvtest::RegistryTest::SetUp();
    time_divisor = 50;
    unit_active = TRUE;
    watchdog_registered = 0;
    watchdog_unregistered = 0;
    multiviewer_time.duration = [](DWORD ms) { return ms / time_divisor; };
    umd_time.duration = [](DWORD ms) { return ms / time_divisor; };
    multiviewer_hooks.xover_local_active2 = [](WORD, BOOL) -> BOOL { return unit_active; };
    multiviewer_hooks.xover_watchdog_register = [](const char* name) -> WORD {
      EXPECT_STREQ(name, "TMVCTRL");
      ++watchdog_registered;
      return 7;
    };
    multiviewer_hooks.xover_watchdog_unregister = [](WORD handle) {
      EXPECT_EQ(handle, 7);
      ++watchdog_unregistered;
    };
    comm_hooks.statdev_get_netinfo = statdev_get_netinfo;
    comm_hooks.statdev_name_extract = statdev_name_extract;
  }
  void TearDown() override {
    unit_active = TRUE;
    time_divisor = 50;
    for (SDVIDX index : bound_) unbind(index);
    bound_.clear();
    EXPECT_TRUE(wait_until([] {
      for (WORD p = 0; p < TMVCTRL_PORTS; ++p)
        if (tmvctrl_task_no(p) != TASK_NONE) return false;
      return true;
    }, 20000)) << "a port task did not end";
    multiviewer_hooks = multiviewer_hooks_default;
    multiviewer_time = multiviewer_time_default;
    umd_time = umd_time_default;
    comm_hooks = comm_hooks_default;
    sdvtest::RegistryTest::TearDown();
  }

  // A device named `name` (port name before "::") at `address`:`ipport` whose result
  // and expression are `result` (a plain text evaluates to itself).
  SDVIDX bind(const char* name, const std::string& result, DWORD address, WORD ipport) {
    char key[32];
    snprintf(key, sizeof key, "T%u", ++keys_);
    const SDVIDX index = umdtest::make_display(name, key, SD_TMVCTRL, 0, 1, result, address);
    EXPECT_NE(index, SDVIDX_NULL);
    {
      STATDEV_WRITE(w, index);
      w.sd->ipaddress = address;
      w.sd->ipport = ipport;
      snprintf(w.sd->text[0], sizeof w.sd->text[0], "\"%s\"", result.c_str());
    }
    EXPECT_TRUE(tmvctrl_setup(0, address, 0, "", TMVCTRL_MODEL, index, TRUE)) << name;
    bound_.push_back(index);
    return index;
  }
  // Sets up an existing device again with a new address.
  void rebind(SDVIDX index, DWORD address, WORD ipport) {
    {
      STATDEV_WRITE(w, index);
      w.sd->ipaddress = address;
      w.sd->ipport = ipport;
    }
    EXPECT_TRUE(tmvctrl_setup(0, address, 0, "", TMVCTRL_MODEL, index, FALSE));
  }
  void unbind(SDVIDX index) { tmvctrl_remove(0, index, FALSE); }
  void result_set(SDVIDX index, const std::string& result) {
    STATDEV_WRITE(w, index);
    snprintf(w.sd->text[0], sizeof w.sd->text[0], "\"%s\"", result.c_str());
    snprintf(w.sd->text[1], sizeof w.sd->text[1], "%s", result.c_str());
  }
  // Waits until the port of `port_name` is normal and its discovery idle.
  static bool discovered(const char* port_name, long ms = 15000) {
    return wait_until([&] {
      const WORD port = tmvctrl_port_of(port_name);
      return port < TMVCTRL_PORTS && tmvctrl_task_state(port) == TASK_NORMAL &&
             tmvctrl_discovery_state(port) == TVM_IDLE;
    }, ms);
  }

  std::vector<SDVIDX> bound_;
  unsigned keys_ = 0;
};

// Three monitors, one or two layouts each, inline.
inline std::string three_monitors(const std::string& address, const std::string& stamp = "2026-01-01 10:00:00") {
  using qmxtest::tmv_layouts;
  return qmxtest::tmv_root(stamp, tmv_layouts(address, 1, {{"Full", "11"}}) +
                                      tmv_layouts(address, 2, {{"Quad", "21"}, {"Full", "22"}}) +
                                      tmv_layouts(address, 3, {{"Nine", "31"}}));
}

}  // namespace tmvtest
