// Helpers of the Sony SBE driver tests: a fixture with the driver initialised, the
// router "SBE1", and ports bound to it without tasks (as set-up and the task leave
// them), all given back after each test.
#pragma once

#include <cstring>
#include <vector>

#include "comm/comm_wait.h"
#include "drivers/layered/sbeappl.h"
#include "layered_test_util.h"
#include "router/rinfo.h"
#include "support/fake_sbe_device.h"

namespace sbetest {

using qmxtest::SbePages;

class SbeTest : public layeredtest::LayeredTest {
 protected:
  void SetUp() override {
    LayeredTest::SetUp();
    static bool once = false;
    if (!once) {
      comm_wait_init();
      once = true;
    }
    ASSERT_TRUE(SBEa_init());
    router_ = make_router("SBE1");
  }
  void TearDown() override {
    for (WORD p = 0; p < SBE_PORTS; ++p) {
      if (SBEa_port_ctrl[p].task_no != SBE_TASK_NONE) {
        SBEa_remove(0, devidx_from_memidx(SBEa_port_ctrl[p].router_index), TRUE);
      } else if (bound_[p]) {
        SBEa_tx_clear(p);
        while (SBEd_newio_done(p)) {
        }
        SBEd_port_remove(p);
        SBEa_port_ctrl[p].router_index = 0xFFFF;
        bound_[p] = false;
      } else if (SBEd_port_ctrl[p].task_no != TASK_NONE) {
        SBEd_remove(p);  // a table task set up alone
      }
    }
    SBEd_set_tally_bus_prefix(0, "Tly");
    debug_flag[18] = FALSE;
    LayeredTest::TearDown();
  }
  // Port `p` serving the router as set-up and the task leave it, without a task.
  void bind_port(WORD p) {
    SBEa_port_ctrl[p].router_index = router_;
    router_info_set(router_, 0, static_cast<WORD>(p + 1));
    SBED_CTRL& c = SBEd_port_ctrl[p];
    c.router_index = router_;
    strcpy(c.router_name, "SBE1");
    SBEd_stores_create(p);
    exec_mailbox_setup(&c.task_rdy);
    bound_[p] = true;
  }
  static void load(WORD p, const SbePages& pages) {
    for (WORD pg = 0; pg < 2; ++pg)
      for (DWORD a = 0; a < SBE_PAGE_SIZE; a += 4096) SBEd_memory_report(p, pg, a, pages.page[pg].data() + a, 4096);
  }
  MEMIDX output(const char* name) {
    const MEMIDX o = add_output(router_, name);
    SBEa_init_fnc(0, router_, o, RIOE_OUTPUT_NEW);
    return o;
  }
  MEMIDX input(const char* name) {
    const MEMIDX i = add_input(router_, name);
    SBEa_init_fnc(0, router_, i, RIOE_INPUT_NEW);
    return i;
  }
  static std::vector<WORD> out_words(MEMIDX o) {
    std::vector<WORD> w(5);
    for (WORD k = 0; k < 5; ++k) router_output_info_get(o, k, &w[k]);
    return w;
  }
  static std::vector<WORD> in_words(MEMIDX i) {
    std::vector<WORD> w(5);
    for (WORD k = 0; k < 5; ++k) router_input_info_get(i, k, &w[k]);
    return w;
  }
  MEMIDX router_ = 0xFFFF;
  bool bound_[SBE_PORTS] = {};
};

}  // namespace sbetest
