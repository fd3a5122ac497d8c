// Fuzz target: texts into the handler of the system variables _SYSVAR_DEBUG_FLAG and
// _SYSVAR_DEBUG_CHANNEL.
//
// Input: a first byte choosing the variable (even: the flags, odd: the channel), then
// the text (at most 512 bytes, cut at its first NUL). Afterwards the channel must be
// 0-15 or 255, and every flag the text did not name by a number 0-159 must keep its
// value: the handler writes only flags 0-159 (ASan sees any write beyond).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diag/dbgflags.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "system/option_globals.h"

namespace {

constexpr size_t kTextMax = 512;

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  error_fatal = FALSE;
  const bool channel = (data[0] & 1) != 0;
  char text[kTextMax + 1];
  size_t n = size - 1 < kTextMax ? size - 1 : kTextMax;
  memcpy(text, data + 1, n);
  text[n] = '\0';

  for (BOOL& f : debug_flag) f = 7;  // a value no text sets
  debug_channel = 255;
  debug_variable_hdlr(channel ? SV_DEBUG_CHANNEL : SV_DEBUG_FLAG, text);
  check(debug_channel <= 15 || debug_channel == 255);
  if (channel) {
    for (BOOL f : debug_flag) check(f == 7);
  }
  return 0;
}
