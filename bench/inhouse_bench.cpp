// The R12 driver's receive road. "B6ToCrosspoints": one crosspoint status message of
// six triplets (output 006, levels 1-6) framed as on the bus, byte by byte through the
// receive handler, then the message check: the six status updates into the Router,
// every pass alternating the inputs so each crosspoint changes. "BareStatusUpdates":
// the same six crosspoints set directly through kmr12_status_update (its look-ups and
// _router_write_names). Goal: the road within 1.5 times the bare updates.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/inhouse/kmr12.h"
#include "router/routerio.h"

#include "serial_router_bench.h"

namespace {

constexpr LPORT kInhouseBenchPort = 9;  // the coax map's logical port
MEMIDX bench_router = 0xFFFF;
std::unique_ptr<KMR12_PORT> bench_port;
std::vector<BYTE> bench_frames[2];

std::vector<BYTE> b6_frame(int input) {
  std::vector<int> wire = {0xB6, 0x3F, 0x00, 0x05};
  for (int l = 0; l < 6; ++l) wire.insert(wire.end(), {(1 << l) | (l == 5 ? 0x40 : 0), 0x00, input});
  const int count = static_cast<int>(wire.size()) + 1;
  int sum = count;  // slave address 0
  for (int b : wire) sum += b;
  std::vector<BYTE> f = {0xFA, static_cast<BYTE>(count), 0x00};
  for (int b : wire) f.push_back(static_cast<BYTE>(b));
  f.push_back(static_cast<BYTE>((sum >> 7) & 0x7F));
  f.push_back(static_cast<BYTE>(sum & 0x7F));
  f.push_back(0xFE);
  return f;
}

void inhouse_bench_start() {
  static bool started = [] {
    bench_serial_routers_start();
    get_router_index("R12", &bench_router);
    for (int l = 1; l <= 6; ++l) {
      const std::string out = "006[" + std::to_string(l) + "]";
      create_router_output(bench_router, out.c_str(), 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
      for (int in : {13, 14}) {
        char name[16];
        snprintf(name, sizeof name, "%03d[%d]", in, l);
        create_router_input(bench_router, name, 1, CM_CREATE_NEW, 0xFFFF);
      }
    }
    bench_routers_destroy_at_exit();
    bench_port = std::make_unique<KMR12_PORT>();
    kmr12_port_init(*bench_port);
    bench_port->logical_port = kInhouseBenchPort;
    bench_port->device_index = bench_router;
    exec_mailbox_setup(&bench_port->rx_rdy);
    bench_port->ready = TRUE;
    bench_frames[0] = b6_frame(12);
    bench_frames[1] = b6_frame(13);
    return true;
  }();
  (void)started;
}

void BM_B6ToCrosspoints(benchmark::State& st) {
  inhouse_bench_start();
  KMR12_PORT& p = *bench_port;
  long pass = 0;
  for (auto _ : st) {
    for (BYTE c : bench_frames[pass++ & 1]) kmr12_receive(p, c);
    kmr12_message_check(kInhouseBenchPort, &p);
  }
  if (p._rx_get.load() != p._rx_put2.load() || kmr12_event[KMR12E_GOOD] == 0) st.SkipWithError("frames not taken");
}

void BM_BareStatusUpdates(benchmark::State& st) {
  inhouse_bench_start();
  long pass = 0;
  for (auto _ : st) {
    const WORD input = static_cast<WORD>(12 + (pass++ & 1));
    for (WORD l = 1; l <= 6; ++l) kmr12_status_update(bench_port.get(), 5, input, l);
  }
}

BENCHMARK(BM_B6ToCrosspoints);
BENCHMARK(BM_BareStatusUpdates);

}  // namespace
