// Object store: creating n named objects (names arriving in random order, the worst
// case for keeping the name index sorted) and finding every one of them by name.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "memory/object.h"

namespace {

// Measures object_create and object_find on an object type filled with n distinct names.
// shuffled_names prepares the names before the timed loop, and stores_ready runs object_init once,
// however often the library calls the benchmark functions. The create benchmark makes a new type
// each pass; the find benchmark fills one type and keeps it.
void stores_ready() {
  static bool done = false;
  if (!done) {
    object_init();
    done = true;
  }
}

std::vector<std::string> shuffled_names(int n) {
  std::vector<std::string> names;
  names.reserve(n);
  for (int i = 0; i < n; ++i) names.push_back("device_" + std::to_string(i));
  // The constant seed gives the same order for the same n on each call, so runs stay comparable.
  std::shuffle(names.begin(), names.end(), std::mt19937(1234));
  return names;
}

void BM_ObjectCreate(benchmark::State& state) {
  stores_ready();
  const std::vector<std::string> names = shuffled_names(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const OBTHDL h = object_type_create(16, 8, 32, TRUE);
    for (const std::string& n : names) benchmark::DoNotOptimize(object_create(h, n.c_str()));
    // Deletion is off the clock, but object_type_create above is timed. Without the delete, types
    // would pile up.
    state.PauseTiming();
    object_type_delete(h);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ObjectFind(benchmark::State& state) {
  stores_ready();
  const std::vector<std::string> names = shuffled_names(static_cast<int>(state.range(0)));
  const OBTHDL h = object_type_create(16, 8, 32, TRUE);
  for (const std::string& n : names) object_create(h, n.c_str());
  for (auto _ : state)
    for (const std::string& n : names) benchmark::DoNotOptimize(object_find(h, n.c_str()));
  object_type_delete(h);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ObjectCreate)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectFind)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
