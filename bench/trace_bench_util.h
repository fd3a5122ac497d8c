// Shared by the trace benchmarks: the engine's start for a benchmark program (routers,
// signals, traces and the tally queues, all removed again at exit) and signal chains
// over a ring of routers.
#pragma once

#include <cstdlib>
#include <string>

#include "exec/exec.h"
#include "memory/array.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "tally/signals.h"
#include "tally/tally_stub.h"
#include "tally/tallyque.h"
#include "tally/trace.h"

inline void trace_bench_start() {
  debug_init();
  tallystub::engine_ready();
  exec_init1();
  exec_init2();
  error_fatal = FALSE;
  error_report_level = 0;
  scr_init(0);
  router_init();
  signal_init();
  trace_init();
  tally_queue_init();
  std::atexit([] {
    tally_queue_init();
    for (WORD s = 0; array_scan2(atp_signal, &s); ++s) signal_remove(s);
    for (WORD r = 0; array_scan2(atp_router, &r); ++r) router_destroy(r);
  });
}

// The router <prefix><r>, made when missing.
inline MEMIDX trace_bench_router(const std::string& prefix, int r) {
  MEMIDX index = WORD_NONE;
  get_router_index((prefix + std::to_string(r)).c_str(), &index);
  return index;
}

// A chain of `levels` outputs named <tag>L<level>, level l on router l % routers: each
// level's output selects one input, fed by a signal from the next level's output; the
// last level's input is the origin. The top output is <tag>L0 on router 0.
inline void trace_bench_chain(const std::string& prefix, int routers, int levels, const std::string& tag,
                              OUTPUT_TYPE top_type = OPT_SWITCH) {
  for (int level = levels - 1; level >= 0; --level) {
    const MEMIDX r = trace_bench_router(prefix, level % routers);
    const std::string out = tag + "L" + std::to_string(level), in = out + "I";
    const MEMIDX o = create_router_output(r, out.c_str(), 1, level == 0 ? top_type : OPT_SWITCH, CT_PREDEFINED,
                                          CM_CREATE_NEW, WORD_NONE);
    if (level < levels - 1) {
      const std::string below = tag + "L" + std::to_string(level + 1);
      signal_connect(("S" + out).c_str(), (prefix + std::to_string((level + 1) % routers)).c_str(), below.c_str(), 0,
                     (prefix + std::to_string(level % routers)).c_str(), in.c_str(), 0);
    }
    MEMIDX i = get_router_input_index(r, in.c_str(), 1);
    if (i == WORD_NONE) i = create_router_input(r, in.c_str(), 1, CM_CREATE_NEW, WORD_NONE);
    router_xpt_update(r, o, i, FALSE, TRUE, FALSE);
  }
}
