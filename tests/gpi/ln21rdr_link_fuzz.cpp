// libFuzzer target of the Line 21 reader link: the input is a script of events through
// ln21rdr_interrupt on a KML21 port with decoders 5 and 9: transmit-ready events,
// received bytes (with reception on and off), passes of ln21rdr_process, and reads of
// arbitrary ranges. The serial device is the layer's seam: received bytes come from
// the script, sent bytes are dropped. After every event the port block's positions stay
// within its buffers, and no text passes its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gpi/kml21.h"
#include "gpi/ln21rdr.h"
#include "support/child_process.h"
#include "support/serial_script.h"

namespace {

constexpr WORD kLport = 4;
constexpr WORD kPort = 2;

using qmxtest::serial_script::take;

void check(const LN21RDR_PORT_CTRL& p) {
  if (p.out_index > LN21RDR_OUT_DATA || p.out_count > LN21RDR_OUT_DATA) abort();
  if (p.in_index > 8) abort();
  // A read takes at most a whole record: a length byte and 32 data bytes.
  if (p.mt_data == p.read_buffer && (p.mt_index > 33 || p.mt_length > 33)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qmxtest::serial_script::open_line(kLport);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2000) return 0;
  kml21_init();
  kml21_port_by_logical_port[kLport].store(kPort);
  KML21_PORT& k = kml21_port_ctrl[kPort];
  k.devctrl[0].device_id = 5;
  k.devctrl[3].device_id = 9;
  ln21rdr_device_setup(kLport, 0);
  ln21rdr_device_setup(kLport, 3);
  LN21RDR_PORT_CTRL& p = ln21rdr_port_ctrl[kPort];
  // Both decoders known as Line 21 decoders.
  p.device_ctrl[0].input_state[7] = p.device_ctrl[3].input_state[7] = 0x82;
  ln21rdr_process(kLport);
  qmxtest::serial_script::start(data, size);
  while (qmxtest::serial_script::more()) {
    const uint8_t op = take();
    switch (op % 8) {
      case 0:
      case 1:
      case 2:
        ln21rdr_interrupt(kLport, AE_TX_READY, nullptr);
        break;
      case 3:
      case 4:
        ln21rdr_interrupt(kLport, AE_RECEIVE, nullptr);
        break;
      case 5:
        ln21rdr_interrupt(kLport, AE_LINE, nullptr);
        break;
      case 6:
        ln21rdr_process(kLport);
        break;
      default: {
        const DWORD location = static_cast<DWORD>(take()) << 8 | take();
        const WORD length = take();
        ln21rdr_read_memory_data(kLport, (op & 0x80) ? 9 : 5, location, length);
        char text[64];
        std::memset(text, 'x', sizeof text);
        ln21rdr_get_request_data(kPort, (op & 0x80) ? 3 : 0, text, sizeof text, location, length,
                                 static_cast<WORD>((op >> 4) & 3));
        if (strnlen(text, sizeof text) == sizeof text) abort();
        break;
      }
    }
    check(p);
  }
  ln21rdr_device_remove(kLport, 0);
  ln21rdr_device_remove(kLport, 3);
  return 0;
}
