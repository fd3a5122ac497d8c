// The RPP bus link's receive path: the eight group bytes of a confirmed answer with
// every group set (groups 0-4 inverting all 40 inputs: 40 edges into the input report
// ring), each one receive event through rpp_interrupt on the serial layer's device
// seam; then the same followed by the port task's two ring readers (the tally reader
// counting). Goal: the group-bytes event under 2 µs on the callback path, with no
// allocation.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "comm/serial/comasync.h"
#include "comm/serial/serdev.h"
#include "config/console/console_options.h"
#include "gpi/gpi_hooks.h"
#include "gpi/rpp/rpp.h"
#include "gpi/zovir.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "support/unit_root.h"

namespace {

constexpr WORD kLport = 4;
constexpr WORD kBus = 0;

BYTE line[8];
int next = 0;
DWORD changes = 0;

ssize_t line_read(int, void* buf, size_t) {
  *static_cast<BYTE*>(buf) = line[next++ & 7];
  return 1;
}
ssize_t drop_write(int, const void*, size_t n) { return static_cast<ssize_t>(n); }

void ready() {
  static bool done = false;
  if (done) return;
  done = true;
  static qmxtest::TempDir root;
  if (!qmxtest::start_core_on_root(root.path())) abort();
  error_fatal = FALSE;
  qmvnet_gpi_update_enable = FALSE;  // the console reader passes the edges over
  serial_enable = TRUE;
  port_fd[kLport] = 1000;  // any descriptor: the seam never uses it
  serial_device_ops.read = line_read;
  serial_device_ops.write = drop_write;
  zovir_records_init();
  rpp_init();
  zovir_lport[kLport].port_idx = kBus;
  zovir_port_ctrl[kBus].logical_port = kLport;
  gpi_hooks._tally_queue_change_list_update = [](MEMIDX, TALLY_OBJECT_TYPE, const char*, int) { ++changes; };
  RPP_PORT_CTRL& p = rpp_port_ctrl[kBus];
  p.device_on_port[2] = p.device_id_assign_flag[2] = p.device_active[2] = TRUE;
  p.device_ctrl[2].input_state[7] = p.device_ctrl[2].device_type = RPP_TYPE_PANEL_41;
}

// One answer's eight group bytes, each one receive event; every input inverted.
void group_bytes(RPP_PORT_CTRL& p, bool lit) {
  for (int g = 0; g < 5; ++g) line[g] = lit ? 0xFF : 0x00;
  line[5] = 0;
  line[6] = 0;
  line[7] = RPP_TYPE_PANEL_41;
  next = 0;
  // Waiting for the group bytes of device 2's answer, all eight groups confirmed.
  p.cstate = 8;
  p.address = 2;
  p.groups = 0xFF;
  p.in_count = 8;
  p.in_index = 0;
  for (int i = 0; i < 8; ++i) rpp_interrupt(kLport, AE_RECEIVE, nullptr);
}

void drain() {
  zovir_gpi_input_report_execute1();
  zovir_gpi_input_report_execute3();
}

// The callback path alone: the port task's readers drain the ring every 50 answers,
// outside the timing.
void BM_GroupBytesEightGroups40Edges(benchmark::State& state) {
  ready();
  RPP_PORT_CTRL& p = rpp_port_ctrl[kBus];
  // Each answer inverts every input, from whatever state the last run left.
  bool lit = p.device_ctrl[2].input_state[0] != 0;
  drain();
  changes = 0;
  int since_drain = 0;
  for (auto _ : state) {
    lit = !lit;
    group_bytes(p, lit);
    if (++since_drain == 50) {
      state.PauseTiming();
      drain();
      since_drain = 0;
      state.ResumeTiming();
    }
  }
  drain();
  if (changes != 40 * static_cast<DWORD>(state.iterations())) state.SkipWithError("not every edge was listed");
  state.counters["edges"] = 40;
}
BENCHMARK(BM_GroupBytesEightGroups40Edges);

// The same with the port task's two readers run after every answer.
void BM_GroupBytesAndRingReaders(benchmark::State& state) {
  ready();
  RPP_PORT_CTRL& p = rpp_port_ctrl[kBus];
  bool lit = p.device_ctrl[2].input_state[0] != 0;
  drain();
  changes = 0;
  for (auto _ : state) {
    lit = !lit;
    group_bytes(p, lit);
    drain();
  }
  if (changes != 40 * static_cast<DWORD>(state.iterations())) state.SkipWithError("not every edge was listed");
  state.counters["edges"] = 40;
}
BENCHMARK(BM_GroupBytesAndRingReaders);

}  // namespace

namespace {

// An input read through the remote panel model's input table (the table's lock and
// the device layer's read) against the device layer's read alone. Goal: within 3 times.
void zovir_ready() {
  ready();
  static bool done = false;
  if (done) return;
  done = true;
  for (WORD k = 0; k < RPP_INPUTS; ++k)
    zovir_input_ctrl[1024 + k] = ZOVIR_IO{kBus, 2, static_cast<WORD>(k / 8), static_cast<WORD>(k % 8),
                                          static_cast<WORD>(1u << (k % 8)), 0};
}

void BM_DeviceLayerInputRead(benchmark::State& state) {
  zovir_ready();
  for (auto _ : state) benchmark::DoNotOptimize(rpp_standard_input_read(kBus, 2, 11));
}
BENCHMARK(BM_DeviceLayerInputRead);

void BM_ModelInputRead(benchmark::State& state) {
  zovir_ready();
  for (auto _ : state) benchmark::DoNotOptimize(zovir_input_read(1035));
}
BENCHMARK(BM_ModelInputRead);

}  // namespace
