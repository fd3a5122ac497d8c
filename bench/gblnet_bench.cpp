// Router sharing on the Router's path of every crosspoint change: the status post
// (_gblnet_status_update with a change) and the output event (gblnet_event), each
// without a manager (dropped) and with a manager whose queue a thread keeps draining
// (goal: each under 3 us). Outputs take turns so that no post is a duplicate of the
// message queued last.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "exec/exec.h"
#include "memory/memmap.h"
#include "net/gblnet.h"
#include "platform/bformat.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router_bench_start.h"

namespace {

MEMIDX router_index = 0xFFFF;
std::vector<MEMIDX> outputs;

void start() {
  static bool started = [] {
    bench_routers_start();
    bench_routers_destroy_at_exit();
    gblnet_init();
    get_router_index("VID", &router_index);
    for (int n = 0; n < 64; ++n) {
      char name[16];
      MySnprintf(name, sizeof name, "O%03d", n);
      outputs.push_back(find_router_output(router_index, name, TRUE, FALSE));
    }
    return true;
  }();
  (void)started;
}

// The manager's queue, drained by a thread for the life of the benchmark.
class Manager {
 public:
  Manager() {
    gblnet_manager_message_setup();
    drain_ = std::thread([this] {
      while (!stop_) {
        WORD type = 0;
        WORD body[10];
        exec_message_pend(gblnet_manager_task_no, &type, body, sizeof body, 5, nullptr);
      }
    });
  }
  ~Manager() {
    stop_ = true;
    drain_.join();
    exec_message_setup(gblnet_manager_task_no, FALSE);
    exec_task_unassign(gblnet_manager_task_no);
    gblnet_manager_task_no = TASK_NONE;
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

template <typename Post>
void run(benchmark::State& state, Post post) {
  start();
  Manager* manager = state.range(0) ? new Manager : nullptr;
  size_t i = 0;
  for (auto _ : state) {
    post(outputs[i]);
    i = (i + 1) % outputs.size();
  }
  delete manager;
}

void BM_StatusUpdate(benchmark::State& state) {
  run(state, [](MEMIDX o) { _gblnet_status_update(router_index, o, TRUE, __FILE__, __LINE__); });
}
BENCHMARK(BM_StatusUpdate)->Arg(0)->Arg(1)->ArgName("manager")->Unit(benchmark::kMicrosecond);

void BM_OutputEvent(benchmark::State& state) {
  run(state, [](MEMIDX o) { gblnet_event(GBLEVT_OUTPUT_STATUS, router_index, o); });
}
BENCHMARK(BM_OutputEvent)->Arg(0)->Arg(1)->ArgName("manager")->Unit(benchmark::kMicrosecond);

}  // namespace
