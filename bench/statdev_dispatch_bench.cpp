// Driver dispatch: a sweep of evaluation requests (and of change posts) over 1,000
// status devices (8 ports x 125) into a no-op driver operation, against a sweep of bare
// read-lock pairs over the same devices.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "exec/rws.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_hooks.h"
#include "statdev/statdev_internal.h"
#include "support/driver_table_fake.h"

namespace {

// All three sweeps walk one device list, which devices() builds on its first call, before any
// timed loop starts. Two of them go through the dispatcher into driver operations that do no work,
// so what remains is the cost of getting there. The third takes and releases a read lock for each
// device and serves as the baseline.
constexpr int kPorts = 8;
constexpr int kPerPort = 125;

BOOL no_request(UNIT_TYPE, SDTYPE, WORD, SDVIDX) { return TRUE; }
void no_post(SDVIDX) {}

// kPorts x kPerPort TSL displays, made once for the program.
const std::vector<SDVIDX>& devices() {
  // The static local runs the lambda once, so the benchmarks share the same devices whichever runs
  // first.
  static const std::vector<SDVIDX> made = [] {
    char dir[] = "/tmp/qmxbXXXXXX";
    if (mkdtemp(dir)) qmx_root_set(dir);
    debug_init();
    rws_module_init();
    pgm_memory_init();
    object_init();
    sdvalloc_init();
    // Static, so the descriptor whose address is handed to the driver table outlives this lambda.
    static const DRIVER_DESC tsl = {
        .name = "TSL", .eval_form = SD_EVAL_PPORT, .evaluation_request = no_request, .change_post = no_post};
    test_drivers().set(SD_RDU_TSL, &tsl, false);
    std::vector<SDVIDX> d;
    for (int p = 0; p < kPorts; ++p) {
      const std::string name = "BENCH" + std::to_string(p) + "::D";
      // Room for 128 devices on each port, three more than the 125 created below.
      const SDVIDX port = sdvalloc_port_create(name.c_str(), 0, 119, static_cast<WORD>(p), kPerPort + 3);
      for (int i = 0; i < kPerPort; ++i) {
        const SDVIDX index = sdvalloc_device_create(port);
        STATDEV_WRITE(w, index);
        // Stops the program rather than timing a sweep over a device that was never set up.
        if (w.sd == nullptr) std::abort();
        w.sd->type = SD_RDU_TSL;
        w.sd->physical_port = static_cast<WORD>(p);
        w.sd->port_idx = 0xFFFF;
        d.push_back(index);
      }
    }
    return d;
  }();
  return made;
}

void BM_EvaluationRequestSweep1000(benchmark::State& state) {
  const std::vector<SDVIDX>& d = devices();
  for (auto _ : state)
    for (SDVIDX index : d) benchmark::DoNotOptimize(statdev_evaluation_request2(index));
  // Items are devices: 10 iterations count as 10 x 1,000 = 10,000, so the reported rate is per
  // device, as in the other two sweeps.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.size()));
}

void BM_ChangePostSweep1000(benchmark::State& state) {
  const std::vector<SDVIDX>& d = devices();
  for (auto _ : state)
    for (SDVIDX index : d) statdev_change_post(index, TRUE);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.size()));
}

void BM_ReadLockPairSweep1000(benchmark::State& state) {
  const std::vector<SDVIDX>& d = devices();
  for (auto _ : state)
    for (SDVIDX index : d) {
      // Each lock is released before the next device is taken, so the sweep never nests its own
      // locks.
      benchmark::DoNotOptimize(_sdvalloc_lockr(index, __FILE__, __LINE__));
      _sdvalloc_unlockr(index, __FILE__, __LINE__);
    }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d.size()));
}

}  // namespace

BENCHMARK(BM_EvaluationRequestSweep1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangePostSweep1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadLockPairSweep1000)->Unit(benchmark::kMicrosecond);
