// A logged-in web console client in a websocket slot, as its handshake leaves it, for
// the module cases and fuzz targets that hand frames to the dispatcher directly: every
// command runs for the account of its client's session.
#pragma once

#include <cstdio>
#include <string>

#include "web/wapi_user.h"
#include "memory/object.h"
#include "web/web_session.h"
#include "web/websocket.h"

namespace qmxtest {

// The socket of such a slot: no TCP socket of the test's, and no task reads it.
constexpr WORD kConsoleSlotSocket = 0xFFF0;

// A session of user index `index` (0 is the built-in Admin "vobre") and slot `slot`
// open with the subprotocol text user '.' session. The session id, empty when none
// could be made (no session pool, no random source).
//
// The built-in Admin's session lives only while no user is listed: with users listed, a
// slot asked for index 0 is given to a listed Admin user of that name (password the
// same), made here, so the tests' Admin client stays an Admin.
inline std::string open_console_slot(BYTE slot, WORD index, const std::string& user) {
  char id[WEB_SESSION_ID_SIZE] = "";
  if (index == 0 && !wapi_user_session_state(0, nullptr)) {
    WORD listed = 0;
    if (!wapi_user_index_create(user.c_str(), user.c_str(), "Admin", nullptr, &listed)) {
      WAPI_USER found{};
      if (object_find2(wapi_user_list, user.c_str(), &found) == 0xFFFF) return "";
      listed = found.index;
    }
    index = listed;
  }
  if (slot >= WEBSOCKET_CLIENTS || !web_session_open(index, id)) return "";
  WEBPORT& c = WebsocketCtrl[slot];
  c.socket = kConsoleSlotSocket;
  c.state = WS_OPEN;
  snprintf(c.proto, sizeof c.proto, "%s.%s", user.c_str(), id);
  return id;
}

}  // namespace qmxtest
