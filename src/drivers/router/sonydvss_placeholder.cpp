// Placeholders of the Sony DVS driver's services (see sonydvss_placeholder.h).
#include "drivers/router/sonydvss_placeholder.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<DWORD> rx_posts{0};
std::mutex calls_lock;
std::vector<WORD> source_clears;
std::vector<WORD> dest_clears;

}  // namespace

void sbus_rx_data_rdy_post() { rx_posts.fetch_add(1); }

void sonydvss_sourcename_clear(WORD logical_input) {
  std::lock_guard<std::mutex> hold(calls_lock);
  source_clears.push_back(logical_input);
}

void sonydvss_destname_clear(WORD logical_output) {
  std::lock_guard<std::mutex> hold(calls_lock);
  dest_clears.push_back(logical_output);
}

SONYDVSS_PLACEHOLDER_CALLS sonydvss_placeholder_calls() {
  std::lock_guard<std::mutex> hold(calls_lock);
  return {rx_posts.load(), source_clears, dest_clears};
}

void sonydvss_placeholder_reset() {
  std::lock_guard<std::mutex> hold(calls_lock);
  rx_posts.store(0);
  source_clears.clear();
  dest_clears.clear();
}
