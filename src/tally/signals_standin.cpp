// Stand-in signal connection (see signals_standin.h).
#include "tally/signals_standin.h"

#include <mutex>

namespace {
std::mutex lock;
std::vector<SIGNAL_STANDIN_CALL> calls;
// A name's position is its signal index. Entries are appended and never removed, not even by
// signal_standin_calls_clear, so an index already handed out keeps naming the same signal.
std::vector<std::string> names;  // index -> name
}  // namespace

void signal_connect2(const char* signal_name, const char* srouter, const char* soutput, const char* drouter,
                     const char* dinput, BOOL create, MEMIDX* signal_index, MEMIDX*, MEMIDX*) {
  std::lock_guard<std::mutex> hold(lock);
  SIGNAL_STANDIN_CALL call{};
  call.named = signal_name != nullptr;
  if (signal_name != nullptr) {
    MEMIDX index = 0;
    while (index < names.size() && names[index] != signal_name) ++index;
    // The search stops at names.size() for a new name, which is the position the append fills:
    // with two names known, a third gets index 2.
    if (index == names.size()) names.emplace_back(signal_name);
    if (signal_index != nullptr) *signal_index = index;
  }
  // An unnamed call is recorded under the name its index stands for.
  if (signal_index != nullptr && *signal_index < names.size()) call.signal = names[*signal_index];
  call.srouter = srouter != nullptr ? srouter : "";
  call.soutput = soutput != nullptr ? soutput : "";
  call.drouter = drouter != nullptr ? drouter : "";
  call.dinput = dinput != nullptr ? dinput : "";
  call.create = create;
  calls.push_back(call);
}

std::vector<SIGNAL_STANDIN_CALL> signal_standin_calls() {
  std::lock_guard<std::mutex> hold(lock);
  return calls;
}

void signal_standin_calls_clear() {
  std::lock_guard<std::mutex> hold(lock);
  calls.clear();
}
