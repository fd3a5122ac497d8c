// The LRC and Utah RCP-3 drivers' receive paths on a 1,000-output router, each against
// the Router updates it makes, timed alone:
//  - RCP-3: 32 destination status messages (18/23, count 1, 32 levels each) for the
//    outputs "%03d[%d]" of destinations 0-31 on levels 1-32 (1,024 crosspoints a pass);
//  - LRC: 125 reports "~XPOINT!S${CAM<n>};D${MON<n>}\" without levels, each applied to the
//    8 level names of the pool: the outputs "MON<n>[L<k>]" (1,000 crosspoints a pass).
// "Driver" feeds the messages through a port record's ring in 1,460-byte reads (one TCP
// segment each) and reports through the frame's output control to the Router;
// "RouterOnly" makes the same crosspoint reports straight to the Router with the names
// formed beforehand. Every pass changes every crosspoint. The counter "per_xpt" is the
// time per crosspoint.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "drivers/iprouter/hlrce.h"
#include "drivers/iprouter/iprframe.h"
#include "drivers/iprouter/utahe.h"
#include "router/rinfo.h"
#include "router/router.h"
#include "router/routerio.h"

#include "ipr_bench.h"

namespace {

constexpr int kDestinations = 32;
constexpr int kLevels = 32;
constexpr int kLrcOutputs = 125;
constexpr int kPool = 8;

IPR_DRIVER_STATE utah = {.driver = &utahe_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {},
                         .initialised = FALSE};
IPR_DRIVER_STATE lrc = {.driver = &hlrce_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {},
                        .initialised = FALSE};

// A port of `state` bound to a new router `name`.
IPR_PORT& bound_port(IPR_DRIVER_STATE& state, const char* name) {
  ipr_bench_start();
  MEMIDX r = 0xFFFF;
  get_router_index(name, &r);
  iprframe_init(state);
  IPR_PORT& q = state.port_ctrl[0];
  q.router_index = r;
  router_info_set(r, 0, 1);
  return q;
}

MEMIDX output(MEMIDX router, const char* name) {
  return create_router_output(router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
}

IPR_PORT& utah_port() {
  static IPR_PORT& p = []() -> IPR_PORT& {
    IPR_PORT& q = bound_port(utah, "UTAH");
    char device[24];
    for (int d = 0; d < kDestinations; ++d)
      for (int l = 1; l <= kLevels; ++l) {
        snprintf(device, sizeof device, "%03d[%d]", d, l);
        output(q.router_index, device);
      }
    return q;
  }();
  return p;
}

IPR_PORT& lrc_port() {
  static IPR_PORT& p = []() -> IPR_PORT& {
    IPR_PORT& q = bound_port(lrc, "LRC");
    char device[24];
    for (int n = 0; n < kLrcOutputs; ++n)
      for (int l = 0; l < kPool; ++l) {
        snprintf(device, sizeof device, "MON%d[L%d]", n, l);
        hlrce_level_create(q, output(q.router_index, device));
      }
    return q;
  }();
  return p;
}

// The source of destination d on wire level k in pass `shift`.
int utah_source(int d, int k, int shift) { return (d * 7 + k + shift) % 500; }

std::string utah_messages(int shift) {
  std::string text;
  for (int d = 0; d < kDestinations; ++d) {
    std::vector<BYTE> data = {0, static_cast<BYTE>(d), 0, 1};
    for (int k = 0; k < kLevels; ++k) {
      const int s = utah_source(d, k, shift);
      data.push_back(static_cast<BYTE>(s >> 8));
      data.push_back(static_cast<BYTE>(s & 0xFF));
    }
    BYTE sum = 0;
    for (BYTE b : data) sum = static_cast<BYTE>(sum + b);
    text += std::string({18, 23, static_cast<char>(sum), 0, static_cast<char>(data.size() >> 8),
                         static_cast<char>(data.size() & 0xFF)});
    text.append(data.begin(), data.end());
  }
  return text;
}

std::string lrc_messages(int shift) {
  std::string text;
  for (int n = 0; n < kLrcOutputs; ++n)
    text += "~XPOINT!S${CAM" + std::to_string((n + shift) % 200) + "};D${MON" + std::to_string(n) + "}\\";
  return text;
}

// The crosspoints a pass makes, as (output, input device name).
using Reports = std::vector<std::pair<MEMIDX, std::string>>;
Reports utah_reports(IPR_PORT& p, int shift) {
  Reports r;
  char o[24];
  char i[24];
  for (int d = 0; d < kDestinations; ++d)
    for (int k = 0; k < kLevels; ++k) {
      snprintf(o, sizeof o, "%03d[%d]", d, k + 1);
      snprintf(i, sizeof i, "%03d[%d]", utah_source(d, k, shift), k + 1);
      r.emplace_back(get_router_output_index(p.router_index, o, 1), i);
    }
  return r;
}
Reports lrc_reports(IPR_PORT& p, int shift) {
  Reports r;
  char o[24];
  char i[24];
  for (int n = 0; n < kLrcOutputs; ++n)
    for (int l = 0; l < kPool; ++l) {
      snprintf(o, sizeof o, "MON%d[L%d]", n, l);
      snprintf(i, sizeof i, "CAM%d[L%d]", (n + shift) % 200, l);
      r.emplace_back(get_router_output_index(p.router_index, o, 1), i);
    }
  return r;
}

void driver(benchmark::State& st, IPR_PORT& p, std::string (*messages)(int), int crosspoints) {
  const std::string passes[2] = {messages(0), messages(1)};
  long pass = 0;
  for (auto _ : st) ipr_bench_feed(p, passes[pass++ & 1]);
  st.counters["per_xpt"] = benchmark::Counter(static_cast<double>(crosspoints),
                                              benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

void router_only(benchmark::State& st, IPR_PORT& p, Reports (*reports)(IPR_PORT&, int)) {
  const Reports passes[2] = {reports(p, 0), reports(p, 1)};
  long pass = 0;
  for (auto _ : st)
    for (const auto& [o, i] : passes[pass++ & 1])
      iprframe_output_update(p.port, p.router_index, o, 1, i.c_str(), 0, 500, nullptr);
  st.counters["per_xpt"] = benchmark::Counter(static_cast<double>(passes[0].size()),
                                              benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

void BM_UtahStatus32Levels_Driver(benchmark::State& st) {
  driver(st, utah_port(), utah_messages, kDestinations * kLevels);
}
void BM_UtahStatus32Levels_RouterOnly(benchmark::State& st) { router_only(st, utah_port(), utah_reports); }
void BM_LrcReport8PoolLevels_Driver(benchmark::State& st) {
  driver(st, lrc_port(), lrc_messages, kLrcOutputs * kPool);
}
void BM_LrcReport8PoolLevels_RouterOnly(benchmark::State& st) { router_only(st, lrc_port(), lrc_reports); }

BENCHMARK(BM_UtahStatus32Levels_Driver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UtahStatus32Levels_RouterOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LrcReport8PoolLevels_Driver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LrcReport8PoolLevels_RouterOnly)->Unit(benchmark::kMillisecond);

}  // namespace
