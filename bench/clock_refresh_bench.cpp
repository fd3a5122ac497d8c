// Named clocks on serial display units: one clock_refresh call of a port with 16 clocks
// shown by 64 displays (4 clocks each), and one evaluation's clock bookkeeping of a
// display (set-up, four AT fields with two SP digits each, check).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm_models.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/report.h"
#include "statdev/clock1.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_internal.h"
#include "support/child_process.h"
#include "support/unit_root.h"

namespace {

constexpr int kClocks = 16;
constexpr int kDisplays = 64;
constexpr WORD kPhysicalPort = 2;

BOOL no_store(WORD, const char*, WORD, WORD, const char*, int) { return TRUE; }

std::string clock_name(int c) { return "CLK" + std::to_string(c); }

void fields(SDVIDX d, int first) {
  clock_assignment_setup(d);
  for (int j = 0; j < 4; ++j) {
    clock_display_start(d, clock_name((first + j) % kClocks).c_str());
    clock_display(d, 1, nullptr);
    clock_display(d, 2, nullptr);
  }
  clock_assignment_check(d);
}

// kClocks clocks and kDisplays displays on one port, made once for the program.
const std::vector<SDVIDX>& displays() {
  static const std::vector<SDVIDX> made = [] {
    static qmxtest::TempDir root;
    qmxtest::start_debug_on_root(root.path());
    pgm_memory_init();
    object_init();
    fileuser_init();
    sdvalloc_init();
    comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
    standard_output_enable = FALSE;
    clock_services.cfg_store = no_store;
    if (!clock_init()) std::abort();
    for (int c = 0; c < kClocks; ++c) {
      std::string record = clock_name(c);
      record.push_back('\0');
      record += "1000029000000000";
      record.push_back('\0');
      record.push_back('\0');
      WORD used = 0;
      clock_create(record.data(), &used, static_cast<WORD>(record.size()), 2, 128);
    }
    std::vector<SDVIDX> d;
    const SDVIDX port = sdvalloc_port_create("COMBENCH", 0, CLOCK_RDU_MODEL, kPhysicalPort, kDisplays + 3);
    for (int i = 0; i < kDisplays; ++i) {
      const SDVIDX index = sdvalloc_device_create(port);
      statdev_clear(index);
      {
        STATDEV_WRITE(w, index);
        if (w.sd == nullptr) std::abort();
        w.sd->type = SD_RDU_3COLOUR;
        w.sd->physical_port = kPhysicalPort;
        w.sd->id = static_cast<WORD>(i + 1);
      }
      fields(index, i);
      d.push_back(index);
    }
    return d;
  }();
  return made;
}

void BM_ClockRefresh16Clocks64Displays(benchmark::State& state) {
  benchmark::DoNotOptimize(displays().size());
  const WORD port = _get_logical_port(CLOCK_RDU_MODEL, kPhysicalPort, FALSE);
  char buffer[512];
  size_t bytes = 0;
  for (auto _ : state) {
    WORD count = 0;
    const WORD n = clock_refresh(port, buffer, sizeof buffer, &count, RTIME{0, 0, 0, 0});
    bytes += n;
    benchmark::DoNotOptimize(buffer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_ClockFieldsOfOneEvaluation(benchmark::State& state) {
  const std::vector<SDVIDX>& d = displays();
  size_t i = 0;
  for (auto _ : state) {
    fields(d[i % d.size()], static_cast<int>(i % kClocks));
    ++i;
  }
}

}  // namespace

BENCHMARK(BM_ClockRefresh16Clocks64Displays);
BENCHMARK(BM_ClockFieldsOfOneEvaluation);
