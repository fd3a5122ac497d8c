// Win32-style synchronisation over POSIX threads: the handle table, its global lock,
// and the objects that live in it (mutexes, semaphores, events, critical sections;
// thread handles are made by exec/thread.h). Waits on handles are declared here too.
//
// Handle numbers: 0 none, 1..2047 threads, 2048..32767 every other object. Numbers
// come from two free stacks and are reused last-freed-first. Handles are not
// validated on use: callers pass a live handle of the right kind (the waits check
// the kind). Calls that create objects or enter sections take the caller's source
// file and line last; the macros without the leading underscore supply them.
//
// Time-outs are unsigned milliseconds (INFINITE = no time-out) and run on the
// monotonic clock, so setting the unit's clock never stretches or cuts a wait.
//
// The layer sets itself up when the program loads (on the main thread, which so
// becomes thread handle 1); Win32Function_init and main_thread_init called by the
// start-up afterwards find that done and return.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>

#include "qmx_types.h"

// ---- Constants ----

constexpr DWORD INFINITE = 0xFFFFFFFFu;      // time-out: wait for good
constexpr DWORD WAIT_OBJECT_0 = 0;           // + index of the handle taken
constexpr DWORD WAIT_TIMEOUT = 258;          // time-out passed, or a multiple wait gave up early
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;   // a system call failed or the kind cannot be waited on

constexpr DWORD W32_HANDLE_COUNT = 32768;    // records in the handle table
constexpr DWORD W32_THREAD_HANDLES = 2048;   // thread numbers 1..2047; objects from here up
constexpr DWORD W32_WAIT_SEMAPHORES = 256;   // wake-up semaphores of the multiple waits

// Kind of object a handle record holds.
enum handle_object : int32_t {
  W32OT_RESERVED = 0,          // record of a destroyed handle (zero-filled)
  W32OT_NULL = 1,              // free record after start-up
  W32OT_MUTEX = 2,             // recursive mutex object
  W32OT_SEMAPHORE = 3,         // counting semaphore
  W32OT_EVENT = 4,             // event; manual_reset tells manual from automatic reset
  W32OT_MANUAL_EVENT = 5,      // not assigned
  W32OT_AUTO_EVENT = 6,        // not assigned
  W32OT_THREAD = 7,            // thread handle
  W32OT_CRITICAL_SECTION = 8,  // critical section
  W32OT_MAX = 9,
};

// Reserved room for per-object timing; not maintained.
struct WIN32_STATS {
  LONG gtick;
  LONG longest;
  LONG average;
  int longest_time_thread;
};

// One handle-table record. Each object's own state is guarded by its own primitive
// (an event's cond_state by `mutex`, a semaphore's count by `sem`); the link fields
// (sem_object_wait, sem_object_wait_ready) by the global lock.
struct WIN32_HANDLE {
  handle_object object_type;
  pthread_mutexattr_t cs_attr;
  pthread_mutex_t cs;            // critical section: recursive mutex
  pthread_mutex_t mutex;         // mutex object; an event's state lock; a semaphore's release lock
  pthread_mutexattr_t mutex_attr;
  pthread_cond_t event_cond;     // event condition (monotonic clock)
  int cond_state;                // event: 1 signalled, 0 clear
  sem_t sem;                     // semaphore counter
  int64_t sem_maximum;           // semaphore maximum count
  pthread_t pthread_id;          // thread behind a thread handle
  bool manual_reset;             // event is manual-reset
  char name_prt[200];            // debug name (EtsSetDebugName ...)
  HANDLE object_handle;          // a critical section's own handle number
  const char* cfile;             // creator's source file
  int32_t line;                  // creator's source line
  WORD lock_order;               // critical section lock level; 0 = unchecked
  WIN32_STATS stats;
  int sem_object_wait;           // wake-up semaphore this handle is linked to
  BOOL sem_object_wait_ready;    // TRUE while linked
};

// Accepted and ignored; callers pass null.
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// A self-contained lock kept inside its owner's record: no handle, no lock level,
// no diagnostics (the executive's mailboxes use it).
struct RAW_CRITICAL_SECTION {
  pthread_mutex_t cs;
  pthread_mutexattr_t cs_attr;
};

// Handle value <-> handle number.
inline DWORD win32_handle_no(HANDLE h) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(h)); }
inline HANDLE win32_handle(DWORD no) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(no)); }

// ---- Layer set-up and the global lock ----

// Sets up the layer (global lock, free stacks, records, diagnostics, wake-up pool,
// thread table). Idempotent: runs once, later calls return at once.
void Win32Function_init();
// Take / release the global lock (recursive; guards the free stacks, the wake-up
// links and the thread table). A failed lock or unlock, or an unlock with nothing
// held, is a fatal stop.
void win32_lock();
void win32_unlock();
// Nesting count of the global lock (diagnostics).
extern int32_t w32lock_count;
// The record of a handle number; no range check beyond masking to the table size.
WIN32_HANDLE* get_handle_info(HANDLE handle);
WIN32_HANDLE* get_handle_info2(DWORD handle);
// Allocates a handle number (a thread number 1..2047 when `thread` is TRUE); an
// exhausted or corrupt free stack is a fatal stop. The number is returned.
DWORD _make_handle(BOOL thread, const char* cfile, int line);
// Returns a number to its free stack and zero-fills its record (kind W32OT_RESERVED).
void destroy_handle(HANDLE handle);

// ---- Mutexes, semaphores, events ----

// New recursive mutex, owned by the caller when bInitialOwner; 0 on failure.
HANDLE _CreateMutex(LPSECURITY_ATTRIBUTES sa, BOOL bInitialOwner, const char* name, const char* cfile, int line);
// Unlocks the mutex once and wakes linked multiple waits; FALSE (printed) when the
// caller does not own it.
BOOL ReleaseMutex(HANDLE handle);
// New counting semaphore with an initial count and a maximum; 0 on failure.
HANDLE _CreateSemaphore(LPSECURITY_ATTRIBUTES sa, LONG lInitialCount, LONG lMaximumCount, const char* name,
                        const char* cfile, int line);
// Adds one to the count unless it is at the maximum (then FALSE, nothing posted).
// The check and the post are one step: concurrent releases never pass the maximum.
// The release count is taken as 1 and the previous count is not reported.
BOOL ReleaseSemaphore(HANDLE handle, LONG lReleaseCount, LONG* lpPreviousCount);
// Current count of a semaphore (no caller in the system).
LONG GetSemaphore(HANDLE handle);
// New event, manual- or auto-reset, signalled when bInitialState; 0 on failure.
HANDLE _CreateEvent(LPSECURITY_ATTRIBUTES sa, BOOL bManualReset, BOOL bInitialState, const char* name,
                    const char* cfile, int line);
// Signals the event (manual: every waiter; auto: one waiter, or the next wait when
// nobody waits) and wakes linked multiple waits. TRUE.
BOOL SetEvent(HANDLE handle);
// Clears the event and wakes linked multiple waits so they look again. TRUE.
BOOL ResetEvent(HANDLE handle);
// Destroys a mutex, semaphore, event or thread handle and frees its number; a
// wake-up semaphore it was linked to is freed only when nothing else links to or
// waits on it. Critical sections and free records: nothing. Always TRUE.
BOOL CloseHandle(HANDLE handle);
// The calling thread's last system error number (errno).
DWORD GetLastError();
// Prints "%s error:No.%d (%s),error info:%s" for a handle (no caller in the system).
void error_check(HANDLE handle, WIN32_HANDLE* record, int error);

#define CreateMutex(sa, owner, name) _CreateMutex((sa), (owner), (name), __FILE__, __LINE__)
#define CreateSemaphore(sa, initial, maximum, name) \
  _CreateSemaphore((sa), (initial), (maximum), (name), __FILE__, __LINE__)
#define CreateEvent(sa, manual, initial, name) _CreateEvent((sa), (manual), (initial), (name), __FILE__, __LINE__)

// ---- Critical sections (CRITICAL_SECTION holds a handle number) ----

// New recursive critical section; its handle number is written to *cs. lock_order
// (kept in 16 bits) is its level for the lock-order check; 0 = unchecked.
void _InitializeCriticalSection(CRITICAL_SECTION* cs, DWORD lock_order, const char* cfile, int line);
// Takes the section (re-entrant for its owner). Waits while a debug-log write is in
// progress; runs the lock-order check for a section with a level. No allocation, no
// global lock.
void _EnterCriticalSection(CRITICAL_SECTION* cs, const char* cfile, int line);
// Releases it once. A thread that does not own it gets a printed error and the
// section stays with its owner.
void _LeaveCriticalSection(CRITICAL_SECTION* cs, const char* cfile, int line);
// Destroys the section and frees its number; *cs keeps the old number.
void DeleteCriticalSection(CRITICAL_SECTION* cs);

#define InitializeCriticalSection(cs, lock_order) _InitializeCriticalSection((cs), (lock_order), __FILE__, __LINE__)
#define EnterCriticalSection(cs) _EnterCriticalSection((cs), __FILE__, __LINE__)
#define LeaveCriticalSection(cs) _LeaveCriticalSection((cs), __FILE__, __LINE__)

// Raw sections: initialise (recursive when asked; the lock order is ignored), lock,
// unlock, destroy. Failures are printed only.
void InitializeRawCriticalSection(RAW_CRITICAL_SECTION* cs, DWORD lock_order, BOOL recursive);
void EnterRawCriticalSection(RAW_CRITICAL_SECTION* cs);
void LeaveRawCriticalSection(RAW_CRITICAL_SECTION* cs);
void DeleteRawCriticalSection(RAW_CRITICAL_SECTION* cs);

// ---- Debug-log write gate ----
//
// Critical-section entry and leave wait while a debug-log write is in progress.
// The debug-log writer raises cs_debug_write_active (fetch_add(1)) after taking its
// write lock and lowers it before releasing the lock, and sets cs_debug_write_wait
// once at its initialisation to a function that takes and releases that same write
// lock (so it blocks until the write is over; it must not block the writer itself).
// With no write in progress, entry and leave cost one atomic load.
extern std::atomic<int> cs_debug_write_active;
extern void (*cs_debug_write_wait)();

// ---- Waits (monotonic clock) ----

// Waits on one handle: semaphore (takes one count), event (consumes it when
// auto-reset), mutex (caller owns it afterwards). WAIT_OBJECT_0, WAIT_TIMEOUT, or
// WAIT_FAILED for a failed call or a kind that cannot be waited on (critical
// sections, free records). A thread handle is a fatal stop.
DWORD __WaitForSingleObject(HANDLE handle, DWORD ms, const char* cfile, int line);
DWORD ___WaitForSingleObject(HANDLE handle, DWORD ms, const char* cfile, int line, DWORD owner);
// Any-of wait: WAIT_OBJECT_0 + the lowest index taken, or WAIT_TIMEOUT. May return
// WAIT_TIMEOUT before the time-out when a wake-up readied nothing (a ResetEvent, a
// leftover post): callers loop. bWaitAll TRUE is a fatal stop.
DWORD __WaitForMultipletimedObjects(DWORD count, const HANDLE* handles, BOOL bWaitAll, DWORD ms, const char* cfile,
                                    int line);
// All-of wait: WAIT_OBJECT_0 when every handle was taken, WAIT_TIMEOUT, or
// WAIT_FAILED. The handles must be all linked to one wake-up semaphore or all
// unlinked (else, or count 0, a fatal stop).
DWORD __WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL bWaitAll, DWORD ms, const char* cfile,
                               int line);
// Any-of wait on semaphores only, with the all-of wait's strict linking.
DWORD __WaitForMultipletimedsema(DWORD count, const HANDLE* handles, BOOL bWaitAll, DWORD ms, const char* cfile,
                                 int line);
// Dispatch as the executive's wait wrapper does (one handle: single wait; several:
// all-of or any-of by bWaitAll), without its liveness report. Count 0: WAIT_FAILED.
DWORD win32_wait_multiple(DWORD count, const HANDLE* handles, BOOL bWaitAll, DWORD ms, const char* cfile, int line);

#define WaitForSingleObject(h, ms) __WaitForSingleObject((h), (ms), __FILE__, __LINE__)
#define WaitForMultipleObjects(n, hs, all, ms) win32_wait_multiple((n), (hs), (all), (ms), __FILE__, __LINE__)

// Absolute deadline on the monotonic clock, ms from now; 0 or less (signed, so
// also INFINITE) gives now + 1 us.
void getDelayTime(struct timespec* ts, int32_t ms);

// Wake-up semaphore pool. A pool semaphore is free, or assigned while handles are
// linked to it or a thread waits on it; it returns to the pool only when neither.
void Win32TimedWaitInit();
// Takes a semaphore from the pool with count 0 (empty pool: fatal stop).
void Win32TimedWaitCreate(int* number);
// Destroys and returns it to the pool (callers hold the global lock and have
// checked it is no longer linked or waited on).
void Win32TimedWaitDestroy(int number);
// 0 when posted, 110 (ETIMEDOUT) on the deadline (monotonic) or a failure.
int Win32TimedWait(int number, const struct timespec* deadline);
// 0 when posted, 110 on a failure.
int Win32InfiniteWait(int number);
// Posts once (failure: fatal stop).
void Win32TimedWaitPost(int number);
// Re-initialises to count 0 (no caller in the system; failure: fatal stop).
void Win32TimedWaitSet(int number);
// Wakes the multiple wait a handle is linked to (posts its wake-up semaphore).
void PostWaitObject(HANDLE handle);
// Diagnostics: semaphores of the pool in use; links and waiters of one.
int Win32TimedWaitInUse();
int Win32TimedWaitLinks(int number);
int Win32TimedWaitWaiters(int number);
