// The websocket server on port 3000 under clients that misbehave, on the real program:
// unauthenticated connections that trickle a handshake byte every 0.4 s (and come back
// whenever they are closed) do not keep an Admin out, and the Admin's socket gets the
// unit's pushes; such a handshake is closed a few seconds after its connect; one
// account logging in again and again holds no more than its share of the sockets,
// another User gets the rest but the last, and the Admin gets that one;
// a page of another site (its Origin) is refused while the unit's own page and a tool
// without Origin are taken; unmasked frames and frames with reserved bits are closed
// with status 1002, and a ping is answered with a pong of the same payload.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/extport_client.h"
#include "e2e/e2e_unit.h"
#include "e2e/web_messages.h"
#include "support/ws_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using qmxtest::WsClient;

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');
const std::string WE = "WE" + NUL + "00" + NUL;

// Connections that send a handshake one byte every 0.4 s, each coming back at once
// whenever the unit closes it; `closes` counts those closes, `longest_ms` the longest
// any connection lasted before the unit closed it.
class Tricklers {
 public:
  explicit Tricklers(int count) : clients_(static_cast<size_t>(count)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Tricklers() {
    stop_ = true;
    thread_.join();
  }
  Tricklers(const Tricklers&) = delete;
  Tricklers& operator=(const Tricklers&) = delete;
  int closes() const { return closes_; }
  long longest_ms() const { return longest_ms_; }

 private:
  struct One {
    WsClient ws;
    size_t sent = 0;
    e2e::Clock::time_point since;
    bool open = false;
  };
  void run() {
    const std::string request = qmxtest::ws_request("km.qmx.op1.0123456789abcdef");
    while (!stop_) {
      for (One& c : clients_) {
        if (c.open && !c.ws.pump(0)) {
          ++closes_;
          const long lasted = e2e::ms_since(c.since);
          if (lasted > longest_ms_) longest_ms_ = lasted;
          c.open = false;
        }
        if (!c.open) {
          c.open = c.ws.connect(3000, "127.0.0.1", 0);
          c.sent = 0;
          c.since = e2e::Clock::now();
        }
        if (c.open && c.sent < request.size()) c.ws.send(request.substr(c.sent++, 1));
      }
      for (int i = 0; i < 20 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::vector<One> clients_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> closes_{0};
  std::atomic<long> longest_ms_{0};
};

// The next "CE" push the client gets; empty when none within ms.
std::string next_push(WsClient& ws, long ms) {
  const auto until = e2e::Clock::now() + std::chrono::milliseconds(ms);
  while (e2e::Clock::now() < until) {
    const std::string p = e2e::ws_payload(ws.frame(100));
    if (p.compare(0, WE.size() + 2, WE + "CE") == 0) return p;
  }
  return "";
}

// An opening request for that protocol text as sent to `host`, with that Origin (none
// when empty).
std::string request_from(const std::string& proto, const std::string& host, const std::string& origin) {
  std::string r = "GET / HTTP/1.1\r\nHost: " + host +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Protocol: km.qmx." +
                  proto + "\r\nSec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) r += "Origin: " + origin + "\r\n";
  return r + "\r\n";
}

// Opens a websocket for a fresh login of the user, as a page does, trying again as the
// page's link does when the connection is refused; true on the 101.
bool open_as_page(WsClient& ws, const std::string& user, const std::string& password, int attempts) {
  std::string session;
  if (!e2e::wait_for([&] { return !(session = e2e::web_login(user, password)).empty(); }, 30000)) return false;
  for (int i = 0; i < attempts; ++i) {
    if (ws.connect(3000, "127.0.0.1", 10000)) {
      ws.send(qmxtest::ws_request("km.qmx." + user + "." + session));
      if (ws.answer(3000) == qmxtest::ws_answer_101(user + "." + session)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return false;
}

std::string close_frame(int status) {
  return std::string("\x88\x02", 2) + static_cast<char>(status >> 8) + static_cast<char>(status & 0xFF);
}

}  // namespace

TEST(WebSecSocket, TricklingHandshakesLeaveAnAdminItsSocketAndThePushes) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(e2e::start_with_op1_and_boss(unit));
    // An operator's page open before the trickle starts.
    WsClient op;
    ASSERT_TRUE(open_as_page(op, "op1", "pw1", 1)) << unit.log_tail();
    {
      Tricklers tricklers(8);
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      // The Admin logs in meanwhile (its page's link tries again as it does after a refusal).
      WsClient admin;
      ASSERT_TRUE(open_as_page(admin, "boss", "pw2", 6)) << unit.log_tail();
      // A router defined on the console reaches both pages while the trickle goes on.
      e2e::Console console;
      ASSERT_TRUE(console.connect()) << unit.log_tail();
      const std::string dr = e2e::dr_model0("RSEC");
      ASSERT_TRUE(console.send_message(dr));
      const std::string pushed = WE + "CEconsole" + NUL + dr + ETX;
      EXPECT_EQ(next_push(admin, 20000), pushed) << unit.log_tail();
      EXPECT_EQ(next_push(op, 20000), pushed) << unit.log_tail();
      // The Admin's socket answers it too.
      admin.send(qmxtest::ws_frame(0x89, "still"));
      EXPECT_EQ(e2e::next_control_frame(admin), qmxtest::ws_server_frame(10, "still"));
      EXPECT_GT(tricklers.closes(), 0);
    }
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(WebSecSocket, AHandshakeEndsAtItsDeadlineHoweverItTrickles) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(e2e::start_with_op1_and_boss(unit));
    const std::string request = qmxtest::ws_request("km.qmx.op1.0123456789abcdef");
    WsClient ws;
    ASSERT_TRUE(ws.connect(3000, "127.0.0.1", 10000));
    const auto start = e2e::Clock::now();
    bool closed = false;
    for (size_t i = 0; i < request.size() && !closed && e2e::ms_since(start) < 10000; ++i) {
      ws.send(request.substr(i, 1));
      closed = ws.closed(400);
    }
    EXPECT_TRUE(closed) << e2e::ms_since(start) << " ms\n" << unit.log_tail();
    // Not before the 1-s rule for a silent connection could have closed it: a byte came
    // every 0.4 s, so the deadline did.
    EXPECT_GE(e2e::ms_since(start), 1500);
    EXPECT_EQ(ws.pending(), "");
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(WebSecSocket, OneAccountsManyLoginsLeaveAnotherUserAndAnAdminTheirSockets) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(e2e::start_with_op1_and_boss(unit));
    // A third web user, op2 (the unit gives it index 4).
    {
      e2e::Console console;
      ASSERT_TRUE(console.connect()) << unit.log_tail();
      ASSERT_TRUE(console.send_message(e2e::web_user_record("op2", "0000", "pw3")));
      const std::string stored = std::string("op2") + '\0' + "0004" + "pw3" + '\0' + "User" + '\0';
      ASSERT_TRUE(e2e::wait_for(
          [&] { return e2e::read_file(unit.root() + "/root/QMXSYS/PI.CFG").find(stored) != std::string::npos; }, 30000))
          << unit.log_tail();
    }
    struct Step {
      const char* user;
      const char* password;
      int logins, taken;
      const char* refusal;
    };
    // op1 opens as many pages as it can: its share. op2 then takes what is left but the
    // Admin's slot, and the Admin gets that one.
    const Step steps[] = {
        {"op1", "pw1", 6, 4, "websocket of op1 refused: it holds its share of 4 of the unit's 8"},
        {"op2", "pw3", 4, 3, "websocket of op2 refused: the last free one is kept for an Admin"},
        {"boss", "pw2", 1, 1, nullptr},
    };
    std::vector<std::unique_ptr<WsClient>> open;
    for (const Step& s : steps) {
      SCOPED_TRACE(s.user);
      int taken = 0;
      for (int i = 0; i < s.logins; ++i) {
        open.push_back(std::make_unique<WsClient>());
        if (open_as_page(*open.back(), s.user, s.password, 1)) ++taken;
      }
      EXPECT_EQ(taken, s.taken) << unit.log_tail();
      if (s.refusal) {
        EXPECT_NE(unit.log().find(s.refusal), std::string::npos) << unit.log_tail();
      }
    }
    WsClient& admin = *open.back();
    admin.send(qmxtest::ws_frame(0x89, "boss"));
    EXPECT_EQ(e2e::next_control_frame(admin), qmxtest::ws_server_frame(10, "boss"));
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(WebSecSocket, APageOfAnotherSiteIsRefusedTheUnitsOwnAndAToolAreTaken) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\nweb_hosts=qmx-studio1\n");
    ASSERT_TRUE(e2e::start_with_op1_and_boss(unit));
    struct Case {
      const char* what;
      std::string host, origin;
      bool taken;
    };
    const Case cases[] = {
        {"the unit's own page", "127.0.0.1:3000", "http://127.0.0.1", true},
        {"its page on a relayed port", "127.0.0.2:13000", "http://127.0.0.2:8080", true},
        {"a tool (no Origin)", "127.0.0.1:3000", "", true},
        {"another site's page", "127.0.0.1:3000", "http://evil.example", false},
        {"another address's page", "127.0.0.1:3000", "http://127.0.0.2", false},
        {"a sandboxed page", "127.0.0.1:3000", "null", false},
        // DNS rebinding: the foreign page and the socket both name the attacker's host.
        {"a page by a name the unit does not answer to", "rebind.example:3000", "http://rebind.example", false},
        {"a tool by a name the unit does not answer to", "rebind.example:3000", "", false},
        {"its page by localhost", "localhost:3000", "http://localhost", true},
        {"its page by a name web_hosts lists", "QMX-Studio1:3000", "http://qmx-studio1", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::string session;
      ASSERT_TRUE(e2e::wait_for([&] { return !(session = e2e::web_login("op1", "pw1")).empty(); }, 30000));
      WsClient ws;
      ASSERT_TRUE(ws.connect(3000, "127.0.0.1", 10000));
      ws.send(request_from("op1." + session, c.host, c.origin));
      EXPECT_EQ(ws.answer(), c.taken ? qmxtest::ws_answer_101("op1." + session)
                                     : qmxtest::ws_answer_400("op1." + session))
          << unit.log_tail();
      if (!c.taken) {
        EXPECT_TRUE(ws.closed());
      }
    }
    EXPECT_NE(unit.log().find("WS: Handshake of a page of another site refused (Origin http://evil.example)"),
              std::string::npos)
        << unit.log_tail();
    EXPECT_NE(unit.log().find("WS: Handshake to a name the unit does not answer to refused (Host rebind.example:3000)"),
              std::string::npos)
        << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(WebSecSocket, FramesAgainstTheProtocolAreClosedAndPingsAnswered) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(e2e::start_with_op1_and_boss(unit));
    const std::string text = WE + "HTop1" + NUL + ETX;
    struct Case {
      const char* what;
      std::string frame;
      int status;
    };
    const Case cases[] = {
        {"an unmasked text frame", qmxtest::ws_frame(0x81, text, false), 1002},
        {"RSV1 set", qmxtest::ws_frame(0xC1, text), 1002},
        {"RSV2 set", qmxtest::ws_frame(0xA1, text), 1002},
        {"a reserved opcode", qmxtest::ws_frame(0x83, text), 1002},
        {"2,000 bytes announced", qmxtest::ws_frame(0x81, std::string(2000, 'z')).substr(0, 200), 1009},
        {"the 64-bit length form", qmxtest::ws_frame(0x81, text, true, 0x01020304, 127), 1009},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      WsClient ws;
      ASSERT_TRUE(open_as_page(ws, "op1", "pw1", 1)) << unit.log_tail();
      ws.send(c.frame);
      EXPECT_EQ(e2e::next_control_frame(ws), close_frame(c.status));
      EXPECT_TRUE(ws.closed());
    }
    WsClient ws;
    ASSERT_TRUE(open_as_page(ws, "op1", "pw1", 1)) << unit.log_tail();
    for (const std::string& payload : {std::string(), std::string("ping"), std::string("\x01\xE9\xFF", 3),
                                       std::string(125, 'p')}) {
      ws.send(qmxtest::ws_frame(0x89, payload));
      EXPECT_EQ(e2e::next_control_frame(ws), qmxtest::ws_server_frame(10, payload)) << payload.size();
    }
    EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace QMX_UNITY_ID
