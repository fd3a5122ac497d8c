// libFuzzer target of the Quartz protocol's receive parsing. The input's first two
// bytes place the ring's start anywhere in it (so lines wrap at its end); the third
// chooses the path (bits 7 and 6) and seeds the chunk sizes and the query state:
// - 0 or 1: the line readers shared by the EQX and Quartz serial drivers, on every line cut
//   at CR or LF: a crosspoint report and a name line (with and without a number), their
//   results checked against their bounds;
// - 2: the EQX driver's receive path: the bytes go into a port record's ring in random
//   chunks (as reads from the connection), every line is cut and parsed, crosspoints
//   reported through the frame's output control to the Router "QZ", names applied to
//   its levels in use; the ring's positions are checked after every chunk;
// - 3: the Quartz serial driver's message handling: the bytes framed as its receive
//   framing does (from a "." to a CR, 20 bytes at most, others dropped) and every
//   message handled by a port record serving the Router "QS" (status on every level
//   letter, names of inputs created on the levels in use, errors).
// Bytes 0xF0-0xF6 stand for pieces of router lines so that inputs reach the parsers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "drivers/iprouter/fuzz/ipr_fuzz_routers.h"
#include "drivers/iprouter/fuzz/ring_check.h"
#include "drivers/iprouter/iprframe.h"
#include "drivers/iprouter/quartz.h"
#include "drivers/iprouter/quartze.h"
#include "drivers/iprouter/quartzmsg.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/rinfo.h"
#include "router/routerio.h"

namespace {

constexpr size_t kMaxInput = 12000;

IPR_RXBUF shared_ring;
IPR_DRIVER_STATE eqx = {.driver = &quartze_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {},
                        .initialised = FALSE};
MEMIDX router = 0xFFFF;
MEMIDX serial_router = 0xFFFF;

std::string expand(const uint8_t* data, size_t size) {
  static const char* const pieces[] = {".UVAB", ".AV", ".RAS", ".RAD", "002,", "4683,44\r", ".#01\r"};
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = data[i];
    if (c >= 0xF0 && c <= 0xF6)
      out += pieces[c - 0xF0];
    else
      out += static_cast<char>(c);
  }
  return out;
}

void shared_readers(const std::string& text, WORD start) {
  rb_init(shared_ring, 4096);
  shared_ring.put = shared_ring.get1 = start;
  const WORD length = static_cast<WORD>(std::min<size_t>(text.size(), 4096));
  fuzz_check(rb_append(shared_ring, text.data(), length) == length);
  UINT line = 0;
  for (UINT i = 0; i <= length; ++i) {
    if (i < length && text[i] != '\r' && text[i] != '\n') continue;
    const UINT pos = start + line;
    const UINT n = i - line + (i < length ? 1u : 0u);
    QUARTZ_STATUS s = {};
    if (quartz_status_parse(shared_ring, pos, n, &s)) {
      fuzz_check(s.letter_count > 0 && s.letter_count <= QUARTZ_LEVEL_LETTERS_MAX);
      fuzz_check(strlen(s.letters) == s.letter_count);
    }
    for (const BOOL whole : {FALSE, TRUE}) {
      BOOL has_number = FALSE;
      WORD number = 0;
      char name[QUARTZ_NAME_MAX + 1];
      if (quartz_name_parse(shared_ring, pos, n, whole, &has_number, &number, name)) {
        // The router's bytes are taken as they come (a NUL among them included).
        const size_t k = strnlen(name, sizeof name);
        fuzz_check(k <= QUARTZ_NAME_MAX);
        fuzz_check(memchr(name, '\r', k) == nullptr && memchr(name, '\n', k) == nullptr);
      }
    }
    line = i + 1;
  }
}

void eqx_receive(const std::string& text, WORD start, uint32_t seed) {
  IPR_PORT& p = eqx.port_ctrl[0];
  rb_clear(p.rx_ctrl);
  p.rx_ctrl.put = p.rx_ctrl.get1 = static_cast<WORD>(start & (p.rx_ctrl.size - 1u));
  p.skip_lf = FALSE;
  p.request_type = (seed & 1) ? RQT_OUTPUT : RQT_NULL;
  p.request_io = 5;
  p.level_defined = static_cast<WORD>(seed >> 1);
  const char* bytes = text.data();
  size_t left = text.size();
  while (left > 0) {
    seed = seed * 1103515245u + 12345u;
    const size_t chunk = std::min<size_t>(left, 1 + (seed >> 16) % 1500);
    iprframe_feed(p, bytes, static_cast<UINT>(chunk));
    fuzz_check_ring(p);
    bytes += chunk;
    left -= chunk;
  }
  fuzz_router_inputs_destroy(router);
}

void serial_messages(const std::string& text, uint32_t seed) {
  QUARTZ_PORT& p = quartz_port[0];
  p.ipnlevel_request = static_cast<WORD>(seed);
  p.ipnlevel_inprogress = static_cast<WORD>((seed >> 3) & 0x0F);
  p.input_request = static_cast<WORD>(seed % 5);
  p.bus_request = 3;
  p.level_request = 'V';
  p.inpname_format = (seed & 1) ? QUARTZ_QIPFMT_3D : QUARTZ_QIPFMT_1D;
  BYTE message[QUARTZ_MESSAGE_MAX];
  WORD n = 0;
  bool inside = false;
  for (const char ch : text) {
    const BYTE c = static_cast<BYTE>(ch);
    if (!inside) {
      if (c != '.') continue;
      inside = true;
      n = 0;
    } else if (n >= QUARTZ_MESSAGE_MAX) {
      inside = false;  // too long: dropped whole
      continue;
    }
    message[n++] = c;
    if (c != '\r') continue;
    quartz_message_process(p, message, n);
    inside = false;
  }
  fuzz_router_inputs_destroy(serial_router);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  router_init();
  get_router_index("QZ", &router);
  for (const char* name : {"002[V]", "002[A]", "003[V]", "005[V]", "005[B]", "4683[V]", "65535[G]"})
    create_router_output(router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
  iprframe_init(eqx);
  IPR_PORT& p = eqx.port_ctrl[0];
  p.router_index = router;
  p.run = TRUE;
  router_info_set(router, 0, 1);
  get_router_index("QS", &serial_router);
  for (const char* name : {"3[V]", "003[V]", "3[A]", "2[B]", "65535[G]"})
    create_router_output(serial_router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
  QUARTZ_PORT& s = quartz_port[0];
  s.core.device_index = serial_router;
  s.core.logical_port = 5;
  s.core.comled_handle = SRCORE_NONE;
  fuzz_routers_destroy_at_exit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > kMaxInput) return 0;
  const WORD start = static_cast<WORD>((data[0] | (data[1] << 8)) & 4095);
  const std::string text = expand(data + 3, size - 3);
  switch (data[2] >> 6) {
    case 2:
      eqx_receive(text, start, data[2] & 0x3Fu);
      break;
    case 3:
      serial_messages(text, static_cast<uint32_t>(data[2] & 0x3Fu) | static_cast<uint32_t>(data[0]) << 6);
      break;
    default:
      shared_readers(text, start);
      break;
  }
  return 0;
}
