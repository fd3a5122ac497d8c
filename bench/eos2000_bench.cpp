// The EOS-2000 driver's table processing: a changed table set of 200 mnemonics, 255
// output labels (sorted afresh) and a crosspoint table of 255 entries, with 255 router
// outputs mapped by name and their sources reported to the Router. Each pass switches
// every source between two inputs, so every report changes a crosspoint.
// Goal: one pass under 5 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "drivers/serialrouter/eos2000.h"
#include "router/routerio.h"

#include "serial_router_bench.h"

namespace {

MEMIDX router = 0xFFFF;
std::vector<BYTE> images[3];
constexpr int kInputs = 2;

void put16(BYTE* at, unsigned v) {
  at[0] = static_cast<BYTE>(v >> 8);
  at[1] = static_cast<BYTE>(v & 0xFF);
}

EOS2000_PORT& port() { return eos2000_port_ctrl[0]; }

void start() {
  static bool started = [] {
    bench_serial_routers_start();
    get_router_index("EOS", &router);
    bench_routers_destroy_at_exit();
    eos2000a_init();
    EOS2000_PORT& p = port();
    for (int i = 0; i < 3; ++i) {
      images[i].assign(EOS_TABLE_SIZE, 0);
      p.table[i] = images[i].data();
    }
    BYTE* img = p.table[0];
    put16(img, 200);
    for (int m = 0; m < 200; ++m) {
      char name[9];
      snprintf(name, sizeof name, "M%03d#   ", m);
      memcpy(img + 2 + 8 * m, name, 8);
    }
    BYTE* l = img + EOS_LABEL_OFFSET;
    put16(l, kInputs - 1);
    put16(l + 2, 255);
    // Inputs: {M000, 0} and {M001, 0}; output v: {M(v % 200), v / 200}, scrambled order.
    for (int i = 0; i < kInputs; ++i) put16(l + 4 + 4 * i, static_cast<unsigned>(i));
    for (int v = 0; v < 255; ++v) {
      const int u = (v * 97) % 255;
      BYTE* label = l + 4 + 4 * (kInputs + v);
      put16(label, static_cast<unsigned>(u % 200));
      label[2] = static_cast<BYTE>(u / 200);
      char name[32];
      snprintf(name, sizeof name, "M%03d %d[1]", u % 200, u / 200 + 1);
      create_router_output(router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    }
    p.table_label_length[0] = static_cast<WORD>(4 + 4 * (kInputs + 255));
    BYTE* x = img + EOS_MXPOINT_OFFSET;
    for (int v = 0; v < 255; ++v) {
      BYTE* e = x + 22 * v;
      put16(e, static_cast<unsigned>(v));
      for (int k = 0; k < 8; ++k) put16(e + 4 + 2 * k, 255);
    }
    eos2000_port_by_logical_port[3] = 0;
    p.logical_port = 3;
    p.device_index = router;
    p.oplist_handle = router_output_list_register(router);
    p._tbl_new = 0;
    p._tbl_present = 7;
    return true;
  }();
  (void)started;
}

void BM_ChangedTableSet(benchmark::State& st) {
  start();
  EOS2000_PORT& p = port();
  BYTE* x = p.table[0] + EOS_MXPOINT_OFFSET;
  unsigned pass = 0;
  size_t mapped = 0;
  for (auto _ : st) {
    const unsigned input = pass++ & 1;
    for (int v = 0; v < 255; ++v) put16(x + 22 * v + 4, input);
    if (!eos2000_table_process(p)) st.SkipWithError("table set refused");
    mapped = 0;
    for (WORD vl : p.mapped_queues) mapped += p.output_index[vl >> 3][vl & 7].size();
  }
  if (mapped != 255) st.SkipWithError("not every output mapped");
  st.counters["mapped"] = static_cast<double>(mapped);
}
BENCHMARK(BM_ChangedTableSet)->Unit(benchmark::kMillisecond);

}  // namespace
