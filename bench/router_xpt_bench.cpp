// Crosspoint reports: an exclusive report by device name on a 256 x 256 and a
// 4,096 x 4,096 router, changed (alternating inputs) and unchanged; a polling pass
// over 4,096 outputs (cursor step plus an unchanged report); and report throughput
// of 1 and 4 threads, each on a router of its own. The upward services only count.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comm_hooks.h"
#include "exec/exec.h"
#include "exec/exec_standins.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "memory/nametbl.h"
#include "memory/object.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queuebmx.h"
#include "router/router.h"
#include "router/router_hooks.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "support/child_process.h"
#include "support/unit_root.h"

namespace {

std::atomic<long> handed_on{0};

struct Router {
  MEMIDX index = 0xFFFF;
  std::vector<MEMIDX> outputs;
  std::vector<MEMIDX> inputs;
};

void count_output(MEMIDX) { handed_on.fetch_add(1, std::memory_order_relaxed); }
void count_status(MEMIDX, MEMIDX, BOOL, const char*, int) { handed_on.fetch_add(1, std::memory_order_relaxed); }
void count_change(MEMIDX, BYTE, const char*, int) { handed_on.fetch_add(1, std::memory_order_relaxed); }

void start() {
  static bool started = [] {
    static qmxtest::TempDir dir;
    qmxtest::start_debug_on_root(dir.path());
    exec_init1();
    queueBMX_init();
    hobject_init();
    pgm_memory_init();
    error_fatal = FALSE;
    my_interface_no = 3;  // router address keys carry the unit's interface character
    debug_output_enable = FALSE;
    router_init();
    // The routers go at exit, so their records and names leave the heap.
    std::atexit([] {
      for (WORD r = 0; array_scan2(atp_router, &r); ++r) router_destroy(r);
    });
    router_hooks.vidiru_xpt_update_request = count_output;
    router_hooks._gblnet_status_update = count_status;
    router_hooks._tally_queue_change_list_update = count_change;
    return true;
  }();
  (void)started;
}

// A router of `size` outputs and inputs named "%03d[0]", made once per name.
const Router& router(const char* name, int size) {
  static std::deque<std::pair<std::string, Router>> made;  // references stay valid
  for (auto& [n, r] : made)
    if (n == name) return r;
  start();
  Router r;
  get_router_index(name, &r.index);
  for (int n = 0; n < size; ++n) {
    char io[16];
    MySnprintf(io, sizeof io, "%03d[%d]", n, 0);
    r.outputs.push_back(create_router_output(r.index, io, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF));
    r.inputs.push_back(create_router_input(r.index, io, 1, CM_CREATE_NEW, 0xFFFF));
  }
  made.emplace_back(name, r);
  return made.back().second;
}

// Exclusive report of one input by device name; changed alternates two inputs.
void report_by_name(benchmark::State& state, const char* name, int size, bool changed) {
  const Router& r = router(name, size);
  const MEMIDX output = r.outputs[size / 2];
  const char* names[2] = {"001[0]", "002[0]"};
  long n = 0;
  for (auto _ : state) {
    const char* input = names[changed ? (n++ & 1) : 0];
    benchmark::DoNotOptimize(_router_write_names(r.index, output, 1, TRUE, FALSE, 1, input, __FILE__, __LINE__));
  }
}

void BM_ReportByName256Changed(benchmark::State& state) { report_by_name(state, "B256", 256, true); }
void BM_ReportByName256Unchanged(benchmark::State& state) { report_by_name(state, "B256", 256, false); }
void BM_ReportByName4096Changed(benchmark::State& state) { report_by_name(state, "B4096", 4096, true); }
void BM_ReportByName4096Unchanged(benchmark::State& state) { report_by_name(state, "B4096", 4096, false); }

// One pass of a driver's poll over 4,096 outputs: step the cursor, report the same
// input again.
void BM_PollingPass4096(benchmark::State& state) {
  const Router& r = router("B4096", 4096);
  const WORD user = router_output_list_register(r.index);
  const MEMIDX input = r.inputs[7];
  for (int o = 0; o < 4096; ++o)
    _router_write_inputs(r.index, r.outputs[o], TRUE, FALSE, 1, &input, __FILE__, __LINE__);
  for (auto _ : state) {
    for (int o = 0; o < 4096; ++o) {
      const MEMIDX output = router_output_next(user, r.index);
      benchmark::DoNotOptimize(_router_write_inputs(r.index, output, TRUE, FALSE, 1, &input, __FILE__, __LINE__));
    }
  }
  router_output_list_unregister(user, r.index);
}

// Changed reports of each thread on a router of its own (T0..T3, 256 x 256).
void BM_ThreadsOwnRouters(benchmark::State& state) {
  static const char* names[4] = {"T0", "T1", "T2", "T3"};
  const Router* r = nullptr;
  {
    static std::mutex made;
    std::lock_guard<std::mutex> lock(made);
    r = &router(names[state.thread_index() % 4], 256);
  }
  long n = 0;
  for (auto _ : state) {
    const MEMIDX output = r->outputs[n % 256];
    const MEMIDX input = r->inputs[(n / 256 + n) % 256];
    ++n;
    benchmark::DoNotOptimize(_router_write_inputs(r->index, output, TRUE, FALSE, 1, &input, __FILE__, __LINE__));
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ReportByName256Changed);
BENCHMARK(BM_ReportByName256Unchanged);
BENCHMARK(BM_ReportByName4096Changed);
BENCHMARK(BM_ReportByName4096Unchanged);
BENCHMARK(BM_PollingPass4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreadsOwnRouters)->Threads(1)->Threads(4)->UseRealTime();
