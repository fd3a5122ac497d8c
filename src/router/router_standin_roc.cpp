// Stand-in of router output control's tally services (see router_standin_roc.h).
#include "router/router_standin_roc.h"

#include <mutex>

#include "platform/bformat.h"

namespace {
// Implements the output-control calls by appending each call's name and value to one list that
// tests read back as a copy. One mutex guards that list, so calls from several threads keep a
// single order. The control lock is separate from it, and taking or releasing it records nothing.
std::mutex calls_lock;
std::vector<ROC_STANDIN_CALL> calls;
// Recursive, so a thread that holds it may lock again; it must unlock as many times.
std::recursive_mutex control_lock;

void record(const char* call, DWORD value) {
  std::lock_guard<std::mutex> hold(calls_lock);
  calls.push_back({call, value});
}

// With 2 records and a cursor of 0, three calls give FALSE, FALSE and TRUE; the last resets the
// cursor and records nothing.
BOOL step(const char* call, MEMIDX* cursor) {
  if (*cursor >= router_standin_roc_records) {
    *cursor = 0;
    return TRUE;
  }
  record(call, *cursor);
  ++*cursor;
  return FALSE;
}
}  // namespace

MEMIDX router_standin_roc_records = 0;

WORD roc_get_name(char* name, WORD size, MEMIDX index) {
  if (size == 0) return 0;
  return static_cast<WORD>(MySnprintf(name, size, "ROC%u", static_cast<unsigned>(index)));
}
void router_control_update(BOOL all) { record("router_control_update", all); }
void roc_evaluate_single(MEMIDX index) { record("roc_evaluate_single", index); }
void roc_single_update(MEMIDX index) { record("roc_single_update", index); }
void roc_tally_all_update() { record("roc_tally_all_update", 0xFFFFFFFF); }
void roc_tally_all_evaluate() { record("roc_tally_all_evaluate", 0xFFFFFFFF); }
BOOL roc_update_refresh_next(MEMIDX* cursor) { return step("roc_update_refresh_next", cursor); }
BOOL roc_evaluation_refresh_next(MEMIDX* cursor) { return step("roc_evaluation_refresh_next", cursor); }
void router_control_lock2() { control_lock.lock(); }
void router_control_unlock2() { control_lock.unlock(); }

std::vector<ROC_STANDIN_CALL> roc_standin_calls() {
  std::lock_guard<std::mutex> hold(calls_lock);
  return calls;
}
void roc_standin_calls_clear() {
  std::lock_guard<std::mutex> hold(calls_lock);
  calls.clear();
}
