// Executive tasks: the task table, the free list of task numbers, task creation
// (held back during start-up, started at once afterwards), the stop protocol and
// the executive's two start-up stages.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "exec/exec.h"
#include "exec/etslink.h"
#include "exec/exec_internal.h"
#include "exec/exec_standins.h"
#include "exec/thread.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"

using exec_detail::Section;

WIN32_TCB tcb[EXEC_TASK_COUNT];
EXEC_TASK_CREATE_STATE exec_task_create_state = ETC_IDLE;
DWORD main_task_thread = 0;
CRITICAL_SECTION exec_cs = nullptr;
CRITICAL_SECTION msg_cs = nullptr;
CRITICAL_SECTION cs_alloc = nullptr;
DWORD exec_task_exit_timeout = EXEC_TASK_EXIT_TIMEOUT;

namespace {

constexpr WORD kNoLink = 256;           // end of the deferred queue, no task
constexpr unsigned kSuspended = 4;      // the platform's suspended-creation flag
constexpr DWORD kImmediateStackMin = 10000;
constexpr DWORD kDeferredStackMin = 16384;
constexpr int kImmediateNameMax = 80;
constexpr int kDeferredNameMax = 100;
constexpr int kRegisterNameMax = 200;

// A thread the layer handed back although the system refused it carries this
// identifier (its thread never ran).
const pthread_t kNeverRan = static_cast<pthread_t>(~0ul);

HANDLE started_or_null(HANDLE h) {
  if (!h) return nullptr;
  if (pthread_equal(get_handle_info(h)->pthread_id, kNeverRan)) {
    CloseHandle(h);
    return nullptr;
  }
  return h;
}

HANDLE system_begin(unsigned stack_size, THREAD_START_ROUTINE start, void* arg, unsigned initflag, const char* cfile,
                    int line) {
  return started_or_null(__beginthreadex(nullptr, stack_size, start, arg, initflag, nullptr, cfile, line));
}

HANDLE system_begin_core(int core, unsigned stack_size, THREAD_START_ROUTINE start, void* arg, unsigned initflag,
                         const char* cfile, int line) {
  return started_or_null(__beginthreadcore(core, nullptr, stack_size, start, arg, initflag, nullptr, cfile, line));
}

void hook_nothing() {}
BOOL hook_false() { return FALSE; }

// ---- Free list and assignment bitmap (exec_cs) ----

WORD tasknofreelist[EXEC_TASK_COUNT];
WORD tasknotop = 0;
BYTE exec_task_handle_register[EXEC_TASK_COUNT / 8];

bool assigned(TASKHDL n) { return (exec_task_handle_register[n / 8] & (1u << (n % 8))) != 0; }
void mark_assigned(TASKHDL n, bool on) {
  const BYTE bit = static_cast<BYTE>(1u << (n % 8));
  exec_task_handle_register[n / 8] =
      static_cast<BYTE>(on ? exec_task_handle_register[n / 8] | bit : exec_task_handle_register[n / 8] & ~bit);
}

// Pops the next free number (exec_cs held). TASK_NONE when none is left.
TASKHDL pop_number() {
  if (tasknotop == 0) return TASK_NONE;
  const TASKHDL n = tasknofreelist[--tasknotop];
  if (assigned(n)) REPORT_ERROR(RPT_FATAL, "");
  mark_assigned(n, true);
  return n;
}

// Gives a number back (exec_cs held). A number that is not assigned is a broken
// invariant: it is reported and not pushed, because pushing it a second time would
// later hand the same number to two owners.
void push_number(TASKHDL n) {
  if (!assigned(n)) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  mark_assigned(n, false);
  if (tasknotop < EXEC_TASK_COUNT) tasknofreelist[tasknotop++] = n;
}

// Fresh stop permit (one count) and exit signal (zero) for a block.
void fresh_semaphores(WIN32_TCB& t) {
  if (t.taskwait) CloseHandle(t.taskwait);
  if (t.wait) CloseHandle(t.wait);
  t.wait = CreateSemaphore(nullptr, 0, 1, nullptr);
  if (!t.wait || !ReleaseSemaphore(t.wait, 1, nullptr)) REPORT_ERROR(RPT_FATAL, "");
  t.taskwait = CreateSemaphore(nullptr, 0, 1, nullptr);
  if (!t.taskwait) REPORT_ERROR(RPT_FATAL, "");
}

// ---- Starting a task's thread ----

// Hand-over from the creator to the new thread. The thread does not run the task's
// entry before the creator has stored its handle in the block, enrolled and named
// it: otherwise a task that ends at once would find no handle to close, and the
// creator would then store the handle of a thread that has already gone.
struct TaskStart {
  EXEC_TASK_ENTRY entry;
  void* user_ptr;
  TASKHDL task_no;
  std::atomic<bool> ready{false};
  std::atomic<int> owners{2};  // creator and thread; the last one frees the record

  void drop() {
    if (owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

// The task number the calling thread runs (TASK_NONE on a thread that is no task).
thread_local TASKHDL own_task_no = TASK_NONE;

// Set while a delete waits for the task of that number to end: the task's timed waits
// end then (see exec_task_delete_pending).
std::atomic<bool> delete_pending[EXEC_TASK_COUNT];

void* task_trampoline(void* arg) {
  auto* start = static_cast<TaskStart*>(arg);
  start->ready.wait(false, std::memory_order_acquire);
  const EXEC_TASK_ENTRY entry = start->entry;
  void* const user_ptr = start->user_ptr;
  own_task_no = start->task_no;
  start->drop();
  entry(user_ptr);
  return nullptr;
}

void open_gate(TaskStart* start) {
  start->ready.store(true, std::memory_order_release);
  start->ready.notify_one();
  start->drop();
}

// Names the thread "%s-%d-%d-%d" (file name after its last "/", line, info as an
// unsigned 16-bit number, handle number), at most `limit` characters.
void name_task_thread(HANDLE h, const char* cfile, int line, WORD info, int limit) {
  if (!cfile || !*cfile) return;
  const char* slash = strrchr(cfile, '/');
  const char* file = slash ? slash + 1 : cfile;
  char name[256];
  snprintf(name, sizeof name, "%s-%d-%u-%u", file, line, static_cast<unsigned>(info),
           static_cast<unsigned>(win32_handle_no(h)));
  if (limit < static_cast<int>(sizeof name)) name[limit] = '\0';
  EtsSetDebugName(h, name);
}

// Start order of the task threads (exec_task_start_seq).
std::atomic<DWORD> task_start_counter{0};

// Everything after a successful thread creation: handle, enrolment, priority,
// running flag, exemption, name, then the thread may run.
void task_started(TASKHDL task_no, HANDLE h, TaskStart* start, int winpri, BOOL dbgtask, const char* cfile, int line,
                  WORD info, int name_limit, bool raw_priority_line) {
  WIN32_TCB& t = tcb[task_no];
  delete_pending[task_no].store(false, std::memory_order_release);
  std::atomic_ref<DWORD>(t.start_seq).store(++task_start_counter, std::memory_order_release);
  std::atomic_ref<HANDLE>(t.handle).store(h, std::memory_order_release);
  if (dbgtask) _exec_task_report_setup(h, cfile, line);
  if (!exec_thread_ops.set_priority(h, winpri)) {
    if (raw_priority_line)
      dbg_printf_raw("\nGetLastError %ld %d", static_cast<long>(GetLastError()), winpri);
    else
      dbg_printf("\nGetLastError %ld %d", static_cast<long>(GetLastError()), winpri);
  }
  t.running = TRUE;
  if (!t.check_allowed) _exec_task_report_except(h, cfile, line);
  name_task_thread(h, cfile, line, info, name_limit);
  open_gate(start);
}

// ---- Deferred start requests (main thread only, so no lock) ----

struct THREAD_OBJECT {
  DWORD stack_size;
  WORD task_no;
  WORD info;
  BOOL dbgtask;
  int winpri;
  EXEC_TASK_ENTRY start_address;
  void* user_ptr;
  const char* cfile;
  int line;
  WORD prev;
  WORD next;
};

THREAD_OBJECT exec_task_create_array[EXEC_TASK_COUNT];
struct {
  WORD start;
  WORD end;
} exec_task_create_queue = {kNoLink, kNoLink};

bool request_queued(WORD n) { return exec_task_create_queue.start == n || exec_task_create_array[n].prev != kNoLink; }

void request_append(WORD n) {
  THREAD_OBJECT& o = exec_task_create_array[n];
  o.next = kNoLink;
  o.prev = exec_task_create_queue.end;
  if (exec_task_create_queue.end == kNoLink)
    exec_task_create_queue.start = n;
  else
    exec_task_create_array[exec_task_create_queue.end].next = n;
  exec_task_create_queue.end = n;
}

WORD request_pop_head() {
  const WORD n = exec_task_create_queue.start;
  if (n == kNoLink) return kNoLink;
  if (n >= EXEC_TASK_COUNT) {
    REPORT_ERROR(RPT_FATAL, "");
    exec_task_create_queue = {kNoLink, kNoLink};
    return kNoLink;
  }
  THREAD_OBJECT& o = exec_task_create_array[n];
  exec_task_create_queue.start = o.next;
  if (o.next == kNoLink)
    exec_task_create_queue.end = kNoLink;
  else
    exec_task_create_array[o.next].prev = kNoLink;
  o.next = o.prev = kNoLink;
  return n;
}

bool map_priority(int priority, int* winpri) {
  static constexpr int kMap[4] = {2, 0, -2, 3};
  if (priority < 0 || priority > 3) return false;
  *winpri = kMap[priority];
  return true;
}

bool on_main_thread() { return main_task_thread != 0 && exec_detail::current_thread_id() == main_task_thread; }

}  // namespace

EXEC_THREAD_OPS exec_thread_ops = {
    .begin = system_begin,
    .begin_core = system_begin_core,
    .set_priority = SetThreadPriority,
};
const EXEC_THREAD_OPS exec_thread_ops_system = {
    .begin = system_begin,
    .begin_core = system_begin_core,
    .set_priority = SetThreadPriority,
};

const EXEC_HOOKS exec_hooks_default = {
    .install_clk = hook_nothing,
    .remove_clk = hook_nothing,
    .cpu_crash_test_init = hook_nothing,
    .cfg_setup_wait = hook_nothing,
    .gpiport_setup_wait_in_progress = hook_false,
    .thread_page_shown = hook_false,
    .rmtlog_data = exec_standin::rmtlog_data,
    .remterm_lock = exec_standin::remterm_lock,
    .remterm_unlock = exec_standin::remterm_unlock,
    .remterm_putc = exec_standin::remterm_putc,
    .remterm_clear_screen = exec_standin::remterm_clear_screen,
    .remterm_kbhit = exec_standin::remterm_kbhit,
    .remterm_getch = exec_standin::remterm_getch,
    .remterm_key_trusted = exec_standin::remterm_key_trusted,
    .wapi_debug_buffer_put = exec_standin::wapi_debug_buffer_put,
    .webterm_kbhit = exec_standin::webterm_kbhit,
    .webterm_getch = exec_standin::webterm_getch,
    .display_page_init = exec_standin::display_page_init,
    .dump_router_input_names = exec_standin::dump_router_input_names,
    .dump_router_output_names = exec_standin::dump_router_output_names,
    .dump_signal_array2 = exec_standin::dump_signal_array2,
    .xover_qmx_a_or_b_text = exec_standin::xover_qmx_a_or_b_text,
    .xover_qmx_active_text = exec_standin::xover_qmx_active_text,
    .glbvar_printf = exec_standin::glbvar_printf,
    .variable_lock = exec_standin::variable_lock,
    .variable_unlock = exec_standin::variable_unlock,
    ._vidiru_get_local_IPDW = exec_standin::_vidiru_get_local_IPDW,
    .comtcpip_network_device = exec_standin::comtcpip_network_device_get,
    .my_interface_no = exec_standin::my_interface_no_get,
    .watchdog_reboot_status = exec_standin::watchdog_reboot_status,
};
EXEC_HOOKS exec_hooks = exec_hooks_default;

// ---- Executive stages ----

void exec_get_monitor_version() {}

void exec_task_thread_init() {
  for (THREAD_OBJECT& o : exec_task_create_array) o.prev = o.next = kNoLink;
  exec_task_create_queue = {kNoLink, kNoLink};
  exec_task_create_state = ETC_IDLE;
}

void exec_init1() {
  // The read-write semaphores' own mutex is ready from program load (exec/rws.h).
  if (!msg_cs) {
    InitializeCriticalSection(&msg_cs, 160);
    EtsSetCritSecDebugName(&msg_cs, "msg_cs");
  }
  if (!exec_cs) {
    InitializeCriticalSection(&exec_cs, 161);
    EtsSetCritSecDebugName(&exec_cs, "exec_cs");
  }
  if (!cs_alloc) {
    InitializeCriticalSection(&cs_alloc, 192);
    EtsSetCritSecDebugName(&cs_alloc, "cs_alloc");
  }
  exec_task_thread_init();
}

void exec_init2() {
  exec_get_monitor_version();
  exec_hooks.install_clk();
  {
    Section section(&exec_cs);
    for (WORD i = 0; i < EXEC_TASK_COUNT; ++i) tasknofreelist[i] = static_cast<WORD>(EXEC_TASK_COUNT - 1 - i);
    tasknotop = EXEC_TASK_COUNT;
    memset(exec_task_handle_register, 0, sizeof exec_task_handle_register);
  }
  {
    Section section(&msg_cs);
    for (WIN32_TCB& t : tcb) {
    fresh_semaphores(t);
    if (t.message_handle) CloseHandle(t.message_handle);
    t.message_handle = nullptr;
    t.message_queue = {WORD_NONE, WORD_NONE};
    t.message_count = 0;
    t.message_nodup = FALSE;
    t.message_flag = FALSE;
    t.abort = FALSE;
    t.start_seq = 0;
    t.protect = FALSE;
    t.handle = nullptr;
    t.running = FALSE;
    t.run_count = 0;
    t.message_timeout = 0;
    t.enable = TRUE;
    t.check_allowed = TRUE;
    }
  }
  exec_task_report_init();
  exec_hooks.cpu_crash_test_init();
}

void exec_uninit() { exec_hooks.remove_clk(); }

// ---- Task numbers ----

TASKHDL exec_task_assign() {
  TASKHDL n;
  {
    Section section(&exec_cs);
    n = pop_number();
    if (n != TASK_NONE) fresh_semaphores(tcb[n]);
  }
  if (n == TASK_NONE) REPORT_ERROR(RPT_FATAL, "Too many tasks");
  return n;
}

void exec_task_unassign(TASKHDL task_no) {
  if (task_no >= EXEC_TASK_COUNT) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  {
    Section section(&exec_cs);
    push_number(task_no);
  }
  exec_task_report_remove(tcb[task_no].handle);
}

TASKHDL exec_task_register(HANDLE thread, const char* cfile, int line, WORD info) {
  TASKHDL n;
  {
    Section section(&exec_cs);
    n = pop_number();
    if (n != TASK_NONE) std::atomic_ref<HANDLE>(tcb[n].handle).store(thread, std::memory_order_release);
  }
  if (n == TASK_NONE) {
    REPORT_ERROR(RPT_FATAL, "Too many tasks");
    return n;
  }
  _exec_task_report_setup(thread, cfile, line);
  char name[kRegisterNameMax + 1];
  snprintf(name, sizeof name, "%s-%d-%d", extract_filename(cfile ? cfile : ""), line, static_cast<int>(info));
  EtsSetDebugName(thread, name);
  return n;
}

void exec_task_unregister(HANDLE thread) {
  if (!thread) return;
  TASKHDL found = TASK_NONE;
  {
    Section section(&exec_cs);
    for (TASKHDL n = 0; n < EXEC_TASK_COUNT; ++n) {
      if (tcb[n].handle == thread) {
        found = n;
        break;
      }
    }
    if (found == TASK_NONE) return;
    push_number(found);
    std::atomic_ref<HANDLE>(tcb[found].handle).store(nullptr, std::memory_order_release);
  }
  exec_task_report_remove(thread);
}

// ---- Creation ----

RETURN_CODE exec_task_create_ex2(TASKHDL task_no, EXEC_TASK_ENTRY entry, DWORD stack_size, int core, int, int priority,
                                 WORD status, DWORD, void* user_ptr, WORD info, BOOL dbgtask, BOOL immediate,
                                 const char* cfile, int line) {
  if (task_no >= EXEC_TASK_COUNT) {
    _report_error(RPT_FATAL, "exec_task_create", cfile, line, FALSE, FALSE);
    return EXEC_RET_INVALID_TASK_NUM;
  }
  int winpri = 0;
  if (!map_priority(priority, &winpri)) {
    _report_error(RPT_FATAL, "exec_task_create", cfile, line, FALSE, FALSE);
    return EXEC_RET_INVALID_PRIORITY;
  }
  const unsigned initflag = status ? kSuspended : 0;

  if (!immediate && exec_task_create_state != ETC_DONE && on_main_thread()) {
    THREAD_OBJECT& o = exec_task_create_array[task_no];
    const bool queued = request_queued(task_no);
    o.stack_size = stack_size;
    o.task_no = task_no;
    o.info = info;
    o.dbgtask = dbgtask;
    o.winpri = winpri;
    o.start_address = entry;
    o.user_ptr = user_ptr;
    o.cfile = cfile;
    o.line = line;
    // A number has one request at most: a repeated request replaces the first in place.
    if (!queued) request_append(task_no);
    if (debug_flag[107])
      dbg_printf_raw("\ntask %d %s-%d queued ", static_cast<int>(task_no), extract_filename(cfile ? cfile : ""), line);
    return RET_OK;
  }

  if (stack_size < kImmediateStackMin) stack_size = kImmediateStackMin;
  auto* start = new TaskStart{entry, user_ptr, task_no};
  HANDLE h = core < 0 ? exec_thread_ops.begin(stack_size, task_trampoline, start, initflag, cfile, line)
                      : exec_thread_ops.begin_core(core, stack_size, task_trampoline, start, initflag, cfile, line);
  if (!h) {
    delete start;
    tcb[task_no].running = FALSE;
    if (core < 0)
      dbg_printf("\nGetLastError %ld %s %d", static_cast<long>(GetLastError()), cfile ? cfile : "", line);
    else
      dbg_printf("\nGetLastError %ld %s  %d", static_cast<long>(GetLastError()), cfile ? cfile : "", line);
    return RET_NOR;
  }
  task_started(task_no, h, start, winpri, dbgtask, cfile, line, info, kImmediateNameMax, false);
  return RET_OK;
}

RETURN_CODE exec_task_create(TASKHDL task_no, EXEC_TASK_ENTRY entry, DWORD stack_size, int priority, WORD status,
                             DWORD timer_period, const char* cfile, int line) {
  return exec_task_create_ex2(task_no, entry, stack_size, -1, 0, priority, status, timer_period, nullptr, 0xFFFF, TRUE,
                              FALSE, cfile, line);
}

RETURN_CODE exec_task_create2(TASKHDL task_no, EXEC_TASK_ENTRY entry, DWORD stack_size, int priority, WORD status,
                              DWORD timer_period, BOOL dbgtask, const char* cfile, int line) {
  return exec_task_create_ex2(task_no, entry, stack_size, -1, 0, priority, status, timer_period, nullptr, 0xFFFF,
                              dbgtask, FALSE, cfile, line);
}

RETURN_CODE exec_task_create_ex(TASKHDL task_no, EXEC_TASK_ENTRY entry, DWORD stack_size, int priority, WORD status,
                                DWORD timer_period, void* user_ptr, WORD info, BOOL dbgtask, const char* cfile,
                                int line) {
  return exec_task_create_ex2(task_no, entry, stack_size, -1, 0, priority, status, timer_period, user_ptr, info,
                              dbgtask, FALSE, cfile, line);
}

RETURN_CODE exec_task_create_use_core(TASKHDL task_no, EXEC_TASK_ENTRY entry, DWORD stack_size, int core, int policy,
                                      int priority, WORD status, DWORD timer_period, void* user_ptr, WORD info,
                                      BOOL dbgtask, const char* cfile, int line) {
  return exec_task_create_ex2(task_no, entry, stack_size, core, policy, priority, status, timer_period, user_ptr, info,
                              dbgtask, TRUE, cfile, line);
}

RETURN_CODE exec_task_create_Core(TASKHDL task_no, EXEC_TASK_ENTRY entry, DWORD stack_size, int core, int policy,
                                  int priority, WORD status, DWORD timer_period, const char* cfile, int line) {
  return exec_task_create_ex2(task_no, entry, stack_size, core, policy, priority, status, timer_period, nullptr, 0xFFFF,
                              TRUE, TRUE, cfile, line);
}

RETURN_CODE exec_task_create2_Core(TASKHDL task_no, EXEC_TASK_ENTRY entry, DWORD stack_size, int core, int policy,
                                   int priority, WORD status, DWORD timer_period, BOOL dbgtask, const char* cfile,
                                   int line) {
  return exec_task_create_ex2(task_no, entry, stack_size, core, policy, priority, status, timer_period, nullptr, 0xFFFF,
                              dbgtask, TRUE, cfile, line);
}

RETURN_CODE exec_task_create_ex_Core(TASKHDL task_no, EXEC_TASK_ENTRY entry, DWORD stack_size, int core, int policy,
                                     int priority, WORD status, DWORD timer_period, void* user_ptr, WORD info,
                                     BOOL dbgtask, const char* cfile, int line) {
  return exec_task_create_ex2(task_no, entry, stack_size, core, policy, priority, status, timer_period, user_ptr, info,
                              dbgtask, TRUE, cfile, line);
}

void exec_task_thread_execute() {
  exec_task_create_state = ETC_RUNNING;
  for (WORD n = request_pop_head(); n != kNoLink; n = request_pop_head()) {
    const THREAD_OBJECT o = exec_task_create_array[n];
    if (debug_flag[107])
      dbg_printf_raw("\ntask %d %s-%d created ", static_cast<int>(n), extract_filename(o.cfile ? o.cfile : ""),
                     o.line);
    const DWORD stack_size = o.stack_size <= kDeferredStackMin ? kDeferredStackMin : o.stack_size;
    auto* start = new TaskStart{o.start_address, o.user_ptr, o.task_no};
    HANDLE h = exec_thread_ops.begin(stack_size, task_trampoline, start, 0, o.cfile, o.line);
    if (!h) {
      delete start;
      tcb[n].running = FALSE;
      dbg_printf("\nGetLastError %ld", static_cast<long>(GetLastError()));
      continue;
    }
    task_started(n, h, start, o.winpri, o.dbgtask, o.cfile, o.line, o.info, kDeferredNameMax, true);
  }
  exec_task_create_state = ETC_DONE;
}

// ---- Running, stopping, ending ----

BOOL exec_task_return(TASKHDL task_no) {
  if (task_no >= EXEC_TASK_COUNT) {
    REPORT_ERROR(RPT_FATAL, "");
    return TRUE;
  }
  WIN32_TCB& t = tcb[task_no];
  exec_detail::bump(t.run_count);
  // While nobody asked the task to stop the permit holds its one count and the
  // release fails; a delete has taken it, so the release succeeds (and gives it back).
  if (!std::atomic_ref<BOOL>(t.abort).load(std::memory_order_acquire) && !ReleaseSemaphore(t.wait, 1, nullptr))
    return FALSE;

  // The task ends. Its name is printed while the thread still has its handle (the
  // debug output would otherwise list the thread again under a new one), and the
  // block is cleared before the exit signal: a deleter that wakes may at once give
  // the number to a new task, whose handle must not then be overwritten.
  const HANDLE h = std::atomic_ref<HANDLE>(t.handle).load(std::memory_order_acquire);
  char name[201];
  EtsGetDebugName_ex(h, name, sizeof name);
  std_printf("\nThread %s exited ", name);
  exec_task_report_remove(h);
  if (!h) {
    REPORT_ERROR(RPT_SOFTWARE, "");
  } else {
    std::atomic_ref<HANDLE>(t.handle).store(nullptr, std::memory_order_release);
    CloseHandle(h);
  }
  ReleaseSemaphore(t.taskwait, 1, nullptr);
  _endthreadex(0);
}

RETURN_CODE _exec_task_delete(TASKHDL task_no, int line) {
  if (task_no >= EXEC_TASK_COUNT) {
    _report_error(RPT_FATAL, "", __FILE__, line, FALSE, FALSE);
    return RET_OK;
  }
  WIN32_TCB& t = tcb[task_no];
  // Taking the permit also waits out a delete already in progress.
  _WaitForSingleObject(t.wait, INFINITE, __FILE__, line);
  // From here the task's timed waits end within a slice, so it reaches its checkpoint
  // without sitting out a reply wait or a pause: whoever deletes it (a removal on the
  // configuration thread) is not held for them. This wait itself is never cut short,
  // even when the deleting thread is a task being deleted in turn.
  delete_pending[task_no].store(true, std::memory_order_release);
  _exec_task_report(__FILE__, line);
  const DWORD ended = __WaitForSingleObject(t.taskwait, exec_task_exit_timeout, __FILE__, line);
  delete_pending[task_no].store(false, std::memory_order_release);
  if (ended != WAIT_OBJECT_0) {
    char name[201];
    exec_detail::thread_name_short(std::atomic_ref<HANDLE>(t.handle).load(std::memory_order_acquire), name,
                                   sizeof name);
    char comment[240];
    MySnprintf(comment, sizeof comment, "Task exit timeout:%.200s ", name);
    _report_error(RPT_FATAL, comment, __FILE__, line, FALSE, FALSE);
  }
  exec_task_report_remove(std::atomic_ref<HANDLE>(t.handle).load(std::memory_order_acquire));
  return RET_OK;
}

void exec_task_terminate(TASKHDL task_no) {
  if (task_no >= EXEC_TASK_COUNT) {
    REPORT_ERROR(RPT_FATAL, "");
    _endthreadex(0);
  }
  WIN32_TCB& t = tcb[task_no];
  const HANDLE h = std::atomic_ref<HANDLE>(t.handle).load(std::memory_order_acquire);
  char name[201];
  EtsGetDebugName_ex(h, name, sizeof name);
  std_printf("\nThread %s exiting ", name);
  // The queue ends with the task, its messages freed: a task set up again on this
  // number must start empty, never with the messages meant for this one. It is closed
  // before the exit signal, so that a deleting owner that goes on to reuse the number
  // cannot have its new queue closed here.
  exec_message_setup(task_no, FALSE);
  ReleaseSemaphore(t.taskwait, 1, nullptr);
  // The number is given back before the handle is closed, so that a new thread
  // given the same handle number cannot be taken for this one.
  exec_task_unregister(h);
  if (h) CloseHandle(h);
  _endthreadex(0);
}

void exec_task_stop(TASKHDL task_no) {
  if (task_no < EXEC_TASK_COUNT) exec_task_report_remove(tcb[task_no].handle);
  for (;;) Sleep(INFINITE);
}

BOOL exec_task_delete_pending(TASKHDL task_no) {
  return task_no < EXEC_TASK_COUNT && delete_pending[task_no].load(std::memory_order_acquire) ? TRUE : FALSE;
}

BOOL exec_own_task_delete_pending() { return exec_task_delete_pending(own_task_no); }

void exec_task_stop_ask(TASKHDL task_no) {
  if (task_no < EXEC_TASK_COUNT) delete_pending[task_no].store(true, std::memory_order_release);
}

DWORD exec_task_wait_slice(DWORD left) {
  if (own_task_no >= EXEC_TASK_COUNT) return left;
  if (exec_own_task_delete_pending()) return 0;
  return left < EXEC_STOP_SLICE_MS ? left : EXEC_STOP_SLICE_MS;
}

namespace {

long long steady_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void exec_sliced_wait_begin(EXEC_SLICED_WAIT* w, DWORD ms) { *w = {steady_us(), ms, ms, 0}; }

DWORD exec_sliced_wait_next(EXEC_SLICED_WAIT* w) {
  const auto spent = static_cast<unsigned long long>((steady_us() - w->start_us) / 1000);
  w->left = spent >= w->ms ? 0 : static_cast<DWORD>(w->ms - spent);
  w->slice = exec_task_wait_slice(w->left);
  return w->slice;
}

BOOL exec_sliced_wait_over(const EXEC_SLICED_WAIT* w) {
  return w->slice >= w->left || exec_own_task_delete_pending() ? TRUE : FALSE;
}

void exec_detail::stoppable_sleep(DWORD ms) {
  if (ms == INFINITE) {
    Sleep(ms);
    return;
  }
  EXEC_SLICED_WAIT w;
  exec_sliced_wait_begin(&w, ms);
  do {
    Sleep(exec_sliced_wait_next(&w));
  } while (!exec_sliced_wait_over(&w));
}

BOOL exec_task_abort(TASKHDL task_no) {
  if (task_no >= EXEC_TASK_COUNT) return FALSE;
  return std::atomic_ref<BOOL>(tcb[task_no].abort).load(std::memory_order_acquire);
}

void exec_task_protect(TASKHDL task_no) {
  if (task_no < EXEC_TASK_COUNT) tcb[task_no].protect = TRUE;
}

void exec_task_system_abort() {
  for (WIN32_TCB& t : tcb) {
    if (!t.protect) std::atomic_ref<BOOL>(t.abort).store(TRUE, std::memory_order_release);
  }
}

RETURN_CODE exec_task_delay(TASKHDL task_no, DWORD ms) {
  if (task_no != 0) {
    REPORT_ERROR(RPT_FATAL, "");
    return RET_OK;
  }
  _exec_task_report(__FILE__, __LINE__);
  exec_detail::count_wait_event(10);
  exec_detail::stoppable_sleep(ms);
  exec_detail::count_wait_event(11);
  return RET_OK;
}

void exec_task_priority_set(TASKHDL task_no, int priority) {
  HANDLE h = task_no < EXEC_TASK_COUNT ? tcb[task_no].handle : win32_handle(exec_detail::current_thread_id_listed());
  // A task without a thread has nothing to set.
  if (!h || !exec_thread_ops.set_priority(h, priority)) REPORT_ERROR(RPT_SOFTWARE, "exec_task_pri");
}

DWORD exec_thread_handle(TASKHDL task_no) {
  if (task_no >= EXEC_TASK_COUNT) THROW_A_FATAL();
  return win32_handle_no(tcb[task_no].handle);
}

DWORD exec_task_start_seq() {
  const TASKHDL n = exec_task_no(pthread_self());
  return n < EXEC_TASK_COUNT ? std::atomic_ref<DWORD>(tcb[n].start_seq).load(std::memory_order_acquire) : 0;
}

DWORD exec_task_start_seq_now() { return task_start_counter.load(); }

WORD exec_task_no(pthread_t thread) {
  const DWORD h = pthread_entry_find(thread);
  if (h == 0 || h >= EXEC_THREAD_IDS) return TASK_NONE;
  for (TASKHDL n = 0; n < EXEC_TASK_COUNT; ++n) {
    if (win32_handle_no(tcb[n].handle) == h) return n;
  }
  return TASK_NONE;
}

RETURN_CODE exec_task_remove(TASKHDL task_no, BOOL) {
  if (task_no < EXEC_TASK_COUNT) exec_task_report_remove(tcb[task_no].handle);
  return RET_OK;
}

void exec_task_exit() {}

void exec_task_event(TASKHDL task_no) {
  if (task_no < EXEC_TASK_COUNT) exec_detail::bump(tcb[task_no].run_count);
}
