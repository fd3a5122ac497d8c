// Test control of the changeover state (see panel_standin.h).
#include "panel/panel_standin.h"

#include <mutex>

namespace {

std::mutex g_mutex;  // guards the log
std::vector<std::string> g_calls;
constexpr size_t kLogLines = 256;

void record(const char* line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_calls.size() >= kLogLines) g_calls.erase(g_calls.begin());
  g_calls.emplace_back(line);
}

BOOL always_partner(WORD) { return TRUE; }

}  // namespace

void panel_standin_answers(const PANEL_STANDIN_ANSWERS& a) {
  xover_ops.vidiru_partner = a.local_active ? xover_ops_default.vidiru_partner : always_partner;
  xover_partner_refresh();
  xover_active_status = a.local_active ? XAS_UNKNOWN : XAS_INACTIVE;
  if (a.present)
    xover_update(FALSE, FALSE, a.local_active, FALSE, TRUE, TRUE, __LINE__);
  // The master flag counts only in a changeover mode: hold, for a master asked for.
  xover_mode = a.local_master ? XOM_HOLD : XOM_DISABLE;
  xover_master = a.local_master;
}

std::vector<std::string> panel_standin_calls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_calls;
}

void panel_standin_reset() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
  }
  xover_call_observer = record;
  xover_ops.vidiru_partner = xover_ops_default.vidiru_partner;
  xover_active_status = XAS_UNKNOWN;
  xover_master = FALSE;
  xover_mode = XOM_DISABLE;
  xover_init();
  xover_partner_refresh();
}
