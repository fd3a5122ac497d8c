// The web console's router crosspoint messages: the "RX" list and its pushes.
#include "web/wapi_router.h"

#include <cstring>

#include "platform/dbgout.h"
#include "router/router.h"
#include "web/wapi_console.h"
#include "web/wapi_ringbuffer.h"
#include "web/websocket.h"

namespace {

constexpr char kRxHex[] = "0123456789abcdef";
constexpr WORD kRxUserMax = 64;  // characters of a user name written into a message

void rx_hex4(char* at, WORD value) {
  for (int i = 3; i >= 0; --i) {
    at[i] = kRxHex[value & 0xF];
    value = static_cast<WORD>(value >> 4);
  }
}

// A router-area number (0-based, ROUTER_IO_CAPACITY none) as the message writes it.
WORD rx_installer_number(WORD number) {
  return number < ROUTER_IO_CAPACITY ? static_cast<WORD>(number + 1) : WAPI_ROUTER_NO_INPUT;
}

size_t rx_user_length(const char* user) { return user ? strnlen(user, kRxUserMax) : 0; }

// The unit's own predefined router is not one of the station's: not listed, not pushed.
bool rx_listed(const ROUTER_XPT_HEAD& head) { return strncmp(head.name, "_PREDEF", sizeof head.name) != 0; }

// Bytes of a message before its entries, and the closing ETX.
size_t rx_fixed_length(const char* user, const ROUTER_XPT_HEAD& head) {
  return 9 + rx_user_length(user) + 4 + strnlen(head.name, sizeof head.name) + 1 + 12 + 1;
}

}  // namespace

WORD wapi_router_entries_per_message(const char* user, const ROUTER_XPT_HEAD& head) {
  const size_t fixed = rx_fixed_length(user, head);
  if (fixed >= WAPI_REPLY_MAX) return 0;
  return static_cast<WORD>((WAPI_REPLY_MAX - fixed) / WAPI_ROUTER_ENTRY_SIZE);
}

WORD wapi_router_message(char* buffer, WORD size, const char* user, const ROUTER_XPT_HEAD& head,
                         const ROUTER_XPT_ENTRY* entries, WORD count) {
  const size_t needed = rx_fixed_length(user, head) + static_cast<size_t>(count) * WAPI_ROUTER_ENTRY_SIZE;
  if (!buffer || needed > size || needed > WAPI_REPLY_MAX || (count > 0 && !entries)) return 0;
  size_t at = 0;
  memcpy(buffer, "WE\0" "00\0" "RX", 8);
  at = 8;
  const size_t u = rx_user_length(user);
  memcpy(buffer + at, user, u);
  at += u;
  buffer[at++] = '\0';
  rx_hex4(buffer + at, head.router_index);
  at += 4;
  const size_t n = strnlen(head.name, sizeof head.name);
  memcpy(buffer + at, head.name, n);
  at += n;
  buffer[at++] = '\0';
  rx_hex4(buffer + at, head.outputs);
  rx_hex4(buffer + at + 4, head.inputs);
  rx_hex4(buffer + at + 8, count);
  at += 12;
  for (WORD i = 0; i < count; ++i) {
    rx_hex4(buffer + at, rx_installer_number(entries[i].output_no));
    rx_hex4(buffer + at + 4, rx_installer_number(entries[i].input_no));
    at += WAPI_ROUTER_ENTRY_SIZE;
  }
  buffer[at++] = '\x03';
  return static_cast<WORD>(at);
}

void wapi_router_xpt_return(BYTE web_socket_index, const char* UserName) {
  // The whole table of one router at a time: read under the router's gate in one go,
  // then sent outside it (16 KB on the websocket task's stack).
  ROUTER_XPT_ENTRY entries[ROUTER_IO_CAPACITY];
  char msg[WAPI_REPLY_MAX];
  ROUTER_XPT_HEAD head{};
  for (MEMIDX router = router_next_in_use(0); router != WAPI_ROUTER_END;
       router = router_next_in_use(static_cast<MEMIDX>(router + 1))) {
    const WORD total = router_xpt_table(router, &head, entries, ROUTER_IO_CAPACITY);
    if (head.router_index != router) continue;  // gone between the scan and the read
    if (!rx_listed(head)) continue;
    const WORD per = wapi_router_entries_per_message(UserName, head);
    if (per == 0) continue;
    WORD sent = 0;
    do {
      const WORD n = static_cast<WORD>(total - sent < per ? total - sent : per);
      const WORD length = wapi_router_message(msg, sizeof msg, UserName, head, entries + sent, n);
      if (length) wapi_send(web_socket_index, msg, length, TRUE);
      sent = static_cast<WORD>(sent + n);
    } while (sent < total);
  }
  ROUTER_XPT_HEAD end{};
  end.router_index = WAPI_ROUTER_END;
  const WORD length = wapi_router_message(msg, sizeof msg, UserName, end, nullptr, 0);
  if (length) wapi_send(web_socket_index, msg, length, TRUE);
}

namespace {

// TRUE when a client is online; else rings 0 and 2 are emptied, as every broadcast
// producer does.
bool rx_online() {
  if (websocket_online()) return true;
  wapi_ringbuffer_clear(0);
  wapi_ringbuffer_clear(2);
  return false;
}

void rx_put(const char* msg, WORD length) {
  if (length) wapi_ringbuffer_buffer_put(0, reinterpret_cast<const BYTE*>(msg), length);
}

}  // namespace

void wapi_router_xpt_report(MEMIDX, MEMIDX output_index) {
  if (!rx_online()) return;
  ROUTER_XPT_HEAD head{};
  ROUTER_XPT_ENTRY entry{};
  if (!router_xpt_entry(output_index, &head, &entry) || !rx_listed(head)) return;
  char msg[WAPI_REPLY_MAX];
  rx_put(msg, wapi_router_message(msg, sizeof msg, "", head, &entry, 1));
}

void wapi_router_remove_report(MEMIDX router_index) {
  if (!rx_online()) return;
  ROUTER_XPT_HEAD head{};
  router_xpt_table(router_index, &head, nullptr, 0);
  if (head.router_index != router_index || !rx_listed(head)) return;
  head.outputs = 0;
  head.inputs = 0;
  char msg[WAPI_REPLY_MAX];
  rx_put(msg, wapi_router_message(msg, sizeof msg, "", head, nullptr, 0));
}
