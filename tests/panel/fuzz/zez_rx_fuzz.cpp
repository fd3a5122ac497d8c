// libFuzzer target: bytes from the boards into the two receivers. Byte 0 selects the
// receiver (even: the link's frame receiver, odd: the boot-loader receiver) and its
// panel port (bit 1); the rest, at most 4,096 bytes, are received one by one with the
// serial ports off (answers go nowhere). After each input the ring positions must be
// inside their rings and no stored frame longer than its slot.
#include <cstdint>
#include <cstdlib>

#include "comm/serial/comasync.h"
#include "panel/zez_btl.h"
#include "panel/zez_link.h"
#include "panel/zez_port.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "support/unit_root.h"

namespace {

bool setup() {
  char tmpl[] = "/tmp/qmxfzXXXXXX";
  if (!mkdtemp(tmpl)) return false;
  if (!qmxtest::start_core_on_root(tmpl)) return false;
  error_report_level = RPT_FATAL + 1;
  debug_output_enable = FALSE;
  standard_output_enable = FALSE;
  serial_enable = FALSE;
  zez_init();
  return true;
}

void check(WORD port) {
  const ZEZ_PORT& p = zez_control[port];
  const ZEZ_BTL_CTRL& c = uipbtl_control[port];
  if (p._rx_put1 >= ZEZ_RING_SLOTS || p._rx_put2 >= ZEZ_RING_SLOTS || p._rx_put3 >= ZEZ_RING_SLOTS ||
      p._rx_get1 >= ZEZ_RING_SLOTS)
    abort();
  for (const RXBUFFER_ZEZ& slot : p._rx_buffer)
    if (slot.bytecount > ZEZ_MAX_MESSAGE) abort();
  if (p._rx_upcount > static_cast<short>(ZEZ_MAX_MESSAGE)) abort();
  if (c._rx_put1 >= BTL_RING_SIZE || c._rx_put2 >= BTL_RING_SIZE || c._rx_get >= BTL_RING_SIZE) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setup();
  if (!ready || size < 1) return 0;
  if (size > 4097) size = 4097;
  const bool btl = (data[0] & 1) != 0;
  const WORD port = (data[0] >> 1) & 1;
  for (size_t i = 1; i < size; ++i) {
    if (btl)
      uipbtl_rx_interrupt(port, 0, data[i]);
    else
      zez_link_rx_byte(port, data[i], 0);
  }
  check(port);
  return 0;
}
