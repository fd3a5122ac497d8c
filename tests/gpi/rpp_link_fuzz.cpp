// libFuzzer target of the RPP bus link: the input is a script of events through
// rpp_interrupt on a bus with a panel and a Line 21 decoder set up: transmit-ready
// events, received bytes (with reception on and off), passes of rpp_process, memory
// requests, and arbitrary completed reads filed into the Line 21 store. The serial
// device is the layer's seam: received bytes come from the script, sent bytes are
// dropped. After every event the control block's positions stay within its buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gpi/rpp/rpp.h"
#include "gpi/zovir.h"
#include "support/child_process.h"
#include "support/serial_script.h"

namespace {

constexpr WORD kLport = 4;
constexpr WORD kBus = 1;

using qmxtest::serial_script::take;

void check(const RPP_PORT_CTRL& p) {
  if (p.out_index > RPP_OUT_DATA_SIZE || p.out_count > RPP_OUT_DATA_SIZE) abort();
  if (p.in_index > 8) abort();
  if (p.mt_data == p.read_buffer && p.mt_index > RPP_READ_BUFFER_SIZE) abort();
  if (p.output_tx_get >= RPP_RING_SLOTS || p.memory_tx_get >= RPP_RING_SLOTS) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qmxtest::serial_script::open_line(kLport);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2000) return 0;
  zovir_records_init();
  rpp_init();
  zovir_lport[kLport].port_idx = kBus;
  zovir_port_ctrl[kBus].logical_port = kLport;
  zovir_port_ctrl[kBus].devctrl[2].serial_no = 1234567;
  rpp_device_setup(kBus, 2);
  rpp_device_setup(kBus, 5);
  RPP_PORT_CTRL& p = rpp_port_ctrl[kBus];
  // Both devices assigned and active: a panel at 2, a decoder at 5.
  p.device_id_assign_flag[2] = p.device_id_assign_flag[5] = TRUE;
  p.device_active[2] = p.device_active[5] = TRUE;
  p.device_ctrl[2].input_state[7] = RPP_TYPE_PANEL_41;
  p.device_ctrl[5].input_state[7] = RPP_TYPE_LN21;
  rpp_process(kBus);
  qmxtest::serial_script::start(data, size);
  while (qmxtest::serial_script::more()) {
    const uint8_t op = take();
    switch (op % 8) {
      case 0:
      case 1:
        rpp_interrupt(kLport, AE_TX_READY, nullptr);
        break;
      case 2:
      case 3:
        rpp_interrupt(kLport, AE_RECEIVE, nullptr);
        break;
      case 4:
        rpp_interrupt(kLport, AE_LINE, nullptr);
        break;
      case 5:
        if (op & 0x80) p.n_count = 15;  // the transmit timer ran out
        rpp_process(kBus);
        break;
      case 6: {
        const DWORD location = static_cast<DWORD>(take()) << 8 | take();
        rpp_refresh_memory_read(kBus, 5, location, take());
        break;
      }
      default: {
        // An arbitrary completed read filed into the store.
        rpp_link_lock(kBus);
        p.mt_address = static_cast<DWORD>(take()) << 8 | take();
        p.mt_length = take();
        p.mt_nvm = 0;
        for (WORD i = 0; i < p.mt_length && i < RPP_READ_BUFFER_SIZE; ++i) p.read_buffer[i] = take();
        rpp_ln21_process_rx_data(kBus, 5);
        rpp_link_unlock(kBus);
        char text[64];
        rpp_memory_read(kBus, 5, text, sizeof text, p.mt_address, take(), static_cast<WORD>(op >> 6));
        if (strnlen(text, sizeof text) == sizeof text) abort();
        break;
      }
    }
    check(p);
  }
  return 0;
}
