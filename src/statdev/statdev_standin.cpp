// Recording stand-in of the change post.
#include "statdev/statdev_standin.h"

#include <mutex>

namespace {

// Change posts are appended to one process-wide list, which tests copy out or empty, each access
// under the same mutex.
std::mutex calls_lock;
std::vector<STATDEV_STANDIN_RECORD> calls;

void record(STATDEV_STANDIN_CALL call, SDVIDX index) {
  std::lock_guard<std::mutex> guard(calls_lock);
  calls.push_back({call, index});
}

}  // namespace

// The BOOL is not recorded, so both its values leave equal records.
void statdev_change_post(SDVIDX statdev_index, BOOL) { record(STATDEV_STANDIN_CALL::CHANGE_POST, statdev_index); }

std::vector<STATDEV_STANDIN_RECORD> statdev_standin_calls() {
  std::lock_guard<std::mutex> guard(calls_lock);
  return calls;
}

void statdev_standin_calls_clear() {
  std::lock_guard<std::mutex> guard(calls_lock);
  calls.clear();
}
