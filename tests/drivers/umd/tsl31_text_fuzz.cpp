// Fuzz target: the serial display-text readers and frame builders (TSL, Thomson, TDC)
// on arbitrary result texts.
//
// Input: byte 0 chooses the console copy's destination length (0-255), the rest is the
// result text (at most 299 bytes, as a status device holds it), NUL-terminated in a
// heap block of exactly its size. The destination is a heap block of exactly the
// length given, so a read or write past either is caught by the sanitizer. Checked:
// the copy stays terminated within its length and returns its length; the frame's
// code reader stays within its buffer; the frame is 18 bytes with no byte of the
// text part above 0x7F.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/umd/rdu_thma_text.h"
#include "drivers/umd/rdutdca_text.h"
#include "drivers/umd/tsl31_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const WORD dst_length = data[0];
  const size_t n = size - 1 < 299 ? size - 1 : 299;
  std::vector<char> src(n + 1, '\0');
  if (n) memcpy(src.data(), data + 1, n);

  std::vector<char> dst(dst_length ? dst_length : 1, '#');
  const WORD copied = tsl_text_copy(0, dst.data(), src.data(), dst_length);
  if (dst_length) {
    if (copied >= dst_length || strlen(dst.data()) != copied) abort();
  } else if (copied != 0) {
    abort();
  }

  std::vector<char> text(dst_length ? dst_length : 1);
  WORD bits = 0;
  const WORD length = tsl_text_read(src.data(), text.data(), static_cast<WORD>(text.size()), &bits);
  if (length >= text.size() || strlen(text.data()) != length) abort();
  BYTE frame[TSL31_FRAME_SIZE];
  if (tsl_form_cmd(static_cast<WORD>(bits % (TSL31_MAX_ID + 1)), text.data(), length, bits, frame) != TSL31_FRAME_SIZE) abort();
  for (int i = 2; i < TSL31_FRAME_SIZE; ++i)
    if (frame[i] & 0x80) abort();

  // Thomson and TDC: bounded frames, no CR or LF inside the text part.
  BYTE thma[RDU_THMA_FRAME_MAX];
  const WORD thma_length = rdu_thma_form_cmd(static_cast<WORD>(bits % (RDU_THMA_MAX_ID + 1)), 1, 1, text.data(),
                                             length, bits, thma, sizeof thma);
  if (thma_length == 0 || thma_length > RDU_THMA_FRAME_MAX || thma[thma_length - 1] != '\r') abort();
  WORD colour = 0;
  const WORD tdc_length = rdutdca_text_read(src.data(), text.data(), static_cast<WORD>(text.size()), &colour);
  if (tdc_length > RDUTDCA_TEXT_CHARS || colour > 3) abort();
  BYTE tdc[RDUTDCA_FRAME_MAX];
  const WORD tdc_frame = rdutdca_form_cmd(0x1A, text.data(), tdc_length, colour, tdc);
  if (tdc_frame != tdc_length + 12u) abort();
  for (WORD i = 10; i + 2u < tdc_frame; ++i)
    if (tdc[i] == '\r' || tdc[i] == '\n') abort();
  return 0;
}
