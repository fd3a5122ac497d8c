// Asynchronous serial ports on ptys:
//  - receive latency: a byte written on the device's side until the port's handler
//    has it as event 2 (median and 90th percentile in the counters);
//  - character-mode transmission: a 100-byte message sent one byte per transmit event
//    by the handler, as drivers do (time per byte in the counters; the 300 µs transmit
//    pause sets the pace);
//  - block receive: a byte written on the device's side until a waiting
//    AsyncReceiveBuffer returns (median in the counters);
//  - block send: a 64-byte AsyncSendBuffer until its completion (one write and the
//    transmit pause).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial/comasync.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "support/unit_root.h"
#include "system/option_globals.h"

namespace {

using Clock = std::chrono::steady_clock;
// The benchmarks install ports 3, 4, 6 and 7, one each, so bytes left on one line cannot reach
// another benchmark's measurement.
constexpr WORD kPort = 3;

// The device's side of each pty, indexed by port number. setup_once fills it, and the descriptors
// stay open for the later benchmarks.
int g_master[ASYNC_PORT_COUNT];

// The unit's serial ports on a temporary root whose 13 device paths are ptys.
void setup_once() {
  // The initializer of a static local runs once, so whichever benchmark comes first does the
  // set-up and the later calls return at once.
  static const bool done = [] {
    // Static, so that the root directory and the links in it outlive this lambda.
    static qmxtest::TempDir dir;
    qmxtest::start_core_on_root(dir.path());
    exec_init2();
    exec_task_thread_execute();
    standard_output_enable = FALSE;
    mkdir((dir.path() + "/dev").c_str(), 0755);
    for (WORD p = 0; p < ASYNC_PORT_COUNT; ++p) {
      g_master[p] = posix_openpt(O_RDWR | O_NOCTTY);
      grantpt(g_master[p]);
      unlockpt(g_master[p]);
      // The links have to be in place before comm_async_init below starts the ports on these
      // paths.
      if (symlink(ptsname(g_master[p]), (dir.path() + port_name[p]).c_str()) != 0) abort();
    }
    serial_enable = TRUE;
    comm_async_init();
    return true;
  }();
  (void)done;
}

// Steady-clock ticks at which the handler had the byte; 0 means that none has come yet in this
// pass.
std::atomic<int64_t> g_received_at{0};
void receive_handler(WORD port, WORD event, void*) {
  if (event != AE_RECEIVE) return;
  BYTE b = 0;
  AsyncReceiveChar(port, &b);
  // Stamped after the byte has been taken, so the latency includes the AsyncReceiveChar call.
  g_received_at.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
}

void BM_ReceiveLatency(benchmark::State& state) {
  setup_once();
  AsyncInstall(kPort, PS_STD, "38400/8/n/1", receive_handler, nullptr);
  AsyncEnableInterrupt(kPort, 3, 1);
  std::vector<double> us;
  for (auto _ : state) {
    // Cleared before the write; otherwise the wait below would end at once on the previous pass's
    // stamp.
    g_received_at = 0;
    const auto sent = Clock::now();
    const char b = 'x';
    if (write(g_master[kPort], &b, 1) != 1) state.SkipWithError("write");
    // Spins instead of sleeping, so this thread's own wake-up does not delay the next pass. The
    // figure itself comes from the handler's stamp.
    while (g_received_at.load(std::memory_order_acquire) == 0) {
    }
    const double d = std::chrono::duration<double, std::micro>(
                         Clock::time_point(Clock::duration(g_received_at.load())) - sent)
                         .count();
    us.push_back(d);
    state.SetIterationTime(d / 1e6);
  }
  AsyncEnableInterrupt(kPort, 3, 0);
  AsyncUninstall(kPort);
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["median_us"] = us[us.size() / 2];
    // With 2000 samples this is us[1800], and the median above is us[1000].
    state.counters["p90_us"] = us[us.size() * 9 / 10];
  }
}
BENCHMARK(BM_ReceiveLatency)->UseManualTime()->Iterations(2000);

std::string g_message(100, 'm');
// Index of the next byte for the handler to send. The benchmark sends byte 0 itself, so each pass
// starts it at 1.
std::atomic<size_t> g_next{0};
void send_handler(WORD port, WORD event, void*) {
  if (event != AE_TX_READY) return;
  const size_t n = g_next.load();
  // After the last byte the handler switches its own transmit event off; the benchmark switches it
  // on again for the next message.
  if (n >= g_message.size()) {
    AsyncEnableInterrupt(port, 2, 0);
    return;
  }
  g_next = n + 1;
  AsyncSendChar(port, static_cast<BYTE>(g_message[n]));
}

void BM_CharacterModeMessage(benchmark::State& state) {
  setup_once();
  AsyncInstall(kPort + 1, PS_STD, "38400/8/n/1", send_handler, nullptr);
  const int m = g_master[kPort + 1];
  double per_byte_sum = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // Set before the first send: the previous pass left it at 100, which would make the handler
    // stop without sending anything.
    g_next = 1;
    AsyncSendChar(kPort + 1, static_cast<BYTE>(g_message[0]));
    AsyncEnableInterrupt(kPort + 1, 2, 2);
    size_t got = 0;
    char buf[256];
    // One read may return any part of the message, so the bytes are added up until all 100 have
    // arrived.
    while (got < g_message.size()) {
      pollfd p = {m, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) {
        state.SkipWithError("timeout");
        break;
      }
      const ssize_t n = read(m, buf, sizeof buf);
      if (n > 0) got += static_cast<size_t>(n);
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    state.SetIterationTime(us / 1e6);
    // Each message adds its mean time per byte: 31,000 µs for 100 bytes would add 310.
    per_byte_sum += us / static_cast<double>(g_message.size());
    ++runs;
  }
  AsyncUninstall(kPort + 1);
  if (runs) state.counters["us_per_byte"] = per_byte_sum / static_cast<double>(runs);
}
BENCHMARK(BM_CharacterModeMessage)->UseManualTime()->Iterations(20);

constexpr WORD kBlockPort = 6;

void BM_BlockReceive(benchmark::State& state) {
  setup_once();
  AsyncInstallEx(kBlockPort, PS_STD, "38400/8/e/2", nullptr);
  AsyncEnableInterrupt(kBlockPort, 3, 1);
  std::vector<double> us;
  BYTE buf[64];
  for (auto _ : state) {
    std::atomic<int64_t> sent_at{0};
    std::thread device([&] {
      // Gives the main thread time to enter AsyncReceiveBuffer, so that the byte meets a call
      // already waiting.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      sent_at = Clock::now().time_since_epoch().count();
      const char b = 'r';
      if (write(g_master[kBlockPort], &b, 1) != 1) abort();
    });
    WORD length = sizeof buf;
    AsyncReceiveBuffer(kBlockPort, buf, &length, 3000, nullptr);
    const auto back = Clock::now();
    // Joined before sent_at is read and goes out of scope, since the thread refers to it.
    device.join();
    const double d =
        std::chrono::duration<double, std::micro>(back - Clock::time_point(Clock::duration(sent_at.load()))).count();
    us.push_back(d);
    state.SetIterationTime(d / 1e6);
  }
  AsyncEnableInterrupt(kBlockPort, 3, 0);
  AsyncUninstall(kBlockPort);
  std::sort(us.begin(), us.end());
  if (!us.empty()) state.counters["median_us"] = us[us.size() / 2];
}
BENCHMARK(BM_BlockReceive)->UseManualTime()->Iterations(500);

void BM_BlockSend64(benchmark::State& state) {
  setup_once();
  AsyncInstallEx(kBlockPort + 1, PS_STD, "38400/8/e/2", nullptr);
  std::atomic<bool> stop{false};
  // Empties the master while the benchmark sends: 500 passes of 64 bytes make 32,000 bytes, which
  // could otherwise fill the pty's buffer and hold up the writes.
  std::thread drain([&] {
    char buf[512];
    while (!stop) {
      pollfd p = {g_master[kBlockPort + 1], POLLIN, 0};
      // The 20 ms limit lets the loop look at stop again when no data comes, so the join below
      // ends soon.
      if (poll(&p, 1, 20) > 0 && read(g_master[kBlockPort + 1], buf, sizeof buf) < 0) break;
    }
  });
  std::vector<double> us;
  const BYTE msg[64] = {};
  for (auto _ : state) {
    WORD length = sizeof msg;
    const auto start = Clock::now();
    AsyncSendBuffer(kBlockPort + 1, msg, &length, 1000);
    // Covers the send call alone; the drain thread's reading is not waited for.
    const double d = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    us.push_back(d);
    state.SetIterationTime(d / 1e6);
  }
  stop = true;
  drain.join();
  AsyncUninstall(kBlockPort + 1);
  std::sort(us.begin(), us.end());
  if (!us.empty()) state.counters["median_us"] = us[us.size() / 2];
}
BENCHMARK(BM_BlockSend64)->UseManualTime()->Iterations(500);

}  // namespace
