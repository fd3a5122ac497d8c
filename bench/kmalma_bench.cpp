// The alarm network's channel status: one report for a full channel (six signals of
// ten conditions) applied to the model, against locking, reading and unlocking the
// same 66 objects (channel, signals, conditions) through the object store directly.
// Goal: the report within 2 times the bare object walk.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "drivers/inhouse/kmalma.h"
#include "drivers/inhouse/kmalma_object.h"
#include "memory/object.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "support/unit_root.h"

namespace {

KMALMA_COMCTRL* g_port = nullptr;
KMALMA_DEVCTRL* g_dev = nullptr;

std::vector<BYTE> kmalma_bench_payload(size_t size, BYTE ch) {
  std::vector<BYTE> p(size, ' ');
  p[0] = ch;
  return p;
}

// One controller's full channel, built through the report handlers.
void kmalma_bench_start() {
  if (g_dev != nullptr) return;
  static qmxtest::TempDir root;
  qmxtest::start_core_on_root(root.path());
  error_report_level = RPT_FATAL + 1;
  kmalma_init();
  g_port = &kmalma_comctrl[0];
  g_port->link.logical_port = 0;
  g_dev = &kmalma_devctrl[1];
  std::vector<BYTE> p = kmalma_bench_payload(12, 0);
  p[11] = 1;
  kmalma_devsts_process(*g_port, *g_dev, 12, p.data());
  p = kmalma_bench_payload(34, 0);
  p[31] = 6;
  p[32] = 10;
  p[33] = 60;
  kmalma_chnlcfg_process(*g_port, *g_dev, 34, p.data());
  for (BYTE s = 0; s < 6; ++s) {
    p = kmalma_bench_payload(9, 0);
    p[1] = s;
    p[7] = 10;
    p[8] = 10;
    kmalma_sigcfg_process(*g_port, *g_dev, 9, p.data());
    for (BYTE c = 0; c < 10; ++c) {
      p = kmalma_bench_payload(21, 0);
      p[1] = s;
      p[2] = c;
      p[3] = static_cast<BYTE>('A' + s);
      p[4] = static_cast<BYTE>('0' + c);
      p[19] = AC_NORM;
      p[20] = 1;
      kmalma_sigsts_process(*g_port, *g_dev, 21, p.data());
    }
  }
}

void BM_ChannelStatusReport(benchmark::State& state) {
  kmalma_bench_start();
  std::vector<BYTE> report(1 + 30, 0);
  BYTE flip = 0;
  for (auto _ : state) {
    // Every other report moves each condition between normal and past alarm.
    flip ^= 0x11;
    for (size_t i = 1; i < report.size(); ++i) report[i] = flip;
    kmalma_chnlsts_process(*g_port, *g_dev, static_cast<WORD>(report.size()), report.data());
  }
}
BENCHMARK(BM_ChannelStatusReport);

void BM_Walk66Objects(benchmark::State& state) {
  kmalma_bench_start();
  for (auto _ : state) {
    DWORD sum = 0;
    KMALMA_CHNL* chnl = static_cast<KMALMA_CHNL*>(object_lock(g_dev->object_type, g_dev->object_list[0]));
    for (WORD s = 0; s < KMALMA_SIGNALS; ++s) {
      KMALMA_SIGN* sign = static_cast<KMALMA_SIGN*>(object_lock(chnl->object_type, chnl->object_list[s]));
      for (WORD c = 0; c < KMALMA_CONDITIONS; ++c) {
        const KMALMA_COND* cond = static_cast<const KMALMA_COND*>(object_lock(sign->object_type, sign->object_list[c]));
        sum += cond->status;
        object_unlock(sign->object_type);
      }
      object_unlock(chnl->object_type);
    }
    object_unlock(g_dev->object_type);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Walk66Objects);

}  // namespace
