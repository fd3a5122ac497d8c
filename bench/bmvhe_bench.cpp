// The video hub driver's receive path: a 3,000-line routing block for a 1,000-output
// router, fed through a port record's ring in 1,460-byte reads (one TCP segment each).
// "Parser" reports every crosspoint to an output control that only counts, so it
// measures cutting and parsing alone; "WithRouterUpdate" reports through the frame's
// output control to the Router (input by name, crosspoint written, change handed on;
// every pass changes each output's input). The counter "per_line" is the time per line.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "drivers/iprouter/bmvhe.h"
#include "drivers/iprouter/iprframe.h"
#include "memory/array.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/rinfo.h"
#include "router/router.h"
#include "router/routerio.h"

namespace {

constexpr int kOutputs = 1000;
constexpr int kLines = 3000;
constexpr size_t kRead = 1460;

IPR_DRIVER_STATE state = {.driver = &bmvhe_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {},
                          .initialised = FALSE};
std::atomic<long> reports{0};

DWORD count_only(WORD, MEMIDX, MEMIDX, WORD, const char*, WORD, long, IPR_TAKE_FNC) {
  reports.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

IPR_PORT& port() {
  static IPR_PORT* p = [] {
    router_fuzz_start();  // the router programs' start: core, stores, router pools
    router_init();
    MEMIDX r = 0xFFFF;
    get_router_index("HUB", &r);
    char name[16];
    for (int n = 1; n <= kOutputs + 1; ++n) {
      snprintf(name, sizeof name, "%03d[1]", n);
      if (n <= kOutputs) create_router_output(r, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
      create_router_input(r, name, 1, CM_CREATE_NEW, 0xFFFF);
    }
    std::atexit([] {
      for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
    });
    iprframe_init(state);
    IPR_PORT& q = state.port_ctrl[0];
    q.router_index = r;
    router_info_set(r, 0, 1);
    return &q;
  }();
  return *p;
}

// The block of one pass: each output three times, the last line of an output deciding;
// `shift` moves every input so consecutive passes change every crosspoint.
std::string block(int shift) {
  std::string text = "VIDEO OUTPUT ROUTING:\r";
  for (int k = 0; k < kLines; ++k)
    text += std::to_string(k % kOutputs) + " " + std::to_string((k * 7 + shift) % kOutputs) + "\r";
  return text + "\r";
}

void feed(IPR_PORT& p, const std::string& text) {
  for (size_t at = 0; at < text.size(); at += kRead) {
    const size_t n = std::min(kRead, text.size() - at);
    iprframe_feed(p, text.data() + at, static_cast<UINT>(n));
  }
}

// The frame's own output control entry (the Router's), before any benchmark replaced it.
const IPR_OUTPUT_UPDATE_FNC program_output_update = iprframe_output_update;

void run(benchmark::State& st, IPR_OUTPUT_UPDATE_FNC update) {
  IPR_PORT& p = port();
  iprframe_output_update = update;
  const std::string blocks[2] = {block(0), block(1)};
  long pass = 0;
  for (auto _ : st) feed(p, blocks[pass++ & 1]);
  iprframe_output_update = program_output_update;
  st.counters["per_line"] = benchmark::Counter(static_cast<double>(kLines),
                                               benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

void BM_RoutingBlock_Parser(benchmark::State& st) { run(st, count_only); }
void BM_RoutingBlock_WithRouterUpdate(benchmark::State& st) { run(st, program_output_update); }

BENCHMARK(BM_RoutingBlock_Parser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoutingBlock_WithRouterUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
