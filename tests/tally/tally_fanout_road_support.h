// A crosspoint's road through the tally task to the change posts of many displays: a
// 256 x 256 router, 1,000 displays of a type the tally task evaluates itself (their
// change posts recorded), display i reading output i % 256 as a reading expression
// registers it. The router's change-list rows, the tally engine's evaluation requests
// and the status devices' single-evaluation row are the program's own. No test
// framework here: the benchmark uses it too.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "router/router.h"
#include "router/router_hooks.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_create.h"
#include "statdev/statdev_hooks.h"
#include "tally/tally.h"
#include "tally/tally_sdr.h"
#include "tally/tallyque.h"
#include "support/driver_table_fake.h"

namespace tallyroad {

constexpr int kSize = 256;      // router inputs and outputs
constexpr int kDisplays = 1000;
// A networked display's driver row: the displays get a port of their own, named
// after the road.
constexpr WORD kNetworkDisplayModel = 119;

// Change posts at the recording driver, in order.
struct Posts {
  std::mutex lock;
  std::vector<SDVIDX> seen;
};
inline Posts posts;
inline std::atomic<DWORD> post_count{0};
inline void record_post(SDVIDX index) {
  {
    std::lock_guard<std::mutex> g(posts.lock);
    posts.seen.push_back(index);
  }
  post_count.fetch_add(1, std::memory_order_release);
}
inline std::vector<SDVIDX> take_posts() {
  std::lock_guard<std::mutex> g(posts.lock);
  std::vector<SDVIDX> out = std::move(posts.seen);
  posts.seen.clear();
  return out;
}

inline void write_expression(SDVIDX device, const std::string& text) {
  STATUS_DEVICE* sd = _sdvalloc_lock(device, TRUE, __FILE__, __LINE__);
  if (sd == nullptr) return;
  snprintf(sd->text[0], sizeof sd->text[0], "%s", text.c_str());
  _sdvalloc_unlock(device, __FILE__, __LINE__);
}
inline std::string result_text(SDVIDX device) {
  char text[STATDEV_TEXT_SIZE] = "";
  statdev_get_text(1, text, sizeof text, device);
  return text;
}

// The router, the displays and their registrations. The status devices, the router
// table and the tally engine must be up.
struct Road {
  MEMIDX router = WORD_NONE;
  std::vector<MEMIDX> inputs;
  std::vector<MEMIDX> outputs;
  std::vector<SDVIDX> displays;
  SDVIDX port = SDVIDX_NULL;

  // FALSE (with what failed in *why) when a part cannot be made.
  bool build(const char* name, std::string* why) {
    router_hooks._tally_queue_change_list_update = _tally_queue_change_list_update;
    router_hooks._tally_queue_change_list_update2 = _tally_queue_change_list_update2;
    router_hooks._tally_calc_post = _tally_calc_post;
    statdev_services.tally_single_evaluation_request = tally_single_evaluation_request;
    static const DRIVER_DESC rdu2170_row = {.name = "RDU2170", .eval_form = SD_EVAL_TALLY, .change_post = record_post};
    test_drivers().set(SD_RDU_2170, &rdu2170_row, false);
    tally_queue_ops.request_evaluate = tally_queue_ops_default.request_evaluate;
    if (get_router_index(name, &router) != RETVAL_CREATED) return fail(why, "router");
    for (int i = 0; i < kSize; ++i) {
      const std::string n = std::to_string(i);
      inputs.push_back(create_router_input(router, ("I" + n).c_str(), 0, CM_CREATE_NEW, WORD_NONE));
      outputs.push_back(
          create_router_output(router, ("O" + n).c_str(), 0, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, WORD_NONE));
      if (inputs.back() == WORD_NONE || outputs.back() == WORD_NONE) return fail(why, "router input or output");
    }
    port = sdvalloc_port_create((std::string(name) + "::d").c_str(), 1, kNetworkDisplayModel, 0, sdvalloc_count);
    if (port == SDVIDX_NULL) return fail(why, "display port");
    for (int i = 0; i < kDisplays; ++i) {
      const SDVIDX d = sdvalloc_device_create(port);
      if (d == SDVIDX_NULL) return fail(why, "display " + std::to_string(i));
      statdev_clear(d);
      displays.push_back(d);
      if (!statdev_setup(d, 3, 2, 0, 0, 1, 0, 16, SD_RDU_2170)) return fail(why, "display set-up");
      write_expression(d, "D" + std::to_string(i) + "a");
      __tally_single(d, nullptr, __FILE__, __LINE__);
      depend(i);
    }
    take_posts();
    return true;
  }
  // Display i reads output i % 256 (as its expression's evaluation registers it).
  void depend(int i) const {
    _tally_queue_object_insert(1, outputs[i % kSize], TIOBJ_ROP, displays[i], TOOBJ_UMD, __FILE__, __LINE__);
  }
  // Output o now selects input i, as a router driver reports it.
  void route(int o, int i) const { router_reconcile_inputs(router, outputs[o], 1, &inputs[i]); }
  void destroy() {
    for (SDVIDX d : displays) statdev_destroy(d);
    displays.clear();
    // The port goes too: the background walk would step over it in later passes.
    if (port != SDVIDX_NULL) sdvalloc_port_remove(sdvalloc_port_handle(port));
    port = SDVIDX_NULL;
    if (router != WORD_NONE) router_destroy(router);
    router = WORD_NONE;
  }

 private:
  static bool fail(std::string* why, const std::string& what) {
    if (why) *why = "no " + what;
    return false;
  }
};

}  // namespace tallyroad
