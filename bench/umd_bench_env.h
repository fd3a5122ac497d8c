// Benchmark support of the network display drivers: the program environment their
// port tasks need (temporary root folder, memory, status devices, variables,
// executive, driver table, TCP handles, LEDs without their timer task, set-up waits),
// fixed waits scaled, and the helpers the benchmarks share. Aborts on a failure.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_hooks.h"
#include "comm/comm_model.h"
#include "comm/comm_wait.h"
#include "comm/serial/comasync.h"
#include "comm/tcpip/comtcpip.h"
#include "comm_models.h"
#include "config/cfg_setup.h"
#include "drivers/umd/umd_fake_display.h"
#include "drivers/umd/umd_program_start.h"
#include "drivers/umd/umd_time.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "memory/sdvalloc.h"
#include "platform/dbgout.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_net.h"
#include "support/unit_root.h"
#include "system/option_globals.h"
#include "tally/exp.h"
#include "tally/variable.h"

namespace umdbench {

// Fixed waits of the drivers run at 1/time_divisor of their length.
inline void environment_start(DWORD time_divisor) {
  static DWORD divisor = 1;
  divisor = time_divisor;
  umdtest::bench_program_start();
  comm_hooks.statdev_get_netinfo = statdev_get_netinfo;
  umd_time.duration = [](DWORD ms) { return ms / divisor; };
}

// TRUE when the server has received the bytes `m` in a row.
inline bool holds(tslctest::FakeDisplay& d, const std::vector<BYTE>& m) {
  const std::vector<BYTE> all = d.bytes();
  return std::search(all.begin(), all.end(), m.begin(), m.end()) != all.end();
}

// The p99 and the largest of the latencies (seconds) as the benchmark's counters, in µs.
inline void latency_counters(benchmark::State& state, std::vector<double>& latencies) {
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.counters["p99_us"] = latencies[latencies.size() * 99 / 100] * 1e6;
  state.counters["max_us"] = latencies.back() * 1e6;
}

inline void result_set(SDVIDX index, const std::string& text) {
  STATDEV_WRITE(w, index);
  snprintf(w.sd->text[1], sizeof w.sd->text[1], "%s", text.c_str());
}

}  // namespace umdbench
