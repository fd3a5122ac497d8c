// libFuzzer target: the trusted_hosts list parser. Any text is taken or refused whole;
// a taken list holds 1 to 16 entries, each a contiguous mask with no host bits left in
// its network, and the list's own text (the entries as "a.b.c.d/n" between commas) is
// taken again as the same list. A refusal leaves the output as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/hostlist.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

int prefix_bits(DWORD mask) {
  int bits = 0;
  while (bits < 32 && (mask & (0x80000000u >> bits))) ++bits;
  return bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // cut at the first NUL by the parser
  HOSTLIST list;
  memset(&list, 0xA5, sizeof list);
  HOSTLIST untouched;
  memcpy(&untouched, &list, sizeof list);
  if (!hostlist_parse(text.c_str(), &list)) {
    check(memcmp(&list, &untouched, sizeof list) == 0);
    return 0;
  }
  check(list.set == TRUE);
  check(list.count >= 1 && list.count <= HOSTLIST_MAX);
  std::string again;
  for (WORD i = 0; i < list.count; ++i) {
    const HOSTLIST_ENTRY& e = list.entry[i];
    const int bits = prefix_bits(e.mask);
    check(e.mask == (bits == 0 ? 0u : 0xFFFFFFFFu << (32 - bits)));
    check((e.network & ~e.mask) == 0);
    char entry[32];
    snprintf(entry, sizeof entry, "%s%u.%u.%u.%u/%d", i ? "," : "", e.network >> 24, (e.network >> 16) & 255,
             (e.network >> 8) & 255, e.network & 255, bits);
    again += entry;
  }
  HOSTLIST second = {};
  check(hostlist_parse(again.c_str(), &second));
  check(second.count == list.count);
  for (WORD i = 0; i < list.count; ++i)
    check(second.entry[i].network == list.entry[i].network && second.entry[i].mask == list.entry[i].mask);
  return 0;
}
