// The Pesa and Utah serial drivers' receive roads.
// "PesaByte" and "UtahByte": received bytes through each driver's receive callback (the
// framing into the Pesa slots, the Utah ring), whole status lines each pass, the
// completed lines taken off unread; the time per byte is the items' rate. Goal: under
// 0.2 us a byte.
// "Pesa16LevelLine": one 16-level status line through the receive callback and the
// task's message check, which reports 16 crosspoints to router output control;
// "Bare16Updates": router output control's status entry alone for the same 16 changes.
// Every pass alternates the reported inputs, so each update changes a crosspoint. Goal:
// the line within 1.5 times the bare updates.
#include <benchmark/benchmark.h>

#include <string>

#include "drivers/serialrouter/pesaa.h"
#include "drivers/serialrouter/utaha.h"
#include "router/routerio.h"
#include "router/routeroc.h"

#include "serial_router_bench.h"

namespace {

constexpr LPORT kPesaPort = 3;
constexpr LPORT kUtahPort = 4;
constexpr int kLevels = 16;
MEMIDX router = 0xFFFF;
MEMIDX outputs[kLevels];
std::string lines[2];  // the 16-level status line, inputs 012 and 013

PESA_PORT& pesa() { return pesa_port_ctrl[0]; }
SWR_CTRL& utah() { return utaha_swr_ctrl[kUtahPort]; }

std::string with_checksum(const std::string& text) {
  unsigned sum = 0;
  for (unsigned char c : text) sum = (sum + c) & 0xFF;
  return text + static_cast<char>(0x30 + (sum >> 4)) + static_cast<char>(0x30 + (sum & 0x0F)) + "\r";
}

void start() {
  static bool started = [] {
    bench_serial_routers_start();
    get_router_index("LTC", &router);
    for (int level = 1; level <= kLevels; ++level) {
      const std::string l = "[" + std::to_string(level) + "]";
      outputs[level - 1] =
          create_router_output(router, ("007" + l).c_str(), 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
      create_router_input(router, ("012" + l).c_str(), 1, CM_CREATE_NEW, 0xFFFF);
      create_router_input(router, ("013" + l).c_str(), 1, CM_CREATE_NEW, 0xFFFF);
    }
    for (int i = 0; i < 2; ++i) {
      std::string text = "007" + std::string(kLevels / 2, '0');
      for (int level = 0; level < kLevels; ++level) text += i ? "013" : "012";
      lines[i] = with_checksum(text);
    }
    bench_routers_destroy_at_exit();
    // Pesa record 0 serves the router on port 3, as a set-up leaves it (no device, no task).
    pesa3500a_init();
    pesa_state.top = PESA_RECORDS - 1;
    pesa_state.by_logical_port[kPesaPort] = 0;
    bench_serve_port(pesa().core, kPesaPort, router);
    // The Utah port's tables as its task builds them.
    utaha_init();
    SWR_CTRL& u = utah();
    u.device_index = router;
    utaha_tables_init(u);
    return true;
  }();
  (void)started;
}

void BM_PesaByte(benchmark::State& st) {
  start();
  PESA_PORT& p = pesa();
  const std::string& line = lines[0];
  for (auto _ : st) {
    for (char c : line) pesaa_receive(p, static_cast<BYTE>(c));
    p._rx_get = p._rx_put2.load();  // taken off unread
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * line.size()));
}

void BM_UtahByte(benchmark::State& st) {
  start();
  SWR_CTRL& p = utah();
  static const std::string message = std::string("\x02") + "G@012005\r";
  for (auto _ : st) {
    for (char c : message) utah_rcp1ServiceReceiver(p, static_cast<BYTE>(c), 0);
    p.rx.get = p.rx.put.load();  // taken off unread
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * message.size()));
}

void BM_Pesa16LevelLine(benchmark::State& st) {
  start();
  PESA_PORT& p = pesa();
  long pass = 0;
  for (auto _ : st) {
    for (char c : lines[pass++ & 1]) pesaa_receive(p, static_cast<BYTE>(c));
    pesaa_message_check(p, 0);
  }
}

void BM_Bare16Updates(benchmark::State& st) {
  start();
  static std::string inputs[2][kLevels];
  for (int level = 1; level <= kLevels; ++level)
    for (int i = 0; i < 2; ++i) inputs[i][level - 1] = (i ? "013[" : "012[") + std::to_string(level) + "]";
  long pass = 0;
  for (auto _ : st) {
    const std::string* in = inputs[pass++ & 1];
    for (int level = 0; level < kLevels; ++level)
      router_control_output_update(kPesaPort, router, outputs[level], 1, in[level].c_str(), 8, 5000,
                                   pesa3500a_take_event);
  }
}

BENCHMARK(BM_PesaByte);
BENCHMARK(BM_UtahByte);
BENCHMARK(BM_Pesa16LevelLine);
BENCHMARK(BM_Bare16Updates);

}  // namespace
