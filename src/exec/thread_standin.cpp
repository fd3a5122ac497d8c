// Minimal thread numbering used until the handle table exists: each thread gets
// the next number on first use and keeps one debug name.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "exec/thread.h"

namespace {
std::atomic<DWORD> g_next_thread{1};
thread_local DWORD t_thread_no = 0;
thread_local char t_name[81] = "";

DWORD current() {
  if (t_thread_no == 0) t_thread_no = g_next_thread.fetch_add(1);
  return t_thread_no;
}
}  // namespace

DWORD FindCurrentThreadId() { return current(); }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(current())); }

DWORD EtsGetDebugName_ex(HANDLE, char* pNameBuf, int lenNameBuf) {
  if (!pNameBuf || lenNameBuf <= 0) return 0;
  size_t n = strnlen(t_name, static_cast<size_t>(lenNameBuf - 1));
  memcpy(pNameBuf, t_name, n);
  pNameBuf[n] = '\0';
  return 0;
}

void EtsSetDebugName(HANDLE, const char* name) {
  if (!name) name = "";
  size_t n = strnlen(name, sizeof t_name - 1);
  memcpy(t_name, name, n);
  t_name[n] = '\0';
}
