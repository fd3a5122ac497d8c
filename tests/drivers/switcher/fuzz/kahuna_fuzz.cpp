// libFuzzer target of the Kahuna reader's receive path: random bytes in random chunks
// through the byte machine, learning, validation, the decoders and the name tables,
// on a record bound to router "SW" without port or task. The input is a list of steps,
// each a control byte and a length byte followed by that many bytes (cut at the
// input's end):
//   control bit 0: the chunk filled the receive buffer (thrown away);
//   control bit 1: a receive turn without data (time-out) instead of a chunk;
//   control bits 2-7: seconds that pass before the step (on the executive's tick), so
//   learning (15 s), losses (60 s) and silence (10 s) are all reached.
// The link state starts afresh for every input. Checked after every step: the byte
// machine in one of its states, the counts and the learnt set consistent, every
// table's three buffer indices a permutation of 0-2 and its byte count in range.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/serial/comasync.h"
#include "drivers/switcher/kahuna.h"
#include "exec/exec.h"
#include "memory/array.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/routerio.h"
#include "tally/signals.h"
#include "tally/variable.h"

namespace {

constexpr size_t kMaxInput = 8192;
constexpr LPORT kPort = 5;
MEMIDX router = 0xFFFF;
WORD record = KAHUNA_PORTS;
DWORD fuzz_tick = 1;

DWORD fuzz_tick_read() { return fuzz_tick; }

void check(bool ok) {
  if (!ok) abort();
}

void check_state() {
  const KAHUNA_PORT& p = kahuna_port[record];
  check(p.rx_state <= KRX_MARKER_REPEAT);
  check(p.table_count_sts <= KAHUNA_STATUS_TABLES);
  check((p.expected_table & ~0x7FFu) == 0);
  check(p.no_status_table == std::popcount(static_cast<unsigned>(p.expected_table)));
  check(p.startup_timeout >= 0 && p.startup_timeout <= KAHUNA_LEARN_MS);
  for (const KAHUNA_TABLE& t : p.table_ctrl) {
    check(t.buffer <= 2 && t.new_ <= 2 && t.old <= 2);
    check(t.buffer != t.new_ && t.new_ != t.old && t.buffer != t.old);
    check(t.bytes_received <= t.bytes_expected);
  }
}

void restart_link() {
  KAHUNA_PORT& p = kahuna_port[record];
  p.rx_state = KRX_IDLE;
  p.timer_startup = TRUE;
  p.startup_timeout = 0;
  p.expected_table = 0;
  p.no_status_table = 0;
  p.comm_timeout = KAHUNA_SILENCE_MS;
  invalidate_tables(record);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  variable_init();
  serial_enable = FALSE;
  router_init();
  signal_init();
  get_router_index("SW", &router);
  exec_timer_tick = fuzz_tick_read;
  kahuna_init();
  record = switcher_frame_attach(kahuna_frame, kPort, router);
  if (record >= KAHUNA_PORTS) abort();
  std::atexit([] {
    for (WORD i = 0; array_scan2(atp_router, &i); ++i) router_destroy(i);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  restart_link();
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t control = data[at];
    size_t length = data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    kahuna_turn_start(kPort);
    fuzz_tick += static_cast<DWORD>(control >> 2) * 1000u;
    if (control & 2) {
      kahuna_receive_timeout(kPort);
    } else {
      kahuna_chunk(kPort, data + at, static_cast<WORD>(length), (control & 1) ? TRUE : FALSE);
      at += length;
    }
    check_state();
  }
  return 0;
}
