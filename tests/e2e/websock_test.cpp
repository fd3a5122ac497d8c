// The web console's live channel on the real program: a web user "op1" defined over the
// console logs in on the index page, the first page request starts the websocket
// server on port 3000, and a browser-like client opens it with the subprotocol
// km.qmx.op1.<session>: the exact 101 answer, then, while idle, the alive message
// 'W' 'S' NUL "01" ETX (a unit in local mode) about once a second; handshakes naming the
// former fixed session id or a session that does not exist are refused with 400 and
// closed; a close with status 1000 is answered with an empty close frame and the close.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_unit.h"
#include "e2e/web_messages.h"
#include "support/http_client.h"
#include "support/ws_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using qmxtest::http_exchange;
using qmxtest::WsClient;

constexpr uint16_t kHttpPort = 80;
const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');

}  // namespace

TEST(Websock, WebConsoleChannelOpensSendsAliveAndCloses) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();

    ASSERT_TRUE(e2e::define_web_user(unit, "op1", "pw1")) << unit.log_tail();

    // A page request starts the websocket server; then the login.
    EXPECT_NE(http_exchange(kHttpPort, {"GET /windex.html HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n"},
                            "127.0.0.1", 60000),
              "");
    std::string session;
    ASSERT_TRUE(e2e::wait_for([&] { return !(session = e2e::web_login("op1", "pw1")).empty(); }, 30000))
        << unit.log_tail();

    WsClient ws;
    ASSERT_TRUE(ws.connect(3000, "127.0.0.1", 10000)) << unit.log_tail();
    ws.send(qmxtest::ws_request("km.qmx.op1." + session));
    EXPECT_EQ(ws.answer(), qmxtest::ws_answer_101("op1." + session)) << unit.log_tail();

    // Idle: the alive message, byte for byte, once a second or so: "03" while the
    // configuration just sent still counts as a full upload (its 5-s activity period),
    // then "01" (local mode).
    const std::string alive = std::string("\x81\x06", 2) + "WS" + NUL + "01" + ETX;
    const std::string uploading = std::string("\x81\x06", 2) + "WS" + NUL + "03" + ETX;
    std::string first = ws.frame(5000);
    for (int i = 0; i < 15 && first == uploading; ++i) first = ws.frame(5000);
    EXPECT_EQ(first, alive) << unit.log_tail();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(ws.frame(5000), alive) << i << unit.log_tail();

    // Refused: the former fixed session id, a session nobody has, the open one again.
    const std::string refused[] = {"op1.385726194", "op1.0000000000000000", "op1." + session};
    for (const std::string& proto : refused) {
      SCOPED_TRACE(proto);
      WsClient other;
      ASSERT_TRUE(other.connect());
      other.send(qmxtest::ws_request("km.qmx." + proto));
      EXPECT_EQ(other.answer(), qmxtest::ws_answer_400(proto));
      EXPECT_TRUE(other.closed());
    }
    EXPECT_EQ(unit.log().find("385726194"), std::string::npos) << unit.log_tail();

    // The open client is still served; a close with 1000 ends it.
    EXPECT_EQ(ws.frame(5000), alive);
    ws.send(qmxtest::ws_frame(0x88, std::string("\x03\xE8", 2)));
    std::string frame;
    // An alive message may already be on its way ahead of the answer.
    do {
      frame = ws.frame(5000);
    } while (frame == alive);
    EXPECT_EQ(frame, std::string("\x88\x00", 2));
    EXPECT_TRUE(ws.closed());
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace QMX_UNITY_ID
