// The crosspoint queues of the unit network: queuing one changed output for 1, 8 and 55
// running peers (goal: 55 peers under 50 us, linear in peers), and a burst of 10,000
// changes over 1,000 outputs to one (re)connecting peer, taken by its transmit side
// afterwards: at most one "DO" per output, each with the Router's final state
// (counters "reports" and "stale").
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/tcpip/comtcpip.h"
#include "exec/exec.h"
#include "exec/exec_standins.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "net/rdevice.h"
#include "net/vidiru.h"
#include "net/vidiru_conn.h"
#include "net/vidiru_time.h"
#include "net/vidiru_update.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/router.h"
#include "router_bench_start.h"
#include "router/router_hooks.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "tally/variable.h"

namespace {

constexpr DWORD kLocal = 0x0A000001;
MEMIDX router_index = 0xFFFF;
std::vector<MEMIDX> outputs, inputs;

void start() {
  static bool started = [] {
    bench_routers_start();
    variable_init();
    TCPIP_installed = TRUE;
    exec_hooks._vidiru_get_local_IPDW = [](int) -> DWORD { return kLocal; };
    vidiru_init();
    bench_routers_destroy_at_exit();
    get_router_index("VID", &router_index);
    for (int n = 0; n < 1000; ++n) {
      char name[16];
      MySnprintf(name, sizeof name, "O%03d", n);
      outputs.push_back(find_router_output(router_index, name, TRUE, FALSE));
      MySnprintf(name, sizeof name, "I%03d", n % 8);
      if (n < 8) inputs.push_back(find_router_input(router_index, name, TRUE, FALSE));
    }
    return true;
  }();
  (void)started;
}

// A fresh node table: this unit (unit 1) and `peers` running peers (units 2 ...).
void nodes(int peers) {
  vidiru_node_reset();
  vidiru_init();
  vidiru_local_node_assign(1, kLocal);
  vidiru_local_node = vidiru_node_find(kLocal);
  for (int p = 0; p < peers; ++p) {
    const DWORD address = kLocal + 1 + static_cast<DWORD>(p);
    _vidiru_node_assign(static_cast<WORD>(p + 2 <= 55 ? p + 2 : 55), address, 0, __FILE__, __LINE__);
    vidiru_node[vidiru_node_find(address)].state = NDS_RUN;
  }
}

BOOL pend_nothing(WORD node) { return exec_mailbox_pend(nullptr, &vidiru_node[node].update_wait, 1) == RET_OK; }

void drain_all() {
  char buffer[300];
  for (WORD n = vidiru_ip_list.start; n < VIDIRU_NODES; n = vidiru_node[n].ip_list.next) {
    while (vidiru_xpt_update_execute(n, buffer, sizeof buffer) != 0) {
    }
    while (pend_nothing(n)) {
    }
  }
}

void BM_XptRequest(benchmark::State& state) {
  start();
  nodes(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    vidiru_xpt_update_request(outputs[i % 256]);
    if (++i % 256 == 0) {
      state.PauseTiming();
      drain_all();
      state.ResumeTiming();
    }
  }
  drain_all();
  state.counters["peers"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_XptRequest)->Arg(1)->Arg(8)->Arg(55);

void BM_BurstToOnePeer(benchmark::State& state) {
  start();
  nodes(1);
  const WORD peer = vidiru_node_find(kLocal + 1);
  // A peer that is (re)connecting: its queue is not yet held to the 200 entries of a
  // running peer, so the whole burst waits for it.
  vidiru_node[peer].state = NDS_START;
  vidiru_node[peer].offline_timer = 0;
  vidiru_node[peer].offline_timer_gtick = static_cast<LONG>(vidiru_time.now_ms());
  double reports = 0, stale = 0;
  unsigned seed = 1;
  for (auto _ : state) {
    for (int c = 0; c < 10000; ++c) {
      seed = seed * 1103515245u + 12345u;
      const MEMIDX out = outputs[(seed >> 8) % 1000];
      _router_xpt_update(router_index, out, inputs[(seed >> 20) % 8], FALSE, TRUE, FALSE, __FILE__, __LINE__);
      vidiru_xpt_update_request(out);
    }
    char buffer[300], expected[300];
    reports = stale = 0;
    for (WORD n; (n = vidiru_xpt_update_execute(peer, buffer, sizeof buffer)) != 0;) {
      ++reports;
      // The report carries the Router's state now: built again it is the same.
      const char* output_name = buffer + 5 + strlen(buffer + 5) + 1;
      MEMIDX out = get_router_output_index(router_index, output_name, 0);
      if (out == 0xFFFF) out = get_router_output_index(router_index, output_name, 1);
      const WORD again = routput_remote_update(out, expected, sizeof expected);
      if (again != n || memcmp(expected, buffer, n) != 0) ++stale;
    }
    while (pend_nothing(peer)) {
    }
  }
  state.counters["reports"] = reports;
  state.counters["stale"] = stale;
}
BENCHMARK(BM_BurstToOnePeer)->Unit(benchmark::kMillisecond);

}  // namespace
