// The configuration-change buffer: message execution and the storage queue (see
// cfgbuf.h).
#include "config/cfgbuf.h"

#include <cstring>
#include <vector>

#include "config/cfg_options.h"
#include "config/cfg_convert.h"
#include "config/cfg_hooks.h"
#include "config/cfg_load.h"
#include "config/cfg_maint.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "config/cfg_setup.h"
#include "config/qmv_file.h"
#include "config/qmxstate.h"
#include "exec/handle.h"
#include "exec/thread.h"
#include "memory/arraylock.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/timebase.h"
#include "queue/queuedw.h"
#include "system/option_globals.h"
#include "system/sysvar_boot.h"
#include "system/watchdog.h"

// 0xFFFF in `start` marks an empty queue. Both queues are changed under cs_cfgbuf.
QUEUE_START cfgbuf_storage_queue = {0xFFFF, 0xFFFF};
QUEUE_START cfgbuf_execute_queue = {0xFFFF, 0xFFFF};
MAILBOX cfgbuf_rdy;
CRITICAL_SECTION cs_cfgbuf = 0;
// Set with a queued message and cleared by the first cfgbuf_storage_execute that finds the storage
// queue empty, which makes that call report work once more.
BOOL cfgbuf_new_message = FALSE;
BOOL cfgbuf_full_refresh_request = FALSE;
WORD cfgbuf_state = CFGS_IDLE;
// Storage requests waiting, counted only while cfgbuf_wait_enable is on; it drives cfgbuf_wait and
// nothing else here.
DWORD cfgbuf_qlength = 0;
BOOL cfgbuf_wait = FALSE;
// Milliseconds left until the configuration counts as quiet; 0 means no activity. The tick beside
// it is the moment the countdown was last brought up to date.
LONG cfgbuf_activity_elapsed = 0;
LONG cfgbuf_acvitity_gtick = 0;
BOOL cfgbuf_full_upload_state = FALSE;
BOOL qmv_file_changed = FALSE;
CRITICAL_SECTION cs_qmv = 0;
TASKHDL cfgbuf_task_no = TASK_NONE;
DWORD cfgbuf_task_thread = 0;
INT cfgbuf_task_time = 3000;
BOOL cfgbuf_startup = TRUE;
LONG cfgbuf_close_timeout_elapsed = 0;
LONG cfgbuf_close_timeout_gtick = 0;
BOOL cfgbuf_files_delete = FALSE;
BOOL cfgbuf_net_rules_restart = FALSE;
LONG cfgbuf_hold_timer = 0;
LONG cfgbuf_hold_gtick = 0;
WORD cfgbuf_wait_debug = 0;
BYTE cfgbuf_event[128];
char cfgbuf_ringbuffer[CFGBUF_RING_SIZE];
int cfgbuf_ringbuffer_put = 0;
int cfgbuf_ringbuffer_get = 0;

// The module's waits, time differences and sleeps go through this table, so replacing cfgbuf_clock
// changes the timing of the whole buffer task.
const CFGBUF_CLOCK cfgbuf_clock_default = {
    .wait = [](MAILBOX* mbx, DWORD timeout) { return exec_mailbox_pend(nullptr, mbx, timeout); },
    .elapsed = exec_elapsed_time,
    .sleep = [](DWORD ms) { Sleep(ms); },
};
CFGBUF_CLOCK cfgbuf_clock = cfgbuf_clock_default;

namespace {

constexpr LONG kActivityMs = 5000;
// Two limits keep the console hold from flickering: the 501st waiting request switches it on, and
// it goes off only when the count has fallen to 399.
constexpr DWORD kHoldOn = 500;
constexpr DWORD kHoldOff = 400;
constexpr WORD kMtypeDS = 9;
constexpr WORD kMtypePI = 38;
constexpr WORD kMtypePD = 49;

bool mailbox_made = false;
// 0 stands for "no upload being timed", so a real tick of 0 has to be stored as 1.
LONG upload_gtick = 0;
LONG upload_elapsed[10];
LONG upload_index = 0;

// cs_cfgbuf for a scope.
class CfgbufSection {
 public:
  explicit CfgbufSection(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~CfgbufSection() { LeaveCriticalSection(cs_); }
  // A copy would leave the section a second time from its destructor.
  CfgbufSection(const CfgbufSection&) = delete;
  CfgbufSection& operator=(const CfgbufSection&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

bool flag(int n) { return debug_flag[n] != FALSE; }

// The returned time is ignored; the call to elapsed is made to stamp the present tick, from which
// the next difference is measured. Callers hold cs_cfgbuf.
void activity_restart() {
  cfgbuf_activity_elapsed = kActivityMs;
  cfgbuf_clock.elapsed(&cfgbuf_acvitity_gtick);
}

// Plain stores from these sources never enter the storage queue, while their deletes do; see
// _cfgbuf_message_store.
bool drops_stores(WORD source) {
  switch (source) {
    case CFG_SRC_STORE: case CFG_SRC_LOAD: case CFG_SRC_SWITCHER: case CFG_SRC_EXTPORT: case CFG_SRC_REMOVE:
    case CFG_SRC_TM:
      return true;
    default:
      return false;
  }
}

// The sources whose taken messages the web console is told of: the configuration
// changes made from outside it. The load replays what is already known, the web
// console echoes its own, and the store's, drivers' and removals' records follow from
// a change already reported.
bool reports_taken(WORD source) {
  switch (source) {
    case CFG_SRC_CONSOLE: case CFG_SRC_PEER: case CFG_SRC_EXTPORT: case CFG_SRC_TM_SAVE: case CFG_SRC_TM:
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

// Can be run again: sections and mailbox are made once, while queues, counter and flags are
// emptied each time. cfg_init must come first, because the set-up event reset below is created
// there.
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
  // From here on cfg_setup_wait blocks its callers, until cfgbuf_task_start has loaded the
  // configuration and sets the event again.
  cfg_setup_wait_start(1);
  cfg_hooks.gpiport_setup_wait_start();
  return TRUE;
}

// The posted value carries nothing: it merely ends the task's wait, and the work itself lies in
// the queues and flags. A post before cfgbuf_init has made the mailbox is ignored.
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

// Runs once for each executed message. The first one starts the timing; each later one measures
// the gap to its predecessor and keeps it, if short, in a ring of the last ten. cs_cfgbuf is held
// by the caller.
void cfgbuf_full_upload_check() {
  if (upload_gtick == 0) {
    if (flag(CFG_DBG_CFGBUF)) dbg_printf("\npossible full upload started ");
    cfgbuf_clock.elapsed(&upload_gtick);
    if (upload_gtick == 0) upload_gtick = 1;
    cfgbuf_full_upload_state = TRUE;
    return;
  }
  const LONG gap = cfgbuf_clock.elapsed(&upload_gtick);
  if (upload_gtick == 0) upload_gtick = 1;
  // Longer gaps leave no entry, but the tick has moved on, so the next gap is still measured from
  // this message.
  if (gap <= 9) {
    upload_elapsed[upload_index % 10] = gap;
    upload_index = (upload_index + 1) % 10;
  }
}

void cfgbuf_full_upload_reset() {
  if (upload_gtick == 0) return;
  if (flag(CFG_DBG_CFGBUF)) dbg_printf("\nfull upload complete (2) ");
  cfgbuf_full_upload_init();
}

// cfgbuf_task_pass calls this with cs_cfgbuf already held, so the section has to let the same
// thread enter twice.
BOOL cfgbuf_full_upload_done() {
  CfgbufSection section(&cs_cfgbuf);
  LONG sum = 0;
  for (LONG e : upload_elapsed) sum += e;
  // The divisor is ten even when fewer gaps were kept: 9, 6 and 3 with seven empty places give 18
  // / 10 = 1.
  const LONG average = sum / 10;
  if (average <= 49) {
    if (flag(CFG_DBG_CFGBUF)) dbg_printf("\nfull upload complete avg elapsed=%d (returning TRUE) ", static_cast<int>(average));
    cfgbuf_full_upload_init();
    return TRUE;
  }
  if (flag(CFG_DBG_CFGBUF)) dbg_printf("\nfull upload complete avg elapsed=%d (returning FALSE) ", static_cast<int>(average));
  return FALSE;
}

// ---- Executing messages ----

void cfgbuf_message_execute(const char* message, WORD length, WORD source, WORD priority) {
  // Runs the message in the calling thread: marks activity, looks up the handler by mnemonic, lets
  // it work on a private copy and reports the outcome to cfgbuf_message_taken. Nothing is queued
  // here.
  if (!message) return;
  if (flag(CFG_DBG_STORE) && (debug_output_verbosity & 0x01))
    dbg_printf("\ncfgbuf: execute %.*s ", static_cast<int>(length < 20 ? length : 20), message);
  cfg_hooks.cpuled_event(0);
  // A message may be executed before cfgbuf_init has made the section; it is then handled without
  // marking activity.
  if (cs_cfgbuf) {
    CfgbufSection section(&cs_cfgbuf);
    activity_restart();
    cfgbuf_full_upload_check();
  }
  // The handler works in a cleared buffer of the buffer task's size, so that the
  // fields of a short or damaged message end inside it.
  char buffer[CFG_WORK_BUFFER_SIZE] = {};
  // Text beyond the buffer is cut, and the last byte stays zero as terminator.
  const WORD n = length < sizeof buffer - 1 ? length : static_cast<WORD>(sizeof buffer - 1);
  memcpy(buffer, message, n);
  WORD mtype = CFG_MTYPE_NONE;
  QMXM_CREATE_FN fn = nullptr;
  WORD prefix = 3;
  // Three letters are tried before two, so that a longer mnemonic is not taken for a shorter one
  // with the same beginning. When neither has a handler, a row found by the first lookup is kept
  // for the refresh test below.
  BOOL found = n >= 3 ? QMXM_lookup3(buffer, 3, &fn, &mtype) : FALSE;
  if (!found) {
    WORD row3 = mtype;
    prefix = 2;
    mtype = CFG_MTYPE_NONE;
    found = n >= 2 ? QMXM_lookup3(buffer, 2, &fn, &mtype) : FALSE;
    if (!found && row3 != CFG_MTYPE_NONE && mtype == CFG_MTYPE_NONE) mtype = row3;
  }
  if (found && fn) {
    const WORD body = static_cast<WORD>(n - prefix);
    // Starts as the full body length and is handed to the handler by address, so a handler that
    // leaves it alone counts as having used everything. For 20 characters with a 3-letter mnemonic
    // that is 17.
    WORD consumed = body;
    const BOOL result = fn(buffer + prefix, &consumed, body, source, priority);
    cfgbuf_message_taken(source, buffer, prefix, consumed, body, result);
  }
  // This does not depend on a handler being found. The request is only noted; cfgbuf_task_pass
  // carries it out when the activity has ended.
  if (mtype == kMtypeDS || source == CFG_SRC_LOAD) {
    if (flag(CFG_DBG_TRACE) && (debug_output_verbosity & 0x02)) dbg_printf("\nfull refresh requested ");
    cfgbuf_full_refresh_request = TRUE;
  }
  cfg_hooks.variable_refresh_event();
}

void cfgbuf_message_taken(WORD source, const char* message, WORD mnemonic_length, WORD used, WORD body_length,
                          BOOL result) {
  if (!message || mnemonic_length < 2 || mnemonic_length > 3 || !reports_taken(source)) return;
  // A two-letter message is reported only when its handler succeeded, a three-letter one whatever
  // the result.
  if (mnemonic_length != 3 && !result) return;
  // Only a change of what the unit keeps: a query or a command of a type without records
  // (the time and date requests and settings, a display's direct text) changes no record
  // a page shows, and an automation system may send those many times a second.
  char name[4] = {};
  memcpy(name, message, mnemonic_length);
  const WORD mtype = cfgsave_mtype_get(name);
  if (mtype == CFG_MTYPE_NONE || message_type[mtype].index_length == 0) return;
  // The handler's count is capped by the body, so the console is never pointed past the message.
  cfg_hooks.wapi_console_change_push(source, message, mnemonic_length, used < body_length ? used : body_length);
}

// Despite the name the message is executed at once, before the call returns;
// cfgbuf_message_queue_1 is the one that puts it in a queue.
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
    // The section covers only the removal. The handler runs after it is left, so a slow message
    // does not hold up tasks that want to queue.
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
  // Deletes pass for every source; what is dropped here is a store from one of the listed sources.
  if (drops_stores(source) && action != CFG_ACTION_DELETE && action != CFG_ACTION_DELETE_INDEX) return;
  if (flag(CFG_DBG_STORE))
    dbg_printf("\ncfgbuf: que2store <%.*s> len=%d mtype=%d source=%d action=%d ", static_cast<int>(length), message,
               length, mtype, source, action);
  {
    CfgbufSection section(&cs_cfgbuf);
    // Action and sub-index share one word: action 2 with sub-index 3 is stored as 770, and
    // cfgbuf_storage_execute gets them back as 770 & 0xFF = 2 and 770 >> 8 = 3. Both must stay
    // below 256.
    _queueCFGBUF_after(mtype, message, length, source, static_cast<WORD>(action + 256 * sub_index),
                       cfgbuf_storage_queue.end, &cfgbuf_storage_queue.start, &cfgbuf_storage_queue.end, cfile, line);
    if (cfgbuf_wait_enable) {
      cfgbuf_qlength++;
      if (cfgbuf_qlength > kHoldOn) {
        if (!cfgbuf_wait) dbg_printf("\nConsole wait on cfgbuf enforced ");
        cfgbuf_wait = TRUE;
      }
    }
    // Nonvolatile records are stored without restarting the countdown, so that frequent ones
    // cannot put off the end of the activity for ever.
    if (source != CFG_SRC_NONVOLATILE) {
      cfgbuf_new_message = TRUE;
      activity_restart();
    }
  }
  cfgbuf_post();
}

// Takes one storage request and carries it out. TRUE means "call again": either a request was
// handled, or the queue was empty but a message had arrived since the last empty look.
BOOL cfgbuf_storage_execute() {
  char text[CFG_WORK_BUFFER_SIZE] = {};
  WORD mtype = 0, copied = 0, source = 0, action_word = 0;
  bool taken;
  BOOL busy;
  {
    CfgbufSection section(&cs_cfgbuf);
    taken = take_first(&cfgbuf_storage_queue, &mtype, text, CFGBUF_TEXT_SIZE, &copied, &source, &action_word);
    if (cfgbuf_wait_enable) {
      // The count is lowered even when nothing was taken, so it is stopped at zero to keep the
      // unsigned value from wrapping.
      if (cfgbuf_qlength > 0) cfgbuf_qlength--;
      if (cfgbuf_qlength < kHoldOff) {
        if (cfgbuf_wait) dbg_printf("\nConsole wait on cfgbuf released ");
        cfgbuf_wait = FALSE;
      }
    }
    if (!taken) {
      // Read and cleared in one hold of the section, so a message queued in between cannot be
      // lost.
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
  // From here on the section is free, and other tasks can queue while the record file is being
  // written.
  if (!taken) return busy;

  const WORD action = action_word & 0xFF;
  const BYTE sub_index = static_cast<BYTE>(action_word >> 8);
  if (flag(CFG_DBG_STORE))
    dbg_printf("\ncfgbuf: store   %.*s len=%d mtype=%d delete=%d ", static_cast<int>(copied < 5 ? copied : 5), text,
               copied, mtype, action);
  cfg_hooks.cpuled_event(3);
  BOOL ok = TRUE;
  // From the web source only stores are carried out; a queued delete is taken off the queue
  // without touching the store.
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
    // qmv_file_changed has its own section, since cfgbuf_task_pass reads it independently of the
    // queues.
    CfgbufSection section(&cs_qmv);
    qmv_file_changed = TRUE;
  }
  cfg_hooks.variable_refresh_event();
  if (mtype < CFG_MTYPE_COUNT && message_type[mtype].cfg_file && mtype != kMtypePI && mtype != kMtypePD) {
    // An error sticks: later successes do not turn it back into "in progress", and the end of the
    // activity then does not mark the configuration as written.
    if (!ok) cfgbuf_state = CFGS_ERROR;
    else if (cfgbuf_state != CFGS_ERROR) cfgbuf_state = CFGS_INPROGRESS;
  }
  return TRUE;
}

// ---- Busy queries and the module lock ----

BOOL cfgbuf_busy() { return cfgbuf_close_timeout_elapsed != 0; }
// Wider than cfgbuf_busy, which looks only at the file-close countdown: this one is also TRUE
// while the activity countdown runs.
BOOL cfgbuf_busy2() { return cfgbuf_activity_elapsed != 0 || cfgbuf_close_timeout_elapsed != 0; }
BOOL cfgbuf_activity() { return cfgbuf_activity_elapsed != 0 || cfgbuf_execute_queue.start != 0xFFFF; }
BOOL cfgbuf_full_upload_status() { return cfgbuf_full_upload_state; }
// For callers that need several steps in one hold, such as cfgbuf_ringbuffer_data_put_nolock. Each
// enter needs its matching exit.
void cfgbuf_lock_enter() { EnterCriticalSection(&cs_cfgbuf); }
void cfgbuf_lock_exit() { LeaveCriticalSection(&cs_cfgbuf); }

// ---- Console hold ----

BOOL cfgbuf_hold_console(BOOL delay) {
  // The result has opposite senses: with `delay`, TRUE means the console may go on; without it,
  // TRUE means it must still hold. With the feature off both forms give FALSE.
  if (!cfgbuf_wait_enable) return FALSE;
  if (delay) {
    if (cfgbuf_wait) {
      cfgbuf_wait_debug++;
      cfgbuf_clock.sleep(cfgbuf_wait_time);
    }
    // The flag is read afresh after the sleep, as the task may have released the hold meanwhile.
    return !cfgbuf_wait;
  }
  if (!cfgbuf_wait) {
    cfgbuf_hold_timer = 0;
    return FALSE;
  }
  // A timer of 0 means no hold is being timed, so this call starts one. With cfgbuf_wait_time at
  // 200 and calls 80 ms apart, the timer goes 200, 120, 40, -40: three calls hold and the fourth
  // lets go.
  if (cfgbuf_hold_timer == 0) {
    cfgbuf_hold_timer = static_cast<LONG>(cfgbuf_wait_time);
    cfgbuf_clock.elapsed(&cfgbuf_hold_gtick);
    cfgbuf_wait_debug++;
    return TRUE;
  }
  cfgbuf_hold_timer -= cfgbuf_clock.elapsed(&cfgbuf_hold_gtick);
  if (cfgbuf_hold_timer > 0) {
    cfgbuf_wait_debug++;
    return TRUE;
  }
  cfgbuf_hold_timer = 0;
  return FALSE;
}

// ---- Ring of deferred calls ----

namespace {

// Adding the size before the remainder keeps the result positive after a wrap: put at 5 and get
// ten bytes before the end give 15 used bytes.
int ring_used() { return (cfgbuf_ringbuffer_put - cfgbuf_ringbuffer_get + CFGBUF_RING_SIZE) % CFGBUF_RING_SIZE; }
// One byte always stays free, so that a full ring is not taken for an empty one.
int ring_free() { return CFGBUF_RING_SIZE - 1 - ring_used(); }

// Does not check for room; the callers pass ring_refuse first, under the same hold of cs_cfgbuf.
void ring_write(const void* data, int length) {
  const auto* p = static_cast<const char*>(data);
  for (int i = 0; i < length; i++) {
    cfgbuf_ringbuffer[cfgbuf_ringbuffer_put] = p[i];
    cfgbuf_ringbuffer_put = (cfgbuf_ringbuffer_put + 1) % CFGBUF_RING_SIZE;
  }
}

// Copies out without moving the get position, so a record can be checked before it is consumed.
void ring_read(int at, void* out, int length) {
  auto* p = static_cast<char*>(out);
  for (int i = 0; i < length; i++) p[i] = cfgbuf_ringbuffer[(at + i) % CFGBUF_RING_SIZE];
}

bool ring_refuse(int length) {
  if (length >= 0 && length <= ring_free()) return false;
  LOG_ERROR(RPT_SOFTWARE, "cfgbuf ring buffer full");
  return true;
}

}  // namespace

// The bytes go in bare, without a header. Since cfgbuf_ringbuffer_data_get expects a header at the
// get position, the caller must supply whole records, and must hold cs_cfgbuf.
int cfgbuf_ringbuffer_data_put_nolock(const char* buffer, int length) {
  if (!buffer || ring_refuse(length)) return 0;
  ring_write(buffer, length);
  return length;
}

int cfgbuf_ringbuffer_data_put(const char* buffer, int length) {
  int n;
  {
    CfgbufSection section(&cs_cfgbuf);
    n = cfgbuf_ringbuffer_data_put_nolock(buffer, length);
  }
  cfgbuf_post();
  return n;
}

int cfgbuf_ringbuffer_buffer_put(WORD length, CFGBUF_RINGBUF_HDLR fnc, const char* buffer) {
  const int total = CFGBUF_RING_HEADER + length;
  // The record's length field has two bytes, hence the limit of 0xFFFF for header and data
  // together.
  if (!fnc || (length && !buffer) || total > 0xFFFF) {
    LOG_ERROR(RPT_SOFTWARE, "cfgbuf ring record refused");
    return 0;
  }
  {
    CfgbufSection section(&cs_cfgbuf);
    if (ring_refuse(total)) return 0;
    // Low byte first: a total of 300 is written as 44 and 1, and read back as 44 + 1 * 256.
    const BYTE size[2] = {static_cast<BYTE>(total & 0xFF), static_cast<BYTE>(total >> 8)};
    ring_write(size, 2);
    ring_write(&fnc, sizeof fnc);
    // The handler's address is written twice so that the reader can compare the copies before it
    // calls through one.
    ring_write(&fnc, sizeof fnc);
    ring_write(buffer, length);
  }
  cfgbuf_post();
  return total;
}

BOOL cfgbuf_ringbuffer_data_get() {
  CfgbufSection section(&cs_cfgbuf);
  const int used = ring_used();
  if (used == 0) return FALSE;
  BYTE size[2] = {};
  CFGBUF_RINGBUF_HDLR fnc = nullptr, copy = nullptr;
  if (used >= CFGBUF_RING_HEADER) {
    ring_read(cfgbuf_ringbuffer_get, size, 2);
    ring_read((cfgbuf_ringbuffer_get + 2) % CFGBUF_RING_SIZE, &fnc, sizeof fnc);
    // Offset 10 is the length field plus one 8-byte function pointer; the layout depends on that
    // pointer size.
    ring_read((cfgbuf_ringbuffer_get + 10) % CFGBUF_RING_SIZE, &copy, sizeof copy);
  }
  const int total = size[0] | (size[1] << 8);
  // With fewer bytes than a header nothing was read, so `fnc` is still null and the record is
  // refused by the same test.
  if (fnc != copy || !fnc || total < CFGBUF_RING_HEADER || total > used) {
    LOG_ERROR(RPT_FATAL, "");
    // The lengths of what follows cannot be trusted: the rest of the ring is dropped.
    cfgbuf_ringbuffer_get = cfgbuf_ringbuffer_put;
    return FALSE;
  }
  // The handler runs inside cs_cfgbuf and reads straight from the ring. Its data may wrap past the
  // end, so it has to index modulo the size it is given. The get position moves only afterwards,
  // which keeps writers off the data.
  fnc(cfgbuf_ringbuffer, (cfgbuf_ringbuffer_get + CFGBUF_RING_HEADER) % CFGBUF_RING_SIZE, CFGBUF_RING_SIZE);
  cfgbuf_ringbuffer_get = (cfgbuf_ringbuffer_get + total) % CFGBUF_RING_SIZE;
  return TRUE;
}

// ---- The task ----

namespace {

// Record files stay open until no request has been stored for this long.
constexpr LONG kCloseMs = 10000;
constexpr INT kTaskMs = 3000;
constexpr INT kTaskWriteMs = 200;
constexpr int kDbgTlyQ = 71;  // "7 - TlyQ Debug"
constexpr WORD kDebugPortModel = 92;
constexpr WORD kDebugPortPhysical = 13;
constexpr WORD kConsolePortModel = 93;
constexpr WORD kConsolePortPhysical = 1;
constexpr DWORD kRebootDelayMs = 30000;
constexpr int kNetworkSaveLimit = 101;

// Indexes into cfgbuf_event, where each place counts one kind of event. The counters are bytes and
// go from 255 back to 0.
enum CfgbufEvent : BYTE {
  EV_PASS = 0,
  EV_TIMEOUT,
  EV_STORE,
  EV_CLOSE,
  EV_ACTIVITY_END,
  EV_QMV,
  EV_WEB_SET,
  EV_SLOW,
};

void event(CfgbufEvent e) { cfgbuf_event[e]++; }

bool memory_dumped = false;
// The External Interface Port's request state, kept across passes.
HASHSCAN_WKSPC extport_workspace{};
HASHSCAN_WKSPC extport_workspace2{};
BOOL extport_first_call = TRUE;
BOOL extport_first_call2 = TRUE;
WORD extport_count = 0;
WORD extport_total = 0;

// The start-up lasts until gpiport_configure returns FALSE. Until then the pass writes no QMV
// section and serves no External Interface Port requests.
void startup_done_check() {
  if (cfg_hooks.gpiport_configure()) return;
  if (cfgbuf_startup) std_printf("\ncfgbuf_startup done ");
  cfgbuf_startup = FALSE;
}

BOOL qmv_changed() {
  CfgbufSection section(&cs_qmv);
  return qmv_file_changed;
}

void web_sets_replay() {
  exec_task_priority_set(TASK_NONE, 0);
  // The copy requests are taken under cs_web_sub_dir and worked after it is left, so
  // that the copies (which take cfg_rws) never run inside it.
  std::vector<DWORD> entries;
  {
    CfgbufSection section(&cs_web_sub_dir);
    web_cfg_resetup_flag = 0;
    DWORD entry = 0;
    while (web_sub_dir_queue.start != 0xFFFF &&
           _unqueueDW(&entry, web_sub_dir_queue.start, &web_sub_dir_queue.start, &web_sub_dir_queue.end, __FILE__,
                      __LINE__))
      entries.push_back(entry);
  }
  for (const DWORD entry : entries) {
    // An entry packs three numbers: 0x00030201 is source 1, destination 2, user 3. Entries out of
    // range are skipped without a report.
    const WORD source = entry & 0xFF, destination = (entry >> 8) & 0xFF, user = static_cast<WORD>(entry >> 16);
    if (source > 8 || destination > 8 || user > 15) continue;
    event(EV_WEB_SET);
    web_write_config_file(source, destination, user);
    startup_done_check();
  }
  exec_task_priority_set(TASK_NONE, -1);
}

}  // namespace

BOOL cfgbuf_setup() {
  cfgbuf_task_no = exec_task_assign();
  // Without a task number no task is created, yet the result is TRUE as well; the failure shows in
  // the report and in cfgbuf_task_no.
  if (cfgbuf_task_no == TASK_NONE) {
    LOG_ERROR(RPT_FATAL, "");
    return TRUE;
  }
  const DWORD stack = static_cast<DWORD>(*cfg_hooks.expression_handler_stack) * *cfg_hooks.expression_complexity;
  exec_task_create(cfgbuf_task_no, cfgbuf_task, stack, 2, 0, 0, __FILE__, __LINE__);
  return TRUE;
}

void cfgbuf_task_start() {
  cfgbuf_task_thread = GetCurrentThreadId_raw();
  exec_task_priority_set(TASK_NONE, 0);
  qmxstate_retrieve();
  cfg_hooks.comm_device_setup(exec_hooks.my_interface_no(), kDebugPortPhysical, 0, 0, kDebugPortModel, 0xFFFF, "", 0,
                              TRUE);
  // The serial console on its port: nothing else brings it up, and without it the port
  // neither answers console frames nor hands over to the file transfers.
  if (cfg_hooks.QMXcona_enabled())
    cfg_hooks.comm_device_setup(exec_hooks.my_interface_no(), kConsolePortPhysical, 0, 0, kConsolePortModel, 0xFFFF, "",
                                0, TRUE);
  cfg_hooks.comm_interface_no_change();
  cfgsave_file_check();
  std_printf("\nLoading user configuration ... ");
  cfg_setup();
  cfg_hooks.gpiport_configure();
  // Must come after cfg_setup: this releases the tasks blocked in cfg_setup_wait, and they expect
  // to find the configuration loaded.
  cfg_setup_wait_end(1);
  std_printf("\nConfiguration file load done");
  char text[] = "\x04" "Configuration load complete.";
  cfg_hooks.zez_program_message(text, 5000);
  cfg_hooks.comm_post_cfg_init();
  cfg_hooks.xover_watchdog_start();
  cfg_hooks.statdev_intensity_init();
  cfg_hooks.xover_check_activate();
  watchdog_reboot_check();
  qmv_file_init();
  exec_task_priority_set(TASK_NONE, -1);
  cfg_hooks.tally_setup();
  cfgbuf_startup = TRUE;
  cfgbuf_task_time = kTaskMs;
  cfgbuf_close_timeout_elapsed = 0;
  {
    CfgbufSection section(&cs_cfgbuf);
    // Starting the countdown here makes the pass treat the load as activity, so a refresh
    // requested while loading is carried out once it runs out.
    activity_restart();
    cfgbuf_full_upload_init();
  }
  extport_workspace = HASHSCAN_WKSPC{};
  extport_workspace2 = HASHSCAN_WKSPC{};
  extport_first_call = TRUE;
  extport_first_call2 = TRUE;
  extport_count = 0;
  extport_total = 0;
}

// One round of the task: wait, then storage and countdowns, then web copies, then slow requests.
// FALSE means that changed network data asks for a reboot.
BOOL cfgbuf_task_pass() {
  event(EV_PASS);
  // A post ends the wait early, so a timeout means that nothing was posted for the whole of
  // cfgbuf_task_time.
  const bool timeout = cfgbuf_clock.wait(&cfgbuf_rdy, static_cast<DWORD>(cfgbuf_task_time)) == EXEC_RET_TIMEOUT;
  if (timeout) {
    event(EV_TIMEOUT);
    if (cfgbuf_files_delete) {
      delete_configuration_files2();
      cfgbuf_files_delete = FALSE;
    }
    if (cfgbuf_net_rules_restart) {
      cfgbuf_net_rules_modify();
      cfgbuf_net_rules_restart = FALSE;
    }
    cfg_hooks.xover_master_event(cfg_hooks.QMXcona_online() ? XME_LOCAL_CONSOLE_ONLINE : XME_IDLE);
    cfg_hooks.variable_refresh();
    qmxstate_save();
  }
  bool ended = false;
  // A pass woken by a post leaves the storage queue alone unless the console hold is on. Requests
  // therefore gather during a burst and are written when it pauses, or when too many are waiting.
  if (timeout || cfgbuf_wait) {
    while (cfgbuf_storage_execute()) {
      event(EV_STORE);
      // Each stored request restarts the ten seconds, so a run of stores shares one closing of the
      // files.
      cfgbuf_close_timeout_elapsed = kCloseMs;
      cfgbuf_clock.elapsed(&cfgbuf_close_timeout_gtick);
    }
    if (cfgbuf_close_timeout_elapsed != 0) {
      cfgbuf_close_timeout_elapsed -= cfgbuf_clock.elapsed(&cfgbuf_close_timeout_gtick);
      if (cfgbuf_close_timeout_elapsed <= 0) {
        cfgbuf_close_timeout_elapsed = 0;
        if (cfg_file_fast_save && cfg_files_close()) {
          event(EV_CLOSE);
          cfg_hooks.cpuled_event(3);
        }
      }
    }
    bool refresh_tally = false;
    {
      // Other tasks restart this countdown under the same section, so it is lowered and tested in
      // one hold.
      CfgbufSection section(&cs_cfgbuf);
      if (cfgbuf_activity_elapsed != 0) {
        // With waits of 3000 ms the countdown goes from 5000 to 2000 and then to -1000, so the
        // activity ends at the second quiet timeout.
        cfgbuf_activity_elapsed -= cfgbuf_clock.elapsed(&cfgbuf_acvitity_gtick);
        if (cfgbuf_activity_elapsed <= 0) {
          cfgbuf_activity_elapsed = 0;
          event(EV_ACTIVITY_END);
          if (flag(CFG_DBG_CFGBUF)) dbg_printf("\nCfgBuf  config activity timed out ");
          if (cfgbuf_state == CFGS_INPROGRESS) {
            qmxstate_update(QMXSTATE_CFG, CFGF_WRITTEN);
            cfgbuf_state = CFGS_DONE;
          }
          if (cfgbuf_full_upload_done()) {
            if (flag(CFG_DBG_CFGBUF)) dbg_printf("\nCfgBuf full upload done - refresh all tally ");
            refresh_tally = true;
            cfgbuf_full_upload_state = FALSE;
          }
          ended = true;
        }
      }
    }
    // True in the pass that ends the activity and in later idle ones, so network data is saved
    // only when no change is under way.
    if (cfgbuf_activity_elapsed == 0) {
      if (cfg_hooks.comtcpip_local_network_info_save() || cfg_hooks.comtcpip_local_network_info_save2())
        return FALSE;
      startup_done_check();
      cfgbuf_full_upload_reset();
    }
    if (ended) {
      if (!memory_dumped) {
        memory_dumped = true;
        dump_memory_size(FALSE);
      }
      if (cfgbuf_full_refresh_request) {
        if (flag(kDbgTlyQ)) dbg_printf("\ncfgbuf: refresh all device status ");
        cfg_hooks._tally_calc_post2(2, __FILE__, __LINE__);
        // A configuration-change post runs no trace: without these the on-air and
        // tally-area state would keep a changed or deleted signal's links until the
        // next crosspoint change.
        cfg_hooks.tally_onair_trace_request(TRUE);
        cfgbuf_full_refresh_request = FALSE;
      }
      if (refresh_tally) {
        if (flag(CFG_DBG_CFGBUF)) dbg_printf("\ncfgbuf: refresh_all_tally update queue ");
        if (flag(kDbgTlyQ)) dbg_printf("\ncfgbuf: refresh_all_tally update queue ");
        cfg_hooks.tally_evaluate_request(EXP_NULL, DEVIDX_NONE, TRUE);
      }
    } else if (cfgbuf_activity_elapsed == 0) {
      cfgbuf_full_refresh_request = FALSE;
    }
    // While a change is flagged, writing waits for the pass in which the activity ends; with no
    // flag set, the writer is called in each pass that gets here.
    if (!cfgbuf_startup && (ended || !qmv_changed())) {
      const WORD written = qmv_write_section();
      if (written == 1) event(EV_QMV);
      // A result of 1 shortens the next wait to 200 ms, so that the following section need not
      // wait the full three seconds.
      cfgbuf_task_time = written == 1 ? kTaskWriteMs : kTaskMs;
    }
  }
  if (!timeout && web_cfg_resetup_flag == 1) web_sets_replay();
  // These requests run only when the unit is quiet, and not in the pass that ended the activity,
  // which already has the refreshes to do.
  if (cfgbuf_activity_elapsed == 0 && !cfgbuf_startup && !cfgbuf_wait && !ended) {
    event(EV_SLOW);
    // TRUE means there is more to do: the post brings the next pass at once, and the workspace
    // keeps the place. Otherwise the first-call flag is set again for a new scan.
    if (cfg_hooks.ExtPortCfgRequestExecute(&extport_workspace, &extport_first_call))
      cfgbuf_post();
    else
      extport_first_call = TRUE;
    if (cfg_hooks.ExtPortCfgRequestExecute2(&extport_workspace2, &extport_first_call2, &extport_count,
                                            &extport_total)) {
      cfgbuf_post();
    } else {
      extport_first_call2 = TRUE;
      extport_count = 0;
    }
    cfg_hooks.ExtPortCfgGenericRequestExecute();
    // At most one deferred call is made in a pass; further records stay in the ring for later
    // ones.
    cfgbuf_ringbuffer_data_get();
    cfg_hooks.vidiru_wapi_user_refresh_execute();
  }
  return TRUE;
}

void cfgbuf_network_reboot() {
  // Requests still queued are written before the reboot, but no more than 101, so that a queue
  // being refilled cannot put it off without end.
  int n = 0;
  while (n < kNetworkSaveLimit && cfgbuf_storage_execute()) n++;
  if (cfgbuf_storage_queue.start != 0xFFFF) LOG_ERROR(RPT_SOFTWARE, "Unexpectedly high number of network info saves");
  LOG_ERROR(RPT_WARNING, "rebooting VIZ1000 in 30 seconds...");
  cfgbuf_clock.sleep(kRebootDelayMs);
  cfg_ipid_files_delete();
  watchdog_enabled = WDTREQ;
  watchdog_enable(TRUE);
}

// A pass that returns FALSE leaves the loop for good. If the reboot call returns, the task just
// sleeps, so that a waiting delete can still end it at exec_task_return.
DWORD cfgbuf_task(void*) {
  cfgbuf_task_start();
  for (;;) {
    if (!cfgbuf_task_pass()) break;
    if (exec_task_return(cfgbuf_task_no)) return 0;
  }
  cfgbuf_network_reboot();
  for (;;) {
    cfgbuf_clock.sleep(kTaskMs);
    if (exec_task_return(cfgbuf_task_no)) return 0;
  }
}
