// Fixed text of the web console's pages: the main and login style sheets, the
// device-type table and the debug section. Each emitter appends its text to the page
// body with the page append (web/web_page.h) and adds the same bytes on every call.
#pragma once

#include "web/web_server.h"

// The main style sheet with its 28 icons: "    <style type=\"text/css\">\n" ...
// "    </style>\n".
void type_css(REQ_OUTPUTS* pOutp);
// The login page's style sheet (the logo inline).
void logintype_css(REQ_OUTPUTS* pOutp);
// The page's icon, the logo as a data URL: a page that names it is not followed by the
// browser's own request of /favicon.ico.
void icon_link(REQ_OUTPUTS* pOutp);
// The script object dvObj: names of device classes, communication types, serial port
// indexes and tally-map device types (44 lines, 1,807 bytes).
void device_types(REQ_OUTPUTS* pOutp);
// The main page's debug section: the hidden debug panel (log pane, 27 record blocks)
// and the script functions debug_print and clearLog.
void debug_htm(REQ_OUTPUTS* pOutp);
// The short form: an empty debug panel and a debug_print that does nothing.
void nodebug_htm(REQ_OUTPUTS* pOutp);
