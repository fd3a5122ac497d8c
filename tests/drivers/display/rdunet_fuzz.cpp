// libFuzzer target of the networked RDU driver's text parsers: a selector byte, then
// input cut at 512 bytes: 0 a parameter text for _SYSVAR_RDUNET_PARAMETER, 1 a socket
// name for the port-name rule, 2 a result text through the frame composer into a port's
// buffer (nothing sent), 3 a received block through the heartbeat test. Checked: no
// crash, no hang, the buffer never past 1,023 bytes, port names within their buffer and
// a prefix of the socket name, parameters within their bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/display/rdunet.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "support/unit_root.h"
#include "sysvar_type.h"
#include "tally/variable.h"

namespace {

constexpr WORD rdunet_fuzz_port = 7;
constexpr size_t rdunet_fuzz_max = 512;

void rdunet_fuzz_check_at(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "check failed at line %d\n", line);
  abort();
}
#define RDUNET_FUZZ_CHECK(ok) rdunet_fuzz_check_at((ok), __LINE__)

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static qmxtest::TempDir root;
  error_fatal = FALSE;
  if (!qmxtest::start_debug_on_root(root.path()) || !pgm_memory_init()) abort();
  object_init();
  if (!variable_init()) abort();
  debug_output_enable = FALSE;
  error_report_level = RPT_FATAL + 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0] % 4;
  const size_t n = size - 1 < rdunet_fuzz_max ? size - 1 : rdunet_fuzz_max;
  const std::string text(reinterpret_cast<const char*>(data + 1), n);
  const char* s = text.c_str();  // cut at the first NUL, as the callers' texts are
  switch (selector) {
    case 0: {
      rdunet::rdu2110e_variable_hdlr(SV_RDUNET_PARM, s);
      RDUNET_FUZZ_CHECK(rdunet::rdu_background_refresh.load() >= 100);
      RDUNET_FUZZ_CHECK(rdunet::rdu_offline_timeout.load() >= 100);
      RDUNET_FUZZ_CHECK(rdunet::rdu_rx_timeout.load() >= 100);
      RDUNET_FUZZ_CHECK(rdunet::rdu_startup_refresh_delay.load() >= 0);
      break;
    }
    case 1: {
      char port_name[rdunet::RDUNET_NAME_SIZE];
      std::memset(port_name, 'x', sizeof port_name);
      const WORD length = rdunet::rdu2110net_port_name_extract(port_name, sizeof port_name, s, 0);
      RDUNET_FUZZ_CHECK(length < sizeof port_name);
      RDUNET_FUZZ_CHECK(port_name[length] == '\0');
      RDUNET_FUZZ_CHECK(std::strncmp(port_name, s, length) == 0);
      break;
    }
    case 2: {
      rdunet::RDUNET_CTRL& c = rdunet::rdu_msg_ctrl[rdunet_fuzz_port];
      rdunet::rdu2110e_compose_text(rdunet_fuzz_port, static_cast<WORD>(n * 16), static_cast<WORD>(n), s,
                                    (n & 1) != 0 ? TRUE : FALSE);
      std::lock_guard<std::recursive_mutex> g(c.cs_tx);
      RDUNET_FUZZ_CHECK(c._tx_put >= 0 && c._tx_put <= 1023);
      c._tx_put = 0;
      break;
    }
    default: {
      const bool beat = rdunet::rdu2110e_is_heartbeat(data + 1, n);
      RDUNET_FUZZ_CHECK(!beat || (n >= 4 && (data[1] == '%') && (data[3] == '%')));
      break;
    }
  }
  return 0;
}

#undef RDUNET_FUZZ_CHECK
