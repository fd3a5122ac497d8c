// The tally-area trace at facility size. AreaRun: one run of trace_all_tally_areas with
// 8 areas x 2 types x 4 destinations over 4 routers of 4,096 inputs each, each
// destination at the top of a chain of 3 signal levels; the clear and the compare of the
// whole result (48 x 16,384 bytes) are part of every run (goal: under 1 ms a run).
// TlyaEvaluation: TLYA evaluations of an output-control expression per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "exec/exec.h"
#include "memory/array.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "tally/exp.h"
#include "tally/signals.h"
#include "tally/tally_stub.h"
#include "tally/tallyque.h"
#include "tally/trace.h"
#include "tally/trace2.h"
#include "trace_bench_util.h"

namespace {

constexpr int kRouters = 4;
constexpr int kAreas = 8;
constexpr int kTypes = 2;
constexpr int kDestinations = 4;
constexpr int kLevels = 3;
constexpr int kFilledInputs = 16000;

std::string rname(int r) { return "AR" + std::to_string(r); }
MEMIDX router_at(int r) { return trace_bench_router("AR", r); }

BOOL no_store(WORD, const char*, WORD, WORD, const char*, int) { return TRUE; }

void ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    trace_bench_start();
    tally_area_cfg_store = no_store;
    for (int r = 0; r < kRouters; ++r) router_at(r);
    for (int a = 0; a < kAreas; ++a)
      for (int t = 0; t < kTypes; ++t) {
        char head[8];
        snprintf(head, sizeof head, "1%02x%02x%02x", a + 1, t + 1, kDestinations);
        std::string body = head;
        for (int d = 0; d < kDestinations; ++d) {
          const std::string tag = "A" + std::to_string(a) + "T" + std::to_string(t) + "D" + std::to_string(d);
          trace_bench_chain("AR", kRouters, kLevels, tag);
          body += rname(0) + "::" + tag + "L0" + '\0';
        }
        WORD length = 0;
        tally_type_create(body.data(), &length, static_cast<WORD>(body.size()), 1, 255);
      }
    while (array_used(atp_router_input) < kFilledInputs)
      for (int r = 0; r < kRouters; ++r)
        create_router_input(router_at(r), ("F" + std::to_string(array_used(atp_router_input))).c_str(), 1,
                            CM_CREATE_NEW, WORD_NONE);
    trace_all_tally_areas();  // the first run puts every tallied input on the change list
    tally_queue_init();
  });
}

void AreaRun(benchmark::State& state) {
  ready();
  for (auto _ : state) trace_all_tally_areas();
  state.counters["inputs"] = array_used(atp_router_input);
}
BENCHMARK(AreaRun)->Unit(benchmark::kMicrosecond);

void TlyaEvaluation(benchmark::State& state) {
  ready();
  char out[EXP_TEXT_SIZE];
  WORD parsed = 0;
  const std::string expr = "TLYA(" + rname(kLevels - 1) + "::A0T0D0L2I,1,1)";
  for (auto _ : state) {
    _GetResultTextRoc(out, expr.c_str(), 1, &tallystub::stub_roc_unit, &parsed, FALSE, FALSE, TOOBJ_NULL, __FILE__,
                      __LINE__);
    benchmark::DoNotOptimize(out);
  }
  state.counters["result"] = out[0] == '1' ? 1 : 0;
  state.counters["evaluations"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(TlyaEvaluation)->Unit(benchmark::kMicrosecond);

}  // namespace
