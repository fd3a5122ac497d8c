// The DD35 reader's road on a line bound to router "SW" (no serial port, no task): 18
// bus outputs, each with its three devices holding short poll numbers.
//   BusPass: a bus pass in which status byte 0 of all 54 devices changed (0x55 and
//   0xAA in turn, so each device switches four sources off and four on); the bytes are
//   set outside the timing.
//   BareControlUpdates: the pass's router_control_output_update calls made directly,
//   with the same lists, in the same order.
//   Goal: BusPass within 1.5 x BareControlUpdates.
//   HandlerPerEvent: the serial event handler over frames as the master sends them (a
//   break, then a POT to one of the devices: poll number, count, code, byte, value,
//   checksum; acknowledged), each taken off the ring as the task takes it; items/s =
//   handler events/s.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/serial/serdev.h"
#include "drivers/switcher/mpkdd35.h"
#include "router/routeroc.h"
#include "serial_router_bench.h"
#include "tally/signals.h"

namespace {

constexpr LPORT mpk_bench_port = 5;
constexpr WORD mpk_bench_buses = MPKDD35_BUSES;
constexpr BYTE mpk_bench_fill[2] = {0x55, 0xAA};
MEMIDX mpk_bench_router = 0xFFFF;
MEMIDX mpk_bench_outputs[mpk_bench_buses];
WORD mpk_bench_bus[mpk_bench_buses];

std::vector<BYTE> mpk_bench_wire;
size_t mpk_bench_at = 0;
ssize_t mpk_bench_read(int, void* buf, size_t) {
  *static_cast<BYTE*>(buf) = mpk_bench_wire[mpk_bench_at++ % mpk_bench_wire.size()];
  return 1;
}
ssize_t mpk_bench_write(int, const void*, size_t n) { return static_cast<ssize_t>(n); }

MPK_LINK_PORT& mpk_bench_link() { return mpkDD35_port[mpkDD35_port_lookup[mpk_bench_port].port_idx].link; }

void mpk_bench_set(BYTE fill) {
  for (WORD bus : mpk_bench_bus)
    for (WORD k = 0; k < 3; ++k) mpkDD35_bus_ctrl[bus].status_new[k][0] = fill;
}

void mpk_bench_start() {
  static bool started = [] {
    bench_serial_routers_start();
    signal_init();
    get_router_index("SW", &mpk_bench_router);
    mpkDD35_init();
    if (!mpkDD35_attach(mpk_bench_port, 0xFFFFFFFF, mpk_bench_router)) std::abort();
    for (WORD i = 0; i < mpk_bench_buses; ++i) {
      char name[16];
      snprintf(name, sizeof name, "%X", 0x1000 + i * 0x10);
      mpk_bench_outputs[i] =
          create_router_output(mpk_bench_router, name, 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
      mpkDD35_bus_create(mpk_bench_port, mpk_bench_router, mpk_bench_outputs[i]);
      mpk_bench_bus[i] = mpkDD35_device_ctrl[mpkDD35_port[mpkDD35_port_lookup[mpk_bench_port].port_idx].devices[i * 3]]
                             .bus_idx;
      for (WORD k = 0; k < 3; ++k)
        mpkdd35_assign_device_poll(mpk_bench_port, 0x1000u + i * 0x10u + k, static_cast<BYTE>(1 + i * 3 + k));
    }
    // The first passes make every source's input and leave byte 0 at the second fill.
    mpk_bench_set(mpk_bench_fill[0]);
    mpkDD35_bus_pass(mpk_bench_port);
    mpk_bench_set(mpk_bench_fill[1]);
    mpkDD35_bus_pass(mpk_bench_port);
    bench_routers_destroy_at_exit();
    return true;
  }();
  (void)started;
}

// One router_control_output_update of a pass.
struct MpkBenchCall {
  MEMIDX output;
  WORD count;
  std::string names;  // NUL-separated
  WORD ctrl;
};

// The names of the bits of byte 0 on device row k, NUL-separated.
std::string mpk_bench_names(WORD k, BYTE bits, WORD* count) {
  std::string names;
  *count = 0;
  for (WORD j = 0; j < 8; ++j) {
    if (!((bits >> j) & 1)) continue;
    names += mpkDD35_inputs[k][j];
    names += '\0';
    ++*count;
  }
  return names;
}

// The calls of a pass from byte value `from` to `to`, in the pass's order.
std::vector<MpkBenchCall> mpk_bench_calls(BYTE from, BYTE to) {
  std::vector<MpkBenchCall> calls;
  for (WORD i = 0; i < mpk_bench_buses; ++i)
    for (WORD k = 0; k < 3; ++k) {
      MpkBenchCall off{mpk_bench_outputs[i], 0, {}, ROC_CTRL_MIXER | ROC_CTRL_OFF | ROC_CTRL_HOLD_POST};
      off.names = mpk_bench_names(k, static_cast<BYTE>(from & ~to), &off.count);
      if (off.count > 0) calls.push_back(off);
      MpkBenchCall on{mpk_bench_outputs[i], 0, {}, ROC_CTRL_MIXER | ROC_CTRL_HOLD_POST};
      on.names = mpk_bench_names(k, to, &on.count);
      if (on.count > 0) calls.push_back(on);
    }
  return calls;
}

void BM_BusPass(benchmark::State& st) {
  mpk_bench_start();
  long pass = 0;
  for (auto _ : st) {
    st.PauseTiming();
    mpk_bench_set(mpk_bench_fill[pass++ & 1]);
    st.ResumeTiming();
    benchmark::DoNotOptimize(mpkDD35_bus_pass(mpk_bench_port));
  }
  if (pass & 1) {
    mpk_bench_set(mpk_bench_fill[1]);
    mpkDD35_bus_pass(mpk_bench_port);
  }
}

void BM_BareControlUpdates(benchmark::State& st) {
  mpk_bench_start();
  const std::vector<MpkBenchCall> calls[2] = {mpk_bench_calls(mpk_bench_fill[1], mpk_bench_fill[0]),
                                              mpk_bench_calls(mpk_bench_fill[0], mpk_bench_fill[1])};
  long pass = 0;
  auto run = [](const std::vector<MpkBenchCall>& list) {
    for (const MpkBenchCall& c : list)
      benchmark::DoNotOptimize(router_control_output_update(mpk_bench_port, mpk_bench_router, c.output, c.count,
                                                            c.names.data(), c.ctrl, 1000, nullptr));
  };
  for (auto _ : st) {
    st.PauseTiming();
    const std::vector<MpkBenchCall>& list = calls[pass++ & 1];
    st.ResumeTiming();
    run(list);
  }
  if (pass & 1) run(calls[1]);
  st.counters["calls"] = static_cast<double>(calls[0].size());
}

void BM_HandlerPerEvent(benchmark::State& st) {
  mpk_bench_start();
  // The seam reads the frames' bytes in turn; what the handler sends is dropped.
  serial_enable = TRUE;
  port_fd[mpk_bench_port] = 1000;
  serial_device_ops.read = mpk_bench_read;
  serial_device_ops.write = mpk_bench_write;
  const std::vector<BYTE> frame = {0x01, 0x04, 0x43, 0x00, 0x05, static_cast<BYTE>(0x100 - (0x01 + 0x04 + 0x43 + 0x05))};
  mpk_bench_wire = frame;
  mpk_bench_at = 0;
  MPK_LINK_PORT& link = mpk_bench_link();
  PORT_CTRL& c = async_port_ctrl[mpk_bench_port];
  for (auto _ : st) {
    // The break as the serial layer's break mode delivers it (its character read once).
    c.allow_break_char = TRUE;
    port_read[mpk_bench_port].break_found = TRUE;
    port_read[mpk_bench_port].char_buf[0] = 0;
    port_read[mpk_bench_port].char_buf_get = 0;
    mpkDD35_interrupt(mpk_bench_port, AE_LINE, nullptr);
    c.allow_break_char = FALSE;
    for (size_t i = 0; i < frame.size(); ++i) mpkDD35_interrupt(mpk_bench_port, AE_RECEIVE, nullptr);
    benchmark::DoNotOptimize(mpk_link_next_frame(link));
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(frame.size() + 1));
  serial_enable = FALSE;
}

BENCHMARK(BM_BusPass);
BENCHMARK(BM_BareControlUpdates);
BENCHMARK(BM_HandlerPerEvent);

}  // namespace
