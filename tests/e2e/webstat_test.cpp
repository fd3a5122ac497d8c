// Live port and display status in the web console on the real program: a TSL TCP
// display at a fake controller on loopback and web user "op1" are configured over the
// console; the user logs in and opens the websocket. "CQ" "D" lists the display's port
// with the controller's dotted address and port; the controller's traffic and its
// silence flip the "CX" LED field; an "SR" query for the display gets its report and
// makes the client live, so a later change of the display's text is pushed to it and
// not to a second client that never asked. Every frame is compared byte for byte; a "CD"
// is followed in its frame by the channel's "CT" (since when its status holds), whose age
// and clocks are read against this machine's and against the next list's; a "CX" of a new
// status comes alone, as it always did.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "e2e/displays_messages.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "e2e/web_messages.h"
#include "support/fake_tcp_display.h"
#include "support/http_client.h"
#include "support/ws_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using qmxtest::WsClient;

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');
const std::string WE = "WE" + NUL + "00" + NUL;

// The payloads of the frames that arrive within ms, alive messages left out.
std::vector<std::string> frames(WsClient& ws, int ms) {
  std::vector<std::string> out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    const std::string f = ws.frame(static_cast<int>(left.count()) + 1);
    if (f.empty()) break;
    const std::string p = e2e::ws_payload(f);
    if (p.compare(0, 3, "WS" + NUL) != 0) out.push_back(p);
  }
  return out;
}

// The next payload starting with `head` within ms (others are passed over); empty
// when none arrives.
std::string next_with(WsClient& ws, const std::string& head, int ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    const std::string f = ws.frame(static_cast<int>(left.count()) + 1);
    if (f.empty()) return "";
    const std::string p = e2e::ws_payload(f);
    if (p.compare(0, head.size(), head) == 0) return p;
  }
  return "";
}

// The "CX" message of the display's port for an LED status ("0001", "0000", "00ff").
std::string cx(const std::string& led) {
  return WE + "CX" + NUL + "RDUTSLC~" + NUL + "01" + "0001" + "01" + led + "0001" + NUL;
}

// A "CX" or "CD" frame split at the channel's "CT" that follows it: {the message, the
// "CT"}, the "CT" empty when none follows.
std::pair<std::string, std::string> split_time(const std::string& payload) {
  const size_t at = payload.find(WE + "CT" + NUL);
  if (at == std::string::npos) return {payload, ""};
  return {payload.substr(0, at), payload.substr(at)};
}

// A "CT" of the display's port (instance 01) read: its status, its age (ms), the unit's
// clock as seconds of this machine's local time (the unit runs on it) and its time since the
// start (ms); `wrong` says what does not read as a "CT" of the port, empty when nothing.
struct ChannelTime {
  std::string led, wrong, heard;  // heard: whether the link's device was ever heard, 2 hex digits
  long long age = 0, up = 0, link_age = 0;
  double clock = 0;
  // The moment the status began, as the unit's time since its start.
  long long began() const { return up - age; }
};
ChannelTime read_time(const std::string& ct) {
  ChannelTime t;
  const std::string head = WE + "CT" + NUL + "RDUTSLC~" + NUL + "01";
  const size_t a = ct.find(NUL, head.size() + 4);
  const size_t c = a == std::string::npos ? a : ct.find(NUL, a + 1);
  const size_t u = c == std::string::npos ? c : ct.find(NUL, c + 1);
  const size_t l = u == std::string::npos ? u : ct.find(NUL, u + 3);
  struct tm when = {};
  const std::string clock = c == std::string::npos ? "" : ct.substr(a + 1, c - a - 1);
  if (ct.compare(0, head.size(), head) != 0 || l == std::string::npos || ct.substr(l + 1) != ETX ||
      clock.size() != 23 || !strptime(clock.c_str(), "%Y-%m-%d %H:%M:%S", &when)) {
    t.wrong = "not a CT of the port: " + e2e::printable(ct);
    return t;
  }
  t.led = ct.substr(head.size(), 4);
  t.age = std::atoll(ct.substr(head.size() + 4, a - head.size() - 4).c_str());
  t.up = std::atoll(ct.substr(c + 1, u - c - 1).c_str());
  t.heard = ct.substr(u + 1, 2);
  t.link_age = std::atoll(ct.substr(u + 3, l - u - 3).c_str());
  if (t.link_age > t.up) t.wrong = "its link's age " + std::to_string(t.link_age) + " ms is above its time since the start";
  when.tm_isdst = -1;
  t.clock = static_cast<double>(mktime(&when)) + std::atoi(clock.substr(20).c_str()) / 1000.0;
  if (t.up < t.age) t.wrong = "its time since the start " + std::to_string(t.up) + " ms is below its age";
  // Made within the last minute by this machine's clock.
  const double now = static_cast<double>(time(nullptr));
  if (t.clock > now + 1 || t.clock < now - 60) t.wrong = "its clock " + clock;
  return t;
}

// The display's status report: its key and its text.
std::string sr(const std::string& text) { return "SR10" + e2e::display_address(1) + NUL + text + NUL; }

}  // namespace

TEST(WebStatus, PortListLedsReportsAndPushes) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    qmxtest::FakeTcpDisplayServer controller("127.0.0.1");
    ASSERT_TRUE(controller.bound());
    Unit unit("webserver=on\n");
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    ASSERT_TRUE(e2e::define_web_user(unit, "op1", "pw1")) << unit.log_tail();
    EXPECT_TRUE(e2e::first_web_page()) << unit.log_tail();
    WsClient ws, quiet;
    ASSERT_TRUE(e2e::open_web_console(ws, "op1", "pw1")) << unit.log_tail();
    ASSERT_TRUE(e2e::open_web_console(quiet, "op1", "pw1")) << unit.log_tail();

    // The display, a TSL TCP client (type W) at the controller, ID 1.
    e2e::Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::sd_network(1, "W", "00", controller.port(), "CLI")));
    ASSERT_TRUE(console.send_message(e2e::sc(1, "AC(1)'CLIENT'")));
    ASSERT_TRUE(e2e::wait_for([&] { return !controller.bytes(0).empty(); }, 30000)) << unit.log_tail();

    // The controller's traffic lights the port's LED: one "CX" to every client, alone
    // (a new status, which begins as the unit sends it).
    EXPECT_EQ(next_with(ws, WE + "CX"), cx("0001")) << unit.log_tail();
    EXPECT_EQ(next_with(quiet, WE + "CX"), cx("0001")) << unit.log_tail();

    // The port list: one "CD" for the display's port, with the controller's address.
    ASSERT_TRUE(ws.send(qmxtest::ws_text(WE + "CQ" + "op1" + NUL + "D" + ETX)));
    // Interface 01, the driver's port, instance 01, a display (04) on a TCP client (09)
    // that only sends (02), model 0x79, its names, the LED on, one sub-port.
    // Then its time: lit since the "CX" above (within the minute the case has run). The
    // list asked again dates the same moment, by the unit's count and by its clock.
    const auto [cd, cd_time] = split_time(next_with(ws, WE + "CD" + NUL + "01" + "RDUTSLC~"));
    EXPECT_EQ(cd, WE + "CD" + NUL + "01" + "RDUTSLC~" + NUL + "01" + "04" + "09" + "02" + "79" + "TSLC" + NUL + NUL +
                      "0001" + "01" + "127.0.0.1" + NUL + std::to_string(controller.port()) + NUL + ETX);
    const ChannelTime listed = read_time(cd_time);
    EXPECT_EQ(listed.wrong, "");
    EXPECT_EQ(listed.led, "0001");
    EXPECT_LT(listed.age, 60000);
    // Its device was heard (the controller takes its traffic), on a link set up before it lit.
    EXPECT_EQ(listed.heard, "01");
    EXPECT_GE(listed.link_age, listed.age);
    ASSERT_TRUE(ws.send(qmxtest::ws_text(WE + "CQ" + "op1" + NUL + "D" + ETX)));
    const auto [again, again_time] = split_time(next_with(ws, WE + "CD" + NUL + "01" + "RDUTSLC~"));
    EXPECT_EQ(again, cd);
    const ChannelTime relisted = read_time(again_time);
    EXPECT_EQ(relisted.wrong, "");
    EXPECT_GE(relisted.age, listed.age);
    EXPECT_EQ(relisted.began(), listed.began());
    EXPECT_NEAR(relisted.clock - relisted.age / 1000.0, listed.clock - listed.age / 1000.0, 0.01);

    // An "SR" query: the report, ending in two ETX; the client becomes live.
    const std::string query = WE + "QR" + "op1" + NUL + "SR10" + "00011" + NUL + "x" + NUL + ETX;
    ASSERT_TRUE(ws.send(qmxtest::ws_text(query)));
    EXPECT_EQ(next_with(ws, WE + "CM"),
              WE + "CM" + "op1" + NUL + sr("AC(1)CLIENT") + ETX + ETX) << unit.log_tail();
    // A later change of the display is pushed to the live client only.
    ASSERT_TRUE(console.send_message(e2e::sc(1, "AC(2)'CLIENT 2'")));
    // On a failure, whether the display's new text reached its controller says whether the
    // unit evaluated the change at all.
    EXPECT_EQ(next_with(ws, WE + "CM"), WE + "CM" + NUL + sr("AC(2)CLIENT 2") + ETX + ETX)
        << "the controller's bytes: " << [&] {
             const std::vector<uint8_t> b = controller.bytes();
             return e2e::printable(std::string(b.begin(), b.end()));
           }()
        << "\n" << unit.log_tail();
    for (const std::string& p : frames(quiet, 1500)) EXPECT_NE(p.compare(0, WE.size() + 2, WE + "CM"), 0) << p;

    // A query for a display that does not exist: nothing, and the pushes stop.
    ASSERT_TRUE(ws.send(qmxtest::ws_text(WE + "QR" + "op1" + NUL + "SR10" + "00099" + NUL + "x" + NUL + ETX)));
    ASSERT_TRUE(console.send_message(e2e::sc(1, "AC(3)'CLIENT 3'")));
    for (const std::string& p : frames(ws, 3000)) EXPECT_NE(p.compare(0, WE.size() + 2, WE + "CM"), 0) << p;

    // The web console's record sets: the tally area as last defined, the user without
    // its password.
    ASSERT_TRUE(console.send_message(e2e::ta_area(1, 1, {"HUB::005[1]"})));
    ASSERT_TRUE(console.send_message(e2e::ta_area(1, 1, {"HUB::006[1]"})));
    ASSERT_TRUE(unit.file_holds("TA", "HUB::006[1]", 30000)) << unit.log_tail();
    const std::string one = "WE" + NUL + "04,0001,0001" + NUL + "00" + NUL + "CM" + NUL;
    ASSERT_TRUE(ws.send(qmxtest::ws_text(WE + "CR" + "op1" + NUL + "Routers" + NUL + "001" + "TA" + NUL + ETX)));
    EXPECT_EQ(next_with(ws, "WE" + NUL + "04,"), one + "TA" + "10101" + "01" + "HUB::006[1]" + NUL + ETX)
        << unit.log_tail();
    ASSERT_TRUE(ws.send(qmxtest::ws_text(WE + "CR" + "op1" + NUL + "Routers" + NUL + "001" + "PI" + NUL + ETX)));
    EXPECT_EQ(next_with(ws, "WE" + NUL + "04,"),
              one + "PI~WEBCONSOLE" + NUL + "~UDef" + NUL + "op1" + NUL + "0002" + NUL + "User" + NUL + ETX)
        << unit.log_tail();

    // The controller goes away: the LED goes out.
    controller.stop();
    EXPECT_EQ(next_with(ws, WE + "CX", 60000), cx("0000")) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace QMX_UNITY_ID
