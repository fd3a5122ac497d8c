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
BOOL trace_onair_enable = TRUE;
BOOL trace_tally_area_enable = TRUE;
DWORD trace_option_bitmap = TOBM_NM_VIRTUAL;
WORD trace_level_maximum = 60;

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
  if (v >= 0 && v <= 1999) {
    tally_holdoff_time = static_cast<LONG>(v);
    return true;
  }
  std_printf("\nQMXARG: new \"tally_holdoff_time\" ignored (using %ld) ", static_cast<long>(tally_holdoff_time));
  return false;  // the option processor names the option, the value and its range
}

bool tally_option_tq_chglist_limit(const char*, const char* text) {
  return echoed_setting(text, &tally_queue_change_list_limit, "\ntq_chglist_limit:%ld=>%ld ");
}

bool tally_option_tq_chglist_timeout(const char*, const char* text) {
  return echoed_setting(text, &tally_queue_change_list_timeout, "\ntq_chglist_timeout:%ld=>%ld ");
}

bool tally_option_onair_trace(const char*, const char* word) {
  if (qmxopt::is_word(word, "old") || qmxopt::is_word(word, "legacy")) {
    trace_onair_enable = TRUE;
    trace_tally_area_enable = FALSE;
    std_printf("\nOnair Trace: legacy mode ");
  } else if (qmxopt::is_word(word, "new") || qmxopt::is_word(word, "advanced")) {
    trace_onair_enable = FALSE;
    trace_tally_area_enable = TRUE;
    std_printf("\nOnair Trace: advanced mode ");
  } else if (qmxopt::is_word(word, "both")) {
    trace_onair_enable = TRUE;
    trace_tally_area_enable = TRUE;
    std_printf("\nOnair Trace: legacy and advanced mode ");
  } else if (qmxopt::is_word(word, "neither")) {
    trace_onair_enable = FALSE;
    trace_tally_area_enable = FALSE;
    std_printf("\nOnair Trace: none ");
  }
  return true;
}

bool tally_option_trace_option(const char*, const char* word) {
  if (qmxopt::is_word(word, "none"))
    trace_option_bitmap = TOBM_NONE;
  else if (qmxopt::is_word(word, "NameMigrateToVirtual"))
    trace_option_bitmap |= TOBM_NM_VIRTUAL;
  else if (qmxopt::is_word(word, "NameMigrateToExtern"))
    trace_option_bitmap |= TOBM_NM_EXTERN;
  return true;
}

bool tally_option_xpt_trace_max(const char*, const char* text) {
  long v;
  if (!qmxopt::read_long(text, v)) return false;
  WORD levels = static_cast<WORD>(v);
  if (levels != 0) {
    trace_level_maximum = levels;
    std_printf("\nxpt trace max levels=%d ", trace_level_maximum);
  } else {
    std_printf("\nxpt trace max levels=%d (invalid setting ignored) ", trace_level_maximum);
  }
  return true;
}
