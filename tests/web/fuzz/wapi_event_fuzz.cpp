// Fuzz target: arbitrary text payloads through the web console's frame parser and
// command dispatcher, with every configuration-message handler recording and the
// record store, user list and request rings up. Every payload runs twice: as a client
// of the built-in Admin and as one of a user of privilege "User" (most changes refused).
//
// Each payload is copied into a heap buffer of exactly its size, so AddressSanitizer
// sees any read past it. Checked too: no command consumes more than the bytes it was
// given, no handler is handed more body than is left in the frame, and a handler is
// called on bytes of the payload only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "config/cfg_setup.h"
#include "config/cfgbuf.h"
#include "memory/memmap.h"
#include "net/extport_cfgreq.h"
#include "platform/report.h"
#include "support/console_slot.h"
#include "support/empty_message_table.h"
#include "support/unit_root.h"
#include "web/wapi_console.h"
#include "web/wapi_ringbuffer.h"
#include "web/wapi_user.h"
#include "web/web_server.h"
#include "web/web_session.h"
#include "web/websocket.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

const BYTE* payload_begin = nullptr;
const BYTE* payload_end = nullptr;

// Uses its body up to the first NUL within what it was given; TRUE when the body
// starts with a digit.
BOOL recording_handler(char* body, WORD* used, WORD available, WORD source, WORD priority) {
  const BYTE* b = reinterpret_cast<const BYTE*>(body);
  check(b >= payload_begin && b + available <= payload_end);
  check(source == 13 && priority == 255);
  const void* nul = memchr(body, '\0', available);
  const WORD n = nul ? static_cast<WORD>(static_cast<const char*>(nul) - body + 1) : available;
  if (used) *used = n;
  return n > 0 && body[0] >= '0' && body[0] <= '9';
}

const QMXM_STRING* recording_table() {
  static QMXM_STRING rows[CFG_MTYPE_COUNT];
  memcpy(rows, qmxtest::empty_message_table(), sizeof rows);
  for (QMXM_STRING& row : rows) row.fnc = recording_handler;
  return rows;
}

WORD checking_dispatch(BYTE idx, BYTE* msg, int len, BOOL immediate) {
  check(len > 0 && msg >= payload_begin && msg + len <= payload_end);
  const WORD n = wapi_event_receive(idx, msg, len, immediate);
  check(n <= len);
  return n;
}

COMERR quiet_tx(BYTE, const char*, WORD, DWORD, BOOL, int) { return 0; }

// One payload through the frame parser as client `slot` sends it.
void run(BYTE slot, const uint8_t* data, size_t size) {
  std::vector<BYTE> payload(data, data + size);
  payload_begin = payload.data();
  payload_end = payload.data() + size;
  WebSocket_rx_buffer_process(slot, payload.data(), static_cast<int>(size));
  payload_begin = payload_end = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char root[] = "/tmp/qmx_wapi_event_fuzz_XXXXXX";
  if (!mkdtemp(root)) abort();
  if (!qmxtest::start_core_on_root(root)) abort();
  error_report_level = RPT_FATAL + 1;  // parse errors are expected, not shown
  cfg_message_table_set(recording_table(), CFG_MTYPE_COUNT);
  if (!cfg_init() || !QMXcona_mnemonic_init() || !pgm_memory_init() || !cfgbuf_init()) abort();
  cfg_setup_wait_end(1);
  web_init();
  if (!cfg_setup()) abort();
  ExtPortInit();
  wapi_install(quiet_tx);
  // Slot 0 is the built-in Admin, slot 1 a user of privilege "User": every payload
  // runs as both, so the commands run and are refused.
  web_object_types_create();
  std::string user = std::string("PI~WEBCONSOLE") + '\0' + "~UDef" + '\0' + "op1" + '\0' + "0000pw" + '\0' + "User" +
                     '\0' + '\x03';
  if (wapi_user_definition(0, "admin", user.data(), static_cast<WORD>(user.size()), FALSE) == 0) abort();
  if (qmxtest::open_console_slot(0, 0, "vobre").empty() ||
      qmxtest::open_console_slot(1, wapi_user_index_retrieve("op1", __LINE__), "op1").empty())
    abort();
  websocket_dispatch = checking_dispatch;
  websocket_taskno = 1;
  WebsocketClientCount = 2;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > WEBSOCKET_BUFFER) return 0;
  run(0, data, size);
  run(1, data, size);
  // What the commands queued is taken away, as the tasks would.
  HASHSCAN_WKSPC work{};
  BOOL first = TRUE;
  WORD count = 0, total = 0;
  for (int i = 0; i < 64 && ExtPortCfgRequestExecute2(&work, &first, &count, &total); ++i) {
  }
  ExtPortCfgRequestInit();
  for (BYTE slot = 0; slot < 2; ++slot)
    while (wapi_console_message_reply_queue_get(slot, TRUE)) {
    }
  wapi_ringbuffer_clear(0);
  while (cfgbuf_storage_execute()) {
  }
  return 0;
}
