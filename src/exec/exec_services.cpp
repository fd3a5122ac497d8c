// Executive services around the tasks: time stamps and down-counters, the heap
// wrappers, the wait wrappers, the calling thread's id and name, naming of critical
// sections and the program exit.
#include <unistd.h>

#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exec/exec.h"
#include "exec/etslink.h"
#include "exec/exec_internal.h"
#include "exec/handle.h"
#include "exec/thread.h"
#include "exec/thread_stack.h"
#include "memory/arraylock.h"
#include "platform/bformat.h"
#include "platform/crash.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "platform/timebase.h"

DWORD (*exec_timer_tick)() = read_timer_tick;

using exec_detail::Section;

namespace {

// Threads that called exec_thread_access_count.
std::bitset<EXEC_THREAD_IDS> thread_register;

thread_local DWORD t_thread_id = 0;  // 0: not cached

// The calling thread's debug name (empty when the layer does not list the thread).
void own_debug_name(char* buffer, int size) {
  if (!buffer || size <= 0) return;
  buffer[0] = '\0';
  const DWORD id = exec_detail::current_thread_id();
  if (id < EXEC_THREAD_IDS) EtsGetDebugName_ex(win32_handle(id), buffer, size);
}

void heap_trace(const char* op, size_t size, const char* cfile, int line) {
  if (!debug_flag[50]) return;
  char name[81];
  own_debug_name(name, sizeof name);
  dbg_printf("\n%8s: %15s-%05d sz=%04ld mem=%ld thid=%s ", op, extract_filename(cfile ? cfile : ""), line,
             static_cast<long>(size), static_cast<long>(get_memory_size()), name);
}

}  // namespace

// ---- Thread identity ----

namespace exec_detail {

DWORD current_thread_id() {
  const DWORD cached = t_thread_id;
  if (cached != 0) {
    const WIN32_HANDLE* r = get_handle_info2(cached);
    if (r->object_type == W32OT_THREAD && pthread_equal(r->pthread_id, pthread_self())) return cached;
  }
  const DWORD id = FindCurrentThreadId();
  t_thread_id = id < EXEC_THREAD_IDS ? id : 0;
  return id;
}

DWORD current_thread_id_listed() {
  const DWORD id = current_thread_id();
  if (id < EXEC_THREAD_IDS) return id;
  const DWORD listed = GetCurrentThreadId();
  t_thread_id = listed < EXEC_THREAD_IDS ? listed : 0;
  return listed;
}

void count_wait_event(int slot) {
  const DWORD id = current_thread_id();
  if (id < EXEC_THREAD_IDS) bump(exec_task_debug[id][slot]);
}

void thread_name_short(HANDLE thread, char* buffer, int size) {
  if (!buffer || size <= 0) return;
  char full[201];
  EtsGetDebugName_ex(thread, full, sizeof full);
  const char* slash = strrchr(full, '/');
  const char* name = slash ? slash + 1 : full;
  const size_t n = strnlen(name, static_cast<size_t>(size - 1));
  memcpy(buffer, name, n);
  buffer[n] = '\0';
}

}  // namespace exec_detail

// ---- Time ----

LONG exec_time_stamp() { return exec_detail::stamp_of(exec_timer_tick()); }

LONG exec_elapsed_time(LONG* stamp) {
  const DWORD now = exec_timer_tick();
  const LONG ms = exec_detail::elapsed_between(now, *stamp);
  *stamp = exec_detail::stamp_of(now);
  return ms;
}

LONG exec_elapsed_time_slong(LONG* stamp) { return exec_elapsed_time(stamp); }

LONG exec_elapsed_time_int(int* stamp) { return exec_detail::elapsed_between(exec_timer_tick(), *stamp); }

LONG exec_elapsed_check(LONG stamp) { return exec_detail::elapsed_between(exec_timer_tick(), stamp); }

long exec_tick_compare(DWORD tick) {
  const LONG d = static_cast<LONG>(exec_timer_tick() * 2u - tick * 2u);
  return static_cast<long>(d / 2);
}

void exec_downcount_set(LONG* stamp, LONG* counter, LONG value) {
  Section section(&exec_cs);
  *counter = value;
  *stamp = exec_time_stamp();
}

BOOL exec_downcount_check(LONG* stamp, LONG* counter) {
  Section section(&exec_cs);
  const LONG passed = exec_elapsed_time(stamp);
  if (*counter > 0) *counter = passed >= *counter ? 0 : *counter - passed;
  return *counter > 0 ? TRUE : FALSE;
}

// ---- Heap ----
//
// cs_alloc is held around the allocator call only; the trace line is written after
// leaving it, so debug output never runs inside the allocator's lock.

void* dbg_exec_alloc(size_t size, const char* cfile, int line) {
  void* block;
  {
    Section section(&cs_alloc);
    block = malloc(size);
  }
  heap_trace("alloc", size, cfile, line);
  return block;
}

void* dbg_exec_halloc(size_t count, size_t size, const char* cfile, int line) {
  void* block = nullptr;
  {
    Section section(&cs_alloc);
    // A product that does not fit a size_t is refused rather than wrapped.
    if (size == 0 || count <= static_cast<size_t>(-1) / size) block = malloc(count * size);
  }
  heap_trace("halloc", size, cfile, line);
  return block;
}

void* dbg_exec_realloc(void* block, size_t size, const char* cfile, int line) {
  void* moved;
  {
    Section section(&cs_alloc);
    moved = realloc(block, size);
  }
  heap_trace("realloc", size, cfile, line);
  return moved;
}

void dbg_exec_free(void* block, const char* cfile, int line) {
  {
    Section section(&cs_alloc);
    free(block);
  }
  if (!debug_flag[50]) return;
  char name[81];
  own_debug_name(name, sizeof name);
  dbg_printf("\n%8s: %15s-%05d thid=%s ", "free ", extract_filename(cfile ? cfile : ""), line, name);
}

// ---- Waits ----

namespace {

// A mutex is waited for whole: a caller that asked for a lock must not be handed a
// time-out it never meant to handle because its task is being deleted.
bool any_mutex(DWORD count, const HANDLE* handles) {
  for (DWORD i = 0; i < count; ++i)
    if (get_handle_info(handles[i])->object_type == W32OT_MUTEX) return true;
  return false;
}

}  // namespace

DWORD _WaitForSingleObject(HANDLE handle, DWORD ms, const char* cfile, int line) {
  _exec_task_report(cfile, line);
  if (any_mutex(1, &handle)) return __WaitForSingleObject(handle, ms, cfile, line);
  return exec_detail::stoppable_wait(ms, [&](DWORD slice) { return __WaitForSingleObject(handle, slice, cfile, line); });
}

DWORD _WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL bWaitAll, DWORD ms, const char* cfile,
                              int line) {
  _exec_task_report(cfile, line);
  if (count == 0) {
    _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
    return 0;
  }
  const auto wait = [&](DWORD slice) {
    if (count == 1) return __WaitForSingleObject(handles[0], slice, cfile, line);
    if (bWaitAll) return __WaitForMultipleObjects(count, handles, bWaitAll, slice, cfile, line);
    return __WaitForMultipletimedObjects(count, handles, bWaitAll, slice, cfile, line);
  };
  if (any_mutex(count, handles)) return wait(ms);
  return exec_detail::stoppable_wait(ms, wait);
}

DWORD _exec_task_wait_endable(HANDLE handle, DWORD ms, const char* cfile, int line) {
  _exec_task_report(cfile, line);
  const auto wait = [&](DWORD slice) { return __WaitForSingleObject(handle, slice, cfile, line); };
  if (ms != INFINITE) return exec_detail::stoppable_wait(ms, wait);
  for (;;) {
    // INFINITE on a thread that is no task; a slice, or 0 once its delete waits, on a task.
    const DWORD result = wait(exec_task_wait_slice(INFINITE));
    if (result != WAIT_TIMEOUT || exec_own_task_delete_pending()) return result;
  }
}

DWORD _WaitForMultipletimedsema(DWORD count, const HANDLE* handles, BOOL bWaitAll, DWORD ms, const char* cfile,
                                int line) {
  _exec_task_report(cfile, line);
  return exec_detail::stoppable_wait(
      ms, [&](DWORD slice) { return __WaitForMultipletimedsema(count, handles, bWaitAll, slice, cfile, line); });
}

// ---- Names, identity, exit ----

DWORD exec_task_info_get(TASKHDL task_no, char* name, int size) {
  if (name && size > 0) name[0] = '\0';
  if (task_no >= EXEC_TASK_COUNT) return 0;
  const DWORD id = win32_handle_no(tcb[task_no].handle);
  if (id == 0) return 0;
  if (name && size > 0) EtsGetDebugName_ex(win32_handle(id), name, size);
  return id;
}

void exec_get_current_thread_name(char* buffer, int size) { own_debug_name(buffer, size); }

void exec_set_cs_debug_name(CRITICAL_SECTION* cs, const char* cfile, int line) {
  char name[201];
  MySnprintf(name, sizeof name, "%.*s-%d", 190, cfile ? cfile : "", line);
  EtsSetCritSecDebugName(cs, name);
}

void exec_program_exit(int code) {
  thread_stack_report();
  if (code != 0) system_coredump(1);
  fflush(stdout);
  fflush(stderr);
  // Tasks keep running until the end: leave without static destructors or atexit
  // hooks, which would pull the executive's tables away from under them.
  _exit(code);
}

void exec_thread_access_count() {
  const DWORD id = exec_detail::current_thread_id_listed();
  if (id >= EXEC_THREAD_IDS) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  Section section(&exec_cs);
  thread_register.set(id);
}
