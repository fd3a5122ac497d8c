// libFuzzer target of the Kayenne reader's receive path: random bytes in random reads
// through the sliding header search, set validation, the ME, EX, SS and OP decoders and
// the name tables, on a record bound to router "SW" without port or task. The input is
// a list of steps, each a control byte and a length byte followed by that many bytes
// (cut at the input's end). Control bits: 0x01 the read filled the buffer (dropped),
// 0x02 the unit is standby for this read, 0x04 the cycle ends after it with the
// time-out code alone, 0x08 with the silent-line code, 0x10 the clock moves 200 ms.
// The link starts afresh for every input. Checked after every step: the search in one
// of its states, the count within the thirteen status tables, every table's three
// buffer indices a permutation of 0-2 and its byte count in range, and no table open
// after dropped bytes.
#include <cstdint>
#include <cstdlib>

#include "comm/serial/comasync.h"
#include "drivers/switcher/kayenne.h"
#include "drivers/switcher/switcher_hooks.h"
#include "exec/exec.h"
#include "memory/array.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/routerio.h"
#include "tally/signals.h"
#include "tally/variable.h"

namespace {

constexpr size_t kayenne_fuzz_max_input = 8192;
constexpr LPORT kayenne_fuzz_port = 5;
MEMIDX kayenne_fuzz_router = 0xFFFF;
WORD kayenne_fuzz_record = KAYENNE_PORTS;
bool kayenne_fuzz_active = true;
DWORD kayenne_fuzz_now = 1000;

void kayenne_fuzz_check(bool ok) {
  if (!ok) abort();
}

void kayenne_fuzz_check_state(bool dropped) {
  const KAYENNE_PORT& p = kayenne_port[kayenne_fuzz_record];
  kayenne_fuzz_check(p.rx_state == KYRX_HUNTING || p.rx_state == KYRX_IN_TABLE);
  kayenne_fuzz_check(!dropped || p.rx_state == KYRX_HUNTING);
  kayenne_fuzz_check(p.table_count_sts <= KAYENNE_STATUS_TABLES);
  for (const KAYENNE_TABLE& t : p.table_ctrl) {
    kayenne_fuzz_check(t.buffer <= 2 && t.new_ <= 2 && t.old <= 2);
    kayenne_fuzz_check(t.buffer != t.new_ && t.new_ != t.old && t.buffer != t.old);
    kayenne_fuzz_check(t.bytes_received <= t.bytes_expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  variable_init();
  serial_enable = FALSE;
  router_init();
  signal_init();
  get_router_index("SW", &kayenne_fuzz_router);
  switcher_hooks.xover_local_active = [](WORD) -> BOOL { return kayenne_fuzz_active ? TRUE : FALSE; };
  exec_timer_tick = [] { return kayenne_fuzz_now; };
  kayenne_init();
  kayenne_fuzz_record = switcher_frame_attach(kayenne_frame, kayenne_fuzz_port, kayenne_fuzz_router);
  if (kayenne_fuzz_record >= KAYENNE_PORTS) abort();
  std::atexit([] {
    for (WORD i = 0; array_scan2(atp_router, &i); ++i) router_destroy(i);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kayenne_fuzz_max_input) return 0;
  kayenne_cycle_end(kayenne_fuzz_port, ASYNC_TIMEOUT);
  for (size_t at = 0; at + 2 <= size;) {
    const uint8_t control = data[at];
    const size_t length = data[at + 1] < size - at - 2 ? data[at + 1] : size - at - 2;
    at += 2;
    kayenne_fuzz_active = !(control & 0x02);
    const BOOL full = (control & 0x01) ? TRUE : FALSE;
    kayenne_read(kayenne_fuzz_port, data + at, static_cast<WORD>(length), full);
    at += length;
    kayenne_fuzz_check_state(full || !kayenne_fuzz_active);
    if (control & 0x10) kayenne_fuzz_now += 200;
    if (control & 0x04) kayenne_cycle_end(kayenne_fuzz_port, ASYNC_TIMEOUT);
    if (control & 0x08) kayenne_cycle_end(kayenne_fuzz_port, static_cast<COMERR>(ASYNC_TIMEOUT | ASYNC_NOTHING_RECEIVED));
    kayenne_fuzz_check_state(false);
  }
  return 0;
}
