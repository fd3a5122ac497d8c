// Bench support: the router programs' start for the router benchmarks (core, stores,
// router pools, the Router), and the routers made by a benchmark destroyed at exit.
#pragma once

#include <cstdlib>

#include "memory/array.h"
#include "memory/memmap.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/router.h"
#include "router/routerio.h"

inline void bench_routers_start() {
  router_fuzz_start();  // the router programs' start: core, stores, router pools
  router_init();
}

inline void bench_routers_destroy_at_exit() {
  std::atexit([] {
    for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
  });
}
