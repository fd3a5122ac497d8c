// libFuzzer target of the alarm network's link layer: the input is a script of events
// on a port whose local device is "ALMNET": received bytes and receive errors through
// kmalma_interrupt (the serial device seam plays the bytes), transmit-ready events,
// queued application frames, watchdog steps and the task's taking of received frames.
// After every event the ring positions and byte counts stay within their buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/serial/comasync.h"
#include "drivers/inhouse/kmalma.h"
#include "support/child_process.h"
#include "support/serial_script.h"

namespace {

constexpr WORD kLport = 4;

using qmxtest::serial_script::take;

void kmalma_fuzz_check(const KMALMA_LINK& l) {
  if (l._rx_get.load() < 0 || l._rx_get.load() >= KMALMA_RING) abort();
  if (l._rx_put1 < 0 || l._rx_put1 >= KMALMA_RING || l._rx_put2.load() >= KMALMA_RING) abort();
  if (l._rx_upcount > KMALMA_BUFFER_SIZE) abort();
  if (l._tx_put.load() >= KMALMA_RING || l._tx_get1.load() > KMALMA_LINK_BUFFER) abort();
  if (l._tx_dncount.load() >= 0 && l._tx_upcount > KMALMA_BUFFER_SIZE) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qmxtest::serial_script::open_line(kLport);
  kmalma_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4000) return 0;
  KMALMA_COMCTRL& p = kmalma_comctrl[0];
  kmalma::link_init(p.link, kLport);
  kmalma_lport_to_comport[kLport] = 0;
  KMALMA_DEVCTRL& local = kmalma_devctrl[0];
  KMALMA_DEVCTRL& remote = kmalma_devctrl[1];
  std::memcpy(local.link.name, "ALMNET     ", 12);
  std::memcpy(remote.link.name, "ALM1       ", 12);
  local.link.addr = {0xFF, 0xFF};
  remote.link.addr = {0x81, 0x09};
  p.link.local_device_index = 0;
  qmxtest::serial_script::start(data, size);
  while (qmxtest::serial_script::more()) {
    const uint8_t op = take();
    switch (op % 8) {
      case 0:
      case 1:
      case 2:
        kmalma_interrupt(kLport, AE_RECEIVE, nullptr);
        break;
      case 3:
        kmalma_interrupt(kLport, AE_TX_READY, nullptr);
        break;
      case 4: {
        BYTE frame[40];
        const WORD n = static_cast<WORD>(take() % sizeof frame);
        for (WORD i = 0; i < n; ++i) frame[i] = take();
        kmalma::tx_write(p.link, remote.link, op & 0x80 ? 1 : 0, n, frame);
        break;
      }
      case 5:
        kmalma::timeout_process(p.link, take() * 20);
        break;
      case 6:
        for (int slot = kmalma::rx_next(p.link); slot >= 0; slot = kmalma::rx_next(p.link)) {
          if (p.link._rx_buf[slot].bytecount > KMALMA_BUFFER_SIZE) abort();
          kmalma::rx_consumed(p.link, slot);
        }
        break;
      default:
        if (op & 0x80) local.link.addr = {0x81, 0x05};
        kmalma_interrupt(kLport, AE_LINE, nullptr);
        break;
    }
    kmalma_fuzz_check(p.link);
  }
  kmalma_lport_to_comport[kLport] = KMALMA_PORTS;
  return 0;
}
