// libFuzzer target of the Avenue frame driver's receiver. The first byte picks the
// request in flight (frame type, expected answer, request channel); the rest, at most
// 4 KiB, is a script of events on one port: received bytes through avenue_intpt (the
// serial device seam plays them), now and then a selector byte that steps the
// executive's tick past the receiver's 20 ms gap, puts a new request in flight, or
// lets the task's receive processing take the handed-over frames (presence of a few
// chassis records, control values and texts against their channels). After every
// event the ring positions, the receiver's state and the slots stay within bounds.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "comm/serial/comasync.h"
#include "drivers/multiviewer/avenue.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "router/fuzz/router_fuzz_start.h"
#include "support/serial_script.h"

namespace {

constexpr WORD kAvenueFuzzPort = 4;
constexpr size_t kAvenueFuzzMaxInput = 4096;
constexpr WORD kAvenueFuzzCmds[] = {2, 5, 21, 0x115, 39, 41};
DWORD avenue_fuzz_now = 0;
DWORD avenue_fuzz_tick() { return avenue_fuzz_now; }

using qmxtest::serial_script::take;

void avenue_fuzz_check(const tag_avenue_ctrl& p, const tag_avenue_comm_ctrl& k) {
  if (k._rx_get >= AVENUE_RX_SLOTS || k._rx_put >= AVENUE_RX_SLOTS || k._rx_put2 >= AVENUE_RX_SLOTS) abort();
  if (k._rx_state > 9) abort();
  for (const AVENUE_RXBUFFER& b : p.rxbuffer)
    if (b.bytecount > AVENUE_BUFFER_SIZE) abort();
  if (p.rx_scratch.bytecount > AVENUE_BUFFER_SIZE) abort();
}

// Chassis 0-3 initialised, slots 0 and 1 of each in use, no channel bound.
void avenue_fuzz_chassis(tag_avenue_ctrl& p) {
  p.chassis_object_type.reset(new AVENUE_CHASSIS_REC[AVENUE_CHASSIS]());
  for (WORD a = 0; a < 4; ++a) {
    p.avenue_chassis_bitmap.set(a);
    AVENUE_CHASSIS_REC& c = p.chassis_object_type[a];
    for (AVENUE_MODULE& m : c.module) {
      for (AVENUE_CHANNEL& ch : m.channel) {
        ch.statdev_index = SDVIDX_NULL;
        ch.qloc = AVENUE_NO_NODE;
        ch.tallyA_status = ch.tallyA_colour = ch.tallyB_status = ch.tallyB_colour = ch.text_colour = AVENUE_UNSET;
      }
      m.qloc = AVENUE_NO_NODE;
      m.use_bitmap = 0;
    }
    c.qloc = AVENUE_NO_NODE;
    c.use_bitmap = 0b11;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  qmxtest::serial_script::open_line(kAvenueFuzzPort);
  exec_timer_tick = avenue_fuzz_tick;
  multiviewer_time.duration = [](DWORD) -> DWORD { return 1; };
  avenue_init();
  avenueporttop = AVENUE_PORTS - 1;
  avenue_port_index[kAvenueFuzzPort] = 0;
  avenue_ctrl[0].logical_port = kAvenueFuzzPort;
  avenue_fuzz_chassis(avenue_ctrl[0]);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kAvenueFuzzMaxInput) return 0;
  tag_avenue_ctrl& p = avenue_ctrl[0];
  tag_avenue_comm_ctrl& k = avenue_comm_ctrl[kAvenueFuzzPort];
  k._rx_get = k._rx_put = k._rx_put2 = 0;
  k._rx_state = 0;
  k.rx_discard = false;
  const uint8_t selector = data[0];
  p.tx_type = static_cast<WORD>(1 + (selector & 1));
  p.tx_cmd = kAvenueFuzzCmds[(selector >> 1) % 6];
  const BYTE channel = static_cast<BYTE>((selector >> 4) % 6);
  async_workspace[kAvenueFuzzPort]._tx_handle = channel == 5 ? AVENUE_NO_CHANNEL : channel;
  k._tx_state = AVENUE_TX_SENT;
  qmxtest::serial_script::start(data + 1, size - 1);
  while (qmxtest::serial_script::more()) {
    const uint8_t op = take();
    if (op == 0xFE) {
      avenue_fuzz_now += 1u + take() % 40u;
    } else if (op == 0xFD) {
      avenue_message_check(kAvenueFuzzPort);
    } else if (op == 0xFC) {
      k._tx_state = AVENUE_TX_SENT;
    } else {
      // The selector byte is itself the first received byte.
      --qmxtest::serial_script::next_byte;
      avenue_intpt(kAvenueFuzzPort, AE_RECEIVE, nullptr);
    }
    avenue_fuzz_check(p, k);
  }
  avenue_message_check(kAvenueFuzzPort);
  avenue_fuzz_check(p, k);
  return 0;
}
