// Stand-in of the tally dependency queues (see tally_queue_standin.h).
#include "tally/tally_queue_standin.h"

#include <mutex>

#include "tally/variable.h"

namespace {
// Guards events. record() appends under it, and the two accessors copy or clear the vector under
// it.
std::mutex events_lock;
std::vector<TALLY_STANDIN_EVENT> events;

void record(const TALLY_STANDIN_EVENT& event) {
  std::lock_guard<std::mutex> hold(events_lock);
  events.push_back(event);
}
}  // namespace

void _tally_queue_object_insert(WORD, MEMIDX tally_input_object, TALLY_OBJECT_TYPE tiotype,
                                DEVIDX tally_output_object, TALLY_OBJECT_TYPE tootype, const char*, int) {
  if (tally_output_object == 0xFFFFFFFF || tally_input_object == WORD_NONE || tiotype == TIOBJ_NULL ||
      tootype == TOOBJ_NULL)
    return;
  if (tiotype != TIOBJ_VAR) return;
  // An output object already queued on this variable is not appended again, so registering the
  // same pair twice leaves one entry.
  if (!variable_tally_object_queued(tally_input_object, tally_output_object, tootype))
    variable_tally_queue(tally_input_object, tally_output_object, tootype);
}

void _tally_queue_change_list_update(MEMIDX tioindex, TALLY_OBJECT_TYPE tiotype, const char* filename, int line) {
  // The change goes in before its post. Each record() call takes and drops the lock by itself, so
  // an event of another thread may fall between the two.
  record({TALLY_STANDIN_EVENT::CHANGE, tioindex, tiotype, 0});
  _tally_calc_post(1, filename, line);
}

void _tally_calc_post(WORD tally_change_origin, const char*, int) {
  record({TALLY_STANDIN_EVENT::POST, WORD_NONE, TIOBJ_NULL, tally_change_origin});
}

void _tally_calc_post2(WORD tally_change_origin, const char*, int) {
  record({TALLY_STANDIN_EVENT::POST2, WORD_NONE, TIOBJ_NULL, tally_change_origin});
}

std::vector<TALLY_STANDIN_EVENT> tally_standin_events() {
  // The copy is made under the lock, so a caller can walk its result while other threads go on
  // recording.
  std::lock_guard<std::mutex> hold(events_lock);
  return events;
}

void tally_standin_events_clear() {
  std::lock_guard<std::mutex> hold(events_lock);
  events.clear();
}
