// Barco wall client.
//   BM_BarcoSourceCommands299: a source's two commands (name and tally) built from a
//   299-character result text with display codes, character references and a cut to
//   the device's size, as the wall task builds them for one changed source (goal: under
//   10 µs). Run beside BM_ReadAndFrame299 (serial_display_bench) for comparison.
//   BM_BarcoSourceCommandsPlain: the same from 298 plain characters.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "drivers/multiviewer/barco_internal.h"
#include "umd_bench_env.h"

namespace {

SDVIDX barco_bench_device(const char* name, const char* key, SDTYPE type) {
  const SDVIDX port = sdvalloc_port_create(name, 1, statdev_lookup[type].model, 0, 4);
  const SDVIDX index = sdvalloc_device_create(port);
  statdev_clear(index);
  if (!sname_insert(name, index) || !saddr_insert(key, index) || !statdev_setup(index, 1, 0, 0, 0, 1, 0, 60, type))
    std::abort();
  return index;
}

// A wall and one source on module Left; the source's result text set to `text`.
SDVIDX barco_bench_source(const std::string& text) {
  static const SDVIDX source = [] {
    umdbench::environment_start(10);
    barco_init();
    const SDVIDX wall = barco_bench_device("BWALL", "BW1", SD_RDU_BARCONET);
    if (!barcowall_setup(0, 0x7F000003, 0, "", BARCONET_MODEL, wall, TRUE)) std::abort();
    const SDVIDX s = barco_bench_device("BWALL::Left.3", "BS1", SD_RDU_BARCOSRC);
    if (!barcosrce_setup(0, 0, 0, "", BARCOSRC_MODEL, s, FALSE)) std::abort();
    return s;
  }();
  STATDEV_WRITE(w, source);
  snprintf(w.sd->text[1], sizeof w.sd->text[1], "%s", text.c_str());
  return source;
}

void barco_bench_commands(benchmark::State& state, const std::string& text) {
  const SDVIDX source = barco_bench_source(text);
  char tx[2000];
  for (auto _ : state) {
    const WORD n = source_message_format(0, 0, source, tx, sizeof tx, FALSE, 0);
    if (n == 0) std::abort();
    benchmark::DoNotOptimize(n);
  }
}

std::string barco_bench_codes_text() {
  std::string s = "Cam \"1\" <VT> & ac(5) aj(1) af(2) ";
  while (s.size() + 12 <= 299) s += "Studio ac(3) ";
  s.resize(299, 'x');
  return s;
}

void BM_BarcoSourceCommands299(benchmark::State& state) { barco_bench_commands(state, barco_bench_codes_text()); }
BENCHMARK(BM_BarcoSourceCommands299);
void BM_BarcoSourceCommandsPlain(benchmark::State& state) { barco_bench_commands(state, std::string(298, 'P')); }
BENCHMARK(BM_BarcoSourceCommandsPlain);

}  // namespace
