// Threads of the emulation layer: every thread of the process has a thread handle
// whose number (1..2047) is the thread number printed in reports and debug lines.
//
// A sorted table (at most 255 entries) maps a running POSIX thread to its handle;
// creation, listing, removal and lookup run under the layer's global lock
// (exec/handle.h). Threads the layer did not start get a listed handle at their
// first _GetCurrentThreadId.
#pragma once

#include <pthread.h>
#include <sched.h>

#include "qmx_types.h"

struct WIN32_HANDLE;
struct SECURITY_ATTRIBUTES;

constexpr DWORD THREAD_TABLE_SIZE = 256;     // entries; at most 255 in use
constexpr DWORD THREAD_STACK_MINIMUM = 20480;

// Start function of a thread made by the layer.
typedef void* (*THREAD_START_ROUTINE)(void* arg);

// One entry of the thread table; free entries hold id 0x7FFFFFFFFFFFFFFF and
// handle all ones, which sort after every real identifier.
struct PTHREAD_ENTRY {
  uint64_t id;
  HANDLE handle;
};

// ---- Calls kept from the earlier thread numbering ----

// The calling thread's handle, or all ones when it has none; never creates one.
DWORD FindCurrentThreadId();
// The calling thread's handle; a thread not yet listed gets one on the spot.
HANDLE GetCurrentThread();
// Copies the debug name of hObject into pNameBuf (at most lenNameBuf-1 chars + NUL); returns 0.
DWORD EtsGetDebugName_ex(HANDLE hObject, char* pNameBuf, int lenNameBuf);
// Stores the debug name of hObject (names of 200 characters or more are cut to 199).
void EtsSetDebugName(HANDLE hObject, const char* name);

// ---- Creating threads ----

// New joinable thread running start(arg); result its thread handle. The stack is
// rounded up to the next multiple of 4096 strictly above stack_size, at least 20480,
// and never less than the platform floor THREAD_STACK_FLOOR (exec/thread_stack.h).
// The new thread gets its alternate signal stack before its start function runs.
// With a source file the thread is named "%.6s-%d-%x" (file name without directory
// and extension, line, handle) when that fits 15 characters. Pinned to cpuCoreno
// while usingSingleCore is on. A failed creation is a FATAL report (the handle is
// still returned when the fatal switch is off). Security, flag and id are ignored.
// An entry left under the new thread's identifier by a finished thread whose handle
// was never closed is handed to the new thread (the old handle then closes quietly).
HANDLE __beginthreadex(SECURITY_ATTRIBUTES* security, unsigned stack_size, THREAD_START_ROUTINE start, void* arg,
                       unsigned initflag, unsigned* thrdaddr, const char* cfile, int line);
// __beginthreadex with null security, flag 0 and no id pointer.
HANDLE __beginthread(THREAD_START_ROUTINE start, unsigned stack_size, void* arg, const char* cfile, int line);
// __beginthreadex, and the thread is always pinned to `core`.
HANDLE __beginthreadcore(int core, SECURITY_ATTRIBUTES* security, unsigned stack_size, THREAD_START_ROUTINE start,
                         void* arg, unsigned initflag, unsigned* thrdaddr, const char* cfile, int line);
// The requested size rounded by the rule above: the next multiple of 4096 strictly
// above it, 20480 for a result of 16383 or less.
size_t thread_stack_rounded(unsigned stack_size);
// Stack size a new thread gets: the rounded size, at least THREAD_STACK_FLOOR.
size_t thread_stack_size(unsigned stack_size);
// Under the address sanitizer a thread gets this many times that size: its instrumented
// frames and its allocator's slow paths run on the thread's own stack.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t THREAD_STACK_SANITIZER_FACTOR = 4;
#else
constexpr size_t THREAD_STACK_SANITIZER_FACTOR = 1;
#endif

#define _beginthreadex(sec, stack, start, arg, flag, id) \
  __beginthreadex((sec), (stack), (start), (arg), (flag), (id), __FILE__, __LINE__)
#define _beginthread(start, stack, arg) __beginthread((start), (stack), (arg), __FILE__, __LINE__)

// Single-core setting (start-up option cpu_no): pin new threads to cpuCoreno.
extern BOOL usingSingleCore;
extern int cpuCoreno;
// Pins a thread to one core (0..3; any other returns -1 and changes nothing). A
// refused affinity is a WARNING report "Cpu core set failed!" at the caller's
// position. Result: the platform's status, 0 on success.
int _pthread_setcpu(pthread_t thread, int core, const char* cfile, int line);

// ---- Thread handles and the table ----

// Allocates a thread handle (kind W32OT_THREAD); when id_known and the identifier is
// not listed, lists it (and stores it in the record). *record gets the record when
// record is not null. TRUE when the handle is below 2048.
BOOL MakeThreadHandle(HANDLE* handle, WIN32_HANDLE** record, BOOL id_known, pthread_t id, const char* cfile,
                      int line);
// Gives the calling (main) thread a listed handle if it has none.
void main_thread_init();
// Lists a pair; the 256th listing is a fatal stop.
void pthread_entry_create(HANDLE handle, pthread_t id);
// Removes a pair; a pair not listed is a FATAL report.
void pthread_entry_destroy(HANDLE handle, pthread_t id);
// The handle listed for an identifier, or all ones (callers treat >= 2048 as none).
DWORD pthread_entry_find(pthread_t id);
// The same for callers that hold the global lock.
DWORD pthread_entry_find_raw(pthread_t id);
// Entries in use.
DWORD pthread_entry_count();
// Does nothing (kept for its callers).
void pthread_table_dump();
// Re-sorts the entries in use by identifier (no caller in the system).
void old_pthread_t_qsort();

// The calling thread's handle; an unlisted thread is listed with a new handle (and
// a notice printed with the caller's file and line).
DWORD _GetCurrentThreadId(const char* cfile, int line);
#define GetCurrentThreadId() _GetCurrentThreadId(__FILE__, __LINE__)
// As FindCurrentThreadId.
DWORD FindCurrentThread();
// The calling thread's handle; an unlisted thread gets a new, unlisted handle at
// every call.
DWORD GetCurrentThreadId_raw();
void GetCurrentThread_raw();

// ---- Priorities ----

// Scheduler seam: how priorities are applied to threads (pthread_setschedparam and
// the policy limits); tests replace it so no real-time priority is ever set.
struct THREAD_SCHED_OPS {
  int (*set)(pthread_t thread, int policy, const struct sched_param* param);
  int (*priority_max)(int policy);
  int (*priority_min)(int policy);
};
extern THREAD_SCHED_OPS thread_sched;
extern const THREAD_SCHED_OPS thread_sched_system;
// TRUE in a build with AddressSanitizer.
extern const bool thread_sanitizer_build;
// While TRUE the system seam sets every real-time thread at the normal time-sharing
// policy, keeping the thread's nice value: the sanitizer's own locks spin on
// sched_yield, which yields only to threads of the same real-time priority, and one
// round-robin priority held a woken thread behind a busy one for a whole round-robin
// slice. The program sets it in its sanitizer build, and its start-up gives the unit's
// threads thread_one_level_nice, so that they still come before the ordinary processes
// beside them (the tests' played devices, a browser). FALSE at load.
constexpr int thread_one_level_nice = -10;
extern bool thread_sched_one_level;

// POSIX priority for a Win32 priority (-15, -2..3) within [min, max]; FALSE for
// any other value or a base level below 3.
BOOL thread_priority_map(int priority, int min, int max, int* posix_priority);
// Round-robin priority of the thread in the handle's record (mapped as above; an
// unlisted value is a fatal stop). The system's answer is not examined: TRUE.
BOOL SetThreadPriority(HANDLE thread, int priority);
BOOL SetThreadPriorityByID(pthread_t id, int priority);
// The scheduling policy to use: round-robin (SCHED_RR) for a negative policy, else
// the policy given. The identifier and priority are not used.
int SetThreadPolicy(pthread_t id, int priority, int policy);
// Older setter by thread handle with the same priority map (no caller in the system).
BOOL SetThreadPolicy_OLD(HANDLE thread, int priority);

// ---- Ending threads, sleeping ----

// Ends the calling thread at once (detached; its handle is left to its owner).
[[noreturn]] void _endthreadex(unsigned exit_value);
// Detaches the calling thread, closes its handle and ends it.
[[noreturn]] void _endthread();
// Suspends the caller for ms milliseconds; INFINITE for good; 0 returns at once.
void Sleep(DWORD ms);
