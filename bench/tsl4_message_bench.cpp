// TSL message forming: reading a 299-character result text for each half of a pair
// and forming the paired 22-byte message (goal: under 2 us per message), and the same
// for one unpaired display.
#include <benchmark/benchmark.h>

#include <string>

#include "drivers/umd/tsl4_message.h"

namespace {

// 299 characters: colour codes, a justification, text and filler codes.
std::string result_text(char fill) {
  std::string t = "AC(1)AC(2)AC(3)AC(5)AJ(0)";
  while (t.size() + 5 <= 299) t += t.size() % 3 ? std::string(5, fill) : std::string("AF(1)");
  t.resize(299, fill);
  return t;
}

void BM_PairedMessage(benchmark::State& state) {
  const std::string left = result_text('L');
  const std::string right = result_text('R');
  char text[TSL4_RESULT_TEXT_SIZE];
  for (auto _ : state) {
    BYTE a = 0;
    BYTE b = 0;
    TSL4_SHARED shared;
    tsl4_halves_read(tsl4_halves(left.c_str(), 1, right.c_str(), 2), text, &a, &b, &shared);
    const WORD n = rdutslc::tsl_form_cmd3(1, text, shared.tally_bits, a, b, shared.justify, 4);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_PairedMessage);

void BM_SingleMessage(benchmark::State& state) {
  const std::string own = result_text('S');
  char text[TSL4_RESULT_TEXT_SIZE];
  for (auto _ : state) {
    BYTE a = 0;
    BYTE b = 0;
    TSL4_SHARED shared;
    tsl4_halves_read(tsl4_halves(own.c_str(), 1, nullptr, 0), text, &a, &b, &shared);
    const WORD n = tsl4_form(tsl4_former_serial, 1, text, shared.tally_bits, a, b, shared.justify, 4);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SingleMessage);

}  // namespace
