// libFuzzer target: reading result texts and forming TSL messages. Input: byte 0 picks
// the build (bits 0-1), the version (bit 2: 3.1), pairing (bit 3) and whether the
// justification comes from the text or from byte 1 (bit 4); bytes 2-3 the display ID,
// bytes 4-5 the two sections; the rest is split at its first 0xFF into the two result
// texts. Whatever the input: the length is 0, 18 or 22; a formed message has a valid
// checksum, byte count 2, the ID's address, the colour bytes the reader produced, and
// on the byte-stream builds no text byte with bit 7 set.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "drivers/umd/tsl4_message.h"
#include "platform/dbgout.h"

namespace {

const TSL4_FORMER* const kBuilds[4] = {&tsl4_former_serial, &tsl4_former_tcp_client, &tsl4_former_tcp_server,
                                       &tsl4_former_udp};

// A broken invariant: says which, then stops the run.
void check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "\ninvariant broken: %s\n", what);
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  debug_init();
  debug_output_enable = FALSE;  // the out-of-range lines of the formers
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const TSL4_FORMER& rules = *kBuilds[data[0] & 3];
  const WORD version = (data[0] & 4) ? 3 : 4;
  const bool paired = (data[0] & 8) != 0;
  const WORD id = static_cast<WORD>(data[2] | (data[3] << 8));
  const std::string rest(reinterpret_cast<const char*>(data + 6), size - 6);
  const size_t cut = rest.find('\xFF');
  std::string own = rest.substr(0, cut);
  std::string pair = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
  own = own.substr(0, TSL4_RESULT_TEXT_SIZE - 1);
  pair = pair.substr(0, TSL4_RESULT_TEXT_SIZE - 1);

  char text[TSL4_RESULT_TEXT_SIZE] = {};
  BYTE colour_a = 0;
  BYTE colour_b = 0;
  TSL4_SHARED shared;
  tsl4_halves_read(tsl4_halves(own.c_str(), data[4], paired ? pair.c_str() : nullptr, data[5]), text, &colour_a,
                   &colour_b, &shared);
  check(strlen(text) == TSL4_COLUMNS, "16 columns read");
  const WORD justify = (data[0] & 16) ? data[1] : shared.justify;
  const WORD length = tsl4_form(rules, id, text, shared.tally_bits, colour_a, colour_b, justify, version);
  const BYTE* m = reinterpret_cast<const BYTE*>(text);
  if (length == 0) {
    check(!tsl4_id_in_range(rules, id) && text[0] == '\0', "no message only out of range, text emptied");
    return 0;
  }
  check(length == (version == 3 ? 18 : 22), "length 18 or 22 by version");
  unsigned sum = 0;
  for (int i = 0; i < 19; ++i) sum += m[i];
  check((sum & 0x7F) == 0, "checksum");
  check(m[19] == 2, "byte count");
  check(m[0] == static_cast<BYTE>(0x80 + (id & 0xFF)), "address");
  check((m[1] & 0xF0) == 0x30, "control byte");
  check(m[20] == colour_a && m[21] == colour_b && ((colour_a | colour_b) & 0xC0) == 0, "colour bytes");
  for (int i = 2; i < 18; ++i) {
    check(m[i] != 0, "no NUL in the text");
    check(!rules.mask_high_bytes || (m[i] & 0x80) == 0, "no bit-7 text byte on a byte stream");
  }
  return 0;
}
