// Fuzz target: any byte stream through the console's byte receiver. Every frame it
// completes must carry a payload that fits its buffer, and the receive pool must stay
// whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "comm/serial/comasync.h"
#include "config/console/qmxcona.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QMXcona_reset();
  QMXcona_workspace_reset(1);
  for (size_t i = 0; i < size; ++i) QMXcona_rx_char(1, data[i], 0);
  WORD queued = 0;
  for (WORD n = QMXcona_rxqueue.start; n != QMXCONA_NONE; n = QMXcona_rxbuffer[n].next) {
    const RXBUF_CTRL& b = QMXcona_rxbuffer[n];
    if (b.status != RXB_DONE || b.bytecount < 0 || b.bytecount > QMXCONA_BUFFER_SIZE) abort();
    if (++queued > QMXCONA_RXBUF_COUNT) abort();
  }
  const WORD held = async_workspace[1]._rx_handle != QMXCONA_NONE ? 1 : 0;
  if (rxbuftop + queued + held != QMXCONA_RXBUF_COUNT) abort();
  return 0;
}
