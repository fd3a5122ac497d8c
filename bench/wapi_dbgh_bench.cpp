// The console recorder: every console character passes through wapi_debug_buffer_put.
// Per character, and 1 MB of console text against a byte copy under a lock.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "web/wapi_dbgh.h"

namespace {

std::string console_text(size_t n) {
  std::string t;
  while (t.size() < n) t += "12:00:00.00 001 router 3 crosspoint 12 -> 7 taken\n";
  t.resize(n);
  return t;
}

void BM_DebugBufferPutChar(benchmark::State& state) {
  wapi_dbgh_init();
  const std::string text = console_text(4096);
  size_t i = 0;
  for (auto _ : state) {
    wapi_debug_buffer_put(static_cast<unsigned char>(text[i]), 0);
    i = (i + 1) % text.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DebugBufferPutChar);

void BM_DebugBufferPutMegabyte(benchmark::State& state) {
  wapi_dbgh_init();
  const std::string text = console_text(1 << 20);
  for (auto _ : state)
    for (char c : text) wapi_debug_buffer_put(static_cast<unsigned char>(c), 0);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DebugBufferPutMegabyte)->Unit(benchmark::kMillisecond);

// The reference: the same bytes copied one at a time into a 64 KB ring under a lock.
void BM_LockedByteCopyMegabyte(benchmark::State& state) {
  const std::string text = console_text(1 << 20);
  static std::vector<char> ring(65536);
  std::mutex m;
  for (auto _ : state) {
    size_t at = 0;
    for (char c : text) {
      std::lock_guard<std::mutex> lock(m);
      ring[at] = c;
      at = (at + 1) & 0xFFFF;
    }
    benchmark::DoNotOptimize(ring.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LockedByteCopyMegabyte)->Unit(benchmark::kMillisecond);

}  // namespace
