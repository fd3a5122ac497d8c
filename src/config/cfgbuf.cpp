// The configuration-change buffer: message execution and the storage queue (see
// cfgbuf.h).
#include "config/cfgbuf.h"

#include <cstring>

#include "config/cfg_hooks.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "config/cfg_setup.h"
#include "exec/handle.h"
#include "platform/dbgout.h"
#include "system/option_globals.h"
#include "platform/report.h"

QUEUE_START cfgbuf_storage_queue = {0xFFFF, 0xFFFF};
QUEUE_START cfgbuf_execute_queue = {0xFFFF, 0xFFFF};
MAILBOX cfgbuf_rdy;
CRITICAL_SECTION cs_cfgbuf = 0;
BOOL cfgbuf_new_message = FALSE;
BOOL cfgbuf_full_refresh_request = FALSE;
WORD cfgbuf_state = CFGS_IDLE;
DWORD cfgbuf_qlength = 0;
BOOL cfgbuf_wait = FALSE;
LONG cfgbuf_activity_elapsed = 0;
LONG cfgbuf_acvitity_gtick = 0;
BOOL cfgbuf_full_upload_state = FALSE;
BOOL qmv_file_changed = FALSE;
CRITICAL_SECTION cs_qmv = 0;

namespace {

constexpr LONG kActivityMs = 5000;
constexpr DWORD kHoldOn = 500;
constexpr DWORD kHoldOff = 400;
constexpr WORD kMtypeDS = 9;
constexpr WORD kMtypePI = 38;
constexpr WORD kMtypePD = 49;

bool mailbox_made = false;
LONG upload_gtick = 0;
LONG upload_elapsed[10];
LONG upload_index = 0;

// cs_cfgbuf for a scope.
class CfgbufSection {
 public:
  explicit CfgbufSection(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~CfgbufSection() { LeaveCriticalSection(cs_); }
  CfgbufSection(const CfgbufSection&) = delete;
  CfgbufSection& operator=(const CfgbufSection&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

bool flag(int n) { return debug_flag[n] != FALSE; }

void activity_restart() {
  cfgbuf_activity_elapsed = kActivityMs;
  exec_elapsed_time(&cfgbuf_acvitity_gtick);
}

bool drops_stores(WORD source) {
  switch (source) {
    case CFG_SRC_STORE: case CFG_SRC_LOAD: case CFG_SRC_SWITCHER: case CFG_SRC_EXTPORT: case CFG_SRC_REMOVE:
    case CFG_SRC_TM:
      return true;
    default:
      return false;
  }
}

// Takes the first node of a queue under cs_cfgbuf; FALSE when it is empty.
bool take_first(QUEUE_START* q, WORD* mtype, char* buffer, WORD size, WORD* copied, WORD* source, WORD* action) {
  if (q->start == 0xFFFF) return false;
  return _unqueueCFGBUF(mtype, buffer, size, copied, source, action, q->start, &q->start, &q->end, QMX_HERE) != FALSE;
}

}  // namespace

BOOL cfgbuf_init() {
  if (!cs_cfgbuf) InitializeCriticalSection(&cs_cfgbuf, 0);
  if (!cs_qmv) InitializeCriticalSection(&cs_qmv, 0);
  {
    CfgbufSection section(&cs_cfgbuf);
    WORD mtype, copied, source, action;
    char scratch[CFGBUF_TEXT_SIZE + 1];
    while (take_first(&cfgbuf_storage_queue, &mtype, scratch, sizeof scratch, &copied, &source, &action)) {
    }
    while (take_first(&cfgbuf_execute_queue, &mtype, scratch, sizeof scratch, &copied, &source, &action)) {
    }
    cfgbuf_qlength = 0;
    cfgbuf_wait = FALSE;
    cfgbuf_new_message = FALSE;
  }
  if (!mailbox_made) {
    exec_mailbox_setup(&cfgbuf_rdy);
    exec_mailbox_set_name(&cfgbuf_rdy, "cfgbuf_rdy");
    mailbox_made = true;
  }
  cfg_setup_wait_start(1);
  return TRUE;
}

void cfgbuf_post() {
  if (!mailbox_made) return;
  MAILBOX_DATA value{};
  exec_mailbox_post(value, &cfgbuf_rdy);
}

// ---- Upload detection ----

void cfgbuf_full_upload_init() {
  upload_gtick = 0;
  upload_index = 0;
  memset(upload_elapsed, 0, sizeof upload_elapsed);
}

void cfgbuf_full_upload_check() {
  if (upload_gtick == 0) {
    if (flag(CFG_DBG_CFGBUF)) dbg_printf("\npossible full upload started ");
    exec_elapsed_time(&upload_gtick);
    if (upload_gtick == 0) upload_gtick = 1;
    cfgbuf_full_upload_state = TRUE;
    return;
  }
  const LONG gap = exec_elapsed_time(&upload_gtick);
  if (upload_gtick == 0) upload_gtick = 1;
  if (gap <= 9) {
    upload_elapsed[upload_index % 10] = gap;
    upload_index = (upload_index + 1) % 10;
  }
}

// ---- Executing messages ----

void cfgbuf_message_execute(const char* message, WORD length, WORD source, WORD priority) {
  if (!message) return;
  if (flag(CFG_DBG_STORE) && (debug_output_verbosity & 0x01))
    dbg_printf("\ncfgbuf: execute %.*s ", static_cast<int>(length < 20 ? length : 20), message);
  cfg_hooks.cpuled_event(0);
  if (cs_cfgbuf) {
    CfgbufSection section(&cs_cfgbuf);
    activity_restart();
    cfgbuf_full_upload_check();
  }
  // The handler works in a cleared buffer of the buffer task's size, so that the
  // fields of a short or damaged message end inside it.
  char buffer[CFG_WORK_BUFFER_SIZE] = {};
  const WORD n = length < sizeof buffer - 1 ? length : static_cast<WORD>(sizeof buffer - 1);
  memcpy(buffer, message, n);
  WORD mtype = CFG_MTYPE_NONE;
  QMXM_CREATE_FN fn = nullptr;
  WORD prefix = 3;
  BOOL found = n >= 3 ? QMXM_lookup3(buffer, 3, &fn, &mtype) : FALSE;
  if (!found) {
    WORD row3 = mtype;
    prefix = 2;
    mtype = CFG_MTYPE_NONE;
    found = n >= 2 ? QMXM_lookup3(buffer, 2, &fn, &mtype) : FALSE;
    if (!found && row3 != CFG_MTYPE_NONE && mtype == CFG_MTYPE_NONE) mtype = row3;
  }
  if (found && fn) {
    WORD consumed = static_cast<WORD>(n - prefix);
    fn(buffer + prefix, &consumed, static_cast<WORD>(n - prefix), source, priority);
  }
  if (mtype == kMtypeDS || source == CFG_SRC_LOAD) {
    if (flag(CFG_DBG_TRACE) && (debug_output_verbosity & 0x02)) dbg_printf("\nfull refresh requested ");
    cfgbuf_full_refresh_request = TRUE;
  }
  cfg_hooks.variable_refresh_event();
}

void cfgbuf_message_queue(const char* message, WORD length, WORD source, WORD priority) {
  cfgbuf_message_execute(message, length, source, priority);
}

void cfgbuf_message_queue_1(const char* message, WORD length, WORD source, WORD priority) {
  if (!message) return;
  if (flag(CFG_DBG_STORE))
    dbg_printf("\ncfgbuf: quemsg   %.*s len=%d pri=%d ", static_cast<int>(length < 20 ? length : 20), message, length,
               priority);
  cfg_hooks.variable_refresh_event();
  {
    CfgbufSection section(&cs_cfgbuf);
    _queueCFGBUF_after(0, message, length, source, priority, cfgbuf_execute_queue.end, &cfgbuf_execute_queue.start,
                       &cfgbuf_execute_queue.end, QMX_HERE);
    cfgbuf_new_message = TRUE;
  }
  cfgbuf_post();
}

BOOL cfgbuf_message_unqueue_1() {
  char buffer[CFG_WORK_BUFFER_SIZE] = {};
  WORD mtype = 0, copied = 0, source = 0, priority = 0;
  bool taken;
  {
    CfgbufSection section(&cs_cfgbuf);
    taken = take_first(&cfgbuf_execute_queue, &mtype, buffer, CFGBUF_TEXT_SIZE, &copied, &source, &priority);
  }
  if (!taken) {
    if (flag(CFG_DBG_STORE) && (debug_output_verbosity & 0x02)) dbg_printf("\ncfgbuf: unquemsg (none) ");
    return FALSE;
  }
  if (flag(CFG_DBG_STORE))
    dbg_printf("\ncfgbuf: unquemsg %.*s len=%d pri=%d ", static_cast<int>(copied < 20 ? copied : 20), buffer, copied,
               priority);
  cfgbuf_message_execute(buffer, copied, source, priority);
  cfg_hooks.variable_refresh_event();
  return TRUE;
}

// ---- Storage requests ----

void _cfgbuf_message_store(WORD sub_index, WORD mtype, const char* message, WORD length, WORD source, WORD action,
                           const char* cfile, int line) {
  if (flag(CFG_DBG_NO_SAVE) || !message) return;
  if (drops_stores(source) && action != CFG_ACTION_DELETE && action != CFG_ACTION_DELETE_INDEX) return;
  if (flag(CFG_DBG_STORE))
    dbg_printf("\ncfgbuf: que2store <%.*s> len=%d mtype=%d source=%d action=%d ", static_cast<int>(length), message,
               length, mtype, source, action);
  {
    CfgbufSection section(&cs_cfgbuf);
    _queueCFGBUF_after(mtype, message, length, source, static_cast<WORD>(action + 256 * sub_index),
                       cfgbuf_storage_queue.end, &cfgbuf_storage_queue.start, &cfgbuf_storage_queue.end, cfile, line);
    if (cfgbuf_wait_enable) {
      cfgbuf_qlength++;
      if (cfgbuf_qlength > kHoldOn) {
        if (!cfgbuf_wait) dbg_printf("\nConsole wait on cfgbuf enforced ");
        cfgbuf_wait = TRUE;
      }
    }
    if (source != CFG_SRC_NONVOLATILE) {
      cfgbuf_new_message = TRUE;
      activity_restart();
    }
  }
  cfgbuf_post();
}

BOOL cfgbuf_storage_execute() {
  char text[CFG_WORK_BUFFER_SIZE] = {};
  WORD mtype = 0, copied = 0, source = 0, action_word = 0;
  bool taken;
  BOOL busy;
  {
    CfgbufSection section(&cs_cfgbuf);
    taken = take_first(&cfgbuf_storage_queue, &mtype, text, CFGBUF_TEXT_SIZE, &copied, &source, &action_word);
    if (cfgbuf_wait_enable) {
      if (cfgbuf_qlength > 0) cfgbuf_qlength--;
      if (cfgbuf_qlength < kHoldOff) {
        if (cfgbuf_wait) dbg_printf("\nConsole wait on cfgbuf released ");
        cfgbuf_wait = FALSE;
      }
    }
    if (!taken) {
      busy = cfgbuf_new_message;
      cfgbuf_new_message = FALSE;
    } else {
      busy = TRUE;
      if (flag(CFG_DBG_STORE))
        dbg_printf("\ncfgbuf: ExecStore <%.*s> len=%d mtype=%d source=%d action=%d ", static_cast<int>(copied), text,
                   copied, mtype, source, action_word);
    }
    if (busy && (!taken || source != CFG_SRC_NONVOLATILE)) activity_restart();
  }
  if (!taken) return busy;

  const WORD action = action_word & 0xFF;
  const BYTE sub_index = static_cast<BYTE>(action_word >> 8);
  if (flag(CFG_DBG_STORE))
    dbg_printf("\ncfgbuf: store   %.*s len=%d mtype=%d delete=%d ", static_cast<int>(copied < 5 ? copied : 5), text,
               copied, mtype, action);
  cfg_hooks.cpuled_event(3);
  BOOL ok = TRUE;
  if (source == CFG_SRC_WEB) {
    if (action == CFG_ACTION_STORE) {
      if (flag(CFG_DBG_STORE)) dbg_printf("(websock:store execute) ");
      ok = cfg_store_execute(sub_index, mtype, text, copied, source);
    }
  } else if (action == CFG_ACTION_STORE) {
    ok = cfg_store_execute(sub_index, mtype, text, copied, source);
  } else if (action == CFG_ACTION_DELETE) {
    ok = cfg_delete_execute(sub_index, mtype, text, copied);
  } else if (action == CFG_ACTION_DELETE_INDEX) {
    ok = cfg_delete_by_index_execute(sub_index, mtype, text, copied);
  }
  if (sub_index == CFG_ROOT && mtype != kMtypePI && mtype != kMtypePD && mtype != CFG_MTYPE_NP) {
    CfgbufSection section(&cs_qmv);
    qmv_file_changed = TRUE;
  }
  cfg_hooks.variable_refresh_event();
  if (mtype < CFG_MTYPE_COUNT && message_type[mtype].cfg_file && mtype != kMtypePI && mtype != kMtypePD) {
    if (!ok) cfgbuf_state = CFGS_ERROR;
    else if (cfgbuf_state != CFGS_ERROR) cfgbuf_state = CFGS_INPROGRESS;
  }
  return TRUE;
}
