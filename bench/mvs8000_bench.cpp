// The MVS-8000 and MVS-8000X readers' decoding road on records bound to routers "SW"
// (MVS8000) and "SX" (MVS8000X), no port, no task.
//   XTallyEnable256: an X tally-enable message for GP1RED naming all 256 sources
//   (mask FFFFFFFF, 32 data bytes FF) decoded onto its bus; before each message the
//   bus is put back on its 128 even-bit sources outside the timing, so every message
//   switches 128 sources on.
//   BareUpdate8: the router_reconcile_inputs call the decoder makes for that message,
//   made directly on the same state.  Goal: XTallyEnable256 within 1.5 x BareUpdate8.
//   AuxMessage: MVS8000 aux messages "30 80 05" and "30 80 07" in turn (AUX1 on 5,
//   then 7).  BareUpdate3: the decoder's _router_write_inputs call for each, made
//   directly in the same order.  Goal: AuxMessage within 1.5 x BareUpdate3.
//   HandlerPerByte: the receive machine's cost per byte over framed aux messages
//   (items/s = bytes/s), the task's ring index kept up outside the machine.
#include <benchmark/benchmark.h>

#include <vector>

#include "drivers/switcher/mvs8000.h"
#include "drivers/switcher/switcher_time.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "serial_router_bench.h"
#include "tally/signals.h"

namespace {

constexpr LPORT mvs8000_bench_port = 5;
MEMIDX mvs8000_bench_router[2] = {0xFFFF, 0xFFFF};
WORD mvs8000_bench_record[2] = {MVS_PORTS, MVS_PORTS};

DWORD mvs8000_bench_now() { return 1000; }  // no gap between bytes

// An X tally-enable message for GP1RED: prefix, 4 mask bytes, 32 data bytes `fill`.
std::vector<BYTE> mvs8000_bench_tally(BYTE fill) {
  std::vector<BYTE> m(7 + 32, fill);
  constexpr BYTE head[7] = {0x24, 0xD1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (size_t i = 0; i < sizeof head; ++i) m[i] = head[i];
  return m;
}

void mvs8000_bench_start() {
  static bool started = [] {
    bench_serial_routers_start();
    signal_init();
    get_router_index("SW", &mvs8000_bench_router[0]);
    get_router_index("SX", &mvs8000_bench_router[1]);
    switcher_time.now_ms = mvs8000_bench_now;
    mvs8000_init();
    mvs8000x_init();
    mvs8000_bench_record[0] = switcher_frame_attach(mvs8000_frame, mvs8000_bench_port, mvs8000_bench_router[0]);
    mvs8000_bench_record[1] = switcher_frame_attach(mvs8000x_frame, mvs8000_bench_port, mvs8000_bench_router[1]);
    // Every source the messages name is made once here.
    const std::vector<BYTE> all = mvs8000_bench_tally(0xFF);
    mvs_status_process(mvs8000x_build, mvs8000_bench_record[1], all.data(), static_cast<WORD>(all.size()));
    for (BYTE v : {0x05, 0x07}) {
      const BYTE aux[3] = {0x30, 0x80, v};
      mvs_status_process(mvs8000_build, mvs8000_bench_record[0], aux, 3);
    }
    bench_routers_destroy_at_exit();
    return true;
  }();
  (void)started;
}

// The router inputs of the X tally sources whose bit positions `fill` sets in every
// data byte, in the decoder's order (byte 0 to 31, bit 0 to 7 of each).
std::vector<MEMIDX> mvs8000_bench_inputs(BYTE fill) {
  std::vector<MEMIDX> inputs;
  for (WORD j = 0; j < 32; ++j)
    for (WORD n = 0; n < 8; ++n) {
      if (!(fill & (1 << n))) continue;
      const WORD source = mvs8000x_tally_source(static_cast<WORD>(8 * (31 - j) + n));
      inputs.push_back(mvs8000x_port[mvs8000_bench_record[1]].input_ctrl[source].input_index[0]);
    }
  return inputs;
}

MEMIDX mvs8000_bench_gp1red() {
  static const MEMIDX output = [] {
    const std::vector<BYTE> m = mvs8000_bench_tally(0xFF);
    const WORD bus = mvs_bus_find(mvs8000x_build, mvs8000_bench_record[1], m.data(), static_cast<WORD>(m.size()));
    return mvs8000x_port[mvs8000_bench_record[1]].bus_ctrl[bus].output_index;
  }();
  return output;
}

// GP1RED back on its 128 even-bit sources.
void mvs8000_bench_reset_tally(const std::vector<MEMIDX>& half) {
  router_reconcile_inputs(mvs8000_bench_router[1], mvs8000_bench_gp1red(), static_cast<WORD>(half.size()),
                          half.data());
}

void BM_XTallyEnable256(benchmark::State& st) {
  mvs8000_bench_start();
  const std::vector<BYTE> all = mvs8000_bench_tally(0xFF);
  const std::vector<MEMIDX> half = mvs8000_bench_inputs(0x55);
  for (auto _ : st) {
    st.PauseTiming();
    mvs8000_bench_reset_tally(half);
    st.ResumeTiming();
    mvs_status_process(mvs8000x_build, mvs8000_bench_record[1], all.data(), static_cast<WORD>(all.size()));
  }
}

void BM_BareUpdate8(benchmark::State& st) {
  mvs8000_bench_start();
  const std::vector<MEMIDX> all = mvs8000_bench_inputs(0xFF);
  const std::vector<MEMIDX> half = mvs8000_bench_inputs(0x55);
  for (auto _ : st) {
    st.PauseTiming();
    mvs8000_bench_reset_tally(half);
    st.ResumeTiming();
    router_reconcile_inputs(mvs8000_bench_router[1], mvs8000_bench_gp1red(), static_cast<WORD>(all.size()),
                            all.data());
  }
  st.counters["sources"] = static_cast<double>(all.size());
}

void BM_AuxMessage(benchmark::State& st) {
  mvs8000_bench_start();
  const BYTE aux[2][3] = {{0x30, 0x80, 0x05}, {0x30, 0x80, 0x07}};
  long n = 0;
  for (auto _ : st) mvs_status_process(mvs8000_build, mvs8000_bench_record[0], aux[n++ & 1], 3);
}

void BM_BareUpdate3(benchmark::State& st) {
  mvs8000_bench_start();
  const MEMIDX router = mvs8000_bench_router[0];
  const MEMIDX aux1 = get_router_output_index(router, "AUX1", 1);
  const MEMIDX inputs[2] = {get_router_input_index(router, "5", 1), get_router_input_index(router, "7", 1)};
  long n = 0;
  for (auto _ : st) _router_write_inputs(router, aux1, TRUE, FALSE, 1, &inputs[n++ & 1], __FILE__, __LINE__);
}

void BM_HandlerPerByte(benchmark::State& st) {
  mvs8000_bench_start();
  const std::vector<BYTE> frames = {0x03, 0x30, 0x80, 0x05, 0x03, 0x30, 0x80, 0x07};
  MVS_PORT& p = mvs8000_port[mvs8000_bench_record[0]];
  for (auto _ : st) {
    for (BYTE b : frames) mvs_rx_byte(mvs8000_build, mvs8000_bench_record[0], b, false);
    p.rx_get = p.rx_put2.load();
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(frames.size()));
}

BENCHMARK(BM_XTallyEnable256);
BENCHMARK(BM_BareUpdate8);
BENCHMARK(BM_AuxMessage);
BENCHMARK(BM_BareUpdate3);
BENCHMARK(BM_HandlerPerByte);

}  // namespace
