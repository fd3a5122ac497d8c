// Stand-ins of the web console's pages until they are built: each writes one line
// naming the page, the address the browser used and the request's fields,
// "<page> <address>[ <name>[=<value>]]...\n", and returns TRUE.
#pragma once

#include "qmx_types.h"
#include "web/web_server.h"

BOOL login_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void* param);
BOOL invalid_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void* param);
BOOL index_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void* param);
BOOL custom_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void* param);
