// GPI input reads: gpiport_input_read by an object already registered on the input
// (the path of every re-evaluation), against the driver call alone. The driver row
// counts its calls; the input has 1, 100 or 1,000 dependents, the reader the last
// registered (the membership search walks them all).
#include <benchmark/benchmark.h>

#include "comm/comm_model.h"
#include "comm_models.h"
#include "gpi/gpi_drivers.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpiport.h"
#include "gpi/gpiport_internal.h"
#include "memory/memmap.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "support/unit_root.h"
#include "tally/tallyque.h"

namespace {

constexpr WORD kChannel = 1500;
DWORD driver_calls = 0;

BOOL counting_read(WORD channel) {
  ++driver_calls;
  return (channel & 1) ? TRUE : FALSE;
}

const GPI_DRIVER_OPS* counting_rows() {
  static const GPI_DRIVER_OPS row = [] {
    GPI_DRIVER_OPS r = gpi_driver_neutral;
    r.input_read = counting_read;
    return r;
  }();
  static const GPI_DRIVER_OPS rows[GPI_DRIVER_KINDS] = {row, row, row};
  return rows;
}

void ready() {
  static bool done = false;
  if (done) return;
  done = true;
  static qmxtest::TempDir root;
  if (!qmxtest::start_core_on_root(root.path()) || !pgm_memory_init()) abort();
  error_fatal = FALSE;
  comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
  gpiport_reset_for_test();
  gpi_driver_ops = counting_rows();
  gpi_hooks._tally_queue_object_insert = _tally_queue_object_insert;
  gpi_hooks.tally_output_object_validate = tally_output_object_validate;
  gpiport_ctrl[0].type = GPIPORTTYPE_5311;
  gpiport_ctrl[0].base_address = 0;
  gpiport_input_map();
}

// The input holds `dependents` status devices; the reader is the last of them.
DEVIDX fill(WORD dependents) {
  gpiport_gpi_input_tally_queue_shift(kChannel);
  gpiport_gpi_input_tally_queue_shift(kChannel);
  DEVIDX reader = 0;
  for (WORD i = 0; i < dependents; ++i) {
    reader = 0x10000000u + i;
    gpiport_gpi_input_tally_queue(kChannel, reader, TOOBJ_UMD);
  }
  return reader;
}

void BM_DriverCallAlone(benchmark::State& state) {
  ready();
  driver_calls = 0;
  for (auto _ : state) benchmark::DoNotOptimize(gpi_driver_ops[GPI_DRIVER_5311].input_read(kChannel));
  state.counters["driver_calls"] = static_cast<double>(driver_calls);
}
BENCHMARK(BM_DriverCallAlone);

void BM_ReadByAQueuedObject(benchmark::State& state) {
  ready();
  const DEVIDX reader = fill(static_cast<WORD>(state.range(0)));
  driver_calls = 0;
  for (auto _ : state) benchmark::DoNotOptimize(gpiport_input_read(kChannel, reader, TOOBJ_UMD));
  state.counters["driver_calls"] = static_cast<double>(driver_calls);
}
BENCHMARK(BM_ReadByAQueuedObject)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace
