// The Kayenne reader's table road on a switcher sending its thirteen status tables
// (ME0-ME4, EX0, SS0, OP0-OP5) and the closing 0xFD 0xF2, fed to the header search of a
// record bound to router "SW" (no port, no task), validated once.
//   FullRefresh: the closing message after an invalidation and a complete set: all
//   thirteen tables decoded into the 300 buses.
//   BareRefreshUpdates: the _router_write_inputs calls of that refresh made directly, in the
//   same order. Goal: FullRefresh within 1.5 x BareRefreshUpdates.
//   ChangedOpSet: a set whose OP0 byte 2 (OP1's source) alternates between two inputs,
//   so each set decodes OP0 into the Router.
//   BareOpUpdates: the _router_write_inputs calls of that OP0 decode made directly. Goal:
//   ChangedOpSet within 1.5 x BareOpUpdates.
#include <benchmark/benchmark.h>

#include <vector>

#include "drivers/switcher/kayenne.h"
#include "exec/exec.h"
#include "router/routerio_tally.h"
#include "router/rxpt.h"
#include "serial_router_bench.h"
#include "tally/signals.h"

namespace {

constexpr LPORT kayenne_bench_port = 5;
MEMIDX kayenne_bench_router = 0xFFFF;
WORD kayenne_bench_record = KAYENNE_PORTS;
constexpr BYTE kayenne_bench_op1[2] = {5, 7};

// The tables' data: ME1 with BGA on 9, keyer 1 on program, suite 1 ME1; OP0 as given.
std::vector<std::vector<BYTE>> kayenne_bench_tables(BYTE op1) {
  std::vector<std::vector<BYTE>> t;
  for (WORD i = 0; i < KAYENNE_STATUS_TABLES; ++i) t.emplace_back(kayenne_table_size(i), 0);
  t[0][0] = 9;
  t[0][1] = 0x01;
  t[0][5] = 0x01;
  t[0][6] = 0x01;
  t[0][10] = 3;
  t[0][38] = 0x11;
  t[7][2] = op1;
  t[7][0] = 0x01;
  return t;
}

std::vector<BYTE> kayenne_bench_set(BYTE op1, bool done = true) {
  std::vector<BYTE> s;
  const auto tables = kayenne_bench_tables(op1);
  for (WORD i = 0; i < KAYENNE_STATUS_TABLES; ++i) {
    s.push_back(static_cast<BYTE>(0xF8 + kayenne_table_type(i)));
    s.push_back(static_cast<BYTE>(0xF1 + kayenne_table_instance(i)));
    s.insert(s.end(), tables[i].begin(), tables[i].end());
  }
  if (done) {
    s.push_back(0xFD);
    s.push_back(0xF2);
  }
  return s;
}

void kayenne_bench_feed(const std::vector<BYTE>& bytes) {
  kayenne_receive(kayenne_bench_record, bytes.data(), static_cast<WORD>(bytes.size()));
}

void kayenne_bench_start() {
  static bool started = [] {
    bench_serial_routers_start();
    signal_init();
    get_router_index("SW", &kayenne_bench_router);
    kayenne_init();
    kayenne_bench_record = switcher_frame_attach(kayenne_frame, kayenne_bench_port, kayenne_bench_router);
    kayenne_bench_feed(kayenne_bench_set(kayenne_bench_op1[0]));
    bench_routers_destroy_at_exit();
    return true;
  }();
  (void)started;
}

struct KayenneBenchCall {
  MEMIDX output;
  BOOL on, mixer;
  MEMIDX input;
};

MEMIDX kayenne_bench_output(WORD bus) { return kayenne_bus_ctrl[kayenne_bench_record][bus].output_index; }
MEMIDX kayenne_bench_input(WORD n) { return kayenne_input_index(kayenne_bench_record, n); }

void kayenne_bench_mixer(std::vector<KayenneBenchCall>& calls, WORD bus, const KAYENNE_SELECTION* sel, WORD n,
                         const std::vector<BYTE>& t) {
  for (WORD i = 0; i < n; ++i) {
    if (sel[i].count == 0) continue;
    bool on = true;
    for (WORD l = 0; l < sel[i].count; ++l) on = on && (t[sel[i].loc[l].table_byte] & sel[i].loc[l].table_bit);
    calls.push_back({kayenne_bench_output(bus), on ? TRUE : FALSE, TRUE, kayenne_bench_input(sel[i].input_no)});
  }
}

void kayenne_bench_buses(std::vector<KayenneBenchCall>& calls, const WORD* buses, WORD n, const std::vector<BYTE>& t) {
  for (WORD i = 0; i < n; ++i) {
    const KAYENNE_BUS_INFO& info = kayenne_bus_info(buses[i]);
    if (info.xtype == KYB_MIX)
      kayenne_bench_mixer(calls, buses[i], info.selection, info.selections, t);
    else
      calls.push_back({kayenne_bench_output(buses[i]), TRUE, FALSE, kayenne_bench_input(t[info.table_byte])});
  }
}

void kayenne_bench_op(std::vector<KayenneBenchCall>& calls, WORD i, const std::vector<BYTE>& t) {
  kayenne_bench_buses(calls, kayenne_bus_lookup_op[i], 8, t);
  kayenne_bench_mixer(calls, KAYENNE_BUS_ONAIR, kayenne_onair_selection(i), 8, t);
}

std::vector<KayenneBenchCall> kayenne_bench_refresh_calls() {
  std::vector<KayenneBenchCall> calls;
  const auto t = kayenne_bench_tables(kayenne_bench_op1[0]);
  for (WORD me = 0; me < 5; ++me) {
    kayenne_bench_buses(calls, kayenne_bus_lookup_me[me], 26, t[me]);
    for (WORD kind = 0; kind < 10; ++kind)
      for (WORD s = 0; s < 2; ++s)
        for (WORD m = 0; m < 5; ++m) {
          const bool on = (t[me][38] >> 4) == s + 1 && (t[me][38] & 0x0F) == m;
          calls.push_back({kayenne_bench_output(kayenne_bus_lookup_suite(s, m, kind)), on ? TRUE : FALSE, TRUE,
                           kayenne_bench_input(kayenne_input_lookup_suite(me, kind))});
        }
  }
  kayenne_bench_buses(calls, kayenne_bus_lookup_ex, 12, t[5]);
  kayenne_bench_buses(calls, kayenne_bus_lookup_ss, 9, t[6]);
  for (WORD i = 0; i < 6; ++i) kayenne_bench_op(calls, i, t[7 + i]);
  return calls;
}

void kayenne_bench_make(const std::vector<KayenneBenchCall>& calls) {
  for (const KayenneBenchCall& c : calls)
    _router_write_inputs(kayenne_bench_router, c.output, c.on, c.mixer, 1, &c.input, __FILE__, __LINE__);
}

void BM_FullRefresh(benchmark::State& st) {
  kayenne_bench_start();
  const std::vector<BYTE> tables = kayenne_bench_set(kayenne_bench_op1[0], false);
  const std::vector<BYTE> done = {0xFD, 0xF2};
  for (auto _ : st) {
    st.PauseTiming();
    kayenne_invalidate_tables(kayenne_bench_record, __LINE__);
    kayenne_bench_feed(tables);
    st.ResumeTiming();
    kayenne_bench_feed(done);
  }
}

void BM_BareRefreshUpdates(benchmark::State& st) {
  kayenne_bench_start();
  const std::vector<KayenneBenchCall> calls = kayenne_bench_refresh_calls();
  for (auto _ : st) kayenne_bench_make(calls);
  st.counters["calls"] = static_cast<double>(calls.size());
}

void BM_ChangedOpSet(benchmark::State& st) {
  kayenne_bench_start();
  const std::vector<BYTE> s[2] = {kayenne_bench_set(kayenne_bench_op1[0]), kayenne_bench_set(kayenne_bench_op1[1])};
  long pass = 0;
  for (auto _ : st) kayenne_bench_feed(s[++pass & 1]);
  kayenne_bench_feed(s[0]);
}

void BM_BareOpUpdates(benchmark::State& st) {
  kayenne_bench_start();
  std::vector<KayenneBenchCall> calls[2];
  for (int k = 0; k < 2; ++k) kayenne_bench_op(calls[k], 0, kayenne_bench_tables(kayenne_bench_op1[k])[7]);
  long pass = 0;
  for (auto _ : st) kayenne_bench_make(calls[++pass & 1]);
  kayenne_bench_make(calls[0]);
}

BENCHMARK(BM_FullRefresh);
BENCHMARK(BM_BareRefreshUpdates);
BENCHMARK(BM_ChangedOpSet);
BENCHMARK(BM_BareOpUpdates);

}  // namespace
