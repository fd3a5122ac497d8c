// Threads of the emulation layer: creation, the sorted table that maps a running
// POSIX thread to its thread handle, priorities, ending threads and Sleep.
#include "exec/thread.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "exec/handle.h"
#include "exec/handle_internal.h"
#include "exec/thread_stack.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"

// Guarded by the global lock. Entries 0..table_put-1 are in use, sorted by id.
PTHREAD_ENTRY table[THREAD_TABLE_SIZE];
DWORD table_put = 0;

#if defined(__SANITIZE_ADDRESS__)
const bool thread_sanitizer_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool thread_sanitizer_build = true;
#else
const bool thread_sanitizer_build = false;
#endif
#else
const bool thread_sanitizer_build = false;
#endif
bool thread_sched_one_level = false;

namespace {

// The sanitizer's own locks (the store of allocation stacks) wait by spinning on
// sched_yield, which under a real-time policy hands the processor only to a thread of
// the same priority: a task spinning for such a lock while a lower-priority task held it
// kept every core of a two-core machine for good. The sanitizer build of the program
// therefore runs its real-time threads at one level, and that level is the normal
// time-sharing policy rather than one round-robin priority: at one round-robin priority a
// busy thread of any unit on the machine kept its processor for the kernel's whole
// round-robin slice (100 ms) before a thread of the same level that had woken got it, so a
// task that wakes for every byte it sends (a serial port's transmitter) took seconds for a
// frame on a loaded two-core machine. Time-sharing runs a thread that wakes within a
// millisecond or two; the thread keeps its nice value (the unit's start-up raises it for
// every thread, thread_one_level_nice). The user's build, and the module test programs,
// apply the levels as mapped.
int sched_set_system(pthread_t thread, int policy, const sched_param* param) {
  if (thread_sched_one_level && (policy == SCHED_RR || policy == SCHED_FIFO)) {
    sched_param normal{};
    normal.sched_priority = 0;
    return pthread_setschedparam(thread, SCHED_OTHER, &normal);
  }
  return pthread_setschedparam(thread, policy, param);
}

}  // namespace

constexpr THREAD_SCHED_OPS thread_sched_system = {
    .set = sched_set_system,
    .priority_max = sched_get_priority_max,
    .priority_min = sched_get_priority_min,
};
THREAD_SCHED_OPS thread_sched = thread_sched_system;

namespace {

constexpr uint64_t kFreeId = 0x7FFFFFFFFFFFFFFFull;
constexpr DWORD kNotListed = 0xFFFFFFFFu;
// Identifier of a thread handle whose thread is known to have ended or never ran.
const pthread_t kGoneId = static_cast<pthread_t>(~0ul);
constexpr size_t kNameLimit = 15;  // the system's thread-name length

inline uint64_t id_key(pthread_t id) { return static_cast<uint64_t>(id); }

void sort_in_use() {
  std::sort(table, table + table_put,
            [](const PTHREAD_ENTRY& a, const PTHREAD_ENTRY& b) { return a.id < b.id; });
}

// Names a new thread "%.6s-%d-%x" (caller's file name, line, handle) when it fits.
void name_thread(pthread_t id, const char* cfile, int line, DWORD handle) {
  char base[64];
  extract_filename2(base, sizeof base, cfile);
  char name[64];
  int n = snprintf(name, sizeof name, "%.6s-%d-%x", base, line, static_cast<unsigned>(handle));
  if (n > 0 && static_cast<size_t>(n) <= kNameLimit) pthread_setname_np(id, name);
}

// Lists a thread the layer has just created. Identifiers are unique only among
// live threads and the system hands a finished thread's identifier to a new one,
// so an entry already listed under this identifier belongs to a thread that ended
// without its handle being closed: the entry is given to the new thread, which
// would otherwise find the old thread's number as its own.
void list_new_thread(HANDLE handle, pthread_t id) {
  for (DWORD i = 0; i < table_put; ++i) {
    if (table[i].id == id_key(id)) {
      get_handle_info(table[i].handle)->pthread_id = kGoneId;
      table[i].handle = handle;
      return;
    }
  }
  pthread_entry_create(handle, id);
}

// What a new thread runs before its start function: its alternate signal stack and,
// with the stack watch on, its watch entry.
struct ThreadStart {
  THREAD_START_ROUTINE start;
  void* arg;
  const char* cfile;
  int line;
};

void* thread_start(void* p) {
  const ThreadStart s = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  thread_stack_enter(s.cfile, s.line);
  return s.start(s.arg);
}

HANDLE begin_thread(int core, unsigned stack_size, THREAD_START_ROUTINE start, void* arg, const char* cfile,
                    int line) {
  HANDLE handle = nullptr;
  WIN32_HANDLE* record = nullptr;
  pthread_t id{};
  int rc;
  {
    // Held until the new thread is listed, so that a thread asking for its own
    // handle at once waits for its entry. Nothing that prints or reports runs
    // under it: the debug output asks for the thread number under its own locks.
    Win32Lock lock;
    MakeThreadHandle(&handle, &record, FALSE, pthread_t{}, cfile, line);
    if (!record || !handle) THROW_A_FATAL();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The address sanitizer's instrumented frames and its allocator's slow paths run on
    // the thread's own stack: a task sized for the program alone (the web task's 16 KB)
    // overflows there when its first allocation of a size class maps memory.
    pthread_attr_setstacksize(&attr, thread_stack_size(stack_size) * THREAD_STACK_SANITIZER_FACTOR);
    pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    auto* begin = new ThreadStart{start, arg, cfile, line};
    rc = pthread_create(&record->pthread_id, &attr, thread_start, begin);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      delete begin;
      record->pthread_id = kGoneId;
    } else {
      id = record->pthread_id;
      list_new_thread(handle, id);
    }
  }
  if (rc != 0) {
    dbg_printf("\n%s [perror: %s]", "Create thread Wrong with error:", win32_error_text(rc));
    _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
    return handle;
  }
  if (core >= 0)
    _pthread_setcpu(id, core, cfile, line);
  else if (usingSingleCore)
    _pthread_setcpu(id, cpuCoreno, cfile, line);
  if (cfile) name_thread(id, cfile, line, win32_handle_no(handle));
  return handle;
}

}  // namespace

// ---- Table ----

void thread_table_init() {
  Win32Lock lock;
  for (auto& e : table) {
    e.id = kFreeId;
    e.handle = reinterpret_cast<HANDLE>(~uintptr_t{0});
  }
  table_put = 0;
}

void pthread_entry_create(HANDLE handle, pthread_t id) {
  Win32Lock lock;
  // At most 255 entries: the 256th listing is a fatal stop.
  if (table_put + 1 >= THREAD_TABLE_SIZE) THROW_A_FATAL();
  table[table_put].id = id_key(id);
  table[table_put].handle = handle;
  ++table_put;
  sort_in_use();
}

void pthread_entry_destroy(HANDLE handle, pthread_t id) {
  if (table_put >= THREAD_TABLE_SIZE) THROW_A_FATAL();
  {
    Win32Lock lock;
    for (DWORD i = 0; i < table_put; ++i) {
      if (table[i].handle == handle && table[i].id == id_key(id)) {
        table[i].id = kFreeId;
        table[i].handle = reinterpret_cast<HANDLE>(~uintptr_t{0});
        sort_in_use();
        --table_put;
        return;
      }
    }
  }
  // Reported after the lock is released: the report path asks for thread numbers.
  _report_error(RPT_FATAL, "", __FILE__, __LINE__, FALSE, FALSE);
}

DWORD pthread_entry_find_raw(pthread_t id) {
  uint64_t key = id_key(id);
  const PTHREAD_ENTRY* begin = table;
  const PTHREAD_ENTRY* end = table + table_put;
  const PTHREAD_ENTRY* it =
      std::lower_bound(begin, end, key, [](const PTHREAD_ENTRY& e, uint64_t k) { return e.id < k; });
  if (it == end || it->id != key) return kNotListed;
  return win32_handle_no(it->handle);
}

DWORD pthread_entry_find(pthread_t id) {
  win32_ensure_init();
  Win32Lock lock;
  return pthread_entry_find_raw(id);
}

DWORD pthread_entry_count() {
  Win32Lock lock;
  return table_put;
}

void pthread_table_dump() {}

void old_pthread_t_qsort() {
  Win32Lock lock;
  sort_in_use();
}

BOOL MakeThreadHandle(HANDLE* handle, WIN32_HANDLE** record, BOOL id_known, pthread_t id, const char* cfile,
                      int line) {
  Win32Lock lock;
  DWORD no = _make_handle(TRUE, cfile, line);
  WIN32_HANDLE* r = get_handle_info2(no);
  r->object_type = W32OT_THREAD;
  r->cfile = cfile ? cfile : "";
  r->line = line;
  // The identifier is kept in the record so that priority changes and CloseHandle
  // also work for threads the layer did not start.
  if (id_known) {
    r->pthread_id = id;
    if (pthread_entry_find_raw(id) >= W32_THREAD_HANDLES) pthread_entry_create(win32_handle(no), id);
  }
  *handle = win32_handle(no);
  if (record) *record = r;
  return no < W32_THREAD_HANDLES ? TRUE : FALSE;
}

void main_thread_init() {
  win32_ensure_init();
  Win32Lock lock;
  pthread_t self = pthread_self();
  if (pthread_entry_find_raw(self) < W32_THREAD_HANDLES) return;
  HANDLE h;
  if (!MakeThreadHandle(&h, nullptr, TRUE, self, __FILE__, __LINE__)) THROW_A_FATAL();
}

void thread_close_handle(HANDLE handle) {
  // A handle whose thread never started, or whose table entry went to a newer
  // thread with the same identifier, has no entry left to remove.
  pthread_t id = get_handle_info(handle)->pthread_id;
  if (!pthread_equal(id, kGoneId)) pthread_entry_destroy(handle, id);
  destroy_handle(handle);
}

// ---- The calling thread ----

DWORD _GetCurrentThreadId(const char* cfile, int line) {
  win32_ensure_init();
  Win32Lock lock;
  pthread_t self = pthread_self();
  DWORD no = pthread_entry_find_raw(self);
  if (no < W32_THREAD_HANDLES) return no;
  dbg_printf_raw("GetCurrentThreadId: not found entry (%x) handle=%d (making thread handle) file=%s line=%d",
                 static_cast<unsigned>(self), static_cast<int>(no), extract_filename(cfile ? cfile : ""), line);
  HANDLE h;
  if (!MakeThreadHandle(&h, nullptr, TRUE, self, cfile, line)) THROW_A_FATAL();
  return win32_handle_no(h);
}

HANDLE GetCurrentThread() { return win32_handle(_GetCurrentThreadId(__FILE__, __LINE__)); }

DWORD FindCurrentThreadId() { return pthread_entry_find(pthread_self()); }

DWORD FindCurrentThread() { return FindCurrentThreadId(); }

DWORD GetCurrentThreadId_raw() {
  win32_ensure_init();
  Win32Lock lock;
  DWORD no = pthread_entry_find_raw(pthread_self());
  if (no < W32_THREAD_HANDLES) return no;
  HANDLE h;
  MakeThreadHandle(&h, nullptr, FALSE, pthread_t{}, __FILE__, __LINE__);
  no = win32_handle_no(h);
  if (no >= W32_THREAD_HANDLES) THROW_A_FATAL();
  return no;
}

void GetCurrentThread_raw() { GetCurrentThreadId_raw(); }

// ---- Creation ----

size_t thread_stack_rounded(unsigned stack_size) {
  size_t size = (static_cast<size_t>(stack_size) / 4096 + 1) * 4096;
  return size <= 16383 ? THREAD_STACK_MINIMUM : size;
}

size_t thread_stack_size(unsigned stack_size) {
  // The sizes the tasks ask for count the program's own frames only; below the
  // platform floor a thread overflows in the dynamic linker or a signal frame.
  return std::max(thread_stack_rounded(stack_size), THREAD_STACK_FLOOR);
}

HANDLE __beginthreadex(SECURITY_ATTRIBUTES*, unsigned stack_size, THREAD_START_ROUTINE start, void* arg, unsigned,
                       unsigned*, const char* cfile, int line) {
  return begin_thread(-1, stack_size, start, arg, cfile, line);
}

HANDLE __beginthread(THREAD_START_ROUTINE start, unsigned stack_size, void* arg, const char* cfile, int line) {
  return begin_thread(-1, stack_size, start, arg, cfile, line);
}

HANDLE __beginthreadcore(int core, SECURITY_ATTRIBUTES*, unsigned stack_size, THREAD_START_ROUTINE start, void* arg,
                         unsigned, unsigned*, const char* cfile, int line) {
  // A negative core would read as "no pinning" inside; such a core is refused by
  // _pthread_setcpu all the same.
  if (core < 0) core = 0x7FFFFFFF;
  return begin_thread(core, stack_size, start, arg, cfile, line);
}

// ---- Priorities ----

BOOL thread_priority_map(int priority, int min, int max, int* posix_priority) {
  const int top = max - 2;
  const int mid = (max - 1) / 2;
  const int base = (min + mid) / 2;
  const int step = (min + mid) / 10;
  if (base < 3) return FALSE;
  int value;
  switch (priority) {
    case -15: value = min; break;
    case -2: value = base - 2 * step; break;
    case -1: value = base - step; break;
    case 0: value = base; break;
    case 1: value = base + step; break;
    case 2: value = mid; break;
    case 3: value = top; break;
    default: return FALSE;
  }
  *posix_priority = value;
  return TRUE;
}

int SetThreadPolicy(pthread_t, int, int policy) { return policy < 0 ? SCHED_RR : policy; }

BOOL SetThreadPriorityByID(pthread_t id, int priority) {
  int policy = SetThreadPolicy(id, priority, -1);
  int posix_priority = 0;
  if (!thread_priority_map(priority, thread_sched.priority_min(policy), thread_sched.priority_max(policy),
                           &posix_priority))
    THROW_A_FATAL();
  sched_param param{};
  param.sched_priority = posix_priority;
  thread_sched.set(id, policy, &param);
  return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  return SetThreadPriorityByID(get_handle_info(thread)->pthread_id, priority);
}

BOOL SetThreadPolicy_OLD(HANDLE thread, int priority) { return SetThreadPriority(thread, priority); }

// ---- Ending threads, sleeping ----

void _endthreadex(unsigned) {
  // Nobody joins a thread that ends itself; detaching lets the system reclaim it.
  pthread_detach(pthread_self());
  pthread_exit(nullptr);
}

void _endthread() {
  DWORD no = GetCurrentThreadId_raw();
  pthread_detach(pthread_self());
  CloseHandle(win32_handle(no));
  pthread_exit(nullptr);
}

void Sleep(DWORD ms) {
  if (ms == 0) return;
  if (ms == INFINITE) {
    for (;;) pause();
  }
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

// ---- Set-up at program load ----

namespace {
// The layer is ready before main runs, and the main thread (which runs the static
// initialisers) is thread handle 1, so code that runs early (including tests that
// never go through the start-up) sees the same numbering as the unit.
struct LayerAtLoad {
  LayerAtLoad() {
    Win32Function_init();
    main_thread_init();
  }
} g_layer_at_load;
}  // namespace
