// The handle table of the emulation layer and the objects that live in it:
// mutexes, semaphores, events and critical sections.
#include "exec/handle.h"
#include "platform/sysport.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "exec/handle_internal.h"
#include "exec/rws.h"
#include "exec/syncdiag.h"
#include "exec/thread.h"
#include "platform/dbgout.h"
#include "platform/report.h"

// The table is mapped at set-up rather than kept as a global: at 14 MB it would
// otherwise be scanned word by word by leak checkers in every test program.
WIN32_HANDLE* qmx_handle = nullptr;
WORD Win32Hdlfreelist[W32_HANDLE_COUNT];
DWORD Win32Hdltop = 0;
WORD Win32ThreadIDfreelist[W32_THREAD_HANDLES];
DWORD Win32ThreadIDtop = 0;
int32_t w32lock_count = 0;

// Ready from program load, so the lock works before and during Win32Function_init.
pthread_mutex_t cs_handle = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

std::atomic<int> cs_debug_write_active{0};
void (*cs_debug_write_wait)() = nullptr;

namespace {

std::atomic<bool> g_layer_ready{false};

const char* err_text(int err) {
  // strerror is not reentrant in every libc; the messages are short-lived prints.
  static thread_local char buf[128];
  return strerror_r(err, buf, sizeof buf);
}

void print_failure(const char* function, const char* cfile, int line, const char* what, int err) {
  dbg_printf("\n%s(%d)-%s", cfile ? cfile : "", line, function);
  dbg_printf("\n%s error:%s", what, err_text(err));
}

// A debug-log write is in progress: pass through the writer's lock once.
[[gnu::noinline]] void debug_write_pass() {
  if (void (*wait)() = cs_debug_write_wait) wait();
}

inline void debug_write_gate() {
  if (cs_debug_write_active.load(std::memory_order_acquire) != 0) debug_write_pass();
}

inline WIN32_HANDLE* record_of(DWORD no) { return &qmx_handle[no & (W32_HANDLE_COUNT - 1)]; }

}  // namespace

const char* win32_error_text(int err) { return err_text(err); }

// ---- Set-up and the global lock ----

void Win32Function_init() {
  win32_lock();
  if (g_layer_ready.load(std::memory_order_acquire)) {
    win32_unlock();
    return;
  }
  void* table = mmap(nullptr, sizeof(WIN32_HANDLE) * W32_HANDLE_COUNT, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (table == MAP_FAILED) THROW_A_FATAL();
  qmx_handle = static_cast<WIN32_HANDLE*>(table);
  for (DWORD i = 0; i < W32_HANDLE_COUNT; ++i) Win32Hdlfreelist[i] = static_cast<WORD>(W32_HANDLE_COUNT - 1 - i);
  Win32Hdltop = W32_HANDLE_COUNT;
  for (DWORD i = 0; i < W32_THREAD_HANDLES; ++i)
    Win32ThreadIDfreelist[i] = static_cast<WORD>(W32_THREAD_HANDLES - 1 - i);
  Win32ThreadIDtop = W32_THREAD_HANDLES;

  // Number 0 is never a thread; 0..2047 are never general objects.
  if (Win32ThreadIDfreelist[--Win32ThreadIDtop] != 0) THROW_A_FATAL();
  for (DWORD i = 0; i < W32_THREAD_HANDLES; ++i) {
    WORD no = Win32Hdlfreelist[--Win32Hdltop];
    if ((i == 0 && no != 0) || (i == W32_THREAD_HANDLES - 1 && no != W32_THREAD_HANDLES - 1)) THROW_A_FATAL();
  }
  for (DWORD i = 0; i < W32_HANDLE_COUNT; ++i) {
    qmx_handle[i].object_type = W32OT_NULL;
    qmx_handle[i].cfile = "";
    qmx_handle[i].line = 0;
    qmx_handle[i].lock_order = 0;
  }
  win32SyncObjectLogInit();
  Win32TimedWaitInit();
  thread_table_init();
  g_layer_ready.store(true, std::memory_order_release);
  win32_unlock();
}

void win32_ensure_init() {
  if (!g_layer_ready.load(std::memory_order_acquire)) Win32Function_init();
}

void win32_lock() {
  if (pthread_mutex_lock(&cs_handle) != 0) THROW_A_FATAL();
  ++w32lock_count;
}

void win32_unlock() {
  if (w32lock_count <= 0) THROW_A_FATAL();
  --w32lock_count;
  if (pthread_mutex_unlock(&cs_handle) != 0) THROW_A_FATAL();
}

WIN32_HANDLE* get_handle_info(HANDLE handle) { return record_of(win32_handle_no(handle)); }
WIN32_HANDLE* get_handle_info2(DWORD handle) { return record_of(handle); }

DWORD _make_handle(BOOL thread, const char*, int) {
  win32_ensure_init();
  Win32Lock lock;
  DWORD no;
  if (thread) {
    if (Win32ThreadIDtop == 0) THROW_A_FATAL();
    no = Win32ThreadIDfreelist[--Win32ThreadIDtop];
    if (no == 0 || no >= W32_THREAD_HANDLES) THROW_A_FATAL();
  } else {
    if (Win32Hdltop == 0) THROW_A_FATAL();
    no = Win32Hdlfreelist[--Win32Hdltop];
    if (no < W32_THREAD_HANDLES) THROW_A_FATAL();
    qmx_handle[no].sem_object_wait_ready = FALSE;
  }
  return no;
}

void destroy_handle(HANDLE handle) {
  DWORD no = win32_handle_no(handle) & (W32_HANDLE_COUNT - 1);
  Win32Lock lock;
  if (qmx_handle[no].object_type == W32OT_THREAD) {
    if (no >= W32_THREAD_HANDLES) THROW_A_FATAL();
    if (Win32ThreadIDtop < W32_THREAD_HANDLES) Win32ThreadIDfreelist[Win32ThreadIDtop++] = static_cast<WORD>(no);
  } else {
    if (no < W32_THREAD_HANDLES) THROW_A_FATAL();
    if (Win32Hdltop < W32_HANDLE_COUNT) Win32Hdlfreelist[Win32Hdltop++] = static_cast<WORD>(no);
  }
  memset(static_cast<void*>(&qmx_handle[no]), 0, sizeof qmx_handle[no]);
}

// ---- Mutexes ----

HANDLE _CreateMutex(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, const char*, const char* cfile, int line) {
  DWORD no = _make_handle(FALSE, cfile, line);
  WIN32_HANDLE* r = &qmx_handle[no];
  r->object_type = W32OT_MUTEX;
  r->cfile = cfile ? cfile : "";
  r->line = line;
  int rc = pthread_mutexattr_init(&r->mutex_attr);
  if (rc == 0) rc = pthread_mutexattr_settype(&r->mutex_attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(&r->mutex, &r->mutex_attr);
  if (rc == 0 && bInitialOwner) rc = pthread_mutex_lock(&r->mutex);
  if (rc != 0) {
    std_printf("CreateMutex error:No.%d error:%s", static_cast<int>(no), err_text(rc));
    std_printf("%s(%d)-%s\n", r->cfile, line, "_CreateMutex");
    return nullptr;
  }
  return win32_handle(no);
}

BOOL ReleaseMutex(HANDLE handle) {
  WIN32_HANDLE* r = get_handle_info(handle);
  int rc = pthread_mutex_unlock(&r->mutex);
  if (rc != 0) {
    dbg_printf("\n%s(%d)-%s", __FILE__, __LINE__, "ReleaseMutex");
    dbg_printf("\nReleaseMutex error No.%d error:%s", static_cast<int>(win32_handle_no(handle)), err_text(rc));
    return FALSE;
  }
  PostWaitObject(handle);
  return TRUE;
}

// ---- Semaphores ----

HANDLE _CreateSemaphore(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, const char*, const char* cfile,
                        int line) {
  DWORD no = _make_handle(FALSE, cfile, line);
  WIN32_HANDLE* r = &qmx_handle[no];
  r->object_type = W32OT_SEMAPHORE;
  r->cfile = cfile ? cfile : "";
  r->line = line;
  r->sem_maximum = lMaximumCount;
  memset(static_cast<void*>(&r->sem), 0, sizeof r->sem);
  // The mutex serialises releases so that the maximum check and the post are one step.
  pthread_mutex_init(&r->mutex, nullptr);
  if (lInitialCount < 0 || sem_init(&r->sem, 0, static_cast<unsigned>(lInitialCount)) != 0) {
    int err = lInitialCount < 0 ? EINVAL : errno;
    std_printf("\n%s(%d)-%s", r->cfile, line, "_CreateSemaphore");
    std_printf("\nCreateSemaphore error:No.%d error:%s", static_cast<int>(no), err_text(err));
    return nullptr;
  }
  return win32_handle(no);
}

BOOL ReleaseSemaphore(HANDLE handle, LONG, LONG*) {
  WIN32_HANDLE* r = get_handle_info(handle);
  {
    // Waiters only lower the count, so under the release lock the count seen cannot
    // rise before the post: two releases can never pass the maximum together.
    MutexGuard guard(&r->mutex);
    int value = 0;
    sem_getvalue(&r->sem, &value);
    if (value >= r->sem_maximum) return FALSE;
    if (sem_post(&r->sem) != 0) {
      int err = errno;
      dbg_printf("\n%s(%d)-%s", __FILE__, __LINE__, "ReleaseSemaphore");
      dbg_printf("\nReleaseSemaphore error No.%d error:%s", static_cast<int>(win32_handle_no(handle)), err_text(err));
      return FALSE;
    }
  }
  PostWaitObject(handle);
  return TRUE;
}

LONG GetSemaphore(HANDLE handle) {
  int value = 0;
  sem_getvalue(&get_handle_info(handle)->sem, &value);
  return value;
}

// ---- Events ----

HANDLE _CreateEvent(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, const char*, const char* cfile,
                    int line) {
  DWORD no = _make_handle(FALSE, cfile, line);
  WIN32_HANDLE* r = &qmx_handle[no];
  r->object_type = W32OT_EVENT;
  r->cfile = cfile ? cfile : "";
  r->line = line;
  r->manual_reset = bManualReset != 0;
  r->cond_state = 0;
  int rc = pthread_mutex_init(&r->mutex, nullptr);
  if (rc != 0) {
    dbg_printf("\n%s(%d)-%s", r->cfile, line, "_CreateEvent");
    dbg_printf("\nCreateEvent No.%d error %s", static_cast<int>(no), err_text(rc));
    return nullptr;
  }
  // Event waits measure their deadlines on the monotonic clock.
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  int crc = pthread_cond_init(&r->event_cond, &attr);
  pthread_condattr_destroy(&attr);
  if (crc != 0) {
    dbg_printf("\n%s(%d)-%s", r->cfile, line, "_CreateEvent");
    dbg_printf("\nCreateEvent No.%d error %s", static_cast<int>(no), err_text(crc));
  }
  if (bInitialState) {
    MutexGuard guard(&r->mutex);
    pthread_cond_signal(&r->event_cond);
    r->cond_state = 1;
  }
  return win32_handle(no);
}

BOOL SetEvent(HANDLE handle) {
  WIN32_HANDLE* r = get_handle_info(handle);
  BOOL result = TRUE;
  {
    MutexGuard guard(&r->mutex);
    int rc = r->manual_reset ? pthread_cond_broadcast(&r->event_cond) : pthread_cond_signal(&r->event_cond);
    if (rc == 0) {
      r->cond_state = 1;
    } else {
      dbg_printf("\n%s(%d)-%s", __FILE__, __LINE__, "SetEvent");
      dbg_printf("\nSetEvent No.%d error:%s", static_cast<int>(win32_handle_no(handle)), err_text(rc));
      result = FALSE;
    }
  }
  PostWaitObject(handle);
  return result;
}

BOOL ResetEvent(HANDLE handle) {
  WIN32_HANDLE* r = get_handle_info(handle);
  {
    MutexGuard guard(&r->mutex);
    r->cond_state = 0;
  }
  PostWaitObject(handle);
  return TRUE;
}

// ---- Critical sections ----

void _InitializeCriticalSection(CRITICAL_SECTION* cs, DWORD lock_order, const char* cfile, int line) {
  DWORD no = _make_handle(FALSE, cfile, line);
  WIN32_HANDLE* r = &qmx_handle[no];
  *cs = win32_handle(no);
  r->object_handle = win32_handle(no);
  r->lock_order = static_cast<WORD>(lock_order);
  r->object_type = W32OT_CRITICAL_SECTION;
  r->cfile = cfile ? cfile : "";
  r->line = line;
  int rc = pthread_mutexattr_init(&r->cs_attr);
  if (rc == 0) rc = pthread_mutexattr_settype(&r->cs_attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(&r->cs, &r->cs_attr);
  if (rc != 0) {
    dbg_printf("\n%s(%d)-%s", r->cfile, line, "_InitializeCriticalSection");
    dbg_printf("\nInitializeCriticalSection error:%s", err_text(rc));
  }
}

void _EnterCriticalSection(CRITICAL_SECTION* cs, const char*, int) {
  WIN32_HANDLE* r = record_of(win32_handle_no(*cs));
  debug_write_gate();
  if (r->lock_order != 0 && lock_level_error_detect) _rws_lock_check(r->lock_order, __FILE__, __LINE__);
  int rc = pthread_mutex_lock(&r->cs);
  if (rc != 0) print_failure("_EnterCriticalSection", __FILE__, __LINE__, "EnterCriticalSection", rc);
}

void _LeaveCriticalSection(CRITICAL_SECTION* cs, const char*, int) {
  WIN32_HANDLE* r = record_of(win32_handle_no(*cs));
  int rc = pthread_mutex_unlock(&r->cs);
  if (rc != 0) print_failure("_LeaveCriticalSection", __FILE__, __LINE__, "LeaveCriticalSection", rc);
  if (r->lock_order != 0 && lock_level_error_detect) _rws_lock_uncheck(__FILE__, __LINE__);
  debug_write_gate();
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  WIN32_HANDLE* r = record_of(win32_handle_no(*cs));
  int rc = pthread_mutex_destroy(&r->cs);
  if (rc != 0) print_failure("DeleteCriticalSection", __FILE__, __LINE__, "DeleteCriticalSection", rc);
  pthread_mutexattr_destroy(&r->cs_attr);
  destroy_handle(*cs);
}

// ---- Raw critical sections ----

void InitializeRawCriticalSection(RAW_CRITICAL_SECTION* cs, DWORD, BOOL recursive) {
  int rc = pthread_mutexattr_init(&cs->cs_attr);
  if (rc == 0 && recursive) rc = pthread_mutexattr_settype(&cs->cs_attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(&cs->cs, &cs->cs_attr);
  if (rc != 0) print_failure("InitializeRawCriticalSection", __FILE__, __LINE__, "InitializeCriticalSection", rc);
}

void EnterRawCriticalSection(RAW_CRITICAL_SECTION* cs) {
  int rc = pthread_mutex_lock(&cs->cs);
  if (rc != 0) print_failure("EnterRawCriticalSection", __FILE__, __LINE__, "EnterCriticalSection", rc);
}

void LeaveRawCriticalSection(RAW_CRITICAL_SECTION* cs) {
  int rc = pthread_mutex_unlock(&cs->cs);
  if (rc != 0) print_failure("LeaveRawCriticalSection", __FILE__, __LINE__, "LeaveCriticalSection", rc);
}

void DeleteRawCriticalSection(RAW_CRITICAL_SECTION* cs) {
  int rc = pthread_mutex_destroy(&cs->cs);
  if (rc != 0) print_failure("DeleteRawCriticalSection", __FILE__, __LINE__, "DeleteCriticalSection", rc);
  pthread_mutexattr_destroy(&cs->cs_attr);
}

// ---- Closing ----

BOOL CloseHandle(HANDLE handle) {
  // File handles of CreateFile are descriptors, not table records; all ones is "none"
  // and would otherwise mask onto a live record.
  if (handle == INVALID_HANDLE_VALUE) return FALSE;
  if (sysport_is_file_handle(handle)) return sysport_file_close(handle);
  WIN32_HANDLE* r = get_handle_info(handle);
  switch (r->object_type) {
    case W32OT_SEMAPHORE:
      win32_unlink_handle(handle);
      sem_destroy(&r->sem);
      pthread_mutex_destroy(&r->mutex);
      destroy_handle(handle);
      break;
    case W32OT_MUTEX:
      win32_unlink_handle(handle);
      pthread_mutex_destroy(&r->mutex);
      pthread_mutexattr_destroy(&r->mutex_attr);
      destroy_handle(handle);
      break;
    case W32OT_EVENT:
      win32_unlink_handle(handle);
      pthread_cond_destroy(&r->event_cond);
      pthread_mutex_destroy(&r->mutex);
      destroy_handle(handle);
      break;
    case W32OT_THREAD:
      thread_close_handle(handle);
      break;
    default:
      break;
  }
  return TRUE;
}

DWORD GetLastError() { return static_cast<DWORD>(errno); }

void error_check(HANDLE handle, WIN32_HANDLE* record, int error) {
  dbg_printf("%s error:No.%d (%s),error info:%s", "error_check", static_cast<int>(win32_handle_no(handle)),
             record ? record->name_prt : "", err_text(error));
}
