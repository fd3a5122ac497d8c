// libFuzzer target of the 5312 UDP transport's receiving side: arbitrary datagrams from
// a registered device's address (or an unknown one, or another port), stored from
// memory as the receive task would store them, then opened, handed up and closed. What
// is handed up must lie wholly inside the bytes that arrived; the ring and the queue
// indices stay in range. The handle is not open, so the unit's answers go nowhere.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/comled.h"
#include "gpi/dio5312udp.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "support/unit_root.h"

namespace {
constexpr DWORD kDevice = 0x0A350002;
constexpr DWORD kStranger = 0x0A350009;
void no_notify(WORD, WORD, WORD, int) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static qmxtest::TempDir root;
  error_fatal = FALSE;
  if (!qmxtest::start_debug_on_root(root.path())) abort();
  comled_reset();
  dio5312udp_init();
  dio5312udp_port_ctrl[0].notify = no_notify;
  dio5312udp_device_setup(DIO5312UDP_MODEL, 0, 0, "box", kDevice);
  debug_output_enable = FALSE;
  error_report_level = RPT_FATAL + 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 400) return 0;
  const BYTE selector = data[0];
  const DWORD from = (selector & 1) ? kStranger : kDevice;
  const WORD port = (selector & 2) ? 10017 : DIO5312UDP_IPPORT;
  if (selector & 4) {  // a packet of the unit in flight, so acknowledgements have something to free
    BYTE* out = nullptr;
    WORD room = 0;
    if (dio5312udp_send_open(0, 0, &out, &room) == 0) {
      memset(out, 1, 8);
      dio5312udp_send_close(0, 0, 8, 1000);
      dio5312udp_transmit(0, 0);
    }
  }
  DIO5312UDP_PORT& p = dio5312udp_port_ctrl[0];
  const unsigned length = static_cast<unsigned>(size - 1);
  const WORD put = static_cast<WORD>((p.rx_put + 1) % DIO5312UDP_RX_SLOTS);
  if (dio5312udp_receive_datagram(0, data + 1, length, from, port) == 0) {
    const DIO5312UDP_BUFCTRL& slot = p.rx_buffer[put];
    const BYTE* first = reinterpret_cast<const BYTE*>(&slot.message);
    const unsigned kept = slot.size;
    dio5312udp_rx_buffer_lock(0);
    WORD device_no = 16;
    BYTE* message = nullptr;
    WORD message_length = 0;
    if (dio5312udp_receive_open(0, &device_no, &message, &message_length)) {
      if (device_no >= DIO5312_DEVICES) abort();
      if (message < first || message + message_length > first + kept) abort();  // past what arrived
      volatile unsigned sum = 0;
      for (WORD i = 0; i < message_length; i++) sum = sum + message[i];
      dio5312udp_receive_close(0, device_no);
    }
    dio5312udp_rx_buffer_unlock(0);
  }
  // Whatever came, the ring drains and nothing is left half taken.
  while (p.rx_get != p.rx_put) p.rx_get = static_cast<WORD>((p.rx_get + 1) % DIO5312UDP_RX_SLOTS);
  const DIO5312UDP_DEVICE& d = p.device_ctrl[0];
  if (p.rx_put >= DIO5312UDP_RX_SLOTS || d.tx_put >= DIO5312UDP_TX_SLOTS || d.tx_get >= DIO5312UDP_TX_SLOTS) abort();
  if (d.sequence_out == 0 || d.sequence_in_expected == 0) abort();
  // Keep the unit out of a long reset wait, so later inputs still reach every path.
  p.device_ctrl[0].tx_reset_timer = 0;
  return 0;
}
