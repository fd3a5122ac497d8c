// Fuzz target: typed lines into the transfer command line's splitter.
//
// Input: the bytes typed before the carriage return (at most 100, the line buffer's
// length; a longer input is cut there, as the line wraps). The line must come out as
// at most 10 NUL-terminated words of at most 39 characters, or be refused; the
// command chosen and the sender's words must stay within their arrays.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diag/zmodem/zmodem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char typed[ZMODEM_LINE];
  const size_t n = size < ZMODEM_LINE - 1 ? size : ZMODEM_LINE - 1;
  memcpy(typed, data, n);
  typed[n] = '\r';
  char words[ZMODEM_WORDS][ZMODEM_WORD];
  memset(words, 0x55, sizeof words);
  const int count = zmodem_split(typed, static_cast<int>(n + 1), words);
  if (count < -1 || count > ZMODEM_WORDS) abort();
  if (count < 0) return 0;
  for (int i = 0; i < count; ++i)
    if (memchr(words[i], '\0', ZMODEM_WORD) == nullptr || strlen(words[i]) > ZMODEM_WORD - 1) abort();
  const int kind = zmodem_command_kind(count, words);
  if (kind < ZMC_IGNORED || kind > ZMC_EXIT) abort();
  if (kind == ZMC_SENDER) {
    char* argv[ZMODEM_WORDS + 2];
    const int k = zmodem_sender_argv(count, words, argv);
    if (k < 2 || k > ZMODEM_WORDS + 1 || argv[k] != nullptr) abort();
  }
  return 0;
}
