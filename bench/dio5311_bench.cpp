// The 5311 driver's input side: a 64-pair reply that changes every input of the box
// (512 edges, the tally engine's change list a counting hook), applied whole; and a
// plain input read against two bare lock pairs of the driver's own lock kind (the read
// takes the input map's lock and the group's lock once each).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "comm/comm_port.h"
#include "exec/rws.h"
#include "gpi/dio5311.h"
#include "gpi/dio5311_internal.h"
#include "gpi/gpi_hooks.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "support/unit_root.h"

namespace {

DWORD changes = 0;

void ready() {
  static bool done = false;
  if (done) return;
  done = true;
  static qmxtest::TempDir root;
  if (!qmxtest::start_core_on_root(root.path())) abort();
  error_fatal = FALSE;
  comm_port_list_init();
  dio5311_init();
  // Port index 0 as a port mapped at input 1024, without tasks or a serial line.
  dio5311_port_ctrl[0].logical_port = 2;
  dio5311_port_ctrl[0].input_start_group = 128;
  for (WORD k = 0; k < 512; ++k)
    dio5311_input_ctrl[1024 + k] = DIO5311INPUT{0, static_cast<WORD>(k / 8), static_cast<BYTE>(1u << (k % 8)),
                                                static_cast<BYTE>(k % 8)};
  gpi_hooks._tally_queue_change_list_update = [](MEMIDX, TALLY_OBJECT_TYPE, const char*, int) { ++changes; };
}

void BM_Reply64PairsEveryInputChanges(benchmark::State& state) {
  ready();
  BYTE on[128], off[128];
  for (int g = 0; g < 64; ++g) {
    on[2 * g] = static_cast<BYTE>(0x40 | g);
    on[2 * g + 1] = 0x7F;
    off[2 * g] = static_cast<BYTE>(g);
    off[2 * g + 1] = 0x00;
  }
  DIO5311_POST post{};
  // Each reply inverts every input, from whatever state the last run left.
  bool lit = dio5311_port_ctrl[0].group[0].input_status[0] != 0;
  changes = 0;
  for (auto _ : state) {
    lit = !lit;
    dio5311_reply_apply(0, lit ? on : off, 128, ~DDWORD{0}, &post);
  }
  if (changes != 512 * static_cast<DWORD>(state.iterations())) {
    state.SkipWithError("not every input changed");
  }
  state.counters["edges_per_reply"] = 512;
}
BENCHMARK(BM_Reply64PairsEveryInputChanges);

void BM_InputRead(benchmark::State& state) {
  ready();
  for (auto _ : state) benchmark::DoNotOptimize(dio_input_read(1035));
}
BENCHMARK(BM_InputRead);

void BM_TwoBareLockPairs(benchmark::State& state) {
  ready();
  static RW_SEMAPHORE a, b;
  static bool made = false;
  if (!made) {
    rws_init(&a, "bench_a", 137);
    rws_init(&b, "bench_b", 141);
    made = true;
  }
  for (auto _ : state) {
    _rws_lockw(&a, __FILE__, __LINE__);
    _rws_unlockw(&a, __FILE__, __LINE__);
    _rws_lockw(&b, __FILE__, __LINE__);
    _rws_unlockw(&b, __FILE__, __LINE__);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TwoBareLockPairs);

}  // namespace
