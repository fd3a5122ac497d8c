// Checks the TCP router fuzz programs make after every chunk: the ring's positions
// stay inside it and agree with each other. A failed check aborts (libFuzzer keeps the
// input).
#pragma once

#include <cstdlib>

#include "drivers/iprouter/iprframe.h"

inline void fuzz_check(bool ok) {
  if (!ok) abort();
}

inline void fuzz_check_ring(const IPR_PORT& p) {
  const IPR_RXBUF& r = p.rx_ctrl;
  fuzz_check(r.size == p.owner->driver->ring_size);
  fuzz_check(r.put < r.size && r.get1 < r.size);
  fuzz_check(r.bytes_in_buffer <= r.size);
  fuzz_check(r.get2 <= r.bytes_in_buffer);
  fuzz_check(r.put == ((r.get1 + r.bytes_in_buffer) & (r.size - 1u)));
}
