// libFuzzer target of the 5312 application messages: arbitrary messages into
// dio5312com_rx_process from a set-up box (device base 64, 64 points) and a virtual
// device, each handed over on a heap copy of exactly its length so that ASan catches a
// read past it. Replies land in the transport's queue (no socket); the groups outside
// the devices' stay untouched.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "comm/comled.h"
#include "gpi/dio5312.h"
#include "gpi/dio5312_internal.h"
#include "gpi/dio5312com.h"
#include "gpi/dio5312udp.h"
#include "gpi/gpi_hooks.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "support/unit_root.h"

namespace {
WORD model_of(SDVIDX s) { return s == 2 ? 127 : 116; }
void info_of(SDVIDX s, STATDEV_INFO which, void* out) {
  if (which == 21) {
    *static_cast<DWORD*>(out) = 0x0A000001u + s;
    return;
  }
  *static_cast<WORD*>(out) = which == 0 ? 64 : which == 1 ? (s == 2 ? 512 : 64) : 0;
}
WORD name_of(char* name, WORD size, SDVIDX s) { return static_cast<WORD>(snprintf(name, size, "DEV%u", s)); }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static qmxtest::TempDir root;
  error_fatal = FALSE;
  if (!qmxtest::start_debug_on_root(root.path())) abort();
  rws_module_init();
  comled_reset();
  gpi_hooks.statdev_get_model = model_of;
  gpi_hooks.statdev_get_info = info_of;
  gpi_hooks.statdev_get_name = name_of;
  dio5312_init();
  dio5312com_port_ctrl[0].tables = TRUE;
  const DWORD entry = (13u << 16) | 1024u;
  dio5312_inputs_setup(1, &entry);
  if (!dio5312_device_setup(1, FALSE) || !dio5312_device_setup(2, FALSE)) abort();
  debug_output_enable = FALSE;
  error_report_level = RPT_FATAL + 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 300) return 0;
  const WORD slot = data[0] & 1;  // the box or the virtual device
  const size_t length = size - 1;
  auto message = std::make_unique<BYTE[]>(length == 0 ? 1 : length);
  if (length) memcpy(message.get(), data + 1, length);
  dio5312com_rx_process(0, slot, message.get(), static_cast<WORD>(length));
  // Nothing outside the two devices' groups (box 8-15, virtual 64 on) was touched.
  for (WORD g = 0; g < 8; g++)
    if (dio5312_port_ctrl[0].group[g].input_status[0] != 0) abort();
  // Keep the transmit queues from filling, so replies are built on every run.
  for (WORD n = 0; n < 2; n++) {
    DIO5312UDP_DEVICE& d = dio5312udp_port_ctrl[0].device_ctrl[n];
    d.tx_get = d.tx_put;
  }
  return 0;
}
