// The M-2100 master-control reader's decoding on router "MC" (no port, no task), every
// classic position used, as configuration marks them.
//   ChangedMessage: two classic messages alternate in which every used position
//   changes (mixer sources, keyers, audio overs, every bus), each put in a receive
//   buffer and taken by the task's pass.
//   BareUpdates: the _router_write_names_by_output_name calls that decoding makes, made
//   directly in the same order. Goal: ChangedMessage within 1.5 x BareUpdates.
//   UnchangedMessage: the same message again: compared and skipped.
//   Compare50: the 50-byte comparison alone, beside it.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/switcher/m2100.h"
#include "router/rxpt.h"
#include "serial_router_bench.h"

namespace {

constexpr LPORT kPort = 5;
MEMIDX router = 0xFFFF;
using Message = std::array<BYTE, 47>;

// Message `which` (0 or 1): every position's bytes differ between the two.
Message message(int which) {
  Message m{};
  m[0] = 0x01;
  m[1] = 0x01;
  m[3] = 0x02;
  const BYTE v = which == 0 ? 1 : 2;
  m[4] = v;                               // program sources
  m[5] = static_cast<BYTE>(v + 4);
  m[7] = which == 0 ? 0x11 : 0x02;        // program keys
  m[8] = static_cast<BYTE>(v + 8);        // preset sources
  m[9] = static_cast<BYTE>(v + 10);
  m[11] = which == 0 ? 0x04 : 0x18;
  for (int bus = 0; bus < 4; ++bus) m[static_cast<size_t>(12 + bus)] = static_cast<BYTE>(v + 2 * bus + 3);
  const int audio[4] = {16, 23, 30, 37};
  for (int level = 0; level < 4; ++level) {
    const size_t pgm = static_cast<size_t>(audio[level]);
    m[pgm] = static_cast<BYTE>(v + level);          // program source
    m[pgm + 1] = static_cast<BYTE>(v + 16 + level);  // the source it mixes to
    m[pgm + 2] = static_cast<BYTE>(32 + v);          // an over
    m[pgm + 5] = static_cast<BYTE>(34 + v);          // the over of the mix
    m[pgm + 4] = static_cast<BYTE>(v + 20 + level);  // preset source
  }
  return m;
}

void push(const Message& msg) {
  m2100::SWR_CTRL& s = m2100a_swr_ctrl[kPort];
  const WORD put = s.put.load();
  m2100::RCV_MSG& m = s.rcv_msg[put];
  m.len = static_cast<WORD>(msg.size());
  std::memcpy(m.buf, msg.data(), msg.size());
  m.full.store(true, std::memory_order_release);
  s.put.store(static_cast<WORD>((put + 1) % m2100::RX_BUFFERS));
}

m2100::DECODE_STATE decode_state;

void start() {
  static bool started = [] {
    bench_serial_routers_start();
    get_router_index("MC", &router);
    m2100a_init();
    m2100::SWR_CTRL& s = m2100a_swr_ctrl[kPort];
    s.device_index = router;
    m2100::task_start(s);
    m2100::m2100a_resource_setup(kPort);
    for (WORD pos = 0; pos < m2100::OUTPUTS; ++pos) s.outputData[pos].used = TRUE;
    s.max_output[0] = m2100::OUTPUTS;
    push(message(0));
    m2100::process(s, decode_state);
    bench_routers_destroy_at_exit();
    return true;
  }();
  (void)started;
}

struct Call {
  const char* output;
  BOOL on, mixer;
  const char* input;
};

// The calls the decoding of `to` after `from` makes, in its order.
std::vector<Call> calls_between(const Message& from, const Message& to) {
  std::vector<Call> calls;
  for (WORD pos = 0; pos < m2100::OUTPUTS; ++pos) {
    const m2100::OUTPUT_INFO& row = m2100::outputInfo[pos];
    DWORD a[m2100::STATUS_WORDS] = {};
    DWORD b[m2100::STATUS_WORDS] = {};
    row.decodeFctn(from.data() + row.msgPos, row.inputOffset, a);
    row.decodeFctn(to.data() + row.msgPos, row.inputOffset, b);
    if (!row.mixer) {
      if (a[0] != b[0]) calls.push_back({row.outputName, TRUE, FALSE, m2100::inputName[b[0]]});
      continue;
    }
    for (DWORD bit = 0; bit < m2100::INPUTS; ++bit)
      if (m2100::bit32test(a, bit) != m2100::bit32test(b, bit))
        calls.push_back({row.outputName, m2100::bit32test(b, bit), TRUE, m2100::inputName[bit]});
  }
  return calls;
}

void BM_ChangedMessage(benchmark::State& st) {
  start();
  const Message m[2] = {message(0), message(1)};
  m2100::SWR_CTRL& s = m2100a_swr_ctrl[kPort];
  int pass = 0;
  for (auto _ : st) {
    push(m[++pass & 1]);
    m2100::process(s, decode_state);
  }
  // Back on message 0 for the benchmarks that follow.
  if (pass & 1) {
    push(m[0]);
    m2100::process(s, decode_state);
  }
  st.counters["calls"] = static_cast<double>(calls_between(m[0], m[1]).size());
}

void BM_BareUpdates(benchmark::State& st) {
  start();
  const Message m[2] = {message(0), message(1)};
  const std::vector<Call> calls[2] = {calls_between(m[1], m[0]), calls_between(m[0], m[1])};
  int pass = 0;
  for (auto _ : st) {
    for (const Call& c : calls[++pass & 1])
      _router_write_names_by_output_name(router, c.output, 1, c.on, c.mixer, 1, c.input, __FILE__, __LINE__);
  }
  if (pass & 1)
    for (const Call& c : calls[0])
      _router_write_names_by_output_name(router, c.output, 1, c.on, c.mixer, 1, c.input, __FILE__, __LINE__);
  st.counters["calls"] = static_cast<double>(calls[1].size());
}

void BM_UnchangedMessage(benchmark::State& st) {
  start();
  const Message m = message(0);
  m2100::SWR_CTRL& s = m2100a_swr_ctrl[kPort];
  for (auto _ : st) {
    push(m);
    benchmark::DoNotOptimize(m2100::process(s, decode_state));
  }
}

void BM_Compare50(benchmark::State& st) {
  std::array<BYTE, 50> a{};
  std::array<BYTE, 50> b{};
  a[49] = b[49] = 7;
  for (auto _ : st) {
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
    benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), a.size()));
  }
}

BENCHMARK(BM_ChangedMessage);
BENCHMARK(BM_BareUpdates);
BENCHMARK(BM_UnchangedMessage);
BENCHMARK(BM_Compare50);

}  // namespace
