// libFuzzer target of the NVISION UDP driver's datagram reader: each input is one
// received datagram, read as the message of a record that serves no router (so no
// crosspoint leaves the reader). The input is copied into a buffer of exactly its
// length, so a read past the bytes received is a fault the sanitizer reports.
// Checked: at most 16 records or statuses are used, and a status's records all lie
// inside the datagram.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/layered/nvudp.h"

namespace {

constexpr size_t kMaxInput = 8191;

void check(bool ok) {
  if (!ok) abort();
}

DWORD word_at(const uint8_t* p) {
  return static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 | static_cast<DWORD>(p[2]) << 8 | p[3];
}

bool ready = false;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  if (!ready) {
    for (NVUDP_PORT& p : nvudp_port_ctrl) p.router_index = 0xFFFF;
    ready = true;
  }
  std::vector<uint8_t> datagram(data, data + size);
  const WORD used = nvudp_rx_message_process(0, datagram.data(), static_cast<unsigned>(datagram.size()));
  check(used <= NVUDP_MAX_DEST);
  if (used > 0 && size >= 16) {
    const DWORD command = word_at(datagram.data() + 12);
    if (command == 0x8000005E) check(32 + used * 8u <= size);
    if (command == 0x80000052) check(36 + used * 8u * word_at(datagram.data() + 20) <= size);
    if (command == 0x80000050) check(24 + used * 4u <= size);
  }
  return 0;
}
