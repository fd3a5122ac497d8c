// Test support of the VIPNET driver: the program parts its port tasks run on, displays
// made as the SD record makes them and set up through the driver, scaled time,
// recorders of the front-panel reports, the traffic hook and the seam's waits, and a
// fixture that removes every display it set up and waits until every port task ended.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_hooks.h"
#include "comm/comm_wait.h"
#include "comm/tcpip/comtcpip.h"
#include "config/cfg_setup.h"
#include "drivers/common/rdu2110e_null_refresh.h"
#include "drivers/display/rdunet.h"
#include "drivers/display/vipnet.h"
#include "drivers/display/vipnet_internal.h"
#include "drivers/umd/umd_hooks.h"
#include "drivers/umd/umd_time.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_hooks.h"
#include "support/driver_table_fake.h"
#include "statdev/statdev_net.h"
#include "platform/paths.h"
#include "support/debug_capture.h"
#include "support/rdu_lang_decode.h"
#include "../umd/tsl31_test_util.h"
#include "../umd/umd_fake_display.h"
#include "../umd/umd_test_env.h"

namespace viptest {

namespace vp = vipnet;
using tslctest::FakeDisplay;
using tslctest::wait_until;

// Fixed waits run at 1/divisor of their length (30 s start-up: 600 ms at 50).
inline std::atomic<DWORD> time_divisor{50};
inline std::atomic<BOOL> unit_active{TRUE};
inline std::atomic<BOOL> traffic_busy{FALSE};
// Users the traffic hook was asked about, and the seam's 1,000 ms waits.
inline std::atomic<int> traffic_asked_user{-1};
inline std::atomic<int> waits_1000{0};

// Front-panel reports: event, then the three values.
inline std::mutex g_events_guard;
inline std::vector<std::array<DWORD, 4>> g_events;

inline void vipnet_program_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    comm_wait_init();
    comtcpip_sock_init();
    comled_wait_init();
    cfg_setup_wait_ctrl[0] = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait1");
    cfg_setup_wait_ctrl[1] = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait2");
    qmxtest::captured_stdout([] { vp::vipnet_init(); });
  });
}

inline std::string text(const std::vector<BYTE>& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline const std::string kNull = "%0D%7S %24S %Z";
inline const std::string kShortNull = "%0D%7S %Z";

// The message of display `id` showing `t`.
inline std::string message(WORD id, const std::string& t) { return "%" + std::to_string(id) + "D%0I%1S" + t + "%0S%Z"; }

// The listener's bytes as messages (strict reader); empty on a grammar fault.
inline std::vector<std::string> lines(FakeDisplay& d) {
  const std::string bytes = text(d.bytes());
  const rdulang::Decoded dec = rdulang::decode(bytes);
  EXPECT_TRUE(dec.ok() || dec.cut) << dec.error << " at " << dec.error_at;
  std::vector<std::string> out;
  size_t at = 0;
  // Cut the stream at each address escape: a message runs up to the next "%<n>D".
  for (size_t i = 1; i <= bytes.size(); ++i) {
    if (i == bytes.size() || (i >= 2 && bytes[i] == '%' && bytes[i - 1] == 'Z' && bytes[i - 2] == '%')) {
      out.push_back(bytes.substr(at, i - at));
      at = i;
    }
  }
  return out;
}

inline size_t count(const std::vector<std::string>& v, const std::string& what) {
  size_t n = 0;
  for (const std::string& s : v) n += s == what ? 1 : 0;
  return n;
}

class VipnetTest : public sdvtest::RegistryTest {
 protected:
  void SetUp() override {
    sdvtest::RegistryTest::SetUp();
    vipnet_program_ready();
    time_divisor = 50;
    unit_active = TRUE;
    traffic_busy = FALSE;
    traffic_asked_user = -1;
    waits_1000 = 0;
    {
      std::lock_guard<std::mutex> g(g_events_guard);
      g_events.clear();
    }
    rdu2110e_null_refresh = FALSE;
    umd_time.duration = [](DWORD ms) {
      if (ms == 1000) ++waits_1000;
      return ms / time_divisor;
    };
    umd_hooks = umd_hooks_default;
    umd_hooks.xover_local_active2 = [](WORD, BOOL) -> BOOL { return unit_active; };
    umd_hooks.ExtPortTrafficBusy = [](WORD user) -> BOOL {
      traffic_asked_user = user;
      return traffic_busy;
    };
    umd_hooks.zez_data_event = [](WORD, WORD event, int, const char*, const char*, WORD n, const DWORD* v) -> BOOL {
      std::lock_guard<std::mutex> g(g_events_guard);
      g_events.push_back({event, n > 0 ? v[0] : 0xFFFFFFFF, n > 1 ? v[1] : 0xFFFFFFFF, n > 2 ? v[2] : 0xFFFFFFFF});
      return TRUE;
    };
    comm_hooks.statdev_get_netinfo = statdev_get_netinfo;
    comm_hooks.statdev_name_extract = statdev_name_extract;
  }
  void TearDown() override {
    unit_active = TRUE;
    traffic_busy = FALSE;
    time_divisor = 50;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) remove(*it);
    EXPECT_TRUE(wait_until([] {
      for (WORD p = 0; p < vp::VIPNET_PORTS; ++p)
        if (vp::vipnet_task_no(p) != TASK_NONE) return false;
      return true;
    }, 30000)) << "a port task did not end";
    made_.clear();
    rdu2110e_null_refresh = FALSE;
    umd_hooks = umd_hooks_default;
    umd_time = umd_time_default;
    comm_hooks = comm_hooks_default;
    test_drivers().clear();
    sdvtest::RegistryTest::TearDown();
  }

  // A display `name` with ID `id` showing `result` at `address`:`ipport`, set up.
  SDVIDX display(const char* name, WORD id, const char* result, DWORD address, WORD ipport,
                 WORD model = vp::VIPNET_MODEL) {
    const SDVIDX index = make(name, id, result, address, ipport, model);
    EXPECT_TRUE(vp::vipnet_setup(0, address, 0, "", model, index, TRUE)) << name;
    return index;
  }
  SDVIDX make(const char* name, WORD id, const char* result, DWORD address, WORD ipport,
              WORD model = vp::VIPNET_MODEL) {
    char key[32];
    snprintf(key, sizeof key, "V%u", ++keys_);
    const SDTYPE type = model == vp::VIPNET_MODEL_ULM4HD ? SD_RDU_ULM4HD : SD_RDU_VIPNET;
    const SDVIDX index = umdtest::make_display(name, key, type, id, 1, result, address);
    EXPECT_NE(index, SDVIDX_NULL) << name;
    {
      STATDEV_WRITE(w, index);
      w.sd->ipaddress = address;
      w.sd->ipport = ipport;
      std::strncpy(w.sd->text[0], result, sizeof w.sd->text[0] - 1);
    }
    made_.push_back(index);
    return index;
  }
  // Moves a display: new name and address, set up again.
  void redefine(SDVIDX index, const char* name, DWORD address, WORD ipport) {
    {
      STATDEV_WRITE(w, index);
      w.sd->ipaddress = address;
      w.sd->ipport = ipport;
    }
    if (name == nullptr) return;
    ASSERT_TRUE(sname_delete_by_index(index));
    ASSERT_TRUE(sname_insert(name, index)) << name;
  }
  void remove(SDVIDX index) {
    if (statdev_info_get(index, 0, nullptr) == vp::VIPNET_MARKER) vp::vipnet_remove(0, index, TRUE);
  }
  void result_set(SDVIDX index, const char* result) {
    STATDEV_WRITE(w, index);
    std::strncpy(w.sd->text[0], result, sizeof w.sd->text[0] - 1);
    std::strncpy(w.sd->text[1], result, sizeof w.sd->text[1] - 1);
  }
  static WORD port(const char* name) { return vp::vipnet_port_of(name); }
  static std::string socket_name(const char* port_name, DWORD address) {
    char s[64];
    snprintf(s, sizeof s, "%s::%08lx", port_name, static_cast<unsigned long>(address));
    return s;
  }
  static bool normal(WORD p) { return vp::vipnet_task_state(p) == TASK_NORMAL; }

  std::vector<SDVIDX> made_;
  unsigned keys_ = 0;
};

}  // namespace viptest
