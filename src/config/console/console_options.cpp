// The configuration consoles' start-up settings and their option operation.
#include "config/console/console_options.h"

#include "system/qmxarg_options.h"

BOOL console1_enable = TRUE;
BOOL qmxcona_rdt_enable = FALSE;
BOOL qmvnet_autosetup = FALSE;
BOOL qmvnet_target_required = 1;
BOOL qmvnet_gpi_update_enable = TRUE;

bool console_option_target_qmvnet(const char*, const char* word) {
  using qmxopt::is_word;
  if (is_word(word, "console") || is_word(word, "local"))
    qmvnet_target_required = 2;
  else if (is_word(word, "yes") || is_word(word, "on"))
    qmvnet_target_required = 1;
  else if (is_word(word, "no") || is_word(word, "off") || is_word(word, "all"))
    qmvnet_target_required = 0;
  else
    return false;
  return true;
}

BOOL QMXcona_enabled() { return console1_enable; }
BOOL qmxcona_rdt_enabled() { return qmxcona_rdt_enable; }
void qmxcona_rdt_enable_set(BOOL on) { qmxcona_rdt_enable = on ? TRUE : FALSE; }
