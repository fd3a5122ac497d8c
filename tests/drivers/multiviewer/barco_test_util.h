// Test support of the Barco wall client: the program environment its wall tasks run
// on, wall and source devices made as the SD record makes them, a fixture that starts
// from clean records with the tasks' fixed waits scaled down and removes every wall it
// set up (waiting until each wall task has ended), and stdout capture for the reports.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/multiviewer/barco.h"
#include "drivers/multiviewer/barco_internal.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "mv_program_start.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queuedd.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_registry_util.h"

namespace barcotest {

using mvtest::wait_until;

class BarcoEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] { mvtest::program_start_once(); });
  }
};
inline ::testing::Environment* const barco_environment = ::testing::AddGlobalTestEnvironment(new BarcoEnvironment);

inline DWORD address_of(const std::string& dotted) { return ntohl(inet_addr(dotted.c_str())); }

inline std::string captured(const std::function<void()>& f) {
  ::testing::internal::CaptureStdout();
  f();
  return ::testing::internal::GetCapturedStdout();
}

class BarcoTest : public sdvtest::RegistryTest {
 protected:
  void SetUp() override {
    sdvtest::RegistryTest::SetUp();
    barco_seams = barco_seams_default;
    // The wall tasks' fixed waits at a tenth: a removal is carried out within a pass.
    multiviewer_time.duration = [](DWORD ms) { return ms / 10; };
    debug_flag[BARCO_FLAG_DISABLE] = FALSE;
    barco_init();
  }
  void TearDown() override {
    for (SDVIDX index : walls_) barcowall_remove(0, index, FALSE);
    EXPECT_TRUE(wait_until([] {
      for (WORD w = 0; w < BARCO_WALLS; ++w)
        if (barco_wall[w].main_task_no != TASK_NONE) return false;
      return true;
    }, 20000)) << "a wall task did not end";
    // Modules made without a wall task (module lists read directly) are closed here.
    for (WORD w = 0; w < BARCO_WALLS; ++w)
      for (WORD m = 0; m < BARCO_MODULES; ++m) {
        BARCOMODULE& mod = barco_wall[w].module[m];
        if (mod.socket != BARCO_NO_HANDLE) barco_seams.tcp_uninstall(mod.socket);
        mod.socket = BARCO_NO_HANDLE;
      }
    barco_seams = barco_seams_default;
    multiviewer_time = multiviewer_time_default;
    sdvtest::RegistryTest::TearDown();
  }

  SDVIDX device(const char* name, SDTYPE type, const std::string& text = "", DWORD address = 0) {
    char key[32];
    snprintf(key, sizeof key, "B%u", ++keys_);
    sdvtest::DeviceSpec spec{.name = name, .key = key, .type = type, .port_no = 0, .section = 1, .size = 60};
    spec.ipaddress = address;
    const SDVIDX index = sdvtest::make_device(spec);
    EXPECT_NE(index, SDVIDX_NULL) << name;
    if (index != SDVIDX_NULL) result_set(index, text);
    return index;
  }
  // The device's result text, as an evaluation leaves it.
  static void result_set(SDVIDX index, const std::string& text) {
    STATDEV_WRITE(w, index);
    snprintf(w.sd->text[1], sizeof w.sd->text[1], "%s", text.c_str());
  }
  // A wall device at `address`; its set-up's result.
  BOOL wall(const char* name, DWORD address, SDVIDX* out = nullptr, const std::string& text = "") {
    const SDVIDX index = device(name, SD_RDU_BARCONET, text, address);
    if (out != nullptr) *out = index;
    const BOOL r = barcowall_setup(0, address, 0, "", BARCONET_MODEL, index, TRUE);
    walls_.push_back(index);
    return r;
  }
  BOOL source(const char* name, SDVIDX* out = nullptr, const std::string& text = "") {
    const SDVIDX index = device(name, SD_RDU_BARCOSRC, text);
    if (out != nullptr) *out = index;
    return barcosrce_setup(0, 0, 0, "", BARCOSRC_MODEL, index, FALSE);
  }
  static std::vector<WORD> words(SDVIDX index) {
    return {statdev_info_get(index, 0, nullptr), statdev_info_get(index, 1, nullptr),
            statdev_info_get(index, 2, nullptr)};
  }
  // The source numbers queued on a module, in order.
  static std::vector<WORD> queued(WORD wall_no, WORD module_no) {
    BARCOSOURCECTL& ctl = barco_wall[wall_no].module[module_no].src_ctl;
    std::lock_guard<std::recursive_mutex> g(ctl.cs_source_queue);
    std::vector<WORD> out;
    for (WORD node = ctl.source_queue.start; node != 0xFFFF;) {
      DDWORD entry = 0;
      node = queueDD_forward(&entry, node);
      out.push_back(barco_entry_source(entry));
    }
    return out;
  }
  // TRUE when a source record holds the device.
  static bool recorded(SDVIDX index) {
    for (WORD w = 0; w < BARCO_WALLS; ++w)
      for (WORD m = 0; m < BARCO_MODULES; ++m)
        for (const BARCOSOURCE& s : barco_wall[w].module[m].src_ctl.source)
          if (s.device_index == index) return true;
    return false;
  }
  static WORD module_of(WORD wall_no, const char* name) {
    for (WORD m = 0; m < BARCO_MODULES; ++m)
      if (std::string(barco_wall[wall_no].module[m].name) == name) return m;
    return BARCO_NO_MODULE;
  }

  std::vector<SDVIDX> walls_;
  unsigned keys_ = 0;
};

}  // namespace barcotest
