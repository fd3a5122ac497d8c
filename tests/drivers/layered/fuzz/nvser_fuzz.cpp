// libFuzzer target of the NVISION serial driver's receive side: the first byte selects
// the record's routers (0: none known, so every frame is dropped unread; otherwise
// device ids 12 and 97 on a router that has no outputs, so every reply is parsed down
// to its crosspoints), the rest is the byte stream of the line, every eighth byte
// marked as a line error when bit 1 of the selector is set. After each byte the
// receiver's indices stay inside the ring and a complete frame's count inside its
// buffer; after the stream every complete frame is processed.
#include <cstdint>
#include <cstdlib>

#include "drivers/layered/nvser.h"
#include "router/router.h"

namespace {

constexpr size_t kMaxInput = 4096;

void check(bool ok) {
  if (!ok) abort();
}

NVISION_PORT port;
bool ready = false;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  if (!ready) {
    exec_mailbox_setup(&port.rx_rdy);
    ready = true;
  }
  const uint8_t selector = data[0];
  port.logical_port = 0;
  port._rx_get = 0;
  port._rx_put1 = 0;
  port._rx_put2 = 0;
  port._rx_old_put = 0;
  port._rx_state = NRX_IDLE;
  port.global = FALSE;
  for (WORD& e : port.router_lookup) e = NVSER_ROUTERS;
  for (NVISION_ROUTER& r : port.router) r.router_index = 0xFFFF;
  if (selector & 1) {
    port.router_lookup[12] = 0;
    port.router_lookup[97] = 1;
    port.router[0].router_index = 0;
    port.router[1].router_index = 1;
  }
  for (size_t i = 1; i < size; ++i) {
    const BOOL line_error = (selector & 2) && i % 8 == 0 ? TRUE : FALSE;
    nvision_receive(port, data[i], line_error);
    check(port._rx_put1 < NVSER_RX_SLOTS && port._rx_put2 < NVSER_RX_SLOTS && port._rx_get < NVSER_RX_SLOTS);
    check(port._rx_state >= NRX_IDLE && port._rx_state <= NRX_CHECKSUM);
    check(port._rx_buffer[port._rx_put2].bytecount <= 255);
    // The ring never laps the reader.
    check(port._rx_put1 != port._rx_get || port._rx_state == NRX_IDLE);
    if (port._rx_state == NRX_IDLE && port._rx_put2 != port._rx_get && ((port._rx_put2 + 1) % NVSER_RX_SLOTS) == port._rx_get) {
      const NVSER_REPLY rep = nvision_message_check(port);
      check(port._rx_get == port._rx_put2);
      check(rep.slot == NVSER_NONE || rep.slot < NVSER_ROUTERS);
    }
  }
  const NVSER_REPLY rep = nvision_message_check(port);
  check(port._rx_get == port._rx_put2);
  check(rep.slot == NVSER_NONE || rep.slot < NVSER_ROUTERS);
  if (!(selector & 1)) check(rep.code == 0);
  return 0;
}
