// Fuzz target: any byte stream through the console's byte receiver, then the receive
// pass, whose messages go to every record-key extractor as the executor hands them
// (a cleared copy). Every frame completed must carry a payload that fits its buffer,
// the receive pool must stay whole, and the extractors must stay inside the copy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "comm/comled.h"
#include "comm/serial/comasync.h"
#include "config/console/fuzz/key_extract.h"
#include "config/console/qmxcona.h"
#include "platform/report.h"

namespace {

BOOL any_message(const char*, WORD length) { return length >= 2 ? TRUE : FALSE; }

// The message as handed on: a cleared copy of the executor's size.
void extract_keys(const char* message, WORD length, WORD, WORD) {
  if (length > QMXCONA_BUFFER_SIZE) abort();
  fuzz_extract_all_keys(message, QMXCONA_EXEC_SIZE);
}
BOOL held() { return TRUE; }
BOOL idle() { return TRUE; }  // the store is busy: polls send no reports

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  serial_enable = FALSE;
  comled_wait_end();  // the port LEDs' start-up test is over
  // Traces and reports outside a started core are not what is tested here.
  error_fatal = FALSE;
  error_report_level = RPT_FATAL + 1;
  qmxcona_ops = {.known = any_message, .execute = extract_keys, .hold_console = held, .activity = idle};
  QMXcona_reset();
  QMXcona_workspace_reset(1);
  for (size_t i = 0; i < size; ++i) QMXcona_rx_char(1, data[i], 0);
  WORD queued = 0;
  for (WORD n = QMXcona_rxqueue.start; n != QMXCONA_NONE; n = QMXcona_rxbuffer[n].next) {
    const RXBUF_CTRL& b = QMXcona_rxbuffer[n];
    if (b.status != RXB_DONE || b.bytecount < 0 || b.bytecount > QMXCONA_BUFFER_SIZE) abort();
    if (++queued > QMXCONA_RXBUF_COUNT) abort();
  }
  const WORD held_buffer = async_workspace[1]._rx_handle != QMXCONA_NONE ? 1 : 0;
  if (rxbuftop + queued + held_buffer != QMXCONA_RXBUF_COUNT) abort();
  QMXcona_logical_port = 1;
  QMXcona_receive_task(0);
  QMXcona_logical_port = QMXCONA_NONE;
  if (rxbuftop + held_buffer != QMXCONA_RXBUF_COUNT) abort();
  return 0;
}
