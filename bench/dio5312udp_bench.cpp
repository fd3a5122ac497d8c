// The 5312 UDP transport's delivery round: queue a packet for a device, transmit it,
// take the simulated device's acknowledgement off the socket and free the queue slot.
// The unit's port 10016 and the device live in network namespaces of the benchmark's
// own (the device in a second one joined by a veth pair), so nothing of the host is
// used. Goal: p50 under 200 us.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>
#include <cstring>
#include <memory>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/tcpip/netns_util.h"
#include "comm_models.h"
#include "gpi/dio5312udp.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "support/fake_5312.h"
#include "support/unit_root.h"

namespace {

constexpr DWORD kDevice = 0x0A350002;

void no_notify(WORD, WORD, WORD, int) {}

struct Env {
  qmxtest::TempDir root;
  nstest::PeerNamespace peer;
  std::unique_ptr<qmxtest::Fake5312> device;
  bool ready = false;
  Env() {
    if (unshare(CLONE_NEWNET) != 0 || !nstest::sh("ip link set lo up")) return;
    if (!peer.join("eth53", "10.53.0.1/24", "10.53.0.2/24")) return;
    if (!qmxtest::start_debug_on_root(root.path())) return;
    error_fatal = FALSE;
    comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
    comled_reset();
    device = std::make_unique<qmxtest::Fake5312>(peer.socket_in_peer(SOCK_DGRAM), "10.53.0.2", 1);
    device->set_unit(0x0A350001);
    dio5312udp_init();
    dio5312udp_port_setup(0, no_notify, nullptr);
    dio5312udp_device_setup(DIO5312UDP_MODEL, 0, 0, "box", kDevice);
    ready = device->bound() && dio5312udp_port_ctrl[0].socket < DIO5312UDP_SOCKET_NONE;
  }
};

Env& env() {
  static Env e;
  return e;
}

void BM_QueueTransmitAck(benchmark::State& state) {
  if (!env().ready) {
    state.SkipWithError("namespaces or port 10016 not available");
    return;
  }
  const BYTE query[8] = {0x01, 0x04, 0x01, 0x03, 0x00, 0x02, 0x00, 0x00};
  const DIO5312UDP_DEVICE& d = dio5312udp_port_ctrl[0].device_ctrl[0];
  std::vector<int64_t> rounds;
  for (auto _ : state) {
    const auto begun = std::chrono::steady_clock::now();
    BYTE* data = nullptr;
    WORD room = 0;
    if (dio5312udp_send_open(0, 0, &data, &room) != 0) {
      state.SkipWithError("queue refused");
      break;
    }
    memcpy(data, query, sizeof query);
    dio5312udp_send_close(0, 0, sizeof query, 1000);
    dio5312udp_transmit(0, 0);
    while (d.tx_put != d.tx_get) {
      if (dio5312udp_receive(0, 1000) != 0) continue;
      dio5312udp_rx_buffer_lock(0);
      WORD device_no = 16;
      BYTE* message = nullptr;
      WORD length = 0;
      if (dio5312udp_receive_open(0, &device_no, &message, &length)) dio5312udp_receive_close(0, device_no);
      dio5312udp_rx_buffer_unlock(0);
    }
    rounds.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begun).count());
  }
  if (rounds.empty()) return;
  std::sort(rounds.begin(), rounds.end());
  state.counters["p50_us"] = static_cast<double>(rounds[rounds.size() / 2]) / 1000.0;
  state.counters["p99_us"] = static_cast<double>(rounds[rounds.size() * 99 / 100]) / 1000.0;
}
BENCHMARK(BM_QueueTransmitAck)->Iterations(5000);

}  // namespace
