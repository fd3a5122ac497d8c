// TSL TCP server and UDP display drivers over loopback.
//   BM_ServerOneChange: one display of a 200-display port changed; time until its
//   message is at the last of 8 connected clients (goal: p99 under 2 ms; the p99 is
//   reported as a counter; 5,000 rounds, so that it is the 50th-longest rather than a
//   single wake-up of this machine).
//   BM_ServerAllChanged: all 200 displays changed at once; time until the last
//   message is at all 8 clients (goal: within 100 ms).
//   BM_UdpAllChanged: the same burst over UDP, 200 displays sending to one receiver;
//   time until the last datagram arrived (goal: within 20 ms).
// Fixed waits of the drivers run at a tenth of their length so the set-up is quick.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_hooks.h"
#include "comm/comm_model.h"
#include "comm/comm_wait.h"
#include "comm/serial/comasync.h"
#include "comm/tcpip/comtcpip.h"
#include "comm_models.h"
#include "config/cfg_setup.h"
#include "drivers/umd/rdutsls.h"
#include "drivers/umd/rdutslu.h"
#include "drivers/umd/tsl4_message.h"
#include "drivers/umd/umd_fake_display.h"
#include "drivers/umd/umd_program_start.h"
#include "umd_bench_env.h"
#include "drivers/umd/umd_time.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "memory/sdvalloc.h"
#include "platform/dbgout.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_net.h"
#include "support/loopback.h"
#include "support/unit_root.h"
#include "system/option_globals.h"
#include "tally/exp.h"
#include "tally/variable.h"

namespace {

constexpr int kDisplays = 200;
constexpr int kClients = 8;

// A socket read by its own thread into one byte string (a TCP client of the listener,
// or a UDP receiver).
class Sink {
 public:
  explicit Sink(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~Sink() {
    running_ = false;
    thread_.join();
    close(fd_);
  }
  bool holds(const std::vector<BYTE>& m) {
    std::lock_guard<std::mutex> g(lock_);
    return std::search(bytes_.begin(), bytes_.end(), m.begin(), m.end()) != bytes_.end();
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    bytes_.clear();
  }

 private:
  void run() {
    while (running_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      BYTE buffer[8192];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> g(lock_);
      bytes_.insert(bytes_.end(), buffer, buffer + n);
    }
  }
  int fd_;
  std::atomic<bool> running_{true};
  std::mutex lock_;
  std::vector<BYTE> bytes_;
  std::thread thread_;
};

sockaddr_in loopback(const char* address, WORD port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

struct Bench {
  std::vector<Sink*> clients;
  Sink* receiver = nullptr;
  std::vector<SDVIDX> server_displays;
  std::vector<SDVIDX> udp_displays;
};

WORD id_of(int i) { return static_cast<WORD>(1 + i % 126); }

std::vector<BYTE> message(WORD (*form)(SDVIDX, char*, WORD, BYTE, BYTE, WORD, WORD), SDVIDX index,
                          const std::string& result) {
  char text[TSL4_RESULT_TEXT_SIZE];
  BYTE ca = 0;
  BYTE cb = 0;
  TSL4_SHARED shared;
  tsl4_halves_read(tsl4_halves(result.c_str(), 1, nullptr, 0), text, &ca, &cb, &shared);
  const WORD n = form(index, text, shared.tally_bits, ca, cb, shared.justify, 4);
  return std::vector<BYTE>(text, text + n);
}
WORD server_form(SDVIDX i, char* t, WORD tally, BYTE a, BYTE b, WORD, WORD v) {
  return rdutsls::tsl_form_cmd2(i, t, tally, a, b, v);
}

void result_set(SDVIDX index, const std::string& text) {
  STATDEV_WRITE(w, index);
  snprintf(w.sd->text[1], sizeof w.sd->text[1], "%s", text.c_str());
}

// Displays of one port name, bound through `setup`.
std::vector<SDVIDX> displays(const char* port_name, SDTYPE type, WORD model, DWORD address, WORD ipport,
                             BOOL (*setup)(LPORT, DWORD, DWORD, const char*, WORD, DEVIDX, BOOL)) {
  std::vector<SDVIDX> out;
  const std::string prefix = std::string(port_name) + "::d";
  const SDVIDX port = sdvalloc_port_create((prefix + "0").c_str(), 1, model, 0, kDisplays + 3);
  for (int i = 0; i < kDisplays; ++i) {
    const SDVIDX index = sdvalloc_device_create(port);
    statdev_clear(index);
    const std::string name = prefix + std::to_string(i);
    const std::string key = std::string("K") + port_name + std::to_string(i);
    if (!sname_insert(name.c_str(), index) || !saddr_insert(key.c_str(), index) ||
        !statdev_setup(index, 1, 0, address, ipport, 1, 0, 16, type))
      std::abort();
    {
      STATDEV_WRITE(w, index);
      w.sd->id = id_of(i);
      w.sd->section = 1;
    }
    if (!setup(0, address, 0, "", model, index, TRUE)) std::abort();
    out.push_back(index);
  }
  return out;
}

Bench& bench() {
  static Bench made = [] {
    Bench b;
    umdtest::bench_program_start();
    comm_hooks.statdev_get_netinfo = statdev_get_netinfo;
    comm_hooks.statdev_name_extract = statdev_name_extract;
    umd_time.duration = [](DWORD ms) { return ms / 10; };
    rdutsls_init();
    rdutslu_init();

    const WORD tcp_port = qmxtest::free_port();
    b.server_displays = displays("SBENCH", SD_RDU_TSLS, RDUTSLS_MODEL, 0x7F000001, tcp_port, rdutsls_setup);
    const WORD server = rdutsls_port_of("SBENCH");
    if (!tslctest::wait_until([&] { return rdutsls_server_handle(server) != 0xFFFF; }, 60000)) std::abort();
    for (int c = 0; c < kClients; ++c) {
      int fd = -1;
      tslctest::wait_until([&] {
        if (fd >= 0) close(fd);
        fd = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in a = loopback("127.0.0.1", tcp_port);
        return connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
      });
      b.clients.push_back(new Sink(fd));
    }
    if (!tslctest::wait_until([&] { return rdutsls_client_count(server) == kClients; }, 60000)) std::abort();

    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    const int big = 4 << 20;
    setsockopt(udp, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in a = loopback("127.0.0.2", 0);
    bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len);
    b.receiver = new Sink(udp);
    b.udp_displays = displays("UBENCH", SD_RDU_TSLU, RDUTSLU_MODEL, ntohl(a.sin_addr.s_addr), ntohs(a.sin_port),
                              rdutslu_setup);
    // Both ports have passed their start-up wait and handled their new displays.
    tslctest::wait_until([] { return false; }, 4000);
    return b;
  }();
  return made;
}

// Changes `list` (all of it, or one display) and waits until the last message is at
// every sink. The seconds it took.
double burst(const std::vector<SDVIDX>& list, const std::vector<Sink*>& sinks,
             WORD (*form)(SDVIDX, char*, WORD, BYTE, BYTE, WORD, WORD), const std::string& tag) {
  for (Sink* s : sinks) s->clear();
  std::vector<std::string> texts;
  for (size_t i = 0; i < list.size(); ++i) texts.push_back(tag + " D" + std::to_string(i));
  const auto last = message(form, list.back(), texts.back());
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < list.size(); ++i) {
    result_set(list[i], texts[i]);
    if (form == server_form)
      rdutsls_change_post(list[i]);
    else
      rdutslu_change_post(list[i]);
  }
  for (Sink* s : sinks)
    while (!s->holds(last)) std::this_thread::yield();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ServerOneChange(benchmark::State& state) {
  Bench& b = bench();
  std::vector<double> latencies;
  int round = 0;
  for (auto _ : state) {
    const SDVIDX index = b.server_displays[static_cast<size_t>(round) % b.server_displays.size()];
    const double seconds = burst({index}, b.clients, server_form, "ONE" + std::to_string(++round));
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  umdbench::latency_counters(state, latencies);
}
BENCHMARK(BM_ServerOneChange)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5000);

void BM_ServerAllChanged(benchmark::State& state) {
  Bench& b = bench();
  int round = 0;
  for (auto _ : state)
    state.SetIterationTime(burst(b.server_displays, b.clients, server_form, "S" + std::to_string(++round)));
}
BENCHMARK(BM_ServerAllChanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_UdpAllChanged(benchmark::State& state) {
  Bench& b = bench();
  int round = 0;
  for (auto _ : state)
    state.SetIterationTime(burst(b.udp_displays, {b.receiver}, rdutslu::tsl_form_cmd2, "U" + std::to_string(++round)));
}
BENCHMARK(BM_UdpAllChanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
