// libFuzzer target of the VIPNET driver's text paths: a selector byte, then input cut
// at 512 bytes: even selectors a result text through the message composer into a
// port's transmit buffer (nothing sent), odd ones a device name through the naming
// rule. Checked: no crash, the buffer never past 1,023 bytes and its message well
// formed when it fits, names within their buffers and the port name a prefix of the
// device name or the default.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/display/vipnet.h"
#include "drivers/display/vipnet_internal.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "support/unit_root.h"

namespace {

constexpr WORD vipnet_fuzz_port = 5;
constexpr size_t vipnet_fuzz_max = 512;

void vipnet_fuzz_check_at(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "check failed at line %d\n", line);
  abort();
}
#define VIPNET_FUZZ_CHECK(ok) vipnet_fuzz_check_at((ok), __LINE__)

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static qmxtest::TempDir root;
  error_fatal = FALSE;
  if (!qmxtest::start_debug_on_root(root.path())) abort();
  debug_output_enable = FALSE;
  error_report_level = RPT_FATAL + 1;
  umd_netport_init(&vipnet::vipnet_ctrl[vipnet_fuzz_port].net, &vipnet::vipnet_texts, vipnet_fuzz_port);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const size_t n = size - 1 < vipnet_fuzz_max ? size - 1 : vipnet_fuzz_max;
  const std::string text(reinterpret_cast<const char*>(data + 1), n);
  const char* s = text.c_str();  // cut at the first NUL, as a result text is
  if ((selector & 1) == 0) {
    const WORD id = static_cast<WORD>((selector >> 1) * 37);
    vipnet::vipnet_buffer_empty(vipnet_fuzz_port);
    const int written = vipnet::vipnet_compose(vipnet_fuzz_port, id, s);
    BYTE out[1024];
    const int held = vipnet::vipnet_buffer_used(vipnet_fuzz_port, out, sizeof out);
    VIPNET_FUZZ_CHECK(held >= 0 && held <= 1023);
    VIPNET_FUZZ_CHECK(held == written);
    if (id <= 4096 && held > 0) {
      const std::string head = "%" + std::to_string(id) + "D%0I%1S";
      VIPNET_FUZZ_CHECK(std::memcmp(out, head.data(), head.size()) == 0);
      const std::string msg(reinterpret_cast<const char*>(out), static_cast<size_t>(held));
      if (held < 1000) VIPNET_FUZZ_CHECK(msg.size() >= 5 && msg.compare(msg.size() - 5, 5, "%0S%Z") == 0);
    }
    vipnet::vipnet_buffer_empty(vipnet_fuzz_port);
  } else {
    char socket[vipnet::VIPNET_NAME_SIZE];
    char port[vipnet::VIPNET_NAME_SIZE];
    std::memset(socket, 'x', sizeof socket);
    std::memset(port, 'x', sizeof port);
    DWORD ip = 0;
    if (n >= 4) std::memcpy(&ip, data + 1, 4);
    const char* fallback = (selector & 2) != 0 ? "VIPNET~" : "ULMNET~";
    vipnet::vipnet_names(s, ip, 9800, fallback, socket, port);
    VIPNET_FUZZ_CHECK(std::memchr(socket, '\0', sizeof socket) != nullptr);
    VIPNET_FUZZ_CHECK(std::memchr(port, '\0', sizeof port) != nullptr);
    const size_t pl = std::strlen(port);
    VIPNET_FUZZ_CHECK(std::strncmp(port, s, pl) == 0 || std::strcmp(port, fallback) == 0);
    VIPNET_FUZZ_CHECK(std::strncmp(socket, port, std::strlen(socket) < pl ? std::strlen(socket) : pl) == 0);
  }
  return 0;
}

#undef VIPNET_FUZZ_CHECK
