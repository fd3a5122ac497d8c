// Fuzz target: arbitrary bytes received by one websocket client, in batches, through
// WebSocket_rxprocess, with the client slot in each state; and arbitrary text payloads
// through the message splitter.
//
// Input: byte 0 picks the slot state (0 handshake, 1 open, 2 closing) or, 3, the splitter
// alone; byte 1 the batch size (1-256). Each batch is copied into a heap buffer of
// exactly its size, so AddressSanitizer sees any read past it. The command reader
// records each command: it must lie within the payload handed over and consume only
// up to its end. Checked too: a reply fits the frame buffer, and a slot keeps no more
// unfinished bytes than it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/report.h"
#include "support/unit_root.h"
#include "web/websocket.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

const BYTE* payload_begin = nullptr;
const BYTE* payload_end = nullptr;

WORD recording_dispatch(BYTE, BYTE* msg, int len, BOOL) {
  check(len > 0 && len <= WEBSOCKET_BUFFER);
  if (payload_begin) check(msg >= payload_begin && msg + len <= payload_end);
  int n = 0;
  while (n < len && msg[n] != 0x03) ++n;
  // Occasionally nothing is consumed: the splitter's parse-error path.
  if (n == 0 && len > 1 && msg[1] == 0x7F) return 0;
  return static_cast<WORD>(n == 0 ? 1 : n);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char root[] = "/tmp/qmx_websocket_fuzz_XXXXXX";
  if (!mkdtemp(root)) abort();
  if (!qmxtest::start_core_on_root(root)) abort();
  error_report_level = RPT_FATAL + 1;  // reports (parse errors) are expected, not shown
  WebsocketInit();
  websocket_dispatch = recording_dispatch;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int mode = data[0] % 4;
  const size_t batch = static_cast<size_t>(data[1]) + 1;
  data += 2;
  size -= 2;
  if (mode == 3) {
    // A payload is never longer than the frame buffer.
    std::vector<BYTE> payload(data, data + (size < WEBSOCKET_BUFFER ? size : WEBSOCKET_BUFFER));
    payload_begin = payload.data();
    payload_end = payload.data() + payload.size();
    WebSocket_rx_buffer_process(0, payload.data(), static_cast<int>(payload.size()));
    payload_begin = payload_end = nullptr;
    return 0;
  }
  WEBPORT& slot = WebsocketCtrl[0];
  WebsocketClearItem(&slot);
  slot.state = static_cast<WS_STATE>(mode);
  for (size_t at = 0; at < size; at += batch) {
    const size_t n = size - at < batch ? size - at : batch;
    std::vector<char> piece(data + at, data + at + n);
    WORD msglen = 0;
    const int reply = WebSocket_rxprocess(0, piece.data(), static_cast<int>(n), &msglen);
    check(reply >= 0 && reply <= WEBSOCKET_BUFFER);
    check(msglen <= WEBSOCKET_BUFFER);
    check(slot.held <= sizeof slot.hold);
  }
  WebsocketClearItem(&slot);
  return 0;
}
