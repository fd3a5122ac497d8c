// Test support of the web console's display commands ("TW" and the check of a web
// "SC"): the store and the web console on a fresh root with the areas a display reads
// (display_areas.h), routers, crosspoints and signals made as their records make them,
// and the dispatcher's answers. Each case runs in a child of its own (web_child.h).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "router/router.h"
#include "router/router_hooks.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "statdev/statdev.h"
#include "statdev/statdev_create.h"
#include "statdev/statdev_text.h"
#include "tally/signals.h"
#include "tally/trace.h"
#include "web/wapi_console.h"
#include "web/websocket.h"
#include "display_areas.h"
#include "web_store_util.h"

namespace webtest {

constexpr MEMIDX kNoIo = 0xFFFF;
// The record store with the SC handler in its table, the web console with the
// recording sender, and the areas the displays read; slot 0 a client of the built-in
// Admin, slot 2 one of "dave" (privilege "User"). FALSE when a step fails.
inline bool start_display_unit(const std::string& root) {
  if (!start_web_store(root)) return false;
  static QMXM_STRING rows[CFG_MTYPE_COUNT];
  memcpy(rows, web_message_table(), sizeof rows);
  rows[STATDEV_MTYPE_SC].fnc = sdvtext_create;
  cfg_message_table_set(rows, CFG_MTYPE_COUNT);
  exec_hooks.my_interface_no = [] { return WORD{1}; };
  if (!start_display_areas()) return false;
  wapi_install(recording_send);
  websocket_taskno = 1;
  WebsocketClientCount = 1;
  if (define_user("dave", "0000", "pw") == 0) return false;
  if (open_console_slot(0, 0, "vobre").empty()) return false;
  if (open_console_slot(2, wapi_user_index_retrieve("dave", __LINE__), "dave").empty()) return false;
  sent_to_clients().clear();
  return true;
}

inline MEMIDX make_router(const char* name) {
  MEMIDX index = kNoIo;
  EXPECT_EQ(get_router_index(name, &index), RETVAL_CREATED) << name;
  return index;
}
inline MEMIDX make_output(MEMIDX r, const char* name, OUTPUT_TYPE type = OPT_SWITCH) {
  const MEMIDX o = create_router_output(r, name, 1, type, CT_PREDEFINED, CM_CREATE_NEW, kNoIo);
  EXPECT_NE(o, kNoIo) << name;
  return o;
}
inline MEMIDX make_input(MEMIDX r, const char* name) {
  const MEMIDX i = create_router_input(r, name, 1, CM_CREATE_NEW, kNoIo);
  EXPECT_NE(i, kNoIo) << name;
  return i;
}
// Exclusive crosspoint, or one more input of a mixing output.
inline void route(MEMIDX r, MEMIDX o, MEMIDX i) { router_xpt_update(r, o, i, FALSE, TRUE, FALSE); }
inline void mix(MEMIDX r, MEMIDX o, MEMIDX i) { router_xpt_update(r, o, i, TRUE, TRUE, FALSE); }

// A DS record applied through its handler: name, type ('1' program, '2' preset), source
// router and output, destinations (router, input).
inline BOOL apply_ds(const std::string& name, char type, const std::string& router, const std::string& output,
                     const std::vector<std::pair<std::string, std::string>>& destinations = {}) {
  char count[4];
  snprintf(count, sizeof count, "%03x", static_cast<unsigned>(destinations.size()));
  std::string body = name + '\0' + type + count + router + '\0' + output + '\0';
  for (const auto& [r, i] : destinations) body += r + '\0' + i + '\0';
  std::vector<char> buffer(body.begin(), body.end());
  return _signal_create(buffer.data(), nullptr, static_cast<WORD>(buffer.size()), 2, 255);
}

inline std::string display_text(SDVIDX index) {
  char text[STATDEV_TEXT_SIZE] = "";
  statdev_get_text(0, text, sizeof text, index);
  return text;
}

// The dispatcher's answer to one request from `slot`: bytes consumed and the messages
// sent to that slot and to others.
struct Answer {
  WORD consumed;
  std::vector<std::string> to_slot;
  size_t to_others;
};
inline Answer ask(const std::string& request, BYTE slot = 0) {
  sent_to_clients().clear();
  std::vector<BYTE> bytes(request.begin(), request.end());
  Answer a{};
  a.consumed = wapi_event_receive(slot, bytes.data(), static_cast<int>(bytes.size()), FALSE);
  for (const Sent& s : sent_to_clients()) {
    if (s.slot == slot) a.to_slot.push_back(s.message);
    else ++a.to_others;
  }
  return a;
}

// The refusal reply as its layout gives it.
inline std::string refusal(const std::string& user, const std::string& command, const std::string& mnemonic,
                           const std::string& reason) {
  return std::string("WE\0" "00\0" "NT", 8) + user + '\0' + command + '\0' + mnemonic + '\0' + reason + '\0' + '\x03';
}

}  // namespace webtest
