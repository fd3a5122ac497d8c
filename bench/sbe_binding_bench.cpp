// The Sony SBE binding to the Router.
// "SbeFirstBinding": the first table processing of a router with 1,000 outputs
// (CAM000[VID] ... CAM999[VID]) and 1,000 inputs (VTR000 ... VTR999): type and level
// names and 2,048 records into the stores, every output and input bound, every output's
// crosspoint from the table set in the Router and every input's description request
// queued. Goal: under 50 ms.
// "SbeCrosspointChange": one changed extended-crosspoint entry of the bound output
// CAM001[VID], reported and processed, the Router updated; "SbeBareUpdate5": the
// Router's update of the same crosspoint by name alone. Both alternate the source, so
// every pass changes the crosspoint. Goal: the change within 2 times the bare update.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "drivers/layered/sbeappl.h"
#include "router/rinfo.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "router_bench_start.h"

namespace {

constexpr WORD kIo = 1000;
MEMIDX big = 0xFFFF;    // port 0: the 1,000-output router
MEMIDX small = 0xFFFF;  // port 1: one bound output
std::vector<BYTE> pages[2];

void put16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}

void build_pages() {
  for (auto& p : pages) p.assign(SBE_PAGE_SIZE, 0);
  memcpy(&pages[0][0], "CAM", 3);
  memcpy(&pages[0][8], "VTR", 3);
  memcpy(&pages[0][0x80], "VID", 3);
  pages[1][0xFD] = 1;
  pages[0][0x1540] = 0xFF;
  for (WORD i = 0; i < kIo; ++i) {
    std::vector<BYTE>& pg = pages[i / 512];
    const WORD r = i % 512;
    put16(&pg[0x100 + r * 4], static_cast<WORD>(0x1000 | i));  // VTR i
    put16(&pg[0x100 + r * 4 + 2], static_cast<WORD>(i + 1));
    put16(&pg[0x900 + r * 5], i);                               // CAM i
    put16(&pg[0x900 + r * 5 + 2], static_cast<WORD>(i + 1));
    pg[0x900 + r * 5 + 4] = 0x01;
    put16(&pg[0x2000 + r * 2], static_cast<WORD>((i + 7) % kIo + 1));
  }
}

void bind_port(WORD port, MEMIDX router, const char* name) {
  SBEa_port_ctrl[port].router_index = router;
  router_info_set(router, 0, static_cast<WORD>(port + 1));
  SBED_CTRL& c = SBEd_port_ctrl[port];
  c.router_index = router;
  snprintf(c.router_name, sizeof c.router_name, "%s", name);
  SBEd_stores_create(port);
  exec_mailbox_setup(&c.task_rdy);
  for (WORD pg = 0; pg < 2; ++pg) SBEd_memory_report(port, pg, 0, pages[pg].data(), SBE_PAGE_SIZE);
}

void start() {
  static bool started = [] {
    bench_routers_start();
    rws_module_init();
    SBEa_init();
    build_pages();
    get_router_index("SBEBIG", &big);
    get_router_index("SBESMALL", &small);
    char name[16];
    for (WORD i = 0; i < kIo; ++i) {
      snprintf(name, sizeof name, "CAM%03d[VID]", i);
      const MEMIDX o = create_router_output(big, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
      router_output_info_set(o, 0, 1);
      snprintf(name, sizeof name, "VTR%03d", i);
      const MEMIDX in = create_router_input(big, name, 1, CM_CREATE_NEW, 0xFFFF);
      router_input_info_set(in, 0, 1);
    }
    const MEMIDX o = create_router_output(small, "CAM001[VID]", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    router_output_info_set(o, 0, 1);
    for (const char* in : {"VTR001[VID]", "VTR002[VID]"}) create_router_input(small, in, 1, CM_CREATE_NEW, 0xFFFF);
    bench_routers_destroy_at_exit();
    bind_port(0, big, "SBEBIG");
    bind_port(1, small, "SBESMALL");
    SBEd_memory_process(1);
    SBEa_tx_clear(1);
    return true;
  }();
  (void)started;
}

void BM_SbeFirstBinding(benchmark::State& st) {
  start();
  SBED_CTRL& c = SBEd_port_ctrl[0];
  for (auto _ : st) {
    st.PauseTiming();
    // As after a connection: every name and crosspoint byte new, nothing bound.
    c.NamesChanged = TRUE;
    c.Reset = TRUE;
    memset(c._DestChanged, 0xFF, sizeof c._DestChanged);
    SBEa_tx_clear(0);
    st.ResumeTiming();
    benchmark::DoNotOptimize(SBEd_memory_process(0));
  }
  SBEa_tx_clear(0);
}

void BM_SbeCrosspointChange(benchmark::State& st) {
  start();
  long pass = 0;
  for (auto _ : st) {
    const BYTE entry[2] = {0, static_cast<BYTE>(++pass & 1 ? 2 : 3)};  // VTR001 / VTR002
    SBEd_memory_report(1, 0, 0x2002, entry, 2);
    benchmark::DoNotOptimize(SBEd_memory_process(1));
  }
}

void BM_SbeBareUpdate5(benchmark::State& st) {
  start();
  long pass = 0;
  for (auto _ : st)
    benchmark::DoNotOptimize(
        router_replace_name_list_by_output_name(small, "CAM001[VID]", ++pass & 1 ? "VTR001[VID]" : "VTR002[VID]", FALSE));
}

BENCHMARK(BM_SbeFirstBinding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SbeCrosspointChange);
BENCHMARK(BM_SbeBareUpdate5);

}  // namespace
