// The Snell & Wilcox switcher driver's table road: one changed table (PGM, the
// program mix byte, the M/E 1 background and AUX1 alternate between two states, so
// every pass changes crosspoints) processed by snellwilcox_table_process into the
// Router's crosspoints on the switcher model. "BareRouterUpdates" makes the same
// _router_write_names_by_output_name calls directly, in the same order, from a list
// written out here.
// Goal: the table road within 1.5 times the bare updates.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/router/snellwilcox.h"
#include "router/rxpt.h"
#include "serial_router_bench.h"
#include "tally/signals.h"

namespace {

constexpr LPORT kPort = 3;
MEMIDX router = 0xFFFF;

// Two switcher states: PGM, program mix byte, M/E 1 background A and AUX1.
struct State {
  BYTE pgm, mix, me1bga, aux1;
};
constexpr State kStates[2] = {{5, 0x41, 3, 8}, {7, 0x10, 4, 9}};

std::vector<BYTE> message(const State& s) {
  std::vector<BYTE> m(SNW_MESSAGE_SIZE, 0);
  m[0] = 0xF0;
  m[1] = s.pgm;
  m[7] = s.mix;
  m[11] = 0xF1;
  m[12] = s.me1bga;
  m[22] = 0xF2;
  m[33] = 0xF8;
  m[40] = 0xFA;
  m[41] = s.aux1;
  m[49] = 0xFF;
  unsigned sum = 0;
  for (int i = 0; i < 50; ++i) sum += m[i];
  m[50] = static_cast<BYTE>(0x100 - (sum & 0xFF));
  return m;
}

BOOL bit(BYTE bits, size_t k) { return (bits >> k) & 1 ? TRUE : FALSE; }

struct Update {
  std::string output;
  BOOL on, mixer;
  std::string input;
};

// The crosspoints of a state in the order the switcher's table reports them.
std::vector<Update> updates(const State& s) {
  std::vector<Update> u;
  const auto mix = [&u](BYTE bits, const char* out, const char* second, const std::vector<const char*>& src) {
    if (!second) {
      for (size_t k = 0; k < src.size(); ++k)
        if (src[k][0]) u.push_back({out, bit(bits, k), TRUE, src[k]});
      return;
    }
    if (bits & 0x10) {
      u.push_back({out, TRUE, FALSE, "KDF"});
      for (size_t k = 0; k < src.size(); ++k)
        if (src[k][0]) u.push_back({second, bit(bits, k), TRUE, src[k]});
      return;
    }
    u.push_back({second, FALSE, TRUE, "KDF"});
    u.push_back({second, FALSE, TRUE, "KDK"});
    for (size_t k = 0; k < src.size(); ++k)
      if (src[k][0]) u.push_back({k == 2 || k == 3 ? out : second, bit(bits, k), TRUE, src[k]});
  };
  const std::vector<const char*> aux = {"AUX1", "AUX2", "AUX3", "AUX4"};
  const std::vector<const char*> me1 = {"ME1BGA", "ME1BGB", "ME1K1F", "ME1K1K", "ME1K2F", "ME1K2K"};
  const std::vector<const char*> me2 = {"ME2BGA", "ME2BGB", "ME2K1F", "ME2K1K", "ME2K2F", "ME2K2K"};
  mix(s.mix, "PGMOUTC", "CLEANC", {"PGM", "PST", "KDF", "KDK", "", "", "ME1OUTC", "ME2OUTC"});
  mix(0, "PGMOUTN", "CLEANN", {"PGM", "PST", "KDF", "KDK", "", "", "ME1OUTN", "ME2OUTN"});
  mix(0, "CLEANC", nullptr, aux);
  mix(0, "CLEANN", nullptr, aux);
  mix(0, "ME1OUTC", nullptr, me1);
  mix(0, "ME1OUTN", nullptr, me1);
  mix(0, "ME1OUTC", nullptr, aux);
  mix(0, "ME1OUTN", nullptr, aux);
  mix(0, "ME2OUTC", nullptr, me2);
  mix(0, "ME2OUTN", nullptr, me2);
  mix(0, "ME2OUTC", nullptr, aux);
  mix(0, "ME2OUTN", nullptr, aux);
  // Single buses with a name for their value: here every one but the set ones is 0 ("0").
  const char* singles[] = {"PGM",    "PST",    "KDF",    "KDK",    "PV1",    "PV2",    "ME1BGA", "ME1BGB",
                           "ME1K1F", "ME1K1K", "ME1K2F", "ME1K2K", "ME2BGA", "ME2BGB", "ME2K1F", "ME2K1K",
                           "ME2K2F", "ME2K2K", "AUX1",   "AUX2",   "AUX3",   "AUX4",   "AUX5",   "AUX6",
                           "AUX7",   "AUX8"};
  for (const char* bus : singles) {
    const std::string b = bus;
    const int v = b == "PGM" ? s.pgm : b == "ME1BGA" ? s.me1bga : b == "AUX1" ? s.aux1 : 0;
    u.push_back({bus, TRUE, FALSE, std::to_string(v)});
  }
  for (const char* o : {"PGMOUTC", "PGMOUTN", "CLEANC", "CLEANN"}) u.push_back({std::string(o) + "FTB", TRUE, FALSE, o});
  return u;
}

void start() {
  static bool started = [] {
    bench_serial_routers_start();
    signal_init();
    get_router_index("SW", &router);
    snellwilcox_init();
    snellwilcox_router_setup(router);
    snellwilcox_port_attach(kPort, router);
    bench_routers_destroy_at_exit();
    return true;
  }();
  (void)started;
}

void BM_ChangedTableToCrosspoints(benchmark::State& st) {
  start();
  const std::vector<BYTE> tables[2] = {message(kStates[0]), message(kStates[1])};
  const WORD index = snellwilcox_port_index[kPort];
  long pass = 0;
  for (auto _ : st) {
    const std::vector<BYTE>& m = tables[pass++ & 1];
    memcpy(_snellwilcox_new_table[index], m.data(), SNW_MESSAGE_SIZE);
    if (!snellwilcox_table_process(kPort, router, m[50], 50)) st.SkipWithError("table refused");
  }
}

void BM_BareRouterUpdates(benchmark::State& st) {
  start();
  const std::vector<Update> lists[2] = {updates(kStates[0]), updates(kStates[1])};
  long pass = 0;
  for (auto _ : st) {
    for (const Update& u : lists[pass & 1])
      router_write_names_by_output_name(router, u.output.c_str(), 1, u.on, u.mixer, 1, u.input.c_str());
    ++pass;
  }
}

BENCHMARK(BM_ChangedTableToCrosspoints);
BENCHMARK(BM_BareRouterUpdates);

}  // namespace
