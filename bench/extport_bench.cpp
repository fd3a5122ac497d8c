// Console-traffic pacing asked on every tally post: ExtPortTrafficBusy(0) with the
// tally option off (the usual case) and on, while a pacing window is busy (goal under
// 1 µs each).
#include <benchmark/benchmark.h>

#include "net/extport.h"
#include "system/option_globals.h"

namespace {

void BM_TrafficBusyTallyOptionOff(benchmark::State& state) {
  console2_comm_option = 0;
  extport_traffic_reset();
  for (auto _ : state) benchmark::DoNotOptimize(ExtPortTrafficBusy(0));
}
BENCHMARK(BM_TrafficBusyTallyOptionOff);

void BM_TrafficBusyTallyOptionOn(benchmark::State& state) {
  console2_comm_option = 1;
  extport_traffic_reset();
  for (int i = 0; i < 12; ++i) ExtPortTrafficEvent();
  for (auto _ : state) benchmark::DoNotOptimize(ExtPortTrafficBusy(0));
  console2_comm_option = 0;
}
BENCHMARK(BM_TrafficBusyTallyOptionOn);

}  // namespace
