// libFuzzer target: the packet-id check and the three printers, with "Show ComUdp"
// and verbosity 0x01 on. Input: byte 0 picks the packet id's length (0-8) of a
// handle's id, the rest is a datagram of exactly its length in a buffer of its own
// (so a read past it is caught by the address sanitizer). The check must accept
// exactly the datagrams that begin with the whole id.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comm/udp/comudp.h"
#include "comm/udp/comudp2.h"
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
  debug_flag[57] = TRUE;
  debug_output_verbosity = 0x01;
  UDPInit();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setup();
  if (!ready || size < 1 || size > 2048) return 0;
  const char* const id = "KMUDP001";
  const size_t id_length = data[0] % 9;
  COMUDP_CTRL& rec = comudp_ctrl[0];
  memset(rec.packetid, 0, sizeof rec.packetid);
  memcpy(rec.packetid, id, id_length);
  const unsigned length = static_cast<unsigned>(size - 1);
  std::vector<BYTE> datagram(data + 1, data + size);
  const BYTE* bytes = datagram.empty() ? nullptr : datagram.data();
  const bool expected = id_length == 0 || (length >= id_length && memcmp(bytes, id, id_length) == 0);
  if ((comudp_packet_id_matches(0, bytes, length) != FALSE) != expected) abort();
  comudp_print_message("RX", 0x7F000001, 10020, bytes, length);
  old_comudp_print_message("RX", 0x7F000001, 10020, bytes, length);
  x_comudp_print_message("RX", 0x7F000001, 10020, bytes, length);
  comudp2_print_message("RX", 0x7F000001, 5194, bytes, length);
  comudp3_print_message("TX", 0x7F000001, 8900, bytes, length);
  return 0;
}
