// The Kahuna reader's table road on a learnt switcher sending all eleven status tables
// (ME0-ME3, EX0-EX1, SS0, OP0-OP3) and its end-of-cycle marker, fed to the byte machine
// of a record bound to router "SW" (no port, no task).
//   UnchangedCycle: the cycle as it was: framed, compared and counted, nothing decoded.
//   Crc: _calculate_array_CRC over the same bytes. Goal: UnchangedCycle within 3 x Crc.
//   ChangedMeCycle: ME0 alternates between two states (BGA, keyer 1 video and the
//   program mix bits change), so each cycle decodes ME0 into the Router.
//   BareMeUpdates: the _router_write_inputs calls that decode makes, in the same order, made
//   directly. Goal: ChangedMeCycle within 1.5 x BareMeUpdates.
//   FullRefresh: the unchanged cycle after an invalidation (every table decoded).
//   BareRefreshUpdates: the _router_write_inputs and router_keysource calls of that refresh
//   made directly. Goal: FullRefresh within 1.5 x BareRefreshUpdates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "drivers/switcher/kahuna.h"
#include "exec/exec.h"
#include "platform/crc16.h"
#include "router/routerio_tally.h"
#include "router/rxpt.h"
#include "serial_router_bench.h"
#include "tally/signals.h"

namespace {

constexpr LPORT kPort = 5;
MEMIDX router = 0xFFFF;
WORD record = KAHUNA_PORTS;
DWORD bench_tick = 1;
DWORD bench_tick_read() { return bench_tick; }

struct MeState {
  BYTE k1v, bga, pgma;
};
constexpr MeState kStates[2] = {{5, 3, 0x01}, {7, 4, 0x11}};

std::vector<BYTE> table(BYTE header, const std::vector<BYTE>& data) {
  std::vector<BYTE> m(data.size() + 2, header);
  std::copy(data.begin(), data.end(), m.begin() + 2);
  return m;
}
void append(std::vector<BYTE>& to, const std::vector<BYTE>& bytes) {
  for (BYTE b : bytes) to.push_back(b);
}
std::vector<BYTE> me0(const MeState& s) {
  std::vector<BYTE> d(27, 0);
  d[0] = s.k1v;
  d[1] = 0x03;
  d[3] = s.pgma;
  d[16] = s.bga;
  return d;
}
std::vector<BYTE> cycle(const MeState& s) {
  std::vector<BYTE> c = table(0x81, me0(s));
  for (BYTE i = 1; i < 4; ++i) {
    append(c, table(static_cast<BYTE>(0x81 + i), std::vector<BYTE>(27, 0)));
  }
  for (BYTE i = 0; i < 2; ++i) {
    append(c, table(static_cast<BYTE>(0x91 + i), std::vector<BYTE>(21, 0)));
  }
  std::vector<BYTE> ss(19, 0);
  for (BYTE p = 1; p <= 16; ++p) ss[2 + p] = p;
  append(c, table(0xA1, ss));
  for (BYTE i = 0; i < 4; ++i) {
    append(c, table(static_cast<BYTE>(0xB1 + i), std::vector<BYTE>(10, 0)));
  }
  c.push_back(0xD2);
  c.push_back(0xD2);
  return c;
}

void feed(const std::vector<BYTE>& bytes) { kahuna_receive(record, bytes.data(), static_cast<WORD>(bytes.size())); }

void start() {
  static bool started = [] {
    bench_serial_routers_start();
    signal_init();
    get_router_index("SW", &router);
    exec_timer_tick = bench_tick_read;
    kahuna_init();
    record = switcher_frame_attach(kahuna_frame, kPort, router);
    const std::vector<BYTE> c = cycle(kStates[0]);
    feed({0xD2, 0xD2});
    feed(c);
    kahuna_turn_start(kPort);
    bench_tick += KAHUNA_LEARN_MS;
    kahuna_chunk(kPort, c.data(), static_cast<WORD>(c.size()), FALSE);
    bench_routers_destroy_at_exit();
    return true;
  }();
  (void)started;
}

MEMIDX output(WORD bus) { return kahuna_bus_ctrl[record][bus].op_index; }
MEMIDX input(WORD number) { return kahuna_inp_index(record, number); }

struct Call {
  MEMIDX output;  // WORD_NONE: a key-source mark of `input`
  BOOL on, mixer;
  MEMIDX input;
  WORD key;
};

// The ME decode of a state, as the decoder makes its calls (mix buses slot by slot,
// then the one-source buses; the SS table names every player itself).
void me_calls(std::vector<Call>& calls, WORD instance, const std::vector<BYTE>& t) {
  for (WORD bus : kahuna_bus_lookup_me[instance]) {
    const BUS_INFO& info = kahuna_bus_info[bus];
    if (info.xtype == KBT_MIX) {
      WORD bits = t[info.xpt_status.table_byte];
      if (info.vkm_status.table_bit < 8)
        bits = static_cast<WORD>(bits | (((t[info.vkm_status.table_byte] >> info.vkm_status.table_bit) & 3) << 8));
      for (WORD k = 0; k < 10; ++k)
        for (WORD in : inp_selection_table[info.inp_selection][k]) {
          if (in == WORD_NONE) continue;
          const TABLE_LOC& use = kahuna_bus_info[kahuna_inp_info[in]].use_status;
          const bool in_use = use.table_bit >= 8 || ((t[use.table_byte] >> use.table_bit) & 1);
          calls.push_back({output(bus), ((bits >> k) & 1) && in_use, TRUE, input(in), 0});
        }
      continue;
    }
    calls.push_back({output(bus), TRUE, FALSE, input(t[info.xpt_status.table_byte]), 0});
  }
}

// The refresh of the zero EX, SS (players naming themselves) and OP tables.
void refresh_calls(std::vector<Call>& calls) {
  for (WORD i = 0; i < 4; ++i) me_calls(calls, i, i == 0 ? me0(kStates[0]) : std::vector<BYTE>(27, 0));
  for (WORD i = 0; i < 2; ++i)
    for (WORD bus : kahuna_bus_lookup_ex[i]) {
      const BUS_INFO& info = kahuna_bus_info[bus];
      if (info.ktype == BT_EXTMIX) {
        for (WORD k = 0; k < 4; ++k) {
          calls.push_back({output(bus), FALSE, TRUE, input(inp_selection_table[info.inp_selection][k][0]), 0});
          calls.push_back({output(bus), FALSE, TRUE, input(inp_selection_table[info.inp_selection][k][1]), 0});
          calls.push_back({WORD_NONE, FALSE, FALSE, input(inp_selection_table[info.inp_selection][k][1]), 0});
        }
      } else if (info.ktype == BT_EXTSEL) {
        calls.push_back({output(bus), TRUE, FALSE, input(0), 0});
        if (info.mode == KBM_KEY) calls.push_back({WORD_NONE, FALSE, FALSE, input(0), 0});
      } else if (info.ktype == BT_EXTMODE) {
        for (WORD k = 0; k < 4; ++k) calls.push_back({output(bus), FALSE, TRUE, input(k + 1), 0});
      }
    }
  calls.push_back({output(131), TRUE, FALSE, input(0), 0});
  calls.push_back({WORD_NONE, FALSE, FALSE, input(0), 0});
  calls.push_back({output(130), TRUE, FALSE, input(0), 0});
  for (WORD k = 0; k < 7; ++k) calls.push_back({output(132), FALSE, TRUE, input(k + 1), 0});
  for (WORD g = 0; g < 4; ++g) {
    for (WORD bus : kahuna_bus_lookup_op[g]) {
      calls.push_back({output(bus), TRUE, FALSE, input(0), 0});
      if (kahuna_bus_info[bus].mode == KBM_KEY) calls.push_back({WORD_NONE, FALSE, FALSE, input(0), 0});
    }
    for (WORD bus : kahuna_bus_lookup_op[g])
      calls.push_back({output(KAHUNA_BUS_ONAIR), FALSE, TRUE, input(static_cast<WORD>(201 + bus - 150)), 0});
  }
}

void make(const std::vector<Call>& calls) {
  for (const Call& c : calls) {
    if (c.output == WORD_NONE) {
      router_keysource(c.input, 1, c.key);
      continue;
    }
    _router_write_inputs(router, c.output, c.on, c.mixer, 1, &c.input, __FILE__, __LINE__);
  }
}

void BM_UnchangedCycle(benchmark::State& st) {
  start();
  const std::vector<BYTE> c = cycle(kStates[0]);
  feed(c);
  for (auto _ : st) feed(c);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * c.size()));
}

void BM_Crc(benchmark::State& st) {
  start();
  const std::vector<BYTE> c = cycle(kStates[0]);
  for (auto _ : st) benchmark::DoNotOptimize(_calculate_array_CRC(c.data(), static_cast<int>(c.size()), __LINE__));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * c.size()));
}

void BM_ChangedMeCycle(benchmark::State& st) {
  start();
  const std::vector<BYTE> c[2] = {cycle(kStates[0]), cycle(kStates[1])};
  long pass = 0;
  for (auto _ : st) feed(c[++pass & 1]);
  feed(c[0]);
}

void BM_BareMeUpdates(benchmark::State& st) {
  start();
  std::vector<Call> lists[2];
  me_calls(lists[0], 0, me0(kStates[0]));
  me_calls(lists[1], 0, me0(kStates[1]));
  long pass = 0;
  for (auto _ : st) make(lists[++pass & 1]);
  make(lists[0]);
}

void BM_FullRefresh(benchmark::State& st) {
  start();
  const std::vector<BYTE> c = cycle(kStates[0]);
  feed(c);
  for (auto _ : st) {
    st.PauseTiming();
    invalidate_tables(record);
    feed(std::vector<BYTE>(c.begin(), c.end() - 2));
    st.ResumeTiming();
    feed({0xD2, 0xD2});
  }
}

void BM_BareRefreshUpdates(benchmark::State& st) {
  start();
  std::vector<Call> calls;
  refresh_calls(calls);
  for (auto _ : st) make(calls);
}

BENCHMARK(BM_UnchangedCycle);
BENCHMARK(BM_Crc);
BENCHMARK(BM_ChangedMeCycle);
BENCHMARK(BM_BareMeUpdates);
BENCHMARK(BM_FullRefresh);
BENCHMARK(BM_BareRefreshUpdates);

}  // namespace
