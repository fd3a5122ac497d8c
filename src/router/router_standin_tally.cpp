// Stand-in of the output control's variable writer (see router_standin_tally.h).
#include "router/router_standin_tally.h"

#include <mutex>

namespace {
// Records each variable write as three strings under one mutex and answers with a flag that a test
// can set, so callers can be driven down both the changed and the unchanged path.
std::mutex writes_lock;
std::vector<ROC_VARIABLE_WRITE_RECORD> writes;
}  // namespace

BOOL router_standin_variable_changed = TRUE;

BOOL roc_variable_write(const char* output_name, const char* name, const char* text) {
  std::lock_guard<std::mutex> hold(writes_lock);
  // Null arguments become empty text, since a std::string must not be built from null.
  writes.push_back({output_name ? output_name : "", name ? name : "", text ? text : ""});
  return router_standin_variable_changed;
}

std::vector<ROC_VARIABLE_WRITE_RECORD> roc_variable_writes() {
  std::lock_guard<std::mutex> hold(writes_lock);
  return writes;
}

void roc_variable_writes_clear() {
  std::lock_guard<std::mutex> hold(writes_lock);
  writes.clear();
}
