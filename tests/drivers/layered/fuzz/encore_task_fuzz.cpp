// libFuzzer target of the Encore port task's text paths. The first byte selects:
//   0  a destination-status body (the text after "NY\tDS\t");
//   1  the take text: the rest is split at the first two NUL bytes into the area, the
//      output's device name and the input's device name; the next byte gives the
//      level (0-255), its low bit the salvo form.
// Checked throughout: a parsed status holds at most 32 sources, only those read, every
// name within its field and its area; a take text is built only for a level 1-32 and
// names the destination and source within their fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/layered/encore.h"
#include "router/fuzz/router_fuzz_start.h"

namespace {

constexpr size_t kMaxInput = 2048;

void check(bool ok) {
  if (!ok) abort();
}

void status(const std::string& body) {
  ENCORE_DEST_STATUS s;
  if (!encore_dest_status_parse(body.c_str(), &s)) return;
  check(s.count <= ENCORE_SOURCES_MAX);
  check(strnlen(s.dest, sizeof s.dest) < sizeof s.dest);
  check(strnlen(s.area, sizeof s.area) < sizeof s.area);
  for (WORD i = 0; i < s.count; ++i) {
    check(strnlen(s.source[i].name, sizeof s.source[i].name) < sizeof s.source[i].name);
    check(strnlen(s.source[i].area, sizeof s.source[i].area) < sizeof s.source[i].area);
    check(strlen(s.source[i].levels) <= 8);
  }
}

void take(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const uint8_t level = data[0];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t a = rest.find('\0');
  const size_t b = a == std::string::npos ? std::string::npos : rest.find('\0', a + 1);
  const std::string area = rest.substr(0, a).substr(0, ENCORE_NAME_MAX);
  const std::string oname = a == std::string::npos ? "" : rest.substr(a + 1, b - a - 1).substr(0, ENCORE_NAME_MAX);
  const std::string iname = b == std::string::npos ? "" : rest.substr(b + 1).substr(0, ENCORE_NAME_MAX);
  char text[96];
  const BOOL built = encore_take_text(area.c_str(), oname.c_str(), level >> 1, (level & 0x80) == 0, iname.c_str(),
                                      level & 1, text, sizeof text);
  if (!built) return;
  const WORD l = level >> 1;
  check(l >= 1 && l <= 32 && !oname.empty() && !iname.empty());
  check(strnlen(text, sizeof text) < sizeof text);
  check(strncmp(text, "TA\t\t", 4) == 0 || strncmp(text, "TS\t\t", 4) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  if (data[0] % 2 == 0)
    status(std::string(reinterpret_cast<const char*>(data + 1), size - 1).c_str());
  else
    take(data + 1, size - 1);
  return 0;
}
