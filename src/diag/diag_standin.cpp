// Minimal diagnostics settings, remote-log sink and remote-terminal lock (see
// diag_standin.h).
#include "diag/diag_standin.h"

#include <algorithm>
#include <deque>
#include <mutex>

// Flag 1 is the only flag on at start.
BOOL debug_flag[DEBUG_FLAG_COUNT] = {FALSE, TRUE};
WORD page_type = STDOUT_PAGE;
WORD memory_columns = 16;
WORD rmtlog_enable = RMTLOG_OFF;

namespace {

constexpr size_t kRecordsKept = 1024;
constexpr size_t kRecordBytesMax = 1024;

std::mutex g_rmtlog_mutex;
std::deque<RMTLOG_STANDIN_RECORD> g_rmtlog_records;
std::recursive_mutex g_remterm_lock;

}  // namespace

void rmtlog_data(WORD event, WORD line, WORD size, WORD count, const void* ptr) {
  RMTLOG_STANDIN_RECORD rec{event, line, {}};
  if (ptr) rec.data.assign(static_cast<const char*>(ptr), std::min(static_cast<size_t>(size) * count, kRecordBytesMax));
  std::lock_guard<std::mutex> lock(g_rmtlog_mutex);
  if (g_rmtlog_records.size() == kRecordsKept) g_rmtlog_records.pop_front();
  g_rmtlog_records.push_back(std::move(rec));
}

std::vector<RMTLOG_STANDIN_RECORD> rmtlog_standin_records() {
  std::lock_guard<std::mutex> lock(g_rmtlog_mutex);
  return {g_rmtlog_records.begin(), g_rmtlog_records.end()};
}

void rmtlog_standin_clear() {
  std::lock_guard<std::mutex> lock(g_rmtlog_mutex);
  g_rmtlog_records.clear();
}

void remterm_lock() { g_remterm_lock.lock(); }
void remterm_unlock() { g_remterm_lock.unlock(); }
