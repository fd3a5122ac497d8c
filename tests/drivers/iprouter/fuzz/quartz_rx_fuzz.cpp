// libFuzzer target of the Quartz protocol's line reading shared by the EQX and Quartz
// serial drivers: the input's first two bytes place the ring's start anywhere in it
// (so lines wrap at its end), the rest goes into the ring and is cut into lines at
// each CR or LF; every line is read as a crosspoint report and as a name line, both
// with and without a number. Checked: the results stay inside their bounds (level
// letters, name length and characters) and nothing reads outside the ring.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "drivers/iprouter/quartzmsg.h"

namespace {

IPR_RXBUF ring;

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096 + 2) return 0;
  rb_init(ring, 4096);
  const WORD start = static_cast<WORD>((data[0] | (data[1] << 8)) & (ring.size - 1u));
  ring.put = ring.get1 = start;
  const WORD length = static_cast<WORD>(size - 2);
  check(rb_append(ring, reinterpret_cast<const char*>(data + 2), length) == length);
  UINT line = 0;
  for (UINT i = 0; i <= length; ++i) {
    if (i < length && data[2 + i] != '\r' && data[2 + i] != '\n') continue;
    const UINT pos = start + line;
    const UINT n = i - line + (i < length ? 1u : 0u);
    QUARTZ_STATUS s = {};
    if (quartz_status_parse(ring, pos, n, &s)) {
      check(s.letter_count > 0 && s.letter_count <= QUARTZ_LEVEL_LETTERS_MAX);
      check(strlen(s.letters) == s.letter_count);
    }
    for (const BOOL whole : {FALSE, TRUE}) {
      BOOL has_number = FALSE;
      WORD number = 0;
      char name[QUARTZ_NAME_MAX + 1];
      if (quartz_name_parse(ring, pos, n, whole, &has_number, &number, name)) {
        // The router's bytes are taken as they come (a NUL among them included).
        const size_t k = strnlen(name, sizeof name);
        check(k <= QUARTZ_NAME_MAX);
        check(memchr(name, '\r', k) == nullptr && memchr(name, '\n', k) == nullptr);
      }
    }
    line = i + 1;
  }
  return 0;
}
