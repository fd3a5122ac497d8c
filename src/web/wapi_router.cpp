// The web console's router crosspoint messages: the "RX" list and its pushes.
#include "web/wapi_router.h"

#include <cstring>
#include <vector>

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

size_t rx_user_length(const char* user) { return user ? strnlen(user, kRxUserMax) : 0; }

// The unit's own predefined router is not one of the station's: not listed, not pushed.
bool rx_listed(const ROUTER_XPT_HEAD& head) { return strncmp(head.name, "_PREDEF", sizeof head.name) != 0; }

// Bytes of a message before its entries, and the closing ETX.
size_t rx_fixed_length(const char* user, const ROUTER_XPT_HEAD& head) {
  return 9 + rx_user_length(user) + 4 + strnlen(head.name, sizeof head.name) + 1 + 12 + 1;
}

size_t rx_put_text(char* at, const char* text, size_t capacity) {
  const size_t n = strnlen(text, capacity);
  memcpy(at, text, n);
  at[n] = '\0';
  return n + 1;
}

}  // namespace

size_t wapi_router_entry_size(const ROUTER_XPT_ENTRY& entry) {
  return strnlen(entry.output_name, sizeof entry.output_name) + 1 + strnlen(entry.input_name, sizeof entry.input_name) +
         1;
}

WORD wapi_router_entries_fitting(const char* user, const ROUTER_XPT_HEAD& head, const ROUTER_XPT_ENTRY* entries,
                                 WORD count) {
  size_t length = rx_fixed_length(user, head);
  if (length > WAPI_REPLY_MAX || !entries) return 0;
  WORD n = 0;
  while (n < count) {
    length += wapi_router_entry_size(entries[n]);
    if (length > WAPI_REPLY_MAX) break;
    ++n;
  }
  return n;
}

WORD wapi_router_message(char* buffer, WORD size, const char* user, const ROUTER_XPT_HEAD& head,
                         const ROUTER_XPT_ENTRY* entries, WORD count) {
  if (!buffer || (count > 0 && !entries)) return 0;
  size_t needed = rx_fixed_length(user, head);
  for (WORD i = 0; i < count; ++i) needed += wapi_router_entry_size(entries[i]);
  if (needed > size || needed > WAPI_REPLY_MAX) return 0;
  size_t at = 0;
  memcpy(buffer, "WE\0" "00\0" "RX", 8);
  at = 8;
  const size_t u = rx_user_length(user);
  memcpy(buffer + at, user, u);
  at += u;
  buffer[at++] = '\0';
  rx_hex4(buffer + at, head.router_index);
  at += 4;
  at += rx_put_text(buffer + at, head.name, sizeof head.name);
  rx_hex4(buffer + at, head.outputs);
  rx_hex4(buffer + at + 4, head.inputs);
  rx_hex4(buffer + at + 8, count);
  at += 12;
  for (WORD i = 0; i < count; ++i) {
    at += rx_put_text(buffer + at, entries[i].output_name, sizeof entries[i].output_name);
    at += rx_put_text(buffer + at, entries[i].input_name, sizeof entries[i].input_name);
  }
  buffer[at++] = '\x03';
  return static_cast<WORD>(at);
}

void wapi_router_xpt_return(BYTE web_socket_index, const char* UserName) {
  // The entries of one router at a time, on the heap: indexes read under the router's
  // gate, names after it; sent outside both.
  std::vector<ROUTER_XPT_ENTRY> entries;
  char msg[WAPI_REPLY_MAX];
  ROUTER_XPT_HEAD head{};
  for (MEMIDX router = router_next_in_use(0); router != WAPI_ROUTER_END;
       router = router_next_in_use(static_cast<MEMIDX>(router + 1))) {
    const WORD total = router_xpt_table(router, &head, &entries);
    if (head.router_index != router) continue;  // gone between the scan and the read
    if (!rx_listed(head)) continue;
    if (rx_fixed_length(UserName, head) > WAPI_REPLY_MAX) continue;
    WORD sent = 0;
    do {
      const WORD n = wapi_router_entries_fitting(UserName, head, entries.data() + sent, static_cast<WORD>(total - sent));
      if (n == 0 && sent < total) break;  // an entry larger than a message: cannot be
      const WORD length = wapi_router_message(msg, sizeof msg, UserName, head, entries.data() + sent, n);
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
  router_xpt_table(router_index, &head, nullptr);
  if (head.router_index != router_index || !rx_listed(head)) return;
  head.outputs = 0;
  head.inputs = 0;
  char msg[WAPI_REPLY_MAX];
  rx_put(msg, wapi_router_message(msg, sizeof msg, "", head, nullptr, 0));
}
