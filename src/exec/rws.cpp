// Read-write semaphores with lock levels, and the process's named POSIX
// reader-writer locks.
#include "exec/rws.h"

#include <cstring>
#include <mutex>

#include "exec/etslink.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/thread.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"

LOCK_LEVEL rws_thread_lock_level[RWS_THREAD_SLOTS];
WORD rws_lock_level_count[RWS_THREAD_SLOTS][RWS_LEVEL_SLOTS];
BOOL lock_level_error_detect = FALSE;
pthread_mutex_t rws_lock_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

pthread_rwlock_t eval_rwlock;
pthread_rwlock_t dbgpage_rwlock;
pthread_rwlock_t sdvobj_rwlock;
pthread_rwlock_t rwlock[RWS_RWLOCK_COUNT];
pthread_rwlockattr_t eval_rwlock_attr;
pthread_rwlockattr_t dbgpage_rwlock_attr;
pthread_rwlockattr_t sdvobj_rwlock_attr;
pthread_rwlockattr_t rwlock_attr;

namespace {

// Holds a thread has taken beyond a full level stack: they are not recorded, and
// the same number of later pops remove nothing, so a lock taken and released past
// the limit never takes another lock's entry with it.
WORD rws_unrecorded[RWS_THREAD_SLOTS];

// Set while the thread issues this module's reports. A report enters the debug
// output's critical sections, which come back here; with a full level stack each of
// them would report again without end. Reports found meanwhile are dropped.
thread_local bool t_reporting = false;

// Holds the bookkeeping mutex for one block.
class Bookkeeping {
 public:
  Bookkeeping() { pthread_mutex_lock(&rws_lock_mutex); }
  ~Bookkeeping() { pthread_mutex_unlock(&rws_lock_mutex); }
  Bookkeeping(const Bookkeeping&) = delete;
  Bookkeeping& operator=(const Bookkeeping&) = delete;
};

// Reports found during bookkeeping are issued once the bookkeeping mutex is
// released. A report writes debug output, whose critical sections come back here
// on leaving; a thread that reported while holding the mutex would wait for the
// debug output's locks while their holder waits for this mutex. Kept in order.
class PendingReports {
 public:
  void add(WORD level, const char* comment, const char* file, int line, bool raw = false) {
    if (count_ >= kMax) return;
    Item& item = items_[count_++];
    item.level = level;
    size_t n = strnlen(comment, sizeof item.comment - 1);
    memcpy(item.comment, comment, n);
    item.comment[n] = '\0';
    item.file = file;
    item.line = line;
    item.raw = raw;
    item.levels_line = false;
  }
  // The raw debug line "\nfatal: locklevels current=0x%02x new=0x%02x", then a raw
  // FATAL report at the caller.
  void add_levels_violation(WORD top, WORD level, const char* file, int line) {
    add(RPT_FATAL, "", file, line, true);
    if (count_ > 0) {
      items_[count_ - 1].levels_line = true;
      items_[count_ - 1].top = top;
      items_[count_ - 1].new_level = level;
    }
  }
  void issue() {
    if (t_reporting) {
      count_ = 0;
      return;
    }
    t_reporting = true;
    for (int i = 0; i < count_; ++i) {
      const Item& item = items_[i];
      if (item.levels_line) dbg_printf_raw("\nfatal: locklevels current=0x%02x new=0x%02x", item.top, item.new_level);
      if (item.raw)
        report_error_raw(item.level, item.comment, item.file, item.line);
      else
        _report_error(item.level, item.comment, item.file, item.line, FALSE, FALSE);
    }
    count_ = 0;
    t_reporting = false;
  }

 private:
  static constexpr int kMax = 4;
  struct Item {
    WORD level;
    char comment[140];
    const char* file;
    int line;
    bool raw;
    bool levels_line;
    WORD top;
    WORD new_level;
  };
  Item items_[kMax];
  int count_ = 0;
};

// The calling thread's number; a thread not yet listed is listed now. Looked up
// before the bookkeeping mutex is taken, so that mutex never waits for the handle
// layer's global lock.
DWORD thread_no() {
  DWORD t = FindCurrentThreadId();
  if (t >= RWS_THREAD_SLOTS) t = _GetCurrentThreadId(__FILE__, __LINE__);
  return t;
}

// TRUE when taking `level` breaks the order of thread t: the thread holds levels,
// none of them equal to `level`, and the top one is higher. *top gets that level.
bool order_broken(DWORD t, WORD level, WORD* top) {
  const LOCK_LEVEL& stack = rws_thread_lock_level[t];
  if (stack.put == 0) return false;
  if (level < RWS_LEVEL_SLOTS && rws_lock_level_count[t][level] != 0) return false;
  *top = stack.lock_level[stack.put - 1];
  return level < *top;
}

// Pushes a level; false when the thread's stack is full (the hold is then counted
// as unrecorded only).
bool push_level(DWORD t, WORD level) {
  LOCK_LEVEL& stack = rws_thread_lock_level[t];
  if (stack.put >= RWS_LEVEL_STACK) {
    if (rws_unrecorded[t] < 0xFFFF) ++rws_unrecorded[t];
    return false;
  }
  stack.lock_level[stack.put++] = level;
  if (level < RWS_LEVEL_SLOTS) ++rws_lock_level_count[t][level];
  return true;
}

// Pops the most recent level (an unrecorded hold first); false when the stack is
// empty or the level's count was already 0.
bool pop_level(DWORD t) {
  if (rws_unrecorded[t] > 0) {
    --rws_unrecorded[t];
    return true;
  }
  LOCK_LEVEL& stack = rws_thread_lock_level[t];
  if (stack.put == 0) return false;
  WORD level = stack.lock_level[--stack.put];
  if (level >= RWS_LEVEL_SLOTS) return true;
  if (rws_lock_level_count[t][level] == 0) return false;
  --rws_lock_level_count[t][level];
  return true;
}

void take(RW_SEMAPHORE* rws, const char* cfile, int line) {
  if (lock_level_error_detect && rws->lock_level != 0) {
    PendingReports reports;
    const DWORD t = thread_no();
    {
      Bookkeeping book;
      if (t >= RWS_THREAD_SLOTS) {
        reports.add(RPT_FATAL, "Thread ID overflow", cfile, line);
      } else {
        WORD& held = rws->read.threadlog[t];
        if (held < 0xFFFF) ++held;
        const WORD level = rws->lock_level;
        WORD top = 0;
        if (order_broken(t, level, &top)) {
          char text[140];
          MySnprintf(text, sizeof text, "locklvl cur=0x%02x new=0x%02x", top, level);
          reports.add(RPT_FATAL, text, cfile, line);
        }
        if (!push_level(t, level)) reports.add(RPT_FATAL, "Thread lock level", __FILE__, __LINE__);
      }
    }
    reports.issue();
  }
  // The executive's wait records the caller's liveness before it may block.
  _WaitForSingleObject(rws->semaphore, INFINITE, cfile, line);
}

void give(RW_SEMAPHORE* rws, const char* cfile, int line) {
  if (lock_level_error_detect && rws->lock_level != 0) {
    PendingReports reports;
    const DWORD t = thread_no();
    {
      Bookkeeping book;
      if (t >= RWS_THREAD_SLOTS) {
        reports.add(RPT_FATAL, "", cfile, line);
      } else {
        WORD& held = rws->read.threadlog[t];
        if (held > 0)
          --held;
        else
          reports.add(RPT_FATAL, "", cfile, line);
        if (!pop_level(t)) reports.add(RPT_FATAL, "", __FILE__, __LINE__);
      }
    }
    reports.issue();
  }
  if (!ReleaseMutex(rws->semaphore)) _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
}

}  // namespace

// ---- Set-up ----

void rws_module_init() {
  {
    Bookkeeping book;
    memset(rws_thread_lock_level, 0, sizeof rws_thread_lock_level);
    memset(rws_lock_level_count, 0, sizeof rws_lock_level_count);
    memset(rws_unrecorded, 0, sizeof rws_unrecorded);
  }
  static std::once_flag posix_locks;
  std::call_once(posix_locks, [] {
    struct Named {
      pthread_rwlock_t* lock;
      pthread_rwlockattr_t* attr;
    };
    const Named named[] = {{&eval_rwlock, &eval_rwlock_attr},
                           {&dbgpage_rwlock, &dbgpage_rwlock_attr},
                           {&sdvobj_rwlock, &sdvobj_rwlock_attr}};
    for (const Named& n : named) {
      pthread_rwlockattr_init(n.attr);
      pthread_rwlockattr_setkind_np(n.attr, PTHREAD_RWLOCK_PREFER_READER_NP);
      pthread_rwlock_init(n.lock, n.attr);
    }
    pthread_rwlockattr_init(&rwlock_attr);
    pthread_rwlockattr_setkind_np(&rwlock_attr, PTHREAD_RWLOCK_PREFER_READER_NP);
  });
}

void rws_init(RW_SEMAPHORE* rws, const char* name, BYTE lock_level) {
  memset(rws, 0, sizeof *rws);
  _InitializeCriticalSection(&rws->csr, 0, __FILE__, __LINE__);
  rws->semaphore = _CreateMutex(nullptr, FALSE, nullptr, __FILE__, __LINE__);
  if (rws->semaphore == nullptr) REPORT_ERROR(RPT_FATAL, "");
  rws->lock_level = lock_level;
  const char* text = name ? name : "";
  EtsSetCritSecDebugName(&rws->csr, text);
  if (rws->semaphore != nullptr) EtsSetDebugName(rws->semaphore, text);
}

void rws_init2(RW_SEMAPHORE* rws, const char* name, WORD number, BYTE lock_level) {
  char text[20];
  MySnprintf(text, sizeof text, "%s%d", name ? name : "", number);
  rws_init(rws, text, lock_level);
}

void rws_init3(RW_SEMAPHORE* rws, const char* name, WORD number, BYTE lock_level) {
  rws_init2(rws, name, number, lock_level);
  if (number >= RWS_RWLOCK_COUNT) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  pthread_rwlock_init(&rwlock[number], &rwlock_attr);
}

void rws_uninit(RW_SEMAPHORE* rws) {
  if (rws->csr != nullptr) DeleteCriticalSection(&rws->csr);
  if (rws->semaphore != nullptr) CloseHandle(rws->semaphore);
  rws->csr = nullptr;
  rws->semaphore = nullptr;
}

// ---- Taking and releasing ----

void _rws_lock(RW_SEMAPHORE* rws, const char* cfile, int line) { take(rws, cfile, line); }
void _rws_lockw(RW_SEMAPHORE* rws, const char* cfile, int line) { take(rws, cfile, line); }
void _rws_unlock(RW_SEMAPHORE* rws, const char* cfile, int line) { give(rws, cfile, line); }
void _rws_unlockw(RW_SEMAPHORE* rws, const char* cfile, int line) { give(rws, cfile, line); }

void _rws_lock_check(WORD lock_level, const char* cfile, int line) {
  if (lock_level == 0) {
    REPORT_ERROR(RPT_FATAL, "");
    if (lock_level_error_detect) THROW_A_FATAL();
    return;
  }
  if (!lock_level_error_detect) return;
  const DWORD t = thread_no();
  if (t >= RWS_THREAD_SLOTS) {
    _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
    return;
  }
  PendingReports reports;
  {
    Bookkeeping book;
    WORD top = 0;
    if (order_broken(t, lock_level, &top)) reports.add_levels_violation(top, lock_level, cfile, line);
    if (!push_level(t, lock_level)) reports.add(RPT_FATAL, "Thread lock level", __FILE__, __LINE__);
  }
  reports.issue();
}

void _rws_lock_uncheck(const char* cfile, int line) {
  if (!lock_level_error_detect) return;
  const DWORD t = thread_no();
  if (t >= RWS_THREAD_SLOTS) {
    // No row to pop for a thread without a number.
    _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
    return;
  }
  PendingReports reports;
  {
    Bookkeeping book;
    if (!pop_level(t)) reports.add(RPT_FATAL, "", __FILE__, __LINE__);
  }
  reports.issue();
}

BOOL rws_locked(RW_SEMAPHORE* rws) {
  const DWORD t = thread_no();
  if (t >= RWS_THREAD_SLOTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  Bookkeeping book;
  return rws->read.threadlog[t] != 0 ? TRUE : FALSE;
}

void rws_check(RW_SEMAPHORE*, WORD) {}
