// Output control: one pass of router_control_update(TRUE) over N virtual outputs whose
// expression results do not change (N = 100, 1,000, 4,000), with an expression engine
// that answers from a table; and the same with one output's result changing each
// pass. Goal: under 5 ms for 1,000 unchanged outputs. The upward services only count.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exec/exec.h"
#include "exec/exec_standins.h"
#include "exec/thread.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queuebmx.h"
#include "router/router.h"
#include "router/router_hooks.h"
#include "router/routeroc.h"
#include "router/routerio.h"
#include "router/fuzz/router_fuzz_start.h"

namespace {

std::atomic<long> handed_on{0};
// Result of each record's expression by record index; the flipping record's result
// alternates between two inputs.
std::vector<std::string> results;
MEMIDX flipping = 0xFFFF;
bool flip = false;

int table_result(char* result, const char* source, MEMIDX index, const UNIT_ROC*, WORD* parsed, BOOL, BOOL,
                 TALLY_OBJECT_TYPE, const char*, int) {
  const char* text = index < results.size() ? results[index].c_str() : "";
  if (index == flipping) text = flip ? "I1" : "I2";
  const size_t n = strlen(text);
  memcpy(result, text, n + 1);
  if (parsed) *parsed = static_cast<WORD>(strlen(source));
  return static_cast<int>(n) + 1;
}

void start() {
  static bool started = [] {
    router_fuzz_start();  // the router programs' common start (tasks queued, never run)
    router_init();
    std::atexit([] {
      for (WORD r = 0; array_scan2(atp_router, &r); ++r) router_destroy(r);
    });
    router_hooks._GetResultTextRoc = table_result;
    router_hooks.vidiru_xpt_update_request = [](MEMIDX) { handed_on.fetch_add(1, std::memory_order_relaxed); };
    router_hooks._tally_queue_change_list_update = [](MEMIDX, BYTE, const char*, int) {
      handed_on.fetch_add(1, std::memory_order_relaxed);
    };
    return true;
  }();
  (void)started;
}

// A virtual router of this unit with `count` controlled outputs, each selecting one of
// 64 inputs; made once per count.
std::string setup(int count) {
  start();
  char text[16];
  MySnprintf(text, sizeof text, "OC%d", count);
  const std::string name = text;
  MEMIDX r = 0xFFFF;
  if (find_router_index(name.c_str(), &r)) return name;
  // Only this router's records are evaluated.
  for (WORD other = 0; array_scan2(atp_router, &other); ++other) router_destroy(other);
  get_router_index(name.c_str(), &r);
  router_setup(r, 4096, 4096, ROUTER_MODEL_USER, 3, 1, 0, 0, FALSE, FALSE, TRUE, "");
  for (int k = 0; k < count; ++k) {
    char output[16];
    MySnprintf(output, sizeof output, "O%d", k);
    router_control_setup(name.c_str(), output, "expr");
    const MEMIDX o = find_router_output(r, output, FALSE, FALSE);
    MEMIDX index = 0xFFFF;
    {
      auto* out = static_cast<ROUTER_OUTPUT*>(array_lock_element(atp_router_output, o, __FILE__, __LINE__));
      index = out->vrouter_info;
      array_unlock_element(atp_router_output, __FILE__, __LINE__);
    }
    if (results.size() <= index) results.resize(index + 1);
    char input[16];
    MySnprintf(input, sizeof input, "I%d", k % 64);
    results[index] = input;
  }
  router_control_update(TRUE);  // first writes
  return name;
}

void BM_UpdateUnchanged(benchmark::State& state) {
  setup(static_cast<int>(state.range(0)));
  flipping = 0xFFFF;
  router_control_update(TRUE);
  for (auto _ : state) router_control_update(TRUE);
  state.counters["outputs"] = static_cast<double>(array_used(atp_vrouter_info));
}
BENCHMARK(BM_UpdateUnchanged)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// One output changes each pass: a second pass follows (it finds no change).
void BM_UpdateOneChanged(benchmark::State& state) {
  setup(1000);
  flipping = 0;
  router_control_update(TRUE);
  for (auto _ : state) {
    flip = !flip;
    router_control_update(TRUE);
  }
  flipping = 0xFFFF;
}
BENCHMARK(BM_UpdateOneChanged)->Unit(benchmark::kMillisecond);

}  // namespace
