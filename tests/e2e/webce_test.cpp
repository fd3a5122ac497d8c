// Changes made outside the web console reach every open web client, on the real
// program: two websocket clients of web user "op1" are open while routers are defined on
// the configuration console, the External Interface Port and the TM port, and a display
// is added and removed on the console. Each client receives every change as the unit's
// "CE" push with where it was made and the message byte for byte; a message the unit
// refuses pushes nothing; a change made in the web console is echoed as "CM" alone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/extport_client.h"
#include "e2e/web_messages.h"
#include "support/ws_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::RawClient;
using e2e::Unit;
using qmxtest::WsClient;

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');
const std::string WE = "WE" + NUL + "00" + NUL;

// The next change the client is told of: a "CE" push or a "CM" echo (alive messages,
// port states and crosspoint pushes stepped over); empty when none comes within ms.
std::string next_change(WsClient& ws, long ms) {
  const auto until = e2e::Clock::now() + std::chrono::milliseconds(ms);
  while (e2e::Clock::now() < until) {
    const std::string frame = ws.frame(100);
    if (frame.empty()) continue;
    const std::string p = e2e::ws_payload(frame);
    if (p.compare(0, WE.size() + 2, WE + "CE") == 0 || p.compare(0, WE.size() + 2, WE + "CM") == 0) return p;
  }
  return "";
}

std::string ce(const std::string& origin, const std::string& message) { return WE + "CE" + origin + NUL + message + ETX; }

}  // namespace

TEST(WebChanges, ChangesMadeOutsideTheWebConsoleArePushedToEveryClient) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    WsClient first, second;
    ASSERT_TRUE(e2e::start_with_admin_clients(unit, "op1", "pw1", {&first, &second}));
    WsClient* const clients[] = {&first, &second};
    // The console of the changes, connected once the web user's own console is done.
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();

    RawClient ext(10002);
    ASSERT_TRUE(ext.connect()) << unit.log_tail();
    RawClient tm(10013);
    ASSERT_TRUE(tm.connect()) << unit.log_tail();
    ASSERT_TRUE(tm.send("ZZREG15" + ETX));
    ASSERT_TRUE(e2e::pinged_until_answered(tm)) << tm.received() << unit.log_tail();

    // A router defined from each place: every client is told, with where it was made.
    struct Case {
      const char* where;
      std::string router;
      const char* origin;
    };
    const Case cases[] = {
        {"configuration console", "RCON", "console"},
        {"External Interface Port", "REXT", "external port"},
        {"TM port, saved (ZMSG0001)", "RTMS", "TM port"},
        {"TM port", "RTM", "TM port"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.where);
      const std::string dr = e2e::dr_model0(c.router);
      if (c.router == "RCON") ASSERT_TRUE(console.send_message(dr));
      else if (c.router == "REXT") ASSERT_TRUE(ext.send(dr + ETX));
      else if (c.router == "RTMS") ASSERT_TRUE(tm.send("ZMSG0001" + dr + ETX));
      else ASSERT_TRUE(tm.send(dr + ETX));
      for (WsClient* ws : clients) EXPECT_EQ(next_change(*ws, 20000), ce(c.origin, dr)) << unit.log_tail();
    }

    // A display added on the console; an SD the unit refuses (cut after its size) before
    // it pushes nothing, so the display's push is the next change each client sees.
    const std::string refused = "SD10" + std::string("00021") + NUL + "/0010";
    const std::string display = e2e::sd_tsl5(2, 8900, "D2");
    ASSERT_TRUE(console.send_message(refused));
    ASSERT_TRUE(console.send_message(display));
    for (WsClient* ws : clients) EXPECT_EQ(next_change(*ws, 20000), ce("console", display)) << unit.log_tail();
    EXPECT_NE(unit.log().find("incomplete status device record (discarded)"), std::string::npos) << unit.log_tail();

    // A change made in the web console: its echo "CM" to both clients, and no "CE" of it
    // (the console's next change is the next one after the echo).
    const std::string from_web = e2e::sd_tsl5(3, 8900, "D3");
    ASSERT_TRUE(first.send(qmxtest::ws_text(WE + "CMop1" + NUL + from_web + ETX)));
    for (WsClient* ws : clients) EXPECT_EQ(next_change(*ws, 20000), WE + "CMop1" + NUL + from_web + ETX);
    const std::string removal = e2e::sd_tsl5_delete(2, 8900, "D2");
    ASSERT_TRUE(console.send_message(removal));
    for (WsClient* ws : clients) EXPECT_EQ(next_change(*ws, 20000), ce("console", removal)) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace QMX_UNITY_ID
