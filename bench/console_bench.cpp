// The console's byte receiver: one 320-byte frame (the longest) through the receive
// handler, from '$' to ';'. Goal: under 100 µs a frame (83 ms on the line at 38,400).
#include <benchmark/benchmark.h>

#include <string>

#include "config/console/qmxcona.h"
#include "platform/bformat.h"
#include "platform/crc16.h"

namespace {

std::string longest_frame() {
  std::string body = "140";
  for (int i = 0; i < 320; ++i) body += static_cast<char>('A' + i % 26);
  char crc[8];
  MySnprintf(crc, sizeof crc, "%04x",
             _calculate_array_CRC(reinterpret_cast<const BYTE*>(body.data()), static_cast<int>(body.size()), __LINE__));
  return "$" + body + crc + ";\r\n";
}

void BM_ReceiveLongestFrame(benchmark::State& state) {
  const std::string frame = longest_frame();
  QMXcona_reset();
  QMXcona_workspace_reset(1);
  for (auto _ : state) {
    for (char c : frame) QMXcona_rx_char(1, static_cast<BYTE>(c), 0);
    state.PauseTiming();
    QMXcona_reset();  // the frame's buffer back on the free list
    QMXcona_workspace_reset(1);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_ReceiveLongestFrame);

}  // namespace
