// The spread of a program benchmark's latencies as its counters: p50, p99 and the
// largest ("p50_<unit>", "p99_<unit>", "max_<unit>"; none when nothing arrived), and
// `lost`, the changes that never arrived.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

inline void latency_counters(benchmark::State& state, std::vector<double> values, const std::string& unit,
                             double lost) {
  std::sort(values.begin(), values.end());
  if (!values.empty()) {
    state.counters["p50_" + unit] = values[values.size() / 2];
    state.counters["p99_" + unit] = values[std::min(values.size() - 1, values.size() * 99 / 100)];
    state.counters["max_" + unit] = values.back();
  }
  state.counters["lost"] = lost;
}
