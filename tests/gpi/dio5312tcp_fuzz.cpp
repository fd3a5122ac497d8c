// libFuzzer target of the 5312 TCP frame link's receiving side: an arbitrary byte
// stream, cut into arbitrary pieces and spread over two devices, fed from memory through
// the read seam into the assembly, check and store, then every stored frame taken out.
// A stored message must be a whole, checked frame inside its slot; the ring indices and
// the assembly counts stay in range.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gpi/dio5312tcp.h"
#include "platform/crc16.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "support/unit_root.h"

namespace {
void no_notify(WORD, WORD, WORD, int) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static qmxtest::TempDir root;
  error_fatal = FALSE;
  if (!qmxtest::start_debug_on_root(root.path())) abort();
  dio5312tcp_link_init();
  dio5312tcp_link_port[0].notify = no_notify;
  debug_output_enable = FALSE;
  error_report_level = RPT_FATAL + 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // Each piece: one control byte (bit 7 the device, the rest the length) and its bytes.
  size_t at = 0;
  while (at < size) {
    const BYTE control = data[at++];
    const WORD device_no = (control & 0x80) ? 9 : 8;
    size_t piece = control & 0x7F;
    if (piece > size - at) piece = size - at;
    dio5312tcp_receive_bytes(0, device_no, data + at, static_cast<unsigned>(piece));
    at += piece;
    DIO5312TCP_LINKPORT& p = dio5312tcp_link_port[0];
    for (const DIO5312TCP_LINK& d : p.device)
      if (d.rx_count >= DIO5312TCP_ASSEMBLY) abort();
    if (p.rx_put_tcp >= DIO5312TCP_RX_SLOTS || p.rx_get_tcp >= DIO5312TCP_RX_SLOTS) abort();
    WORD dev = 16, length = 0;
    BYTE* message = nullptr;
    while (dio5312tcp_receive_open(0, &dev, &message, &length)) {
      const BYTE* slot = message - DIO5312TCP_HEADER_SIZE;
      if (dev != 8 && dev != 9) abort();
      if (length > DIO5312TCP_MAX_TCPDATA || length < DIO5312TCP_CTRL_SIZE) abort();
      if (!dio5312tcp_msg_valid(0, slot)) abort();
      if (static_cast<WORD>(message[3] | (message[4] << 8)) + DIO5312TCP_CTRL_SIZE != length) abort();
      dio5312tcp_receive_close(0);
    }
  }
  return 0;
}
