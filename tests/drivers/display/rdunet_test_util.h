// Test support of the networked RDU driver: the program parts its port tasks run on
// (TCP handles, comm waits, LEDs, set-up waits), connections and frames made as the
// SD record makes them and set up through the driver, scaled time, and a fixture that
// removes everything it set up and waits until every port task has ended.
#pragma once

#include <gtest/gtest.h>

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
#include "drivers/display/rdunet.h"
#include "drivers/umd/umd_hooks.h"
#include "drivers/umd/umd_time.h"
#include "exec/handle.h"
#include "platform/paths.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_hooks.h"
#include "statdev/statdev_net.h"
#include "support/debug_capture.h"
#include "support/rdu_lang_decode.h"
#include "../umd/umd_fake_display.h"
#include "../umd/umd_test_env.h"

namespace rdunettest {

namespace rn = rdunet;
using tslctest::FakeDisplay;
using tslctest::wait_until;

// Fixed waits run at 1/divisor of their length (10 s start-up: 200 ms at 50).
inline std::atomic<DWORD> time_divisor{50};
inline std::atomic<BOOL> unit_active{TRUE};

inline void rdunet_program_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    comm_wait_init();
    comtcpip_sock_init();
    comled_wait_init();
    cfg_setup_wait_ctrl[0] = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait1");
    cfg_setup_wait_ctrl[1] = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait2");
    qmxtest::captured_stdout([] { rn::rdu2110e_msg_init(); });
  });
}

inline std::string text(const std::vector<BYTE>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The null message (probe) as sent.
inline const std::string kNull = "%0D%7S %24S %Z";

// The frame message of display `id` with text `t` at intensity `i`.
inline std::string frame(WORD id, const std::string& t, WORD i = 0) {
  return "%" + std::to_string(id) + "D%" + std::to_string(i) + "I%1S" + t + "%0S%Z";
}

class RdunetTest : public sdvtest::RegistryTest {
 protected:
  void SetUp() override {
    sdvtest::RegistryTest::SetUp();
    rdunet_program_ready();
    time_divisor = 50;
    unit_active = TRUE;
    umd_time.duration = [](DWORD ms) { return ms / time_divisor; };
    umd_hooks = umd_hooks_default;
    umd_hooks.xover_local_active2 = [](WORD, BOOL) -> BOOL { return unit_active; };
    // The recording fake with the driver's own change post.
    static const DRIVER_DESC with_post = [] {
      DRIVER_DESC d = dispatch_fake::rdu2110e;
      d.change_post = rn::rdu2110e_msg_change_post;
      return d;
    }();
    for (SDTYPE t : {SD_RDU_2110NET, SD_RDU_2110FRM, SD_RDU_HVNET, SD_RDU_HVFRM}) dispatch_fake_set(t, &with_post);
    comm_hooks.statdev_get_netinfo = statdev_get_netinfo;
    rn::rdu2110e_parameters_default();
    rdu_global_intensity = 0;
  }
  void TearDown() override {
    unit_active = TRUE;
    rn::rdunet_seams = rn::rdunet_seams_default;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) remove(*it);
    EXPECT_TRUE(wait_until([] {
      for (WORD p = 0; p < rn::RDUNET_PORTS; ++p)
        if (rn::rdu_msg_ctrl[p].task_no != TASK_NONE) return false;
      return true;
    }, 20000)) << "a port task did not end";
    made_.clear();
    rn::rdu2110e_parameters_default();
    umd_hooks = umd_hooks_default;
    umd_time = umd_time_default;
    comm_hooks = comm_hooks_default;
    sdvtest::RegistryTest::TearDown();
  }

  // A connection device named `name` at `d` (the listener's TCP port as its own).
  SDVIDX connection(const char* name, DWORD address, WORD ipport, WORD model = rn::RDUNET_MODEL_NET) {
    const SDTYPE type = model == rn::RDUNET_MODEL_HVNET ? SD_RDU_HVNET : SD_RDU_2110NET;
    const SDVIDX index = device(name, type, 0, "", address, ipport);
    EXPECT_TRUE(rn::rdu2110net_msg_setup(0, address, 0, "", model, index, TRUE)) << name;
    return index;
  }
  // A frame display "port::frame" with ID `id` showing `result`.
  SDVIDX frame_display(const char* name, WORD id, const char* result, WORD model = rn::RDUNET_MODEL_FRM) {
    const SDTYPE type = model == rn::RDUNET_MODEL_HVFRM ? SD_RDU_HVFRM : SD_RDU_2110FRM;
    const SDVIDX index = device(name, type, id, result, 0, 0);
    EXPECT_TRUE(rn::rdu2110frm_msg_setup(0, 0, 0, "", model, index, TRUE)) << name;
    return index;
  }
  SDVIDX device(const char* name, SDTYPE type, WORD id, const char* result, DWORD address, WORD ipport) {
    char key[32];
    snprintf(key, sizeof key, "N%u", ++keys_);
    const SDVIDX index = umdtest::make_display(name, key, type, id, 1, result, address);
    EXPECT_NE(index, SDVIDX_NULL) << name;
    {
      STATDEV_WRITE(w, index);
      w.sd->ipaddress = address;
      w.sd->ipport = ipport;
      if (type == SD_RDU_2110FRM) w.sd->flags |= SDFLAG_ID_4DIGIT;
      std::strncpy(w.sd->text[0], result, sizeof w.sd->text[0] - 1);
    }
    made_.push_back(index);
    return index;
  }
  // Removes a device through its row's remove operation (nothing when not registered).
  void remove(SDVIDX index) {
    if (statdev_info_get(index, 0, nullptr) != rn::RDUNET_MARKER) return;
    const SDTYPE type = statdev_get_type(index);
    if (type == SD_RDU_2110NET || type == SD_RDU_HVNET)
      rn::rdu2110net_remove(0, index, TRUE);
    else
      rn::rdu2110frm_remove(0, index, TRUE);
  }
  void result_set(SDVIDX index, const char* result) {
    STATDEV_WRITE(w, index);
    std::strncpy(w.sd->text[0], result, sizeof w.sd->text[0] - 1);
    std::strncpy(w.sd->text[1], result, sizeof w.sd->text[1] - 1);
  }
  static rn::RDUNET_CTRL& port(const char* name) {
    const WORD p = rn::rdu2110e_port_of(name);
    EXPECT_LT(p, rn::RDUNET_PORTS) << name;
    return rn::rdu_msg_ctrl[p < rn::RDUNET_PORTS ? p : 0];
  }

  std::vector<SDVIDX> made_;
  unsigned keys_ = 0;
};

}  // namespace rdunettest
