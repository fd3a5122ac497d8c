// Fuzz target: the Kaleido-K2 / Alto frame scan, the frame output with its transfers
// captured instead of sent, and the console rendering of a frame text over any room.
//
// Input: byte 0 chooses the settings (bit 0 compression, bit 1 static text, bit 2
// device ids, bit 3 Kaleido-X style addresses, bit 4 no answer), byte 1 the rendering's
// room (1 to 256 bytes, a heap block of exactly that size); the rest, up to its first
// NUL and at most 299 bytes, is the frame's result text. Checked: the scan's texts stay
// within 299 characters; every transfer holds whole messages of at most 1,000 bytes;
// the rendering is 0 with an empty text or terminated within its room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drivers/multiviewer/kldk2_standalone.h"
#include "platform/report.h"
#include "support/fuzz_flags.h"

namespace {

constexpr size_t kKldk2OutFuzzMaxInput = 2 + 299;

kldk2standalone::Frame kldk2_outfuzz_fixture() {
  static const kldk2standalone::Frame frame = [] {
    const kldk2standalone::Frame f = kldk2standalone::node_with_frame("FZ");
    error_fatal = TRUE;
    return f;
  }();
  return frame;
}

void kldk2_outfuzz_output(const kldk2standalone::Frame& f, uint8_t settings, const std::string& text) {
  kldk2_tx_compress = settings & 1 ? 1 : 0;
  kldk2_text_dynamic = settings & 2 ? K2DYN_FALSE : K2DYN_TRUE;
  kldk2_use_alto2 = settings & 4 ? TRUE : FALSE;
  kldk2_use_kx_style_address = settings & 8 ? 1 : 0;
  kldk2standalone::answering = (settings & 16) == 0;
  kldk2standalone::result_set(f.index, text);
  kldk2standalone::sent.clear();
  WORD bits = 0;
  if (!frame_message_output(f.srvnode, f.index, FALSE, &bits)) abort();
  // Without answers the answered bit stays clear.
  if (!kldk2standalone::answering && (bits & KLDK2_EVAL_ANSWERED) != 0) abort();
  for (const std::string& t : kldk2standalone::sent) {
    if (t.empty() || t.size() > 1000 || t[0] != '<' || t.back() != '\r') abort();
  }
}

void kldk2_outfuzz_scan(const std::string& text) {
  KLDK2_SCAN scan;
  kldk2_frame_scan(text.c_str(), &scan);
  if (scan.label.size() > 299 || scan.indicators.size() > 299) abort();
}

void kldk2_outfuzz_render(uint8_t room_byte, const std::string& text) {
  const WORD room = static_cast<WORD>(1 + room_byte);
  std::unique_ptr<char[]> dst(new char[room]);
  const WORD n = kldk2_text_copy(0, dst.get(), text.c_str(), room);
  const size_t len = strnlen(dst.get(), room);
  if (len >= room || len != n) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qmxtest::fuzz_default_flags(argc, argv, __FILE__, "", "", kKldk2OutFuzzMaxInput);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kKldk2OutFuzzMaxInput) return 0;
  const kldk2standalone::Frame f = kldk2_outfuzz_fixture();
  const char* body = reinterpret_cast<const char*>(data + 2);
  const std::string text(body, strnlen(body, size - 2));
  kldk2_outfuzz_scan(text);
  kldk2_outfuzz_output(f, data[0], text);
  kldk2_outfuzz_render(data[1], text);
  return 0;
}
