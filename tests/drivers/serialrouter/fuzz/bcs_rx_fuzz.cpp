// libFuzzer target of the BCS-3000 and Mars serial driver's receive side. The first byte
// selects:
//   0: the bytes, in chunks (sizes drawn from the next two bytes), through the receive
//      handler (framing, XON/XOFF, the ring, sometimes a receive error); after a chunk
//      the complete lines are sometimes read off the ring as the task reads them and
//      the "ZR" lines parsed as status;
//   1: the bytes as one status line after "ZR".
// Checked: ring positions inside the 300-byte ring, every line read at most 30 bytes,
// a status line accepted only with three bus digits, the level masks inside levels 1-7,
// offline counts 0-3.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/serialrouter/bcs3000a.h"
#include "router/fuzz/router_fuzz_start.h"
#include "tally/variable.h"

namespace {

constexpr size_t kMaxInput = 4096;
constexpr LPORT kPort = 5;

BCS_TASK task;

BCS_SWR_CTRL& port() { return bcs3000a_swr_ctrl[kPort]; }

void check(bool ok) {
  if (!ok) abort();
}

void ring_check() {
  const BCS_RX_CTRL& r = task.rx_ctrl;
  check(r.get < BCS_RING_SIZE && r.put < BCS_RING_SIZE && r.cmi < BCS_RING_SIZE);
  check(r.bcs_rx_state >= BCS_WAIT_CR && r.bcs_rx_state <= BCS_RCV_MSG);
}

void parse(const BYTE* line, WORD n) {
  const BOOL ok = process_ZR(line, n, port(), task.bus_ctrl);
  if (ok) check(n >= 6 && line[0] >= '0' && line[0] <= '9' && line[1] >= '0' && line[1] <= '9');
  for (WORD bus : {5, 7, 999}) {
    check((task.bus_ctrl[bus].level_mask & 0x80) == 0);
    check(task.bus_ctrl[bus].offline <= BCS_OFFLINE_MAX);
  }
}

void drain() {
  for (;;) {
    if (task.rx_ctrl.get == task.rx_ctrl.put) return;
    const WORD n = bcs_ring_line(task);
    check(n >= 1 && n <= BCS_LINE_MAX);
    if (n >= 2 && task.msg_buf[0] == 'Z' && task.msg_buf[1] == 'R') parse(task.msg_buf + 2, static_cast<WORD>(n - 2));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  variable_init();
  bcs3000a_init();
  // The port as its task leaves it: tables published, buses of each kind announced.
  BCS_SWR_CTRL& p = port();
  p.device_index = 0xFFFF;
  bcs_task_publish(task, p);
  for (const char* name : {"005[1]", "005[2]", "005", "007[7]", "999", "12A"}) bcs_bus_register(p, name);
  task.bus_ctrl[7].offline = 3;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > kMaxInput) return 0;
  const uint8_t selector = data[0] % 2;
  const uint8_t* bytes = data + 3;
  size_t left = size - 3;
  uint32_t seed = data[1] | (data[2] << 8);
  if (selector == 1) {
    parse(bytes, static_cast<WORD>(left));
    return 0;
  }
  while (left > 0) {
    seed = seed * 1103515245u + 12345u;
    const size_t chunk = std::min<size_t>(left, 1 + (seed >> 16) % 400);
    for (size_t i = 0; i < chunk; ++i) bcs3000ServiceReceiver(port(), bytes[i], ((seed >> 24) & 63) == 0 ? 1 : 0);
    ring_check();
    if ((seed >> 8) & 3) drain();
    bytes += chunk;
    left -= chunk;
  }
  drain();
  // A paused transmitter is not the receive side's concern here.
  task.tx_ctrl.xoff_rcvd = FALSE;
  return 0;
}
