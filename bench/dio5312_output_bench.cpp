// The 5312 handler's output road on an idle port: dio5312_output_status_update on a
// tally-like thread to the output-change (OPC) datagram at a simulated box, through the
// real port task, its 250 ms message wait and the UDP transport. The port and the box
// live in network namespaces of the benchmark's own. Reported: p50 and p99 in us (goal:
// p99 within the port task's 250 ms wait).
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/tcpip/netns_util.h"
#include "comm_models.h"
#include "exec/exec.h"
#include "gpi/dio5312.h"
#include "gpi/dio5312udp.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpiport.h"
#include "memory/memmap.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "support/fake_5312.h"
#include "support/unit_root.h"

namespace {

constexpr SDVIDX kBox = 1, kGroup = 2;
std::string g_result = "0";

WORD model_of(SDVIDX s) { return s == kBox ? 116 : 117; }
void info_of(SDVIDX s, STATDEV_INFO which, void* out) {
  if (which == 21) {
    *static_cast<DWORD*>(out) = 0x0A350002;
    return;
  }
  *static_cast<WORD*>(out) = which == 0 ? (s == kBox ? 64 : 1) : 0;  // size; base 0
}
WORD name_of(char* name, WORD size, SDVIDX) { return static_cast<WORD>(snprintf(name, size, "BOX1")); }
STATUS_DEVICE* lockr(SDVIDX, const char*, int) { return nullptr; }
const char* text_of(const STATUS_DEVICE*) { return g_result.c_str(); }

struct Env {
  qmxtest::TempDir root;
  nstest::PeerNamespace peer;
  std::unique_ptr<qmxtest::Fake5312> box;
  bool ready = false;
  Env() {
    if (unshare(CLONE_NEWNET) != 0 || !nstest::sh("ip link set lo up")) return;
    if (!peer.join("eth53", "10.53.0.1/24", "10.53.0.2/24")) return;
    if (!qmxtest::start_core_on_root(root.path()) || !pgm_memory_init()) return;
    error_fatal = FALSE;
    comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
    comled_reset();
    exec_init2();
    exec_task_thread_execute();
    gpi_hooks.statdev_get_model = model_of;
    gpi_hooks.statdev_get_info = info_of;
    gpi_hooks.statdev_get_name = name_of;
    gpi_hooks.__sdvalloc_lockr = lockr;
    gpi_hooks.statdev_result_text = text_of;
    box = std::make_unique<qmxtest::Fake5312>(peer.socket_in_peer(SOCK_DGRAM), "10.53.0.2", 1);
    box->set_unit(0x0A350001);
    gpiport_setup_wait_end();  // the configuration has settled
    dio5312_init();
    const DWORD entry = (13u << 16) | 1024u;
    dio5312_inputs_setup(1, &entry);
    dio5312_port_setup(1024, FALSE);
    ready = box->bound() && dio5312udp_port_ctrl[0].socket < DIO5312UDP_SOCKET_NONE &&
            dio5312_device_setup(kBox, FALSE) && dio5312_output_setup(kGroup);
  }
};

Env& env() {
  static Env e;
  return e;
}

// The OPCs that reached the box so far.
size_t opcs() {
  size_t n = 0;
  for (const auto& m : env().box->messages()) n += m.size() >= 2 && m[0] == 2 && m[1] == 1;
  return n;
}

void BM_OutputToDatagram(benchmark::State& state) {
  if (!env().ready) {
    state.SkipWithError("namespaces, port 10016 or the port task not available");
    return;
  }
  std::vector<int64_t> rounds;
  bool on = false;
  for (auto _ : state) {
    const size_t before = opcs();
    on = !on;
    g_result = on ? "1" : "0";
    const auto begun = std::chrono::steady_clock::now();
    std::thread tally([] { dio5312_output_status_update(kGroup); });
    while (opcs() == before) {
      if (std::chrono::steady_clock::now() - begun > std::chrono::seconds(5)) {
        state.SkipWithError("no output change reached the box");
        tally.join();
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    rounds.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begun).count());
    tally.join();
  }
  std::sort(rounds.begin(), rounds.end());
  state.counters["p50_us"] = static_cast<double>(rounds[rounds.size() / 2]) / 1000.0;
  state.counters["p99_us"] = static_cast<double>(rounds[rounds.size() * 99 / 100]) / 1000.0;
}
BENCHMARK(BM_OutputToDatagram)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
