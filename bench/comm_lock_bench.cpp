// Cost of the drivers' inline logical-port lock pair (range checks, trace hooks and
// the port lock) against a bare pair of the same kind of semaphore. Goal: the inline
// pair within 1.5 times the bare pair.
#include <benchmark/benchmark.h>

#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm_models.h"
#include "exec/rws.h"

namespace {

void start_comm() {
  static bool started = false;
  if (started) return;
  rws_module_init();
  comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
  comm_init();
  comm_setup();
  started = true;
}

void BM_InlineLogicalPortLockPair(benchmark::State& state) {
  start_comm();
  for (auto _ : state) {
    LOCKW_LOGICAL_PORT(1, 3);
    UNLOCKW_LOGICAL_PORT(1, 3);
  }
}
BENCHMARK(BM_InlineLogicalPortLockPair);

void BM_BareSemaphoreWritePair(benchmark::State& state) {
  start_comm();
  RW_SEMAPHORE lock;
  rws_init(&lock, "BarePort", COMM_PORT_LOCK_LEVEL);
  for (auto _ : state) {
    rws_lockw(&lock);
    rws_unlockw(&lock);
  }
  rws_uninit(&lock);
}
BENCHMARK(BM_BareSemaphoreWritePair);

}  // namespace
