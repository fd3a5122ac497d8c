// Test support of the ULM-16 driver: the program environment its chassis tasks run on,
// scaled fixed waits, chassis and frame devices made as the SD record makes them, and a
// fixture that removes every chassis and frame it bound and waits until every chassis
// task has ended.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/multiviewer/kmmv.h"
#include "drivers/multiviewer/kmmv_internal.h"
#include "drivers/multiviewer/kmmv_text.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "drivers/umd/umd_program_start.h"
#include "drivers/umd/umd_test_env.h"
#include "mv_program_start.h"
#include "platform/dbgout.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_registry_util.h"
#include "tally/tally_sdr.h"

namespace kmmvtest {

// Fixed waits run at 1/divisor of their length (2 s heartbeat: 200 ms at 10).
inline std::atomic<DWORD> time_divisor{10};

using mvtest::wait_until;

class KmmvEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] {
      mvtest::program_start_once();
      kmmvnet_init();
    });
  }
};
inline ::testing::Environment* const kmmv_environment = ::testing::AddGlobalTestEnvironment(new KmmvEnvironment);

inline DWORD address_of(const std::string& dotted) { return ntohl(inet_addr(dotted.c_str())); }

// NUL written "\0" and ETX "<03>", for readable failures.
inline std::string shown(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    if (c == 0) s += "\\0";
    else if (c == 3) s += "<03>";
    else s += static_cast<char>(c);
  }
  return s;
}
// A message from its fields: each closed by NUL, ETX at the end.
inline std::string fields(const std::vector<std::string>& f) {
  std::string s;
  for (const std::string& x : f) s += x + '\0';
  return s + '\x03';
}

class KmmvTest : public sdvtest::RegistryTest {
 protected:
  void SetUp() override {
    sdvtest::RegistryTest::SetUp();
    time_divisor = 10;
    multiviewer_time.duration = [](DWORD ms) { return ms / time_divisor; };
    kmmv_seams = kmmv_seams_default;
    debug_flag[47] = FALSE;
    tally_queue_logic_enable = TRUE;
  }
  void TearDown() override {
    for (SDVIDX index : frames_) kmmvfrm_remove(0, index, FALSE);
    std::vector<WORD> numbers;
    for (SDVIDX index : chassis_) {
      const WORD n = statdev_info_get(index, 0, nullptr);
      if (n < KMMV_CHASSIS && kmmv_chassis[n].device_index == index) numbers.push_back(n);
      kmmvnet_remove(0, index, FALSE);
    }
    EXPECT_TRUE(wait_until([&] {
      for (WORD n : numbers)
        if (kmmv_task_no(n) != TASK_NONE || kmmv_chassis[n].name[0] != '\0') return false;
      return true;
    }, 20000)) << "a chassis task did not end";
    EXPECT_EQ(kmmv_frames_waiting(), 0u);
    debug_flag[47] = FALSE;
    kmmv_seams = kmmv_seams_default;
    multiviewer_time = multiviewer_time_default;
    sdvtest::RegistryTest::TearDown();
  }

  // A device of `type` named `name` whose expression is `expression` (a quoted text
  // evaluates to itself).
  SDVIDX device(const char* name, SDTYPE type, const std::string& expression, DWORD address = 0, WORD size = 16) {
    char key[32];
    snprintf(key, sizeof key, "K%u", ++keys_);
    sdvtest::DeviceSpec spec{.name = name, .key = key, .type = type, .port_no = 0, .section = 1, .size = size};
    spec.ipaddress = address;
    const SDVIDX index = sdvtest::make_device(spec);
    EXPECT_NE(index, SDVIDX_NULL) << name;
    if (index != SDVIDX_NULL) expression_set(index, expression);
    return index;
  }
  static void expression_set(SDVIDX index, const std::string& expression) {
    STATDEV_WRITE(w, index);
    snprintf(w.sd->text[0], sizeof w.sd->text[0], "%s", expression.c_str());
  }
  // A network chassis at `address`; its set-up's result.
  BOOL chassis(const char* name, const std::string& expression, DWORD address, SDVIDX* out = nullptr) {
    const SDVIDX index = device(name, SD_RDU_KMMVNET, expression, address);
    if (out != nullptr) *out = index;
    const BOOL r = kmmvnet_setup(0, address, 0, "", KMMVNET_MODEL, index, TRUE);
    if (r) chassis_.push_back(index);
    return r;
  }
  BOOL frame(const char* name, const std::string& expression, SDVIDX* out = nullptr, WORD size = 16) {
    const SDVIDX index = device(name, SD_RDU_KMMVFRM, expression, 0, size);
    if (out != nullptr) *out = index;
    const BOOL r = kmmvfrm_setup(0, 0, 0, "", KMMVFRM_MODEL, index, FALSE);
    frames_.push_back(index);
    return r;
  }
  // The result text a quoted expression gives.
  static std::string quoted(const std::string& text) { return "'" + text + "'"; }

  std::vector<SDVIDX> chassis_;
  std::vector<SDVIDX> frames_;
  unsigned keys_ = 0;
};

}  // namespace kmmvtest
