// The BKDS-7700 reader's road on a record bound to router "SW" (no port, no task).
//   ChangedMapPass: a processing pass after a reply for PGM whose 16 map bytes all
//   changed (0x55 and 0xAA in turn, so each pass switches 64 sources on and 64 off);
//   the reply is fed outside the timing.
//   BareMapUpdates: the pass's _router_write_inputs calls made directly, in the same order.
//   Goal: ChangedMapPass within 1.5 x BareMapUpdates.
//   HandlerPerByte: the receive machine's cost per byte over the same replies
//   (items/s = bytes/s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "drivers/switcher/bkds7700.h"
#include "router/rxpt.h"
#include "serial_router_bench.h"
#include "tally/signals.h"

namespace {

constexpr LPORT bkds7700_bench_port = 5;
constexpr WORD bkds7700_bench_pgm = 1;
constexpr BYTE bkds7700_bench_fill[2] = {0x55, 0xAA};
MEMIDX bkds7700_bench_router = 0xFFFF;
WORD bkds7700_bench_record = BKDS7700_PORTS;

// 0x84 and a message for PGM carrying all 16 bytes of `fill`.
std::vector<BYTE> bkds7700_bench_reply(BYTE fill) {
  static constexpr BYTE head[] = {0x84, 21, 0x24, 0x11, 0x00, 0xFF, 0xFF};
  std::vector<BYTE> m(sizeof head + 16, fill);
  std::copy(std::begin(head), std::end(head), m.begin());
  return m;
}

void bkds7700_bench_feed(const std::vector<BYTE>& reply) {
  bkds7700_port[bkds7700_bench_record]._port_state = bkds7700::PST_RXAKM;
  for (BYTE b : reply) bkds7700_receive(bkds7700_bench_record, b);
}

void bkds7700_bench_start() {
  static bool started = [] {
    bench_serial_routers_start();
    signal_init();
    get_router_index("SW", &bkds7700_bench_router);
    bkds7700_init();
    bkds7700_bench_record = switcher_frame_attach(bkds7700_frame, bkds7700_bench_port, bkds7700_bench_router);
    // The first pass makes every source's input and puts PGM on PGMOUT.
    bkds7700_bench_feed(bkds7700_bench_reply(0xFF));
    bkds7700_table_process(bkds7700_bench_record);
    bkds7700_bench_feed(bkds7700_bench_reply(bkds7700_bench_fill[1]));
    bkds7700_table_process(bkds7700_bench_record);
    bench_routers_destroy_at_exit();
    return true;
  }();
  (void)started;
}

struct Bkds7700BenchCall {
  MEMIDX output;
  BOOL on;
  MEMIDX input;
};

// The calls of a pass from map `from` to map `to`, in the pass's order: byte 0 to 15,
// bit 0 to 7 of each.
std::vector<Bkds7700BenchCall> bkds7700_bench_calls(BYTE from, BYTE to) {
  std::vector<Bkds7700BenchCall> calls;
  const MEMIDX output = bkds7700_port[bkds7700_bench_record].bus_ctrl[bkds7700_bench_pgm].output_index;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 8; ++j) {
      if (!(((from ^ to) >> j) & 1)) continue;
      const WORD source = static_cast<WORD>((15 - i) * 8 + j);
      calls.push_back({output, ((to >> j) & 1) ? TRUE : FALSE, bkds7700_port[bkds7700_bench_record].input_ctrl[source]});
    }
  return calls;
}

void BM_ChangedMapPass(benchmark::State& st) {
  bkds7700_bench_start();
  const std::vector<BYTE> replies[2] = {bkds7700_bench_reply(bkds7700_bench_fill[0]),
                                        bkds7700_bench_reply(bkds7700_bench_fill[1])};
  long pass = 0;
  for (auto _ : st) {
    st.PauseTiming();
    bkds7700_bench_feed(replies[pass++ & 1]);
    st.ResumeTiming();
    bkds7700_table_process(bkds7700_bench_record);
  }
  if (pass & 1) {
    bkds7700_bench_feed(replies[1]);
    bkds7700_table_process(bkds7700_bench_record);
  }
}

void BM_BareMapUpdates(benchmark::State& st) {
  bkds7700_bench_start();
  const std::vector<Bkds7700BenchCall> calls[2] = {
      bkds7700_bench_calls(bkds7700_bench_fill[1], bkds7700_bench_fill[0]),
      bkds7700_bench_calls(bkds7700_bench_fill[0], bkds7700_bench_fill[1])};
  long pass = 0;
  for (auto _ : st) {
    st.PauseTiming();
    const std::vector<Bkds7700BenchCall>& list = calls[pass++ & 1];
    st.ResumeTiming();
    for (const Bkds7700BenchCall& c : list)
      _router_write_inputs(bkds7700_bench_router, c.output, c.on, TRUE, 1, &c.input, __FILE__, __LINE__);
  }
  if (pass & 1)
    for (const Bkds7700BenchCall& c : calls[1])
      _router_write_inputs(bkds7700_bench_router, c.output, c.on, TRUE, 1, &c.input, __FILE__, __LINE__);
  st.counters["calls"] = static_cast<double>(calls[0].size());
}

void BM_HandlerPerByte(benchmark::State& st) {
  bkds7700_bench_start();
  const std::vector<BYTE> reply = bkds7700_bench_reply(bkds7700_bench_fill[1]);
  for (auto _ : st) bkds7700_bench_feed(reply);
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(reply.size()));
  // Leave the record with nothing pending.
  bkds7700_table_process(bkds7700_bench_record);
}

BENCHMARK(BM_ChangedMapPass);
BENCHMARK(BM_BareMapUpdates);
BENCHMARK(BM_HandlerPerByte);

}  // namespace
