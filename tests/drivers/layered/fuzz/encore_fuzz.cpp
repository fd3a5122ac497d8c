// libFuzzer target of the Encore driver's input paths. The first byte selects:
//   0  the receiver: the rest is the Encore's byte stream, fed in chunks whose lengths
//      come from the input itself (a byte 0xEE followed by any byte stands for that
//      byte with a line error); after each chunk every accepted frame is taken and
//      parsed;
//   1  the reply parser: the rest, as text, is an accepted frame's text;
//   2  the settings text of "_SYSVAR_ENCORE_PARAMETER";
//   3  an "area" alias list.
// Checked throughout: the ring positions stay in the ring, every frame handed out is
// NUL-terminated inside its buffer, parsed fields fit their fields, the alias table
// never holds more than 32 pairs of names of at most 15 characters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/layered/encore.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/router.h"
#include "tally/variable.h"

namespace {

constexpr size_t kMaxInput = 4096;
constexpr WORD kPort = 0;

void check(bool ok) {
  if (!ok) abort();
}

void check_ring() {
  const ENCORE_CHAN_INFO& c = encore_chan_info[kPort];
  check(c.rx_msg_get < ENCORE_RX_BUFFERS && c.rx_msg_put1 < ENCORE_RX_BUFFERS && c.rx_msg_put2 < ENCORE_RX_BUFFERS);
  check(c.rxstate <= ENCORE_RX_NAK);
  if (c.rxstate == ENCORE_RX_MSG) check(c.rxcnt <= ENCORE_RX_MAX);
}

void check_info(const ENCORE_RX_MSG_INFO& m, const char* data) {
  check(m.type <= ENCORE_MSG_OTHER);
  check(strnlen(m.error_desc, sizeof m.error_desc) < sizeof m.error_desc);
  check(strnlen(m.cmd, sizeof m.cmd) < sizeof m.cmd);
  if (m.data_ptr) check(m.data_ptr >= data && m.data_ptr <= data + strlen(data));
}

void read_all() {
  ENCORE_RX_MSG_INFO m = {};
  const ENCORE_CHAN_INFO& c = encore_chan_info[kPort];
  while (c.rx_msg_get != c.rx_msg_put2 && encorea_receive_message(kPort, &m, 1) == 0) {
    const char* data = encore_rx_msg_buf[kPort][m.lock_handle].data;
    check(memchr(data, '\0', ENCORE_RX_DATA) != nullptr);
    check_info(m, data);
    encorea_release_message(kPort, &m);
  }
}

void receiver(const uint8_t* data, size_t size) {
  encorea_transport_reset(kPort);
  size_t i = 0;
  while (i < size) {
    // A chunk: its length from the next byte.
    const size_t chunk = 1 + data[i] % 64;
    const size_t end = i + 1 + chunk < size ? i + 1 + chunk : size;
    for (++i; i < end; ++i) {
      bool error = false;
      uint8_t byte = data[i];
      if (byte == 0xEE && i + 1 < end) {
        error = true;
        byte = data[++i];
      }
      WORD code = 0;
      BOOL buffered = FALSE;
      ENCOREServiceReceiver(kPort, static_cast<char>(byte), error, &code, &buffered);
      check(code == 0xFFFF || code == 0 || (code >= 0x71 && code <= 0x78));
      check_ring();
    }
    read_all();
  }
}

void check_aliases() {
  check(encore_area_count <= ENCORE_ALIASES);
  for (WORD i = 0; i < encore_area_count; ++i)
    for (auto& row : encore_area_translate) check(strnlen(row[i], ENCORE_ALIAS_SIZE) < ENCORE_ALIAS_SIZE);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  router_init();
  variable_init();
  encorea_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const uint8_t selector = data[0] % 4;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (selector) {
    case 0:
      receiver(data + 1, size - 1);
      break;
    case 1: {
      ENCORE_RX_MSG_INFO m = {};
      encore_message_parse(text.c_str(), &m);
      check_info(m, text.c_str());
      break;
    }
    case 2:
      encore_variable_hdlr(SV_ENCORE_PARM, text.c_str());
      check_aliases();
      break;
    default:
      encore_variable_hdlr(SV_ENCORE_PARM, ("area=" + text + ";").c_str());
      check_aliases();
      break;
  }
  return 0;
}
