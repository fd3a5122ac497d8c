// libFuzzer target of the Symphony, Harris/Leitch Telnet and VikinX drivers' receive
// paths: the input's first byte picks the driver (and its parser's starting conditions:
// an outstanding request, a login not yet past its first prompt), the second seeds the
// chunk sizes; the rest goes, in random chunks, through a port record's ring, the
// driver's scan and its parser exactly as reads from the connection do
// (iprframe_feed). Each driver's router ("S", "H", "V") has a few outputs named as its
// protocol names them and lives for the whole run; the inputs reports make go after each
// input. Checked after every chunk: the ring's positions stay inside it and agree with
// each other.
#include <cstdint>
#include <cstring>

#include "drivers/iprouter/evtzsym.h"
#include "drivers/iprouter/harrise.h"
#include "drivers/iprouter/fuzz/ring_check.h"
#include "drivers/iprouter/iprframe.h"
#include "drivers/iprouter/vikinx.h"
#include "drivers/iprouter/fuzz/ipr_fuzz_routers.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/rinfo.h"
#include "router/routerio.h"

namespace {

constexpr size_t kMaxInput = 16384;

struct Target {
  IPR_DRIVER_STATE state;
  const char* router_name;
  const char* outputs[4];
  MEMIDX router;
};

Target targets[] = {
    {{.driver = &evtzsym_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {}, .initialised = FALSE},
     "S", {"VTR 1", "MON 3", "PGM", "A"}, 0xFFFF},
    {{.driver = &harrise_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {}, .initialised = FALSE},
     "H", {"005[1]", "026[2]", "000[16]", "999[1]"}, 0xFFFF},
    {{.driver = &vikinx_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {}, .initialised = FALSE},
     "V", {"007[3]", "000[3]", "001[256]", "65535[1]"}, 0xFFFF},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  router_init();
  for (Target& t : targets) {
    get_router_index(t.router_name, &t.router);
    for (const char* name : t.outputs)
      create_router_output(t.router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    iprframe_init(t.state);
    IPR_PORT& p = t.state.port_ctrl[0];
    p.router_index = t.router;
    router_info_set(t.router, 0, 1);
  }
  fuzz_routers_destroy_at_exit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  Target& t = targets[data[0] % 3];
  IPR_PORT& p = t.state.port_ctrl[0];
  rb_clear(p.rx_ctrl);
  p.request_type = (data[0] & 0x10) ? RQT_STATUS : (data[0] & 0x20) ? RQT_TAKE : RQT_NULL;
  p.response_timer = p.request_type == RQT_NULL ? 0 : 250;
  p.prompt_found = (data[0] & 0x40) ? TRUE : FALSE;
  p.request_response_timer = p.ping_response_timer = 5000;
  p.tx_take_timeout = 0;
  uint32_t seed = data[0] | (data[1] << 8);
  const char* bytes = reinterpret_cast<const char*>(data + 2);
  size_t left = size - 2;
  while (left > 0) {
    seed = seed * 1103515245u + 12345u;
    const size_t chunk = std::min<size_t>(left, 1 + (seed >> 16) % 700);
    iprframe_feed(p, bytes, static_cast<UINT>(chunk));
    fuzz_check_ring(p);
    bytes += chunk;
    left -= chunk;
  }
  // Back to the router's outputs with nothing selected (only this router got inputs).
  fuzz_router_inputs_destroy(t.router);
  return 0;
}
