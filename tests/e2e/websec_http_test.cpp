// The web server on port 80 as an attacker meets it, on the real program: connections
// that send half a request and stop (or trickle it) hold no other client's page and are
// closed at the head's deadline; failed logins slow down per client address and per
// account name while the account's own operators and the right password after the wait
// still log in; a GET carrying a password logs nobody in and no page writes one back;
// every answer forbids framing, type sniffing and caching; and a request naming a host
// the unit does not answer to (DNS rebinding) is refused, while a name the start-up
// option web_hosts lists is served.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_unit.h"
#include "e2e/web_messages.h"
#include "support/http_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kHttp = 80;

long seconds_since(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t).count());
}

bool send_all(int s, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = send(s, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// A POST of the login form to the main page from `source`; the whole answer.
std::string login_post_from(const char* source, const std::string& user, const std::string& password) {
  const int s = qmxtest::http_connect_from(source, kHttp);
  if (s < 0) return "<no connection>";
  const std::string body = "au=" + user + "&ap=" + password;
  send_all(s, "POST /windex.html HTTP/1.1\r\nHost: 127.0.0.2\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
  std::string answer = qmxtest::http_read_all(s);
  close(s);
  return answer;
}

bool says_wait(const std::string& answer) { return answer.find("Too many failed logins: try again in ") != std::string::npos; }
bool says_retry(const std::string& answer) {
  return answer.find("Please input correct name & password") != std::string::npos;
}

// The seconds of "try again in <n> s"; -1 when the answer has none.
int wait_seconds(const std::string& answer) {
  std::smatch m;
  const std::regex form("try again in ([0-9]+) s");
  return std::regex_search(answer, m, form) ? std::atoi(m[1].str().c_str()) : -1;
}

// The unit with the console's main page and the web user op1 ("pw1"), its web server
// started by a first page request.
::testing::AssertionResult start_with_op1(Unit& unit) {
  if (!unit.start()) return ::testing::AssertionFailure() << "the program did not start";
  if (!unit.loaded()) return ::testing::AssertionFailure() << "configuration not loaded\n" << unit.log_tail();
  if (!e2e::define_web_user(unit, "op1", "pw1"))
    return ::testing::AssertionFailure() << "web user op1 not stored\n" << unit.log_tail();
  if (!e2e::first_web_page()) return ::testing::AssertionFailure() << "no first page\n" << unit.log_tail();
  return ::testing::AssertionSuccess();
}

// An operator's page request (the login page) with its answer and how long it took.
struct PageAnswer {
  std::string text;
  long ms = 0;
};
PageAnswer operator_page() {
  const auto t = Clock::now();
  PageAnswer a;
  a.text = qmxtest::http_get(kHttp, "/wlogin.html", "127.0.0.2");
  a.ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
  return a;
}

bool is_login_page(const std::string& answer) {
  return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && answer.find("id=\"loginfrm\"") != std::string::npos;
}

// Whether the server has closed the connection (end of stream or reset) within ms.
bool closed_within(int s, long ms) {
  return e2e::wait_for([&] {
    pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char c;
    return recv(s, &c, 1, MSG_DONTWAIT) <= 0;
  }, ms);
}

}  // namespace

// Four connections send "GET / HTTP/1.1" and a Host line and stop, two more trickle a
// request a byte every half second: six operators asking for their page at the same
// moment are all answered long before any of those would have ended (the single worker
// made each wait 30 s per idle connection ahead of it).
TEST(WebSecHttp, IdleAndTricklingRequestsLeaveEveryOtherClientServed) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(start_with_op1(unit));
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) {
      const int s = qmxtest::http_connect(kHttp);
      ASSERT_GE(s, 0);
      ASSERT_TRUE(send_all(s, "GET / HTTP/1.1\r\nHost: 127.0.0.2\r\n"));
      idle.push_back(s);
    }
    std::atomic<bool> trickling{true};
    std::vector<std::thread> tricklers;
    for (int i = 0; i < 2; ++i)
      tricklers.emplace_back([&trickling] {
        const int s = qmxtest::http_connect(kHttp);
        const std::string request = "GET /wlogin.html HTTP/1.1\r\nHost: 127.0.0.2\r\nX-Slow: ";
        for (size_t at = 0; trickling && s >= 0; at = (at + 1) % request.size()) {
          if (!send_all(s, request.substr(at, 1))) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        if (s >= 0) close(s);
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::vector<PageAnswer> answers(6);
    std::vector<std::thread> operators;
    for (PageAnswer& a : answers) operators.emplace_back([&a] { a = operator_page(); });
    for (std::thread& t : operators) t.join();
    for (const PageAnswer& a : answers) {
      EXPECT_TRUE(is_login_page(a.text)) << a.text.substr(0, 300);
      EXPECT_LT(a.ms, 15000) << "an operator's page waited behind the idle connections";
    }
    // And a login of the operator meanwhile.
    EXPECT_FALSE(e2e::web_login("op1", "pw1").empty()) << unit.log_tail();

    trickling = false;
    for (std::thread& t : tricklers) t.join();
    for (int s : idle) close(s);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// A request's head has a deadline of a few seconds from the connection: a half-sent
// request, and one trickled a byte every half second, are closed by the unit well
// before the 30 s the server waited before, and no answer of a page is given to them.
TEST(WebSecHttp, AHalfSentOrTrickledRequestHeadIsClosedAtItsDeadline) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(start_with_op1(unit));
    const auto t = Clock::now();
    const int idle = qmxtest::http_connect(kHttp);
    ASSERT_GE(idle, 0);
    ASSERT_TRUE(send_all(idle, "GET / HTTP/1.1\r\nHost: 127.0.0.2\r\n"));
    std::atomic<bool> trickle_closed{false};
    std::thread trickler([&trickle_closed] {
      const int s = qmxtest::http_connect(kHttp);
      const std::string request = "GET /wlogin.html HTTP/1.1\r\nHost: 127.0.0.2\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
      const auto start = Clock::now();
      for (size_t at = 0; s >= 0 && at < request.size() && seconds_since(start) < 25; ++at) {
        if (!send_all(s, request.substr(at, 1)) || closed_within(s, 500)) {
          trickle_closed = true;
          break;
        }
      }
      if (s >= 0) close(s);
    });
    EXPECT_TRUE(closed_within(idle, 20000)) << "the half-sent request was still open";
    EXPECT_LT(seconds_since(t), 20);
    trickler.join();
    EXPECT_TRUE(trickle_closed) << "the trickled request was still open after 25 s";
    close(idle);
    // The unit serves on.
    EXPECT_TRUE(is_login_page(operator_page().text)) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// Wrong passwords from one address: the first five are answered with the retry text;
// then that address waits ("try again in <n> s"), its logins refused at once, even the
// right password, which logs in once the wait is over. The output says so once per wait.
TEST(WebSecHttp, FailedLoginsFromAnAddressWaitAndTheRightPasswordLogsInAfter) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(start_with_op1(unit));
    const char* const guesser = "127.0.0.21";
    int answered = 0;
    std::string answer;
    for (int i = 0; i < 12; ++i) {
      answer = login_post_from(guesser, "op1", "guess" + std::to_string(i));
      if (says_wait(answer)) break;
      EXPECT_TRUE(says_retry(answer)) << answer.substr(0, 400);
      ++answered;
    }
    EXPECT_EQ(answered, 5) << "wrong passwords answered before the wait";
    ASSERT_TRUE(says_wait(answer)) << answer.substr(0, 400);
    EXPECT_EQ(e2e::start_call_session(answer), "");
    EXPECT_EQ(answer.find("guess"), std::string::npos);

    // The right password during the wait is refused too (not even tried).
    const auto waiting_since = Clock::now();
    const std::string right = login_post_from(guesser, "op1", "pw1");
    EXPECT_TRUE(says_wait(right)) << right.substr(0, 400);
    EXPECT_EQ(e2e::start_call_session(right), "");
    const int wait = wait_seconds(right);
    EXPECT_GE(wait, 1);
    EXPECT_LE(wait, 60);

    // After the wait it logs in.
    std::string session;
    ASSERT_TRUE(e2e::wait_for([&] {
      session = e2e::start_call_session(login_post_from(guesser, "op1", "pw1"));
      if (session.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return !session.empty();
    }, 90000)) << unit.log_tail();
    EXPECT_GE(seconds_since(waiting_since), wait - 1);
    EXPECT_NE(unit.log().find("failed logins from 127.0.0.21: its logins wait "), std::string::npos)
        << unit.log_tail();
    EXPECT_EQ(unit.log().find("guess"), std::string::npos) << "a tried password reached the output";
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// Guesses at one account from many addresses: once five have failed the account name
// waits, so a workstation that never logged in as op1 is told to wait even with the
// right password, while the workstation op1 logged in from before keeps logging in.
TEST(WebSecHttp, FailedLoginsOfAnAccountWaitForNewAddressesNotForItsOperators) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(start_with_op1(unit));
    const char* const operator_desk = "127.0.0.31";
    ASSERT_FALSE(e2e::start_call_session(login_post_from(operator_desk, "op1", "pw1")).empty()) << unit.log_tail();
    // Five guessers, one wrong password each.
    for (int i = 0; i < 5; ++i) {
      const std::string from = "127.0.1." + std::to_string(10 + i);
      EXPECT_TRUE(says_retry(login_post_from(from.c_str(), "op1", "nope"))) << from;
    }
    const std::string fresh = login_post_from("127.0.2.1", "op1", "pw1");
    EXPECT_TRUE(says_wait(fresh)) << fresh.substr(0, 400);
    EXPECT_EQ(e2e::start_call_session(fresh), "");
    EXPECT_FALSE(e2e::start_call_session(login_post_from(operator_desk, "op1", "pw1")).empty())
        << "the account's own workstation was locked out";
    EXPECT_NE(unit.log().find("failed logins as op1: its logins wait "), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// A login is the main page's POST only: a GET of the main page or of the login page
// whose query carries the right name and password opens no session, and no answer
// writes the password back; the POST of the same fields logs in.
TEST(WebSecHttp, OnlyAPostLogsInAndNoPageWritesAPasswordBack) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(start_with_op1(unit));
    for (const char* target : {"/windex.html?au=op1&ap=pw1", "/wlogin.html?au=op1&ap=pw1", "/?au=op1&ap=pw1&pg=x"}) {
      const std::string answer = qmxtest::http_get(kHttp, target, "127.0.0.2");
      EXPECT_TRUE(is_login_page(answer)) << target << "\n" << answer.substr(0, 300);
      EXPECT_EQ(e2e::start_call_session(answer), "") << target;
      EXPECT_EQ(answer.find("pw1"), std::string::npos) << target << ": the password was written back";
      EXPECT_EQ(answer.find("fnload"), std::string::npos) << target << ": the page submits itself";
      EXPECT_NE(answer.find("visibility:visible;"), std::string::npos) << target;
    }
    // A POST to the login page does not log in or echo either.
    const std::string posted = e2e::web_post("/wlogin.html", "au=op1&ap=pw1");
    EXPECT_TRUE(is_login_page(posted));
    EXPECT_EQ(posted.find("pw1"), std::string::npos);
    EXPECT_EQ(posted.find("fnload"), std::string::npos);
    // The main page's POST does, and its page holds no password.
    const std::string main_page = e2e::web_post("/windex.html", "au=op1&ap=pw1");
    EXPECT_FALSE(e2e::start_call_session(main_page).empty()) << unit.log_tail();
    EXPECT_EQ(main_page.find("pw1"), std::string::npos);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The login page, the main page with its session and a served script all say that no
// other site may frame them, that their type is what they say and that the connection
// ends with them; no cache keeps the pages, and the script is kept only to be asked
// again with its tag.
TEST(WebSecHttp, AnswersForbidFramingSniffingAndCaching) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(start_with_op1(unit));
    // One of the console's own scripts, which the unit serves to anyone.
    std::filesystem::create_directories(unit.root() + "/root/QMXSYS/qmxweb");
    std::ofstream(unit.root() + "/root/QMXSYS/qmxweb/page.js") << "var x = 1;\n";
    const std::string main_page = e2e::web_post("/windex.html", "au=op1&ap=pw1");
    ASSERT_FALSE(e2e::start_call_session(main_page).empty()) << unit.log_tail();
    const struct {
      const char* what;
      std::string answer;
      bool answers_module;
    } answers[] = {
        {"login page", qmxtest::http_get(kHttp, "/wlogin.html", "127.0.0.2"), false},
        {"main page", main_page, false},
        {"refused login", e2e::web_post("/windex.html", "au=op1&ap=wrong"), false},
        {"script", qmxtest::http_get(kHttp, "/root/QMXSYS/qmxweb/page.js", "127.0.0.2"), true},
    };
    for (const auto& a : answers) {
      const std::string head = a.answer.substr(0, a.answer.find("\r\n\r\n") + 2);
      EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << a.what << "\n" << head;
      // The console's script is kept by the browser and asked again with its tag; the
      // pages, which carry the session, are kept by no cache.
      const bool module = a.answers_module;
      for (const char* line : {"\r\nX-Frame-Options: DENY\r\n", "\r\nContent-Security-Policy: frame-ancestors 'none'\r\n",
                               "\r\nX-Content-Type-Options: nosniff\r\n", "\r\nConnection: close\r\n",
                               module ? "\r\nCache-Control: no-cache\r\n" : "\r\nCache-Control: no-store\r\n",
                               module ? "\r\nETag: \"" : "\r\n"})
        EXPECT_NE(head.find(line), std::string::npos) << a.what << " lacks " << line << "\n" << head;
      if (!module) EXPECT_EQ(head.find("ETag"), std::string::npos) << a.what << "\n" << head;
    }
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// DNS rebinding: a page of another site that points a name of its own at the unit
// sends that name as the Host. The unit refuses it (421, no page, no login); it serves
// its addresses, "localhost" and the names its start-up option web_hosts lists (any
// case, a final dot, any port).
TEST(WebSecHttp, AForeignHostIsRefusedAndAListedNameServed) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\nweb_hosts=qmx-studio.station.lan,qmx1\n");
    ASSERT_TRUE(start_with_op1(unit));
    EXPECT_NE(unit.log().find("QMXARG: web_hosts: 2 names"), std::string::npos) << unit.log_tail();
    for (const char* foreign : {"evil.example", "evil.example:80", "qmx1.evil.example", "station.lan", "127.0.0.2.evil.example"}) {
      const std::string answer = qmxtest::http_get(kHttp, "/wlogin.html", foreign);
      EXPECT_EQ(answer.rfind("HTTP/1.1 421 Misdirected Request\r\n", 0), 0u) << foreign << "\n" << answer.substr(0, 200);
      EXPECT_EQ(answer.find("loginfrm"), std::string::npos) << foreign;
      const std::string body = "au=op1&ap=pw1";
      const std::string login = qmxtest::http_exchange(
          kHttp, {"POST /windex.html HTTP/1.1\r\nHost: " + std::string(foreign) + "\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body});
      EXPECT_EQ(login.rfind("HTTP/1.1 421 ", 0), 0u) << foreign;
      EXPECT_EQ(e2e::start_call_session(login), "") << foreign;
    }
    for (const char* served : {"127.0.0.2", "127.0.0.1:80", "10.1.2.3:8080", "localhost", "localhost:8080", "qmx1",
                               "QMX1:80", "qmx-studio.station.lan", "Qmx-Studio.Station.LAN.", "[::1]:80"}) {
      EXPECT_TRUE(is_login_page(qmxtest::http_get(kHttp, "/wlogin.html", served))) << served;
    }
    // A request without a Host (an HTTP/1.0 tool) is served.
    EXPECT_TRUE(is_login_page(qmxtest::http_exchange(kHttp, {"GET /wlogin.html HTTP/1.0\r\n\r\n"})));
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace QMX_UNITY_ID
