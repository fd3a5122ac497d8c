// Bench support for the IP router drivers' receive paths: the router programs' start
// (once) and feeding a port record's ring in 1,460-byte reads (one TCP segment each).
#pragma once

#include <algorithm>
#include <string>

#include "router_bench_start.h"
#include "drivers/iprouter/iprframe.h"

inline void ipr_bench_start() {
  static const bool started = [] {
    bench_routers_start();
    bench_routers_destroy_at_exit();
    return true;
  }();
  (void)started;
}

inline void ipr_bench_feed(IPR_PORT& p, const std::string& text) {
  constexpr size_t kRead = 1460;
  for (size_t at = 0; at < text.size(); at += kRead) {
    const size_t n = std::min(kRead, text.size() - at);
    iprframe_feed(p, text.data() + at, static_cast<UINT>(n));
  }
}
