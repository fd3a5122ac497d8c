// Thread stacks: alternate signal stacks and the stack watch (thread_stack.h).
#include "exec/thread_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "exec/thread.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/strutil.h"

BOOL thread_stack_watch = FALSE;

namespace {

constexpr uintptr_t kPattern = static_cast<uintptr_t>(0x5354414b5354414bull);  // "KATSKATS"
constexpr size_t kPage = 4096;
// Room left unfilled below the filling frame: the fill's own frame and what it
// calls.
constexpr size_t kFillMargin = 512;

// ---- Alternate signal stack ----

// Owns the calling thread's alternate signal stack: a mapping with a guard page
// below it, taken out of use and unmapped when the thread ends.
struct SignalStack {
  void* base = nullptr;
  size_t length = 0;
  ~SignalStack() {
    if (!base) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(base, length);
  }
};

thread_local SignalStack t_signal_stack;

// ---- Watch table ----

struct Entry {
  THREAD_STACK_USE use{};
  pthread_t id{};
  uintptr_t low = 0;   // lowest address of the stack
  uintptr_t high = 0;  // one past its top
};

// Guards the table. A live entry's stack stays mapped while the lock is held: a
// thread takes it to close its entry before its stack goes away.
std::mutex g_lock;
std::vector<Entry> g_entries;
size_t g_reported_peak_sum = 0;

void set_name(THREAD_STACK_USE& use, const char* name) { snprintf(use.name, sizeof use.name, "%s", name ? name : ""); }

// The calling thread's stack region, without its guard page.
bool own_stack(uintptr_t* low, uintptr_t* high) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* addr = nullptr;
  size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || !addr || size == 0) return false;
  *low = reinterpret_cast<uintptr_t>(addr);
  *high = *low + size;
  return true;
}

// Fills [low, below) with the pattern, and never closer than kFillMargin below
// its own frame: the caller's frame size is the compiler's choice (a sanitizer's
// red zones make it larger than the margin), so the filling frame itself is the
// bound that keeps the fill off live frames. Not instrumented: the words lie
// below the running frame, on memory no frame owns yet.
__attribute__((noinline, no_sanitize_address)) void fill_pattern(uintptr_t low, uintptr_t below) {
  const uintptr_t own = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (own < low + kFillMargin) return;
  below = std::min(below, own - kFillMargin);
  for (uintptr_t p = low; p + sizeof(uintptr_t) <= below; p += sizeof(uintptr_t))
    *reinterpret_cast<volatile uintptr_t*>(p) = kPattern;
}

// Depth of use: from the first word changed above `low` to the top.
__attribute__((noinline, no_sanitize_address)) size_t measure(uintptr_t low, uintptr_t high) {
  uintptr_t p = low;
  while (p + sizeof(uintptr_t) <= high && *reinterpret_cast<const volatile uintptr_t*>(p) == kPattern)
    p += sizeof(uintptr_t);
  return high - p;
}

// Closes the calling thread's entry when it ends (return or pthread_exit
// alike).
struct WatchedThread {
  bool listed = false;
  ~WatchedThread() {
    if (!listed) return;
    // The thread's last debug name, while its handle may still be listed (a task's
    // handle is closed before its thread ends: it keeps the name read while it ran).
    char last[THREAD_STACK_NAME] = "";
    const DWORD no = FindCurrentThreadId();
    if (no >= 1 && no < W32_THREAD_HANDLES) {
      char full[128] = "";
      EtsGetDebugName_ex(win32_handle(no), full, static_cast<int>(sizeof full));
      snprintf(last, sizeof last, "%.*s", static_cast<int>(sizeof last - 1), full);
    }
    std::lock_guard<std::mutex> lock(g_lock);
    const pthread_t self = pthread_self();
    for (size_t i = 0; i < g_entries.size(); ++i) {
      Entry& e = g_entries[i];
      if (!e.use.live || !pthread_equal(e.id, self)) continue;
      if (e.use.watched) e.use.peak = std::max(e.use.peak, measure(e.low, e.high));
      if (last[0]) set_name(e.use, last);
      e.use.live = FALSE;
      e.use.thread_no = 0;
      // One entry per name for ended threads: a task made and ended again and
      // again keeps one line with its largest peak.
      for (size_t j = 0; j < g_entries.size(); ++j) {
        Entry& o = g_entries[j];
        if (j == i || o.use.live || strcmp(o.use.name, e.use.name) != 0) continue;
        o.use.peak = std::max(o.use.peak, e.use.peak);
        o.use.size = std::max(o.use.size, e.use.size);
        o.use.watched = o.use.watched || e.use.watched;
        g_entries.erase(g_entries.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
      return;
    }
  }
};

thread_local WatchedThread t_watched;

// Live entries measured now and their names read from their thread handles.
// Names are read outside the table's lock: the lookup takes the layer's global
// lock, which a thread being created holds while its new thread may wait for
// this one.
void refresh(std::vector<Entry>* snapshot) {
  std::vector<pthread_t> live;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    for (Entry& e : g_entries) {
      if (e.use.live && e.use.watched) e.use.peak = std::max(e.use.peak, measure(e.low, e.high));
      if (e.use.live) live.push_back(e.id);
    }
  }
  struct Named {
    pthread_t id;
    DWORD no;
    char name[THREAD_STACK_NAME];
  };
  std::vector<Named> names;
  for (pthread_t id : live) {
    Named n{id, 0, {}};
    const DWORD no = pthread_entry_find(id);
    if (no >= 1 && no < W32_THREAD_HANDLES) {
      n.no = no;
      char full[128] = "";
      EtsGetDebugName_ex(win32_handle(no), full, static_cast<int>(sizeof full));
      snprintf(n.name, sizeof n.name, "%.*s", static_cast<int>(sizeof n.name - 1), full);
    }
    names.push_back(n);
  }
  std::lock_guard<std::mutex> lock(g_lock);
  for (Entry& e : g_entries) {
    if (!e.use.live) continue;
    for (const Named& n : names) {
      if (!pthread_equal(n.id, e.id)) continue;
      e.use.thread_no = n.no;
      if (n.name[0]) set_name(e.use, n.name);
    }
  }
  if (snapshot) *snapshot = g_entries;
}

void* watch_thread(void*) {
  for (;;) {
    Sleep(1000);
    size_t sum = 0;
    {
      std::vector<Entry> now;
      refresh(&now);
      for (const Entry& e : now) sum += e.use.peak;
    }
    if (sum != g_reported_peak_sum) {
      g_reported_peak_sum = sum;
      thread_stack_write_file();
    }
  }
  return nullptr;
}

std::vector<THREAD_STACK_USE> sorted_table() {
  std::vector<Entry> now;
  refresh(&now);
  std::vector<THREAD_STACK_USE> uses;
  uses.reserve(now.size());
  for (const Entry& e : now) uses.push_back(e.use);
  std::stable_sort(uses.begin(), uses.end(),
                   [](const THREAD_STACK_USE& a, const THREAD_STACK_USE& b) { return a.peak > b.peak; });
  return uses;
}

constexpr const char* kTableHead = "thread stacks: name, thread, size, peak (bytes)";

}  // namespace

// ---- Alternate signal stack ----

size_t thread_signal_stack_size() {
  const long platform = sysconf(_SC_SIGSTKSZ);
  size_t size = THREAD_SIGNAL_STACK_MINIMUM;
  if (platform > 0) size = std::max(size, static_cast<size_t>(platform));
  // The handler's instrumented frames under the address sanitizer need the same
  // allowance as the threads' own stacks.
  size *= THREAD_STACK_SANITIZER_FACTOR;
  return (size + kPage - 1) / kPage * kPage;
}

BOOL thread_signal_stack_install() {
  SignalStack& s = t_signal_stack;
  if (s.base) return TRUE;
  const size_t size = thread_signal_stack_size();
  void* map = mmap(nullptr, size + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) return FALSE;
  // A guard page below the stack: a handler that overruns it faults rather than
  // writing over whatever lies below.
  mprotect(map, kPage, PROT_NONE);
  stack_t ss{};
  ss.ss_sp = static_cast<char*>(map) + kPage;
  ss.ss_size = size;
  ss.ss_flags = 0;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(map, size + kPage);
    return FALSE;
  }
  s.base = map;
  s.length = size + kPage;
  return TRUE;
}

// ---- The layer's thread start ----

void thread_stack_enter(const char* cfile, int line) {
  thread_signal_stack_install();
  if (!thread_stack_watch) return;
  Entry e;
  e.id = pthread_self();
  e.use.live = TRUE;
  char base[64];
  extract_filename2(base, sizeof base, cfile ? cfile : "");
  char site[THREAD_STACK_NAME];
  snprintf(site, sizeof site, "%.24s-%d", base, line);
  set_name(e.use, site);
  if (own_stack(&e.low, &e.high)) {
    e.use.size = e.high - e.low;
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here > e.low + kFillMargin && here <= e.high) {
      fill_pattern(e.low, here - kFillMargin);
      e.use.watched = TRUE;
    }
  }
  std::lock_guard<std::mutex> lock(g_lock);
  g_entries.push_back(e);
  t_watched.listed = true;
}

// ---- The watch's table ----

size_t thread_stack_list(THREAD_STACK_USE* out, size_t max) {
  const std::vector<THREAD_STACK_USE> uses = sorted_table();
  const size_t n = std::min(max, uses.size());
  std::copy_n(uses.begin(), n, out);
  return n;
}

BOOL thread_stack_of_thread(DWORD thread_no, THREAD_STACK_USE* out) {
  if (thread_no == 0) return FALSE;
  std::vector<Entry> now;
  refresh(&now);
  for (const Entry& e : now) {
    if (e.use.live && e.use.thread_no == thread_no) {
      *out = e.use;
      return TRUE;
    }
  }
  return FALSE;
}

int thread_stack_line(char* buffer, size_t size, const THREAD_STACK_USE& use) {
  char peak[24];
  if (use.watched)
    snprintf(peak, sizeof peak, "%zu", use.peak);
  else
    snprintf(peak, sizeof peak, "-");
  return snprintf(buffer, size, "%-32.32s %4u %8zu %8s%s", use.name, static_cast<unsigned>(use.thread_no), use.size,
                  peak, use.live ? "" : " (ended)");
}

void thread_stack_report() {
  if (!thread_stack_watch) return;
  const std::vector<THREAD_STACK_USE> uses = sorted_table();
  dbg_printf("\n%s", kTableHead);
  for (const THREAD_STACK_USE& u : uses) {
    char line[128];
    thread_stack_line(line, sizeof line, u);
    dbg_printf("\n%s", line);
  }
  thread_stack_write_file();
}

BOOL thread_stack_write_file() {
  char path[512];
  if (fileuser_log_file_path(path, sizeof path, "stackuse.txt") == 0) return FALSE;
  const std::vector<THREAD_STACK_USE> uses = sorted_table();
  char temp[520];
  snprintf(temp, sizeof temp, "%s.new", path);
  FILE* f = fopen(temp, "w");
  if (!f) return FALSE;
  fprintf(f, "%s\n", kTableHead);
  for (const THREAD_STACK_USE& u : uses) {
    char line[128];
    thread_stack_line(line, sizeof line, u);
    fprintf(f, "%s\n", line);
  }
  const bool ok = fclose(f) == 0;
  // Replaced whole, so a reader never sees half a table.
  return ok && rename(temp, path) == 0 ? TRUE : FALSE;
}

void thread_stack_watch_start() {
  static std::once_flag started;
  if (!thread_stack_watch) return;
  std::call_once(started, [] { __beginthread(watch_thread, 0, nullptr, __FILE__, __LINE__); });
}
