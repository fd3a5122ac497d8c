// Who may change what over the web console, on the real program: web user "op1"
// (privilege "User") and "boss" (privilege "Admin") are defined over the console and
// open the websocket. op1's "CM" of a router record, carrying boss's name, is refused:
// op1's client alone gets the NT reply with the reason, no client gets an echo, the
// unit's output names the refusal and the record is not stored; boss's "CM" is applied,
// echoed and stored. A logout over HTTP closes the session's open websocket. A user
// whose password holds a space, "&" and "%" logs in with the login form as a browser
// encodes it.
#include <gtest/gtest.h>

#include <string>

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

std::string next_reply(WsClient& ws, int ms = 30000) { return e2e::next_web_reply(ws, ms); }

std::string cm(const std::string& user, const std::string& record) {
  return WE + "00" + NUL + "CM" + user + NUL + record + ETX;
}

}  // namespace

TEST(WebAccess, AUsersChangeIsRefusedAnAdminsStored) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    WsClient user, admin;
    ASSERT_TRUE(e2e::start_with_user_and_admin(unit, user, admin));

    // op1 claims to be boss: refused all the same, to op1 alone.
    const std::string refused = e2e::dr_videohub("USRHUB", 4, 4, 9);
    ASSERT_TRUE(user.send(qmxtest::ws_text(cm("boss", refused))));
    EXPECT_EQ(next_reply(user), WE + "00" + NUL + "NT" + "op1" + NUL + "CM" + NUL + "DR" + NUL +
                                    "user op1 (User) may not change DR records" + NUL + ETX)
        << unit.log_tail();
    const std::string report = "Web console refused CM [DR] from op1: user op1 (User) may not change DR records";
    EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find(report) != std::string::npos; }, 10000)) << unit.log_tail();

    // boss's change: applied, echoed to both clients as always, stored.
    const std::string taken = e2e::dr_videohub("ADMHUB", 4, 4, 9);
    ASSERT_TRUE(admin.send(qmxtest::ws_text(cm("boss", taken))));
    const std::string echo = WE + "00" + NUL + "CM" + "boss" + NUL + taken + ETX;
    EXPECT_EQ(next_reply(admin), echo) << unit.log_tail();
    // op1's client got no echo of its own refused change: the next is boss's.
    EXPECT_EQ(next_reply(user), echo) << unit.log_tail();
    ASSERT_TRUE(unit.file_holds("DR", "ADMHUB", 30000)) << unit.log_tail();
    EXPECT_FALSE(unit.file_holds("DR", "USRHUB", 2000)) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(WebAccess, LogoutClosesTheSessionsWebsocket) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    ASSERT_TRUE(e2e::define_web_user(unit, "op1", "pw1")) << unit.log_tail();
    EXPECT_TRUE(e2e::first_web_page()) << unit.log_tail();
    std::string session;
    ASSERT_TRUE(e2e::wait_for([&] { return !(session = e2e::web_login("op1", "pw1")).empty(); }, 30000));
    const std::string other = e2e::web_login("op1", "pw1");
    ASSERT_FALSE(other.empty());
    WsClient ws, stays;
    ASSERT_TRUE(ws.connect(3000, "127.0.0.1", 10000));
    ws.send(qmxtest::ws_request("km.qmx.op1." + session));
    ASSERT_EQ(ws.answer(), qmxtest::ws_answer_101("op1." + session));
    ASSERT_TRUE(stays.connect(3000, "127.0.0.1", 10000));
    stays.send(qmxtest::ws_request("km.qmx.op1." + other));
    ASSERT_EQ(stays.answer(), qmxtest::ws_answer_101("op1." + other));

    const std::string answer = e2e::web_post("/wlogin.html", "_se=" + session + "&exit=Logout");
    EXPECT_NE(answer.find("visibility:visible;"), std::string::npos) << answer;
    // A close frame, then the connection ends; the other session's websocket stays.
    std::string frame;
    for (int i = 0; i < 20 && (frame = ws.frame(5000)).size() >= 2 && (frame[0] & 0x0F) != 0x08;) ++i;
    EXPECT_EQ(frame, std::string("\x88\x00", 2)) << unit.log_tail();
    EXPECT_TRUE(ws.closed(5000)) << unit.log_tail();
    EXPECT_FALSE(stays.closed(2000)) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(WebAccess, APasswordWithSpaceAmpersandAndPercentLogsInThroughTheForm) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    const std::string password = "a b&c%d";
    ASSERT_TRUE(e2e::define_web_user(unit, "op1", password)) << unit.log_tail();
    EXPECT_TRUE(e2e::first_web_page()) << unit.log_tail();
    // As a browser posts the form: a space as "+", "&" and "%" as "%26" and "%25".
    std::string session;
    ASSERT_TRUE(e2e::wait_for(
        [&] { return !(session = e2e::start_call_session(e2e::web_post("/windex.html", "au=op1&ap=a+b%26c%25d")))
                          .empty(); },
        30000))
        << unit.log_tail();
    // The space as "%20" too.
    EXPECT_FALSE(e2e::start_call_session(e2e::web_post("/windex.html", "au=op1&ap=a%20b%26c%25d")).empty());
    // The password as typed, not encoded, is cut at its "&" and does not log in.
    EXPECT_TRUE(e2e::start_call_session(e2e::web_post("/windex.html", "au=op1&ap=a b&c%d")).empty());
    // The session opens the websocket.
    WsClient ws;
    ASSERT_TRUE(ws.connect(3000, "127.0.0.1", 10000));
    ws.send(qmxtest::ws_request("km.qmx.op1." + session));
    EXPECT_EQ(ws.answer(), qmxtest::ws_answer_101("op1." + session)) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace QMX_UNITY_ID
