// Clean-up the TCP router fuzz programs share: the routers made at the start live for
// the whole run and are destroyed at exit; the inputs an input's reports made go after
// each input, leaving the router's outputs with nothing selected.
#pragma once

#include <cstdlib>

#include "memory/array.h"
#include "memory/memmap.h"
#include "router/router.h"
#include "router/routerio.h"

inline void fuzz_routers_destroy_at_exit() {
  std::atexit([] {
    for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
  });
}

// Only `router` got inputs from the input just run.
inline void fuzz_router_inputs_destroy(MEMIDX router) {
  for (WORD index = 0; array_scan2(atp_router_input, &index); ++index) router_input_destroy(router, index);
}
