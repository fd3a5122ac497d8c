// libFuzzer target of the PERC2000 receive path of the named- and numeric-router
// drivers: the input's first two bytes place the ring's start anywhere in it (so
// messages wrap at its end), the third picks the driver (bit 7) and seeds the chunk
// sizes; the rest (with a few bytes standing for pieces of a
// reply, see expand) goes, in random chunks, into a port
// record's ring, and every complete message is cut at its EOT, judged (header,
// checksum, command) and its status data applied, as the port task does after a read.
// A ring filled without an EOT is emptied, as the task does. Routers "P" (named) and
// "N" (numeric) have a few outputs named as their routers name them and lives for the whole run; the inputs the
// replies create go after each input. Checked after every chunk: the ring's positions
// stay inside it and agree with each other.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "drivers/iprouter/fuzz/ipr_fuzz_routers.h"
#include "drivers/iprouter/fuzz/ring_check.h"
#include "drivers/iprouter/iprframe.h"
#include "drivers/iprouter/pesae.h"
#include "drivers/iprouter/pesane.h"
#include "drivers/iprouter/pesaframe.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/rinfo.h"
#include "router/routerio.h"

namespace {

constexpr size_t kMaxInput = 20000;

struct Target {
  IPR_DRIVER_STATE state;
  PESA_JUDGE_FNC judge;
  const char* router_name;
  const char* outputs[5];
  MEMIDX router;
};

Target targets[] = {
    {{.driver = &pesae_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {}, .initialised = FALSE},
     pesae_message_parse, "P", {"D1[1]", "D1[3]", "MON 3[2]", "A[1]", "0123456789ABCDEFGHIJ[1]"}, 0xFFFF},
    {{.driver = &pesane_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {}, .initialised = FALSE},
     pesane_message_parse, "N", {"007[1]", "007[2]", "005[2]", "001[32]", "65535[1]"}, 0xFFFF},
};

// Bytes 0xF0-0xF8 stand for pieces of a reply, so that inputs form judged messages:
// a header, commands, names of the router's outputs, and 0xF8 the right checksum of
// the bytes since the last SOH followed by EOT. Every other byte stands for itself.
std::string expand(const uint8_t* data, size_t size) {
  static const char* const pieces[] = {"\x01P1N,0,R,", "\x01P1N,1,R,", "UDN,", "UD1,", "IS,(G),", "KQSRC,",
                                       "(D1,lbl,,S4,slbl,x", "(7,,12,x,14,x)(SRC,C,Cam,12,1,,1)", ""};
  std::string out;
  size_t soh = std::string::npos;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = data[i];
    if (c < 0xF0 || c > 0xF8) {
      out += static_cast<char>(c);
      if (c == 0x01) soh = out.size() - 1;
      continue;
    }
    if (c <= 0xF1) soh = out.size();
    if (c < 0xF8) {
      out += pieces[c - 0xF0];
      continue;
    }
    unsigned sum = 0;
    for (size_t k = soh == std::string::npos ? 0 : soh + 1; k < out.size(); ++k) sum += static_cast<uint8_t>(out[k]);
    char tail[4];
    snprintf(tail, sizeof tail, "%02x", sum & 0xFFu);
    out += tail;
    out += '\x04';
  }
  return out;
}

// The ring's positions (the input places its start in a ring of 8,192 bytes).
void check_ring(const IPR_PORT& p) {
  fuzz_check(p.rx_ctrl.size == 8192);
  fuzz_check_ring(p);
}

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
    p.run = TRUE;
    router_info_set(t.router, 0, 1);
  }
  fuzz_routers_destroy_at_exit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > kMaxInput) return 0;
  Target& t = targets[data[2] >> 7];
  IPR_PORT& p = t.state.port_ctrl[0];
  IPR_RXBUF& r = p.rx_ctrl;
  rb_clear(r);
  r.put = r.get1 = static_cast<WORD>((data[0] | (data[1] << 8)) & 8191);
  uint32_t seed = data[2];
  const std::string text = expand(data + 3, size - 3);
  const char* bytes = text.data();
  size_t left = text.size();
  while (left > 0) {
    seed = seed * 1103515245u + 12345u;
    const size_t chunk = std::min<size_t>(left, 1 + (seed >> 16) % 700);
    const WORD n = rb_append(r, bytes, static_cast<WORD>(chunk));
    PESA_RXINFO info = {};
    while (pesa_scan(p, t.judge, info)) check_ring(p);
    if (r.bytes_in_buffer == r.size) rb_clear(r);
    check_ring(p);
    bytes += n;
    left -= n;
  }
  fuzz_router_inputs_destroy(t.router);
  return 0;
}
