// Timer variables (see tvar.h).
#include "tally/tvar.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "exec/exec.h"
#include "exec/rws.h"
#include "exec/thread.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queue.h"
#include "statdev/statdev_dispatch.h"
#include "tally/variable.h"

namespace {

// Counts down timers kept in variables and asks for a new evaluation of the display that last
// wrote a timer when it runs out. tvar_write puts a variable on the running queue and posts to the
// mailbox; the task wakes on that post or on a timeout, runs tvar_timer_pass and sleeps for the
// shortest time left. During a pass the timers sit on a separate pass list, while newly started
// ones gather on the queue. Both lists and the cursor are guarded by rws_tvar, which is taken
// before the variable and queue locks.
constexpr LONG kNoWait = 0x7FFFFFFF;
constexpr DWORD kIdleWait = 15000;
constexpr const char* kTimerName = "*T";

RW_SEMAPHORE rws_tvar;
MAILBOX tvar_timer_rdy;
QUEUE_START tvar_queue = {WORD_NONE, WORD_NONE};
// The list the task walks in its current pass, and the node it visits next; guarded
// by rws_tvar so that a deletion can take a timer out of it.
QUEUE_START tvar_pass_list = {WORD_NONE, WORD_NONE};
WORD tvar_pass_cursor = WORD_NONE;
TASKHDL tvar_task_no = TASK_NONE;
DWORD tvar_thread_id = 0;
std::once_flag setup_once;

// Runs once, whoever comes first: TvarLock calls it too, so a timer may be written or deleted
// before tvar_init without meeting a lock or mailbox that is not set up.
void tvar_setup() {
  std::call_once(setup_once, [] {
    rws_init(&rws_tvar, "rws_tvar", 116);
    exec_mailbox_setup(&tvar_timer_rdy);
    exec_mailbox_set_name(&tvar_timer_rdy, "tvar_timer_rdy");
  });
}

DWORD now_ms() { return exec_timer_tick(); }

// The decimal value of a text: blanks skipped, an optional sign, the digits after it.
LONG number_of(const char* text) { return static_cast<LONG>(strtol(text, nullptr, 10)); }

// Stricter than number_of: an empty text, a sign or a blank makes it fail, so "-5" and " 12" are
// stored as text and start no countdown.
bool all_digits(const char* text) {
  if (*text == '\0') return false;
  for (const char* p = text; *p; ++p)
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

void trace_write(const char* what, SDVIDX index, MEMIDX varidx, HASH_HDL handle, const char* value, LONG timer) {
  if (!debug_flag[0]) return;
  dbg_printf("\n%-10s sdvidx %x varidx %02d gtick %ld handle %02d value %-5s timer %05d ", "tvar_write",
             static_cast<unsigned>(index), varidx, static_cast<long>(exec_time_stamp()), handle, value,
             static_cast<int>(timer));
  dbg_printf("%s", what);
}

}  // namespace

TvarLock::TvarLock() {
  tvar_setup();
  rws_lockw(&rws_tvar);
}
TvarLock::~TvarLock() { rws_unlockw(&rws_tvar); }

BOOL tvar_init() {
  tvar_setup();
  {
    TvarLock hold;
    tvar_queue = {WORD_NONE, WORD_NONE};
  }
  tvar_task_no = exec_task_assign();
  if (tvar_task_no == TASK_NONE) return FALSE;
  exec_task_create(tvar_task_no, tvar_timer_task, 4000, 1, 0, 0, __FILE__, __LINE__);
  return TRUE;
}

WORD tvar_string_write(HASH_HDL handle, const char* value) { return set_variable(handle, 0, kTimerName, value); }

WORD tvar_read(HASH_HDL handle, char* value, WORD length) {
  // A length of 0 must stop here, since length - 1 cast to WORD would become 65535.
  if (length == 0) return 0;
  return get_variable(handle, 0, kTimerName, value, static_cast<WORD>(length - 1));
}

void tvar_write(HASH_HDL handle, const char* value, UNIT_TYPE display_type, WORD display_model, WORD pport,
                WORD port_idx, SDVIDX display_index) {
  if (!all_digits(value)) {
    // Only numbers start, restart or stop a countdown; any other text is kept as it is.
    tvar_string_write(handle, value);
    return;
  }
  MEMIDX index = WORD_NONE;
  if (get_variable_index(handle, 0, kTimerName, &index) == RETVAL_FAIL) return;
  TvarLock timers;
  variable_lock();
  VAR* var = variable_record(index);
  // Must be read before set_variable_by_index replaces the value. While a timer runs the value
  // keeps the number last written, not the time left, so this tells a repeated write from a new
  // one.
  const LONG old = number_of(var->value);
  set_variable_by_index(index, value, 0);
  const LONG n = number_of(value);
  const char* what;
  if (var->tvar_loc != WORD_NONE) {
    // Writing "5000" again to a timer started with 5000 lets it run on, while "3000" restarts it
    // at 3000. A display that rewrites the same value at each evaluation thus does not hold its
    // own timer back.
    if (n != 0 && n != old) {
      var->timer = n;
      var->timer_stamp = static_cast<LONG>(now_ms());
      what = "(new) ";
    } else if (n == 0) {
      // The timer stays on its list with no time left. The next pass takes it off and requests the
      // evaluation, just as for one that ran out.
      var->timer = 0;
      what = "(zero) ";
    } else {
      what = "(unchanged) ";
    }
  } else if (n != 0) {
    queue_lockw();
    if (_queue_after(index, tvar_queue.end, &tvar_queue.start, &tvar_queue.end, __FILE__, __LINE__)) {
      // The new node is the queue's end once it is added. tvar_loc holds this node, not a variable
      // index, and WORD_NONE there means that the timer is not running.
      var->tvar_loc = tvar_queue.end;
      var->timer = n;
      var->timer_stamp = static_cast<LONG>(now_ms());
    }
    queue_unlockw();
    what = "(!running) ";
  } else {
    what = "";
  }
  trace_write(what, display_index, index, handle, value, var->timer);
  var->display_type = display_type;
  var->display_model = display_model;
  var->pport = pport;
  var->port_idx = port_idx;
  var->display_index = display_index;
  MAILBOX_DATA post{};
  // Wakes the task even if it sleeps for a longer timer, so that the wait is worked out again with
  // this one. The task cannot look at the timer until TvarLock is released, by which time the
  // display fields above are complete.
  exec_mailbox_post(post, &tvar_timer_rdy);
  variable_unlock();
}

void tvar_delete(MEMIDX qindex) {
  if (qindex == WORD_NONE) return;
  TvarLock timers;
  queue_lockw();
  // The node is on the list of a pass in progress or on the queue of running timers.
  bool on_pass = false;
  for (WORD node = tvar_pass_list.start; node != WORD_NONE; node = queue_forward(nullptr, node)) {
    if (node == qindex) {
      on_pass = true;
      break;
    }
  }
  WORD varidx = WORD_NONE;
  bool removed = false;
  if (on_pass) {
    // The cursor has to leave the node before it is unqueued, or the pass would go on from a node
    // that is no longer on its list.
    if (tvar_pass_cursor == qindex) tvar_pass_cursor = queue_forward(nullptr, qindex);
    removed = _unqueue(&varidx, qindex, &tvar_pass_list.start, &tvar_pass_list.end, __FILE__, __LINE__);
  } else if (tvar_queue.start != WORD_NONE) {
    removed = _unqueue(&varidx, qindex, &tvar_queue.start, &tvar_queue.end, __FILE__, __LINE__);
  }
  // The queue lock is released before the variable lock is taken. tvar_write takes them in the
  // opposite order, variable first, so holding both here would reverse that order.
  queue_unlockw();
  if (removed && varidx != WORD_NONE) {
    variable_lock();
    variable_record(varidx)->tvar_loc = WORD_NONE;
    variable_unlock();
  }
}

WORD tvar_running_count() {
  TvarLock timers;
  WORD n = 0;
  // During a pass the running timers are spread over both lists, so both are counted.
  for (const QUEUE_START* q : {&tvar_queue, &tvar_pass_list})
    for (WORD node = q->start; node != WORD_NONE; node = queue_forward(nullptr, node)) ++n;
  return n;
}

// Returns the shortest time left among the timers it visited, or kNoWait if none is still running.
// The locks are dropped between two timers, so writes and deletions can come in during a pass;
// that is why the position is kept in the shared cursor and not in a local.
LONG tvar_timer_pass() {
  {
    TvarLock timers;
    queue_lockw();
    tvar_pass_list = tvar_queue;
    tvar_queue = {WORD_NONE, WORD_NONE};
    tvar_pass_cursor = tvar_pass_list.start;
    queue_unlockw();
  }
  LONG wait = kNoWait;
  for (;;) {
    bool expired = false;
    UNIT_TYPE type = EXP_NULL;
    int model = 0;
    WORD pport = 0;
    WORD port_idx = 0;
    SDVIDX display = 0;
    WORD varidx = WORD_NONE;
    {
      TvarLock timers;
      const WORD node = tvar_pass_cursor;
      if (node == WORD_NONE) break;
      const WORD next = queue_forward(&varidx, node);
      // A node that is its own successor would keep the pass on the same timer for ever, so the
      // error is logged and the pass ends.
      if (next == node) {
        LOG_ERROR(RPT_FATAL, "");
        tvar_pass_cursor = WORD_NONE;
        break;
      }
      tvar_pass_cursor = next;
      variable_lock();
      VAR* var = variable_record(varidx);
      const LONG now = static_cast<LONG>(now_ms());
      const LONG elapsed = now - var->timer_stamp;
      var->timer_stamp = now;
      if (var->timer < 0) {
        var->timer = 0;
      } else if (var->timer > 0) {
        // Only the time since the last stamp is taken off, and the stamp has just been moved to
        // now. With 5000 left and 1200 elapsed, 3800 remain; with 6000 elapsed the result is 0,
        // not a negative number, and the timer ends below.
        var->timer = var->timer > elapsed ? var->timer - elapsed : 0;
        if (debug_flag[0]) dbg_printf("(dnct) ");
      }
      if (var->timer > 0) {
        if (var->timer < wait) wait = var->timer;
        if (debug_flag[0]) dbg_printf("(min_t=%d) ", static_cast<int>(wait));
      } else {
        if (debug_flag[0]) dbg_printf("(done) ");
        _unqueue(nullptr, node, &tvar_pass_list.start, &tvar_pass_list.end, __FILE__, __LINE__);
        var->tvar_loc = WORD_NONE;
        set_variable_by_index(varidx, "0", 0);
        expired = true;
        // The display's data is copied out because the evaluation request is made after both locks
        // are released, when the variable may already be written again.
        type = var->display_type;
        model = var->display_model;
        pport = var->pport;
        port_idx = var->port_idx;
        display = var->display_index;
      }
      variable_unlock();
    }
    if (expired) {
      if (debug_flag[0] && (debug_output_verbosity & 0x01))
        dbg_printf("\nTvar: varidx=%d dt=%d mod=%d ppt=%d idx=0x%x ", varidx, type, model, pport,
                   static_cast<unsigned>(display));
      _statdev_evaluation_request(type, static_cast<SDTYPE>(model), pport, port_idx, display, __FILE__, __LINE__);
    }
  }
  {
    TvarLock timers;
    queue_lockw();
    if (tvar_pass_list.start != WORD_NONE) {
      // Timers started during the pass are on tvar_queue by now, so the survivors are appended
      // behind them instead of replacing the queue.
      if (tvar_queue.start == WORD_NONE) tvar_queue = tvar_pass_list;
      else queue_append_after(tvar_queue.end, tvar_pass_list.start, &tvar_queue.start, &tvar_queue.end,
                              &tvar_pass_list.start, &tvar_pass_list.end);
    }
    tvar_pass_list = {WORD_NONE, WORD_NONE};
    tvar_pass_cursor = WORD_NONE;
    queue_unlockw();
  }
  if (debug_flag[0]) dbg_printf("\n%-10s gtick %ld tvarT=%d ", "TvarLoopX", static_cast<long>(exec_time_stamp()),
                                static_cast<int>(wait));
  return wait;
}

DWORD tvar_timer_task(void*) {
  tvar_thread_id = GetCurrentThreadId();
  LONG wait = kNoWait;
  do {
    const DWORD began = now_ms();
    const DWORD timeout = wait == kNoWait ? kIdleWait : static_cast<DWORD>(wait > 0 ? wait : 1);
    MAILBOX_DATA data{};
    const RETURN_CODE rc = exec_mailbox_pend(&data, &tvar_timer_rdy, timeout);
    if (debug_flag[0])
      dbg_printf(rc == EXEC_RET_TIMEOUT ? "\n%-10s pend_time %ld (tout) tvart %ld "
                                        : "\n%-10s pend_time %ld (post) tvart %ld ",
                 "tvar_task", static_cast<long>(now_ms() - began), static_cast<long>(wait));
    // A pass follows a timeout and a post alike, since either can change which timer ends next.
    wait = tvar_timer_pass();
  } while (!exec_task_return(tvar_task_no));
  return 0;
}
