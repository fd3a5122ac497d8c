// The web console's built-in pages, the page functions of web_page_table: login (with
// logout), the main page (credential check, session, the start values of the console
// application, or on a standby unit the relocation to the active partner), the
// invalid-address page and the custom page (a page file of the system folder, or
// "Page Not Found!").
//
// They run on the web server's request thread inside csHtml and build the whole page
// in `out`. The result is TRUE when the page body exists at the end (for the main
// page's fallback to the login page always TRUE).
//
// Values from the request are written for their place: HTML-escaped in the form's
// attributes, JavaScript-escaped in script strings, percent-encoded in the relocation
// URL. Page files are served from the system folder only. No page writes a password.
#pragma once

#include "qmx_types.h"
#include "web/web_page.h"
#include "web/web_server.h"

// What the login page says above its form: `param` of login_page_fun, when not null,
// points to a 16-bit mark (or to this note, whose first member is the mark): mark 1 adds
// the retry text "Please input correct name & password", mark WEB_LOGIN_MARK_WAIT (in a
// WEB_LOGIN_NOTE) "Too many failed logins: try again in <n> s", mark
// WEB_LOGIN_MARK_POOL_FULL the reason a full session pool refused the login.
constexpr short WEB_LOGIN_MARK_RETRY = 1;
constexpr short WEB_LOGIN_MARK_WAIT = 2;
constexpr short WEB_LOGIN_MARK_POOL_FULL = 3;
struct WEB_LOGIN_NOTE {
  short mark;
  int wait_seconds;
};

// The login page: the form (the user name and start page of the request kept, never a
// password) posting to the main page, or with "exit" "Logout" the end of the "_se"
// session. It logs nobody in: only the main page's POST does.
BOOL login_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void* param);
// The main page; `param` is not read. Only a POST's body logs in (a query's "ap" does
// not), and not while the client's address or the account name waits after failed
// logins (web_login_limit.h): the login page then says how long.
BOOL index_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void* param);
// The invalid-address page. `flag` carries a 16-bit value in the pointer: -1 "Invalid
// URL", -2 "Session Timed Out or Invalid URL", any other no message line.
BOOL invalid_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void* flag);
// Any other page: the page file named by the request path, or "Page Not Found!".
BOOL custom_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void* param);

// The unit's port of the websocket server, argument 1 of the main page's start call.
constexpr int WEB_PAGES_WEBSOCKET_PORT = 3000;
