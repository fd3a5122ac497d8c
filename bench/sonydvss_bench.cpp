// The Sony DVS driver's full naming pass over a complete extended table: 1,024
// destinations on 8 levels and 1,024 sources, every crosspoint set (goal: under 100 ms a
// pass). A Router holds 4,096 outputs, so the level outputs of levels 1-4 are configured
// (4,096) and those of levels 5-8 are looked for and not found. The
// pass holds cs_sonyname from start to end; its hold is reported as the counter
// "cs_sonyname_hold_ms" (the longest pass seen).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/comm_port.h"
#include "drivers/router/sonydvss.h"
#include "drivers/router/sonyname.h"
#include "trace_bench_util.h"

namespace {

constexpr WORD kIos = 1024;
constexpr WORD kConfiguredLevels = 4;
constexpr char kTypes[3][9] = {"A", "B", "C"};

// Entry bytes of I/O i (0-based): type i / 500, number i % 500; BCD on page 0,
// bit-field form on page 1.
void entry(BYTE* e, WORD i) {
  const WORD type = static_cast<WORD>(i / 500), number = static_cast<WORD>(i % 500);
  if (i < 512) {
    e[0] = static_cast<BYTE>((type << 4) | (number / 100));
    e[1] = static_cast<BYTE>(((number / 10 % 10) << 4) | (number % 10));
  } else {
    e[0] = static_cast<BYTE>((type << 4) | (number >> 8));
    e[1] = static_cast<BYTE>(number & 0xFF);
  }
}

std::string label(WORD i, WORD level) {
  char text[32];
  snprintf(text, sizeof text, "%s%03u[L%u]", kTypes[i / 500], static_cast<unsigned>(i % 500),
           static_cast<unsigned>(level + 1));
  return text;
}

void setup_once() {
  static bool done = false;
  if (done) return;
  done = true;
  trace_bench_start();
  comm_port_list_init();
  sonydvss_init();
  const MEMIDX sony = trace_bench_router("SONY", 0);
  router_port_set(sony, 1, sonydvss_init_fnc);
  sonyname_setup(1, sony, TRUE);
  sony_router_index = sony;
  for (WORD t = 0; t < 3; ++t) memcpy(&TableData[0][t * 8], kTypes[t], strlen(kTypes[t]));
  for (WORD l = 0; l < SONY_LEVELS; ++l) {
    char name[9];
    snprintf(name, sizeof name, "L%u", static_cast<unsigned>(l + 1));
    memcpy(&TableData[0][SONY_LEVEL_NAMES + l * 8], name, strlen(name));
  }
  for (WORD i = 0; i < kIos; ++i) {
    entry(&TableData[i / 512][SONY_SOURCE_ENTRIES + (i % 512) * 4], i);
    BYTE* d = &TableData[i / 512][SONY_DEST_ENTRIES + (i % 512) * 5];
    entry(d, i);
    d[4] = 0xFF;  // on all 8 levels
    for (WORD l = 0; l < SONY_LEVELS; ++l) {
      const WORD source = static_cast<WORD>((i * 7 + l) % kIos);
      XptStatus[l][i] = source;
      BYTE* w = i < 512 ? &TableData[0][SONY_XPT_MODE2 + l * 1024 + i * 2]
                        : &TableData[1][SONY_XPT_MODE2 + l * 1024 + (i - 512) * 2];
      w[0] = static_cast<BYTE>((source + 1) >> 8);
      w[1] = static_cast<BYTE>(source + 1);
      if (l < kConfiguredLevels &&
          create_router_output(sony, label(i, l).c_str(), 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, WORD_NONE) ==
          WORD_NONE)
        std::abort();
    }
  }
  extended_table = TRUE;
  expansion_table = 2;
  TableState[0] = TableState[1] = 3;
  // A first pass makes the inputs; the measured ones find them.
  GlobalNameChange = 1;
  sonydvss_naming_pass();
}

void BM_SonyNamingPassFull(benchmark::State& state) {
  setup_once();
  double longest = 0;
  for (auto _ : state) {
    GlobalNameChange = 1;
    const auto start = std::chrono::steady_clock::now();
    sonydvss_naming_pass();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    longest = std::max(longest, ms);
  }
  if (GlobalNameChange) state.SkipWithError("the pass did not run");
  state.counters["cs_sonyname_hold_ms"] = longest;
}
BENCHMARK(BM_SonyNamingPassFull)->Unit(benchmark::kMillisecond);

}  // namespace
