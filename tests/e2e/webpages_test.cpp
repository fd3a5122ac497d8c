// The web console's built-in pages on the real program. A unit whose system folder
// holds the console's main page and a notes page is given a web user "admin" with the
// Admin privilege and the system variable _SYSVAR_VIZ1000_DA_DEV over the console; a
// browser is played on loopback: the login form (which logs nobody in), the main
// page's login by POST with its session and start values, logout, the invalid-address
// and custom pages (to a logged-in session only), requests that try to leave the system
// folder (refused) or their place in the page, and websocket logins with the sessions
// the main page hands out. A second case runs a real
// Chromium against the unit (skipped where Chromium is not installed).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/web_messages.h"
#include "e2e/webpages_messages.h"
#include "support/child_process.h"
#include "support/ws_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::html_answer;
using e2e::login_page;
using e2e::Unit;
using e2e::web_get;
using e2e::web_post;

const std::string kNotes = "<title>Notes</title></head><body>Notes of the unit\n";

// The unit with the page files, the user and the variable; FALSE when a step fails.
bool configure(Unit& unit) {
  const std::string sys = unit.root() + "/root/QMXSYS";
  std::ofstream(sys + "/notes.html") << kNotes;
  mkdir((sys + "/x").c_str(), 0755);
  std::ofstream(sys + "/x/windex.html") << "<p>second console</p>\n";
  mkdir((unit.root() + "/etc").c_str(), 0755);
  std::ofstream(unit.root() + "/etc/passwd") << "SECRET-ROOT\n";
  std::ofstream(unit.root() + "/home/QMXLOG/a.bmp") << "SECRET-BMP\n";
  std::ofstream(sys + "/QMX.CFG") << "SECRET-CFG\n";
  if (!e2e::install_console_page(unit) || !unit.start() || !unit.loaded()) return false;
  e2e::Console console;
  if (!console.connect() || !console.send_message(e2e::web_user_record("admin", "0002", "pw", "Admin")) ||
      !console.send_message(e2e::vc_variable("_SYSVAR_VIZ1000_DA_DEV", "DEV7")))
    return false;
  const std::string stored = std::string("admin") + '\0' + "0002pw" + '\0' + "Admin" + '\0';
  return e2e::wait_for(
      [&] { return e2e::read_file(unit.root() + "/root/QMXSYS/PI.CFG").find(stored) != std::string::npos; }, 30000);
}

// The websocket answer to a login with that user and session.
std::string websocket_login(const std::string& proto) {
  qmxtest::WsClient ws;
  if (!ws.connect(3000, "127.0.0.1", 10000)) return "no connection";
  ws.send(qmxtest::ws_request("km.qmx." + proto));
  return ws.answer();
}

bool chromium_usable() {
  return system("command -v chromium >/dev/null 2>&1") == 0 &&
         system("/usr/bin/python3 -c 'import websocket' >/dev/null 2>&1") == 0;
}

// A main page's answer without its workstation cookie line, which must be there once,
// as the unit makes it (random, so not compared); the answer whole when it is not.
std::string without_workstation_cookie(const std::string& answer) {
  const std::string key = "\r\nSet-Cookie: qmxdev=";
  const size_t at = answer.find(key);
  const size_t end = at == std::string::npos ? at : answer.find("\r\n", at + 2);
  if (end == std::string::npos || answer.find(key, end) != std::string::npos) return answer;
  const std::string line = answer.substr(at + 2, end - at - 2);
  const std::string tail = "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict";
  // 16 digits, '-', the name in hexadecimal, '-', 40 digits.
  if (line.size() <= tail.size() || line.compare(line.size() - tail.size(), tail.size(), tail) != 0 ||
      line.size() - tail.size() - (key.size() - 2) < 16 + 1 + 2 + 1 + 40)
    return answer;
  return answer.substr(0, at) + answer.substr(end);
}

}  // namespace

TEST(WebPages, ConsolePagesOverHttp) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    qmxtest::TempDir assets;
    e2e::PageText text;
    ASSERT_TRUE(text.load(assets.path()));
    Unit unit("webserver=on\n");
    ASSERT_TRUE(configure(unit)) << unit.log_tail();
    const std::string host = "127.0.0.2";
    // The empty form for "/" and "/wlogin.html" (the first request waits for the server).
    EXPECT_EQ(web_get("/", host, 60000), html_answer(login_page(text, host, false))) << unit.log_tail();
    EXPECT_EQ(web_get("/wlogin.html"), html_answer(login_page(text, host, false)));
    // Good credentials sent to the login page log nobody in and are not written back:
    // the visible form, the name and start page kept, posting to the main page at the
    // address and port the request was sent to.
    EXPECT_EQ(web_get("/wlogin.html?au=admin&ap=pw&pg=tally", "10.1.2.3:8080"),
              html_answer(login_page(text, "10.1.2.3", false, "admin", "tally", "10.1.2.3:8080")));
    EXPECT_EQ(web_get("/wlogin.html?au=admin&ap=nope&pg=tally"),
              html_answer(login_page(text, host, false, "admin", "tally")));
    // The main page without good credentials (a GET's query carries none): the form
    // with the retry text.
    EXPECT_EQ(web_post("/windex.html", "au=admin&ap=nope&pg=tally"),
              html_answer(login_page(text, host, true, "admin", "tally")));
    // A GET of the main page (a reload of it, a bookmark) tries no login: no retry text.
    EXPECT_EQ(web_get("/windex.html"), html_answer(login_page(text, host, false)));
    EXPECT_EQ(web_get("/windex.html?au=admin&ap=pw"), html_answer(login_page(text, host, false, "admin")));
    // A 25-character name is cut to 20; a password's trailing blank is kept.
    EXPECT_EQ(web_get("/wlogin.html?au=abcdefghijklmnopqrstuvwxy&ap=x"),
              html_answer(login_page(text, host, false, "abcdefghijklmnopqrst")));
    EXPECT_EQ(web_post("/wlogin.html", "au=admin &ap=pw"), html_answer(login_page(text, host, false, "admin")));
    EXPECT_EQ(web_post("/windex.html", "au=admin &ap=pw "), html_answer(login_page(text, host, true, "admin")));

    // The main page of user admin (Admin) reached at 10.1.2.3:8080.
    const std::string answer = web_post("/windex.html", "au=admin&ap=pw&pg=tally", 0);
    const std::string session = e2e::start_call_session(answer);
    ASSERT_EQ(session.size(), 16u) << answer.substr(0, 400);
    const std::string flags = e2e::line_starting(answer, "    var debug_flags = [");
    ASSERT_GE(flags.size(), 3u) << answer.substr(0, 400);
    EXPECT_EQ(flags.substr(flags.size() - 3), "];\n") << flags;
    EXPECT_EQ(flags.rfind("    var debug_flags = [\" ", 0), 0u) << flags;
    EXPECT_NE(flags.find(",\" debug xover \","), std::string::npos) << flags;
    e2e::StartValues v{"127.0.0.2", "/windex.html", "admin", "Admin", session, "DEV7", "tally", flags};
    EXPECT_EQ(without_workstation_cookie(answer), html_answer(e2e::main_page(text, e2e::kConsolePage, v)));
    const std::string session2 = e2e::start_call_session(web_post("/windex.html", "au=admin&ap=pw"));
    ASSERT_EQ(session2.size(), 16u);
    const std::string remote = qmxtest::http_exchange(
        80, {"POST /windex.html HTTP/1.1\r\nHost: 10.1.2.3:8080\r\nContent-Length: 14\r\nConnection: close\r\n\r\n"
             "au=admin&ap=pw"},
        "127.0.0.1", 0);
    v = {"10.1.2.3", "/windex.html", "admin", "Admin", e2e::start_call_session(remote), "DEV7", "", flags};
    EXPECT_EQ(without_workstation_cookie(remote), html_answer(e2e::main_page(text, e2e::kConsolePage, v)));
    // Another page file holding windex.html in its path.
    const std::string x = web_post("/x/windex.html", "au=admin&ap=pw");
    v = {"127.0.0.2", "/x/windex.html", "admin", "Admin", e2e::start_call_session(x), "DEV7", "", flags};
    EXPECT_EQ(without_workstation_cookie(x), html_answer(e2e::main_page(text, "<p>second console</p>\n", v)));

    // Websocket logins with the sessions handed out.
    EXPECT_EQ(websocket_login("admin." + session), qmxtest::ws_answer_101("admin." + session)) << unit.log_tail();
    EXPECT_EQ(websocket_login("admin.0123456789abcdef"), qmxtest::ws_answer_400("admin.0123456789abcdef"));
    // "logout" is no logout; "Logout" ends the session even beside good credentials.
    EXPECT_EQ(web_post("/wlogin.html", "_se=" + session2 + "&exit=logout&au=admin&ap=pw"),
              html_answer(login_page(text, host, false, "admin")));
    EXPECT_EQ(web_post("/wlogin.html", "_se=" + session2 + "&exit=Logout&au=admin&ap=pw"),
              html_answer(login_page(text, host, false)));
    EXPECT_EQ(websocket_login("admin." + session2), qmxtest::ws_answer_400("admin." + session2));

    // The invalid-address page, a page file, a missing one, a POST to no page.
    EXPECT_EQ(web_get("/winvalid_page.html"),
              html_answer(e2e::kPageOpening +
                          "<br><br><br><br>\n\n<center>\n<font color=red>\n<font color=black><br><br>\n\n</center>\n"
                          "</form>\n" + e2e::kPageClosing));
    // Page files are served to a logged-in session only.
    const std::string login_first =
        "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 86\r\n" + std::string(qmxtest::kHttpAnswerHeaders) + "\r\n" +
        "Forbidden: log in to the web console first; this file is served to its sessions only.\n";
    EXPECT_EQ(web_get("/notes.html"), login_first);
    EXPECT_EQ(web_get("/none.html"), login_first);
    EXPECT_EQ(web_get("/notes.html?_se=" + session),
              html_answer(e2e::kPageOpening + "    <title>QMX127.0.0.2</title>\n" + kNotes + e2e::kPageClosing));
    EXPECT_EQ(web_get("/none.html?_se=" + session), html_answer(e2e::not_found_page(text, host)));
    EXPECT_EQ(web_post("/none.html", "a=1"), "");

    // Paths that leave the system folder, and values that try to leave their place.
    for (const char* path : {"/..%5c..%5cetc%5cpasswd", "//etc/passwd", "/QMX.CFG", "/a.bmp"}) {
      // Refused, or (where the server has made the path one of the system folder) the
      // page not found.
      const std::string page = web_get(path + ("?_se=" + session));
      EXPECT_TRUE(page ==
                      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 46\r\n" + std::string(qmxtest::kHttpAnswerHeaders) + "\r\n" +
                      "Forbidden: the unit does not serve this file.\n" ||
                  page == html_answer(e2e::not_found_page(text, host)))
          << path << "\n" << page.substr(0, 200);
      EXPECT_EQ(page.find("SECRET"), std::string::npos) << path;
      EXPECT_EQ(page.find("root:"), std::string::npos) << path;
    }
    EXPECT_EQ(web_get("/wlogin.html?au=\"><script>&ap=x&pg=';alert(1);//"),
              html_answer(login_page(text, host, false, "&quot;&gt;&lt;script&gt;", "&#39;;alert(1);//")));
    const std::string evil = web_post("/windex.html", "au=admin&ap=pw&pg=';alert(1);//");
    EXPECT_NE(evil.find("\n    var start_page = \"\\';alert(1);//\";\n"), std::string::npos);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(WebPages, ConsoleInChromium) {
  if (!chromium_usable()) GTEST_SKIP() << "chromium or python3-websocket is not installed";
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string shots = cwd;
  const qmxtest::ChildResult r = e2e::in_own_namespace([&] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(configure(unit)) << unit.log_tail();
    ASSERT_FALSE(web_get("/wlogin.html", "127.0.0.1", 60000).empty()) << unit.log_tail();
    qmxtest::TempDir tmp;
    const std::string command = std::string("/usr/bin/python3 ") + QMX_E2E_SOURCE_DIR + "/webpages_browser.py " +
                                tmp.path() + " " + shots + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) output += buffer;
    const int status = pclose(p);
    EXPECT_EQ(status, 0) << output << unit.log_tail();
    EXPECT_NE(output.find(" 0 failed"), std::string::npos) << output;
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace QMX_UNITY_ID
