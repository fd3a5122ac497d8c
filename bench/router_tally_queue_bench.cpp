// Tally-object queues of router outputs, as the tally engine uses them: the
// membership test plus a registration with 1, 10 and 100 objects already queued; a
// shift and a full walk of 100 dependants; a changed crosspoint report followed by
// the shift and walk of its output with 10 dependants. Only the measured steps are
// timed (manual time); refilling the queues between iterations is not.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "exec/exec.h"
#include "exec/exec_standins.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "memory/nametbl.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queuebmx.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/routerio_tally.h"
#include "router/rxpt.h"
#include "support/child_process.h"
#include "support/unit_root.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Setup {
  MEMIDX router = 0xFFFF;
  MEMIDX output = 0xFFFF;
  MEMIDX inputs[2] = {0xFFFF, 0xFFFF};
};

const Setup& setup() {
  static const Setup made = [] {
    static qmxtest::TempDir dir;
    qmxtest::start_debug_on_root(dir.path());
    exec_init1();
    queueBMX_init();
    hobject_init();
    pgm_memory_init();
    error_fatal = FALSE;
    my_interface_no = 3;
    debug_output_enable = FALSE;
    router_init();
    std::atexit([] {
      for (WORD r = 0; array_scan2(atp_router, &r); ++r) router_destroy(r);
    });
    Setup s;
    get_router_index("TQ", &s.router);
    s.output = create_router_output(s.router, "OUT", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    s.inputs[0] = create_router_input(s.router, "A", 1, CM_CREATE_NEW, 0xFFFF);
    s.inputs[1] = create_router_input(s.router, "B", 1, CM_CREATE_NEW, 0xFFFF);
    return s;
  }();
  return made;
}

// Empties both queues of the output and registers `count` objects.
void refill(MEMIDX output, int count) {
  router_output_tally_queue_shift(output);
  router_output_tally_queue_shift(output);
  for (int k = 0; k < count; ++k) router_output_tally_queue(output, static_cast<DEVIDX>(k), TOOBJ_UMD);
}

// The engine's walk: every entry of the iteration queue.
int walk(MEMIDX output) {
  int n = 0;
  WORD q = 0xFFFF;
  do {
    WORD next = 0xFFFF;
    DEVIDX index = 0;
    TALLY_OBJECT_TYPE type = 0;
    if (!router_output_tally_iterate_next(output, q, &next, &index, &type)) break;
    benchmark::DoNotOptimize(index);
    ++n;
    q = next;
  } while (q != 0xFFFF);
  return n;
}

void BM_MembershipAndRegister(benchmark::State& state) {
  const MEMIDX output = setup().output;
  const int queued = static_cast<int>(state.range(0));
  for (auto _ : state) {
    refill(output, queued);
    const auto t0 = Clock::now();
    const DEVIDX object = 0x10000;  // not queued: the search runs the whole queue
    if (!router_output_tally_object_queued(output, object, TOOBJ_UMD))
      router_output_tally_queue(output, object, TOOBJ_UMD);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  refill(output, 0);
}

void BM_ShiftAndWalk100(benchmark::State& state) {
  const MEMIDX output = setup().output;
  for (auto _ : state) {
    refill(output, 100);
    const auto t0 = Clock::now();
    router_output_tally_queue_shift(output);
    const int n = walk(output);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (n != 100) state.SkipWithError("walk lost entries");
  }
  state.SetItemsProcessed(state.iterations() * 100);
  refill(output, 0);
}

void BM_ChangedReportShiftWalk10(benchmark::State& state) {
  const Setup& s = setup();
  long n = 0;
  for (auto _ : state) {
    refill(s.output, 10);
    const MEMIDX input = s.inputs[n++ & 1];
    const auto t0 = Clock::now();
    const BOOL changed = _router_write_inputs(s.router, s.output, TRUE, FALSE, 1, &input, __FILE__, __LINE__);
    router_output_tally_queue_shift(s.output);
    const int walked = walk(s.output);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (n > 1 && (!changed || walked != 10)) state.SkipWithError("no change handed on");
  }
  refill(s.output, 0);
}

}  // namespace

BENCHMARK(BM_MembershipAndRegister)->Arg(1)->Arg(10)->Arg(100)->UseManualTime();
BENCHMARK(BM_ShiftAndWalk100)->UseManualTime();
BENCHMARK(BM_ChangedReportShiftWalk10)->UseManualTime();
