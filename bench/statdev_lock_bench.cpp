// Status-device port locks: the cost of an outermost read lock and unlock against a
// bare reader/writer lock pair, of a nested pair (counters only), of the store's own
// lock calls for comparison, and write-lock throughput of 1 and 4 threads each on a
// port of its own.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "exec/rws.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "memory/sdvalloc.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "statdev/sdvalloc.h"

namespace {

constexpr int kPorts = 4;

// One device on each of kPorts ports, made once for the program.
const std::vector<SDVIDX>& devices() {
  static const std::vector<SDVIDX> made = [] {
    char dir[] = "/tmp/qmxbXXXXXX";
    if (mkdtemp(dir)) qmx_root_set(dir);
    debug_init();
    rws_module_init();
    pgm_memory_init();
    object_init();
    sdvalloc_init();
    std::vector<SDVIDX> d;
    for (int p = 0; p < kPorts; ++p) {
      const std::string name = "BENCH" + std::to_string(p) + "::D";
      d.push_back(sdvalloc_device_create(sdvalloc_port_create(name.c_str(), 0, 119, 0, 16)));
    }
    return d;
  }();
  return made;
}

void BM_BareRwlockReadPair(benchmark::State& state) {
  devices();
  pthread_rwlock_t lock;
  pthread_rwlock_init(&lock, &rwlock_attr);
  for (auto _ : state) {
    pthread_rwlock_rdlock(&lock);
    benchmark::ClobberMemory();
    pthread_rwlock_unlock(&lock);
  }
  pthread_rwlock_destroy(&lock);
}

void BM_OuterReadPair(benchmark::State& state) {
  const SDVIDX d = devices()[0];
  for (auto _ : state) {
    benchmark::DoNotOptimize(_sdvalloc_lockr(d, __FILE__, __LINE__));
    _sdvalloc_unlockr(d, __FILE__, __LINE__);
  }
}

void BM_NestedReadPair(benchmark::State& state) {
  const SDVIDX d = devices()[0];
  _sdvalloc_lockr(d, __FILE__, __LINE__);
  for (auto _ : state) {
    benchmark::DoNotOptimize(_sdvalloc_lockr(d, __FILE__, __LINE__));
    _sdvalloc_unlockr(d, __FILE__, __LINE__);
  }
  _sdvalloc_unlockr(d, __FILE__, __LINE__);
}

// The store's lock calls on the same table (they also take the store's table lock).
void BM_StoreReadPair(benchmark::State& state) {
  const SDVIDX d = devices()[0];
  const OBTHDL table = sdvalloc_port_handle(d);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sdv_object_lockr(table, 0));
    sdv_object_unlockrw(table);
  }
}

// Each thread write-locks and unlocks a device of its own port.
void BM_WritePairPerPort(benchmark::State& state) {
  const SDVIDX d = devices()[static_cast<size_t>(state.thread_index()) % kPorts];
  for (auto _ : state) {
    benchmark::DoNotOptimize(_sdvalloc_lock(d, TRUE, __FILE__, __LINE__));
    _sdvalloc_unlock(d, __FILE__, __LINE__);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BareRwlockReadPair);
BENCHMARK(BM_OuterReadPair);
BENCHMARK(BM_NestedReadPair);
BENCHMARK(BM_StoreReadPair);
BENCHMARK(BM_WritePairPerPort)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
