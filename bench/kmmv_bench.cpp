// ULM-16 multiviewer driver.
//   BM_Build02Functions / BM_Build02Plain: message 02 built (scan and entries) from a
//   299-character text with every function kind, and from 299 plain characters (goal:
//   the first within 3 x the second).
//   BM_RequestToPeer: a frame's single evaluation request to the last byte of its
//   message 02 at a loopback multiviewer (127.0.0.2:10001); BM_TaskSendToPeer: the same
//   bytes sent with _TCPIPSendBuffer to a peer like it (127.0.0.3:10001) by a task an
//   executive message wakes, in the same run (goal: the first's p99 within 3 x the second's; the p99 is a counter).
// Fixed waits of the driver run at a tenth of their length so the set-up is quick.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "drivers/multiviewer/kmmv.h"
#include "drivers/multiviewer/kmmv_text.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "support/fake_peer.h"
#include "umd_bench_env.h"

namespace {

std::string kmmv_bench_functions_text() {
  std::string s = "Cam ac(1) rgb(16711680) hsb(33554687) aj(1) af(2) rgb(50331903) hsb(83951360) ";
  while (s.size() + 10 <= 299) s += "Lilac (2) ";
  s.resize(299, 'x');
  return s;
}

void kmmv_bench_build(benchmark::State& state, const std::string& text) {
  char names[KMMV_PARAM_NAMES][KMMV_PARAM_NAME_SIZE] = {};
  char message[KMMV_MSG02_SIZE];
  for (auto _ : state) {
    KMMV_SCAN scan;
    kmmv_scan(text.c_str(), text.size(), &scan);
    const size_t n = kmmv_frame_text_build(message, sizeof message, 5, "binding.Tally05", scan, names);
    benchmark::DoNotOptimize(n);
  }
}

void BM_Build02Functions(benchmark::State& state) { kmmv_bench_build(state, kmmv_bench_functions_text()); }
BENCHMARK(BM_Build02Functions);
void BM_Build02Plain(benchmark::State& state) { kmmv_bench_build(state, std::string(299, 'P')); }
BENCHMARK(BM_Build02Plain);

// ---- Loopback ----

struct KmmvBench {
  std::unique_ptr<qmxtest::FakePeer> peer;
  std::unique_ptr<qmxtest::FakePeer> baseline_peer;  // the baseline's own, like it
  SDVIDX frame = SDVIDX_NULL;
  WORD socket = 0xFFFF;  // the baseline's own handle to the peer
  TASKHDL sender = TASK_NONE;
};

std::atomic<const std::string*> kmmv_bench_payload{nullptr};

DWORD kmmv_bench_sender(void* ptr) {
  KmmvBench& b = *static_cast<KmmvBench*>(ptr);
  for (;;) {
    WORD type = 0;
    DWORD body = 0;
    if (exec_message_pend(b.sender, &type, &body, sizeof body, 0, nullptr) != EXEC_RET_MAILBOX_FULL) continue;
    const std::string* p = kmmv_bench_payload.load();
    if (p == nullptr) continue;
    WORD size = static_cast<WORD>(p->size());
    COMERR r = _TCPIPSendBuffer(b.socket, reinterpret_cast<const BYTE*>(p->data()), &size, 250, FALSE, __FILE__,
                                __LINE__);
    while (r == 0 && size < p->size()) r = _TCPIPSendBuffer(b.socket, nullptr, &size, 250, FALSE, __FILE__, __LINE__);
  }
}

SDVIDX kmmv_bench_device(const char* name, const char* key, SDTYPE type, DWORD address) {
  const SDVIDX port = sdvalloc_port_create(name, 1, statdev_lookup[type].model, 0, 4);
  const SDVIDX index = sdvalloc_device_create(port);
  statdev_clear(index);
  if (!sname_insert(name, index) || !saddr_insert(key, index) || !statdev_setup(index, 1, 0, address, 0, 1, 0, 60, type))
    std::abort();
  return index;
}

void kmmv_bench_expression(SDVIDX index, const std::string& text) {
  STATDEV_WRITE(w, index);
  snprintf(w.sd->text[0], sizeof w.sd->text[0], "'%s'", text.c_str());
}

KmmvBench& kmmv_bench() {
  static KmmvBench made = [] {
    KmmvBench b;
    umdbench::environment_start(10);
    multiviewer_time.duration = [](DWORD ms) { return ms / 10; };
    b.peer = qmxtest::FakePeer::tcp_listener("127.0.0.2", KMMV_IPPORT);
    if (!b.peer->ok()) std::abort();
    b.peer->script(std::string(1, '\x03'), [](const std::string&) { return std::string("05\0HBACK\0\x03", 10); });
    kmmvnet_init();
    const DWORD address = 0x7F000002;
    const SDVIDX chassis = kmmv_bench_device("BMV", "KC1", SD_RDU_KMMVNET, address);
    kmmv_bench_expression(chassis, "Quad");
    if (!kmmvnet_setup(0, address, 0, "", KMMVNET_MODEL, chassis, TRUE)) std::abort();
    b.frame = kmmv_bench_device("BMV::5", "KF1", SD_RDU_KMMVFRM, 0);
    kmmv_bench_expression(b.frame, "START");
    if (!kmmvfrm_setup(0, 0, 0, "", KMMVFRM_MODEL, b.frame, TRUE)) std::abort();
    const WORD n = kmmv_chassis_of("BMV");
    if (!qmxtest::FakePeer::wait_until([&] { return kmmv_online(n) && b.peer->count_of("START") > 0; }, 30000))
      std::abort();
    // The baseline: a handle to a peer like it, and a task woken by a message.
    b.baseline_peer = qmxtest::FakePeer::tcp_listener("127.0.0.3", KMMV_IPPORT);
    if (!b.baseline_peer->ok()) std::abort();
    if (_TCPIPInstall(0, "127.0.0.3:10001", nullptr, 0, 0, &b.socket, 0, __FILE__, __LINE__) != 0) std::abort();
    b.sender = exec_task_assign();
    exec_message_setup(b.sender, TRUE);
    if (exec_task_create_ex(b.sender, kmmv_bench_sender, 65536, 1, 0, 0, &b, 0, FALSE, __FILE__, __LINE__) != RET_OK)
      std::abort();
    return b;
  }();
  return made;
}

std::string kmmv_bench_expected(const std::string& text) {
  std::string s;
  for (const char* f : {"02", "0000", "SP", "binding.Tally05", "1", "parameter.message"}) s += std::string(f) + '\0';
  return s + "perm=0 value=" + text + '\0' + '\x03';
}

void BM_RequestToPeer(benchmark::State& state) {
  KmmvBench& b = kmmv_bench();
  std::vector<double> latencies;
  int round = 0;
  for (auto _ : state) {
    const std::string text = "R" + std::to_string(++round);
    const std::string expected = kmmv_bench_expected(text);
    kmmv_bench_expression(b.frame, text);
    const size_t before = b.peer->count_of(expected);
    const auto start = std::chrono::steady_clock::now();
    kmmv_evaluation_request(EXP_STATDEV, b.frame);
    while (b.peer->count_of(expected) == before) std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  umdbench::latency_counters(state, latencies);
}
BENCHMARK(BM_RequestToPeer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_TaskSendToPeer(benchmark::State& state) {
  KmmvBench& b = kmmv_bench();
  std::vector<double> latencies;
  int round = 0;
  for (auto _ : state) {
    const std::string expected = kmmv_bench_expected("B" + std::to_string(++round));
    kmmv_bench_payload = &expected;
    const size_t before = b.baseline_peer->count_of(expected);
    const auto start = std::chrono::steady_clock::now();
    exec_message_send_dword(b.sender, 1, 0);
    while (b.baseline_peer->count_of(expected) == before) std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  kmmv_bench_payload = nullptr;
  umdbench::latency_counters(state, latencies);
}
BENCHMARK(BM_TaskSendToPeer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
