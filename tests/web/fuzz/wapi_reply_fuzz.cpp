// Fuzz target: arbitrary text payloads through the web console's frame parser and
// dispatcher with every reply built as the websocket server builds it: each message
// handed to the transmit function, and each broadcast taken out of ring 0, is framed by
// the frame builder into a 1,024-byte frame, as _WebSocket_Send_Text_Message and
// Websocket_global_tx do. A payload runs as a client of the built-in Admin ("vobre")
// and as one of user "op1" (privilege "User"), each with a 600-character name, or
// another's, in front of its commands now and then.
//
// Checked: every reply fits one frame (a reply too long is refused before the transmit
// function, never handed to it or to a ring), every reply begins "WE" NUL or is the
// alive message, and a reply that names a user names the session's user (or none),
// never the name the request carried. A FATAL report stops the process, which the
// fuzzer reports as a crash.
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
#include "web/wapi_access.h"
#include "web/wapi_console.h"
#include "web/wapi_ringbuffer.h"
#include "web/wapi_user.h"
#include "web/web_server.h"
#include "web/web_session.h"
#include "web/websocket.h"
#include "web/websocket_frame.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

// The session's user of the slot a reply goes to; broadcasts may name either.
const char* const kSlotUser[2] = {"vobre", "op1"};

// Uses its body up to the first NUL within what it was given; TRUE when the body
// starts with a digit (so two-letter messages are echoed now and then).
BOOL recording_handler(char* body, WORD* used, WORD available, WORD, WORD) {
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

// A single reply names a user after its letters ("DBS" names none), at most an account
// name long: one of `users`, or none.
void check_named_user(const std::string& m, const char* const* users, size_t count) {
  const std::string single("WE\0" "00\0", 6);
  if (m.compare(0, single.size(), single) != 0 || m.size() < single.size() + 2) return;
  const size_t letters = m.compare(single.size(), 3, "DBS") == 0 ? 3 : 2;
  const size_t at = single.size() + letters;
  const size_t nul = m.find('\0', at);
  check(nul != std::string::npos);
  const std::string user = m.substr(at, nul - at);
  check(user.size() <= WAPI_ACCOUNT_NAME_MAX);
  if (user.empty()) return;
  // Changes made elsewhere name where they came from; a user definition's echo and a
  // permission update name the user they are about.
  for (const char* about : {"CE", "UD", "PR"})
    if (m.compare(single.size(), 2, about) == 0) return;
  for (size_t i = 0; i < count; ++i)
    if (user == users[i]) return;
  abort();
}

// A reply as the websocket server sends it: framed, whole, in 1,024 bytes.
void check_reply(const char* msg, int length) {
  check(length > 0 && length <= WAPI_REPLY_MAX);
  check((length >= 3 && memcmp(msg, "WE\0", 3) == 0) || (length >= 3 && memcmp(msg, "WS\0", 3) == 0));
  char frame[WEBSOCKET_BUFFER];
  const WORD n = enframe(frame, sizeof frame, OP_TEXT, msg, length);
  check(n > 0 && n <= sizeof frame);
  char back[WEBSOCKET_BUFFER + 1];
  OPCODE op = OP_CONT;
  WORD parsed = 0;
  BOOL last = FALSE;
  check(deframe(back, WEBSOCKET_BUFFER, &op, frame, n, &parsed, &last) == length && parsed == n && last);
}

COMERR building_tx(BYTE slot, const char* msg, WORD length, DWORD, BOOL, int) {
  check(slot < 2);
  check_reply(msg, length);
  check_named_user(std::string(msg, length), &kSlotUser[slot], 1);
  return 0;
}

// Ring 0's records as Websocket_global_tx frames them.
void building_broadcast(char* ring, int length, int* rb_pos, int rb_length, BOOL) {
  check(length > 0 && length <= WAPI_REPLY_MAX);
  char frame[WEBSOCKET_BUFFER];
  const WORD n = rb_enframe(frame, sizeof frame, OP_TEXT, ring, length, rb_pos, rb_length);
  check(n > 0);
  const std::string m(ring, static_cast<size_t>(length));
  check(m.compare(0, 3, std::string("WE\0", 3)) == 0);
  check_named_user(m, kSlotUser, 2);
}

// One payload through the frame parser as client `slot` sends it.
void run(BYTE slot, const std::string& text) {
  std::vector<BYTE> payload(text.begin(), text.end());
  WebSocket_rx_buffer_process(slot, payload.data(), static_cast<int>(payload.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char root[] = "/tmp/qmx_wapi_reply_fuzz_XXXXXX";
  if (!mkdtemp(root)) abort();
  if (!qmxtest::start_core_on_root(root)) abort();
  error_report_level = RPT_FATAL + 1;  // refusals and parse errors are expected, not shown
  cfg_message_table_set(recording_table(), CFG_MTYPE_COUNT);
  if (!cfg_init() || !QMXcona_mnemonic_init() || !pgm_memory_init() || !cfgbuf_init()) abort();
  cfg_setup_wait_end(1);
  web_init();
  if (!cfg_setup()) abort();
  ExtPortInit();
  wapi_install(building_tx);
  web_object_types_create();
  std::string user = std::string("PI~WEBCONSOLE") + '\0' + "~UDef" + '\0' + "op1" + '\0' + "0000pw" + '\0' + "User" +
                     '\0' + '\x03';
  if (wapi_user_definition(0, "admin", user.data(), static_cast<WORD>(user.size()), FALSE) == 0) abort();
  if (qmxtest::open_console_slot(0, 0, "vobre").empty() ||
      qmxtest::open_console_slot(1, wapi_user_index_retrieve("op1", __LINE__), "op1").empty())
    abort();
  websocket_taskno = 1;
  WebsocketClientCount = 2;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > WEBSOCKET_BUFFER) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  // A first byte of 0xFF puts a command with a 600-character user name, or one naming
  // the other account, in front of the rest, so long and foreign names reach every
  // reply builder without the fuzzer having to grow them.
  if (static_cast<BYTE>(text[0]) == 0xFF && size >= 3) {
    static const char* const kLetters[] = {"FT", "CQ", "DBC", "DBQ", "HT", "CR", "CM", "QR",
                                           "PE", "PC", "TN",  "UD",  "PR", "ES", "RX", "TW"};
    const std::string letters = kLetters[static_cast<BYTE>(text[1]) % 16];
    const std::string name = (text[2] & 1) ? std::string(600, 'a') : std::string("boss");
    text = std::string("WE\0" "00\0", 6) + letters + name + '\0' + text.substr(3);
    if (text.size() > WEBSOCKET_BUFFER) text.resize(WEBSOCKET_BUFFER);
  }
  run(0, text);
  run(1, text);
  // What the commands queued is taken away and built, as the tasks would.
  HASHSCAN_WKSPC work{};
  BOOL first = TRUE;
  WORD count = 0, total = 0;
  for (int i = 0; i < 64 && ExtPortCfgRequestExecute2(&work, &first, &count, &total); ++i) {
  }
  ExtPortCfgRequestInit();
  for (BYTE slot = 0; slot < 2; ++slot)
    while (wapi_console_message_reply_queue_get(slot, TRUE)) {
    }
  while (wapi_ringbuffer_data_get(0, building_broadcast, FALSE)) {
  }
  wapi_ringbuffer_clear(2);
  while (cfgbuf_storage_execute()) {
  }
  return 0;
}
