// Thomson and TDC serial displays: reading a 299-character result text and building
// the frame, each goal under 1 µs.
#include <benchmark/benchmark.h>

#include <string>

#include "drivers/umd/rdu_thma_text.h"
#include "drivers/umd/rdutdca_text.h"
#include "drivers/umd/tsl31_text.h"

namespace {

std::string result_text_299() {
  std::string s = "AC(3)";
  while (s.size() < 280) s += "CAM 1 AF(2) LIN(1) ";
  s.resize(294);
  s += "AC(5)";
  return s;
}

void BM_ThomsonReadAndFrame299(benchmark::State& state) {
  // Built before the loop, so the string's allocations stay out of the measured time.
  const std::string result = result_text_299();
  char text[300];
  BYTE frame[RDU_THMA_FRAME_MAX];
  for (auto _ : state) {
    WORD bits = 0;
    // The length and bits found here go straight into the frame call, so one iteration times both
    // steps together.
    const WORD length = tsl_text_read(result.c_str(), text, sizeof text, &bits);
    benchmark::DoNotOptimize(rdu_thma_form_cmd(0x1A, 1, 2, text, length, bits, frame, sizeof frame));
    // Makes the compiler treat the bytes written to text and frame as read, so those stores are
    // kept.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ThomsonReadAndFrame299);

void BM_TdcReadAndFrame299(benchmark::State& state) {
  const std::string result = result_text_299();
  char text[300];
  // Unlike the Thomson call, rdutdca_form_cmd is passed no buffer size, so the array has to be
  // declared large enough here.
  BYTE frame[RDUTDCA_FRAME_MAX];
  for (auto _ : state) {
    WORD colour = 0;
    const WORD length = rdutdca_text_read(result.c_str(), text, sizeof text, &colour);
    benchmark::DoNotOptimize(rdutdca_form_cmd(0x1A, text, length, colour, frame));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TdcReadAndFrame299);

}  // namespace
