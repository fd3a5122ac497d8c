// The communication monitor's hot paths. Goals: a link update (every good message of
// every driver) within 2 times a bare critical-section pair; one monitor cycle over
// 256 registered links under 50 us.
#include <benchmark/benchmark.h>

#include <mutex>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm_models.h"
#include "exec/handle.h"
#include "exec/rws.h"
#include "platform/dbgout.h"

namespace {

WORD g_model = 0;
WORD g_links[COMLED_HANDLES];

void start_monitor() {
  static bool started = false;
  if (started) return;
  debug_init();
  rws_module_init();
  comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
  comled_reset();
  // A model whose port 0 has an LED.
  for (WORD m = 1; m < max_device_model; ++m)
    if (comm_led_no(m, 0) < COMLED_LEDS) {
      g_model = m;
      break;
    }
  for (WORD i = 0; i < COMLED_HANDLES; ++i)
    g_links[i] = _comled_register2(g_model, static_cast<LPORT>(i % 4), 0xFFFF, 0x7FFFFFFF, i, 0, "bench",
                                   DEVIDX_NONE, TRUE, 0xFFFF, __FILE__, __LINE__);
  comled_cycle(0);  // every link comes online once
  started = true;
}

void BM_ComledUpdate(benchmark::State& state) {
  start_monitor();
  for (auto _ : state) _comled_update(g_links[17], 0x7FFFFFFF, __FILE__, __LINE__);
}
BENCHMARK(BM_ComledUpdate);

void BM_BareCriticalSectionPair(benchmark::State& state) {
  start_monitor();
  CRITICAL_SECTION cs;
  _InitializeCriticalSection(&cs, 0, __FILE__, __LINE__);
  for (auto _ : state) {
    _EnterCriticalSection(&cs, __FILE__, __LINE__);
    _LeaveCriticalSection(&cs, __FILE__, __LINE__);
  }
  DeleteCriticalSection(&cs);
}
BENCHMARK(BM_BareCriticalSectionPair);

void BM_BareRecursiveMutexPair(benchmark::State& state) {
  std::recursive_mutex m;
  for (auto _ : state) {
    m.lock();
    m.unlock();
  }
}
BENCHMARK(BM_BareRecursiveMutexPair);

void BM_MonitorCycle256Links(benchmark::State& state) {
  start_monitor();
  for (auto _ : state) benchmark::DoNotOptimize(comled_cycle(1));
}
BENCHMARK(BM_MonitorCycle256Links);

}  // namespace
