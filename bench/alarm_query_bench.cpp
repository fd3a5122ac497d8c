// The alarm query ALX with the default mask and style "1" (every status, the device
// names) over 256 controllers of 3 channels, 6 signals and 10 conditions each (as many
// as the object store's type slots hold), against a bare walk that locks and reads every
// condition object of the same model. Goal: the query within 4 times the bare walk.
// The counter max_hold_us is the longest single query, for which the query holds the
// model locks of every port.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/inhouse/kmalma.h"
#include "drivers/inhouse/kmalma_object.h"
#include "memory/object.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "support/unit_root.h"

namespace {

constexpr int kAlarmQueryDevices = 256;
constexpr int kAlarmQueryChannels = 3;
// Filled by the set-up in creation order and read by the bare walk. Being non-empty also marks the
// model as built.
std::vector<WORD> g_alarm_query_devices;

// Bytes outside the name field and byte 0 stay zero for the caller to set. A name shorter than n
// is padded with spaces and a longer one is cut: "CH2" at 12 with n = 11 fills bytes 12-14 and
// pads 15-22. at + n must not exceed size; n = 0 writes no name.
std::vector<BYTE> alarm_query_bench_payload(size_t size, BYTE ch, const std::string& name, size_t at, size_t n) {
  std::vector<BYTE> p(size, 0);
  p[0] = ch;
  for (size_t i = 0; i < n; ++i) p[at + i] = i < name.size() ? static_cast<BYTE>(name[i]) : ' ';
  return p;
}

// Both benchmarks call this, so whichever runs first builds the model and the other measures the
// same one. Each level is announced before the one below it: channel count, channel, signal,
// condition, then the statuses.
void alarm_query_bench_start() {
  if (!g_alarm_query_devices.empty()) return;
  // Static, so the directory outlives this call and is still there while the benchmarks run.
  static qmxtest::TempDir root;
  qmxtest::start_core_on_root(root.path());
  error_report_level = RPT_FATAL + 1;
  kmalma_init();
  KMALMA_COMCTRL& port = kmalma_comctrl[0];
  port.link.logical_port = 0;
  for (int d = 0; d < kAlarmQueryDevices; ++d) {
    char name[16];
    // Zero padding makes every name four characters long, D000 to D255, which the check of the
    // query's text relies on.
    std::snprintf(name, sizeof name, "D%03d", d);
    const WORD index = kmalma_device_setup(port, name);
    KMALMA_DEVCTRL& dev = kmalma_devctrl[index];
    g_alarm_query_devices.push_back(index);
    std::vector<BYTE> p = alarm_query_bench_payload(12, 0, "", 0, 0);
    p[11] = kAlarmQueryChannels;
    kmalma_devsts_process(port, dev, 12, p.data());
    for (int ch = 0; ch < kAlarmQueryChannels; ++ch) {
      p = alarm_query_bench_payload(34, static_cast<BYTE>(ch), "CH" + std::to_string(ch), 12, 11);
      p[31] = 6;
      p[32] = 10;
      p[33] = 60;
      kmalma_chnlcfg_process(port, dev, 34, p.data());
      // The channel byte, then 4 bits per condition: 6 x 10 x 4 bits = 30 bytes.
      std::vector<BYTE> report(1 + 30, 0);
      report[0] = static_cast<BYTE>(ch);
      for (int s = 0; s < 6; ++s) {
        p = alarm_query_bench_payload(9, static_cast<BYTE>(ch), "S" + std::to_string(s), 2, 4);
        p[1] = static_cast<BYTE>(s);
        p[7] = 10;
        p[8] = 10;
        kmalma_sigcfg_process(port, dev, 9, p.data());
        for (int c = 0; c < 10; ++c) {
          p = alarm_query_bench_payload(21, static_cast<BYTE>(ch), "COND" + std::to_string(s * 10 + c), 3, 16);
          p[1] = static_cast<BYTE>(s);
          p[2] = static_cast<BYTE>(c);
          p[20] = 1;
          kmalma_sigsts_process(port, dev, 21, p.data());
          // Every status 0-4 in turn.
          const BYTE v = static_cast<BYTE>((d + ch + s + c) % 5);
          // Five bytes per signal, two conditions per byte, the even one in the low half. For d =
          // 3, ch = 1, s = 2, conditions 6 and 7 have statuses 2 and 3 and share byte 1 + 10 + 3 =
          // 14, which becomes 0x32.
          BYTE& b = report[static_cast<size_t>(1 + s * 5 + c / 2)];
          b = static_cast<BYTE>(c % 2 ? (b & 0x0F) | (v << 4) : (b & 0xF0) | v);
        }
      }
      // Sent once per channel, after all its conditions have been configured.
      kmalma_chnlsts_process(port, dev, static_cast<WORD>(report.size()), report.data());
    }
  }
}

void BM_AlxDeviceListOfEveryStatus(benchmark::State& state) {
  alarm_query_bench_start();
  char text[300];
  double longest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    kmalma_get_alarm_status(text, sizeof text, "", "", "", "", "", "1", "", "", "", FALSE, EXP_STATDEV);
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    longest = std::max(longest, us);
    benchmark::DoNotOptimize(text);
  }
  // Names follow each other without a separator. The 300-byte buffer has room for fewer than 75 of
  // the 256, so only the head is compared; a query that found nothing would otherwise pass as a
  // fast one.
  if (std::strncmp(text, "D000D001", 8) != 0) state.SkipWithError("unexpected list");
  state.counters["max_hold_us"] = longest;
}
BENCHMARK(BM_AlxDeviceListOfEveryStatus)->Unit(benchmark::kMillisecond);

// One pass reads 256 x 3 x 6 x 10 = 46,080 conditions.
void BM_BareWalkOfEveryCondition(benchmark::State& state) {
  alarm_query_bench_start();
  for (auto _ : state) {
    DWORD sum = 0;
    for (WORD index : g_alarm_query_devices) {
      const KMALMA_DEVCTRL& dev = kmalma_devctrl[index];
      for (int ch = 0; ch < kAlarmQueryChannels; ++ch) {
        // The channel stays locked while its signals are walked, because their indices are read
        // through this pointer; the signal lock below does the same for its conditions. Unlocking
        // runs innermost first.
        auto* chnl = static_cast<KMALMA_CHNL*>(object_lock(dev.object_type, dev.object_list[ch]));
        for (WORD s = 0; s < KMALMA_SIGNALS; ++s) {
          auto* sign = static_cast<KMALMA_SIGN*>(object_lock(chnl->object_type, chnl->object_list[s]));
          for (WORD c = 0; c < KMALMA_CONDITIONS; ++c) {
            const auto* cond = static_cast<const KMALMA_COND*>(object_lock(sign->object_type, sign->object_list[c]));
            sum += cond->status;
            object_unlock(sign->object_type);
          }
          object_unlock(chnl->object_type);
        }
        object_unlock(dev.object_type);
      }
    }
    // Without a use of the sum the compiler could drop the status reads.
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BareWalkOfEveryCondition)->Unit(benchmark::kMillisecond);

}  // namespace
