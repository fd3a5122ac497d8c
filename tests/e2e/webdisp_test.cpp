// Configuration over the web console on the real program: web user "op1" (an Admin),
// defined over the console, logs in and opens the websocket. A "CM" message carrying a video
// hub's "DR" record is applied (the router driver connects to the hub), stored and echoed to every web client byte for byte; a
// "CM" with a TSL 5.0 display's "SD" record defines the display. A "CR" for "DR"
// answers with the numbered stored records, the last ending in ETX; one for "SD"
// answers with the display as stored; one for a type with no records gives the
// empty-set marker naming the type. After a restart on the same root the record is
// still listed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/web_messages.h"
#include "support/fake_videohub.h"
#include "support/http_client.h"
#include "support/ws_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using qmxtest::WsClient;

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');
const std::string WE = "WE" + NUL;

// The next frame that is not an alive or port status message, its payload; empty when
// none arrives within ms (record requests are served once the configuration activity
// of the last minutes has settled).
std::string next_reply(WsClient& ws, int ms = 30000) { return e2e::next_web_reply(ws, ms); }

std::string cm(const std::string& record) { return WE + "00" + NUL + "CM" + "op1" + NUL + record + ETX; }
std::string cr(const std::vector<std::string>& mnemonics) {
  std::string r = WE + "00" + NUL + "CR" + "op1" + NUL + "Routers" + NUL + e2e::hex(
                      static_cast<unsigned>(mnemonics.size()), 3);
  for (const std::string& m : mnemonics) r += m + NUL;
  return r + ETX;
}
std::string numbered(int part, int total) {
  char text[32];
  snprintf(text, sizeof text, "04,%04x,%04x", part, total);
  return WE + text + NUL + "00" + NUL + "CM" + NUL;
}

// Asks for the "DR" set and checks it holds exactly the one record.
void expect_dr_listed(WsClient& ws, const std::string& record, const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_TRUE(ws.send(qmxtest::ws_text(cr({"DR"}))));
  const std::string reply = next_reply(ws);
  const std::string head = numbered(1, 1);
  ASSERT_EQ(reply.compare(0, head.size(), head), 0) << reply;
  const std::string text = reply.substr(head.size());
  // The stored record: the record as sent, the rest of its slot, and the ETX.
  EXPECT_EQ(text.compare(0, record.size(), record), 0) << text;
  EXPECT_EQ(text.back(), '\x03');
  EXPECT_EQ(text.find_first_not_of('\0', record.size()), text.size() - 1) << text;
}

}  // namespace

TEST(WebDispatch, ConfigurationMessagesAndRecordRequests) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    WsClient ws, other;
    ASSERT_TRUE(e2e::start_with_admin_clients(unit, "op1", "pw1", {&ws, &other}));

    // "CM" with a router record: applied, stored, echoed to both clients.
    qmxtest::FakeVideoHub hub("127.0.0.1", 4, 4);
    ASSERT_TRUE(hub.bound());
    const std::string dr = e2e::dr_videohub("WEBHUB", 4, 4, hub.port());
    ASSERT_TRUE(ws.send(qmxtest::ws_text(cm(dr))));
    const std::string echo = WE + "00" + NUL + "CM" + "op1" + NUL + dr + ETX;
    EXPECT_EQ(next_reply(ws), echo) << unit.log_tail();
    EXPECT_EQ(next_reply(other), echo) << unit.log_tail();
    ASSERT_TRUE(unit.file_holds("DR", "WEBHUB", 30000)) << unit.log_tail();
    EXPECT_TRUE(e2e::wait_for([&] { return hub.connected(); }, 30000)) << unit.log_tail();

    // "CM" with a display: defined, and listed as stored.
    const std::string sd = e2e::sd_tsl5(7, 9991, "WEBUMD");
    ASSERT_TRUE(ws.send(qmxtest::ws_text(cm(sd))));
    const std::string sd_echo = WE + "00" + NUL + "CM" + "op1" + NUL + sd + ETX;
    EXPECT_EQ(next_reply(ws), sd_echo) << unit.log_tail();
    EXPECT_EQ(next_reply(other), sd_echo) << unit.log_tail();
    ASSERT_TRUE(ws.send(qmxtest::ws_text(cr({"SD"}))));
    const std::string listed = next_reply(ws);
    EXPECT_EQ(listed.compare(0, numbered(1, 1).size(), numbered(1, 1)), 0) << listed;
    EXPECT_NE(listed.find("SD"), std::string::npos) << listed;
    EXPECT_NE(listed.find("WEBUMD"), std::string::npos) << listed;
    EXPECT_EQ(listed.back(), '\x03');

    // Stored records of the router type; the other client gets none of them.
    expect_dr_listed(ws, dr, "first start");
    // A type with no records: the empty-set marker with its mnemonic.
    ASSERT_TRUE(ws.send(qmxtest::ws_text(cr({"VS"}))));
    EXPECT_EQ(next_reply(ws), numbered(0, 0) + "VS" + NUL + ETX) << unit.log_tail();
    EXPECT_EQ(next_reply(other, 1500), "");
    EXPECT_TRUE(unit.running()) << unit.log_tail();

    // The record outlives a restart.
    ws.close();
    other.close();
    unit.kill_hard();
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    EXPECT_TRUE(e2e::first_web_page()) << unit.log_tail();
    WsClient again;
    ASSERT_TRUE(e2e::open_web_console(again, "op1", "pw1")) << unit.log_tail();
    expect_dr_listed(again, dr, "after the restart");
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace QMX_UNITY_ID
