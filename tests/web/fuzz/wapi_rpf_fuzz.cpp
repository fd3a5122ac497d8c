// Fuzz target: arbitrary bytes as a record-permission file, handed from memory through
// the header reader, the file reader and the expander. The output buffer is a heap
// block of exactly its size, so a write past it is an AddressSanitizer error; checked
// too: no reader reports more bytes than the buffer holds, and the file reader never
// succeeds where the header reader refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "web/wapi_perm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: the caller's buffer size (0-255 bytes, then scaled up to 8,160).
  const WORD capacity = static_cast<WORD>(data[0] * 32);
  const BYTE* file = data + 1;
  const size_t length = size - 1;
  std::vector<BYTE> out(capacity);
  WORD start = 0, count = 0;
  const BOOL header = wapi_rpf_header_parse(file, length, &start, &count);
  const WORD n = wapi_rpf_file_parse(file, length, &start, &count, out.data(), capacity);
  if (n > capacity || (n > 0 && !header)) abort();
  // The bytes as two raw streams, split in the middle.
  const WORD half = static_cast<WORD>(length / 2 > 0xFFFF ? 0xFFFF : length / 2);
  const WORD rest = static_cast<WORD>(length - half > 0xFFFF ? 0xFFFF : length - half);
  const WORD m = wapi_rpf_expand(out.data(), capacity, file, half, file + half, rest);
  if (m > capacity) abort();
  return 0;
}
