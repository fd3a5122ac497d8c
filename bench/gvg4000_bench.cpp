// The GVG 4000 reader's table road: a status table in which every region changes
// (switch buses, aux sources, modes and high tally, program, mask and preset flags, the
// DVE aux flags) alternating between two states, decoded by gvg4000a_table_process into
// the Router's crosspoints on the switcher model. "BareRouterUpdates" makes the same
// _router_write_names_by_output_name calls directly, in the same order, from a list
// written out here.
// Goal: the table road within 1.5 times the bare updates. "HandlerPerByte" is the
// framing's cost per received byte (a 111-byte message at a time).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/switcher/gvg4000.h"
#include "drivers/switcher/switcher_time.h"
#include "router/rxpt.h"
#include "serial_router_bench.h"
#include "tally/signals.h"

namespace {

constexpr LPORT kPort = 3;
constexpr WORD kCount = 110;  // table bytes 0-109 carried
MEMIDX router = 0xFFFF;
DWORD bench_clock = 1;
DWORD bench_now() { return bench_clock; }

using Table = std::vector<BYTE>;

// State s (0 or 1): every decoded byte differs between the two.
Table table(int s) {
  Table t(GVG4000_TABLE_SIZE, 0);
  for (int b = 1; b <= 34; ++b) t[b] = static_cast<BYTE>(b + s);
  for (int b = 35; b <= 42; ++b) t[b] = static_cast<BYTE>(b - 34 + s);
  for (int b = 43; b <= 48; ++b) t[b] = static_cast<BYTE>(b - 30 + s);
  for (int b = 49; b <= 53; ++b) t[b] = s ? 0x00 : 0xFF;
  for (int d = 0; d < 9; ++d)
    for (int k = 2; k < 5; ++k) t[54 + 5 * d + k] = s ? 0x00 : 0xFF;
  for (int b = 99; b <= 102; ++b) t[b] = 0x10;
  t[103] = s ? 0x00 : 0xFF;
  t[105] = s ? 0x00 : 0x0F;
  for (int b = 106; b <= 109; ++b) t[b] = static_cast<BYTE>(b - 90 + s);
  return t;
}

struct Update {
  std::string output;
  BOOL on, mixer;
  std::string input;
};

const char* const kBuses[52] = {
    "PGMV",   "PGMK",   "PSTV",   "PSTK",   "DSK1V",  "DSK1K",  "DSK2V",  "DSK2K",  "ME1K1V", "ME1K1K", "ME1K2V",
    "ME1K2K", "ME1B1V", "ME1B1K", "ME1B2V", "ME1B2K", "ME2K1V", "ME2K1K", "ME2K2V", "ME2K2K", "ME2B1V", "ME2B1K",
    "ME2B2V", "ME2B2K", "ME3K1V", "ME3K1K", "ME3K2V", "ME3K2K", "ME3B1V", "ME3B1K", "ME3B2V", "ME3B2K", "PVW",
    "MASK",   "AUX1V",  "AUX1K",  "AUX2V",  "AUX2K",  "AUX3V",  "AUX3K",  "AUX4V",  "AUX4K",  "AUX5V",  "AUX5K",
    "AUX6V",  "AUX6K",  "AUX7V",  "AUX7K",  "AUX8V",  "AUX8K",  "AUX9V",  "AUX9K"};

// The crosspoints state s writes, in the decoder's order.
std::vector<Update> updates(int s) {
  const Table t = table(s);
  std::vector<Update> u;
  const auto select = [&u](const std::string& out, BYTE v) { u.push_back({out, TRUE, FALSE, std::to_string(v)}); };
  for (int b = 1; b <= 34; ++b) select(kBuses[b - 1], t[b]);
  const bool high = t[105] != 0;
  const char* const program[2] = {"PGMOUTV", "PGMOUTK"};
  for (int q = 1; q <= 4; ++q) {
    for (int j = 0; j < 2; ++j) {
      const std::string aux = kBuses[34 + 2 * (q - 1) + j];
      select(aux, t[35 + 2 * (q - 1) + j]);
      u.push_back({program[j], high, TRUE, aux});
      u.push_back({program[j], high, TRUE, "AUX" + std::to_string(q) + "TLY"});
    }
    u.push_back({"AUX" + std::to_string(q) + "CTL", TRUE, FALSE, high ? "3" : "1"});
  }
  for (int b = 43; b <= 48; ++b) select(kBuses[b - 1], t[b]);
  for (int b = 106; b <= 109; ++b) select(kBuses[b - 58], t[b]);
  const char* const video[4] = {"PGMOUTV", "ME1PGMV", "ME2PGMV", "ME3PGMV"};
  const char* const key[4] = {"PGMOUTK", "ME1PGMK", "ME2PGMK", "ME3PGMK"};
  const char* const rows[4][8] = {
      {"PGMV", "PGMK", "PSTV", "PSTK", "DSK1V", "DSK1K", "DSK2V", "DSK2K"},
      {"ME1B1V", "ME1B1K", "ME1B2V", "ME1B2K", "ME1K1V", "ME1K1K", "ME1K2V", "ME1K2K"},
      {"ME2B1V", "ME2B1K", "ME2B2V", "ME2B2K", "ME2K1V", "ME2K1K", "ME2K2V", "ME2K2K"},
      {"ME3B1V", "ME3B1K", "ME3B2V", "ME3B2K", "ME3K1V", "ME3K1K", "ME3K2V", "ME3K2K"},
  };
  const BOOL on = s ? FALSE : TRUE;
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 8; ++k) {
      u.push_back({video[r], on, TRUE, rows[r][k]});
      u.push_back({key[r], on, TRUE, rows[r][k]});
    }
  for (const char* out : {"DSK1K", "DSK2K", "ME1K1K", "ME1K2K", "ME2K1K", "ME2K2K", "ME3K1K", "ME3K2K"})
    u.push_back({out, on, FALSE, "MSKBUS"});
  const std::vector<std::vector<const char*>> flags = {
      {"AUX9V", "AUX9K"},
      {"AUX5V", "AUX5K", "AUX6V", "AUX6K", "AUX7V", "AUX7K", "AUX8V", "AUX8K"},
      {"AUX1V", "AUX1K", "AUX2V", "AUX2K", "AUX3V", "AUX3K", "AUX4V", "AUX4K"},
  };
  for (int d = 1; d <= 9; ++d)
    for (const auto& row : flags)
      for (size_t k = 0; k < row.size(); ++k)
        u.push_back({"DVE" + std::to_string(d) + ((k & 1) ? "K" : "V"), on, TRUE, row[k]});
  for (int k = 0; k < 8; ++k) u.push_back({"PST", on, TRUE, rows[0][k]});
  return u;
}

void start() {
  static bool started = [] {
    bench_serial_routers_start();
    signal_init();
    get_router_index("SW", &router);
    switcher_time.now_ms = bench_now;
    gvg4000a_init();
    gvg4000a_router_setup(router);
    gvg4000a_port_attach(kPort, router);
    bench_routers_destroy_at_exit();
    return true;
  }();
  (void)started;
}

void BM_ChangedTableToCrosspoints(benchmark::State& st) {
  start();
  const Table tables[2] = {table(0), table(1)};
  const WORD slot = gvg4000a_port_index[kPort];
  long pass = 0;
  for (auto _ : st) {
    const Table& t = tables[pass++ & 1];
    memcpy(_gvg4000a_new_table[slot], t.data(), GVG4000_TABLE_SIZE);
    unsigned sum = kCount + 1;
    for (WORD i = 0; i < kCount; ++i) sum += t[i];
    _gvg4000a_table_checksum[slot] = {static_cast<BYTE>(kCount + 1), static_cast<BYTE>(sum & 0x7F),
                                      static_cast<BYTE>(kCount)};
    if (!gvg4000a_table_process(kPort, router)) st.SkipWithError("table refused");
    memcpy(_gvg4000a_old_table[slot], t.data(), GVG4000_TABLE_SIZE);
    _gvg4000a_old_table_valid[slot] = TRUE;
  }
}

void BM_BareRouterUpdates(benchmark::State& st) {
  start();
  const std::vector<Update> lists[2] = {updates(0), updates(1)};
  long pass = 0;
  for (auto _ : st) {
    for (const Update& u : lists[pass & 1])
      router_write_names_by_output_name(router, u.output.c_str(), 1, u.on, u.mixer, 1, u.input.c_str());
    ++pass;
  }
  st.counters["calls"] = static_cast<double>(lists[0].size());
}

void BM_HandlerPerByte(benchmark::State& st) {
  start();
  const Table t = table(0);
  std::vector<BYTE> m = {static_cast<BYTE>(kCount + 1)};
  unsigned sum = kCount + 1;
  for (WORD i = 0; i < kCount; ++i) {
    m.push_back(t[i]);
    sum += t[i];
  }
  m.push_back(static_cast<BYTE>(sum & 0x7F));
  for (auto _ : st) {
    bench_clock += 100;
    for (BYTE c : m) gvg4000a_receive(kPort, c);
  }
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(m.size()));
}

BENCHMARK(BM_ChangedTableToCrosspoints);
BENCHMARK(BM_BareRouterUpdates);
BENCHMARK(BM_HandlerPerByte);

}  // namespace
