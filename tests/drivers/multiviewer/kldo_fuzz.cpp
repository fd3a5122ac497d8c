// libFuzzer target of the Kaleido serial driver. The first byte picks the part: the
// receiver (the rest, at most 4 KiB, is a script of events on one port: received bytes
// through kldo_intpt, the serial device seam playing them, and now and then a selector
// byte that puts a frame in flight, sends on a transmit-ready event or lets the task
// read the published frames), the conversion of a result text into the window
// commands, or the console's rendering over any room. After every event the ring
// positions and the frame being read stay within bounds; a rendering always ends inside
// its room and counts what is there.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "comm/serial/comasync.h"
#include "drivers/multiviewer/kldo.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "router/fuzz/router_fuzz_start.h"
#include "support/serial_script.h"

namespace {

using namespace kldo;
using qmxtest::serial_script::take;

constexpr WORD kKldoFuzzPort = 4;
constexpr size_t kKldoFuzzMaxInput = 4096;

void kldo_fuzz_check(const tag_kldo_link& k) {
  if (k._rx_get >= KLDO_RX_SLOTS || k._rx_put >= KLDO_RX_SLOTS || k._rx_put2 >= KLDO_RX_SLOTS) abort();
  if (k._rx_state > 1 || k._rx_bytecount > KLDO_BUFFER_SIZE) abort();
  if (k._tx_get > KLDO_BUFFER_SIZE || k._tx_put > KLDO_BUFFER_SIZE || k._tx_state > KLDO_TX_UNEXPECTED) abort();
}

void kldo_fuzz_receiver(const uint8_t* data, size_t size) {
  tag_kldo_link& k = kldo_link[kKldoFuzzPort];
  tag_kldo_ctrl& c = kldo_ctrl[0];
  k._rx_get = k._rx_put = k._rx_put2 = 0;
  k._rx_state = 0;
  k._rx_bytecount = 0;
  kldo_link_reset(kKldoFuzzPort);
  qmxtest::serial_script::start(data, size);
  while (qmxtest::serial_script::more()) {
    const uint8_t op = take();
    if (op == 0xFE) {
      // A frame in flight: its first byte out, the rest on transmit-ready events.
      const WORD length = static_cast<WORD>(2 + take() % (KLDO_BUFFER_SIZE - 2));
      std::memset(c.txbuffer, 'x', length);
      k._tx_put = length;
      k._tx_get = 1;
      k._tx_state = KLDO_TX_SENDING;
    } else if (op == 0xFD) {
      kldo_intpt(kKldoFuzzPort, AE_TX_READY, nullptr);
    } else if (op == 0xFC) {
      while (k._rx_get != k._rx_put2) k._rx_get = static_cast<WORD>((k._rx_get + 1) % KLDO_RX_SLOTS);
    } else {
      --qmxtest::serial_script::next_byte;
      kldo_intpt(kKldoFuzzPort, AE_RECEIVE, nullptr);
    }
    kldo_fuzz_check(k);
  }
}

void kldo_fuzz_convert(const uint8_t* data, size_t size) {
  const std::string src(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  char text[KLDO_TEXT_SIZE] = {};
  const KLDO_CONVERSION conv = kldo_convert(src.c_str(), text);
  if (conv.length > KLDO_TEXT_MAX || std::strlen(text) != conv.length) abort();
  char commands[6][KLDO_BUFFER_SIZE] = {};
  WORD lengths[6] = {};
  const WORD size_limit = static_cast<WORD>(size > 0 ? data[0] : 0);
  const WORD n = kldo_window_commands(static_cast<WORD>(size > 1 ? data[1] % 32 : 0), conv, text, size_limit,
                                      size > 2 && (data[2] & 1), commands, lengths);
  for (WORD i = 0; i < n; ++i)
    if (lengths[i] == 0 || lengths[i] > KLDO_PAYLOAD_MAX) abort();
}

void kldo_fuzz_copy(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const WORD room = static_cast<WORD>(1 + data[0] % 120);
  const std::string src(reinterpret_cast<const char*>(data + 1), strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
  auto dst = std::make_unique<char[]>(room);
  const WORD n = kaleido_text_copy(0, dst.get(), src.c_str(), room);
  const size_t len = strnlen(dst.get(), room);
  if (len >= room || n != len) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  qmxtest::serial_script::open_line(kKldoFuzzPort);
  multiviewer_time.duration = [](DWORD) -> DWORD { return 1; };
  kldo_init();
  kldoporttop = KLDO_PORTS - 1;
  kldo_port_index[kKldoFuzzPort] = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kKldoFuzzMaxInput) return 0;
  switch (data[0] % 3) {
    case 0:
      kldo_fuzz_receiver(data + 1, size - 1);
      break;
    case 1:
      kldo_fuzz_convert(data + 1, size - 1);
      break;
    default:
      kldo_fuzz_copy(data + 1, size - 1);
      break;
  }
  return 0;
}
