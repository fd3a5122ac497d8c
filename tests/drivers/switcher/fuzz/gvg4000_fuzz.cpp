// libFuzzer target of the GVG 4000 reader, on a slot bound to router "SW" without port
// or task. The first byte selects:
//   even: the line. The rest is a script of steps, each a step byte, then for a
//     character step the character, read by the handler from the serial device seam:
//       step byte below 0xF0: a received character after a gap of that many ms (0xE0
//         and up: (b - 0xDF) * 1,000 ms) on the area's clock;
//       0xF0-0xF7: a receive error on the line (the seam's read fails);
//       0xF8-0xFB: a task pass after a post; 0xFC-0xFF: a task pass after a time-out.
//   odd: the rest as one table (zero-padded to 256 bytes) with its count byte taken
//     from the second byte and its checksum made right unless the third byte's bit 0
//     says otherwise, decoded by gvg4000a_table_process against the slot's old table.
// Checked after every step: the framing state one of its four, the stored count within
// the buffer, a ready table's checksum record right for the buffer; a decoded table
// with a wrong checksum refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/serial/comasync.h"
#include "drivers/switcher/gvg4000.h"
#include "drivers/switcher/switcher_time.h"
#include "memory/array.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/routerio.h"
#include "support/serial_script.h"
#include "tally/signals.h"
#include "tally/variable.h"

namespace {

constexpr size_t gvg4000_fuzz_max_input = 4096;
constexpr LPORT gvg4000_fuzz_port = 5;
MEMIDX gvg4000_fuzz_router = 0xFFFF;
DWORD gvg4000_fuzz_clock = 1;

DWORD gvg4000_fuzz_now() { return gvg4000_fuzz_clock; }

void gvg4000_fuzz_check(bool ok) {
  if (!ok) abort();
}

WORD gvg4000_fuzz_slot() { return gvg4000a_port_index[gvg4000_fuzz_port]; }

void gvg4000_fuzz_check_state() {
  const WKSPC_ASYNC& w = async_workspace[gvg4000_fuzz_port];
  const WORD state = w._rx_state;
  gvg4000_fuzz_check(state == GVG_RX_IDLE || state == GVG_RX_DATA || state == GVG_RX_CHECKSUM ||
                     state == GVG_RX_READY);
  gvg4000_fuzz_check(w._rx_put <= GVG4000_TABLE_SIZE);
  if (state != GVG_RX_READY) return;
  const GVG4000_CHECKSUM c = _gvg4000a_table_checksum[gvg4000_fuzz_slot()];
  unsigned sum = c.btc;
  for (WORD i = 0; i < c.len; ++i) sum += gvg4000a_rxbuffer[gvg4000_fuzz_slot()][i];
  gvg4000_fuzz_check((sum & 0x7F) == c.cks);
  gvg4000_fuzz_check(c.len + 1u == c.btc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  qmxtest::serial_script::open_line(gvg4000_fuzz_port);
  variable_init();
  router_init();
  signal_init();
  get_router_index("SW", &gvg4000_fuzz_router);
  switcher_time.now_ms = gvg4000_fuzz_now;
  gvg4000a_init();
  if (!gvg4000a_router_setup(gvg4000_fuzz_router) || !gvg4000a_port_attach(gvg4000_fuzz_port, gvg4000_fuzz_router))
    abort();
  std::atexit([] {
    for (WORD i = 0; array_scan2(atp_router, &i); ++i) router_destroy(i);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > gvg4000_fuzz_max_input) return 0;
  using qmxtest::serial_script::take;
  if ((data[0] & 1) == 0) {
    qmxtest::serial_script::start(data + 1, size - 1);
    while (qmxtest::serial_script::more()) {
      const uint8_t step = take();
      if (step < 0xE0) {
        gvg4000_fuzz_clock += step;
        gvg4000a_interrupt(gvg4000_fuzz_port, AE_RECEIVE, nullptr);
      } else if (step < 0xF0) {
        gvg4000_fuzz_clock += static_cast<DWORD>(step - 0xDF) * 1000u;
        gvg4000a_interrupt(gvg4000_fuzz_port, AE_RECEIVE, nullptr);
      } else if (step < 0xF8) {
        // The script spent: the seam's read fails.
        const uint8_t* const end = qmxtest::serial_script::end_byte;
        qmxtest::serial_script::end_byte = qmxtest::serial_script::next_byte;
        gvg4000a_interrupt(gvg4000_fuzz_port, AE_RECEIVE, nullptr);
        qmxtest::serial_script::end_byte = end;
      } else {
        gvg4000a_task_pass(gvg4000_fuzz_port, step < 0xFC ? TRUE : FALSE, GVG4000_WAIT_MS);
      }
      gvg4000_fuzz_check_state();
    }
    return 0;
  }
  const WORD slot = gvg4000_fuzz_slot();
  BYTE* table = _gvg4000a_new_table[slot];
  memset(table, 0, GVG4000_TABLE_SIZE);
  const size_t left = size - 3;
  memcpy(table, data + 3, left < GVG4000_TABLE_SIZE ? left : GVG4000_TABLE_SIZE);
  // The decoder reads the checksum record the line's framing also fills: the line's
  // own record is put back afterwards, so a table the line left ready stays consistent.
  GVG4000_CHECKSUM& c = _gvg4000a_table_checksum[slot];
  const GVG4000_CHECKSUM line_record = c;
  c.btc = data[1];
  c.len = static_cast<BYTE>(data[1] == 0 ? 0 : data[1] - 1);
  unsigned sum = c.btc;
  for (WORD i = 0; i < c.len; ++i) sum += table[i];
  c.cks = static_cast<BYTE>(sum & 0x7F);
  const bool wrong = (data[2] & 1) != 0;
  if (wrong) c.cks = static_cast<BYTE>((c.cks + 1 + (data[2] >> 1) % 127) & 0x7F);
  const BOOL decoded = gvg4000a_table_process(gvg4000_fuzz_port, gvg4000_fuzz_router);
  gvg4000_fuzz_check(wrong ? !decoded : decoded == TRUE);
  if (decoded) {
    memcpy(_gvg4000a_old_table[slot], table, GVG4000_TABLE_SIZE);
    _gvg4000a_old_table_valid[slot] = TRUE;
  }
  c = line_record;
  return 0;
}
