// The web console under a stranger who crowds its doors, on the real program, each case
// with an operator's page live meanwhile: one address that floods port 3000 with
// silent connections (each closed after 1 s) leaves an Admin's and an operator's
// handshakes served; failed logins as an account from rotating addresses leave that
// account's operator in from a workstation that logged in before the unit's restart,
// and get the guesser a few tries; 60 connections of one address trickling their
// request heads leave an operator's page served; a login posted by a page of another
// site is refused and the unit's own page's login taken. "Another address" is an
// address of loopback inside the test's own network namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/web_crowd.h"
#include "e2e/web_messages.h"
#include "support/ws_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using qmxtest::WsClient;

// Whether the open page answers a ping with its pong (the page is live).
bool page_live(WsClient& ws, const std::string& payload) {
  ws.send(qmxtest::ws_frame(0x89, payload));
  return e2e::next_control_frame(ws) == qmxtest::ws_server_frame(10, payload);
}

// A fresh login of the user and its page's handshake, once, no retry: true on the 101.
// The socket is left open in ws.
bool handshake_once(WsClient& ws, const std::string& user, const std::string& password) {
  const std::string session = e2e::web_login(user, password);
  if (session.empty() || !ws.connect(3000, "127.0.0.1", 10000)) return false;
  ws.send(qmxtest::ws_request("km.qmx." + user + "." + session));
  return ws.answer(5000) == qmxtest::ws_answer_101(user + "." + session);
}

}  // namespace

TEST(WebSecCrowd, AnAcceptFloodFromOneAddressLeavesAdminAndOperatorTheirHandshakes) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(e2e::start_with_op1_and_boss(unit));
    WsClient op;
    ASSERT_TRUE(handshake_once(op, "op1", "pw1")) << unit.log_tail();
    {
      e2e::AcceptFlood flood("127.0.0.66");
      ASSERT_TRUE(e2e::wait_for([&] { return flood.made() > 500; }, 60000)) << flood.made();
      // Six of each: with the page's own, within the 8 sessions a user keeps.
      int admin_taken = 0, operator_taken = 0;
      for (int i = 0; i < 6; ++i) {
        WsClient admin, other;
        if (handshake_once(admin, "boss", "pw2")) ++admin_taken;
        if (handshake_once(other, "op1", "pw1")) ++operator_taken;
      }
      EXPECT_EQ(admin_taken, 6) << flood.made() << " flood connections\n" << unit.log_tail();
      EXPECT_EQ(operator_taken, 6) << flood.made() << " flood connections\n" << unit.log_tail();
      EXPECT_TRUE(page_live(op, "flooded")) << unit.log_tail();
    }
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(WebSecCrowd, GuessesFromRotatingAddressesLeaveTheOperatorInAndGetAFewTries) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(e2e::start_with_op1_and_boss(unit));
    // The operator's workstation logged in once, before the unit's restart.
    const std::string first = e2e::login_from("127.0.0.1", "op1", "pw1");
    ASSERT_FALSE(e2e::start_call_session(first).empty()) << first;
    const std::string cookie = e2e::cookie_of(first);
    ASSERT_FALSE(cookie.empty()) << first;
    unit.kill_hard();
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    ASSERT_TRUE(e2e::first_web_page()) << unit.log_tail();
    WsClient op;
    ASSERT_TRUE(handshake_once(op, "boss", "pw2")) << unit.log_tail();
    // A guess as op1 every 0.5 s, each from an address of its own.
    auto guesser = std::make_unique<e2e::RotatingGuesser>("op1");
    const auto guessing = e2e::Clock::now();
    EXPECT_TRUE(unit.log().find("failed logins as op1: its logins wait") != std::string::npos ||
                e2e::wait_for([&] { return unit.log().find("failed logins as op1: its logins wait") != std::string::npos; },
                              30000))
        << unit.log_tail();
    // A workstation that never logged in is held with the account, as a guesser is ...
    const std::string stranger = e2e::login_from("127.0.0.91", "op1", "pw1");
    EXPECT_NE(stranger.find("Too many failed logins: try again in"), std::string::npos) << stranger;
    // ... the operator's, from an address it never had, is not: 10 of 10.
    int operator_in = 0;
    for (int i = 0; i < 10; ++i) {
      const std::string answer = e2e::login_from("127.0.0.90", "op1", "pw1", "Cookie: " + cookie + "\r\n");
      if (!e2e::start_call_session(answer).empty()) ++operator_in;
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    EXPECT_EQ(operator_in, 10) << unit.log_tail();
    // Some 20 s of guessing, one every 0.5 s: the password was tried only a few times.
    e2e::wait_for([&] { return e2e::ms_since(guessing) >= 20000; }, 30000);
    const int tried = guesser->tried(), held = guesser->held(), other = guesser->other();
    guesser.reset();
    EXPECT_LE(tried, 9) << held << " held";
    EXPECT_GE(held, 20) << tried << " tried";
    EXPECT_EQ(other, 0);
    // A cookie for another user, or a changed one, is nobody's.
    std::string forged = cookie;
    forged.back() = forged.back() == '0' ? '1' : '0';
    for (const std::string& c : {forged, std::string("qmxdev=") + cookie.substr(7, 17) + "626f7373-" +
                                              cookie.substr(cookie.size() - 40)}) {
      const std::string answer = e2e::login_from("127.0.0.92", "op1", "pw1", "Cookie: " + c + "\r\n");
      EXPECT_NE(answer.find("Too many failed logins: try again in"), std::string::npos) << c << "\n" << answer;
    }
    EXPECT_TRUE(page_live(op, "guessed")) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(WebSecCrowd, SixtyTrickledHeadsFromOneAddressLeaveAnOperatorsPageServed) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(e2e::start_with_op1_and_boss(unit));
    // The Admin's page is live meanwhile (the operator logs in ten times: more sessions
    // than a user keeps).
    WsClient op;
    ASSERT_TRUE(handshake_once(op, "boss", "pw2")) << unit.log_tail();
    {
      e2e::HeadTricklers tricklers("127.0.0.66", 60);
      // Every one of them connected and a few bytes into its head.
      ASSERT_TRUE(e2e::wait_for([&] { return tricklers.sent() >= 60 * 4; }, 30000)) << unit.log_tail();
      long slowest = 0;
      for (int i = 0; i < 10; ++i) {
        const auto t0 = e2e::Clock::now();
        const std::string page = e2e::http_from("127.0.0.1", "GET / HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n");
        slowest = std::max(slowest, e2e::ms_since(t0));
        EXPECT_NE(page.find("KELMORA Web Console Login"), std::string::npos) << page;
        EXPECT_FALSE(e2e::web_login("op1", "pw1").empty()) << unit.log_tail();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      // Well inside the 5 s a trickled head may hold a worker (it took up to 9 s when
      // tricklers held every worker).
      EXPECT_LT(slowest, 3000) << unit.log_tail();
      EXPECT_TRUE(page_live(op, "trickled")) << unit.log_tail();
    }
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(WebSecCrowd, ALoginPostedByAPageOfAnotherSiteIsRefused) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(e2e::start_with_op1_and_boss(unit));
    struct Case {
      const char* what;
      std::string headers;
      bool taken;
    };
    const Case cases[] = {
        {"the unit's own login page", "Origin: http://127.0.0.2\r\n", true},
        {"its page on a relayed port", "Origin: http://127.0.0.2:8080\r\n", true},
        {"its page, Referer only", "Referer: http://127.0.0.2/wlogin.html\r\n", true},
        {"a tool (neither)", "", true},
        {"another site's page", "Origin: http://evil.example\r\n", false},
        {"another address's page", "Origin: http://127.0.0.3\r\n", false},
        {"a sandboxed page", "Origin: null\r\n", false},
        {"another site's page, Referer only", "Referer: http://evil.example/login.html\r\n", false},
        {"another site's Origin beside the unit's Referer",
         "Origin: http://evil.example\r\nReferer: http://127.0.0.2/wlogin.html\r\n", false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string answer = e2e::login_from("127.0.0.1", "op1", "pw1", c.headers);
      if (c.taken) {
        EXPECT_FALSE(e2e::start_call_session(answer).empty()) << answer;
      } else {
        EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer;
        EXPECT_EQ(e2e::start_call_session(answer), "") << answer;
        EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos) << answer;
      }
    }
    EXPECT_NE(unit.log().find("[web] Login from a page of another site refused (Origin http://evil.example)"),
              std::string::npos)
        << unit.log_tail();
    EXPECT_NE(unit.log().find("[web] Login from a page of another site refused (Referer http://evil.example/login.html)"),
              std::string::npos)
        << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace QMX_UNITY_ID
