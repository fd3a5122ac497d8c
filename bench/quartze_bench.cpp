// The EQX driver's receive path on a 1,000-output router (125 outputs and inputs on each
// of the eight levels V, A-G).
// "UpdateAllLevels": ".UVABCDEFG<output>,<input>" lines cut from a port record's ring
// and parsed, each reporting its pair on all eight levels through the frame's output
// control to the Router (every pass changes every crosspoint); "RouterUpdates_Alone":
// the same 8 Router updates (input by name, crosspoint written, change handed on)
// called directly, for the driver's share by difference. "OneLevelLine_ParseOnly": a
// one-level answer line cut and parsed with an output control that only counts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "drivers/iprouter/iprframe.h"
#include "drivers/iprouter/quartze.h"
#include "memory/array.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/rinfo.h"
#include "router/router.h"
#include "router/routerio.h"

namespace {

constexpr int kOutputs = 1000;  // 125 on each of the 8 levels
constexpr char kLevels[] = "VABCDEFG";

IPR_DRIVER_STATE state = {.driver = &quartze_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {},
                          .initialised = FALSE};
const IPR_OUTPUT_UPDATE_FNC program_output_update = iprframe_output_update;

DWORD count_only(WORD, MEMIDX, MEMIDX, WORD, const char*, WORD, long, IPR_TAKE_FNC) { return 0; }
void no_take(COMTAKE_EVENT, WORD, MEMIDX, MEMIDX, WORD, MEMIDX*) {}

IPR_PORT& port() {
  static IPR_PORT* p = [] {
    router_fuzz_start();
    router_init();
    MEMIDX r = 0xFFFF;
    get_router_index("EQX", &r);
    char name[16];
    for (int l = 0; l < 8; ++l)
      for (int n = 1; n <= kOutputs / 8; ++n) {
        snprintf(name, sizeof name, "%03d[%c]", n, kLevels[l]);
        create_router_output(r, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
        create_router_input(r, name, 1, CM_CREATE_NEW, 0xFFFF);
      }
    std::atexit([] {
      for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
    });
    iprframe_init(state);
    IPR_PORT& q = state.port_ctrl[0];
    q.router_index = r;
    router_info_set(r, 0, 1);
    return &q;
  }();
  return *p;
}

// Output 2 on all levels, its input alternating between passes.
void BM_UpdateAllLevels(benchmark::State& st) {
  IPR_PORT& p = port();
  iprframe_output_update = program_output_update;
  const std::string lines[2] = {".UVABCDEFG002,002\r", ".UVABCDEFG002,003\r"};
  long pass = 0;
  for (auto _ : st) {
    const std::string& line = lines[pass++ & 1];
    if (!(iprframe_feed(p, line.data(), static_cast<UINT>(line.size())) & IPR_RX_STATUS))
      st.SkipWithError("line not parsed");
  }
}

void BM_RouterUpdates_Alone(benchmark::State& st) {
  IPR_PORT& p = port();
  struct Update {
    MEMIDX output;
    std::string input;
  };
  std::vector<Update> passes[2];
  char name[16];
  for (int shift = 0; shift < 2; ++shift)
    for (int l = 0; l < 8; ++l) {
      snprintf(name, sizeof name, "002[%c]", kLevels[l]);
      const MEMIDX o = get_router_output_index(p.router_index, name, 1);
      snprintf(name, sizeof name, "%03d[%c]", 2 + shift, kLevels[l]);
      passes[shift].push_back({o, name});
    }
  long pass = 0;
  for (auto _ : st)
    for (const Update& u : passes[pass++ & 1])
      program_output_update(p.port, p.router_index, u.output, 1, u.input.c_str(), 0, 500, no_take);
}

void BM_OneLevelLine_ParseOnly(benchmark::State& st) {
  IPR_PORT& p = port();
  iprframe_output_update = count_only;
  const std::string line = ".AV4683,44\r";
  for (auto _ : st)
    if (!(iprframe_feed(p, line.data(), static_cast<UINT>(line.size())) & IPR_RX_STATUS))
      st.SkipWithError("line not parsed");
  iprframe_output_update = program_output_update;
}

BENCHMARK(BM_UpdateAllLevels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RouterUpdates_Alone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneLevelLine_ParseOnly)->Unit(benchmark::kNanosecond);

}  // namespace
