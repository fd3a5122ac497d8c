// The Sony SBE table mirror.
// "SbePagePacketChanged": a whole 16,384-byte page packet whose every byte differs from
// the mirror (compared, change bits set, mirrored); "SbePagePacketSame": the same packet
// again (compared only). Goal: a page packet under 100 us.
// "SbeProcessOneByte": table processing of one changed byte with every other bitmap byte
// clear (the byte lies outside the names, crosspoints and tallies, so no Router work
// follows). Goal: under 20 us.
#include <benchmark/benchmark.h>

#include <vector>

#include "drivers/layered/sbemem.h"
#include "router_bench_start.h"

namespace {

std::vector<BYTE> pages[2];

void start() {
  static bool started = [] {
    bench_routers_start();
    SBEt_init();
    SBEd_init();
    exec_mailbox_setup(&SBEd_port_ctrl[0].task_rdy);
    SBEd_stores_create(0);
    for (int k = 0; k < 2; ++k) {
      pages[k].resize(SBE_PAGE_SIZE);
      for (DWORD i = 0; i < SBE_PAGE_SIZE; ++i) pages[k][i] = static_cast<BYTE>(i * 13 + k * 101 + 1);
    }
    SBEd_memory_report(0, 0, 0, pages[0].data(), SBE_PAGE_SIZE);
    SBEd_memory_report(0, 1, 0, pages[0].data(), SBE_PAGE_SIZE);
    return true;
  }();
  (void)started;
}

void BM_SbePagePacketChanged(benchmark::State& st) {
  start();
  long pass = 0;
  for (auto _ : st) SBEd_memory_report(0, 1, 0, pages[++pass & 1].data(), SBE_PAGE_SIZE);
}

void BM_SbePagePacketSame(benchmark::State& st) {
  start();
  SBEd_memory_report(0, 1, 0, pages[0].data(), SBE_PAGE_SIZE);
  for (auto _ : st) SBEd_memory_report(0, 1, 0, pages[0].data(), SBE_PAGE_SIZE);
}

void BM_SbeProcessOneByte(benchmark::State& st) {
  start();
  SBED_CTRL& c = SBEd_port_ctrl[0];
  SBEd_memory_process(0);  // every earlier change bit processed
  c.NamesChanged = c.CrosspointsChanged = c.TallyChanged = c.Reset = FALSE;
  BYTE value = 0;
  for (auto _ : st) {
    st.PauseTiming();
    ++value;
    SBEd_memory_report(0, 1, 0x1400, &value, 1);
    st.ResumeTiming();
    benchmark::DoNotOptimize(SBEd_memory_process(0));
  }
}

BENCHMARK(BM_SbePagePacketChanged);
BENCHMARK(BM_SbePagePacketSame);
BENCHMARK(BM_SbeProcessOneByte);

}  // namespace
