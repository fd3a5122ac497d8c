// The K-Frame tally mapping after a full load: 128 switcher outputs and two suites of
// eight VPEs with 16 outputs each (two contributing inputs per output, four input buses
// per VPE). Each pass moves every logical source to the next engineering source, so
// every pass changes crosspoints. "Batch" runs the batch of all change bits;
// "BareBatchUpdates" makes the same _router_write_inputs / router_replace_inputs calls
// directly, in the same order, from lists written out here. "OneOutput" brings switcher output op.1
// up to date by its name; "BareOneOutput" makes its _router_write_inputs call directly.
// Goals: each within 2 times its bare calls.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/switcher/kframe.h"
#include "router/rinfo.h"
#include "router/rxpt.h"
#include "router_bench_start.h"
#include "tally/signals.h"
#include "tally/variable.h"

namespace {

constexpr int kOutputs = 128;
constexpr int kVpes = 8;
constexpr int kVpeOutputs = 16;
constexpr int kBusInputs = 4;
MEMIDX router = 0xFFFF;
std::vector<BYTE> pool(KFRAME_POOL_SIZE);
WORD pool_next = 1;

short text(const std::string& t) {
  const WORD at = pool_next;
  memcpy(pool.data() + at, t.c_str(), t.size() + 1);
  pool_next = static_cast<WORD>(pool_next + t.size() + 1);
  return static_cast<short>(at);
}

KFRM_PORT& port() { return kframe_port_ctrl[0]; }

std::string short_name(int s, int v) { return "R" + std::to_string(s + 1) + std::to_string(v + 1); }

// Logical source n of either suite on engineering source n + shift (1-128).
void sources(int shift) {
  for (int s = 0; s < 2; ++s)
    for (int n = 1; n <= kOutputs; ++n) port().LogSrc[s][n - 1][1] = static_cast<short>((n - 1 + shift) % kOutputs + 1);
}
void flags() {
  for (auto& o : port().OutputTally) o[0] = 1;
  for (auto& s : port().VPEOutputContributionOutput)
    for (auto& c : s)
      for (auto& o : c) o[0] = 1;
}

void load() {
  KFRM_PORT& p = port();
  p.pool = pool.data();
  p.router_index = router;
  router_info_set(router, 0, 1);
  for (int k = 0; k < kBusInputs; ++k) p.ConfigTypesMEInput[k] = text("In" + std::to_string(k + 1));
  p.MaxMEInput = kBusInputs;
  for (int s = 0; s < 2; ++s) {
    p.SuiteConfigName[s] = text("S" + std::to_string(s + 1));
    p.MaxSuiteConfigVPE[s] = kVpes;
    for (int v = 0; v < kVpes; ++v) {
      const short name = text("V" + std::to_string(v + 1));
      p.SuiteConfigVPE[s][v][0] = 1;
      p.SuiteConfigVPE[s][v][1] = name;
      p.SuiteConfigVPE[s][v][2] = text(short_name(s, v));
      p.VPEOutputContribution[s][v][0] = name;
      p.VPEOutputContribution[s][v][1] = 1;
      p.VPEInputContribution[s][v][0] = name;
      p.VPEInputContribution[s][v][1] = 1;
      for (int o = 0; o < kVpeOutputs; ++o) {
        p.VPEOutputContributionOutput[s][v][o][1] = text("O" + std::to_string(o + 1));
        p.VPEOutputContributionOutput[s][v][o][2] = 1;
        p.VPEOutputContributionOutput[s][v][o][3] = 2;
      }
      for (int i = 0; i < kBusInputs; ++i) {
        p.VPEInputContributionInput[s][v][i][0] = p.ConfigTypesMEInput[i];
        p.VPEInputContributionInput[s][v][i][1] = static_cast<short>(v * kBusInputs + i + 1);
      }
    }
  }
  for (int n = 1; n <= kOutputs; ++n) {
    p.EngSrc[n - 1][1] = text("CAM " + std::to_string(n));
    p.EngSrc[n - 1][2] = static_cast<short>(n);
    p.OutputTally[n - 1][2] = 1;
    p.OutputTally[n - 1][3] = static_cast<short>(n);
    const std::string op = "op." + std::to_string(n);
    create_router_output(router, op.c_str(), 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0);
  }
  for (int s = 0; s < 2; ++s)
    for (int v = 0; v < kVpes; ++v)
      for (int o = 0; o < kVpeOutputs; ++o) {
        const std::string name = std::to_string(s + 1) + ".V" + std::to_string(v + 1) + ".O" + std::to_string(o + 1);
        create_router_output(router, name.c_str(), 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0);
      }
  // The first batch makes the buses and inputs, the task's router passes (one queued
  // bus or input each) the rest, and a second batch binds them; the passes measured find
  // them all.
  p.tally_complete = KFRAME_ALL_TABLES;
  for (int round = 0; round < 2; ++round) {
    sources(0);
    flags();
    _array_lockw(atp_router, __FILE__, __LINE__);
    kframe_tally_process(p, KFRAME_ALL_TABLES);
    for (int k = 0; k < 4096 && (p.new_bus_queue.start != 0xFFFF || p.new_inp_queue.start != 0xFFFF); ++k)
      kframe_router_pass(p);
    _array_unlockw(atp_router, __FILE__, __LINE__);
  }
}

void start() {
  static bool started = [] {
    bench_routers_start();
    variable_init();
    signal_init();
    kframe_init();
    get_router_index("K", &router);
    load();
    bench_routers_destroy_at_exit();
    return true;
  }();
  (void)started;
}

std::string missing_name;
MEMIDX out(const std::string& name) {
  const MEMIDX i = get_router_output_index(router, name.c_str(), 1);
  if (i == 0xFFFF && missing_name.empty()) missing_name = "output " + name;
  return i;
}
MEMIDX in(const std::string& name) {
  const MEMIDX i = get_router_input_index(router, name.c_str(), 1);
  if (i == 0xFFFF && missing_name.empty()) missing_name = "input " + name;
  return i;
}

struct Call {
  MEMIDX output;
  std::vector<MEMIDX> inputs;
  bool set;  // router_replace_inputs; else _router_write_inputs of one input
};

// The batch's crosspoint calls with logical sources shifted by `shift`, in its order.
std::vector<Call> batch_calls(int shift) {
  std::vector<Call> c;
  for (int n = 1; n <= kOutputs; ++n)
    c.push_back({out("op." + std::to_string(n)), {in(std::to_string((n - 1 + shift) % kOutputs + 1))}, false});
  for (int s = 0; s < 2; ++s)
    for (int v = 0; v < kVpes; ++v)
      for (int o = 0; o < kVpeOutputs; ++o) {
        const std::string bus = short_name(s, v) + ".O" + std::to_string(o + 1);
        c.push_back({out(std::to_string(s + 1) + ".V" + std::to_string(v + 1) + ".O" + std::to_string(o + 1)),
                     {in(bus)}, false});
        c.push_back({out(bus), {in(short_name(s, v) + ".In1"), in(short_name(s, v) + ".In2")}, true});
      }
  // Only the input buses that contribute to a VPE output (In1 and In2) are made; the
  // batch skips the others.
  for (int s = 0; s < 2; ++s)
    for (int v = 0; v < kVpes; ++v)
      for (int i = 0; i < 2; ++i) {
        const int l = v * kBusInputs + i + 1;
        c.push_back({out(short_name(s, v) + ".In" + std::to_string(i + 1)),
                     {in(std::to_string((l - 1 + shift) % kOutputs + 1))}, false});
      }
  return c;
}

void BM_Batch(benchmark::State& st) {
  start();
  long pass = 0;
  for (auto _ : st) {
    sources(static_cast<int>(++pass & 1));
    flags();
    _array_lockw(atp_router, __FILE__, __LINE__);
    kframe_tally_process(port(), KFRAME_ALL_TABLES);
    _array_unlockw(atp_router, __FILE__, __LINE__);
  }
}

void BM_BareBatchUpdates(benchmark::State& st) {
  start();
  const std::vector<Call> lists[2] = {batch_calls(0), batch_calls(1)};
  for (const auto& list : lists)
    for (const Call& c : list) {
      bool missing = c.output == 0xFFFF;
      for (MEMIDX i : c.inputs) missing |= i == 0xFFFF;
      if (missing) st.SkipWithError(("missing from the router: " + missing_name).c_str());
    }
  long pass = 0;
  for (auto _ : st) {
    _array_lockw(atp_router, __FILE__, __LINE__);
    for (const Call& c : lists[++pass & 1]) {
      if (c.set)
        router_replace_inputs(router, c.output, static_cast<WORD>(c.inputs.size()), c.inputs.data());
      else
        _router_write_inputs(router, c.output, TRUE, FALSE, 1, c.inputs.data(), __FILE__, __LINE__);
    }
    _array_unlockw(atp_router, __FILE__, __LINE__);
  }
}

void BM_OneOutput(benchmark::State& st) {
  start();
  const MEMIDX op1 = out("op.1");
  long pass = 0;
  for (auto _ : st) {
    port().OutputTally[0][3] = static_cast<short>(1 + (++pass & 1));
    _array_lockw(atp_router, __FILE__, __LINE__);
    kframe_tally_process_output(port(), op1);
    _array_unlockw(atp_router, __FILE__, __LINE__);
  }
}

void BM_BareOneOutput(benchmark::State& st) {
  start();
  const MEMIDX op1 = out("op.1");
  sources(0);
  const MEMIDX inputs[2] = {in("1"), in("2")};
  long pass = 0;
  for (auto _ : st) {
    _array_lockw(atp_router, __FILE__, __LINE__);
    _router_write_inputs(router, op1, TRUE, FALSE, 1, &inputs[++pass & 1], __FILE__, __LINE__);
    _array_unlockw(atp_router, __FILE__, __LINE__);
  }
}

BENCHMARK(BM_Batch);
BENCHMARK(BM_BareBatchUpdates);
BENCHMARK(BM_OneOutput);
BENCHMARK(BM_BareOneOutput);

}  // namespace
