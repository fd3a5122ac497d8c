// RDU-2170 dialect and port iterator.
//   BM_Rdu2170ComposeCodes299: a 299-character result holding every code kind (LIN, DUR,
//     AC, AF(-n), AF, AJ, AT, SP, CH, GC, an extended character, "%") read into items and
//     rendered as content into a recording buffer (the transmit seam), no port.
//   BM_Rdu2170ComposePlain299: the same for 299 plain characters.
//     Goal: Codes299 within 3 x Plain299 of the same run.
//   BM_ReadAndFrame299: the TSL reader and framer of the same 299-character text, as
//     bench/serial_display_bench.cpp times it, reported beside.
//   BM_Rdu2170Walk10: the tally pass's walk over 10 listed ports with the driver's
//     iterator (the list lock, then each port's lock in turn).
//   BM_Rdu2170LockPairs11: the same eleven lock pairs taken directly.
//     Goal: Walk10 within 1.5 x LockPairs11 of the same run.
//   BM_Rdu2170ListSteps10: ten steps along the list's nodes in the queue pool, each
//     under the pool's gate; beside the walk, which no longer takes them.
#include <benchmark/benchmark.h>

#include <string>

#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "comm_models.h"
#include "drivers/display/rdu2170.h"
#include "drivers/umd/tsl31_text.h"
#include "exec/rws.h"
#include "memory/memmap.h"
#include "platform/report.h"
#include "queue/queue.h"
#include "statdev/clock1.h"
#include "support/child_process.h"
#include "support/unit_root.h"

namespace {

std::string rdu2170_bench_codes() {
  std::string s;
  while (s.size() < 240)
    s += "LIN(1)DUR(5)AC(3)AF(-3)AF(40)AJ(2)AT(NOCLOCK)SP(65)CH(3)GC(1)\xE9" "100%";
  s.resize(240);
  while (s.size() < 299) s += "AC(7)";
  s.resize(299);
  return s;
}

// The core, the lock layer and the clocks on a temporary root (no serial devices),
// once.
void rdu2170_bench_start() {
  static bool started = false;
  if (started) return;
  static qmxtest::TempDir dir;
  qmxtest::start_core_on_root(dir.path());
  error_fatal = FALSE;
  pgm_memory_init();
  rws_module_init();
  comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
  serial_enable = FALSE;
  comm_init();
  comm_setup();
  clock_init();
  started = true;
}

void rdu2170_bench_compose(benchmark::State& state, const std::string& text) {
  rdu2170_bench_start();
  rdu2170::RDU2170_ITEMS items;
  char out[1024];
  for (auto _ : state) {
    rdu2170::rdu2170_parse(text.c_str(), &items);
    benchmark::DoNotOptimize(rdu2170::rdu2170_render(items, out, sizeof out));
    benchmark::ClobberMemory();
  }
}

void BM_Rdu2170ComposeCodes299(benchmark::State& state) { rdu2170_bench_compose(state, rdu2170_bench_codes()); }
BENCHMARK(BM_Rdu2170ComposeCodes299);

void BM_Rdu2170ComposePlain299(benchmark::State& state) {
  std::string plain;
  while (plain.size() < 299) plain += "CAM 1 STUDIO ";
  plain.resize(299);
  rdu2170_bench_compose(state, plain);
}
BENCHMARK(BM_Rdu2170ComposePlain299);

void BM_ReadAndFrame299(benchmark::State& state) {
  std::string result = "AC(3)";
  while (result.size() < 280) result += "CAM 1 AF(2) LIN(1) ";
  result.resize(294);
  result += "AC(5)";
  char text[300];
  BYTE frame[TSL31_FRAME_SIZE];
  for (auto _ : state) {
    WORD code = 0;
    const WORD length = tsl_text_read(result.c_str(), text, sizeof text, &code);
    benchmark::DoNotOptimize(tsl_form_cmd(5, text, length, code, frame));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ReadAndFrame299);

// The lock layer and ten listed ports (1-10), made once.
void rdu2170_bench_ports() {
  static bool made = false;
  if (made) return;
  rdu2170_bench_start();
  rdu2170::rdu_cpl_hdl = comm_port_list_register();
  rdu2170::comm_port_list = {0xFFFF, 0xFFFF};
  for (WORD port = 1; port <= 10; ++port) rdu2170::rdu2170_port_list_append(port);
  made = true;
}

void BM_Rdu2170Walk10(benchmark::State& state) {
  rdu2170_bench_ports();
  for (auto _ : state) {
    WORD lport = 0xFFFF, current = 0, next = 0;
    int seen = 0;
    while (rdu2170::rdu2170_port_lock(&lport, &current, &next)) {
      ++seen;
      if (!rdu2170::rdu2170_port_unlock(lport, &current, &next)) break;
    }
    benchmark::DoNotOptimize(seen);
  }
}
BENCHMARK(BM_Rdu2170Walk10);

void BM_Rdu2170LockPairs11(benchmark::State& state) {
  rdu2170_bench_ports();
  for (auto _ : state) {
    lock_comm_port_list(rdu2170::rdu_cpl_hdl);
    for (WORD port = 1; port <= 10; ++port) {
      lockw_logical_port(rdu2170::RDU2170_MODEL, port);
      unlockw_logical_port(rdu2170::RDU2170_MODEL, port);
    }
    unlock_comm_port_list(rdu2170::rdu_cpl_hdl);
  }
}
BENCHMARK(BM_Rdu2170LockPairs11);

// Ten steps along comm_port_list in the queue pool, each under the pool's gate: what a
// walk costs beyond its lock pairs when it reads each port from the list's nodes.
void BM_Rdu2170ListSteps10(benchmark::State& state) {
  rdu2170_bench_ports();
  for (auto _ : state) {
    int seen = 0;
    for (WORD node = rdu2170::comm_port_list.start; node != 0xFFFF;) {
      WORD port = 0xFFFF;
      node = queue_forward(&port, node);
      seen += port;
    }
    benchmark::DoNotOptimize(seen);
  }
}
BENCHMARK(BM_Rdu2170ListSteps10);

}  // namespace
