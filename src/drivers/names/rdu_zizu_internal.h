// ZIZU driver internals shared by its set-up, task and simulator files.
#pragma once

#include <atomic>
#include <mutex>

#include "comm/comm_port.h"
#include "comm/comm_port_lock.h"
#include "drivers/names/rdu_zizu.h"
#include "statdev/statdev.h"

constexpr WORD ZIZU_NO_NODE = 0xFFFF;
constexpr WORD ZIZU_USER_CHANGED = 1;
constexpr WORD ZIZU_USER_DEVICES = 3;
constexpr WORD ZIZU_INFO_MARKER = 0;
constexpr WORD ZIZU_INFO_NODE = 1;
constexpr WORD ZIZU_INFO_PORT = 2;

using ZizuCs = std::lock_guard<std::recursive_mutex>;

// The status-device port pre-lock (taken before the comm-port lock).
class ZizuPreLock {
 public:
  ZizuPreLock() { statdev_port_prelock(TRUE); }
  ~ZizuPreLock() { statdev_port_prelock(FALSE); }
  ZizuPreLock(const ZizuPreLock&) = delete;
  ZizuPreLock& operator=(const ZizuPreLock&) = delete;
};

namespace rdu_zizu {

void report(WORD level, const char* cfile, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));
void busy_bit(WORD lport, bool set);
void list_clear(WORD user, QUEUE_START& list);

}  // namespace rdu_zizu

#define ZIZU_REPORT(level, ...) rdu_zizu::report((level), __FILE__, __LINE__, __VA_ARGS__)

// Tears the port down and frees its entry (pre-lock and comm-port lock held).
void rdu_zizu_port_remove(LPORT lport);
