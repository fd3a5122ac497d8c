// Fuzz target: received blocks into the remote terminal's key decoder.
//
// Input: a series of blocks, each a length byte (block of length % 251 + 1 bytes, cut
// at the input's end) and its bytes; at most 16,384 input bytes. After every block the
// key ring's indices and the poll time-out must be in range; the ring is read empty so
// that later blocks store keys too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "diag/remterm.h"
#include "platform/report.h"

namespace {

constexpr size_t kInputMax = 16384;

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kInputMax) size = kInputMax;
  error_fatal = FALSE;
  remterm_decoder_reset();
  DWORD poll = REMTERM_POLL_MIN_MS;
  size_t at = 0;
  while (at < size) {
    size_t length = static_cast<size_t>(data[at++] % 251) + 1;
    if (length > size - at) length = size - at;
    remterm_check_input_key(data + at, static_cast<int>(length), &poll);
    at += length;
    check(remterm_chr_buffer_put >= 0 && remterm_chr_buffer_put < REMTERM_CHR_BUFFER_SIZE);
    check(remterm_chr_buffer_get >= 0 && remterm_chr_buffer_get < REMTERM_CHR_BUFFER_SIZE);
    check(poll >= REMTERM_POLL_MIN_MS && poll <= REMTERM_POLL_MAX_MS);
    int read = 0;
    while (remterm_kbhit()) {
      const int key = remterm_getch();
      check(key >= 0 && key <= 0xFFFF);
      check(++read < REMTERM_CHR_BUFFER_SIZE);
    }
  }
  return 0;
}
