// libFuzzer target of the LRC and Utah RCP-3 drivers' receive paths. The input's first
// byte picks the driver (bit 0) and, for RCP-3, whether a status query is outstanding
// (bit 1) and whether checksums are ignored (bit 2); the second seeds the chunk sizes.
// For LRC the bytes up to the first NUL (at most 200) are first given to the options
// variable's handler. The rest goes, in random chunks, through a port record's ring and
// the driver's parser exactly as reads from the connection do (iprframe_feed). Each
// driver's router ("L", "U") has a few outputs named as its protocol names them and
// lives for the whole run; the inputs reports make go after each input. Checked after
// every chunk: the ring's positions stay inside it and agree with each other, and the
// RCP-3 parser stays in one of its states.
#include <cstdint>
#include <cstring>

#include "drivers/iprouter/hlrce.h"
#include "drivers/iprouter/fuzz/ring_check.h"
#include "drivers/iprouter/iprframe.h"
#include "drivers/iprouter/utahe.h"
#include "platform/dbgout.h"
#include "drivers/iprouter/fuzz/ipr_fuzz_routers.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/rinfo.h"
#include "router/routerio.h"
#include "tally/variable.h"

namespace {

constexpr size_t kMaxInput = 16384;
constexpr size_t kMaxOptions = 200;

struct Target {
  IPR_DRIVER_STATE state;
  const char* router_name;
  const char* outputs[5];
  MEMIDX router;
};

Target targets[] = {
    {{.driver = &hlrce_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {}, .initialised = FALSE},
     "L", {"MON1[V]", "MON1", "005[1]", "5[3]", "ABCDEFGHIJKLMNOPQ[V]"}, 0xFFFF},
    {{.driver = &utahe_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {}, .initialised = FALSE},
     "U", {"005[1]", "012[32]", "12345[1]", "000[2]", "065535[3]"}, 0xFFFF},
};

void options_default() {
  hlrce_rx_timeout = 150;
  hlrce_take_direct = FALSE;
  hlrce_include_level_in_xpt_queries = FALSE;
  hlrce_include_level_in_name_queries = FALSE;
  hlrce_apply_level_offset = FALSE;
  hlrce_include_level_in_io_name = IONLVL_DEFAULT;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  router_init();
  variable_init();
  for (Target& t : targets) {
    get_router_index(t.router_name, &t.router);
    iprframe_init(t.state);
    IPR_PORT& p = t.state.port_ctrl[0];
    p.router_index = t.router;
    router_info_set(t.router, 0, 1);
    for (const char* name : t.outputs) {
      const MEMIDX o = create_router_output(t.router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
      if (t.state.driver == &hlrce_driver) hlrce_level_create(p, o);
    }
  }
  utahe_port_ext(targets[1].state.port_ctrl[0]).level_defined = 0xFFFFFFFF;
  fuzz_routers_destroy_at_exit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  Target& t = targets[data[0] & 1];
  IPR_PORT& p = t.state.port_ctrl[0];
  rb_clear(p.rx_ctrl);
  const char* bytes = reinterpret_cast<const char*>(data + 2);
  size_t left = size - 2;
  if (t.state.driver == &hlrce_driver) {
    char options[kMaxOptions + 1] = "";
    size_t n = 0;
    while (n < left && n < kMaxOptions && bytes[n] != '\0') {
      options[n] = bytes[n];
      ++n;
    }
    options[n] = '\0';
    hlrc_variable_hdlr(SV_HLRC_PARAM, options);
    if (n < left) ++n;  // the NUL
    bytes += n;
    left -= n;
  } else {
    UTAHE_PORT_EXT& e = utahe_port_ext(p);
    e.state = 0;
    p.request_type = (data[0] & 2) ? RQT_OUTPUT : RQT_NULL;
    p.request_io = 5;
    debug_flag[UTAHE_FLAG_IGNORE_CHECKSUMS] = (data[0] & 4) ? TRUE : FALSE;
  }
  uint32_t seed = data[0] | (data[1] << 8);
  while (left > 0) {
    seed = seed * 1103515245u + 12345u;
    const size_t chunk = std::min<size_t>(left, 1 + (seed >> 16) % 700);
    iprframe_feed(p, bytes, static_cast<UINT>(chunk));
    fuzz_check_ring(p);
    if (t.state.driver == &utahe_driver) fuzz_check(utahe_port_ext(p).state <= 6);
    bytes += chunk;
    left -= chunk;
  }
  options_default();
  // Back to the router's outputs with nothing selected (only this router got inputs).
  fuzz_router_inputs_destroy(t.router);
  return 0;
}
