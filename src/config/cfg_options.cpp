// The configuration area's start-up settings and their option operations.
#include "config/cfg_options.h"

#include "exec/exec.h"
#include "platform/dbgout.h"
#include "system/qmxarg_options.h"

// Keeps the configuration area's start-up switches with their defaults and turns option words into
// new values for them.
BOOL cfgbuf_filecheck_enabled = TRUE;
BOOL cfgbuf_wait_enable = FALSE;
DWORD cfgbuf_wait_time = 250;
BOOL qmvfile_enable = TRUE;

bool cfg_option_qmvwrite(const char*, const char* word) {
  // A result of 1 means on and 0 means off; with any other result qmvfile_enable keeps its value.
  const int state = qmxopt::on_off(word);
  if (state == 1) {
    qmvfile_enable = TRUE;
    std_printf("\nQMXARG: QMV write enabled ");
  } else if (state == 0) {
    qmvfile_enable = FALSE;
    std_printf("\nQMXARG: QMV write disabled ");
  } else {
    exec_hooks.glbvar_printf("_READVAR_WEBSERVER", "?");
    return false;
  }
  return true;
}

bool cfg_option_cfgbufwait(const char*, const char* word) {
  // The lambda converts the parsed long to the DWORD global, and 999 is the longest hold accepted.
  static const qmxopt::DELAY_OPTION kCfgBufWait = {
      &cfgbuf_wait_enable,
      [](long ms) { cfgbuf_wait_time = static_cast<DWORD>(ms); },
      999,
      "\nCfgBufWait: on ",
      "\nCfgBufWait: off ",
      "\nCfgBufWait: on - time=%ld ",
      "\nCfgBufWait: (parameter %s out of range - ignored) ",
  };
  return qmxopt::delay_option(kCfgBufWait, word);
}
