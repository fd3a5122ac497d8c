// The Kalypso reader's table road on a switcher sending all thirteen status tables
// (ME0-ME3, EX0-EX1, SS0, OP0-OP5), a message of its second class and its end-of-cycle
// marker, fed to the byte machine of a record bound to router "SW" (no port, no task),
// validated once.
//   UnchangedCycle: the cycle as it was: framed, compared and counted, nothing decoded.
//   Crc: _calculate_array_CRC over the same bytes. Goal: UnchangedCycle within 3 x Crc.
//   ChangedOpCycle: OP0 byte 0 (OP1's source) alternates between two inputs, so each
//   cycle decodes OP0 into the Router.
//   BareOpUpdates: the _router_write_inputs call that decode makes, made directly. Goal:
//   ChangedOpCycle within 1.5 x BareOpUpdates.
//   FullRefresh: the unchanged cycle after an invalidation (every table decoded).
//   BareRefreshUpdates: the _router_write_inputs and router_keysource calls of that refresh
//   made directly, in the same order. Goal: FullRefresh within 1.5 x BareRefreshUpdates.
#include <benchmark/benchmark.h>

#include <vector>

#include "drivers/switcher/kalypso.h"
#include "exec/exec.h"
#include "platform/crc16.h"
#include "router/routerio_tally.h"
#include "router/rxpt.h"
#include "serial_router_bench.h"
#include "tally/signals.h"

namespace {

constexpr LPORT kPort = 5;
MEMIDX router = 0xFFFF;
WORD record = KALYPSO_PORTS;
constexpr BYTE kOp1Sources[2] = {5, 7};

void append_table(std::vector<BYTE>& to, BYTE header, const std::vector<BYTE>& data) {
  to.push_back(header);
  to.push_back(header);
  to.insert(to.end(), data.begin(), data.end());
}

// ME1: BGA and keyer 1 on program, keyer 1 in use; OP0 with OP1's source as given.
std::vector<BYTE> cycle(BYTE op1) {
  std::vector<BYTE> c;
  for (BYTE i = 0; i < 4; ++i) {
    std::vector<BYTE> me(23, 0);
    if (i == 0) {
      me[0] = 9;
      me[1] = 0x03;
      me[3] = 0x11;
      me[16] = 3;
    }
    append_table(c, static_cast<BYTE>(0x81 + i), me);
  }
  for (BYTE i = 0; i < 2; ++i) append_table(c, static_cast<BYTE>(0x91 + i), std::vector<BYTE>(21, 0));
  const BYTE second_class[] = {0xE5, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  c.insert(c.end(), std::begin(second_class), std::end(second_class));
  append_table(c, 0xA1, std::vector<BYTE>(3, 0));
  for (BYTE i = 0; i < 6; ++i) {
    std::vector<BYTE> op(10, 0);
    if (i == 0) op[0] = op1;
    append_table(c, static_cast<BYTE>(0xB1 + i), op);
  }
  c.push_back(0xD2);
  c.push_back(0xD2);
  return c;
}

void feed(const std::vector<BYTE>& bytes) { kalypso_receive(record, bytes.data(), static_cast<WORD>(bytes.size())); }

void start() {
  static bool started = [] {
    bench_serial_routers_start();
    signal_init();
    get_router_index("SW", &router);
    kalypso_init();
    record = switcher_frame_attach(kalypso_frame, kPort, router);
    feed(cycle(kOp1Sources[0]));
    bench_routers_destroy_at_exit();
    return true;
  }();
  (void)started;
}

MEMIDX output(WORD bus) { return kalypso_bus_ctrl[record][bus].output_index; }
MEMIDX input(WORD number) { return kalypso_input_index(record, number); }

struct Call {
  MEMIDX output;  // WORD_NONE: a key-source mark of `input`
  BOOL on, mixer;
  MEMIDX input;
  WORD key;
};

// The refresh of the cycle's tables, as the decoders make their calls.
void refresh_calls(std::vector<Call>& calls, const std::vector<BYTE>& me0) {
  for (WORD i = 0; i < 4; ++i) {
    const std::vector<BYTE> t = i == 0 ? me0 : std::vector<BYTE>(23, 0);
    for (WORD bus : kalypso_bus_lookup_me[i]) {
      const KALYPSO_BUS_INFO& info = kalypso_bus_info[bus];
      if (info.xtype == KBT_MIX) {
        const BYTE bits = t[info.xpt_status.table_byte];
        for (WORD k = 0; k < 8; ++k)
          for (WORD in : input_selection_table[info.input_selection][k]) {
            if (in == WORD_NONE) continue;
            const TABLE_LOC& use = kalypso_bus_info[kalypso_input_info[in]].use_status;
            const bool in_use = use.table_bit >= 8 || ((t[use.table_byte] >> use.table_bit) & 1);
            calls.push_back({output(bus), ((bits >> k) & 1) && in_use, TRUE, input(in), 0});
          }
        continue;
      }
      calls.push_back({output(bus), TRUE, FALSE, input(t[info.xpt_status.table_byte]), 0});
    }
  }
  for (WORD i = 0; i < 2; ++i)
    for (WORD bus : kalypso_bus_lookup_ex[i]) {
      const KALYPSO_BUS_INFO& info = kalypso_bus_info[bus];
      if (info.ktype == KALYPSO_KTYPE::BT_EXTMIX) {
        for (WORD k = 0; k < 4; ++k) {
          calls.push_back({output(bus), FALSE, TRUE, input(input_selection_table[info.input_selection][k][0]), 0});
          calls.push_back({output(bus), FALSE, TRUE, input(input_selection_table[info.input_selection][k][1]), 0});
          calls.push_back({WORD_NONE, FALSE, FALSE, input(input_selection_table[info.input_selection][k][1]), 0});
        }
      } else if (info.ktype == KALYPSO_KTYPE::BT_EXTSEL) {
        calls.push_back({output(bus), TRUE, FALSE, input(0), 0});
        calls.push_back({WORD_NONE, FALSE, FALSE, input(0), static_cast<WORD>(info.mode == KBM_KEY ? 1 : 0)});
      } else if (info.ktype == KALYPSO_KTYPE::BT_EXTMODE) {
        for (WORD k = 0; k < 4; ++k) calls.push_back({output(bus), FALSE, TRUE, input(static_cast<WORD>(k + 1)), 0});
      }
    }
  calls.push_back({output(130), TRUE, FALSE, input(0), 0});
  calls.push_back({output(131), TRUE, FALSE, input(0), 0});
  calls.push_back({WORD_NONE, FALSE, FALSE, input(0), 0});
  for (WORD k = 0; k < 7; ++k) calls.push_back({output(132), FALSE, TRUE, input(static_cast<WORD>(k + 1)), 0});
  for (WORD g = 0; g < 6; ++g) {
    for (WORD bus : kalypso_bus_lookup_op[g]) {
      const WORD source = g == 0 && bus == 134 ? kOp1Sources[0] : 0;
      calls.push_back({output(bus), TRUE, FALSE, input(source), 0});
      if (kalypso_bus_info[bus].mode == KBM_KEY) calls.push_back({WORD_NONE, FALSE, FALSE, input(source), 0});
    }
    for (WORD bus : kalypso_bus_lookup_op[g])
      calls.push_back({output(KALYPSO_BUS_ONAIR), FALSE, TRUE, input(kalypso_bus_info[bus].reentry_input), 0});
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
  const std::vector<BYTE> c = cycle(kOp1Sources[0]);
  feed(c);
  for (auto _ : st) feed(c);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * c.size()));
}

void BM_Crc(benchmark::State& st) {
  start();
  const std::vector<BYTE> c = cycle(kOp1Sources[0]);
  for (auto _ : st) benchmark::DoNotOptimize(_calculate_array_CRC(c.data(), static_cast<int>(c.size()), __LINE__));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * c.size()));
}

void BM_ChangedOpCycle(benchmark::State& st) {
  start();
  const std::vector<BYTE> c[2] = {cycle(kOp1Sources[0]), cycle(kOp1Sources[1])};
  long pass = 0;
  for (auto _ : st) feed(c[++pass & 1]);
  feed(c[0]);
}

void BM_BareOpUpdates(benchmark::State& st) {
  start();
  const MEMIDX inputs[2] = {input(kOp1Sources[0]), input(kOp1Sources[1])};
  const MEMIDX op1 = output(134);
  long pass = 0;
  for (auto _ : st) _router_write_inputs(router, op1, TRUE, FALSE, 1, &inputs[++pass & 1], __FILE__, __LINE__);
  _router_write_inputs(router, op1, TRUE, FALSE, 1, &inputs[0], __FILE__, __LINE__);
}

void BM_FullRefresh(benchmark::State& st) {
  start();
  const std::vector<BYTE> c = cycle(kOp1Sources[0]);
  feed(c);
  for (auto _ : st) {
    st.PauseTiming();
    _invalidate_tables(record, __LINE__);
    feed(std::vector<BYTE>(c.begin(), c.end() - 2));
    st.ResumeTiming();
    feed({0xD2, 0xD2});
  }
}

void BM_BareRefreshUpdates(benchmark::State& st) {
  start();
  std::vector<BYTE> me0(23, 0);
  me0[0] = 9;
  me0[1] = 0x03;
  me0[3] = 0x11;
  me0[16] = 3;
  std::vector<Call> calls;
  refresh_calls(calls, me0);
  for (auto _ : st) make(calls);
}

BENCHMARK(BM_UnchangedCycle);
BENCHMARK(BM_Crc);
BENCHMARK(BM_ChangedOpCycle);
BENCHMARK(BM_BareOpUpdates);
BENCHMARK(BM_FullRefresh);
BENCHMARK(BM_BareRefreshUpdates);

}  // namespace
