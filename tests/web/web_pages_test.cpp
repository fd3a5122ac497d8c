// The built-in pages through the request layer (GetURI / PostURI, as the server calls
// them): login and logout, the main page with its session and start values, the
// standby unit's relocation, the invalid-address and custom pages, and request values
// written safely for their place. Each case runs in a child on a fresh unit root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "comm/tcpip/comtcpip.h"
#include "diag/dbgflags.h"
#include "exec/exec.h"
#include "memory/object.h"
#include "net/vidiru.h"
#include "platform/paths.h"
#include "support/page_text.h"
#include "web/pages/web_assets.h"
#include "web/pages/web_pages.h"
#include "web/web_page.h"
#include "web/web_server.h"
#include "web/web_login_limit.h"
#include "web/web_session.h"
#include "web/wapi_user.h"
#include "pages_standby.h"
#include "web_store_util.h"

namespace QMX_UNITY_ID {

using namespace webtest;

namespace {

const std::string kOpening = "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n";
const std::string kClosing = "</body>\r\n</html>\r\n";

BOOL no_websocket() { return TRUE; }

// A request as the request layer gets it: the decoded path, the raw query (GET) or
// body (POST), the Host header. The page body, or "<none>" when nothing is sent.
std::string request(bool post, const std::string& path, const char* query, const char* host = "127.0.0.1") {
  REQ_INPUTS in{};
  REQ_OUTPUTS out{};
  in.pURI = path.c_str();
  in.pPath = path.c_str();
  std::vector<char> text;
  if (query) {
    text.assign(query, query + strlen(query));
    text.push_back('\0');
    in.pQuery = text.data();
  }
  char field[32];
  in.LocalIpAddr = web_host_address(host, field);
  in.LocalPort = web_host_port(host);
  in.fPostMethod = post ? TRUE : FALSE;
  in.pRemoteAddr = "127.0.0.1";
  // The wait after failed logins has cases of its own (web_login_limit_test); the
  // pages' cases each start with no failure counted.
  web_login_limit_reset();
  if (post)
    PostURI(&in, &out);
  else
    GetURI(&in, &out);
  std::string body = out.ContentLength > 0 && out.pEntityBody ? page_text::body_of(out) : "<none>";
  free(out.pEntityBody);
  return body;
}
std::string get(const std::string& path, const char* query = nullptr, const char* host = "127.0.0.1") {
  return request(false, path, query, host);
}
std::string post(const std::string& path, const char* body, const char* host = "127.0.0.1") {
  return request(true, path, body, host);
}

std::string emitted(void (*emitter)(REQ_OUTPUTS*)) {
  REQ_INPUTS in{};
  REQ_OUTPUTS out{};
  hpg_SetDefOutput(&in, &out);
  emitter(&out);
  std::string text = page_text::body_of(out);
  free(out.pEntityBody);
  return text;
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The session ids of the pool.
std::vector<std::string> sessions() {
  std::vector<std::string> ids;
  OBJIDX at = 0xFFFF;
  WEB_SESSION_OBJECT_TAG s{};
  while (object_next2(web_session_object_type, &at, &s)) ids.emplace_back(s.session_id);
  return ids;
}

// Store, users and request layer on root, with the websocket start a no-op.
void start_pages(const std::string& root) {
  ASSERT_TRUE(start_web_store(root));
  wapi_init();
  web_websocket = {.init = no_websocket, .start = no_websocket};
}

// The login form as served: its visibility, retry text, and values.
struct Form {
  std::string visibility;
  bool retry;
  bool script;
  std::string au, ap, pg;
};
std::string input_value(const std::string& page, const std::string& name) {
  const std::string key = "name='" + name + "' value='";
  const size_t at = page.find(key);
  if (at == std::string::npos) return "<no input>";
  const size_t end = page.find('\'', at + key.size());
  return page.substr(at + key.size(), end - at - key.size());
}
Form form_of(const std::string& page) {
  Form f;
  f.visibility = has(page, "visibility:hidden;") ? "hidden" : has(page, "visibility:visible;") ? "visible" : "?";
  f.retry = has(page, "Please input correct name & password");
  f.script = has(page, "<script");
  f.au = input_value(page, "au");
  f.ap = input_value(page, "ap");
  f.pg = input_value(page, "pg");
  return f;
}

}  // namespace

TEST(WebPages, LoginFormAndLogout) {
  in_child([](const std::string& root) {
    start_pages(root);
    // Without a query: the visible, empty form, no retry text, no script.
    for (const char* path : {"/", "/wlogin.html"}) {
      const std::string page = get(path);
      const Form f = form_of(page);
      EXPECT_EQ(f.visibility, "visible") << path;
      EXPECT_FALSE(f.retry) << path;
      EXPECT_FALSE(f.script) << path;
      EXPECT_EQ(f.au, "") << path;
      EXPECT_TRUE(has(page, "\n<body>\n")) << path;
      EXPECT_EQ(page.rfind(kOpening + "\n<title>QMX 127.0.0.1: web console login</title>\n", 0), 0u) << path;
      EXPECT_TRUE(has(page, emitted(logintype_css) + "</head>\n")) << path;
      EXPECT_EQ(page.substr(page.size() - kClosing.size()), kClosing) << path;
    }
    // Good credentials (the built-in administrator while no user is defined) sent to
    // the login page log nobody in and are not written back: the visible form with the
    // name and start page kept and the password empty, no script, posting to the main
    // page at the address and port the browser asked for. (It used to write the
    // password into a hidden form that posted itself.)
    for (bool as_post : {false, true}) {
      const std::string page = request(as_post, "/wlogin.html", "au=vobre&ap=vobre&pg=start", "10.1.2.3:8080");
      const Form sent = form_of(page);
      EXPECT_EQ(sent.visibility, "visible") << as_post;
      EXPECT_EQ(sent.au, "vobre") << as_post;
      EXPECT_EQ(sent.ap, "") << as_post;
      EXPECT_EQ(sent.pg, "start") << as_post;
      EXPECT_FALSE(sent.script) << as_post;
      EXPECT_FALSE(has(page, "fnload")) << as_post;
      EXPECT_TRUE(sessions().empty()) << as_post;
    }
    const std::string good = get("/wlogin.html", "au=vobre&ap=vobre&pg=start", "10.1.2.3:8080");
    Form f = form_of(good);
    EXPECT_TRUE(has(good, "<body>\n"));
    EXPECT_TRUE(has(good, "<form id=\"loginfrm\" method=\"POST\" action=\"http://10.1.2.3:8080/windex.html\">\n"));
    // The form's address for each Host header: port 80, no port or no usable port
    // leave the address alone.
    const std::pair<const char*, const char*> forms[] = {
        {"10.1.2.3:80", "http://10.1.2.3/windex.html"},
        {"10.1.2.3", "http://10.1.2.3/windex.html"},
        {"127.0.0.1:8080", "http://127.0.0.1:8080/windex.html"},
        {"127.0.0.1:65535", "http://127.0.0.1:65535/windex.html"},
        {"127.0.0.1:65536", "http://127.0.0.1/windex.html"},
        {"127.0.0.1:80x\"><script>", "http://127.0.0.1/windex.html"},
        {"127.0.0.1:", "http://127.0.0.1/windex.html"},
    };
    for (const auto& [host_header, action] : forms)
      EXPECT_TRUE(has(get("/wlogin.html", "au=vobre&ap=wrong", host_header),
                      std::string("<form id=\"loginfrm\" method=\"POST\" action=\"") + action + "\">\n"))
          << host_header;
    EXPECT_FALSE(has(good, "<script"));
    EXPECT_TRUE(has(good, "<title>QMX 10.1.2.3: web console login</title>"));
    // A wrong password keeps the name and empties the password; no retry text.
    f = form_of(get("/wlogin.html", "au=vobre&ap=wrong&pg=p1"));
    EXPECT_EQ(f.visibility, "visible");
    EXPECT_EQ(f.au, "vobre");
    EXPECT_EQ(f.ap, "");
    EXPECT_EQ(f.pg, "p1");
    EXPECT_FALSE(f.retry);
    EXPECT_FALSE(f.script);
    // The main page with wrong or without credentials: the form with the retry text.
    for (const std::string& page : {post("/windex.html", "au=vobre&ap=wrong&pg=p2"), post("/windex.html", "au=&ap=")}) {
      f = form_of(page);
      EXPECT_TRUE(f.retry);
      EXPECT_EQ(f.visibility, "visible");
      EXPECT_EQ(f.ap, "");
    }
    EXPECT_EQ(form_of(post("/windex.html", "au=vobre&ap=wrong&pg=p2")).pg, "p2");
    EXPECT_EQ(form_of(post("/windex.html", "au=vobre&ap=wrong&pg=p2")).au, "vobre");
    EXPECT_TRUE(sessions().empty());
    // A GET of the main page (its reload, a bookmark) tried no login: the plain form,
    // without the retry text.
    f = form_of(get("/windex.html"));
    EXPECT_FALSE(f.retry);
    EXPECT_EQ(f.visibility, "visible");
    // The main page with good credentials in a GET's query: no login either.
    f = form_of(get("/windex.html", "au=vobre&ap=vobre&pg=p3"));
    EXPECT_FALSE(f.retry);
    EXPECT_EQ(f.ap, "");
    EXPECT_TRUE(sessions().empty());
    // Names are trimmed, passwords are not: a trailing blank makes a wrong password.
    EXPECT_TRUE(form_of(post("/windex.html", "au=vobre&ap=vobre ")).retry);
    EXPECT_TRUE(sessions().empty());
    post("/windex.html", "au=vobre &ap=vobre");
    ASSERT_EQ(sessions().size(), 1u);
    web_session_close(sessions()[0].c_str());
    // A 25-character name is cut to 20.
    EXPECT_EQ(form_of(get("/wlogin.html", "au=abcdefghijklmnopqrstuvwxy&ap=x")).au, "abcdefghijklmnopqrst");

    // Logout ends the named session and shows the empty form, even beside good
    // credentials; "logout" in lower case is no logout.
    const std::string main_page = post("/windex.html", "au=vobre&ap=vobre");
    ASSERT_EQ(sessions().size(), 1u) << main_page.substr(0, 300);
    const std::string id = sessions()[0];
    const std::string lower = "_se=" + id + "&exit=logout&au=vobre&ap=vobre";
    f = form_of(post("/wlogin.html", lower.c_str()));
    EXPECT_EQ(f.visibility, "visible");
    EXPECT_EQ(f.ap, "");
    EXPECT_EQ(sessions().size(), 1u);
    const std::string logout = "_se=" + id + "&exit=Logout&au=vobre&ap=vobre";
    f = form_of(post("/wlogin.html", logout.c_str()));
    EXPECT_EQ(f.visibility, "visible");
    EXPECT_EQ(f.au, "");
    EXPECT_FALSE(f.script);
    EXPECT_TRUE(sessions().empty());
    // A logout naming no session deletes nothing and shows the same form.
    post("/windex.html", "au=vobre&ap=vobre");
    EXPECT_EQ(form_of(post("/wlogin.html", "_se=0123456789abcdef&exit=Logout")).visibility, "visible");
    EXPECT_EQ(sessions().size(), 1u);
  });
}

TEST(WebPages, InvalidCustomAndUnknownPages) {
  in_child([](const std::string& root) {
    start_pages(root);
    const std::string sys = root + "/root/QMXSYS";
    write_file(sys + "/notes.html", "<title>n</title></head><body>Notes\n");
    // The invalid-address page: the closing lines only, no message.
    EXPECT_EQ(get("/winvalid_page.html"), kOpening + "<br><br><br><br>\n\n<center>\n<font color=red>\n"
                                                     "<font color=black><br><br>\n\n</center>\n</form>\n" + kClosing);
    // A page file of the system folder after the title, to a logged-in session only.
    const std::string forbidden = "Forbidden: log in to the web console first; this file is served to its sessions only.\n";
    EXPECT_EQ(get("/notes.html", nullptr, "10.1.2.3"), forbidden);
    EXPECT_EQ(get("/none.html"), forbidden);
    post("/windex.html", "au=vobre&ap=vobre");
    ASSERT_EQ(sessions().size(), 1u);
    const std::string session = "_se=" + sessions()[0];
    EXPECT_EQ(get("/notes.html", session.c_str(), "10.1.2.3"),
              kOpening + "    <title>QMX10.1.2.3</title>\n<title>n</title></head><body>Notes\n" + kClosing);
    // A missing one: the not-found page with the main sheet.
    const std::string missing = kOpening + "    <title>QMX127.0.0.1</title>\n" +
                                "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n" +
                                emitted(type_css) + "</head>\n<body>\n" +
                                "<div class=\"kmlogoSmall\">KELMORA</div><h4>Page Not Found!</h4>\n" + kClosing;
    EXPECT_EQ(get("/none.html", session.c_str()), missing);
    // A POST to an unknown path produces no page.
    EXPECT_EQ(post("/none.html", "a=1"), "<none>");
    // Any path holding windex.html reaches the main page, which copies that file.
    mkdir((sys + "/x").c_str(), 0755);
    write_file(sys + "/x/windex.html", "<p>X PAGE</p>\n");
    const std::string x = post("/x/windex.html", "au=vobre&ap=vobre");
    EXPECT_TRUE(has(x, "</head>\n<body>\n<p>X PAGE</p>\n<script type=\"text/javascript\">\n")) << x.substr(0, 200);
    EXPECT_TRUE(has(x, "new pageControl(\"127.0.0.1:3000\",\"/x/windex.html\",\"vobre\", \"Admin\""));
    // Without the file: the not-found page, no script, no debug section.
    const std::string none = post("/y/windex.html", "au=vobre&ap=vobre");
    EXPECT_TRUE(has(none, "</head>\n<body>\n<div class=\"kmlogoSmall\">KELMORA</div><h4>Page Not Found!</h4>\n" +
                              kClosing));
    EXPECT_FALSE(has(none, "<script"));
  });
}

// The active main page: head, sheet, the page file, the configuration script line by
// line, the debug section and the page end, for an Admin and a User.
TEST(WebPages, MainPageStartValues) {
  in_child([](const std::string& root) {
    start_pages(root);
    write_file(root + "/root/QMXSYS/windex.html", "<div id=\"app\"></div>\n");
    ASSERT_NE(define_user("admin", "0002", "pw", "Admin"), 0);
    ASSERT_NE(define_user("op", "0003", "pw2", "User"), 0);
    const std::string page = post("/windex.html", "au=admin&ap=pw&pg=tally", "10.1.2.3:8080");
    const std::vector<std::string> ids = sessions();
    ASSERT_EQ(ids.size(), 1u);
    WEB_SESSION_OBJECT_TAG session{};
    ASSERT_NE(object_find2(web_session_object_type, ids[0].c_str(), &session), 0xFFFF);
    EXPECT_EQ(session.account_index, user_index("admin"));
    EXPECT_EQ(session.session_timeout, web_session_timeout);
    std::string flags = "    var debug_flags = [";
    for (WORD i = 0; i < 256; ++i) {
      char name[81] = "";
      if (!debug_flag_name(i, name, 80)) break;
      const char* dash = strchr(name, '-');
      flags += "\"" + std::string(dash ? dash + 1 : name) + " \",";
    }
    flags += "];\n";
    // The flag shown as "E - debug xover" among them, with one blank on each side.
    EXPECT_NE(flags.find("\" debug xover \","), std::string::npos) << flags;
    const std::string script =
        "<script type=\"text/javascript\">\n"
        "    var isvod4000 = true;\n"
        "    var cfg_path = \"/cfg\";\n"
        "    var log_path = \"/home/QMXLOG\";\n"
        "    var debugFlag = false;\n"
        "    var consoleFlag = false;\n"
        "    var showDebug = false;\n"
        "    var deviceTypes1  = [\"0\", \"A\", \"R\", \"S\", \"27\", \"28\", \"29\", \"2a\", \"34\", \"35\"];\n"
        "    var IOdefine      = [\"A\", \"R\", \"27\", \"29\", \"2a\", \"34\"];\n"
        "    var IOtypename    = [\"COM\",\"\",\"\",\"5312V\",\"5311V\",\"RCP\"];\n"
        "    var IOtypename_dt = [\"5311\",\"5311V\",\"5312\",\"5312V\",\"RCP\"];\n"
        "    var umd_serpad    = {\"1\":5,\"7\":0,\"8\":0,\"E\":0,\"F\":0,\"L\":3,\"V\":3,\"26\":3,\"2B\":3,\"33\":0};\n" +
        flags + "    var start_page = \"tally\";\n" + emitted(device_types) +
        "    var partner_location = \"\";\n"
        "    var ctrl = new pageControl(\"10.1.2.3:3000\",\"/windex.html\",\"admin\", \"Admin\", \"00\", \"" +
        ids[0] +
        "\",\"\",\"\", \"7.0\", \"*_DA\", 10000, 10000, false, 368, 200, \"1\", 30, 30000, true, 10, \".\");\n"
        "    addEvent(window, \"load\", fnloadpage, false);\n"
        "</script>\n";
    const std::string expected = kOpening + "    <title>QMX 10.1.2.3: web console</title>\n" +
                                 "    <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
                                 "    <meta http-equiv=\"Pragma\" content=\"no-cache\">\n"
                                 "    <meta http-equiv=\"Expires\" content=\"-1\">\n" +
                                 emitted(icon_link) + emitted(type_css) + "</head>\n<body>\n<div id=\"app\"></div>\n" + script +
                                 emitted(debug_htm) + kClosing;
    EXPECT_EQ(page, expected);
    // A user without the Admin privilege.
    const std::string user_page = post("/windex.html", "au=op&ap=pw2");
    EXPECT_TRUE(has(user_page, "\",\"/windex.html\",\"op\", \"User\", \"00\", \"")) << user_page.size();
    EXPECT_EQ(sessions().size(), 2u);
  });
}

// The partner in the node list (the unit that carries this unit's id) and the
// changeover state: a standby unit relocates the browser, an active one names it.
TEST(WebPages, PartnerAndStandby) {
  in_child([](const std::string& root) {
    start_pages(root);
    write_file(root + "/root/QMXSYS/windex.html", "<p>main</p>\n");
    ASSERT_NE(define_user("admin", "0002", "pw", "Admin"), 0);
    TCPIP_installed = TRUE;
    vidiru_init();
    exec_hooks._vidiru_get_local_IPDW = [](int) -> DWORD { return 0x0A010203; };  // 10.1.2.3
    _vidiru_node_assign(5, 0x0A010205, 0, __FILE__, __LINE__);                   // another unit
    _vidiru_node_assign(7, 0x0A010203, 0, __FILE__, __LINE__);                   // this unit
    _vidiru_node_assign(7, 0x0A010209, 0, __FILE__, __LINE__);                   // its partner
    ASSERT_EQ(vidiru_node_id_find(0x0A010209), 7);
    ASSERT_EQ(vidiru_node_id_find(0x0A010203), 7);

    pages_test_set_standby(true);
    const std::string backup = post("/windex.html", "au=admin&ap=pw&pg=tally", "10.1.2.3");
    EXPECT_EQ(backup, kOpening + "    <title>QMX 10.1.2.3: web console</title>\n" +
                          "    <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
                          "    <meta http-equiv=\"Pragma\" content=\"no-cache\">\n"
                          "    <meta http-equiv=\"Expires\" content=\"-1\">\n" +
                          emitted(icon_link) +
                          "</head>\n<body>\n"
                          "<center><h1 style=\"color:red\">This QMX is in Backup Mode!</h1></center>\n"
                          "<script type=\"text/javascript\">\n"
                          "    alert(\"Relocating to Active QMX partner [10.1.2.9]\");\n"
                          "    window.location.replace(\"http://10.1.2.9/wlogin.html?au=admin\");\n"
                          "</script>\n" + kClosing);
    EXPECT_EQ(sessions().size(), 1u);

    pages_test_set_standby(false);
    const std::string active = post("/windex.html", "au=admin&ap=pw", "10.1.2.3");
    EXPECT_TRUE(has(active, "\n    var partner_location = \"http://10.1.2.9:80\";\n"));
    EXPECT_TRUE(has(active, "<p>main</p>\n"));
    EXPECT_EQ(sessions().size(), 2u);
  });
}

// Request values are written for their place, and only files of the system folder are
// served as pages.
TEST(WebPages, RequestValuesCannotEscapeTheirPlace) {
  in_child([](const std::string& root) {
    start_pages(root);
    const std::string sys = root + "/root/QMXSYS";
    write_file(sys + "/windex.html", "<p>main</p>\n");
    mkdir((root + "/etc").c_str(), 0755);
    write_file(root + "/etc/passwd", "SECRET-ROOT\n");
    write_file(root + "/cfg/QMX.CFG", "SECRET-CFG\n");
    write_file(root + "/home/QMXLOG/a.bmp", "SECRET-BMP\n");
    write_file(sys + "/QMX.CFG", "SECRET-SYS-CFG\n");
    // The paths as the server hands them on, decoded ("%5c" is a backslash).
    // Files outside the system folder and the unit's record files are refused; the main
    // page, which any path holding windex.html reaches, copies none of them either.
    for (const char* path : {"/..\\..\\etc\\passwd", "//etc/passwd", "/QMX.CFG", "/a.bmp", "/../../etc/passwd"}) {
      const std::string page = get(path, "au=vobre&ap=vobre");
      EXPECT_EQ(page, "Forbidden: the unit does not serve this file.\n") << path;
    }
    const std::string page = request(true, "/..\\..\\etc\\windex.html", "au=vobre&ap=vobre");
    EXPECT_TRUE(has(page, "<h4>Page Not Found!</h4>"));
    EXPECT_FALSE(has(page, "SECRET"));
    // "pg" and "au" in the form, the script and the relocation URL.
    const char* evil_pg = "';alert(1);//";
    const char* evil_au = "\"><script>";
    std::string query = std::string("au=") + evil_au + "&ap=x&pg=" + evil_pg;
    const std::string form = get("/wlogin.html", query.c_str());
    EXPECT_EQ(input_value(form, "pg"), "&#39;;alert(1);//");
    EXPECT_TRUE(has(form, "name='au' value='&quot;&gt;&lt;script&gt;' size='22'"));
    EXPECT_FALSE(has(form, "<script>"));
    // A user whose name holds markup, with a start page that holds quotes.
    ASSERT_NE(define_user(evil_au, "0002", "pw", "User"), 0);
    query = std::string("au=") + evil_au + "&ap=pw&pg=" + evil_pg;
    const std::string main_page = post("/windex.html", query.c_str());
    EXPECT_TRUE(has(main_page, "    var start_page = \"\\';alert(1);//\";\n")) << main_page.size();
    EXPECT_TRUE(has(main_page, "\",\"/windex.html\",\"\\\">\\x3Cscript>\", \"User\"")) << main_page.size();
    EXPECT_FALSE(has(main_page, "<script>"));
    // Relocation on a standby unit: the values percent-encoded.
    TCPIP_installed = TRUE;
    vidiru_init();
    exec_hooks._vidiru_get_local_IPDW = [](int) -> DWORD { return 0x0A010203; };
    _vidiru_node_assign(7, 0x0A010203, 0, __FILE__, __LINE__);
    _vidiru_node_assign(7, 0x0A010209, 0, __FILE__, __LINE__);
    pages_test_set_standby(true);
    const std::string backup = post("/windex.html", query.c_str());
    EXPECT_TRUE(has(backup, "window.location.replace(\"http://10.1.2.9/wlogin.html?au=%22%3E%3Cscript%3E\");"))
        << backup;
    EXPECT_FALSE(has(backup, "ap=")) << "the relocation carries the password";
    EXPECT_FALSE(has(backup, "<script>"));
  });
}

}  // namespace QMX_UNITY_ID
