// Cost of the engineer's network views for the code that feeds them: one console
// character staged for the remote terminal with no terminal and with eight terminals
// that never read, and one trace record appended to the remote log while a client
// reads it. The servers listen on fixed ports, so the program runs itself again in a
// network namespace of its own (loopback only) before measuring.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/tcpip/comtcpip.h"
#include "diag/remterm.h"
#include "diag/rmtlog.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "support/child_process.h"
#include "support/tcp_text_client.h"
#include "support/unit_root.h"
#include "support/wait_until.h"

namespace {

constexpr const char* kMarker = "QMX_REMTERM_BENCH_NETNS";

// Runs the program again under `unshare --net` with loopback up, once.
struct OwnNamespace {
  OwnNamespace() {
    if (getenv(kMarker)) return;
    char self[512] = "";
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = '\0';
    std::string args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = cmdline.find('\0');
    while (at != std::string::npos && at + 1 < cmdline.size()) {
      const size_t end = cmdline.find('\0', at + 1);
      args += " '" + cmdline.substr(at + 1, end - at - 1) + "'";
      at = end;
    }
    const std::string command = std::string("ip link set lo up && ") + kMarker + "=1 exec " + self + args;
    execlp("unshare", "unshare", "--net", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
  }
} own_namespace;

// The core, the TCP table and both diagnostics services' locks, once.
void setup_once() {
  static qmxtest::TempDir* dir = nullptr;
  if (dir) return;
  dir = new qmxtest::TempDir();
  qmxtest::start_core_on_root(dir->path());
  exec_init2();
  debug_output_enable = FALSE;
  comtcpip_sock_init();
  RemTermPortInit();
  rmtlog_init();
  page_type = STDOUT_PAGE;
}

void BM_RemtermPutcNoTerminal(benchmark::State& state) {
  setup_once();
  int i = 0;
  for (auto _ : state) remterm_putc('0' + (i++ & 7));
}
BENCHMARK(BM_RemtermPutcNoTerminal);

void BM_RemtermPutcEightSilentTerminals(benchmark::State& state) {
  setup_once();
  if (RemTermPortServerSocket == REMTERM_NO_SOCKET) RemTermPortStart();
  std::vector<std::unique_ptr<qmxtest::TcpTextClient>> terms;
  for (int k = 0; k < REMTERM_PORTS; ++k) {
    std::unique_ptr<qmxtest::TcpTextClient> t;
    qmxtest::wait_until([&] {
      t = std::make_unique<qmxtest::TcpTextClient>(REMTERM_TCP_PORT);
      return t->connected();
    });
    terms.push_back(std::move(t));
  }
  qmxtest::wait_until([] {
    for (const REMTERM_PORT& p : RemTermPortCtrl)
      if (!p.running) return false;
    return true;
  });
  int i = 0;
  for (auto _ : state) remterm_putc('0' + (i++ & 7));
  state.counters["terminals"] = static_cast<double>(terms.size());
}
BENCHMARK(BM_RemtermPutcEightSilentTerminals);

void BM_RmtlogEventClientOnline(benchmark::State& state) {
  setup_once();
  rmtlog_enable = 1;
  rmtlog_setup();
  exec_task_thread_execute();
  std::unique_ptr<qmxtest::TcpTextClient> client;
  qmxtest::wait_until([&] {
    client = std::make_unique<qmxtest::TcpTextClient>(RMTLOG_TCP_PORT);
    return client->connected();
  });
  qmxtest::wait_until([] { return rmtlog_client_online != FALSE; });
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (reading) client->read_until("\x01never", 50, client->text().size());
  });
  DWORD v = 0;
  for (auto _ : state) {
    rmtlog_event(16, 476, 2, 4, v, v + 1, v + 2, v + 3);
    ++v;
  }
  reading = false;
  reader.join();
  rmtlog_enable = 0;
  rmtlog_wait_ended(5000);
}
BENCHMARK(BM_RmtlogEventClientOnline);

}  // namespace
