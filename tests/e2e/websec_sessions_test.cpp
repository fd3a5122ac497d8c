// Web sessions as an attacker tries them, on the real program: a session is exactly one
// account's, for as long as that account may use it, and a client cannot fill the pool.
// - The pool holds 32 sessions and a user 8: a user's ninth login ends its oldest (its
//   websocket closes), a login into a full pool gets the login page with the reason
//   (also in the output) and the unit goes on serving.
// - NP slot 16 set to "1" over the console: a session unused for a minute ends and its
//   websocket closes; one whose websocket keeps sending lives on.
// - No output shows a whole session id (the debug screen mirrors it to every client).
// - Defining the first web user ends the built-in administrator's session.
// - An unknown user name in the subprotocol, a suffix after the 16-digit id, or an id
//   in capitals is refused; a logout closes the session's socket.
// - Removing a user (level "Removed" from an Admin's Users view) closes its websocket and
//   refuses its old id; lowering an Admin to User does the same, and its new login is a
//   User's.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/web_messages.h"
#include "support/http_client.h"
#include "support/ws_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using qmxtest::WsClient;

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');
const std::string WE = "WE" + NUL;

// The login page's reason for a full pool.
const char kPoolFull[] =
    "The unit holds as many web sessions as it can: log out elsewhere or wait for one to time out, then log in again.";

// Defines web user `user` over the console as a console program does; TRUE once stored
// with the index `index` (4 hex digits) the unit gave it.
bool define_user(const Unit& unit, const std::string& user, const std::string& password, const std::string& index,
                 const std::string& privilege = "User") {
  e2e::Console console;
  if (!console.connect() || !console.send_message(e2e::web_user_record(user, "0000", password, privilege)))
    return false;
  const std::string stored = user + NUL + index + password + NUL + privilege + NUL;
  return e2e::wait_for(
      [&] { return e2e::read_file(unit.root() + "/root/QMXSYS/PI.CFG").find(stored) != std::string::npos; }, 30000);
}

// The start-up with the console's main page in place and a first page (which starts
// the websocket server).
::testing::AssertionResult start(Unit& unit) {
  if (!e2e::install_console_page(unit)) return ::testing::AssertionFailure() << "no main page";
  if (!unit.start()) return ::testing::AssertionFailure() << "the program did not start";
  if (!unit.loaded()) return ::testing::AssertionFailure() << "not loaded\n" << unit.log_tail();
  if (!e2e::first_web_page()) return ::testing::AssertionFailure() << "no first page\n" << unit.log_tail();
  return ::testing::AssertionSuccess();
}

// The handshake's answer for that subprotocol on an open client; TRUE on the 101.
bool handshake(WsClient& ws, const std::string& proto) {
  if (!ws.connect(3000, "127.0.0.1", 10000)) return false;
  ws.send(qmxtest::ws_request("km.qmx." + proto));
  return ws.answer() == qmxtest::ws_answer_101(proto);
}

// Whether a fresh handshake with that subprotocol is taken (the client is closed again).
bool taken(const std::string& proto) {
  WsClient ws;
  const bool ok = handshake(ws, proto);
  ws.close();
  return ok;
}

// A logout of that session over HTTP.
void logout(const std::string& id) { e2e::web_post("/wlogin.html", "_se=" + id + "&exit=Logout"); }

// The "UD" an Admin's Users view sends to give `user` the privilege `level`.
std::string ud(const std::string& admin, const std::string& user, const std::string& level) {
  return WE + "00" + NUL + "UD" + admin + NUL + "PI~WEBCONSOLE" + NUL + "~UDef" + NUL + user + NUL + "0000" + NUL +
         level + NUL + ETX;
}

// NP slot 16, the session time-out in minutes, as the console sends it.
std::string np_timeout(const std::string& minutes) {
  return "NP" + std::string("user_16") + NUL + minutes + NUL + NUL + NUL + NUL + NUL + NUL + NUL +
         std::string(21, '\0');
}

bool closes(WsClient& ws, int ms = 15000) { return ws.closed(ms); }

}  // namespace

// Four users fill the pool of 32; a fifth user's login is refused with the reason and
// the unit serves on; a user's ninth login ends its oldest session and is given one.
TEST(WebSecSessions, FullPoolRefusesTheLoginWithItsReasonAndTheUnitServesOn) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(start(unit));
    const std::vector<std::string> users = {"u1", "u2", "u3", "u4", "u5"};
    for (size_t i = 0; i < users.size(); ++i) {
      char index[5];
      snprintf(index, sizeof index, "%04zx", i + 2);
      ASSERT_TRUE(define_user(unit, users[i], "pw", index)) << unit.log_tail();
    }
    std::vector<std::string> first_ids;
    for (size_t u = 0; u < 4; ++u) {
      for (int n = 0; n < 8; ++n) {
        const std::string id = e2e::web_login(users[u], "pw");
        ASSERT_EQ(id.size(), 16u) << users[u] << " login " << n << "\n" << unit.log_tail();
        if (n == 0) first_ids.push_back(id);
      }
    }
    // The fifth user: the login page again, with the reason, and no session.
    const std::string answer = e2e::web_post("/windex.html", "au=u5&ap=pw");
    EXPECT_NE(answer.find(kPoolFull), std::string::npos) << answer.substr(0, 400);
    EXPECT_EQ(e2e::start_call_session(answer), "");
    EXPECT_NE(answer.find("name='ap' value=''"), std::string::npos);
    EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find("login refused, 32 sessions held") != std::string::npos; },
                              10000))
        << unit.log_tail();

    // u1's ninth login: its oldest session ends (its websocket closes), the new one works.
    WsClient oldest;
    ASSERT_TRUE(handshake(oldest, "u1." + first_ids[0])) << unit.log_tail();
    const std::string ninth = e2e::web_login("u1", "pw");
    ASSERT_EQ(ninth.size(), 16u) << unit.log_tail();
    EXPECT_TRUE(closes(oldest)) << unit.log_tail();
    EXPECT_FALSE(taken("u1." + first_ids[0]));
    EXPECT_TRUE(taken("u1." + ninth)) << unit.log_tail();
    EXPECT_TRUE(taken("u2." + first_ids[1])) << unit.log_tail();

    // Still refused, still serving: a logout makes room for the fifth user.
    EXPECT_EQ(e2e::web_login("u5", "pw"), "");
    EXPECT_TRUE(e2e::first_web_page()) << unit.log_tail();
    logout(first_ids[1]);
    EXPECT_EQ(e2e::web_login("u5", "pw").size(), 16u) << unit.log_tail();
    EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// With a time-out of 1 minute, a session unused for it ends and its websocket closes,
// while one whose websocket sends every 15 s lives on.
TEST(WebSecSessions, AnUnusedSessionTimesOutAndAUsedOneLives) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(start(unit));
    ASSERT_TRUE(define_user(unit, "op1", "pw1", "0002")) << unit.log_tail();
    {
      e2e::Console console;
      ASSERT_TRUE(console.connect()) << unit.log_tail();
      ASSERT_TRUE(console.send_message(np_timeout("1")));
    }
    const std::string slot16 = std::string("user_16") + NUL + "1" + NUL;
    ASSERT_TRUE(e2e::wait_for(
        [&] { return e2e::read_file(unit.root() + "/root/QMXSYS/NP.ID").find(slot16) != std::string::npos; }, 30000))
        << unit.log_tail();
    const std::string used_id = e2e::web_login("op1", "pw1");
    const std::string idle_id = e2e::web_login("op1", "pw1");
    ASSERT_EQ(used_id.size(), 16u) << unit.log_tail();
    ASSERT_EQ(idle_id.size(), 16u) << unit.log_tail();
    WsClient used, idle;
    ASSERT_TRUE(handshake(used, "op1." + used_id)) << unit.log_tail();
    ASSERT_TRUE(handshake(idle, "op1." + idle_id)) << unit.log_tail();
    const auto from = std::chrono::steady_clock::now();
    const auto since = [&] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - from).count();
    };
    // The used client sends a ping every 15 s; the idle one only reads the unit's alive
    // messages. Neither is closed in the first 45 s.
    bool idle_closed = false;
    long idle_closed_at = 0;
    while (since() < 100 && !idle_closed) {
      used.send(qmxtest::ws_frame(0x89, "k"));
      const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(15);
      while (std::chrono::steady_clock::now() < next && !idle_closed) {
        if (idle.closed(500)) {
          idle_closed = true;
          idle_closed_at = since();
        }
        used.pump(10);
      }
    }
    ASSERT_TRUE(idle_closed) << unit.log_tail();
    EXPECT_GE(idle_closed_at, 45) << "closed after " << idle_closed_at << " s";
    EXPECT_FALSE(used.closed(200)) << unit.log_tail();
    EXPECT_FALSE(taken("op1." + idle_id)) << unit.log_tail();
    EXPECT_NE(unit.log().find("not used for its time-out"), std::string::npos) << unit.log_tail();
    // The used session's socket still gets the unit's frames.
    EXPECT_NE(used.frame(5000), "") << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The index page's session line and the websocket's checks show at most 4 digits of an
// id, with the web console's debug output on as well.
TEST(WebSecSessions, NoOutputShowsAWholeSessionId) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(start(unit));
    ASSERT_TRUE(define_user(unit, "op1", "pw1", "0002")) << unit.log_tail();
    const std::string id = e2e::web_login("op1", "pw1");
    ASSERT_EQ(id.size(), 16u) << unit.log_tail();
    EXPECT_TRUE(e2e::wait_for(
        [&] { return unit.log().find("[web]:Session object:(" + id.substr(0, 4) + "...)") != std::string::npos; },
        10000))
        << unit.log_tail();
    WsClient ws;
    ASSERT_TRUE(handshake(ws, "op1." + id)) << unit.log_tail();
    EXPECT_FALSE(taken("op2." + id));
    EXPECT_TRUE(e2e::wait_for(
        [&] { return unit.log().find("Validation Error!: op2 " + id.substr(0, 4)) != std::string::npos; }, 10000))
        << unit.log_tail();
    logout(id);
    EXPECT_TRUE(closes(ws)) << unit.log_tail();
    EXPECT_EQ(unit.log().find(id), std::string::npos) << unit.log_tail();
    EXPECT_EQ(unit.log().find(id.substr(0, 5)), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The built-in administrator's session, made while no web user exists, ends when the
// first user is defined: its websocket closes and its id is refused.
TEST(WebSecSessions, TheFirstUserEndsTheBuiltInAdministratorsSession) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(start(unit));
    const std::string id = e2e::web_login("vobre", "vobre");
    ASSERT_EQ(id.size(), 16u) << unit.log_tail();
    WsClient ws;
    ASSERT_TRUE(handshake(ws, "vobre." + id)) << unit.log_tail();
    ASSERT_TRUE(define_user(unit, "boss", "pw2", "0002", "Admin")) << unit.log_tail();
    EXPECT_TRUE(closes(ws)) << unit.log_tail();
    EXPECT_FALSE(taken("vobre." + id)) << unit.log_tail();
    EXPECT_FALSE(taken("boss." + id)) << unit.log_tail();
    // The new Admin logs in as itself.
    const std::string boss = e2e::web_login("boss", "pw2");
    ASSERT_EQ(boss.size(), 16u) << unit.log_tail();
    EXPECT_TRUE(taken("boss." + boss)) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The subprotocol names the session's own user and its exact id: an unknown user, a
// suffix, capitals or a short id are refused; the session's own socket is taken once.
TEST(WebSecSessions, AnUnknownNameOrAnIdWithASuffixIsRefused) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(start(unit));
    const std::string id = e2e::web_login("vobre", "vobre");
    ASSERT_EQ(id.size(), 16u) << unit.log_tail();
    std::string upper = id;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    WsClient own;
    ASSERT_TRUE(handshake(own, "vobre." + id)) << unit.log_tail();
    struct Case {
      std::string proto;
      const char* what;
    };
    const Case cases[] = {
        {"nosuchuser." + id, "an unknown user name"},
        {"vobre." + id + "X", "a character after the id"},
        {"vobre." + id + "0", "a 17th digit"},
        {"vobre." + id.substr(0, 15), "15 digits"},
        {"vobre." + upper, "the id in capitals"},
    };
    for (const Case& c : cases) EXPECT_FALSE(taken(c.proto)) << c.what << "\n" << unit.log_tail();
    EXPECT_FALSE(own.closed(300));
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// A logout closes every socket of its session: none opened with a suffix stays behind
// to receive broadcasts.
TEST(WebSecSessions, LogoutClosesEverySocketOfTheSession) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(start(unit));
    ASSERT_TRUE(define_user(unit, "op1", "pw1", "0002")) << unit.log_tail();
    const std::string id = e2e::web_login("op1", "pw1");
    ASSERT_EQ(id.size(), 16u) << unit.log_tail();
    WsClient own, suffixed;
    ASSERT_TRUE(handshake(own, "op1." + id)) << unit.log_tail();
    const bool second = handshake(suffixed, "op1." + id + "X");
    EXPECT_FALSE(second) << "a second socket on the session";
    logout(id);
    EXPECT_TRUE(closes(own)) << unit.log_tail();
    if (second) EXPECT_TRUE(closes(suffixed)) << "the suffixed socket outlived the logout";
    EXPECT_FALSE(taken("op1." + id));
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The close of a logged-out session's socket on the wire: the unit's close frame (no
// status), then the connection stays until the client's close frame answers it
// (RFC 6455 section 7.1.1) and ends at that answer; a client that never answers is
// closed by the unit once its wait (2 s) has run out.
TEST(WebSecSessions, ALoggedOutSocketEndsAtTheClientsAnsweringCloseFrame) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(start(unit));
    ASSERT_TRUE(define_user(unit, "op1", "pw1", "0002")) << unit.log_tail();
    const std::string first = e2e::web_login("op1", "pw1");
    const std::string second = e2e::web_login("op1", "pw1");
    ASSERT_EQ(first.size(), 16u) << unit.log_tail();
    ASSERT_EQ(second.size(), 16u) << unit.log_tail();
    WsClient answering, silent;
    ASSERT_TRUE(handshake(answering, "op1." + first)) << unit.log_tail();
    ASSERT_TRUE(handshake(silent, "op1." + second)) << unit.log_tail();
    const std::string close_frame("\x88\x00", 2);

    logout(first);
    EXPECT_EQ(e2e::next_control_frame(answering), close_frame) << unit.log_tail();
    EXPECT_FALSE(answering.closed(500)) << "closed before the client answered";
    ASSERT_TRUE(answering.send(qmxtest::ws_frame(0x88, "")));
    EXPECT_TRUE(closes(answering, 10000)) << unit.log_tail();

    logout(second);
    EXPECT_EQ(e2e::next_control_frame(silent), close_frame) << unit.log_tail();
    EXPECT_TRUE(closes(silent, 15000)) << "a client that never answers is closed";
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// An Admin removes op1 in its Users view ("UD" with the level "Removed"): op1's open
// websocket closes at once and its old id is refused; the Admin's own socket serves on.
TEST(WebSecSessions, ARemovedUsersSocketClosesAndItsOldIdIsRefused) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(start(unit));
    ASSERT_TRUE(define_user(unit, "op1", "pw1", "0002")) << unit.log_tail();
    ASSERT_TRUE(define_user(unit, "boss", "pw2", "0003", "Admin")) << unit.log_tail();
    const std::string op1 = e2e::web_login("op1", "pw1");
    const std::string boss = e2e::web_login("boss", "pw2");
    ASSERT_EQ(op1.size(), 16u) << unit.log_tail();
    ASSERT_EQ(boss.size(), 16u) << unit.log_tail();
    WsClient user, admin;
    ASSERT_TRUE(handshake(user, "op1." + op1)) << unit.log_tail();
    ASSERT_TRUE(handshake(admin, "boss." + boss)) << unit.log_tail();
    ASSERT_TRUE(admin.send(qmxtest::ws_text(ud("boss", "op1", "Removed"))));
    EXPECT_TRUE(closes(user, 10000)) << unit.log_tail();
    EXPECT_FALSE(taken("op1." + op1)) << unit.log_tail();
    EXPECT_EQ(e2e::web_login("op1", "pw1"), "");
    EXPECT_FALSE(admin.closed(300)) << unit.log_tail();
    // Still boss's: its open socket holds the id, so a second one on it is refused.
    EXPECT_FALSE(taken("boss." + boss));
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// boss, an Admin, is lowered to User over the console: the session it made as an Admin
// ends (socket closed, id refused); logged in again it is a User and its change is
// refused.
TEST(WebSecSessions, AnAdminLoweredToUserIsCheckedAgain) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(start(unit));
    ASSERT_TRUE(define_user(unit, "boss", "pw2", "0002", "Admin")) << unit.log_tail();
    const std::string boss = e2e::web_login("boss", "pw2");
    ASSERT_EQ(boss.size(), 16u) << unit.log_tail();
    WsClient admin;
    ASSERT_TRUE(handshake(admin, "boss." + boss)) << unit.log_tail();
    {
      e2e::Console console;
      ASSERT_TRUE(console.connect()) << unit.log_tail();
      ASSERT_TRUE(console.send_message(e2e::web_user_record("boss", "0002", "pw2", "User")));
    }
    EXPECT_TRUE(closes(admin, 30000)) << unit.log_tail();
    EXPECT_FALSE(taken("boss." + boss)) << unit.log_tail();
    const std::string again = e2e::web_login("boss", "pw2");
    ASSERT_EQ(again.size(), 16u) << unit.log_tail();
    WsClient user;
    ASSERT_TRUE(handshake(user, "boss." + again)) << unit.log_tail();
    const std::string change = e2e::dr_videohub("LOWHUB", 4, 4, 9);
    ASSERT_TRUE(user.send(qmxtest::ws_text(WE + "00" + NUL + "CMboss" + NUL + change + ETX)));
    // The refusal (after the push of the console's own change, when it comes after the
    // login).
    std::string reply;
    for (int i = 0; i < 5; ++i) {
      reply = e2e::next_web_reply(user);
      if (reply.empty() || reply.compare(0, 8, WE + "00" + NUL + "NT") == 0) break;
    }
    EXPECT_EQ(reply, WE + "00" + NUL + "NT" + "boss" + NUL + "CM" + NUL + "DR" + NUL +
                         "user boss (User) may not change DR records" + NUL + ETX)
        << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace QMX_UNITY_ID
