// The tally engine's start-up settings and their option operations.
#include "tally/tally_options.h"

#include "platform/dbgout.h"
#include "system/qmxarg_options.h"

LONG tally_holdoff_time = 500;
LONG tally_evaluate_all_repeat_count_value = 1;
LONG tally_evaluate_all_timer_value = 30000;
LONG tally_evaluate_all_interval = 20;
BOOL tally_task_priority_high = TRUE;
BOOL tally_background_full_evaluate = FALSE;
DWORD tally_queue_change_list_limit = 2000;
LONG tally_queue_change_list_timeout = 30000;

namespace {

template <typename T>
bool echoed_setting(const char* text, T* setting, const char* echo) {
  long v;
  if (!qmxopt::read_long(text, v)) return false;
  if (!qmxopt::fits_long32(v)) return true;
  const long old = static_cast<long>(*setting);
  *setting = static_cast<T>(v);
  std_printf(echo, old, static_cast<long>(*setting));
  return true;
}

}  // namespace

bool tally_option_hold(const char*, const char* text) {
  long v;
  if (!qmxopt::read_long(text, v)) return false;
  if (v >= 0 && v <= 1999)
    tally_holdoff_time = static_cast<LONG>(v);
  else
    std_printf("\nQMXARG: new \"tally_holdoff_time\" ignored (using %ld) ", static_cast<long>(tally_holdoff_time));
  return true;
}

bool tally_option_tq_chglist_limit(const char*, const char* text) {
  return echoed_setting(text, &tally_queue_change_list_limit, "\ntq_chglist_limit:%ld=>%ld ");
}

bool tally_option_tq_chglist_timeout(const char*, const char* text) {
  return echoed_setting(text, &tally_queue_change_list_timeout, "\ntq_chglist_timeout:%ld=>%ld ");
}
