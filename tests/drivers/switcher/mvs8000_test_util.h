// Helpers of the MVS-8000 reader tests: the switcher tests' fixture with both builds
// set up afresh, the receive machine fed on the seam clock, and the settings put back.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/switcher/kahuna_test_util.h"
#include "drivers/switcher/mvs8000.h"
#include "tally/exp.h"
#include "tally/variable.h"

namespace mvstest {

using swtest::Bytes;
constexpr MEMIDX NONE = 0xFFFF;

// The seam clock of byte gaps.
inline std::atomic<DWORD> now{5000};
inline DWORD now_read() { return now.load(); }

class Mvs8000Test : public swtest::SwitcherTest {
 protected:
  void SetUp() override {
    SwitcherTest::SetUp();
    static std::once_flag once;
    std::call_once(once, [] { ExpInit(); });
    saved_channel_ = debug_channel;
    now = 5000;
    switcher_time.now_ms = now_read;
    mvs8000_settings_saved_ = mvs8000_settings;
    mvs8000x_settings_saved_ = mvs8000x_settings;
    ASSERT_TRUE(mvs8000_init());
    ASSERT_TRUE(mvs8000x_init());
  }
  void TearDown() override {
    swtest::release_records(mvs8000_frame);
    swtest::release_records(mvs8000x_frame);
    mvs8000_settings = mvs8000_settings_saved_;
    mvs8000x_settings = mvs8000x_settings_saved_;
    debug_flag[MVS_FLAG_SIMULATE] = FALSE;
    debug_channel = saved_channel_;
    SwitcherTest::TearDown();
  }

  static const MVS_BUILD& build(bool x) { return x ? mvs8000x_build : mvs8000_build; }
  // A record of the build on `lport` bound to a new router, without port or task; the
  // calling thread counts as the record's task.
  WORD attach(bool x, const char* name, LPORT lport, MEMIDX* router = nullptr) {
    const WORD record = attach_to(*build(x).frame, name, lport, router);
    if (record < MVS_PORTS) mvs_task_start(build(x), record);
    return record;
  }
  // Bytes through the receive machine, each `gap_ms` after the one before.
  static void bytes_in(bool x, WORD record, const Bytes& bytes, DWORD gap_ms = 0) {
    for (BYTE b : bytes) {
      now += gap_ms;
      mvs_rx_byte(build(x), record, b, false);
    }
  }
  // Messages completed and not yet taken.
  static int undelivered(bool x, WORD record) {
    const MVS_PORT& p = build(x).ports[record];
    return (p.rx_put2 - p.rx_get + MVS_RX_SLOTS) % MVS_RX_SLOTS;
  }
  static WORD process(bool x, WORD record, const Bytes& m) {
    return mvs_status_process(build(x), record, m.data(), static_cast<WORD>(m.size()));
  }
  static std::string variable(const char* name) {
    char value[64] = "";
    get_variable(WORD_NONE, 2, name, value, sizeof value - 1);
    return value;
  }

 private:
  WORD saved_channel_ = 0;
  MVS_SETTINGS mvs8000_settings_saved_{};
  MVS_SETTINGS mvs8000x_settings_saved_{};
};

}  // namespace mvstest
