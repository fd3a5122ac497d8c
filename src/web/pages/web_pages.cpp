// The web console's built-in pages.
#include "web/pages/web_pages.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "comm/tcpip/comtcpip_netcfg.h"
#include "diag/dbgflags.h"
#include "exec/exec.h"
#include "net/vidiru.h"
#include "panel/panel_standin.h"
#include "platform/dbgout.h"
#include "platform/pathxlate.h"
#include "platform/paths.h"
#include "tally/variable.h"
#include "web/pages/web_assets.h"
#include "web/wapi_user.h"
#include "web/web_login_limit.h"
#include "web/web_session.h"

namespace {

constexpr int kLine = 256;        // a formatted line of the login and main pages
constexpr int kInputLine = 1024;  // a login input element
constexpr int kField = 21;        // user name, password, start page: 20 characters
constexpr int kLongField = 256;   // "exit" and "_se"
constexpr int kHostText = 20;
constexpr int kFlagName = 80;
constexpr int kFlagsMax = 256;
constexpr int kVariableText = 21;
// An escaped field: every character may take six.
constexpr int kEscaped = kField * 6;

constexpr char kMetaLines[] =
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
    "<meta http-equiv=\"Pragma\" content=\"no-cache\">\n"
    "<meta http-equiv=\"Expires\" content=\"-1\">\n";
constexpr char kIndentedMetaLines[] =
    "    <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
    "    <meta http-equiv=\"Pragma\" content=\"no-cache\">\n"
    "    <meta http-equiv=\"Expires\" content=\"-1\">\n";
constexpr char kNotFound[] = "<div class=\"kmlogoSmall\">KELMORA</div><h4>Page Not Found!</h4>\n";

template <size_t N>
void piece(REQ_OUTPUTS* out, const char (&text)[N]) {
  hpg_MemHtmlFile(out, text, text + N - 1);
}

// A formatted line, cut to 255 characters.
void line(REQ_OUTPUTS* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void line(REQ_OUTPUTS* out, const char* format, ...) {
  char text[kLine];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  hpg_MemHtmlFile(out, text, text + strlen(text));
}

void web_pages_field(FORM_VARIABLE* list, const char* name, char* value, int size) {
  // The login form's values as the browser encodes them.
  web_get_request_param_decoded(list, reinterpret_cast<const BYTE*>(name), reinterpret_cast<BYTE*>(value), size);
}

// Writes `text` with each character mapped by `code` (its replacement, or null to keep
// it) into dst, whole replacements only, always terminated.
template <typename Code>
void escape(char* dst, size_t size, const char* text, Code code) {
  size_t at = 0;
  char hex[4];
  for (const char* c = text; *c && at + 1 < size; ++c) {
    const char* replacement = code(*c, hex);
    const size_t n = replacement ? strlen(replacement) : 1;
    if (at + n >= size) break;
    if (replacement)
      memcpy(dst + at, replacement, n);
    else
      dst[at] = *c;
    at += n;
  }
  dst[at] = '\0';
}

// For an HTML attribute value.
void html_escape(char* dst, size_t size, const char* text) {
  escape(dst, size, text, [](char c, char*) -> const char* {
    switch (c) {
      case '&': return "&amp;";
      case '<': return "&lt;";
      case '>': return "&gt;";
      case '"': return "&quot;";
      case '\'': return "&#39;";
      default: return nullptr;
    }
  });
}

// For a JavaScript string in double or single quotes inside a script element.
void js_escape(char* dst, size_t size, const char* text) {
  escape(dst, size, text, [](char c, char*) -> const char* {
    switch (c) {
      case '\\': return "\\\\";
      case '"': return "\\\"";
      case '\'': return "\\'";
      case '<': return "\\x3C";
      case '\n': return "\\n";
      case '\r': return "\\r";
      default: return nullptr;
    }
  });
}

// For a query value of a URL: the characters a query value is sent with (already
// percent-encoded by the browser) stay; every other is percent-encoded.
void url_escape(char* dst, size_t size, const char* text) {
  escape(dst, size, text, [](char c, char* hex) -> const char* {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || strchr("-._~%+!*(),:@$;/", c))
      return nullptr;
    snprintf(hex, 4, "%%%02X", u);
    return hex;
  });
}

void host_text(const REQ_INPUTS* in, char* text) {
  snprintf(text, kHostText, "%d.%d.%d.%d", in->LocalIpAddr.b[0], in->LocalIpAddr.b[1], in->LocalIpAddr.b[2],
           in->LocalIpAddr.b[3]);
}

// A page file may be served when the file layer places it in the system folder: no
// "..", no backslash, and its translated path lies in fileuser_system_path (".CFG"
// names go to the configuration folder, ".bmp" names to the log folder, a name that
// starts with a separator to the root folder).
bool page_file_allowed(const char* path) {
  if (!path || strstr(path, "..") || strchr(path, '\\')) return false;
  const char* name = (path[0] == '/' && path[1] != '\0') ? path + 1 : path;
  if (!name[0] || name[0] == '/') return false;
  char translated[QMX_PATH_MAX + 64];
  if (_fileuser_path_translate(translated, static_cast<LONG>(sizeof translated), name, __FILE__, __LINE__) == 0)
    return false;
  const size_t folder = strlen(fileuser_system_path);
  return folder > 0 && strncmp(translated, fileuser_system_path, folder) == 0 && translated[folder] == '/';
}

// Copies the page file of the request path; FALSE when it may not be served or could
// not be read.
bool include_page_file(REQ_OUTPUTS* out, const char* path) {
  return page_file_allowed(path) && web_incfile(out, path) == 0;
}

// The unit's form of a path under the root folder (the root prefix dropped).
const char* web_pages_unit_path(const char* path) {
  const char* root = qmx_root_get();
  const size_t n = strlen(root);
  if (strcmp(root, "/") == 0 || strncmp(path, root, n) != 0) return path;
  if (path[n] == '\0') return "/";
  return path[n] == '/' ? path + n : path;
}

void login_input(REQ_OUTPUTS* out, const char* type, const char* name, const char* value) {
  char escaped[kEscaped];
  html_escape(escaped, sizeof escaped, value);
  char text[kInputLine];
  snprintf(text, sizeof text, "<input type='%s' name='%s' value='%s' size='%d' maxlength='%d'/>", type, name, escaped,
           22, 20);
  hpg_MemHtmlFile(out, text, text + strlen(text));
}

// The partner unit of a changeover pair: the first other node that carries this
// unit's own unit id. Its address text (empty: none) and whether this unit is active.
void find_partner(char* partner, bool* active) {
  partner[0] = '\0';
  *active = true;
  ZEZ_IDIP nodes[VIDIRU_NODES];
  const WORD count = vidiru_node_getlist(nodes, TRUE);
  if (count == 0) return;
  const DWORD own = exec_hooks._vidiru_get_local_IPDW(comtcpip_network_device[COMTCPIP_EPORT_VIDIRU]);
  const WORD own_id = vidiru_node_id_find(own);
  for (WORD i = 0; i < count && i < VIDIRU_NODES; ++i) {
    if (nodes[i].id != own_id) continue;
    const DWORD a = nodes[i].address;
    snprintf(partner, kHostText, "%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    *active = xover_local_active(56) != FALSE;
    return;
  }
}

// Line 13 of the configuration script: the named debug flags without their "<n> -".
void debug_flag_list(REQ_OUTPUTS* out) {
  piece(out, "    var debug_flags = [");
  for (int i = 0; i < kFlagsMax; ++i) {
    char name[kFlagName + 1] = "";
    if (!debug_flag_name(static_cast<WORD>(i), name, kFlagName)) break;
    name[kFlagName] = '\0';
    const char* dash = strchr(name, '-');
    char escaped[kFlagName * 4];
    js_escape(escaped, sizeof escaped, dash ? dash + 1 : name);
    line(out, "\"%s \",", escaped);
  }
  piece(out, "];\n");
}

struct StartValues {
  const char* host;
  const char* uri;
  const char* user;
  bool admin;
  const char* session;
  const char* start_page;
  const char* partner;
};

void configuration_script(REQ_OUTPUTS* out, const StartValues& v) {
  char text[kLine];
  piece(out, "<script type=\"text/javascript\">\n");
  piece(out, "    var isvod4000 = true;\n");
  js_escape(text, sizeof text, web_pages_unit_path(fileuser_cfg_path));
  line(out, "    var cfg_path = \"%s\";\n", text);
  js_escape(text, sizeof text, web_pages_unit_path(fileuser_log_path));
  line(out, "    var log_path = \"%s\";\n", text);
  piece(out,
        "    var debugFlag = false;\n"
        "    var consoleFlag = false;\n"
        "    var showDebug = false;\n"
        "    var deviceTypes1  = [\"0\", \"A\", \"R\", \"S\", \"27\", \"28\", \"29\", \"2a\", \"34\", \"35\"];\n"
        "    var IOdefine      = [\"A\", \"R\", \"27\", \"29\", \"2a\", \"34\"];\n"
        "    var IOtypename    = [\"COM\",\"\",\"\",\"5312V\",\"5311V\",\"RCP\"];\n"
        "    var IOtypename_dt = [\"5311\",\"5311V\",\"5312\",\"5312V\",\"RCP\"];\n"
        "    var umd_serpad    = {\"1\":5,\"7\":0,\"8\":0,\"E\":0,\"F\":0,\"L\":3,\"V\":3,\"26\":3,\"2B\":3,\"33\":0};\n");
  debug_flag_list(out);
  char page[kEscaped];
  js_escape(page, sizeof page, v.start_page);
  line(out, "    var start_page = \"%s\";\n", page);
  device_types(out);
  if (v.partner[0])
    line(out, "    var partner_location = \"http://%s:%s\";\n", v.partner, "80");
  else
    piece(out, "    var partner_location = \"\";\n");
  char variable[kVariableText] = "";
  if (sysvar_retreive(SV_VIZ1000_DA_DEV, variable, kVariableText) == 0) snprintf(variable, sizeof variable, "*_DA");
  char variable_text[kVariableText * 4];
  js_escape(variable_text, sizeof variable_text, variable);
  char uri[kLine];
  js_escape(uri, sizeof uri, v.uri);
  char user[kEscaped];
  js_escape(user, sizeof user, v.user);
  line(out,
       "    var ctrl = new pageControl(\"%s:%d\",\"%s\",\"%s\", \"%s\", \"00\", \"%s\",\"\",\"\", \"%s\", \"%s\", "
       "10000, 10000, false, 368, 200, \"%c\", %d, %d, %s, %d, \"%c\");\n",
       v.host, WEB_PAGES_WEBSOCKET_PORT, uri, user, v.admin ? "Admin" : "User", v.session, "7.0", variable_text, '1',
       30, 30000, "true", 10, '.');
  piece(out, "    addEvent(window, \"load\", fnloadpage, false);\n");
  piece(out, "</script>\n");
}

// The relocation takes the user name only: the operator gives the password to the
// partner's own login form (a password never travels in a URL).
void backup_page(REQ_OUTPUTS* out, const char* partner, const char* user) {
  piece(out, "</head>\n");
  piece(out, "<body>\n");
  piece(out, "<center><h1 style=\"color:red\">This QMX is in Backup Mode!</h1></center>\n");
  piece(out, "<script type=\"text/javascript\">\n");
  if (partner[0]) {
    line(out, "    alert(\"Relocating to Active QMX partner [%s]\");\n", partner);
    char u[kEscaped];
    url_escape(u, sizeof u, user);
    line(out, "    window.location.replace(\"http://%s/wlogin.html?au=%s\");\n", partner, u);
  }
  piece(out, "</script>\n");
}

}  // namespace

BOOL login_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void* param) {
  const short mark = param ? *static_cast<const short*>(param) : 0;
  const int wait_seconds = mark == WEB_LOGIN_MARK_WAIT ? static_cast<const WEB_LOGIN_NOTE*>(param)->wait_seconds : 0;
  char user[kField] = "", page[kField] = "";
  char exit_value[kLongField] = "";
  web_pages_field(list, "exit", exit_value, sizeof exit_value);
  if (strcmp(exit_value, "Logout") == 0) {
    char session[kLongField] = "";
    web_pages_field(list, "_se", session, sizeof session);
    if (session[0]) web_session_close(session);
  } else if (in->pQuery && in->pQuery[0]) {
    // The form keeps the name and start page it was sent; no credentials are checked
    // here (a login is the main page's POST) and no password is written back.
    web_pages_field(list, "au", user, sizeof user);
    web_pages_field(list, "pg", page, sizeof page);
  }
  if (!hpg_CreatePage(out)) return FALSE;
  char host[kHostText];
  host_text(in, host);
  line(out, "\n<title>QMX %s: web console login</title>\n", host);
  piece(out, kMetaLines);
  icon_link(out);
  piece(out, "<br><br><br><br>\n");
  logintype_css(out);
  piece(out, "</head>\n");
  piece(out, "<body>\n");
  piece(out, "<div id=\"divmain\"><center><br><br><br><br>\n");
  // The form posts back to the address and port the browser asked for: a unit reached
  // through a relay or on another web port keeps its login on that port.
  char form_host[kHostText + 8];
  if (in->LocalPort != 0 && in->LocalPort != 80)
    snprintf(form_host, sizeof form_host, "%s:%u", host, static_cast<unsigned>(in->LocalPort));
  else
    snprintf(form_host, sizeof form_host, "%s", host);
  line(out, "<form id=\"loginfrm\" method=\"POST\" action=\"http://%s/%s\">\n", form_host, "windex.html");
  piece(out,
        "<table style=\"background:#d0d0d0;border:outset 2px darkgray;height:10%;padding:10px;visibility:visible;\" "
        "cellspacing=\"10px\">\n");
  piece(out, "<caption class=\"kmlogoSmall\">KELMORA Web Console Login</caption>\n");
  piece(out, "<tr><td>");
  if (mark == WEB_LOGIN_MARK_RETRY) {
    piece(out, "<center><font color=red> Please input correct name & password");
    piece(out, "<font color=black></center><br/>\n");
  } else if (mark == WEB_LOGIN_MARK_WAIT) {
    line(out, "<center><font color=red> Too many failed logins: try again in %d s", wait_seconds);
    piece(out, "<font color=black></center><br/>\n");
  }
  if (mark == WEB_LOGIN_MARK_POOL_FULL) {
    line(out, "<center><font color=red> %s", web_session_pool_full_text);
    piece(out, "<font color=black></center><br/>\n");
  }
  // The labels are one width (the login sheet's), so the two boxes line up.
  piece(out, "<b>User Name:</b>");
  login_input(out, "text", "au", user);
  piece(out, "</td></tr>\n<tr><td><b>User Password:</b>");
  login_input(out, "password", "ap", "");
  piece(out, "</td></tr>\n<tr style=\"display:none\"><td><b>User Page:</b>");
  login_input(out, "text", "pg", page);
  piece(out, "</td></tr>\n<tr style=\"display:none\"><td><b>etc:</b>");
  login_input(out, "text", "etc", "");
  piece(out,
        "</td></tr>\n<tr><td align=\"center\">"
        "<input type=\"submit\" value=\"Submit\" style=\"font:100% arial;font-weight:600;\"/>"
        "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
        "<input type=\"reset\" value=\"Reset\" style=\"font:100% arial;font-weight:600;\"/></td></tr>\n");
  piece(out, "</table>\n</form>\n</center></div>\n");
  return hpg_DonePage(out);
}

BOOL index_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void*) {
  char host[kHostText];
  host_text(in, host);
  char user[kField] = "", password[kField] = "", page[kField] = "";
  int index = -1;
  // Credentials come in a POST's body only: a GET's query (a link, a bookmark, a page
  // of another site) never logs in, and a password never stands in a URL.
  if (in->fPostMethod && in->pQuery && in->pQuery[0]) {
    web_pages_field(list, "au", user, sizeof user);
    web_pages_field(list, "ap", password, sizeof password);
    web_pages_field(list, "pg", page, sizeof page);
    // Refused at once while this address or name waits after failed logins: no worker
    // waits out the delay, and the password is not tried.
    const BOOL known_device = web_login_device_known(in->pCookie, user);
    const int wait = web_login_wait(in->pRemoteAddr, user, known_device);
    if (wait > 0) {
      WEB_LOGIN_NOTE note = {.mark = WEB_LOGIN_MARK_WAIT, .wait_seconds = wait};
      login_page_fun(in, out, list, &note);
      return TRUE;
    }
    index = wapi_loginuser_index_retrieve(user, password);
    explicit_bzero(password, sizeof password);
    if (index < 0) {
      web_login_failed(in->pRemoteAddr, user, known_device);
    } else {
      web_login_succeeded(in->pRemoteAddr, user, known_device);
      // The workstation's cookie: its next login as this user is not held by a guesser
      // who keeps the account closed, after a restart too (web_login_limit.h).
      char cookie[WEB_LOGIN_COOKIE_SIZE];
      if (web_login_device_cookie(user, cookie, sizeof cookie))
        snprintf(out->HeaderFields, sizeof out->HeaderFields,
                 "Set-Cookie: %s=%s; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict\r\n",
                 WEB_LOGIN_DEVICE_COOKIE, cookie);
    }
  }
  if (index < 0) {
    // The retry text answers a login tried; a GET (a reload of the main page, whose
    // address it keeps, or a bookmark) tried none and gets the plain form.
    short retry = in->fPostMethod ? WEB_LOGIN_MARK_RETRY : 0;
    login_page_fun(in, out, list, &retry);
    return TRUE;
  }
  const bool admin = index == 0 || wapi_user_privilege(user);
  char session[WEB_SESSION_ID_SIZE] = "";
  WEB_SESSION_REFUSAL why = WEB_SESSION_NOT_MADE;
  if (web_session_open(static_cast<WORD>(index), session, &why)) {
    // Never the whole id: the output reaches the debug screen of every client.
    char shown[WEB_SESSION_ID_SHOWN + 1];
    web_session_id_shown(session, shown);
    dbg_printf("\n[web]:Session object:(%s...) account(name=%.16s idx=%d)", shown, user, index);
  } else if (why == WEB_SESSION_POOL_FULL) {
    std_printf("\n[web]:Login of %.16s refused: %s", user, web_session_pool_full_text);
    short full = WEB_LOGIN_MARK_POOL_FULL;
    login_page_fun(in, out, list, &full);
    return TRUE;
  }
  if (!hpg_CreatePage(out)) {
    std_printf("\n[web] hpg_CreatePage() failed to create html page.");
    return FALSE;
  }
  line(out, "    <title>QMX %s: web console</title>\n", host);
  piece(out, kIndentedMetaLines);
  icon_link(out);
  char partner[kHostText];
  bool active = true;
  find_partner(partner, &active);
  if (!active) {
    backup_page(out, partner, user);
    return hpg_DonePage(out);
  }
  type_css(out);
  piece(out, "</head>\n");
  piece(out, "<body>\n");
  if (!include_page_file(out, in->pPath)) {
    piece(out, kNotFound);
    return hpg_DonePage(out);
  }
  configuration_script(out, {.host = host,
                             .uri = in->pURI ? in->pURI : "",
                             .user = user,
                             .admin = admin,
                             .session = session,
                             .start_page = page,
                             .partner = partner});
  debug_htm(out);
  return hpg_DonePage(out);
}

BOOL invalid_page_fun(REQ_INPUTS*, REQ_OUTPUTS* out, FORM_VARIABLE*, void* flag) {
  const short value = static_cast<short>(reinterpret_cast<intptr_t>(flag));
  if (!hpg_CreatePage(out)) return FALSE;
  piece(out, "<br><br><br><br>\n");
  html_tagwopt_ex(out, "<FORM>", " METHOD=\"%s\"", "POST", " ACTION=\"%s\"", "wlogin.html", " TARGET=%s", "_top",
                  nullptr);
  html_text_ex(out, "\n");
  piece(out, "<center>\n<font color=red>\n");
  if (value == -1) piece(out, "<b>Invalid URL</b>\n");
  if (value == -2) piece(out, "<b>Session Timed Out or Invalid URL</b>\n");
  piece(out, "<font color=black><br><br>\n");
  html_tagwopt_ex(out, "<INPUT>", " TYPE=\"%s\"", "submit", " VALUE=\"%s\"", " OK ", nullptr);
  piece(out, "\n</center>\n</form>\n");
  return hpg_DonePage(out);
}

BOOL custom_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE*, void*) {
  if (!hpg_CreatePage(out)) return FALSE;
  char host[kHostText];
  host_text(in, host);
  line(out, "    <title>QMX%s</title>\n", host);
  if (!include_page_file(out, in->pPath)) {
    piece(out, "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n");
    type_css(out);
    piece(out, "</head>\n");
    piece(out, "<body>\n");
    piece(out, kNotFound);
  }
  return hpg_DonePage(out);
}
