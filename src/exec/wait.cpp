// Waits on handles: one handle, any of several, all of several.
//
// POSIX has no wait on several unrelated objects, so the handles of a multiple wait
// are linked to one wake-up semaphore from a pool of 256: every release or set of a
// linked object posts it, and the waiting thread polls its handles, sleeps on the
// wake-up semaphore and polls once more. Links stay after a wait so that releases
// made while nobody waits are counted for the next wait of the same set.
//
// A wake-up semaphore may be shared by several handles and waited on by several
// threads at once; it counts both and goes back to the pool only when no handle
// links to it and no thread waits on it, so a closed or re-linked handle never
// destroys a semaphore another thread is sleeping on.
//
// Every deadline is on the monotonic clock.
#include <cerrno>
#include <cstring>
#include <ctime>

#include "exec/handle.h"
#include "exec/handle_internal.h"
#include "platform/dbgout.h"
#include "platform/strutil.h"
#include "platform/report.h"

sem_t Win32TimedWaitCtrl[W32_WAIT_SEMAPHORES];
DWORD Win32TimedWaitfreelist[W32_WAIT_SEMAPHORES];
DWORD Win32TimedWaittop = 0;

namespace {

constexpr int kTimedOut = 110;  // ETIMEDOUT as the pool calls report it

// Per pool semaphore, under the global lock: handles linked to it, threads waiting
// on it, and whether it is assigned.
int g_links[W32_WAIT_SEMAPHORES];
int g_waiters[W32_WAIT_SEMAPHORES];
bool g_assigned[W32_WAIT_SEMAPHORES];

std::atomic_ref<BOOL> link_ready(WIN32_HANDLE* r) { return std::atomic_ref<BOOL>(r->sem_object_wait_ready); }

timespec mono_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

timespec deadline_after(DWORD ms) {
  timespec ts = mono_now();
  int64_t ns = static_cast<int64_t>(ts.tv_nsec) + static_cast<int64_t>(ms % 1000) * 1000000;
  ts.tv_sec += static_cast<time_t>(ms / 1000) + static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  return ts;
}

bool deadline_passed(const timespec& d) {
  timespec now = mono_now();
  return now.tv_sec > d.tv_sec || (now.tv_sec == d.tv_sec && now.tv_nsec >= d.tv_nsec);
}

// Frees a pool semaphore once nothing links to it and nobody waits on it.
void release_if_unused(int n) {
  if (g_assigned[n] && g_links[n] <= 0 && g_waiters[n] <= 0) Win32TimedWaitDestroy(n);
}

// Under the global lock: drop the handle's link, if any.
void unlink_locked(WIN32_HANDLE* r) {
  if (!link_ready(r).load(std::memory_order_relaxed)) return;
  int n = r->sem_object_wait;
  link_ready(r).store(FALSE, std::memory_order_relaxed);
  r->sem_object_wait = 0;
  if (n >= 0 && n < static_cast<int>(W32_WAIT_SEMAPHORES)) {
    --g_links[n];
    release_if_unused(n);
  }
}

// Under the global lock: link the handle to wake-up semaphore n (moving it from
// another one if it was linked elsewhere).
void link_locked(WIN32_HANDLE* r, int n) {
  if (link_ready(r).load(std::memory_order_relaxed)) {
    if (r->sem_object_wait == n) return;
    unlink_locked(r);
  }
  r->sem_object_wait = n;
  ++g_links[n];
  link_ready(r).store(TRUE, std::memory_order_relaxed);
}

// Links a set of handles for an any-of wait and registers the caller as a waiter;
// returns the wake-up semaphore.
int link_any(DWORD count, const HANDLE* handles) {
  Win32Lock lock;
  int noted = -1;
  for (DWORD i = 0; i < count; ++i) {
    WIN32_HANDLE* r = get_handle_info(handles[i]);
    if (link_ready(r).load(std::memory_order_relaxed)) {
      noted = r->sem_object_wait;
      break;
    }
  }
  if (noted < 0) Win32TimedWaitCreate(&noted);
  // Registered as a waiter before any relinking so that the semaphore cannot be
  // freed under us while handles move.
  ++g_waiters[noted];
  for (DWORD i = 0; i < count; ++i) link_locked(get_handle_info(handles[i]), noted);
  for (DWORD i = 0; i < count; ++i)
    if (!link_ready(get_handle_info(handles[i])).load(std::memory_order_relaxed)) THROW_A_FATAL();
  return noted;
}

// Strict linking of the all-of and semaphores-only waits: all linked to one
// semaphore or none linked.
int link_strict(DWORD count, const HANDLE* handles) {
  if (count == 0) THROW_A_FATAL();
  Win32Lock lock;
  DWORD linked = 0;
  int n = -1;
  for (DWORD i = 0; i < count; ++i) {
    WIN32_HANDLE* r = get_handle_info(handles[i]);
    if (link_ready(r).load(std::memory_order_relaxed)) {
      if (n >= 0 && r->sem_object_wait != n) THROW_A_FATAL();
      n = r->sem_object_wait;
      ++linked;
    }
  }
  if (linked != 0 && linked != count) THROW_A_FATAL();
  if (linked == 0) {
    Win32TimedWaitCreate(&n);
    for (DWORD i = 0; i < count; ++i) link_locked(get_handle_info(handles[i]), n);
  }
  ++g_waiters[n];
  return n;
}

void unregister_waiter(int n) {
  Win32Lock lock;
  --g_waiters[n];
  release_if_unused(n);
}

// Takes a signalled event (clearing an auto-reset one); false when clear.
bool event_try_take(WIN32_HANDLE* r) {
  MutexGuard guard(&r->mutex);
  if (r->cond_state == 0) return false;
  if (!r->manual_reset) r->cond_state = 0;
  return true;
}

// One non-blocking pass over the handles; the index taken or -1.
int poll_pass(DWORD count, const HANDLE* handles, bool semaphores_only) {
  for (DWORD i = 0; i < count; ++i) {
    WIN32_HANDLE* r = get_handle_info(handles[i]);
    switch (r->object_type) {
      case W32OT_SEMAPHORE:
        if (sem_trywait(&r->sem) == 0) return static_cast<int>(i);
        break;
      case W32OT_EVENT:
        if (!semaphores_only && event_try_take(r)) return static_cast<int>(i);
        break;
      case W32OT_MUTEX:
        if (!semaphores_only && pthread_mutex_trylock(&r->mutex) == 0) return static_cast<int>(i);
        break;
      default:
        break;
    }
  }
  return -1;
}

// The two-pass wait shared by the any-of and semaphores-only waits.
DWORD two_pass_wait(DWORD count, const HANDLE* handles, DWORD ms, int n, bool semaphores_only) {
  timespec deadline{};
  if (ms != INFINITE) getDelayTime(&deadline, static_cast<int32_t>(ms));
  // Pairs with the fence in PostWaitObject: either our links are seen by a poster
  // or its release is seen by our first pass.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  int taken = poll_pass(count, handles, semaphores_only);
  if (taken < 0) {
    int rc = ms == INFINITE ? Win32InfiniteWait(n) : Win32TimedWait(n, &deadline);
    if (rc == 0) taken = poll_pass(count, handles, semaphores_only);
  }
  unregister_waiter(n);
  return taken < 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0 + static_cast<DWORD>(taken);
}

// Debug flag 99 with verbosity bit 0: trace of failed waits.
bool wait_trace_on() { return debug_flag[99] && (debug_output_verbosity & 0x1) != 0; }

void print_wait_error(const char* function, const char* kind_message, HANDLE handle, int err) {
  dbg_printf("\n%s(%d)-%s", __FILE__, __LINE__, function);
  dbg_printf(kind_message, static_cast<int>(win32_handle_no(handle)), win32_error_text(err));
}

// Where a wait was asked for and how its failures are named.
struct WaitSite {
  const char* function;  // this layer's function, in failure messages
  bool multiple;         // messages of the multiple wait
  const char* cfile;     // caller, for the trace line
  int line;
};

// Blocking take of one handle (semaphore, event, mutex) with an optional deadline.
DWORD take_one(HANDLE handle, const timespec* deadline, const WaitSite& site) {
  WIN32_HANDLE* r = get_handle_info(handle);
  const int no = static_cast<int>(win32_handle_no(handle));
  switch (r->object_type) {
    case W32OT_THREAD:
      THROW_A_FATAL();
    case W32OT_SEMAPHORE: {
      int rc;
      do {
        rc = deadline ? sem_clockwait(&r->sem, CLOCK_MONOTONIC, deadline) : sem_wait(&r->sem);
      } while (rc != 0 && errno == EINTR);
      if (rc == 0) return WAIT_OBJECT_0;
      int err = errno;
      if (err == ETIMEDOUT) return WAIT_TIMEOUT;
      // A failed blocking take is always printed; a failed timed take only with the trace on.
      if (!deadline || wait_trace_on()) {
        if (deadline) std_printf("\n#$ WaitForSingleObj: %s-%d ", extract_filename(site.cfile ? site.cfile : ""), site.line);
        std_printf("\n%s(%d)-%s\n", __FILE__, __LINE__, site.function);
        std_printf(site.multiple ? "\nWaitForMultipleObject--semaphore No.%d error:%s"
                                 : "\nWaitForSingleObject--semaphore No.%d error:%s\n",
                   no, win32_error_text(err));
      }
      return WAIT_FAILED;
    }
    case W32OT_EVENT: {
      const char* message = site.multiple ? "\nWaitForMultipleObject--event No.%d error:%s"
                                          : "\nWaitForSingleObject--event No.%d error:%s";
      // Failures of a blocking event wait are printed only with the trace on.
      const bool show = deadline != nullptr || wait_trace_on();
      int rc = pthread_mutex_lock(&r->mutex);
      if (rc != 0) {
        if (show) print_wait_error(site.function, message, handle, rc);
        return WAIT_FAILED;
      }
      // A condition wait may end without a signal: wait until the event is really set.
      while (r->cond_state == 0) {
        rc = deadline ? pthread_cond_timedwait(&r->event_cond, &r->mutex, deadline)
                      : pthread_cond_wait(&r->event_cond, &r->mutex);
        if (rc == ETIMEDOUT) {
          if (r->cond_state != 0) break;
          pthread_mutex_unlock(&r->mutex);
          return WAIT_TIMEOUT;
        }
        if (rc != 0) {
          pthread_mutex_unlock(&r->mutex);
          if (show) print_wait_error(site.function, message, handle, rc);
          return WAIT_FAILED;
        }
      }
      if (!r->manual_reset) r->cond_state = 0;
      pthread_mutex_unlock(&r->mutex);
      return WAIT_OBJECT_0;
    }
    case W32OT_MUTEX: {
      int rc = deadline ? pthread_mutex_clocklock(&r->mutex, CLOCK_MONOTONIC, deadline) : pthread_mutex_lock(&r->mutex);
      if (rc == 0) return WAIT_OBJECT_0;
      if (rc == ETIMEDOUT) return WAIT_TIMEOUT;
      std_printf("\n%s(%d)-%s", __FILE__, __LINE__, site.function);
      std_printf(site.multiple ? "\nWaitForMultipleObject--mutex No.%d error:%s"
                               : "\nWaitForSingleObject--mutex No.%d error:%s",
                 no, win32_error_text(rc));
      return WAIT_FAILED;
    }
    default:
      return WAIT_FAILED;
  }
}

// Whether a handle could be taken now, without taking it.
bool is_ready(HANDLE handle) {
  WIN32_HANDLE* r = get_handle_info(handle);
  switch (r->object_type) {
    case W32OT_SEMAPHORE: {
      int value = 0;
      sem_getvalue(&r->sem, &value);
      return value > 0;
    }
    case W32OT_EVENT: {
      if (pthread_mutex_trylock(&r->mutex) != 0) return false;
      bool set = r->cond_state != 0;
      pthread_mutex_unlock(&r->mutex);
      return set;
    }
    case W32OT_MUTEX:
      if (pthread_mutex_trylock(&r->mutex) != 0) return false;
      pthread_mutex_unlock(&r->mutex);
      return true;
    case W32OT_THREAD:
      THROW_A_FATAL();
    default:
      return false;
  }
}

}  // namespace

// ---- Wake-up semaphore pool ----

void Win32TimedWaitInit() {
  Win32Lock lock;
  for (DWORD i = 0; i < W32_WAIT_SEMAPHORES; ++i) {
    Win32TimedWaitfreelist[i] = W32_WAIT_SEMAPHORES - 1 - i;
    g_links[i] = 0;
    g_waiters[i] = 0;
    g_assigned[i] = false;
  }
  Win32TimedWaittop = W32_WAIT_SEMAPHORES;
}

void Win32TimedWaitCreate(int* number) {
  Win32Lock lock;
  if (Win32TimedWaittop == 0) THROW_A_FATAL();
  int n = static_cast<int>(Win32TimedWaitfreelist[--Win32TimedWaittop]);
  if (sem_init(&Win32TimedWaitCtrl[n], 0, 0) != 0) THROW_A_FATAL();
  g_links[n] = 0;
  g_waiters[n] = 0;
  g_assigned[n] = true;
  *number = n;
}

void Win32TimedWaitDestroy(int number) {
  Win32Lock lock;
  if (sem_destroy(&Win32TimedWaitCtrl[number]) != 0) THROW_A_FATAL();
  g_assigned[number] = false;
  g_links[number] = 0;
  g_waiters[number] = 0;
  if (Win32TimedWaittop < W32_WAIT_SEMAPHORES) Win32TimedWaitfreelist[Win32TimedWaittop++] = static_cast<DWORD>(number);
}

int Win32TimedWait(int number, const struct timespec* deadline) {
  if (sem_clockwait(&Win32TimedWaitCtrl[number], CLOCK_MONOTONIC, deadline) == 0) return 0;
  int err = errno;
  if (err != ETIMEDOUT && err != EINTR) dbg_printf("\nWarning: Win32TimedWait Error= %d", kTimedOut);
  return kTimedOut;
}

int Win32InfiniteWait(int number) {
  if (sem_wait(&Win32TimedWaitCtrl[number]) == 0) return 0;
  if (errno != EINTR) dbg_printf("\nWarning: Win32InfiniteWait Error= %d", kTimedOut);
  return kTimedOut;
}

void Win32TimedWaitPost(int number) {
  if (sem_post(&Win32TimedWaitCtrl[number]) != 0) THROW_A_FATAL();
}

void Win32TimedWaitSet(int number) {
  Win32Lock lock;
  sem_destroy(&Win32TimedWaitCtrl[number]);
  if (sem_init(&Win32TimedWaitCtrl[number], 0, 0) != 0) THROW_A_FATAL();
}

int Win32TimedWaitInUse() {
  Win32Lock lock;
  return static_cast<int>(W32_WAIT_SEMAPHORES - Win32TimedWaittop);
}

int Win32TimedWaitLinks(int number) {
  Win32Lock lock;
  return g_assigned[number] ? g_links[number] : 0;
}

int Win32TimedWaitWaiters(int number) {
  Win32Lock lock;
  return g_assigned[number] ? g_waiters[number] : 0;
}

void PostWaitObject(HANDLE handle) {
  WIN32_HANDLE* r = get_handle_info(handle);
  // The release or set is done; a wait that links after this fence polls and sees it.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!link_ready(r).load(std::memory_order_relaxed)) return;
  Win32Lock lock;
  if (link_ready(r).load(std::memory_order_relaxed)) Win32TimedWaitPost(r->sem_object_wait);
}

void win32_unlink_handle(HANDLE handle) {
  Win32Lock lock;
  unlink_locked(get_handle_info(handle));
}

void getDelayTime(struct timespec* ts, int32_t ms) {
  if (ms <= 0) {
    *ts = mono_now();
    ts->tv_nsec += 1000;
    if (ts->tv_nsec >= 1000000000) {
      ts->tv_nsec -= 1000000000;
      ++ts->tv_sec;
    }
    return;
  }
  *ts = deadline_after(static_cast<DWORD>(ms));
}

// ---- Waits ----

DWORD ___WaitForSingleObject(HANDLE handle, DWORD ms, const char* cfile, int line, DWORD) {
  const WaitSite site{"___WaitForSingleObject", false, cfile, line};
  if (ms == INFINITE) return take_one(handle, nullptr, site);
  timespec deadline = deadline_after(ms);
  return take_one(handle, &deadline, site);
}

DWORD __WaitForSingleObject(HANDLE handle, DWORD ms, const char* cfile, int line) {
  return ___WaitForSingleObject(handle, ms, cfile, line, 0);
}

DWORD __WaitForMultipletimedObjects(DWORD count, const HANDLE* handles, BOOL bWaitAll, DWORD ms, const char*, int) {
  if (bWaitAll) THROW_A_FATAL();
  if (count == 0) return WAIT_TIMEOUT;
  int n = link_any(count, handles);
  return two_pass_wait(count, handles, ms, n, false);
}

DWORD __WaitForMultipletimedsema(DWORD count, const HANDLE* handles, BOOL bWaitAll, DWORD ms, const char*, int) {
  if (bWaitAll) THROW_A_FATAL();
  int n = link_strict(count, handles);
  return two_pass_wait(count, handles, ms, n, true);
}

DWORD __WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL, DWORD ms, const char* cfile, int line) {
  const WaitSite site{"__WaitForMultipleObjects", true, cfile, line};
  int n = link_strict(count, handles);
  DWORD result = WAIT_OBJECT_0;
  if (ms != INFINITE) {
    timespec deadline = deadline_after(ms);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (;;) {
      DWORD ready = 0;
      for (DWORD i = 0; i < count; ++i) ready += is_ready(handles[i]) ? 1 : 0;
      if (ready == count) break;
      if (deadline_passed(deadline) || Win32TimedWait(n, &deadline) != 0) {
        // One last look: the deadline and the final release may have crossed.
        ready = 0;
        for (DWORD i = 0; i < count; ++i) ready += is_ready(handles[i]) ? 1 : 0;
        if (ready == count) break;
        unregister_waiter(n);
        return WAIT_TIMEOUT;
      }
    }
  }
  for (DWORD i = 0; i < count && result == WAIT_OBJECT_0; ++i)
    if (take_one(handles[i], nullptr, site) != WAIT_OBJECT_0) result = WAIT_FAILED;
  unregister_waiter(n);
  return result;
}

DWORD win32_wait_multiple(DWORD count, const HANDLE* handles, BOOL bWaitAll, DWORD ms, const char* cfile, int line) {
  if (count == 0 || !handles) return WAIT_FAILED;
  if (count == 1) return __WaitForSingleObject(handles[0], ms, cfile, line);
  if (bWaitAll) return __WaitForMultipleObjects(count, handles, bWaitAll, ms, cfile, line);
  return __WaitForMultipletimedObjects(count, handles, bWaitAll, ms, cfile, line);
}
