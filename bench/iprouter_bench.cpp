// The Harris/Leitch Telnet and VikinX drivers' receive paths: 3,000 status lines
// ("S:0<output>,<input>" and CR) and 3,000 crosspoint lines ("x l1 <input> <output>" and
// LF) for a 1,000-output router, fed through a port record's ring in 1,460-byte reads
// (one TCP segment each). "Parser" reports every crosspoint to an output control that
// only counts, so it measures the driver's share (cutting, scanning, parsing, naming);
// "WithRouterUpdate" reports through the frame's output control to the Router (input by
// name, crosspoint written, change handed on; every pass changes each output's input).
// The counter "per_line" is the time per line.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "drivers/iprouter/harrise.h"
#include "drivers/iprouter/iprframe.h"
#include "drivers/iprouter/vikinx.h"
#include "router/rinfo.h"
#include "router/router.h"
#include "router/routerio.h"

#include "ipr_bench.h"

namespace {

constexpr int kOutputs = 1000;
constexpr int kLines = 3000;

IPR_DRIVER_STATE harris = {.driver = &harrise_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {},
                           .initialised = FALSE};
IPR_DRIVER_STATE vikinx = {.driver = &vikinx_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {},
                           .initialised = FALSE};
std::atomic<long> reports{0};

DWORD count_only(WORD, MEMIDX, MEMIDX, WORD, const char*, WORD, long, IPR_TAKE_FNC) {
  reports.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// A port of `state` bound to a new router `name` with outputs and inputs 000[1]-999[1].
IPR_PORT& bound_port(IPR_DRIVER_STATE& state, const char* name) {
  ipr_bench_start();
  MEMIDX r = 0xFFFF;
  get_router_index(name, &r);
  char device[16];
  for (int n = 0; n < kOutputs; ++n) {
    snprintf(device, sizeof device, "%03d[1]", n);
    create_router_output(r, device, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    create_router_input(r, device, 1, CM_CREATE_NEW, 0xFFFF);
  }
  iprframe_init(state);
  IPR_PORT& q = state.port_ctrl[0];
  q.router_index = r;
  q.prompt_found = TRUE;
  router_info_set(r, 0, 1);
  return q;
}

IPR_PORT& harris_port() {
  static IPR_PORT& p = bound_port(harris, "HARRIS");
  return p;
}
IPR_PORT& vikinx_port() {
  static IPR_PORT& p = bound_port(vikinx, "VIKINX");
  return p;
}

// One pass: each output three times, the last line of an output deciding; `shift`
// moves every input so consecutive passes change every crosspoint.
std::string harris_lines(int shift) {
  std::string text;
  char line[32];
  for (int k = 0; k < kLines; ++k) {
    snprintf(line, sizeof line, "S:0%X,%X\r", k % kOutputs, (k * 7 + shift) % kOutputs);
    text += line;
  }
  return text;
}
std::string vikinx_lines(int shift) {
  std::string text;
  char line[32];
  for (int k = 0; k < kLines; ++k) {
    snprintf(line, sizeof line, "x l1 %d %d\n", (k * 7 + shift) % kOutputs, k % kOutputs);
    text += line;
  }
  return text;
}

// The frame's own output control entry (the Router's), before any benchmark replaced it.
const IPR_OUTPUT_UPDATE_FNC program_output_update = iprframe_output_update;

void run(benchmark::State& st, IPR_PORT& p, std::string (*lines)(int), IPR_OUTPUT_UPDATE_FNC update) {
  iprframe_output_update = update;
  const std::string passes[2] = {lines(0), lines(1)};
  long pass = 0;
  for (auto _ : st) ipr_bench_feed(p, passes[pass++ & 1]);
  iprframe_output_update = program_output_update;
  st.counters["per_line"] = benchmark::Counter(static_cast<double>(kLines),
                                               benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

void BM_HarrisStatus_Parser(benchmark::State& st) { run(st, harris_port(), harris_lines, count_only); }
void BM_HarrisStatus_WithRouterUpdate(benchmark::State& st) {
  run(st, harris_port(), harris_lines, program_output_update);
}
void BM_VikinxCrosspoint_Parser(benchmark::State& st) { run(st, vikinx_port(), vikinx_lines, count_only); }
void BM_VikinxCrosspoint_WithRouterUpdate(benchmark::State& st) {
  run(st, vikinx_port(), vikinx_lines, program_output_update);
}

BENCHMARK(BM_HarrisStatus_Parser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HarrisStatus_WithRouterUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VikinxCrosspoint_Parser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VikinxCrosspoint_WithRouterUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
