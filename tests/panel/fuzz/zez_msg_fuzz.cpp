// libFuzzer target: messages from the boards into the two message processors. Byte 0
// selects the processor (bit 0: 0 front panel, 1 changeover board); the rest, at most
// one frame's 256 bytes, is the message. Everything the processors reach outside the
// unit is a recording fake: network layer, unit network, changeover, reboot, shell,
// sleeps, boot loader, and the screen-capture file (kept in memory). Serial ports are
// off. A call of the real reboot, shell or sleep would stop the target.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/serial/comasync.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "exec/exec.h"
#include "panel/zez_btl.h"
#include "panel/zez_link.h"
#include "panel/zez_port.h"
#include "panel/zez_rx.h"
#include "panel/zez_task.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "support/unit_root.h"

namespace {

DWORD captured = 0;

bool setup() {
  char tmpl[] = "/tmp/qmxfzXXXXXX";
  if (!mkdtemp(tmpl)) return false;
  if (!qmxtest::start_core_on_root(tmpl)) return false;
  error_report_level = RPT_FATAL + 1;
  debug_output_enable = FALSE;
  standard_output_enable = FALSE;
  serial_enable = FALSE;
  lttng_report_enable = TRUE;
  zez_init();
  ZEZ_TASK_OPS& ops = zez_task_ops;
  ops.vidiru_node_getlist = [](ZEZ_IDIP*, BOOL) -> WORD { return 0; };
  ops._vidiru_port_lock = [](int) {};
  ops._vidiru_port_unlock = [](int) {};
  ops.vidiru_node_write_queue = [](WORD, DWORD, BOOL) -> BOOL { return TRUE; };
  ops.vidiru_node_write_execute = [] {};
  ops.comm_tcpip_set_netaddress = [](WORD row) {
    if (row >= 4) abort();
    return 0;
  };
  ops.comtcpip_get_system_gateway_local = [](const DWORD (*table)[5], DWORD gateway) -> WORD {
    for (WORD r = 0; r < 4; ++r)
      if (table[r][0] != 0 && ((table[r][0] ^ gateway) & table[r][1]) == 0) return r;
    return 4;
  };
  ops.comtcpip_local_network_info_save2_queue = [] {};
  ops.watchdog_reboot = [] {};
  ops.shell = [](const char*) { return 0; };
  ops.delay = [](DWORD) {};
  ops.btl_main = [](WORD, LPORT, WORD*, WORD*, WORD*) -> BOOL { abort(); };
  ops.xover_update = [](BOOL, BOOL, BOOL, BOOL, BOOL, BOOL, int) {};
  ops.file_exists = [](const char*) -> BOOL { return FALSE; };
  ops.file_write = [](const char*, const BYTE*, DWORD length) -> BOOL {
    if (length != ZEZ_CAPTURE_FILE_SIZE) abort();
    ++captured;
    return TRUE;
  };
  comtcpip_number_network_devices = 2;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setup();
  if (!ready || size < 1) return 0;
  if (size > 1 + ZEZ_MAX_MESSAGE) size = 1 + ZEZ_MAX_MESSAGE;
  // The frame in a buffer of its own length, so that any read past it is caught.
  const WORD length = static_cast<WORD>(size - 1);
  BYTE* frame = static_cast<BYTE*>(std::malloc(length ? length : 1));
  if (!frame) return 0;
  if (length) std::memcpy(frame, data + 1, length);
  if (data[0] & 1)
    vur_main_rx_process(1, RXE_READY, frame, length);
  else
    zez_main_rx_process(0, RXE_READY, frame, length);
  std::free(frame);
  if (screen_capture_pos > ZEZ_CAPTURE_PIXELS || screen_capture_fill_count > ZEZ_CAPTURE_PIXELS) abort();
  for (const ZEZ_PORT& p : zez_control)
    if (std::strlen(p._firmware_version_text) >= sizeof p._firmware_version_text) abort();
  return 0;
}
