// The TSL switcher readers' receive road: a 128-display TSL 3.1 dump (every address
// with tally 1 and a name) and a 300-message TSL 5.0 burst, from the bytes to the
// last Router update, on routers with the readers' tally outputs. Two alternating
// states make every pass change crosspoints and labels. The "Bare" benchmarks make the
// same look-ups, _router_write_inputs and label calls directly. Goal: each road within 1.5
// times its bare calls.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/switcher/tsl5swr_reader.h"
#include "drivers/switcher/tslswr_reader.h"
#include "router/rname.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "serial_router_bench.h"

namespace {

const TSLSWR_BUILD kBenchTcp = {"TSLSWRC", TSLSWR_RING_TCP, TRUE, 0};
MEMIDX tsl_router = 0xFFFF;
MEMIDX tsl5_router = 0xFFFF;
TSLSWR_READER tsl_reader;
std::unique_ptr<TSL5SWR_READER> tsl5_reader;

void put16(std::vector<BYTE>& b, unsigned v) {
  b.push_back(static_cast<BYTE>(v & 0xFF));
  b.push_back(static_cast<BYTE>(v >> 8));
}

std::string bench_name(int state, int index) { return (state ? "CAM " : "SRC ") + std::to_string(index); }

std::vector<BYTE> tsl31_dump(int state) {
  std::vector<BYTE> d;
  for (int a = 0; a < 128; ++a) {
    d.push_back(static_cast<BYTE>(0x80 | a));
    d.push_back(static_cast<BYTE>(state ? 0x01 : 0x02));
    std::string t = bench_name(state, a);
    t.resize(16, ' ');
    d.insert(d.end(), t.begin(), t.end());
  }
  return d;
}

std::vector<BYTE> tsl5_burst(int state) {
  std::vector<BYTE> d;
  for (int i = 0; i < 300; ++i) {
    const std::string t = bench_name(state, i);
    put16(d, static_cast<unsigned>(10 + t.size()));
    d.insert(d.end(), {0, 0, 0, 0});
    put16(d, static_cast<unsigned>(i));
    put16(d, state ? 0x0001u : 0x0002u);
    put16(d, static_cast<unsigned>(t.size()));
    d.insert(d.end(), t.begin(), t.end());
  }
  return d;
}

void start() {
  static bool started = [] {
    bench_serial_routers_start();
    get_router_index("TSL", &tsl_router);
    get_router_index("TSL5", &tsl5_router);
    for (int k = 1; k <= 16; ++k)
      create_router_output(tsl_router, std::to_string(k).c_str(), 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    for (const TSL5SWR_OUTPUT& row : tsl5swr_output_info)
      create_router_output(tsl5_router, row.name, 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    tslswr_reader_start(tsl_reader, kBenchTcp, tsl_router);
    tsl5_reader = std::make_unique<TSL5SWR_READER>();
    tsl5swr_reader_init(*tsl5_reader, "TSL5SWRC", FALSE);
    tsl5swr_reader_start(*tsl5_reader, tsl5_router, "TSL5");
    bench_routers_destroy_at_exit();
    return true;
  }();
  (void)started;
}

// One tally update as the readers make it: output and input by device name, then
// _router_write_inputs.
void bare_tally(MEMIDX router, const char* output, const char* input, BOOL on) {
  const MEMIDX o = get_router_output_index(router, output, 1);
  if (o == 0xFFFF) return;
  const MEMIDX i = create_router_input(router, input, 1, CM_CREATE_NEW, 0xFFFF);
  if (i == 0xFFFF) return;
  _router_write_inputs(router, o, on, TRUE, 1, &i, __FILE__, __LINE__);
}
void bare_label(MEMIDX router, const char* input, const std::string& label) {
  const MEMIDX i = find_router_input(router, input, TRUE, FALSE);
  if (i == 0xFFFF) return;
  const WORD n = static_cast<WORD>(label.size());
  set_router_input_label_conditionally(i, label.c_str(), n, label.c_str(), n);
}

void BM_Tsl31DumpToRouter(benchmark::State& st) {
  start();
  const std::vector<BYTE> dumps[2] = {tsl31_dump(0), tsl31_dump(1)};
  long pass = 0;
  for (auto _ : st) {
    const std::vector<BYTE>& d = dumps[pass++ & 1];
    tslswr_read_chunk(tsl_reader, d.data(), d.size(), TRUE);
  }
}

void BM_Tsl31BareCalls(benchmark::State& st) {
  start();
  long pass = 0;
  for (auto _ : st) {
    const int state = static_cast<int>(pass++ & 1);
    for (int a = 0; a < 128; ++a) {
      const std::string input = std::to_string(a);
      const std::string label = bench_name(state, a);
      const BYTE tally = state ? 0x01 : 0x02;
      for (int k = 1; k <= 4; ++k) {
        bare_tally(tsl_router, std::to_string(k).c_str(), input.c_str(), (tally >> (k - 1)) & 1 ? TRUE : FALSE);
        bare_label(tsl_router, input.c_str(), label);
      }
    }
  }
}

void BM_Tsl5BurstToRouter(benchmark::State& st) {
  start();
  const std::vector<BYTE> bursts[2] = {tsl5_burst(0), tsl5_burst(1)};
  long pass = 0;
  for (auto _ : st) {
    const std::vector<BYTE>& d = bursts[pass++ & 1];
    tsl5swr_read_chunk(*tsl5_reader, d.data(), d.size(), TRUE);
  }
}

void BM_Tsl5BareCalls(benchmark::State& st) {
  start();
  long pass = 0;
  for (auto _ : st) {
    const int state = static_cast<int>(pass++ & 1);
    const WORD ctrl = state ? 0x0001 : 0x0002;
    for (int i = 0; i < 300; ++i) {
      const std::string input = std::to_string(i + 1);
      for (const TSL5SWR_OUTPUT& row : tsl5swr_output_info)
        bare_tally(tsl5_router, row.name, input.c_str(), (ctrl & row.mask) == row.value ? TRUE : FALSE);
      bare_label(tsl5_router, input.c_str(), bench_name(state, i));
    }
  }
}

BENCHMARK(BM_Tsl31DumpToRouter);
BENCHMARK(BM_Tsl31BareCalls);
BENCHMARK(BM_Tsl5BurstToRouter);
BENCHMARK(BM_Tsl5BareCalls);

}  // namespace
