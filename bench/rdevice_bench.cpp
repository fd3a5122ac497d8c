// Remote-device crosspoint bodies on a 256-output router: a two-input "DO" received
// (alternating between two input pairs, so each one changes the crosspoint, and the
// same body again, which changes nothing) and the "DO" built for an output with two
// inputs selected. Goal: each under 5 us.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "exec/exec.h"
#include "exec/exec_standins.h"
#include "exec/thread.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "net/rdevice.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queuebmx.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "support/child_process.h"
#include "support/unit_root.h"
#include "tally/variable.h"

namespace {

// Times receiving and building crosspoint bodies against one router with 256 outputs and 256
// inputs. start() sets up the modules and the router once, and stores the indexes so that position
// n belongs to "O" or "I" plus n in three digits. The receive benchmarks pass names inside a body
// to routput_rx_process; the build benchmark uses the stored indexes, so start() must run first.
// Router state is shared, but each benchmark works on an output of its own.
MEMIDX router_index = 0xFFFF;
std::vector<MEMIDX> outputs, inputs;

void start() {
  static bool started = [] {
    // Static, so the directory object outlives this lambda and lasts until the process ends.
    static qmxtest::TempDir dir;
    qmxtest::start_debug_on_root(dir.path());
    exec_init1();
    exec_init2();  // task numbers (the router's output control takes one)
    main_task_thread = FindCurrentThreadId();
    queueBMX_init();
    hobject_init();
    pgm_memory_init();
    error_fatal = FALSE;
    my_interface_no = 3;
    debug_output_enable = FALSE;
    router_init();
    variable_init();
    std::atexit([] {
      for (WORD r = 0; array_scan2(atp_router, &r); ++r) router_destroy(r);
    });
    get_router_index("VID", &router_index);
    for (int n = 0; n < 256; ++n) {
      char name[16];
      MySnprintf(name, sizeof name, "O%03d", n);
      outputs.push_back(find_router_output(router_index, name, TRUE, FALSE));
      MySnprintf(name, sizeof name, "I%03d", n);
      inputs.push_back(find_router_input(router_index, name, TRUE, FALSE));
    }
    return true;
  }();
  (void)started;
}

// The zero bytes are appended as single characters, because a C string stops at the first one.
// body("O128", "I001", "I002") is 24 bytes long, final zero included, so callers must pass size()
// as the length.
std::string body(const char* output, const char* in1, const char* in2) {
  return std::string("DO002VID") + '\0' + output + '\0' + in1 + '\0' + in2 + '\0';
}

void BM_ReceiveTwoInputReportChanging(benchmark::State& state) {
  start();
  // The pairs share no input, so each body replaces both inputs of the one before.
  const std::string a = body("O128", "I001", "I002"), b = body("O128", "I003", "I004");
  bool flip = false;
  for (auto _ : state) {
    const std::string& m = flip ? a : b;
    flip = !flip;
    benchmark::DoNotOptimize(routput_rx_process(m.data(), static_cast<WORD>(m.size())));
  }
}
BENCHMARK(BM_ReceiveTwoInputReportChanging);

void BM_ReceiveTwoInputReportUnchanged(benchmark::State& state) {
  start();
  const std::string a = body("O200", "I010", "I011");
  // Sent once untimed, so that even the first timed pass finds these inputs already selected.
  routput_rx_process(a.data(), static_cast<WORD>(a.size()));
  for (auto _ : state) benchmark::DoNotOptimize(routput_rx_process(a.data(), static_cast<WORD>(a.size())));
}
BENCHMARK(BM_ReceiveTwoInputReportUnchanged);

void BM_BuildTwoInputReport(benchmark::State& state) {
  start();
  // Selects I020 and then I021 on O007 before timing; the loop only reads this state into the
  // buffer.
  _router_xpt_update(router_index, outputs[7], inputs[20], TRUE, TRUE, FALSE, __FILE__, __LINE__);
  _router_xpt_update(router_index, outputs[7], inputs[21], TRUE, TRUE, FALSE, __FILE__, __LINE__);
  char buffer[330];
  for (auto _ : state) benchmark::DoNotOptimize(routput_remote_update(outputs[7], buffer, sizeof buffer));
}
BENCHMARK(BM_BuildTwoInputReport);

}  // namespace
