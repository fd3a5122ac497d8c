// Web logins on the real program: a fresh unit lets only its built-in administrator
// log in; a web user "op1" defined over the console (a "~UDef" private record) and its
// web account ("NP") are stored; a POST of the login form to the main page gives the
// right password a new session id (handed to the page's start call) and the wrong one,
// or the built-in administrator's, the login form again; a logout ends the session (the
// websocket server refuses it then). Started again on the same root, the user still
// logs in, the old session is gone and the built-in administrator stays locked out.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_unit.h"
#include "e2e/web_messages.h"
#include "support/http_client.h"
#include "support/ws_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using e2e::web_account_record;
using e2e::web_post;
using e2e::web_user_record;

bool lower_hex16(const std::string& id) {
  if (id.size() != 16) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Logs in on the main page; the new session id of its start call, empty when none.
std::string login(const std::string& user, const std::string& password, int wait_ms = 0) {
  const std::string id = e2e::web_login(user, password, wait_ms);
  return lower_hex16(id) ? id : "";
}

// The main page refused the credentials: the login form with the retry text, the name
// kept, the password emptied, no session.
bool refused(const std::string& user, const std::string& password) {
  const std::string answer = web_post("/windex.html", "au=" + user + "&ap=" + password);
  return answer.find("Please input correct name & password") != std::string::npos &&
         answer.find("name='au' value='" + user + "'") != std::string::npos &&
         answer.find("name='ap' value=''") != std::string::npos && e2e::start_call_session(answer).empty();
}

// A logout of that session: the empty, visible login form.
bool logout(const std::string& id) {
  const std::string answer = web_post("/wlogin.html", "_se=" + id + "&exit=Logout");
  return answer.find("visibility:visible;") != std::string::npos &&
         answer.find("name='au' value=''") != std::string::npos;
}

// Whether the websocket server takes the session for that user.
bool session_open(const std::string& user, const std::string& id) {
  qmxtest::WsClient ws;
  if (!ws.connect(3000, "127.0.0.1", 10000)) return false;
  ws.send(qmxtest::ws_request("km.qmx." + user + "." + id));
  return ws.answer() == qmxtest::ws_answer_101(user + "." + id);
}

}  // namespace

TEST(WebSessions, LoginLogoutAndUsersAcrossARestart) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(e2e::install_console_page(unit));
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();

    // A fresh unit: only the built-in administrator logs in. (The first page request,
    // a GET, starts the websocket server.)
    ASSERT_TRUE(e2e::first_web_page()) << unit.log_tail();
    const std::string admin = login("vobre", "vobre");
    EXPECT_FALSE(admin.empty()) << unit.log_tail();
    EXPECT_TRUE(refused("vobre", "x"));

    // A web user and its account, sent over the console as a user's console program does.
    e2e::Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(console.send_message(web_user_record("op1", "0000", "pw1")));
    ASSERT_TRUE(console.send_message(web_account_record("user_1", "op1", "pw1")));
    // The user's record is stored as the unit keeps it, with the index it chose.
    const std::string stored = std::string("op1") + '\0' + "0002pw1" + '\0' + "User" + '\0';
    ASSERT_TRUE(e2e::wait_for([&] { return e2e::read_file(unit.root() + "/root/QMXSYS/PI.CFG").find(stored) !=
                                          std::string::npos; },
                              30000))
        << unit.log_tail();
    const std::string account = std::string("user_1") + '\0' + "op1" + '\0' + "pw1" + '\0' + "1" + '\0' + "222222";
    ASSERT_TRUE(e2e::wait_for(
        [&] { return e2e::read_file(unit.root() + "/root/QMXSYS/NP.ID").find(account) != std::string::npos; }, 30000))
        << unit.log_tail();

    const std::string first = login("op1", "pw1");
    ASSERT_FALSE(first.empty()) << unit.log_tail();
    EXPECT_NE(first, admin);
    const std::string second = login("op1", "pw1");
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, first);
    EXPECT_TRUE(refused("op1", "pw2"));
    EXPECT_TRUE(refused("vobre", "vobre"));
    EXPECT_TRUE(refused("nobody", "pw1"));

    // Logout ends that session only, once.
    EXPECT_TRUE(logout(first));
    EXPECT_FALSE(session_open("op1", first));
    EXPECT_TRUE(session_open("op1", second));
    EXPECT_TRUE(logout(first));
    EXPECT_TRUE(logout(second));
    EXPECT_FALSE(session_open("op1", second));
    EXPECT_NE(unit.log().find("Wrong Password "), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
    unit.kill_hard();

    // Started again on the same root: the stored user logs in, the sessions are gone.
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    ASSERT_TRUE(e2e::first_web_page()) << unit.log_tail();
    const std::string again = login("op1", "pw1");
    EXPECT_FALSE(again.empty()) << unit.log_tail();
    EXPECT_FALSE(session_open("vobre", admin));
    EXPECT_TRUE(logout(admin));
    EXPECT_TRUE(refused("vobre", "vobre"));
    EXPECT_TRUE(refused("op1", "pw2"));
    EXPECT_NE(e2e::read_file(unit.root() + "/root/QMXSYS/NP.ID").find(account), std::string::npos);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace QMX_UNITY_ID
