// libFuzzer target of the alarm network driver. The first byte selects:
//   even: the link layer: a script of events on a port whose local device is "ALMNET":
//     received bytes and receive errors through kmalma_interrupt (the serial device seam
//     plays the bytes), transmit-ready events, queued application frames, watchdog steps
//     and the task's taking of received frames. After every event the ring positions
//     and byte counts stay within their buffers.
//   odd: the application messages: application frames from controller "ALM1" handed to
//     kmalma_rx_process, which builds and updates the device's alarm model; the model is
//     deleted after each input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/serial/comasync.h"
#include "drivers/inhouse/kmalma.h"
#include "memory/object.h"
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
  object_init();
  kmalma_init();
  return 0;
}

namespace {

// Frames of at most 64 bytes each (a length byte, then class, messages and two
// checksum bytes), published in the receive ring as the handler would, processed
// after every fourth one and at the end.
void kmalma_fuzz_messages(KMALMA_COMCTRL& p, const uint8_t* data, size_t size) {
  KMALMA_DEVCTRL& remote = kmalma_devctrl[1];
  p.device_list = {0, 1};
  remote.device_index = 1;
  remote.in_use = true;
  int published = 0;
  size_t at = 0;
  while (at < size) {
    const size_t want = data[at++] % 64;
    const size_t n = std::min<size_t>(want, size - at);
    const int slot = (p.link._rx_put2.load() + 1) % KMALMA_RING;
    kmalma::RXBUFFER& b = p.link._rx_buf[slot];
    std::memcpy(b.buffer, data + at, n);
    at += n;
    b.bytecount = static_cast<WORD>(n);
    b.tline = 0x81;
    b.taddr = 0x05;
    b.oline = 0x81;
    b.oaddr = 0x09;
    p.link._rx_put1 = slot;
    p.link._rx_put2 = slot;
    if (++published % 4 == 0) kmalma_rx_process(kLport, p);
  }
  kmalma_rx_process(kLport, p);
  kmalma_device_reset(p, remote);
  p.change_list.clear();
  remote.queued = false;
  p.device_list.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4000 || size == 0) return 0;
  const bool messages = data[0] & 1;
  ++data;
  --size;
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
  if (messages) {
    local.link.addr = {0x81, 0x05};
    kmalma_fuzz_messages(p, data, size);
    kmalma_lport_to_comport[kLport] = KMALMA_PORTS;
    return 0;
  }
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
