// The web server through CivetWeb on loopback: start-up as the program runs it, whole
// answers to raw requests, the websocket start, and CivetWeb's threads in the thread
// table. Each case runs in a child process of its own (a fresh executive and server).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/tcpip/comtcpip.h"
#include "config/cfg_convert.h"
#include "config/cfg_setup.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/thread.h"
#include "platform/paths.h"
#include "support/child_process.h"
#include "support/debug_capture.h"
#include "support/http_client.h"
#include "support/unit_root.h"
#include "web_child.h"
#include "web/pages/web_pages.h"
#include "web/web_options.h"
#include "web/web_page.h"
#include "web/web_server.h"
#include "web/web_session.h"
#include "web/wapi_user.h"
#include "web/web_session.h"
#include "memory/object.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::http_answer;
using qmxtest::http_exchange;
using qmxtest::http_get;

std::atomic<int> websocket_inits{0};
std::atomic<int> websocket_starts{0};
std::atomic<bool> websocket_start_result{true};

BOOL counting_init() {
  ++websocket_inits;
  return TRUE;
}
BOOL counting_start() {
  ++websocket_starts;
  return websocket_start_result ? TRUE : FALSE;
}

// Test pages: one that leaves the body empty, one that names the thread it runs on.
BOOL empty_page(REQ_INPUTS*, REQ_OUTPUTS*, FORM_VARIABLE*, void*) { return TRUE; }
BOOL thread_page(REQ_INPUTS*, REQ_OUTPUTS* out, FORM_VARIABLE*, void*) {
  char name[32] = "";
  pthread_getname_np(pthread_self(), name, sizeof name);
  const DWORD listed = pthread_entry_find(pthread_self());
  html_text_ex(out, "%s %s", name, listed < 2048 ? ("httpsrv-" + std::to_string(listed)).c_str() : "unlisted");
  return TRUE;
}
const PAGE_ENT test_pages[] = {
    {.fnamep = "empty.html", .ptr = empty_page, .linknamep = nullptr},
    {.fnamep = "thread.html", .ptr = thread_page, .linknamep = nullptr},
    {.fnamep = nullptr, .ptr = nullptr, .linknamep = nullptr},
};

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The start-up of the web server as the program runs it, on a test root, listening on
// a port of the system's choice. Returns that port, 0 when nothing listens.
int start_web(const std::string& root, BOOL enable, WORD record_files_usable) {
  if (!qmxtest::start_core_on_root(root)) return 0;
  exec_init2();
  cfg_setup_wait_ctrl[1] = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait2");
  TCPIP_installed = TRUE;
  webserver_enable = enable;
  web_server_status = record_files_usable;
  snprintf(web_listening_ports, sizeof web_listening_ports, "0");
  web_websocket = {.init = counting_init, .start = counting_start};
  web_init();
  exec_task_thread_execute();
  if (!enable || !record_files_usable) return 0;
  for (int waited = 0; waited < 10000 && web_server_port() == 0; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return web_server_port();
}

// Runs body in a child; the case fails when the child reports a failure.
void web_in_child(const std::function<void(const std::string& root)>& body, std::string* output = nullptr) {
  webtest::in_child(body, output);
}

std::string post(WORD port, const std::string& target, const std::string& body, std::vector<size_t> cuts = {}) {
  const std::string head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  std::vector<std::string> segments;
  size_t from = 0;
  for (size_t cut : cuts) {
    segments.push_back((from == 0 ? head : "") + body.substr(from, cut - from));
    from = cut;
  }
  segments.push_back((from == 0 ? head : "") + body.substr(from));
  return http_exchange(port, segments);
}

}  // namespace

TEST(WebServer, WholeAnswersToRequests) {
  std::string output;
  web_in_child(
      [](const std::string& root) {
        ASSERT_TRUE(qmxtest::make_unit_folders(root));
        for (const char* dir : {"/root/QMXSYS/cfg", "/var", "/var/log", "/etc"})
          mkdir((root + dir).c_str(), 0755);
        mkdir((root + "/root/QMXSYS/qmxweb").c_str(), 0755);
        write_file(root + "/root/QMXSYS/notes.TXT", "ab\n");
        write_file(root + "/root/QMXSYS/app.js", "var b=2;");
        write_file(root + "/root/QMXSYS/qmxweb/app.js", "var a=1;");
        write_file(root + "/root/QMXSYS/qmxweb/empty.js", "");
        write_file(root + "/root/QMXSYS/types.xml", "T");
        write_file(root + "/root/QMXSYS/PI.CFG", "users");
        write_file(root + "/root/QMXSYS/QMX.ID", "id");
        write_file(root + "/home/QMXLOG/qmxcoredump.log", "L");
        write_file(root + "/home/QMXLOG/x.log", "L");
        write_file(root + "/var/log/x.log", "outside");
        write_file(root + "/etc/passwd.txt", "root:x:0:0");
        const WORD port = static_cast<WORD>(start_web(root, TRUE, 1));
        ASSERT_NE(port, 0);
        // A POST before any GET does not start the websocket server.
        const std::string first = post(port, "/wlogin.html", "au=+x+&ap=1\r\n");
        EXPECT_EQ(first.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", 0), 0u) << first;
        // The name as the form decodes it: "+" a space, then trimmed.
        EXPECT_NE(first.find("name='au' value='x'"), std::string::npos) << first;
        EXPECT_EQ(websocket_starts, 0);
        // A session of the built-in Admin, as its login makes it.
        char id[WEB_SESSION_ID_SIZE] = "";
        ASSERT_TRUE(web_session_open(0, id));
        const std::string se = std::string("?_se=") + id;

        const std::string js = "text/javascript";
        const std::string html = "text/html";
        const std::string long_txt = "/" + std::string(300, 'p') + ".txt";
        const std::string forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 46\r\n" +
                                      std::string(qmxtest::kHttpAnswerHeaders) + "\r\n" +
                                      "Forbidden: the unit does not serve this file.\n";
        const std::string login_first =
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 86\r\n" +
            std::string(qmxtest::kHttpAnswerHeaders) + "\r\n" +
            "Forbidden: log in to the web console first; this file is served to its sessions only.\n";
        struct Case {
          std::string target;
          std::string host;
          std::string answer;
        };
        const std::vector<Case> cases = {
            // The console's own scripts, to anyone.
            {"/root/QMXSYS/qmxweb/a.js", "127.0.0.1", http_answer(js, "ERROR: File is already Open/Empty!")},
            {"/root/QMXSYS/qmxweb/empty.js", "127.0.0.1", http_answer(js, "ERROR: File is already Open/Empty!")},
            // The system folder's other files and the log files, to a session only.
            {"/notes.TXT", "127.0.0.1", login_first},
            {"/notes.TXT" + se, "127.0.0.1",
             http_answer(html, "<pre>ab\n</pre>")},
            {"/notes.TXT?_se=0123456789abcdef", "127.0.0.1", login_first},
            {"/home/QMXLOG/qmxcoredump.log", "127.0.0.1", login_first},
            {"/home/QMXLOG/qmxcoredump.log" + se, "127.0.0.1", http_answer(js, "L</pre>")},
            {"/types.xml" + se, "127.0.0.1", http_answer(js, "var types_xml='T'")},
            {"/none.DEV" + se, "127.0.0.1", http_answer(js, "var none_DEV=''")},
            {"/app.js", "127.0.0.1", login_first},
            {"/app.js" + se, "127.0.0.1", http_answer(js, "var b=2;")},
            {"/a.js" + se, "127.0.0.1", http_answer(js, "ERROR: File is already Open/Empty!")},
            // Never: the unit's records and identities, other log files, anything outside.
            {"/PI.CFG" + se, "127.0.0.1", forbidden},
            {"/QMX.ID" + se, "127.0.0.1", forbidden},
            {"/home/QMXLOG/x.log" + se, "127.0.0.1", forbidden},
            {"/etc/passwd.txt" + se, "127.0.0.1", forbidden},
            {"/home/QMXLOG/../../etc/passwd.txt" + se, "127.0.0.1", forbidden},
            {"/%2e%2e/%2e%2e/etc/passwd.txt" + se, "127.0.0.1", forbidden},
            {long_txt + se, "127.0.0.1", forbidden},
            {"/var/log/x.log" + se, "127.0.0.1", forbidden},
            {"/wlogin.html?abc", "127.0.0.1",
             http_answer(html,
                         "<!DOCTYPE html>\r\n<html>\r\n<head>\r\nError parsing request string: Could not process "
                         "form.\n</body>\r\n</html>\r\n")},
        };
        for (const Case& c : cases) EXPECT_EQ(http_get(port, c.target, c.host), c.answer) << c.target;
        EXPECT_EQ(websocket_starts, 1);
        // A console module: kept by the browser and asked again with its tag, which
        // answers "304 Not Modified" and no body while the file is the same, the whole
        // file with a new tag once it was replaced.
        const std::string module_head = "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: 8\r\n" +
                                        std::string(qmxtest::kHttpModuleHeaders) + "ETag: \"";
        const std::string module = http_get(port, "/root/QMXSYS/qmxweb/app.js");
        ASSERT_EQ(module.rfind(module_head, 0), 0u) << module;
        const size_t tag_end = module.find("\"\r\n\r\n", module_head.size());
        ASSERT_NE(tag_end, std::string::npos) << module;
        EXPECT_EQ(module.substr(tag_end + 5), "var a=1;");
        const std::string tag = module.substr(module_head.size() - 1, tag_end + 1 - (module_head.size() - 1));
        const auto again = [&](const std::string& match) {
          return http_exchange(port, {"GET /root/QMXSYS/qmxweb/app.js HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: " +
                                      match + "\r\nConnection: close\r\n\r\n"});
        };
        const std::string not_modified =
            "HTTP/1.1 304 Not Modified\r\nETag: " + tag + "\r\n" + qmxtest::kHttpModuleHeaders + "\r\n";
        EXPECT_EQ(again(tag), not_modified);
        EXPECT_EQ(again("\"other\", " + tag), not_modified);
        EXPECT_EQ(again("\"other\"").rfind(module_head, 0), 0u);
        write_file(root + "/root/QMXSYS/qmxweb/app.js", "var a=22;");
        const std::string replaced = again(tag);
        EXPECT_EQ(replaced.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << replaced;
        EXPECT_EQ(replaced.find(tag), std::string::npos) << replaced;
        EXPECT_EQ(replaced.substr(replaced.size() - 9), "var a=22;");
        // The browser's own request of an icon: none, not refused.
        const std::string icon = http_get(port, "/favicon.ico");
        EXPECT_EQ(icon.rfind("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n", 0), 0u) << icon;
        EXPECT_NE(icon.find(std::string(qmxtest::kHttpAnswerHeaders) + "\r\n"), std::string::npos) << icon;
        // Pages of web_page_table, and the custom page for other paths: the request's
        // address and fields reach them.
        const Case pages[] = {
            {"/", "127.0.0.1", "<title>QMX 127.0.0.1: web console login</title>"},
            {"/wlogin.html?au=a1&b=&c", "10.1.2.3:80", "action=\"http://10.1.2.3/windex.html\""},
            {"/wlogin.html?au=a1&b=&c", "127.0.0.1:8080", "action=\"http://127.0.0.1:8080/windex.html\""},
            {"/wlogin.html?au=a1&b=&c", "10.1.2.3:80", "name='au' value='a1'"},
            {"/x/windex.html.bak", "127.0.0.1", "name='au' value=''"},
            {"/winvalid_page.html", "127.0.0.1", "\n</center>\n</form>\n</body>"},
            {"/nope.html?q=%41+&_se=" + std::string(id), "localhost", "<title>QMX0.0.0.0</title>"},
        };
        for (const Case& c : pages) {
          const std::string answer = http_get(port, c.target, c.host);
          EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", 0), 0u) << c.target;
          EXPECT_NE(answer.find(c.answer), std::string::npos) << c.target << "\n" << answer.substr(0, 400);
        }

        // A request without a Host header reaches the page with no address.
        EXPECT_NE(http_exchange(port, {"GET /wlogin.html HTTP/1.0\r\n\r\n"}).find("<title>QMX 0.0.0.0: web console login</title>"),
                  std::string::npos);
        // A 2,000-byte body in three segments: the page sees its first 1,024 bytes, which
        // end 8 characters into the user name.
        const std::string body = "a=" + std::string(1010, 'x') + "&au=uvwxyzABCDEFGH" + std::string(980, 'y');
        const std::string cut = post(port, "/wlogin.html", body, {700, 1400});
        EXPECT_NE(cut.find("name='au' value='uvwxyzAB'"), std::string::npos) << cut.size();
        // Nothing is sent: a POST without a page row, another method.
        EXPECT_EQ(post(port, "/nope.html", "a=1"), "");
        EXPECT_EQ(http_exchange(port, {"PUT /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1\r\nConnection: close\r\n\r\nz"}),
                  "");
        // Pages of a table of the test's own: one that leaves the body empty, one on
        // the worker thread, which is listed in the thread table under its name.
        web_pages = test_pages;
        EXPECT_EQ(http_get(port, "/empty.html"), "");
        EXPECT_EQ(post(port, "/empty.html", "a=1"), "");
        const std::string thread_answer = http_get(port, "/thread.html");
        const size_t body_at = thread_answer.find("\r\n\r\n");
        ASSERT_NE(body_at, std::string::npos) << thread_answer;
        const std::string names = thread_answer.substr(body_at + 4);
        const size_t blank = names.find(' ');
        ASSERT_NE(blank, std::string::npos) << names;
        EXPECT_EQ(names.substr(0, blank), names.substr(blank + 1));
        EXPECT_EQ(names.rfind("httpsrv-", 0), 0u) << names;
        web_pages = web_page_table;
        EXPECT_EQ(websocket_starts, 1);
        EXPECT_EQ(websocket_inits, 1);

        // The library's master thread carries the name too.
        int named = 0;
        if (DIR* tasks = opendir("/proc/self/task")) {
          while (dirent* e = readdir(tasks)) {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name) && name.rfind("httpsrv-", 0) == 0) ++named;
          }
          closedir(tasks);
        }
        EXPECT_GE(named, 2);
        const DWORD listed_before = pthread_entry_count();
        StopWebServer();
        // Each library thread leaves the table as it ends.
        EXPECT_EQ(pthread_entry_count(), listed_before - static_cast<DWORD>(named));
      },
      &output);
  EXPECT_NE(output.find("Web Server Task Created"), std::string::npos) << output;
  EXPECT_NE(output.find("Starting QMX HTTPServer !"), std::string::npos) << output;
  EXPECT_NE(output.find("Starting QMX WEBSocketServer !"), std::string::npos) << output;
  // A long file name is refused, without a report.
  EXPECT_EQ(output.find("FATAL"), std::string::npos) << output;
}

TEST(WebServer, FailedWebsocketStartIsReportedOnceAndServingGoesOn) {
  std::string output;
  web_in_child(
      [](const std::string& root) {
        websocket_start_result = false;
        const WORD port = static_cast<WORD>(start_web(root, TRUE, 1));
        ASSERT_NE(port, 0);
        for (int i = 0; i < 3; ++i)
          EXPECT_NE(http_get(port, "/").find("<title>QMX 127.0.0.1: web console login</title>"), std::string::npos) << i;
        EXPECT_EQ(websocket_starts, 1);
      },
      &output);
  EXPECT_EQ(qmxtest::count_of(output, "WebSocket: Can't Install!"), 1u) << output;
  EXPECT_NE(output.find("FATAL"), std::string::npos) << output;
  EXPECT_EQ(output.find("Starting QMX WEBSocketServer !"), std::string::npos) << output;
}

TEST(WebServer, OffOrUnusableRecordFilesListenNowhere) {
  struct Case {
    BOOL enable;
    WORD status;
  };
  for (const Case c : {Case{FALSE, 1}, Case{TRUE, 0}}) {
    std::string output;
    web_in_child(
        [c](const std::string& root) {
          EXPECT_EQ(start_web(root, c.enable, c.status), 0);
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          EXPECT_EQ(web_server_port(), 0);
          EXPECT_EQ(websocket_inits, 1);
        },
        &output);
    EXPECT_EQ(output.find("Web Server Task Created"), std::string::npos) << output;
  }
}

TEST(WebServer, HostHeaderAddress) {
  struct Case {
    const char* host;  // null: no header
    std::string field;
    const char* address;
  };
  const std::string forty = "10.1.2.3" + std::string(32, '0');
  const Case cases[] = {
      {"10.1.2.3:80", "10.1.2.3", "10.1.2.3"},
      {"10.1.2.3", "10.1.2.3", "10.1.2.3"},
      {"unit.local:80", "unit.local", "0.0.0.0"},
      {forty.c_str(), forty.substr(0, 31), "0.0.0.0"},
      {"", "", "0.0.0.0"},
      {nullptr, "", "0.0.0.0"},
  };
  for (const Case& c : cases) {
    char field[32];
    memset(field, 'x', sizeof field);
    const WEB_IP_ADDR a = web_host_address(c.host, field);
    EXPECT_EQ(std::string(field), c.field) << (c.host ? c.host : "none");
    char text[16];
    inet_ntop(AF_INET, &a.l, text, sizeof text);
    EXPECT_STREQ(text, c.address) << (c.host ? c.host : "none");
  }
  const std::pair<const char*, WORD> ports[] = {
      {"10.1.2.3:80", 80}, {"127.0.0.1:8080", 8080}, {"127.0.0.1:65535", 65535}, {"127.0.0.1:65536", 0},
      {"127.0.0.1", 0},    {"127.0.0.1:", 0},        {"127.0.0.1:80x", 0},       {"[::1]:8080", 0},
      {nullptr, 0},
  };
  for (const auto& [host, port] : ports) EXPECT_EQ(web_host_port(host), port) << (host ? host : "none");
  char field[32];
  const WEB_IP_ADDR a = web_host_address("10.1.2.3:80", field);
  // Network byte order: the first octet first.
  EXPECT_EQ(a.b[0], 10);
  EXPECT_EQ(a.b[3], 3);
}

TEST(WebServer, PageTableLookUp) {
  struct Case {
    const char* path;
    int row;  // -1 none
  };
  const Case cases[] = {{"/", 0},           {"/wlogin.html", 1},        {"/a/windex.html.bak", 3},
                        {"/nope.html", -1}, {"/winvalid_page.html", 2}, {"", -1},
                        {"wlogin.html", -1}, {"/x/wlogin.html", 1}};
  for (const Case& c : cases) {
    REQ_INPUTS in{};
    REQ_OUTPUTS out{};
    in.pPath = c.path;
    const PAGE_ENT* row = hpg_PtableLoc(web_page_table, &in, &out);
    EXPECT_EQ(row ? static_cast<int>(row - web_page_table) : -1, c.row) << c.path;
  }
}

// The login pages' session work over the server: a right "au"/"ap" on the main page
// opens a session and hands its id to the page's start call, a wrong one does not; the
// login page's logout ends the session named by "_se".
TEST(WebServer, LoginOpensAndLogoutEndsASession) {
  web_in_child([](const std::string& root) {
    const WORD port = static_cast<WORD>(start_web(root, TRUE, 1));
    ASSERT_NE(port, 0);
    write_file(root + "/root/QMXSYS/windex.html", "<p>main</p>\n");
    wapi_init();
    // The session id of the start call ("00", "<id>"); empty when there is none.
    auto session_of_page = [](const std::string& answer) {
      const std::string key = "\"00\", \"";
      const size_t at = answer.find(key);
      return at == std::string::npos ? std::string() : answer.substr(at + key.size(), 16);
    };
    // No user defined: only the built-in Admin user, with index 0.
    const std::string admin = post(port, "/windex.html", "au=vobre&ap=vobre");
    const std::string admin_id = session_of_page(admin);
    ASSERT_EQ(admin_id.size(), 16u) << admin;
    EXPECT_NE(admin.find("\"vobre\", \"Admin\", \"00\", \"" + admin_id + "\","), std::string::npos);
    WEB_SESSION_OBJECT_TAG session{};
    ASSERT_NE(object_find2(web_session_object_type, admin_id.c_str(), &session), 0xFFFF) << admin_id;
    EXPECT_EQ(session.account_index, 0);
    EXPECT_EQ(session.session_timeout, web_session_timeout);
    // A defined user logs in with its own index; the built-in one no longer does.
    char info[64] = "0002pw";
    memcpy(info + 7, "User", 5);
    ASSERT_NE(wapi_user_definition_retrieve("~UDef", "op1", info), 0xFFFF);
    // The first user ends the built-in Admin's session.
    EXPECT_EQ(object_find(web_session_object_type, admin_id.c_str()), 0xFFFF);
    const std::string op1 = post(port, "/windex.html", "au=op1&ap=pw");
    const std::string op1_id = session_of_page(op1);
    ASSERT_EQ(op1_id.size(), 16u) << op1;
    EXPECT_NE(op1.find("\"op1\", \"User\", \"00\", \"" + op1_id + "\","), std::string::npos);
    ASSERT_NE(object_find2(web_session_object_type, op1_id.c_str(), &session), 0xFFFF);
    EXPECT_EQ(session.account_index, 2);
    EXPECT_NE(op1_id, admin_id);
    for (const char* refused : {"au=op1&ap=PW", "au=vobre&ap=vobre", "au=&ap=", "au=nobody"}) {
      const std::string answer = post(port, "/windex.html", refused);
      EXPECT_EQ(session_of_page(answer), "") << refused;
      EXPECT_NE(answer.find("Please input correct name & password"), std::string::npos) << refused;
    }
    const std::string kept_id = session_of_page(post(port, "/windex.html", "au=op1&ap=pw"));
    ASSERT_EQ(kept_id.size(), 16u);
    EXPECT_EQ(object_count(web_session_object_type), 2);
    // Logout ends the named session only; a second logout finds nothing to end.
    const std::string logout = "_se=" + op1_id + "&exit=Logout";
    EXPECT_NE(post(port, "/wlogin.html", logout).find("visibility:visible;"), std::string::npos);
    EXPECT_EQ(object_find(web_session_object_type, op1_id.c_str()), 0xFFFF);
    EXPECT_NE(object_find(web_session_object_type, kept_id.c_str()), 0xFFFF);
    EXPECT_NE(post(port, "/wlogin.html", logout).find("visibility:visible;"), std::string::npos);
    EXPECT_EQ(object_count(web_session_object_type), 1);
    const std::string other = "_se=" + kept_id + "&exit=Stay";
    post(port, "/wlogin.html", other);
    EXPECT_NE(object_find(web_session_object_type, kept_id.c_str()), 0xFFFF);
    StopWebServer();
  });
}

}  // namespace QMX_UNITY_ID
