// Black-box suite: the web console's built-in pages as a browser gets them, written out
// whole so that a case compares whole answers, and the fixed page text they carry
// (read from what tests/web's web_assets_pages writes).
#pragma once

#include <cstdlib>
#include <string>

#include "e2e/e2e_unit.h"
#include "support/http_client.h"

namespace e2e {

const std::string kPageOpening = "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n";
const std::string kPageClosing = "</body>\r\n</html>\r\n";

// The fixed page text: type_css, logintype_css, device_types and debug_htm, each as
// its emitter adds it.
struct PageText {
  std::string type_css, logintype_css, device_types, debug_htm, icon_link;
  bool load(const std::string& folder) {
    const std::string command = std::string(QMX_WEB_ASSETS_PAGES) + " " + folder;
    if (system(command.c_str()) != 0) return false;
    type_css = read_file(folder + "/type_css.txt");
    logintype_css = read_file(folder + "/logintype_css.txt");
    device_types = read_file(folder + "/device_types.txt");
    debug_htm = read_file(folder + "/debug_htm.txt");
    icon_link = read_file(folder + "/icon_link.txt");
    return !icon_link.empty() && !type_css.empty() && !logintype_css.empty() && !device_types.empty() && !debug_htm.empty();
  }
};

// A GET of `target` on port 80 with that Host header; the whole answer.
inline std::string web_get(const std::string& target, const std::string& host = "127.0.0.2", int wait_ms = 0) {
  return qmxtest::http_exchange(80, {"GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"},
                                "127.0.0.1", wait_ms);
}

inline std::string html_answer(const std::string& body) { return qmxtest::http_answer("text/html", body); }

// The login page: the visible form at host, with the retry text (mark 1: a login tried), the name and
// start page as written into the inputs (never a password). The form posts to form_host (host and the request's port other than 80), host when empty.
inline std::string login_page(const PageText& text, const std::string& host, bool retry, const std::string& au = "",
                              const std::string& pg = "", const std::string& form_host = "") {
  auto input = [](const std::string& type, const std::string& name, const std::string& value) {
    return "<input type='" + type + "' name='" + name + "' value='" + value + "' size='22' maxlength='20'/>";
  };
  const std::string nbsp8 = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";
  std::string p = kPageOpening + "\n<title>QMX " + host + ": web console login</title>\n" +
                  "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
                  "<meta http-equiv=\"Pragma\" content=\"no-cache\">\n"
                  "<meta http-equiv=\"Expires\" content=\"-1\">\n" +
                  text.icon_link + "<br><br><br><br>\n" +
                  text.logintype_css + "</head>\n<body>\n" +
                  "<div id=\"divmain\"><center><br><br><br><br>\n"
                  "<form id=\"loginfrm\" method=\"POST\" action=\"http://" + (form_host.empty() ? host : form_host) +
                  "/windex.html\">\n" +
                  "<table style=\"background:#d0d0d0;border:outset 2px darkgray;height:10%;padding:10px;visibility:"
                  "visible;\" cellspacing=\"10px\">\n" +
                  "<caption class=\"kmlogoSmall\">KELMORA Web Console Login</caption>\n<tr><td>";
  if (retry)
    p += "<center><font color=red> Please input correct name & password<font color=black></center><br/>\n";
  p += "<b>User Name:</b>" + input("text", "au", au) +
       "</td></tr>\n<tr><td><b>User Password:</b>" + input("password", "ap", "") +
       "</td></tr>\n<tr style=\"display:none\"><td><b>User Page:</b>" + input("text", "pg", pg) +
       "</td></tr>\n<tr style=\"display:none\"><td><b>etc:</b>" + input("text", "etc", "") +
       "</td></tr>\n<tr><td align=\"center\">"
       "<input type=\"submit\" value=\"Submit\" style=\"font:100% arial;font-weight:600;\"/>" +
       nbsp8 + "&nbsp;&nbsp;&nbsp;&nbsp;" +
       "<input type=\"reset\" value=\"Reset\" style=\"font:100% arial;font-weight:600;\"/></td></tr>\n"
       "</table>\n</form>\n</center></div>\n";
  return p + kPageClosing;
}

const std::string kIndexHead = "    <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
                               "    <meta http-equiv=\"Pragma\" content=\"no-cache\">\n"
                               "    <meta http-equiv=\"Expires\" content=\"-1\">\n";

// What the active main page's configuration script is built from.
struct StartValues {
  std::string host, uri, user, privilege, session, variable, start_page, debug_flags_line;
};

// The active main page of a unit with no partner: sheet, page file, configuration
// script, debug section.
inline std::string main_page(const PageText& text, const std::string& page_file, const StartValues& v) {
  return kPageOpening + "    <title>QMX " + v.host + ": web console</title>\n" + kIndexHead + text.icon_link +
         text.type_css + "</head>\n<body>\n" +
         page_file +
         "<script type=\"text/javascript\">\n"
         "    var isvod4000 = true;\n"
         "    var cfg_path = \"/home/UNIT1\";\n"
         "    var log_path = \"/home/QMXLOG\";\n"
         "    var debugFlag = false;\n"
         "    var consoleFlag = false;\n"
         "    var showDebug = false;\n"
         "    var deviceTypes1  = [\"0\", \"A\", \"R\", \"S\", \"27\", \"28\", \"29\", \"2a\", \"34\", \"35\"];\n"
         "    var IOdefine      = [\"A\", \"R\", \"27\", \"29\", \"2a\", \"34\"];\n"
         "    var IOtypename    = [\"COM\",\"\",\"\",\"5312V\",\"5311V\",\"RCP\"];\n"
         "    var IOtypename_dt = [\"5311\",\"5311V\",\"5312\",\"5312V\",\"RCP\"];\n"
         "    var umd_serpad    = {\"1\":5,\"7\":0,\"8\":0,\"E\":0,\"F\":0,\"L\":3,\"V\":3,\"26\":3,\"2B\":3,\"33\":0};\n" +
         v.debug_flags_line + "    var start_page = \"" + v.start_page + "\";\n" + text.device_types +
         "    var partner_location = \"\";\n"
         "    var ctrl = new pageControl(\"" + v.host + ":3000\",\"" + v.uri + "\",\"" + v.user + "\", \"" +
         v.privilege + "\", \"00\", \"" + v.session + "\",\"\",\"\", \"7.0\", \"" + v.variable +
         "\", 10000, 10000, false, 368, 200, \"1\", 30, 30000, true, 10, \".\");\n"
         "    addEvent(window, \"load\", fnloadpage, false);\n"
         "</script>\n" +
         text.debug_htm + kPageClosing;
}

// The line of an answer that starts with `start` (through its LF); empty when none.
inline std::string line_starting(const std::string& answer, const std::string& start) {
  const size_t at = answer.find("\n" + start);
  if (at == std::string::npos) return "";
  const size_t end = answer.find('\n', at + 1);
  return answer.substr(at + 1, end == std::string::npos ? std::string::npos : end - at);
}

// "Page Not Found!" for a page file the custom page does not serve.
inline std::string not_found_page(const PageText& text, const std::string& host) {
  return kPageOpening + "    <title>QMX" + host + "</title>\n" +
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n" + text.type_css +
         "</head>\n<body>\n<div class=\"kmlogoSmall\">KELMORA</div><h4>Page Not Found!</h4>\n" + kPageClosing;
}

}  // namespace e2e
