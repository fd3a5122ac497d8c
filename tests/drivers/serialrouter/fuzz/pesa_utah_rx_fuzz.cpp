// libFuzzer target of the Pesa and Utah serial drivers' receive sides. The first byte
// selects:
//   0: Pesa: the bytes, cut into chunks (sizes drawn from the next two bytes), go through
//      the line framing one character at a time, sometimes with a take waiting for its
//      answer; after a chunk the completed slots are sometimes applied (status lines,
//      "UD1" answers) as the task applies them;
//   1: Pesa: the bytes after "PESA:" as the parameter text;
//   2: Utah: the bytes through the receive callback (XON/XOFF, framing, ring) in chunks;
//      after a chunk the complete lines are sometimes read off the ring and the STX
//      lines parsed as status;
//   3: Utah: the bytes after "UTAH:" as the port parameter.
// Checked: Pesa slot positions inside the 4 slots and agreeing with each other, every
// completed slot 1-8,192 bytes ending in CR, the settings inside their ranges; Utah ring
// positions inside the 300-byte ring, the interval 100-4,000 ms.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/serialrouter/pesaa.h"
#include "drivers/serialrouter/utaha.h"
#include "router/fuzz/router_fuzz_start.h"
#include "tally/variable.h"

namespace {

constexpr size_t kMaxInput = 20000;
constexpr LPORT kPesaPort = 4;
constexpr LPORT kUtahPort = 5;

void check(bool ok) {
  if (!ok) abort();
}

PESA_PORT& pesa() { return pesa_port_ctrl[0]; }
SWR_CTRL& utah() { return utaha_swr_ctrl[kUtahPort]; }

void pesa_check() {
  const PESA_PORT& p = pesa();
  check(p._rx_put1 >= 0 && p._rx_put1 < PESA_RX_SLOTS);
  check(p._rx_put2.load() >= 0 && p._rx_put2.load() < PESA_RX_SLOTS);
  check(p._rx_get.load() >= 0 && p._rx_get.load() < PESA_RX_SLOTS);
  check(p._rx_upcount >= 0 && p._rx_upcount <= PESA_BUFFER_SIZE);
  check(p._rx_state >= PRXS_IDLE && p._rx_state <= PRXS_UD1DATA);
  // Between lines no slot is being filled; within one, the slot after the last completed.
  const bool in_line = p._rx_state == PRXS_RECEIVE_STATUS || p._rx_state == PRXS_UD1DATA;
  check(p._rx_put1 == (in_line ? (p._rx_put2.load() + 1) % PESA_RX_SLOTS : p._rx_put2.load()));
}

void pesa_drain() {
  PESA_PORT& p = pesa();
  while (p._rx_get.load() != p._rx_put2.load()) {
    const int slot = (p._rx_get.load() + 1) % PESA_RX_SLOTS;
    p._rx_get = slot;
    const PESA_RXBUFFER& b = p.rx_buf[slot];
    check(b.bytecount >= 1 && b.bytecount <= PESA_BUFFER_SIZE);
    check(b.buffer[b.bytecount - 1] == '\r');
    check(b.type >= P1ESTATUS && b.type <= UD1NOSTATUS);
    pesaa_apply_slot(p, b);
  }
}

void utah_check() {
  const SWR_CTRL& p = utah();
  check(p.rx.get.load() < UTAH_RING_SIZE && p.rx.put.load() < UTAH_RING_SIZE && p.rx.cmi < UTAH_RING_SIZE);
  check(p.rx.utah_rx_state >= WAIT_CR && p.rx.utah_rx_state <= RCV_MSG);
}

void utah_drain() {
  SWR_CTRL& p = utah();
  BYTE line[UTAH_LINE_MAX];
  while (p.rx.get.load() != p.rx.put.load()) {
    WORD n = 0;
    WORD get = p.rx.get.load();
    while (get != p.rx.put.load() && n < UTAH_LINE_MAX) {
      const BYTE c = p.rx.buf[get];
      get = static_cast<WORD>((get + 1) % UTAH_RING_SIZE);
      line[n++] = c;
      if (c == '\r') break;
    }
    p.rx.get = get;
    if (n > 0 && line[0] == 0x02) process_status(line + 1, static_cast<WORD>(n - 1), p);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  variable_init();
  pesa3500a_init();
  // Record 0 serves its port as a set-up leaves it, without a device or a task.
  PESA_PORT& p = pesa();
  pesa_state.top = PESA_RECORDS - 1;
  pesa_state.by_logical_port[kPesaPort] = 0;
  p.core.logical_port = kPesaPort;
  exec_mailbox_setup(&p.core.rx_rdy);
  p.core.ready = TRUE;
  // The Utah port's tables as its task builds them, with buses of each kind.
  utaha_init();
  SWR_CTRL& u = utah();
  u.device_index = 0xFFFF;
  utaha_tables_init(u);
  for (const char* name : {"005[1]", "005[2]", "#007", "$009[3]", "012[x]", "999[8]"}) utaha_bus_register(u, name);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > kMaxInput) return 0;
  const uint8_t selector = data[0] % 4;
  const uint8_t* bytes = data + 3;
  size_t left = size - 3;
  uint32_t seed = data[1] | (data[2] << 8);
  if (selector == 1) {
    std::string text = "PESA:";
    text.append(reinterpret_cast<const char*>(bytes), left);
    pesaa_param_apply(pesa(), text.c_str());
    check(pesaa_tx_time >= 50 && pesaa_tx_time <= 5000);
    check(pesaa_ud1_time >= 50 && pesaa_ud1_time <= pesaa_tx_time);
    check(pesaa_take_timeout >= 250 && pesaa_take_timeout <= 10000);
    check(pesaa_levels >= 0 && pesaa_levels <= PESA_LEVELS_MAX);
    check(pesaa_take_mode == 0 || pesaa_take_mode == 8);
    return 0;
  }
  if (selector == 3) {
    std::string text = "UTAH:";
    text.append(reinterpret_cast<const char*>(bytes), left);
    utah_paramset_fnc(kUtahPort, text.c_str());
    check(utah()._tx_interval >= 100 && utah()._tx_interval <= 4000);
    return 0;
  }
  while (left > 0) {
    seed = seed * 1103515245u + 12345u;
    const size_t chunk = std::min<size_t>(left, 1 + (seed >> 16) % 9000);
    if (selector == 0) {
      // Sometimes a take waits for its answer.
      pesa()._tx_take_timeout = ((seed >> 12) & 7) == 0 ? 1000 : 0;
      for (size_t i = 0; i < chunk; ++i) pesaa_receive(pesa(), bytes[i]);
      pesa_check();
      if ((seed >> 8) & 3) pesa_drain();
    } else {
      for (size_t i = 0; i < chunk; ++i) utah_rcp1ServiceReceiver(utah(), bytes[i], ((seed >> 24) & 63) == 0 ? 1 : 0);
      utah_check();
      if ((seed >> 8) & 3) utah_drain();
    }
    bytes += chunk;
    left -= chunk;
  }
  if (selector == 0) {
    pesa_drain();
    pesa()._tx_take_timeout = 0;
  } else {
    utah_drain();
  }
  return 0;
}
