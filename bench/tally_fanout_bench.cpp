// Fan-out of one crosspoint change: N output objects depend on one router output; one
// change goes on the change list and the list is executed into a counting request
// stub (Execute/N), and the N objects register again as their evaluations would
// (Reregister/N). Goals: for N = 1,000 the execution under 1 ms and the
// re-registration under 10 ms; the execution's cost per dependent within 2x from
// N = 100 to N = 10,000. Registration scans the update queue for duplicates, so its
// cost per object grows with N (the figures show by how much).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "router/router.h"
#include "router/routerio.h"
#include "tally/tallyque.h"
#include "tally/tally_stub.h"

namespace {

std::atomic<DWORD> requested{0};

BOOL count_request(SDVIDX, TALLY_OBJECT_TYPE, const char*, int) {
  requested.fetch_add(1, std::memory_order_relaxed);
  return TRUE;
}

// One router output per fan-out size, made once.
MEMIDX output_for(int n) {
  static std::once_flag once;
  std::call_once(once, [] {
    debug_init();
    tallystub::engine_ready();
    router_init();
    tally_queue_init();
    tally_queue_ops.request_evaluate = count_request;
    std::atexit([] {
      tally_queue_init();
      for (WORD r = 0; array_scan2(atp_router, &r); ++r) router_destroy(r);
    });
  });
  MEMIDX router = WORD_NONE;
  const std::string name = "FAN" + std::to_string(n);
  if (get_router_index(name.c_str(), &router) == RETVAL_FAIL) return WORD_NONE;
  return create_router_output(router, "OUT", 0, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, WORD_NONE);
}

void register_all(MEMIDX output, int n) {
  for (int i = 0; i < n; ++i)
    _tally_queue_object_insert(1, output, TIOBJ_ROP, static_cast<DEVIDX>(i), TOOBJ_ROC, __FILE__, __LINE__);
}

void change_and_execute(MEMIDX output) {
  _tally_queue_change_list_update(output, TIOBJ_ROP, __FILE__, __LINE__);
  _tally_queue_change_list_execute(__FILE__, __LINE__);
}

// The output of the run's size with its N dependents registered; none (the run
// skipped) when no output could be made.
MEMIDX prepared(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const MEMIDX output = output_for(n);
  if (output == WORD_NONE) {
    state.SkipWithError("no router output");
    return WORD_NONE;
  }
  register_all(output, n);
  return output;
}

void per_dependent(benchmark::State& state, int n) {
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_dependent"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Execute(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const MEMIDX output = prepared(state);
  if (output == WORD_NONE) return;
  requested = 0;
  for (auto _ : state) {
    change_and_execute(output);
    state.PauseTiming();
    register_all(output, n);  // what the N evaluations would register
    state.ResumeTiming();
  }
  if (requested != static_cast<DWORD>(n) * state.iterations()) state.SkipWithError("requests lost");
  per_dependent(state, n);
}

void BM_Reregister(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const MEMIDX output = prepared(state);
  if (output == WORD_NONE) return;
  for (auto _ : state) {
    state.PauseTiming();
    change_and_execute(output);  // empties the update queue, as a change does
    state.ResumeTiming();
    register_all(output, n);
  }
  per_dependent(state, n);
}

BENCHMARK(BM_Execute)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Reregister)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
