// libFuzzer target of the Kalypso reader's receive path: random bytes in random chunks
// through the byte machine, cycle validation, the decoders (the EX loop signals
// included) and the name tables, on a record bound to router "SW" without port or
// task, with the unit turning standby and active at random. The input is a list of
// steps, each a control byte and a length byte followed by that many bytes (cut at the
// input's end):
//   control bit 0: the chunk filled the receive buffer (dropped);
//   control bit 1: the unit is standby for this chunk;
//   control bit 2: the read ended with the time-out code alone instead of a chunk;
//   control bit 3: the defeat flag of the EX channels is set for this step.
// The link state starts afresh for every input. Checked after every step: the byte
// machine in one of its states, the count within the thirteen status tables, every
// table's three buffer indices a permutation of 0-2 and its byte count in range, and
// the machine idle after a dropped chunk.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/serial/comasync.h"
#include "drivers/switcher/kalypso.h"
#include "drivers/switcher/switcher_hooks.h"
#include "exec/exec.h"
#include "memory/array.h"
#include "platform/dbgout.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/routerio.h"
#include "tally/signals.h"
#include "tally/variable.h"

namespace {

constexpr size_t kMaxInput = 8192;
constexpr LPORT kPort = 5;
MEMIDX router = 0xFFFF;
WORD record = KALYPSO_PORTS;
bool active = true;

void check(bool ok) {
  if (!ok) abort();
}

void check_state() {
  const KALYPSO_PORT& p = kalypso_port[record];
  check(p.rx_state <= KLRX_SKIP);
  check(p.table_count_sts <= KALYPSO_STATUS_TABLES);
  check(p.rx_skip <= KALYPSO_SKIP_BYTES);
  for (const KALYPSO_TABLE& t : p.table_ctrl) {
    check(t.buffer <= 2 && t.new_ <= 2 && t.old <= 2);
    check(t.buffer != t.new_ && t.new_ != t.old && t.buffer != t.old);
    check(t.bytes_received <= t.bytes_expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  variable_init();
  serial_enable = FALSE;
  router_init();
  signal_init();
  get_router_index("SW", &router);
  switcher_hooks.xover_local_active = [](WORD) -> BOOL { return active ? TRUE : FALSE; };
  kalypso_init();
  record = switcher_frame_attach(kalypso_frame, kPort, router);
  if (record >= KALYPSO_PORTS) abort();
  std::atexit([] {
    for (WORD i = 0; array_scan2(atp_router, &i); ++i) router_destroy(i);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  kalypso_read_end(kPort, ASYNC_TIMEOUT);
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t control = data[at];
    size_t length = data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    active = !(control & 2);
    debug_flag[KALYPSO_DEBUG_FLAG_EXDVE] = (control & 8) ? TRUE : FALSE;
    if (control & 4) {
      kalypso_read_end(kPort, ASYNC_TIMEOUT);
      check(kalypso_port[record].rx_state == KLRX_IDLE);
    } else {
      const BOOL full = (control & 1) ? TRUE : FALSE;
      kalypso_chunk(kPort, data + at, static_cast<WORD>(length), full);
      if (full || !active) check(kalypso_port[record].rx_state == KLRX_IDLE);
      at += length;
    }
    check_state();
  }
  debug_flag[KALYPSO_DEBUG_FLAG_EXDVE] = FALSE;
  return 0;
}
