// Console-traffic pacing asked on every tally post: ExtPortTrafficBusy(0) with the
// tally option off (the usual case) and on, while a pacing window is busy (goal under
// 1 µs each). The TM port's change operation after every general evaluation with 16
// active slots, their tasks not yet served (goal under 20 µs).
#include <benchmark/benchmark.h>

#include "net/extport.h"
#include "net/tmport.h"
#include "net/extport_options.h"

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

void BM_TmPortChangeSixteenActiveSlots(benchmark::State& state) {
  for (WORD slot = 0; slot < TMPORT_SLOTS; ++slot) {
    TmPortCtrl[slot].socket = static_cast<WORD>(100 + slot);
    TmPortCtrl[slot].has_task = TRUE;
  }
  for (auto _ : state) TmPortStatdevChangeFnc(0, EXP_NULL, 0xFFFF);
  for (TMPORTCTRL& c : TmPortCtrl) {
    c.socket = TMPORT_NONE;
    c.has_task = FALSE;
  }
}
BENCHMARK(BM_TmPortChangeSixteenActiveSlots);

}  // namespace
