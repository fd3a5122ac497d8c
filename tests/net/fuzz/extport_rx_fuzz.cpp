// libFuzzer target of the External Interface Port's receive side: arbitrary byte
// streams through the wire decoder and the message table, on the real Router, signals
// and variables, with a configuration-message table whose every row records what it
// was given, and sends recorded instead of sent. The first byte picks the way in:
// even, the rest goes through the decoder in reads of (first byte / 2 + 1) bytes; odd,
// the rest is split at ETX and each message goes to the table alone in a block of its
// length and the one byte the table may write after it, so that a read past a message
// is caught by the address sanitizer; the External Interface Port's table when the
// first byte is 1 modulo 4, the TM port's when it is 3. Record requests ("ZZCFGRQ") wait for the
// configuration task, which does not run here, and a tally hold ("ZCMD:") for the
// tally task: both are left out, and so is the TM port's status query ("SQ"), which
// needs the status-device store.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/cfg_msgtab.h"
#include "config/console/qmxcona.h"
#include "memory/array.h"
#include "net/extport.h"
#include "net/tmport.h"
#include "net/vidiru.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/router.h"
#include "support/empty_message_table.h"
#include "tally/signals.h"
#include "tally/variable.h"

namespace {

constexpr size_t kMaxInput = 5000;
constexpr WORD kSocket = 5;
QMXM_STRING rows[CFG_MTYPE_COUNT];
size_t executed = 0;
size_t sent_bytes = 0;

BOOL record(char* message, WORD*, WORD length, WORD, WORD) {
  volatile char sum = 0;
  for (WORD i = 0; i < length; ++i) sum = static_cast<char>(sum + message[i]);
  ++executed;
  return TRUE;
}

COMERR record_send(WORD, const BYTE* bytes, WORD* size, DWORD) {
  volatile BYTE sum = 0;
  for (WORD i = 0; i < *size; ++i) sum = static_cast<BYTE>(sum + bytes[i]);
  sent_bytes += *size;
  return 0;
}

bool left_out(const char* message, WORD length) {
  return (length >= 7 && std::memcmp(message, "ZZCFGRQ", 7) == 0) ||
         (length >= 5 && std::memcmp(message, "ZCMD:", 5) == 0);
}

void handle(void*, char* message, WORD length) {
  if (!left_out(message, length)) ExtPortMessage(0, kSocket, FALSE, message, length);
}

void handle_tm(char* message, WORD length) {
  const bool prefixed = length >= 8 && std::memcmp(message, "ZMSG", 4) == 0;
  const char* proper = prefixed ? message + 8 : message;
  const WORD proper_length = prefixed ? static_cast<WORD>(length - 8) : length;
  if (left_out(proper, proper_length) || (proper_length >= 2 && std::memcmp(proper, "SQ", 2) == 0)) return;
  TmPortMessage(0, kSocket, message, length);
}

void drop_routers() {
  for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  router_init();
  variable_init();
  signal_init();
  const QMXM_STRING* empty = qmxtest::empty_message_table();
  for (WORD i = 0; i < CFG_MTYPE_COUNT; ++i) {
    rows[i] = empty[i];
    rows[i].fnc = record;
  }
  cfg_message_table_set(rows, CFG_MTYPE_COUNT);
  QMXcona_mnemonic_init();
  vidiru_init();
  extport_send_op = record_send;
  tmport_send_op = record_send;
  std::atexit(drop_routers);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  if (data[0] % 2 == 0) {
    static EXTPORT_RX rx;
    extport_rx_clear(&rx);
    const size_t step = data[0] / 2 + 1;
    for (size_t at = 1; at < size; at += step) {
      const size_t n = at + step <= size ? step : size - at;
      std::vector<BYTE> read(data + at, data + at + n);  // exactly one read
      extport_rx_feed(&rx, read.data(), static_cast<WORD>(n), handle, nullptr);
    }
    return 0;
  }
  size_t start = 1;
  for (size_t i = 1; i <= size; ++i) {
    if (i < size && data[i] != 0x03) continue;
    const size_t length = i - start;
    if (length <= EXTPORT_MESSAGE_SIZE) {
      std::vector<char> block(data + start, data + i);
      block.push_back('\0');  // the one byte the table may write
      if (data[0] % 4 == 3) handle_tm(block.data(), static_cast<WORD>(length));
      else handle(nullptr, block.data(), static_cast<WORD>(length));
    }
    start = i + 1;
  }
  return 0;
}
