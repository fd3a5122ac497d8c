// Web logins on the real program: a fresh unit lets only its built-in administrator
// log in; a web user "op1" defined over the console (a "~UDef" private record) and its
// web account ("NP") are stored; a POST of the login form to the index page gives the
// right password a new session id and the wrong one, or the built-in administrator's,
// none; a logout ends the session. Started again on the same root, the user still logs
// in, the old session is gone and the built-in administrator stays locked out.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_unit.h"
#include "e2e/web_messages.h"
#include "support/http_client.h"

namespace {

using e2e::Unit;
using e2e::web_account_record;
using e2e::web_post;
using e2e::web_user_record;
using qmxtest::http_answer;

const std::string kHtml = "text/html";

bool lower_hex16(const std::string& id) {
  if (id.size() != 16) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Logs in on the index page; the session id shown, empty when the answer is not
// exactly the page with a new session.
std::string login(const std::string& user, const std::string& password, int wait_ms = 0) {
  const std::string answer = web_post("/windex.html", "au=" + user + "&ap=" + password, wait_ms);
  const std::string head = "index_page_fun 127.0.0.2 au=" + user + " ap=" + password + "\nsession ";
  const std::string shape = http_answer(kHtml, head + std::string(16, '0') + "\n");
  if (answer.size() != shape.size()) return "";
  const std::string id = answer.substr(answer.size() - 17, 16);
  if (!lower_hex16(id) || answer != http_answer(kHtml, head + id + "\n")) return "";
  return id;
}

std::string refused(const std::string& user, const std::string& password) {
  return http_answer(kHtml, "index_page_fun 127.0.0.2 au=" + user + " ap=" + password + "\nlogin refused\n");
}

std::string logout_answer(const std::string& id, bool ended) {
  return http_answer(kHtml, "login_page_fun 127.0.0.2 _se=" + id + " exit=Logout\n" +
                                (ended ? "session " + id + " ended\n" : std::string()));
}

}  // namespace

TEST(WebSessions, LoginLogoutAndUsersAcrossARestart) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();

    // A fresh unit: only the built-in administrator logs in.
    const std::string admin = login("vobre", "vobre", 60000);
    EXPECT_FALSE(admin.empty()) << unit.log_tail();
    EXPECT_EQ(web_post("/windex.html", "au=vobre&ap=x"), refused("vobre", "x"));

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
    EXPECT_EQ(web_post("/windex.html", "au=op1&ap=pw2"), refused("op1", "pw2"));
    EXPECT_EQ(web_post("/windex.html", "au=vobre&ap=vobre"), refused("vobre", "vobre"));
    EXPECT_EQ(web_post("/windex.html", "au=nobody&ap=pw1"), refused("nobody", "pw1"));

    // Logout ends that session only, once.
    EXPECT_EQ(web_post("/wlogin.html", "_se=" + first + "&exit=Logout"), logout_answer(first, true));
    EXPECT_EQ(web_post("/wlogin.html", "_se=" + first + "&exit=Logout"), logout_answer(first, false));
    EXPECT_EQ(web_post("/wlogin.html", "_se=" + second + "&exit=Logout"), logout_answer(second, true));
    EXPECT_NE(unit.log().find("Wrong Password "), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
    unit.kill_hard();

    // Started again on the same root: the stored user logs in, the sessions are gone.
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    const std::string again = login("op1", "pw1", 60000);
    EXPECT_FALSE(again.empty()) << unit.log_tail();
    EXPECT_EQ(web_post("/wlogin.html", "_se=" + admin + "&exit=Logout"), logout_answer(admin, false));
    EXPECT_EQ(web_post("/windex.html", "au=vobre&ap=vobre"), refused("vobre", "vobre"));
    EXPECT_EQ(web_post("/windex.html", "au=op1&ap=pw2"), refused("op1", "pw2"));
    EXPECT_NE(e2e::read_file(unit.root() + "/root/QMXSYS/NP.ID").find(account), std::string::npos);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}
