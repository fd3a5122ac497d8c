// Stand-in of the changeover calls (see panel_standin.h).
#include "panel/panel_standin.h"

#include <mutex>

namespace {

constexpr PANEL_STANDIN_ANSWERS kDefaults = {.local_active = TRUE, .present = FALSE, .local_master = FALSE};

std::mutex g_mutex;  // guards the log and the answers
std::vector<std::string> g_calls;
PANEL_STANDIN_ANSWERS g_answers = kDefaults;

// The log keeps the latest lines only: the unit network calls xover_delay for every
// configuration message it receives, all the life of the process.
constexpr size_t kLogLines = 256;

void record(std::string line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_calls.size() >= kLogLines) g_calls.erase(g_calls.begin());
  g_calls.push_back(std::move(line));
}

PANEL_STANDIN_ANSWERS answers() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_answers;
}

}  // namespace

BOOL xover_local_active(WORD) { return answers().local_active; }
BOOL xover_present() { return answers().present; }
BOOL xover_local_master() { return answers().local_master; }

void xover_delay(DWORD delay_time, BOOL refresh) {
  record("xover_delay " + std::to_string(delay_time) + (refresh ? " 1" : " 0"));
}

void xover_master_event(WORD event) { record("xover_master_event " + std::to_string(event)); }

void xover_toggle_enable(WORD user, BOOL enable) {
  record("xover_toggle_enable " + std::to_string(user) + (enable ? " 1" : " 0"));
}

void panel_standin_answers(const PANEL_STANDIN_ANSWERS& a) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answers = a;
}

std::vector<std::string> panel_standin_calls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_calls;
}

void panel_standin_reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.clear();
  g_answers = kDefaults;
}

BOOL xover_local_mode() { return TRUE; }
