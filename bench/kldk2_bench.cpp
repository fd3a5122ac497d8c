// Kaleido-K2 / Alto frame output.
//   BM_Kldk2FrameTransfer299: one frame's transfer (scan, label, status and indicator
//   messages, one compressed transfer) built from a 299-character result text with every
//   function kind, the transfer captured at the send seam and answered at once
//   (goal: under 10 µs; compare BM_ReadAndFrame299 of serial_display_bench in the same
//   run).
#include <benchmark/benchmark.h>

#include <string>

#include "drivers/multiviewer/kldk2_standalone.h"

namespace {

std::string kldk2_bench_text() {
  std::string s = "AC(1)Cam aj(1) AF(12)ac( 2)LIN(2)AC2 ";
  while (s.size() + 12 <= 260) s += "Studio one ";
  s += "LIN(16)";
  for (int i = 1; s.size() + 6 <= 299; ++i) s += std::to_string(i) + "=" + std::to_string(i % 4) + " ";
  s.resize(299, ' ');
  return s;
}

void BM_Kldk2FrameTransfer299(benchmark::State& state) {
  static const kldk2standalone::Frame f = kldk2standalone::node_with_frame("BN");
  kldk2standalone::keep_sent = false;
  kldk2standalone::result_set(f.index, kldk2_bench_text());
  for (auto _ : state) {
    WORD bits = 0;
    benchmark::DoNotOptimize(frame_message_output(f.srvnode, f.index, FALSE, &bits));
  }
}
BENCHMARK(BM_Kldk2FrameTransfer299);

}  // namespace
