// Start of the configuration store and the set-up waits (see cfg_setup.h).
#include "config/cfg_setup.h"

#include "config/cfg_file.h"
#include "config/cfg_msgtab.h"
#include "config/qmxstate.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/rws.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"

HANDLE cfg_setup_wait_ctrl[2] = {nullptr, nullptr};

namespace {

bool valid_user(WORD user) {
  if (user <= 1) return true;
  LOG_ERROR(RPT_FATAL, "");
  return false;
}

}  // namespace

BOOL cfg_init() {
  if (message_type_count != CFG_MTYPE_COUNT || !QMXMStrings || QMXMStrings_count != CFG_MTYPE_COUNT) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  // Locks and events live as long as the program; a second call finds them made and
  // only signals the events again.
  static bool made = false;
  if (!made) {
    rws_init(&cfg_rws, "cfg_rws", CFG_RWS_LEVEL);
    rws_init(&cfg_hash_rws, "cfg_hash_rws", CFG_HASH_RWS_LEVEL);
    cfg_setup_wait_ctrl[0] = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait1");
    cfg_setup_wait_ctrl[1] = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait2");
    dbm_printf("cfgFileCtrl: 0x%08lx recsz=0x%x", reinterpret_cast<unsigned long>(cfg_file_ctrl),
               static_cast<unsigned>(sizeof(cfg_file_ctrl[0])));
    made = true;
  } else {
    SetEvent(cfg_setup_wait_ctrl[0]);
    SetEvent(cfg_setup_wait_ctrl[1]);
  }
  for (tag_cfg_file_ctrl& ctrl : cfg_file_ctrl) ctrl.version = 0;
  qmxstate_init();
  return TRUE;
}

void _cfg_setup_wait(const char* filename, int line) {
  std_printf_raw("\nWaiting for xover/config done: %s-%d ...", extract_filename(filename ? filename : ""), line);
  // A task ended meanwhile (its device removed while the configuration loads) gives
  // the wait up and goes on to its checkpoint.
  _exec_task_wait_endable(cfg_setup_wait_ctrl[0], INFINITE, filename, line);
  _exec_task_wait_endable(cfg_setup_wait_ctrl[1], INFINITE, filename, line);
  std_printf("\nSwitchover/config done ");
}

void _cfg_setup_wait_ex(const char* filename, int line, WORD user) {
  std_printf("\nWaiting for xover/config done: %s-%d ...", extract_filename(filename ? filename : ""), line);
  if (!valid_user(user)) return;
  _exec_task_wait_endable(cfg_setup_wait_ctrl[user], INFINITE, filename, line);
  std_printf("\nSwitchover/config done ");
}

void cfg_setup_wait_start(WORD user) {
  if (valid_user(user)) ResetEvent(cfg_setup_wait_ctrl[user]);
}

void cfg_setup_wait_end(WORD user) {
  if (valid_user(user)) SetEvent(cfg_setup_wait_ctrl[user]);
}
