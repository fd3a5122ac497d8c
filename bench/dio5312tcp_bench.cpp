// The 5312 TCP frame link's receiving side: 1,000 example frames (33 bytes each) fed
// from memory through the read seam into the assembly, check and store (and taken out of
// the ring again), against two table-CRC passes over the same bytes. Goal: within 2x the
// two CRC passes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gpi/dio5312tcp.h"
#include "platform/crc16.h"

namespace {

const BYTE kExample[33] = {0x4B, 0x4D, 0x56, 0x49, 0x00, 0x16, 0x00, 0x5A, 0x55, 0x6B, 0x2B,
                           0x01, 0x05, 0x01, 0x11, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x50,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr int kFrames = 1000;

void no_notify(WORD, WORD, WORD, int) {}

const std::vector<BYTE>& stream() {
  static const std::vector<BYTE> s = [] {
    std::vector<BYTE> v;
    for (int i = 0; i < kFrames; i++) v.insert(v.end(), kExample, kExample + sizeof kExample);
    return v;
  }();
  return s;
}

void BM_ThousandFramesThroughTheReadSeam(benchmark::State& state) {
  dio5312tcp_link_init();
  dio5312tcp_link_port[0].notify = no_notify;
  const std::vector<BYTE>& s = stream();
  for (auto _ : state) {
    // Reads of 330 bytes (ten frames), each read's frames taken out of the ring.
    for (size_t at = 0; at < s.size(); at += 330) {
      dio5312tcp_receive_bytes(0, 8, s.data() + at, 330);
      WORD dev = 0, length = 0;
      BYTE* message = nullptr;
      while (dio5312tcp_receive_open(0, &dev, &message, &length)) dio5312tcp_receive_close(0);
    }
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ThousandFramesThroughTheReadSeam);

void BM_TwoCrcPassesOverTheSameBytes(benchmark::State& state) {
  const std::vector<BYTE>& s = stream();
  for (auto _ : state) {
    WORD a = ZEZ_CalculateCRC(s.data(), static_cast<int>(s.size()), 0);
    WORD b = ZEZ_CalculateCRC(s.data(), static_cast<int>(s.size()), 0);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_TwoCrcPassesOverTheSameBytes);

}  // namespace
