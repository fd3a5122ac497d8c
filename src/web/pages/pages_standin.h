// Stand-ins of the web console's pages until they are built: each writes one line
// naming the page, the address the browser used and the request's fields,
// "<page> <address>[ <name>[=<value>]]...\n", and returns TRUE. Besides, with their
// session work:
// - the index page, when the request carries "au", checks "au"/"ap" with the login
//   check and on success opens a session for the login's index, adding
//   "session <id>\n"; a refused login adds "login refused\n";
// - the login page, when "exit" is "Logout", ends the session named by "_se", adding
//   "session <id> ended\n" when there was one.
#pragma once

#include "qmx_types.h"
#include "web/web_server.h"

BOOL login_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void* param);
BOOL invalid_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void* param);
BOOL index_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void* param);
BOOL custom_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void* param);
