// Fuzz target: the ULM-16 display-function scanner, the frame text message built
// from its result, and the console rendering of a frame text.
//
// Input: byte 0 chooses the rendering's room (0-255), byte 1 the frame number (0-63),
// the rest is the result text (at most 299 bytes, as a status device holds it),
// NUL-terminated in a heap block of exactly its size. The room is a heap block of
// exactly that size, so a write past it is caught by the sanitizer. Checked: the
// label stays within 299 characters and terminated; message 02 fits its buffer and
// ends in ETX; the rendering stays terminated within its room and returns its length
// or 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/multiviewer/kmmv_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const WORD room = data[0];
  const WORD frame_no = static_cast<WORD>(data[1] % 64);
  const size_t n = size - 2 < KMMV_TEXT_SIZE - 1 ? size - 2 : KMMV_TEXT_SIZE - 1;
  std::vector<char> src(n + 1, '\0');
  if (n) memcpy(src.data(), data + 2, n);

  KMMV_SCAN scan;
  kmmv_scan(src.data(), n, &scan);
  if (scan.length >= KMMV_TEXT_SIZE || strlen(scan.text) != scan.length) abort();
  char names[KMMV_PARAM_NAMES][KMMV_PARAM_NAME_SIZE];
  kmmv_param_names_parse(src.data(), names);
  for (const auto& name : names)
    if (strnlen(name, KMMV_PARAM_NAME_SIZE) >= KMMV_PARAM_NAME_SIZE) abort();
  std::vector<char> message(KMMV_MSG02_SIZE);
  const size_t length = kmmv_frame_text_build(message.data(), message.size(), frame_no, "frame.F", scan, names);
  if (length == 0 || length > message.size() || message[length - 1] != '\x03') abort();

  std::vector<char> dst(room ? room : 1, '#');
  const WORD copied = kmmvfrm_text_copy(0, dst.data(), src.data(), room);
  if (room) {
    const size_t len = strnlen(dst.data(), room);
    if (len >= room || (copied != 0 && copied != len)) abort();
  } else if (copied != 0) {
    abort();
  }
  return 0;
}
