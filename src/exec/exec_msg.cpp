// Task message queues: typed messages queued per task number in nodes of the
// message-node pool (queue/queuemsg.h), with expiry of a stale head, optional
// duplicate suppression against the tail, a wake flag and waits that also watch
// extra event handles.
//
// Every queue, counter, flag and arrival semaphore is guarded by msg_cs; the queue
// module's pool lock is taken inside it. The arrival semaphore counts to 1, so
// wake-ups coalesce; a receiver that leaves messages behind signals it again.
// Reports and debug lines are made after msg_cs has been left.
#include <chrono>
#include <cstring>

#include "exec/exec.h"
#include "exec/exec_internal.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "queue/queuemsg.h"

using exec_detail::Section;

namespace {

constexpr WORD kExecMessageNone = WORD_NONE;
constexpr WORD kHandleBytes = sizeof(HANDLE);
static_assert(sizeof(HANDLE) == 8, "the reply semaphore travels in the 8 bytes behind the body");

bool queue_open(const WIN32_TCB& t) { return t.message_handle != nullptr; }

// Follow-up reports of a send, made once msg_cs has been left.
struct SendNotes {
  bool uninit = false;      // the task has no queue
  bool expired = false;     // the head was dropped as stale
  bool overflow = false;    // more than the limit waiting on a normal queue
  bool overflow_info = false;  // the same on a no-duplicate queue
  bool no_node = false;     // the pool gave no node
};

void report_send_notes(const SendNotes& n, const char* cfile, int line) {
  if (n.uninit) _report_error(RPT_SOFTWARE, "Inter-task message to uninit'd task skipped", cfile, line, FALSE, FALSE);
  if (n.expired) dbg_printf("\n%s-%d: expired message dropped from queue ", extract_filename(cfile ? cfile : ""), line);
  if (n.overflow) {
    char name[81];
    exec_get_current_thread_name(name, sizeof name);
    char comment[128];
    MySnprintf(comment, sizeof comment, "ExecMsgQue overflow %s ", name);
    _report_error(RPT_SOFTWARE, comment, cfile, line, FALSE, FALSE);
  }
  if (n.overflow_info) _report_error(RPT_INFO, "", cfile, line, FALSE, FALSE);
  if (n.no_node) _report_error(RPT_SOFTWARE, "ExecMsgQue no message node, message dropped", cfile, line, FALSE, FALSE);
}

// One more message counted on the queue (msg_cs held).
void count_in(WIN32_TCB& t, SendNotes& notes) {
  ++t.message_count;
  if (t.message_count > EXEC_MESSAGE_OVERFLOW) (t.message_nodup ? notes.overflow_info : notes.overflow) = true;
}

void count_out(WIN32_TCB& t) {
  if (t.message_count > 0) --t.message_count;
}

// TRUE when the tail message has this type and, for a body, the same first bytes
// (the comparison a no-duplicate insert makes) (msg_cs held).
bool tail_matches(const WIN32_TCB& t, WORD type, const BYTE* body, WORD length) {
  if (t.message_queue.end == kExecMessageNone) return false;
  WORD tail_type = 0;
  BYTE tail_body[MESSAGE_BODY_SIZE];
  queueMSG_forward(&tail_type, tail_body, MESSAGE_BODY_SIZE, t.message_queue.end);
  if (tail_type != type) return false;
  if (!body || length == 0) return true;
  return memcmp(tail_body, body, length < MESSAGE_BODY_SIZE ? length : MESSAGE_BODY_SIZE) == 0;
}

// Links the message at the tail (msg_cs held): TRUE when the queue's tail now stands
// for it (queued, or equal to the tail of a no-duplicate queue).
bool append(WIN32_TCB& t, WORD type, const BYTE* body, WORD length, bool nodup, SendNotes& notes, const char* cfile,
            int line) {
  QUEUE_START& q = t.message_queue;
  const BOOL linked = nodup ? _queueMSG_after_nodup(type, body, length, q.end, &q.start, &q.end, cfile, line)
                            : _queueMSG_after(type, body, length, q.end, &q.start, &q.end, cfile, line);
  if (linked) {
    count_in(t, notes);
    return true;
  }
  if (nodup && tail_matches(t, type, body, length)) return true;
  // The pool is exhausted: nothing was queued, so nothing is counted either.
  notes.no_node = true;
  return false;
}

// Frees every queued message of a queue being closed (msg_cs held).
void free_queued(WIN32_TCB& t) {
  QUEUE_START& q = t.message_queue;
  while (q.start != kExecMessageNone) {
    if (!_unqueueMSG(nullptr, nullptr, 0, q.start, &q.start, &q.end, __FILE__, __LINE__)) break;
  }
  q = {kExecMessageNone, kExecMessageNone};
  t.message_count = 0;
  t.message_flag = FALSE;
}

DWORD wait_ms(LONG timeout) { return timeout == EXEC_PEND_FOREVER ? INFINITE : static_cast<DWORD>(timeout); }

// Waits on the arrival semaphore alone, or on events[0..n-1] and the arrival
// semaphore in slot n. A multiple wait may give up early without anything taken;
// it is resumed here until its own time-out has really passed. Returns the index
// taken (n for the arrival semaphore) or -1 on a time-out; -2 for a failed wait.
int wait_arrival(HANDLE arrival, DWORD ms, WORD n, HANDLE* events) {
  if (n == 0) {
    const DWORD r = _WaitForSingleObject(arrival, ms, __FILE__, __LINE__);
    if (r == WAIT_OBJECT_0) return 0;
    return r == WAIT_TIMEOUT ? -1 : -2;
  }
  events[n] = arrival;
  // The time-out is real time, whatever clock the executive's stamps run on.
  const auto start = std::chrono::steady_clock::now();
  DWORD left = ms;
  for (;;) {
    const DWORD r = _WaitForMultipleObjects(n + 1u, events, FALSE, left, __FILE__, __LINE__);
    if (r <= WAIT_OBJECT_0 + n) return static_cast<int>(r - WAIT_OBJECT_0);
    if (r != WAIT_TIMEOUT) return -2;
    if (ms == INFINITE) continue;
    // A task being deleted: the time-out came early on purpose.
    if (exec_own_task_delete_pending()) return -1;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (spent.count() >= static_cast<long long>(ms)) return -1;
    left = ms - static_cast<DWORD>(spent.count());
  }
}

// The receive loop behind the pends. keep_node: unlink the head without freeing its
// node (its number goes to *node_out).
RETURN_CODE pend_core(TASKHDL task_no, WORD* node_out, WORD* type, void* body, WORD buflen, LONG timeout,
                      LONG* elapsed, WORD event_count, HANDLE* events, bool keep_node, int slot) {
  _exec_task_report(__FILE__, __LINE__);
  const DWORD start = elapsed ? exec_timer_tick() : 0;
  const bool poll = timeout < 0;
  const DWORD ms = wait_ms(timeout);
  if (!events) event_count = 0;
  if (event_count > EXEC_MESSAGE_EVENTS_MAX) {
    REPORT_ERROR(RPT_FATAL, "");
    event_count = EXEC_MESSAGE_EVENTS_MAX;
  }

  RETURN_CODE result = RET_OK;
  bool done = false;
  for (int pass = 0; pass < EXEC_MESSAGE_PEND_PASSES && !done; ++pass) {
    HANDLE arrival = nullptr;
    {
      Section section(&msg_cs);
      if (task_no < EXEC_TASK_COUNT && queue_open(tcb[task_no])) {
        WIN32_TCB& t = tcb[task_no];
        QUEUE_START& q = t.message_queue;
        arrival = t.message_handle;
        if (q.start != kExecMessageNone) {
          const WORD head = q.start;
          const BOOL taken = keep_node ? queueMSG_unlink(type, static_cast<BYTE*>(body), buflen, head, &q.start, &q.end)
                                       : _unqueueMSG(type, static_cast<BYTE*>(body), buflen, head, &q.start, &q.end,
                                                     __FILE__, __LINE__);
          if (taken) {
            if (node_out) *node_out = head;
            count_out(t);
            result = EXEC_RET_MAILBOX_FULL;
            done = true;
          }
        }
        if (t.message_flag) {
          t.message_flag = FALSE;
          if (!done) {
            result = EXEC_RET_MAILBOX_FLAGGED;
            done = true;
          }
        }
        if (q.start != kExecMessageNone) ReleaseSemaphore(arrival, 1, nullptr);
      }
    }
    if (!arrival) {
      REPORT_ERROR(RPT_FATAL, "");
      result = EXEC_RET_MAILBOX_INVALID;
      break;
    }
    if (done) break;
    if (poll) {
      result = EXEC_RET_MAILBOX_EMPTY;
      break;
    }
    exec_detail::count_wait_event(slot);
    const int taken = wait_arrival(arrival, ms, event_count, events);
    exec_detail::count_wait_event(slot + 1);
    if (taken == -1) {
      result = EXEC_RET_TIMEOUT;
      done = true;
    } else if (taken >= 0 && taken < event_count) {
      result = static_cast<RETURN_CODE>(EXEC_RET_EVENT_0 + taken);
      done = true;
    } else if (taken < 0) {
      REPORT_ERROR(RPT_FATAL, "");
    }
  }
  if (elapsed) *elapsed = exec_detail::elapsed_between(exec_timer_tick(), exec_detail::stamp_of(start));
  return result;
}

void setup_queue(TASKHDL task_no, BOOL setup, const BOOL* nodup, const LONG* expiry) {
  if (task_no >= EXEC_TASK_COUNT) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  bool create_failed = false;
  bool close_failed = false;
  {
    Section section(&msg_cs);
    WIN32_TCB& t = tcb[task_no];
    if (setup) {
      if (!t.message_handle) {
        t.message_handle = CreateSemaphore(nullptr, 0, 1, nullptr);
        create_failed = t.message_handle == nullptr;
        if (nodup) t.message_nodup = *nodup;
      }
      if (expiry) t.message_timeout = *expiry;
    } else {
      // Messages left in a closed queue would otherwise stay linked to the number
      // and reach whoever opens a queue on it next.
      free_queued(t);
      if (t.message_handle) {
        close_failed = !CloseHandle(t.message_handle);
        t.message_handle = nullptr;
      }
      if (expiry) t.message_timeout = 0;
    }
  }
  if (create_failed) REPORT_ERROR(RPT_FATAL, "");
  if (close_failed) REPORT_ERROR(RPT_SOFTWARE, "");
}

}  // namespace

// ---- Opening and closing ----

void exec_message_setup(TASKHDL task_no, BOOL setup) { setup_queue(task_no, setup, nullptr, nullptr); }

void exec_message_setup_ex2(TASKHDL task_no, BOOL setup, BOOL nodup, LONG expiry) {
  setup_queue(task_no, setup, &nodup, &expiry);
}

void exec_message_setup_ex(TASKHDL task_no, BOOL setup, BOOL nodup) {
  exec_message_setup_ex2(task_no, setup, nodup, exec_message_expiry_time);
}

// ---- Sending ----

MEMIDX _exec_message_send(TASKHDL task_no, WORD type, const void* body, WORD length, const char* cfile, int line) {
  if (length > EXEC_MESSAGE_BODY_MAX) {
    _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
    if (length > MESSAGE_BODY_SIZE) length = MESSAGE_BODY_SIZE;
  }
  SendNotes notes;
  MEMIDX tail = kExecMessageNone;
  if (task_no >= EXEC_TASK_COUNT) {
    notes.uninit = true;
  } else {
    // The queue's existence is checked and its semaphore released under msg_cs, so a
    // concurrent close can never leave this send posting a freed (and reused) handle.
    Section section(&msg_cs);
    WIN32_TCB& t = tcb[task_no];
    if (!queue_open(t)) {
      notes.uninit = true;
    } else {
      QUEUE_START& q = t.message_queue;
      if (t.message_timeout > 0 && q.start != kExecMessageNone &&
          queueMSG_expire(nullptr, nullptr, 0, q.start, &q.start, &q.end, t.message_timeout)) {
        count_out(t);
        notes.expired = true;
      }
      if (append(t, type, static_cast<const BYTE*>(body), length, t.message_nodup != FALSE, notes, cfile, line)) {
        tail = q.end;
        ReleaseSemaphore(t.message_handle, 1, nullptr);
      }
    }
  }
  report_send_notes(notes, cfile, line);
  return tail;
}

MEMIDX exec_message_send_dword(TASKHDL task_no, WORD type, DWORD value) {
  return _exec_message_send(task_no, type, &value, sizeof value, __FILE__, __LINE__);
}

// ---- Receiving ----

RETURN_CODE exec_message_pend(TASKHDL task_no, WORD* type, void* body, WORD buflen, LONG timeout, LONG* elapsed) {
  return pend_core(task_no, nullptr, type, body, buflen, timeout, elapsed, 0, nullptr, false, 6);
}

RETURN_CODE exec_message_pend2(TASKHDL task_no, WORD* type, void* body, WORD buflen, LONG timeout, LONG* elapsed,
                               WORD event_count, HANDLE* events) {
  return pend_core(task_no, nullptr, type, body, buflen, timeout, elapsed, event_count, events, false, 6);
}

void exec_message_wake(TASKHDL task_no) {
  if (task_no >= EXEC_TASK_COUNT) return;
  Section section(&msg_cs);
  WIN32_TCB& t = tcb[task_no];
  if (!queue_open(t)) return;
  t.message_flag = TRUE;
  ReleaseSemaphore(t.message_handle, 1, nullptr);
}

RETURN_CODE exec_wait_for_message_event(TASKHDL task_no, LONG timeout, WORD event_count, HANDLE* events) {
  if (!events) event_count = 0;
  if (event_count > EXEC_MESSAGE_EVENTS_MAX) {
    REPORT_ERROR(RPT_FATAL, "");
    event_count = EXEC_MESSAGE_EVENTS_MAX;
  }
  HANDLE arrival = nullptr;
  if (task_no < EXEC_TASK_COUNT) {
    Section section(&msg_cs);
    arrival = tcb[task_no].message_handle;
  }
  if (!arrival) {
    REPORT_ERROR(RPT_FATAL, "");
    return EXEC_RET_MAILBOX_INVALID;
  }
  const DWORD ms = timeout < 0 ? 0 : wait_ms(timeout);
  const int taken = wait_arrival(arrival, ms, event_count, events);
  if (taken < 0) return EXEC_RET_TIMEOUT;
  if (taken == event_count) return EXEC_RET_MAILBOX_FULL;
  return static_cast<RETURN_CODE>(EXEC_RET_EVENT_0 + taken);
}

RETURN_CODE exec_wait_for_all_messages(TASKHDL task_no, WORD* type, void* body, WORD buflen, LONG min_time,
                                       LONG max_time, WORD event_count, HANDLE* events) {
  const auto start = std::chrono::steady_clock::now();
  const LONG most = max_time > 0 ? max_time : 0;
  for (;;) {
    const LONG spent = static_cast<LONG>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (spent >= most) break;
    const LONG left = most - spent;
    // With messages waiting, each arrival allows min_time more; an empty queue waits
    // on for the first message until max_time.
    const bool empty = exec_message_queue_empty(task_no) != FALSE;
    const LONG slice = empty || min_time <= 0 || min_time > left ? left : min_time;
    const RETURN_CODE r = exec_wait_for_message_event(task_no, slice, event_count, events);
    if (r == EXEC_RET_MAILBOX_INVALID || (r >= EXEC_RET_EVENT_0 && r <= EXEC_RET_EVENT_3)) return r;
    if (r == EXEC_RET_TIMEOUT && !exec_message_queue_empty(task_no)) break;
  }
  const RETURN_CODE taken = exec_message_pend(task_no, type, body, buflen, EXEC_PEND_POLL, nullptr);
  return taken == EXEC_RET_MAILBOX_FULL ? taken : EXEC_RET_TIMEOUT;
}

RETURN_CODE exec_message_unqueue(TASKHDL task_no, WORD* node, WORD* type, void* body, WORD buflen, LONG timeout,
                                 LONG* elapsed) {
  if (node) *node = kExecMessageNone;
  return pend_core(task_no, node, type, body, buflen, timeout, elapsed, 0, nullptr, true, 8);
}

void exec_message_requeue(TASKHDL task_no, WORD node) {
  if (task_no >= EXEC_TASK_COUNT) return;
  SendNotes notes;
  {
    Section section(&msg_cs);
    WIN32_TCB& t = tcb[task_no];
    if (!queue_open(t)) {
      notes.uninit = true;
    } else if (queueMSG_reinsert(node, &t.message_queue.start, &t.message_queue.end)) {
      count_in(t, notes);
      ReleaseSemaphore(t.message_handle, 1, nullptr);
    }
  }
  // An unqueued node that cannot go back to a closed queue returns to the pool.
  if (notes.uninit) queueMSG_release(node);
  report_send_notes(notes, __FILE__, __LINE__);
}

void exec_message_release(TASKHDL, WORD node) { queueMSG_release(node); }

RETURN_CODE exec_message_delete(TASKHDL task_no, WORD node, WORD* type, void* body, WORD buflen) {
  RETURN_CODE result = EXEC_RET_MAILBOX_INVALID;
  if (task_no < EXEC_TASK_COUNT) {
    Section section(&msg_cs);
    WIN32_TCB& t = tcb[task_no];
    if (queue_open(t)) {
      result = EXEC_RET_MAILBOX_EMPTY;
      QUEUE_START& q = t.message_queue;
      // The walk stops at the end of the chain; the step bound guards a looping one.
      DWORD steps = 0;
      for (WORD at = q.start; at != kExecMessageNone && steps <= t.message_count; ++steps) {
        if (at == node) {
          if (_unqueueMSG(type, static_cast<BYTE*>(body), buflen, node, &q.start, &q.end, __FILE__, __LINE__)) {
            count_out(t);
            result = EXEC_RET_MAILBOX_FULL;
          }
          break;
        }
        at = queueMSG_forward(nullptr, nullptr, 0, at);
      }
    }
  }
  if (result == EXEC_RET_MAILBOX_INVALID) REPORT_ERROR(RPT_FATAL, "");
  return result;
}

BOOL exec_message_queue_empty(TASKHDL task_no) {
  if (task_no >= EXEC_TASK_COUNT) return TRUE;
  Section section(&msg_cs);
  return tcb[task_no].message_queue.start == kExecMessageNone ? TRUE : FALSE;
}

// ---- Send and wait for the answer ----

RETURN_CODE exec_message_send_and_wait(TASKHDL task_no, WORD type, void* body, WORD length, WORD buflen) {
  // The reply handle is written behind the body: the caller's buffer must hold it,
  // and the whole must fit a message.
  if (!body || buflen < static_cast<DWORD>(length) + kHandleBytes ||
      static_cast<DWORD>(length) + kHandleBytes > EXEC_MESSAGE_BODY_MAX) {
    REPORT_ERROR(RPT_FATAL, "");
    return RET_NEM;
  }
  HANDLE reply = CreateSemaphore(nullptr, 0, 1, nullptr);
  if (!reply) {
    REPORT_ERROR(RPT_FATAL, "");
    return RET_NEM;
  }
  BYTE* bytes = static_cast<BYTE*>(body);
  memcpy(bytes + length, &reply, kHandleBytes);
  const WORD total = static_cast<WORD>(length + kHandleBytes);

  SendNotes notes;
  bool sent = false;
  if (task_no >= EXEC_TASK_COUNT) {
    notes.uninit = true;
  } else {
    Section section(&msg_cs);
    WIN32_TCB& t = tcb[task_no];
    if (!queue_open(t)) {
      notes.uninit = true;
    } else {
      sent = append(t, type, bytes, total, false, notes, __FILE__, __LINE__);
      if (sent) ReleaseSemaphore(t.message_handle, 1, nullptr);
    }
  }
  report_send_notes(notes, __FILE__, __LINE__);
  if (!sent) {
    // Nobody will answer a message that was never queued: do not wait for it.
    CloseHandle(reply);
    return notes.uninit ? EXEC_RET_MAILBOX_INVALID : RET_NEM;
  }
  exec_detail::count_wait_event(4);
  _WaitForSingleObject(reply, INFINITE, __FILE__, __LINE__);
  exec_detail::count_wait_event(5);
  CloseHandle(reply);
  return RET_OK;
}

void exec_message_return(TASKHDL, const void* body, WORD received) {
  if (!body || received < kHandleBytes) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  HANDLE reply = nullptr;
  memcpy(&reply, static_cast<const BYTE*>(body) + received - kHandleBytes, kHandleBytes);
  ReleaseSemaphore(reply, 1, nullptr);
}
