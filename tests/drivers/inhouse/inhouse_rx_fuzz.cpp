// libFuzzer target of the in-house readers. The input is cut at 2,048 bytes; its first
// byte selects:
//   0: R12 bus bytes through the receive machine (transmission on when the second
//      byte's bit 0 is set, which also lets transmitter-ready events run), each
//      completed message run through the message check as the port task runs it;
//   1: W6 line bytes through the receiver, each completed frame taken as the task
//      takes it;
//   2: CP58 panel bytes through the message grammar, each completed message applied
//      to the router;
//   3: the bytes as an R12 preset file image through the loader (no file).
// Checked: ring indices and receive states in range, stored counts inside the buffers,
// completed frames of the expected shape, panel fields terminated within 17 bytes, and
// a loaded preset image that gives back the same bytes with the store's invariant held.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "comm/serial/comasync.h"
#include "drivers/inhouse/kmcp58.h"
#include "drivers/inhouse/kmr12.h"
#include "drivers/inhouse/kmw6a.h"
#include "memory/array.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/router.h"
#include "router/routerio.h"
#include "tally/variable.h"

namespace {

constexpr size_t kInhouseFuzzMax = 2048;
MEMIDX inhouse_fuzz_router = 0xFFFF;
std::unique_ptr<KMR12_PORT> r12;
std::unique_ptr<KMW6_PORT> w6;
std::unique_ptr<KMCP58_PORT> cp58;

void inhouse_fuzz_check(bool ok) {
  if (!ok) abort();
}

bool inhouse_fuzz_ring(int i) { return i >= 0 && i < 8; }

void inhouse_fuzz_r12(const uint8_t* data, size_t size, bool tx) {
  KMR12_PORT& p = *r12;
  kmr12_port_init(p);
  p.device_index = inhouse_fuzz_router;
  p._tx_enable = tx ? 1 : 0;
  if (tx) {
    const BYTE body[] = {0xB4, 0x81, 0x00, 0x00, 0x00, 0x28};
    kmr12::tx_write(&p, sizeof body, body);
  }
  for (size_t i = 0; i < size; ++i) {
    kmr12_receive(p, data[i]);
    if (tx && p._tx_state.load() != kmr12::TXS_IDLE) kmr12_transmit_ready(p);
    inhouse_fuzz_check(p._rx_state >= kmr12::RXS_IDLE && p._rx_state <= kmr12::RXS_POL);
    inhouse_fuzz_check(inhouse_fuzz_ring(p._rx_put1) && inhouse_fuzz_ring(p._rx_put2.load()) &&
                       inhouse_fuzz_ring(p._rx_get.load()) && inhouse_fuzz_ring(p._tx_get.load()) &&
                       inhouse_fuzz_ring(p._tx_put.load()));
    inhouse_fuzz_check(p._rx_upcount >= 0 && p._rx_upcount <= kmr12::BUFFER_SIZE);
    while (p._rx_get.load() != p._rx_put2.load()) {
      const int slot = (p._rx_get.load() + 1) % 8;
      const kmr12::RXBUFFER& b = p._rx_buf[slot];
      inhouse_fuzz_check(b.bytecount <= 205);
      kmr12_message_run(p, b.buffer, b.bytecount);
      p._rx_get = slot;
    }
  }
}

void inhouse_fuzz_w6(const uint8_t* data, size_t size) {
  KMW6_PORT& p = *w6;
  p._rx_get = 0;
  p._rx_put1 = 0;
  p._rx_put2 = 0;
  p._rx_state = kmw6a::RXS_IDLE;
  for (size_t i = 0; i < size; ++i) {
    kmw6a_receive(p, data[i]);
    inhouse_fuzz_check(p._rx_state == kmw6a::RXS_IDLE || p._rx_state == kmw6a::RXS_RECEIVING);
    inhouse_fuzz_check(inhouse_fuzz_ring(p._rx_put1) && inhouse_fuzz_ring(p._rx_put2.load()) &&
                       inhouse_fuzz_ring(p._rx_get.load()));
    while (p._rx_get.load() != p._rx_put2.load()) {
      const int slot = (p._rx_get.load() + 1) % 8;
      const kmw6a::RXBUFFER& b = p.rx_buf[slot];
      const BYTE start = b.buffer[0];
      inhouse_fuzz_check(start == 0xC1 || start == 0xC9 || start == 0xD0);
      inhouse_fuzz_check(b.bytecount == kmw6a::message_lengths[start - 0xC0] - 1);
      p._rx_get = slot;
    }
  }
}

void inhouse_fuzz_cp58(const uint8_t* data, size_t size) {
  KMCP58_PORT& p = *cp58;
  p._rx_get = 0;
  p._rx_put1 = 0;
  p._rx_put2 = 0;
  p._rx_state = kmcp58::RXS_IDLE;
  p.router_index = inhouse_fuzz_router;
  for (size_t i = 0; i < size; ++i) {
    kmcp58_receive(p, data[i]);
    inhouse_fuzz_check(p._rx_state >= kmcp58::RXS_IDLE && p._rx_state <= kmcp58::RXS_GET_COMMAND);
    inhouse_fuzz_check(inhouse_fuzz_ring(p._rx_put1) && inhouse_fuzz_ring(p._rx_put2.load()) &&
                       inhouse_fuzz_ring(p._rx_get.load()));
    if (p._rx_get.load() != p._rx_put2.load()) {
      const kmcp58::RXBUFFER& b = p._rx_buf[(p._rx_get.load() + 1) % 8];
      inhouse_fuzz_check(b.dest <= 99999);
      for (const auto& field : b.field) inhouse_fuzz_check(memchr(field, '\0', KMCP58_FIELD_MAX + 1) != nullptr);
      kmcp58_rx_message_process(&p);
    }
  }
}

void inhouse_fuzz_image(const uint8_t* data, size_t size) {
  KMR12_PORT& p = *r12;
  if (!kmr12_preset_image_load(p, data, size)) {
    inhouse_fuzz_check(p.presettop == KMR12_PRESETS);
    return;
  }
  const std::vector<BYTE> back = kmr12_preset_image(p);
  inhouse_fuzz_check(back.size() <= size && memcmp(back.data(), data, back.size()) == 0);
  int held = 0;
  for (const kmr12::PRESET_LIST& g : p.preset_list) {
    for (WORD i = 0; i < g.put; ++i) {
      inhouse_fuzz_check(g.list[i] < KMR12_PRESETS);
      inhouse_fuzz_check(g.lookup[p.preset_pool[g.list[i]].bus] == i);
    }
    held += g.put;
  }
  inhouse_fuzz_check(held + p.presettop == KMR12_PRESETS);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  variable_init();
  serial_enable = FALSE;
  router_init();
  get_router_index("R12", &inhouse_fuzz_router);
  for (const char* name : {"001[1]", "006[1]", "006[2]", "006[3]", "013[1]", "001[2]", "002[1]"})
    create_router_output(inhouse_fuzz_router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
  r12 = std::make_unique<KMR12_PORT>();
  w6 = std::make_unique<KMW6_PORT>();
  cp58 = std::make_unique<KMCP58_PORT>();
  kmcp58_init();
  std::atexit([] {
    for (WORD i = 0; array_scan2(atp_router, &i); ++i) router_destroy(i);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  if (size > kInhouseFuzzMax) size = kInhouseFuzzMax;
  const uint8_t* bytes = data + 2;
  const size_t left = size - 2;
  switch (data[0] % 4) {
    case 0:
      inhouse_fuzz_r12(bytes, left, (data[1] & 1) != 0);
      break;
    case 1:
      inhouse_fuzz_w6(bytes, left);
      break;
    case 2:
      inhouse_fuzz_cp58(bytes, left);
      break;
    default:
      inhouse_fuzz_image(bytes, left);
      break;
  }
  return 0;
}
