// The traces at facility size. OnairRun: one run of the on-air trace with 32 on-air
// signals (16 program, 16 preset) over 4 routers of 4,096 inputs each, every signal's
// source at the top of a chain of 5 levels (goal: under 1 ms a run). SourceList: a
// source list of 20 sources, each at the end of a chain of 5 levels (goal: under 20 us).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "exec/exec.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "tally/signals.h"
#include "tally/tallyque.h"
#include "tally/tally_stub.h"
#include "tally/trace.h"
#include "trace_bench_util.h"

namespace {

constexpr int kRouters = 4;
constexpr int kLevels = 5;
constexpr int kOnairSignals = 32;
constexpr int kSources = 20;
// Inputs in all: the four routers nearly full (the input pool's last growth step is
// left out, as the pool reports its own limit there).
constexpr int kFilledInputs = 16000;

std::string rname(int r) { return "TR" + std::to_string(r); }
MEMIDX router_at(int r) { return trace_bench_router("TR", r); }
void build_chain(const std::string& tag, OUTPUT_TYPE top_type = OPT_SWITCH) {
  trace_bench_chain("TR", kRouters, kLevels, tag, top_type);
}

void ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    trace_bench_start();
    for (int r = 0; r < kRouters; ++r) router_at(r);
    for (int c = 0; c < kOnairSignals; ++c) {
      const std::string tag = "C" + std::to_string(c);
      build_chain(tag);
      std::string body = "ON" + std::to_string(c);
      body += '\0';
      body += c < 16 ? '1' : '2';
      body += "000" + rname(0) + '\0' + tag + "L0" + '\0';
      _signal_create(body.data(), nullptr, static_cast<WORD>(body.size()), 1, 255);
    }
    // The 20-source list: a mixer whose inputs are the tops of 20 chains.
    const MEMIDX r0 = router_at(0);
    const MEMIDX mixer = create_router_output(r0, "LIST", 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, WORD_NONE);
    for (int s = 0; s < kSources; ++s) {
      const std::string tag = "Q" + std::to_string(s);
      build_chain(tag);
      const std::string in = tag + "TOP";
      signal_connect(("T" + tag).c_str(), rname(0).c_str(), (tag + "L0").c_str(), 0, rname(0).c_str(), in.c_str(), 0);
      router_xpt_update(r0, mixer, get_router_input_index(r0, in.c_str(), 1), TRUE, TRUE, FALSE);
    }
    // Fill every router to 4,096 inputs.
    while (array_used(atp_router_input) < kFilledInputs)
      for (int r = 0; r < kRouters; ++r)
        create_router_input(router_at(r), ("F" + std::to_string(array_used(atp_router_input))).c_str(), 1,
                            CM_CREATE_NEW, WORD_NONE);
    trace_all_onair();  // the first run puts every marked input on the change list
    tally_queue_init();
  });
}

void OnairRun(benchmark::State& state) {
  ready();
  for (auto _ : state) trace_all_onair();
  state.counters["inputs"] = array_used(atp_router_input);
}
BENCHMARK(OnairRun)->Unit(benchmark::kMicrosecond);

void SourceList(benchmark::State& state) {
  ready();
  char buffer[300];
  WORD n = 0;
  for (auto _ : state) {
    n = str_get_source_list(buffer, sizeof buffer, "TR0::LIST", "1", "299", "", "", "", ",", FALSE, FALSE, 0,
                            EXP_ROPC, DEVIDX_NONE, TOOBJ_NULL);
    benchmark::DoNotOptimize(n);
  }
  state.counters["length"] = n;
}
BENCHMARK(SourceList)->Unit(benchmark::kMicrosecond);

}  // namespace
