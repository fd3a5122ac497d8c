// Fuzz target: the remote terminal's key path from the received bytes to the keyboard
// console's refusal of the maintenance keys.
//
// Input: the first byte's low bit says whether the terminal's host is trusted; then a
// series of blocks, each a length byte (block of length % 251 + 1 bytes, cut at the
// input's end) and its bytes; at most 16,384 input bytes. Each block is decoded as a
// connection task decodes it, and every key is read back as the console reads it
// (lr_getch through the executive's hooks, an extended key as two reads). A key from
// an untrusted host that starts a guarded sequence or the memory test must be refused;
// no key from a trusted host ever is; the ring stays in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "diag/remterm.h"
#include "exec/exec.h"
#include "platform/keyboard.h"
#include "platform/report.h"
#include "system/kbdcon.h"

namespace {

constexpr size_t kInputMax = 16384;

void check(bool ok) {
  if (!ok) abort();
}

bool maintenance(int key) { return key == KEY_CTRL_A || key == KEY_CTRL_T || key == KEY_ALT_1 || key == KEY_CTRL_N; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  exec_hooks.remterm_kbhit = remterm_kbhit;
  exec_hooks.remterm_getch = remterm_getch;
  exec_hooks.remterm_key_trusted = remterm_key_trusted;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (size > kInputMax) size = kInputMax;
  error_fatal = FALSE;
  debug_test_state = 0;
  const BOOL trusted = (data[0] & 1) ? TRUE : FALSE;
  remterm_decoder_reset();
  DWORD poll = REMTERM_POLL_MIN_MS;
  size_t at = 1;
  while (at < size) {
    size_t length = static_cast<size_t>(data[at++] % 251) + 1;
    if (length > size - at) length = size - at;
    remterm_check_input_key_from(data + at, static_cast<int>(length), &poll, trusted);
    at += length;
    check(remterm_chr_buffer_put >= 0 && remterm_chr_buffer_put < REMTERM_CHR_BUFFER_SIZE);
    check(remterm_chr_buffer_get >= 0 && remterm_chr_buffer_get < REMTERM_CHR_BUFFER_SIZE);
    int read = 0;
    while (lr_kbhit()) {
      // A lone prefix at the ring's end would wait for its code: take it as it is.
      int key = lr_getch();
      if ((key == 0 || key == KBD_EXTENDED) && lr_kbhit()) key = KEY_EXTENDED_BASE + lr_getch();
      check(lr_last_source() == KBD_SOURCE_REMOTE);
      check(lr_last_key_may_maintain() == trusted);
      const BOOL refused = kbdcon_maintenance_refused(key);
      if (trusted) check(!refused);
      else if (maintenance(key)) check(refused);
      check(++read < REMTERM_CHR_BUFFER_SIZE);
    }
  }
  return 0;
}
