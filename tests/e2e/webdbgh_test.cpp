// The console screens on the real program: web user "op1" (an Admin), defined over the
// console, logs in and opens the web console. "HT" "QMXDBGH" answers with the style section "T"
// and the console log's history (section "S" with the title, then "C" chunks, each
// from a line start); "DBQ" code "04" with the keys 00 5E (Ctrl+F1 as the console's
// keyboard reads it) reaches the unit's keyboard, and the line that key prints comes
// back as a live section "A" (after its time stamp); "DBC" code "05" with parameter 0 is echoed and ends the
// stream. "HT" "QMXINFO" gives the twelve sections of the information panel,
// and its links to the log files are served by the unit's web server to a logged-in
// session (and refused without one); "QMXFRM" gives
// the two sections of the firmware form.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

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
const std::string HEAD = "WE" + NUL + "00" + NUL + "HT";

// Payloads of the page sections and DBS replies arriving within ms, until `until`
// returns true for one of them; empty when none.
template <typename F>
std::string wait_payload(WsClient& ws, F until, int ms = 20000) {
  for (int i = 0; i < 400; ++i) {
    const std::string frame = ws.frame(ms);
    if (frame.empty()) return "";
    const std::string p = e2e::ws_payload(frame);
    if (until(p)) return p;
  }
  return "";
}

}  // namespace

TEST(WebDebugScreen, HistoryKeysAndLiveLines) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    { std::ofstream(unit.root() + "/home/QMXLOG/qmxcoredump.log") << "core dump line\n"; }
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    // The web keys type on the unit's console: an Admin's.
    ASSERT_TRUE(e2e::define_web_user(unit, "op1", "pw1", "Admin")) << unit.log_tail();
    EXPECT_TRUE(e2e::first_web_page()) << unit.log_tail();
    WsClient ws;
    ASSERT_TRUE(e2e::open_web_console(ws, "op1", "pw1")) << unit.log_tail();

    ASSERT_TRUE(ws.send(qmxtest::ws_text("WE" + NUL + "00" + NUL + "HT" + "op1" + NUL + "QMXDBGH" + NUL + ETX)));
    const std::string page = HEAD + "op1" + NUL + "QMXDBGH" + NUL;
    const std::string style = wait_payload(ws, [&](const std::string& p) { return p.compare(0, page.size(), page) == 0; });
    EXPECT_EQ(style, page + "T" +
                         "{ \"background\":\"black\",\"color\":\"white\",\"font\":\"normal 73% Courier\","
                         "\"textAlign\":\"left\" }" + NUL + ETX)
        << unit.log_tail();
    const std::string first = wait_payload(ws, [&](const std::string& p) { return p.compare(0, page.size(), page) == 0; });
    const std::string title = "<center style=\"background:#373746;color:orange;font:normal bold 73% Courier;\">"
                              "<pre>QMX Diagnostic Log</pre></center>\n";
    ASSERT_EQ(first.compare(0, page.size() + 1 + title.size(), page + "S" + title), 0) << first;
    EXPECT_LE(first.size(), 1024u);

    // Ctrl+F1 on the web keyboard: the unit prints its line, streamed live.
    ASSERT_TRUE(ws.send(qmxtest::ws_text("WE" + NUL + "00" + NUL + "DBQ" + "op1" + NUL + "04" + "2005E" + ETX)));
    const std::string live = HEAD + NUL + "QMXDBGH" + NUL + "A";
    const std::string line = wait_payload(ws, [&](const std::string& p) {
      return p.compare(0, live.size(), live) == 0 && p.find("LTTNG not built") != std::string::npos;
    });
    // One "A" message per line, the line after its time stamp.
    const size_t at = line.find("LTTNG not built " + NUL + ETX);
    ASSERT_NE(at, std::string::npos) << line << unit.log_tail();
    const size_t start = line.rfind(live, at);
    ASSERT_NE(start, std::string::npos) << line;
    EXPECT_EQ(line.find('\n', start), std::string::npos) << line;

    // The information panel: fourteen sections in order (its access table the last but
    // one), the unit's address in its network table and links; the firmware form: "S"
    // then "L"; another page: nothing.
    const std::string info = HEAD + "op1" + NUL + "QMXINFO" + NUL;
    ASSERT_TRUE(ws.send(qmxtest::ws_text("WE" + NUL + "00" + NUL + "HT" + "op1" + NUL + "QMXINFO" + NUL + ETX)));
    std::string letters, all;
    for (int i = 0; i < 14; ++i) {
      const std::string s = wait_payload(ws, [&](const std::string& p) { return p.compare(0, info.size(), info) == 0; });
      ASSERT_FALSE(s.empty()) << i << unit.log_tail();
      EXPECT_LE(s.size(), 1026u);
      EXPECT_EQ(s.substr(s.size() - 2), NUL + ETX);
      letters += s[info.size()];
      all += s;
    }
    EXPECT_EQ(letters, "TSCCCCCCCCCCCL");
    EXPECT_NE(all.find("<caption>QMX Access</caption>"), std::string::npos);
    EXPECT_NE(all.find("<caption>QMX Network Settings</caption>"), std::string::npos);
    EXPECT_NE(all.find("id=\"qmxftpver\" class=\"qmxc2\">OLD<"), std::string::npos);
    EXPECT_NE(all.find("id=\"vidiru1ip\" class=\"qmxc2\">127.0.0.2<"), std::string::npos) << all;
    EXPECT_NE(all.find("href=\"http://127.0.0.2/home/QMXLOG/debug.txt\""), std::string::npos) << all;
    // The links' targets, fetched from the unit's web server with a session (the page
    // adds its own to them); without one they are refused.
    EXPECT_NE(all.find("href=\"http://127.0.0.2/home/QMXLOG/qmxcoredump.log\""), std::string::npos) << all;
    const std::string session = e2e::web_login("op1", "pw1");
    ASSERT_FALSE(session.empty()) << unit.log_tail();
    const auto get = [](const std::string& target) {
      return qmxtest::http_exchange(
          80, {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n"}, "127.0.0.1", 10000);
    };
    const std::string core = get("/home/QMXLOG/qmxcoredump.log?_se=" + session);
    EXPECT_EQ(core.compare(0, 12, "HTTP/1.1 200"), 0) << core;
    EXPECT_NE(core.find("core dump line\n"), std::string::npos) << core;
    const std::string debug = get("/home/QMXLOG/debug.txt?_se=" + session);
    EXPECT_EQ(debug.compare(0, 12, "HTTP/1.1 200"), 0) << debug.substr(0, 200);
    const std::string stranger = get("/home/QMXLOG/qmxcoredump.log");
    EXPECT_EQ(stranger.compare(0, 12, "HTTP/1.1 403"), 0) << stranger;
    EXPECT_EQ(stranger.find("core dump line"), std::string::npos) << stranger;
    ASSERT_TRUE(ws.send(qmxtest::ws_text("WE" + NUL + "00" + NUL + "HT" + "op1" + NUL + "QMXFRM" + NUL + ETX)));
    ASSERT_TRUE(ws.send(qmxtest::ws_text("WE" + NUL + "00" + NUL + "HT" + "op1" + NUL + "QMXOTHER" + NUL + ETX)));
    const std::string frm = HEAD + "op1" + NUL + "QMXFRM" + NUL;
    const auto is_page = [&](const std::string& p) {
      return p.compare(0, frm.size(), frm) == 0 || p.compare(0, HEAD.size() + 4, HEAD + "op1" + NUL) == 0;
    };
    EXPECT_EQ(wait_payload(ws, is_page).substr(0, frm.size() + 1), frm + "S");
    EXPECT_EQ(wait_payload(ws, is_page).substr(0, frm.size() + 1), frm + "L");

    // The stream off, echoed.
    ASSERT_TRUE(ws.send(qmxtest::ws_text("WE" + NUL + "00" + NUL + "DBC" + "op1" + NUL + "05" + "0" + ETX)));
    const std::string dbs = "WE" + NUL + "00" + NUL + "DBS" + NUL + "05" + "0" + ETX;
    EXPECT_EQ(wait_payload(ws, [&](const std::string& p) { return p.compare(0, 9, dbs.substr(0, 9)) == 0; }), dbs);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace QMX_UNITY_ID
