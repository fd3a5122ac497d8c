// Avenue frame driver.
//   BM_OutputUnchanged: the output of a device whose channel already shows its state: a
//   250-character text with display codes, cut to the device's 60 characters (the
//   conversion, the six comparisons with the channel's cache, the device and
//   command-variable locks; nothing is sent). BM_TslTextRead: the TSL 3.1 reading of the
//   same text, in the same run (goal: the first under 5 µs and within 8 x the second).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "drivers/multiviewer/avenue.h"
#include "drivers/umd/tsl31_text.h"
#include "statdev/statdev_layout.h"
#include "umd_bench_env.h"

namespace {

constexpr LPORT kAvenueBenchPort = 3;

std::string avenue_bench_text() {
  std::string s = "AC(37 )AJ(1)Studio 4 ";
  while (s.size() + 12 <= 250) s += "AC(2)Cam ac(1)";
  s.resize(250, 'x');
  return s;
}

struct AvenueBench {
  SDVIDX device = SDVIDX_NULL;
  std::string text;
};

AvenueBench& avenue_bench() {
  static AvenueBench made = [] {
    AvenueBench b;
    umdbench::environment_start(10);
    avenue_init();
    const SDVIDX port = sdvalloc_port_create("1.1.1", 1, RM_AVNUHDLR, 3, 4);
    b.device = sdvalloc_device_create(port);
    statdev_clear(b.device);
    if (!sname_insert("1.1.1", b.device) || !saddr_insert("AV1", b.device) ||
        !statdev_setup(b.device, 1, 3, 0, 0, 1, 0, 60, SD_RDU_AVENUE))
      std::abort();
    b.text = avenue_bench_text();
    umdbench::result_set(b.device, b.text);
    // A port record without a serial port: the channel bound and registered.
    const WORD idx = avenueportfreelist[--avenueporttop];
    avenue_port_index[kAvenueBenchPort] = idx;
    avenue_ctrl[idx].logical_port = kAvenueBenchPort;
    if (!statdev_avenue_device_setup(b.device, AVENUE_SLOTS, AVENUE_CHANNELS)) std::abort();
    avenue_channel_setup(idx, b.device);
    if (!avenue_device_register(idx, b.device)) std::abort();
    // Two outputs while transmission is stopped fill the cache with the device's state.
    avenue_disable = 0;
    avenue::dspy_message_output(kAvenueBenchPort, b.device, 3, FALSE);
    avenue::dspy_message_output(kAvenueBenchPort, b.device, 3, FALSE);
    avenue_disable = 0xFFFF;
    return b;
  }();
  return made;
}

void BM_OutputUnchanged(benchmark::State& state) {
  AvenueBench& b = avenue_bench();
  const BYTE sent = avenue_event[AVENUE_EV_SENT];
  for (auto _ : state) benchmark::DoNotOptimize(avenue::dspy_message_output(kAvenueBenchPort, b.device, 3, FALSE));
  if (avenue_event[AVENUE_EV_SENT] != sent) state.SkipWithError("a frame was sent");
}
BENCHMARK(BM_OutputUnchanged);

void BM_TslTextRead(benchmark::State& state) {
  AvenueBench& b = avenue_bench();
  char text[300];
  for (auto _ : state) {
    WORD bits = 0;
    benchmark::DoNotOptimize(tsl_text_read(b.text.c_str(), text, sizeof text, &bits));
    benchmark::DoNotOptimize(bits);
  }
}
BENCHMARK(BM_TslTextRead);

}  // namespace
