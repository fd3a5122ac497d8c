// Router sharing on the Router's path of every crosspoint change: the status post
// (_gblnet_status_update with a change) and the output event (gblnet_event), each
// without a manager (dropped) and with a manager whose queue a thread keeps draining
// (goal: each under 3 us). Outputs take turns so that no post is a duplicate of the
// message queued last.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "exec/exec.h"
#include "memory/memmap.h"
#include "net/gblnet.h"
#include "platform/bformat.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router_bench_start.h"

namespace {

MEMIDX router_index = 0xFFFF;
std::vector<MEMIDX> outputs;

void start() {
  static bool started = [] {
    bench_routers_start();
    bench_routers_destroy_at_exit();
    gblnet_init();
    get_router_index("VID", &router_index);
    for (int n = 0; n < 64; ++n) {
      char name[16];
      MySnprintf(name, sizeof name, "O%03d", n);
      outputs.push_back(find_router_output(router_index, name, TRUE, FALSE));
    }
    return true;
  }();
  (void)started;
}

// The manager's queue, drained by a thread for the life of the benchmark.
class Manager {
 public:
  Manager() {
    gblnet_manager_message_setup();
    drain_ = std::thread([this] {
      while (!stop_) {
        WORD type = 0;
        WORD body[10];
        exec_message_pend(gblnet_manager_task_no, &type, body, sizeof body, 5, nullptr);
      }
    });
  }
  ~Manager() {
    stop_ = true;
    drain_.join();
    exec_message_setup(gblnet_manager_task_no, FALSE);
    exec_task_unassign(gblnet_manager_task_no);
    gblnet_manager_task_no = TASK_NONE;
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

template <typename Post>
void run(benchmark::State& state, Post post) {
  start();
  Manager* manager = state.range(0) ? new Manager : nullptr;
  size_t i = 0;
  for (auto _ : state) {
    post(outputs[i]);
    i = (i + 1) % outputs.size();
  }
  delete manager;
}

void BM_StatusUpdate(benchmark::State& state) {
  run(state, [](MEMIDX o) { _gblnet_status_update(router_index, o, TRUE, __FILE__, __LINE__); });
}
BENCHMARK(BM_StatusUpdate)->Arg(0)->Arg(1)->ArgName("manager")->Unit(benchmark::kMicrosecond);

void BM_OutputEvent(benchmark::State& state) {
  run(state, [](MEMIDX o) { gblnet_event(GBLEVT_OUTPUT_STATUS, router_index, o); });
}
BENCHMARK(BM_OutputEvent)->Arg(0)->Arg(1)->ArgName("manager")->Unit(benchmark::kMicrosecond);

}  // namespace

// ---- The road to a subscriber, and the manager's fan-out ----
//
// A status post travels manager -> server task -> "DO" on a real TCP connection to a
// scripted subscriber on loopback (p50 and p99 of post-to-read; goal p99 under 150 ms,
// bounded by the server task's read phase), and the manager's hand-out of one status
// to 63 subscribed server nodes (goal under 100 us).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/tcpip/comtcpip.h"
#include "comm_models.h"
#include "config/cfg_setup.h"
#include "net/vidiru_time.h"
#include "router/rinfo.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads one ETX-ended message beginning "DO" within ms; FALSE on a time-out.
bool read_do(int fd, std::string* pending, int ms) {
  const auto start = Clock::now();
  for (;;) {
    const size_t etx = pending->find('\x03');
    if (etx != std::string::npos) {
      const bool is_do = pending->rfind("DO", 0) == 0;
      pending->erase(0, etx + 1);
      if (is_do) return true;
      continue;
    }
    const auto left = ms - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[2048];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending->append(buf, static_cast<size_t>(n));
  }
}

void BM_StatusToSubscriber(benchmark::State& state) {
  start();
  comtcpip_sock_init();
  comm_models_install(comm_models_table, NUM_DEVICE_MODEL);  // the node's activity LED
  comled_reset();
  TCPIP_installed = TRUE;
  // The configuration counts as loaded (the manager waits for it first).
  for (HANDLE& e : cfg_setup_wait_ctrl) e = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait");
  exec_hooks._vidiru_get_local_IPDW = [](int) -> DWORD { return 0x0A000005; };
  // The subscriber listens on a loopback port of its own; the unit's server node holds
  // a connection to it as if the subscriber had connected.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  socklen_t len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    state.SkipWithError("no loopback listener");
    return;
  }
  char text[32];
  MySnprintf(text, sizeof text, "127.0.0.1:%u", static_cast<unsigned>(ntohs(a.sin_port)));
  WORD handle = 0xFFFF;
  _TCPIPInstall(0, text, nullptr, 0, 0, &handle, 0, __FILE__, __LINE__);
  const BYTE hello[] = {'Z', 'H', 'E', 'L', 'L', 'O', '!', 0x03};
  WORD size = sizeof hello;
  _TCPIPSendBuffer(handle, hello, &size, 1000, FALSE, __FILE__, __LINE__);
  const int peer = accept(listener, nullptr, nullptr);
  std::string pending;
  // Hold-off and run time over; the manager and the server task run.
  gblnet_startup_state = GLBST_READY;
  gblnet_wait_end();
  gblnet_process_start = vidiru_time.now_ms() - 75000;
  gblnet_manager_message_setup();
  exec_task_create_ex(gblnet_manager_task_no, gblnet_manager_task, 65536, 1, 0, 0, nullptr, 0, TRUE, __FILE__,
                      __LINE__);
  gblnet_srvr_define_execute(0, 0x7F000001, handle);
  exec_task_thread_execute();
  const WORD node = 0;  // the first node taken (a lookup is the manager's own)
  const MEMIDX o = outputs[0];
  router_output_gblnet_node_insert(o, node);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    _gblnet_status_update(router_index, o, TRUE, __FILE__, __LINE__);
    if (!read_do(peer, &pending, 2000)) {
      state.SkipWithError("no status arrived");
      break;
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    samples.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  if (!samples.empty()) {
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ms"] = samples[samples.size() / 2] / 1000;
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)] / 1000;
  }
  close(peer);
  close(listener);
}
BENCHMARK(BM_StatusToSubscriber)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_FanOutTo63Subscribers(benchmark::State& state) {
  start();
  const MEMIDX o = outputs[1];
  // Made once: the benchmark calls this function more than once.
  static const std::vector<WORD> nodes = [o] {
    std::vector<WORD> made;
    for (WORD n = 0; n < GBLNET_NODES && made.size() < 63; ++n) {
      if (gblnet_node[n].task_no != TASK_NONE) continue;
      gblnet_node_message_setup(n);
      router_output_gblnet_node_insert(o, n);
      made.push_back(n);
    }
    return made;
  }();
  for (auto _ : state) {
    router_output_gblnet_list_scan(o, gblnet_status_update_server);
    state.PauseTiming();
    for (WORD n : nodes) {
      WORD type = 0;
      WORD body[10];
      while (exec_message_pend(gblnet_node[n].task_no, &type, body, sizeof body, EXEC_PEND_POLL, nullptr) ==
             EXEC_RET_MAILBOX_FULL) {
      }
    }
    state.ResumeTiming();
  }
  state.counters["subscribers"] = static_cast<double>(nodes.size());
}
BENCHMARK(BM_FanOutTo63Subscribers)->Unit(benchmark::kMicrosecond);

}  // namespace
