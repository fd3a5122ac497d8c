// Internals shared by the emulation layer's own files (handles, waits, threads,
// diagnostics); not for other modules.
#pragma once

#include <pthread.h>

#include "exec/handle.h"

extern WIN32_HANDLE* qmx_handle;  // W32_HANDLE_COUNT records, mapped by Win32Function_init
extern WORD Win32Hdlfreelist[W32_HANDLE_COUNT];
extern DWORD Win32Hdltop;
extern WORD Win32ThreadIDfreelist[W32_THREAD_HANDLES];
extern DWORD Win32ThreadIDtop;
extern pthread_mutex_t cs_handle;

// Runs Win32Function_init unless it has run.
void win32_ensure_init();
// Text of a system error number.
const char* win32_error_text(int err);

// Thread table set-up (Win32Function_init) and a thread handle's close.
void thread_table_init();
void thread_close_handle(HANDLE handle);

// Removes a handle's link to its wake-up semaphore; frees the semaphore when no
// other handle links to it and no thread waits on it (global lock taken inside).
void win32_unlink_handle(HANDLE handle);

// Holds the global lock for a scope.
class Win32Lock {
 public:
  Win32Lock() { win32_lock(); }
  ~Win32Lock() { win32_unlock(); }
  Win32Lock(const Win32Lock&) = delete;
  Win32Lock& operator=(const Win32Lock&) = delete;
};

// Holds a POSIX mutex for a scope.
class MutexGuard {
 public:
  explicit MutexGuard(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~MutexGuard() { pthread_mutex_unlock(m_); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  pthread_mutex_t* m_;
};
