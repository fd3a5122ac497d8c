// The web server's start-up settings and their option operations.
#include "web/web_options.h"

#include "exec/exec.h"
#include "platform/dbgout.h"
#include "system/qmxarg_options.h"
#include "web/web_host.h"

// Holds the web server's settings as plain globals and the functions that set them from option
// text. Each option function checks its word, changes the setting, echoes the outcome and returns
// false for a word it refuses.
BOOL webserver_enable = TRUE;
int websocket_task_priority = 0;
BOOL wcm_from_mem = TRUE;

BOOL web_webserver_enable() { return webserver_enable; }

void web_webserver_enable_set(BOOL enable) { webserver_enable = enable; }

bool opt_webserver(const char*, const char* word) {
  const int state = qmxopt::on_off(word);
  if (state == 1) {
    webserver_enable = TRUE;
    std_printf("\nQMXARG: Webserver enabled ");
  } else if (state == 0) {
    webserver_enable = FALSE;
    std_printf("\nQMXARG: Webserver disabled ");
  } else {
    // The setting keeps its value here; only the marker reports the unknown word.
    exec_hooks.glbvar_printf("_READVAR_WEBSERVER", "?");
    return false;
  }
  return true;
}

bool opt_web_hosts(const char*, const char* list) {
  size_t count = 0;
  if (!web_host_names_set(list, &count)) return false;
  std_printf("\nQMXARG: web_hosts: %zu names", count);
  return true;
}

bool opt_webprio(const char*, const char* text) {
  long v;
  if (!qmxopt::number_in(text, INT32_MIN, INT32_MAX, v)) return false;
  const bool in_range = v >= 0 && v <= 3;
  if (in_range && v != websocket_task_priority) {
    // The range test above makes the narrowing to int lossless.
    websocket_task_priority = static_cast<int>(v);
    std_printf("\nQMXARG: websocket_priority set to %d", websocket_task_priority);
  } else {
    std_printf("\nQMXARG: websocket_priority remaines at %d", websocket_task_priority);
  }
  // With 2 set, "2" echoes "remaines" yet returns true; "7" echoes the same and returns false.
  return in_range;
}
