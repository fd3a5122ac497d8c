// libFuzzer target of the video hub driver's receive path: random bytes, cut into
// random chunks (sizes drawn from the input's first two bytes; the first byte also
// puts one of the three block headers, or none, before them), go through a port
// record's ring and the line parser exactly as reads from the connection do
// (iprframe_feed). Router "F" with outputs 001[1]-004[1] and 1000[1] lives for the
// whole run; the inputs and labels an input makes go after it. Checked after every
// chunk: the ring's positions stay inside it and agree with each other, the parser
// stays in one of its states.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "drivers/iprouter/bmvhe.h"
#include "drivers/iprouter/iprframe.h"
#include "drivers/iprouter/fuzz/ipr_fuzz_routers.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/rinfo.h"
#include "router/routerio.h"

namespace {

constexpr size_t kMaxInput = 8192;
IPR_DRIVER_STATE state = {.driver = &bmvhe_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {},
                          .initialised = FALSE};
MEMIDX router = 0xFFFF;

void check(bool ok) {
  if (!ok) abort();
}

void check_ring(const IPR_PORT& p) {
  const IPR_RXBUF& r = p.rx_ctrl;
  check(r.size == 4096);
  check(r.put < r.size && r.get1 < r.size);
  check(r.bytes_in_buffer <= r.size);
  check(r.get2 <= r.bytes_in_buffer);
  check(r.put == ((r.get1 + r.bytes_in_buffer) & (r.size - 1u)));
  check(p.rx_state <= RXS_EOM);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  router_init();
  get_router_index("F", &router);
  for (const char* name : {"001[1]", "002[1]", "003[1]", "004[1]", "1000[1]"})
    create_router_output(router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
  iprframe_init(state);
  IPR_PORT& p = state.port_ctrl[0];
  p.router_index = router;
  router_info_set(router, 0, 1);
  fuzz_routers_destroy_at_exit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  IPR_PORT& p = state.port_ctrl[0];
  rb_clear(p.rx_ctrl);
  p.skip_lf = FALSE;
  p.rx_state = RXS_SOM;
  static const char* const headers[] = {"", "VIDEO OUTPUT ROUTING:\r", "INPUT LABELS:\r", "OUTPUT LABELS:\r"};
  const char* header = headers[data[0] & 3];
  iprframe_feed(p, header, static_cast<UINT>(strlen(header)));
  uint32_t seed = data[0] | (data[1] << 8);
  const char* bytes = reinterpret_cast<const char*>(data + 2);
  size_t left = size - 2;
  while (left > 0) {
    seed = seed * 1103515245u + 12345u;
    const size_t chunk = std::min<size_t>(left, 1 + (seed >> 16) % 700);
    iprframe_feed(p, bytes, static_cast<UINT>(chunk));
    check_ring(p);
    bytes += chunk;
    left -= chunk;
  }
  // Back to router F with its outputs and nothing selected.
  fuzz_router_inputs_destroy(router);
  return 0;
}
