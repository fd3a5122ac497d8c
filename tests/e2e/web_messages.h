// Black-box suite: the web server's requests and the console records of a web user, as
// a browser and a user's console program send them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "e2e/e2e_unit.h"
#include "support/http_client.h"
#include "support/ws_client.h"

namespace e2e {

// A POST of `body` to `target` on the unit's web server (port 80); the whole answer.
inline std::string web_post(const std::string& target, const std::string& body, int wait_ms = 0) {
  constexpr uint16_t kPort = 80;
  return qmxtest::http_exchange(kPort,
                                {"POST " + target + " HTTP/1.1\r\nHost: 127.0.0.2\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body},
                                "127.0.0.1", wait_ms);
}

// The "~UDef" record of a web user as the console sends it: the three names, then its
// 64 info bytes (index, password, privilege, padded with NULs).
inline std::string web_user_record(const std::string& user, const std::string& index, const std::string& password,
                                   const std::string& privilege = "User") {
  std::string info = index + password + '\0' + privilege + '\0';
  info.resize(64, '\0');
  return std::string("PI~WEBCONSOLE") + '\0' + "~UDef" + '\0' + user + '\0' + info;
}

// An "NP" web account: key, name, password, level, page access rows, columns, rows
// per page and index character.
inline std::string web_account_record(const std::string& slot, const std::string& user,
                                      const std::string& password) {
  std::string r = "NP" + slot + '\0' + user + '\0' + password + '\0' + "1" + '\0' + "222222" + '\0' + "222222" +
                  '\0' + "111111" + '\0';
  r += std::string(18, '\xff');
  r += std::string("\x06\x06\x00", 3);
  return r;
}

// The console application's main page body: the unit serves such page files from its
// system folder and does not ship them. This one defines what the main page's script
// calls (pageControl, addEvent, fnloadpage), writes the start call's arguments into the
// page (#args, one <li> each) and opens the websocket the call describes
// (window.console_socket).
inline const char* const kConsolePage = R"html(<div id="app">console</div>
<ol id="args"></ol>
<script type="text/javascript">
function pageControl() {
  var list = document.getElementById("args");
  for (var i = 0; i < arguments.length; i++) {
    var item = document.createElement("li");
    item.textContent = String(arguments[i]);
    list.appendChild(item);
  }
  this.args = Array.prototype.slice.call(arguments);
}
function addEvent(target, name, handler, capture) { target.addEventListener(name, handler, capture); }
function fnloadpage() {
  var a = ctrl.args;
  window.console_socket = new WebSocket("ws://" + a[0], "km.qmx." + a[2] + "." + a[5]);
}
</script>
)html";

// Writes the console application's main page into the unit's system folder.
inline bool install_console_page(const Unit& unit) {
  std::ofstream page(unit.root() + "/root/QMXSYS/windex.html", std::ios::binary);
  page << kConsolePage;
  return static_cast<bool>(page);
}

// Defines the first web user `user` (the unit gives it index 2) of that privilege and
// its account row "user_1" over the console, as a user would, with the console's main
// page in place; TRUE once its record is stored.
inline bool define_web_user(const Unit& unit, const std::string& user, const std::string& password,
                            const std::string& privilege = "User") {
  Console console;
  if (!install_console_page(unit) || !console.connect() ||
      !console.send_message(web_user_record(user, "0000", password, privilege)) ||
      !console.send_message(web_account_record("user_1", user, password)))
    return false;
  const std::string stored = user + '\0' + "0002" + password + '\0' + privilege + '\0';
  return wait_for([&] { return read_file(unit.root() + "/root/QMXSYS/PI.CFG").find(stored) != std::string::npos; },
                  30000);
}

// Defines a second web user over the console (the unit gives it index 3) of that
// privilege; TRUE once its record is stored.
inline bool define_second_web_user(const Unit& unit, const std::string& user, const std::string& password,
                                   const std::string& privilege) {
  Console console;
  if (!console.connect() || !console.send_message(web_user_record(user, "0000", password, privilege))) return false;
  const std::string stored = user + '\0' + "0003" + password + '\0' + privilege + '\0';
  return wait_for([&] { return read_file(unit.root() + "/root/QMXSYS/PI.CFG").find(stored) != std::string::npos; },
                  30000);
}

// The session id handed to the main page's start call (its sixth argument), empty
// when the answer holds none.
inline std::string start_call_session(const std::string& answer) {
  const std::string key = "\", \"00\", \"";
  const size_t at = answer.find(key);
  if (at == std::string::npos || answer.size() < at + key.size() + 17 || answer[at + key.size() + 16] != '"')
    return "";
  return answer.substr(at + key.size(), 16);
}

// Logs `user` in on the main page (the console page must be in place); the new
// session id, empty when refused.
inline std::string web_login(const std::string& user, const std::string& password, int wait_ms = 0) {
  return start_call_session(web_post("/windex.html", "au=" + user + "&ap=" + password, wait_ms));
}

// The payload of a server text frame (short and 16-bit length forms).
inline std::string ws_payload(const std::string& frame) {
  if (frame.size() < 2) return "";
  const size_t head = (static_cast<unsigned char>(frame[1]) & 0x7F) == 126 ? 4 : 2;
  return frame.substr(head);
}

// The next frame that is not an alive or port status message ("CX", sent whenever a
// port's activity light changes), its payload; empty when none arrives within ms.
inline std::string next_web_reply(qmxtest::WsClient& ws, int ms = 30000) {
  const std::string we00cx = std::string("WE\0" "00\0" "CX\0", 9);
  for (int i = 0; i < 60; ++i) {
    const std::string frame = ws.frame(ms);
    if (frame.empty()) return "";
    const std::string p = ws_payload(frame);
    if (p.compare(0, 3, std::string("WS\0", 3)) != 0 && p.compare(0, 9, we00cx) != 0) return p;
  }
  return "";
}

// Logs the user in and opens the websocket with its session; FALSE on failure.
inline bool open_web_console(qmxtest::WsClient& ws, const std::string& user, const std::string& password) {
  std::string session;
  if (!wait_for([&] { return !(session = web_login(user, password)).empty(); }, 30000)) return false;
  // A loaded unit takes its time to accept and answer the upgrade: generous bounds. The
  // unit closes a connection whose handshake has not come a second after it took it (this
  // process held off the processor between its connect and its send, on a loaded
  // machine); the console page then opens another (link.js), and so does this, up to three
  // times in all.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!ws.connect(3000, "127.0.0.1", 30000)) return false;
    ws.send(qmxtest::ws_request("km.qmx." + user + "." + session));
    const std::string answer = ws.answer(30000);
    if (!answer.empty() || !ws.closed(0)) return answer == qmxtest::ws_answer_101(user + "." + session);
    std::fprintf(stderr, "the unit closed %s's websocket before its handshake was answered: connecting again\n",
                 user.c_str());
  }
  return false;
}

// A page request, which starts the websocket server; TRUE when answered.
inline bool first_web_page() {
  return !qmxtest::http_exchange(80, {"GET /windex.html HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n"},
                                 "127.0.0.1", 60000)
              .empty();
}

// The unit started on its root with its configuration loaded, web user `user` defined as
// an Admin (changes over the web console are an Admin's), the websocket server started
// by a first page request and every client of `clients` logged in as that user with its
// websocket open; on a failure, the step that failed and the log's tail.
inline ::testing::AssertionResult start_with_admin_clients(Unit& unit, const std::string& user,
                                                           const std::string& password,
                                                           std::initializer_list<qmxtest::WsClient*> clients) {
  if (!unit.start()) return ::testing::AssertionFailure() << "the program did not start";
  if (!unit.loaded()) return ::testing::AssertionFailure() << "stored configuration not loaded\n" << unit.log_tail();
  if (!define_web_user(unit, user, password, "Admin"))
    return ::testing::AssertionFailure() << "web user " << user << " not stored\n" << unit.log_tail();
  if (!first_web_page()) return ::testing::AssertionFailure() << "no first page\n" << unit.log_tail();
  for (qmxtest::WsClient* ws : clients)
    if (!open_web_console(*ws, user, password))
      return ::testing::AssertionFailure() << "no websocket for " << user << "\n" << unit.log_tail();
  return ::testing::AssertionSuccess();
}

// The unit started with web users op1 (password pw1, a User) and boss (pw2, an Admin)
// and its websocket server started by a first page request.
inline ::testing::AssertionResult start_with_op1_and_boss(Unit& unit) {
  if (!unit.start()) return ::testing::AssertionFailure() << "the program did not start";
  if (!unit.loaded()) return ::testing::AssertionFailure() << "stored configuration not loaded\n" << unit.log_tail();
  if (!define_web_user(unit, "op1", "pw1"))
    return ::testing::AssertionFailure() << "web user op1 not stored\n" << unit.log_tail();
  if (!define_second_web_user(unit, "boss", "pw2", "Admin"))
    return ::testing::AssertionFailure() << "web user boss not stored\n" << unit.log_tail();
  if (!first_web_page()) return ::testing::AssertionFailure() << "no first page\n" << unit.log_tail();
  return ::testing::AssertionSuccess();
}

// Starts the unit with two web users, "op1" (password "pw1", level User) and "boss"
// ("pw2", Admin), and opens a web console websocket for each.
inline ::testing::AssertionResult start_with_user_and_admin(Unit& unit, qmxtest::WsClient& user,
                                                            qmxtest::WsClient& admin) {
  if (::testing::AssertionResult started = start_with_op1_and_boss(unit); !started) return started;
  if (!open_web_console(user, "op1", "pw1"))
    return ::testing::AssertionFailure() << "no websocket for op1\n" << unit.log_tail();
  if (!open_web_console(admin, "boss", "pw2"))
    return ::testing::AssertionFailure() << "no websocket for boss\n" << unit.log_tail();
  return ::testing::AssertionSuccess();
}

// The next frame that is not a text frame (alive messages and pushes stepped over),
// whole; empty when none comes within ms.
inline std::string next_control_frame(qmxtest::WsClient& ws, long ms = 10000) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    const std::string f = ws.frame(100);
    if (!f.empty() && (static_cast<unsigned char>(f[0]) & 0x0F) != 1) return f;
  }
  return "";
}

}  // namespace e2e
