// The Sony name store's share of every general tally evaluation: sonyname_output_trace
// then sonyname_input_trace over 1,024 defined outputs and 1,024 defined inputs of the
// Sony router, with no name changed since the last trace (goal: under 1 ms a run).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "drivers/router/sonyname.h"
#include "router/rname.h"
#include "trace_bench_util.h"

namespace {

constexpr int kOutputs = 1024;
constexpr int kInputs = 1024;

void setup_once() {
  static bool done = false;
  if (done) return;
  done = true;
  trace_bench_start();
  debug_flag[1] = TRUE;  // name messages are applied
  sonyname_init();
  const MEMIDX sony = trace_bench_router("SONY", 0);
  router_port_set(sony, 1, sonyname_init_fnc);
  sonyname_setup(1, sony, TRUE);
  BOOL change = FALSE, deleted = FALSE;
  for (int i = 0; i < kOutputs; ++i) {
    const std::string io = "O" + std::to_string(i), label = "DEST " + std::to_string(i);
    _router_output_name("SONY0", io.c_str(), "01", "", "", "", label.c_str(), "", "", &change, &deleted);
    sonyname_logical_output_store(sony, io.c_str(), static_cast<WORD>(i), TRUE);
  }
  for (int i = 0; i < kInputs; ++i) {
    const std::string io = "I" + std::to_string(i), label = "SOURCE " + std::to_string(i);
    _router_input_name("SONY0", io.c_str(), "01", "", "", "", label.c_str(), "", "", &change, &deleted);
    sonyname_logical_input_store(sony, io.c_str(), static_cast<WORD>(i));
  }
  if (sonyname_outdef_list.count != kOutputs || sonyname_inpdef_list.count != kInputs) std::abort();
  WORD sony_io = 0;
  char name[SONY_NAMES_SIZE];
  BOOL output = FALSE;
  while (sonyname_inpxmt_list.count || sonyname_outxmt_list.count)
    sonyname_change_retrieve(sony, &sony_io, name, sizeof name, &output);
}

void BM_SonyNameTracesNothingChanged(benchmark::State& state) {
  setup_once();
  for (auto _ : state) {
    sonyname_output_trace();
    sonyname_input_trace();
  }
  // Nothing changed, so nothing may have been queued.
  if (sonyname_inpxmt_list.count || sonyname_outxmt_list.count) state.SkipWithError("a trace queued a name");
}
BENCHMARK(BM_SonyNameTracesNothingChanged)->Unit(benchmark::kMicrosecond);

}  // namespace
