// Record-permission files: compressing and expanding a 1,024-byte database image,
// sparse (a few defined records) and dense (every record defined, mixed grants).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "web/wapi_perm.h"

namespace {

constexpr WORD kImage = 1024;

std::vector<BYTE> image(bool dense) {
  std::vector<BYTE> b(kImage, 0);
  std::mt19937 rng(7);
  if (dense) {
    for (WORD i = 0; i < kImage / 2; ++i) b[i] = static_cast<BYTE>(rng());
    for (WORD i = kImage / 2; i < kImage; ++i) b[i] = 0xFF;
  } else {
    for (int k = 0; k < 12; ++k) {
      const WORD at = static_cast<WORD>(rng() % (kImage / 2));
      b[at] = static_cast<BYTE>(1 << (k % 8));
      b[at + kImage / 2] = b[at];
    }
  }
  return b;
}

void BM_RpfCompress(benchmark::State& state) {
  const std::vector<BYTE> src = image(state.range(0) != 0);
  std::vector<BUCKET> buckets(kImage + 2);
  std::vector<BYTE> code(4 * kImage), literal(kImage);
  for (auto _ : state) {
    WORD l1 = 4 * kImage, l2 = kImage;
    benchmark::DoNotOptimize(
        wapi_rpf_compress(buckets.data(), code.data(), &l1, literal.data(), &l2, src.data(), kImage));
  }
}
BENCHMARK(BM_RpfCompress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RpfExpand(benchmark::State& state) {
  const std::vector<BYTE> src = image(state.range(0) != 0);
  std::vector<BUCKET> buckets(kImage + 2);
  std::vector<BYTE> code(4 * kImage), literal(kImage), out(kImage);
  WORD l1 = 4 * kImage, l2 = kImage;
  if (!wapi_rpf_compress(buckets.data(), code.data(), &l1, literal.data(), &l2, src.data(), kImage)) {
    state.SkipWithError("compression failed");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(wapi_rpf_expand(out.data(), kImage, code.data(), l1, literal.data(), l2));
}
BENCHMARK(BM_RpfExpand)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
