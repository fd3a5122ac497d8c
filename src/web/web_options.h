// The web server's start-up settings, and the operations of the option rows that set
// them (the program's option table names both).
#pragma once

#include "qmx_types.h"

// The web server runs (option webserver: on/off; the system check's marker of the
// version-2 web console also switches it on). TRUE at start.
extern BOOL webserver_enable;
// Priority 0-3 of the websocket task (option webprio; 0 at start).
extern int websocket_task_priority;

// Record requests of the web console are answered from memory where they can be
// (option wcm_from_mem: enable/on, disable/off). TRUE at start.
extern BOOL wcm_from_mem;

// Reader of webserver_enable for the hook rows of the lower areas.
BOOL web_webserver_enable();
// Writer of webserver_enable for the system check's hook row.
void web_webserver_enable_set(BOOL enable);

// "webserver=": "on" or "off" sets webserver_enable with the echo
// "\nQMXARG: Webserver enabled " / "disabled "; any other word writes "?" into
// "_READVAR_WEBSERVER".
bool opt_webserver(const char* name, const char* word);
// "web_hosts=": the names, besides its addresses and "localhost", that the web
// console answers to (web_host.h), separated by commas; each line replaces the list and
// is echoed "\nQMXARG: web_hosts: %zu names". FALSE for a list web_host_names_set refuses.
bool opt_web_hosts(const char* name, const char* list);
// "webprio=": a priority of 0-3 different from the current one is taken and echoed
// "\nQMXARG: websocket_priority set to %d"; otherwise
// "\nQMXARG: websocket_priority remaines at %d". FALSE when the text is no number.
bool opt_webprio(const char* name, const char* text);
