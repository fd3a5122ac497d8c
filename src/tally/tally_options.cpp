// The tally engine's start-up settings and their option operations.
#include "tally/tally_options.h"

#include <climits>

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

// The full LONG range is parsed first so that a number out of range can be told from text that is
// no number. For example, 2500 parses, echoes the hold-off still in use and changes nothing, while
// 1999 is stored. Negative numbers are refused like 2500.
bool tally_option_hold(const char*, const char* text) {
  long v;
  if (!qmxopt::number_in(text, LONG_MIN, LONG_MAX, v)) return false;
  if (v >= 0 && v <= 1999) {
    tally_holdoff_time = static_cast<LONG>(v);
    return true;
  }
  std_printf("\nQMXARG: new \"tally_holdoff_time\" ignored (using %ld) ", static_cast<long>(tally_holdoff_time));
  return false;  // the option processor names the option, the value and its range
}

bool tally_option_tq_chglist_limit(const char*, const char* text) {
  return qmxopt::echoed_setting(text, &tally_queue_change_list_limit, "\ntq_chglist_limit:%ld=>%ld ");
}

bool tally_option_tq_chglist_timeout(const char*, const char* text) {
  return qmxopt::echoed_setting(text, &tally_queue_change_list_timeout, "\ntq_chglist_timeout:%ld=>%ld ");
}

// Each accepted word sets both switches, so the last such option wins whatever came before. An
// unknown word leaves both as they were.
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
  } else {
    return false;
  }
  return true;
}

// "none" clears the bitmap, while the other words only add their bit, so the order of the options
// counts. The bitmap starts at 1 (TOBM_NM_VIRTUAL): "NameMigrateToExtern" alone gives 3, after
// "none" it gives 2, and a final "none" gives 0.
bool tally_option_trace_option(const char*, const char* word) {
  if (qmxopt::is_word(word, "none"))
    trace_option_bitmap = TOBM_NONE;
  else if (qmxopt::is_word(word, "NameMigrateToVirtual"))
    trace_option_bitmap |= TOBM_NM_VIRTUAL;
  else if (qmxopt::is_word(word, "NameMigrateToExtern"))
    trace_option_bitmap |= TOBM_NM_EXTERN;
  else
    return false;
  return true;
}

// Text that is no number fails without an echo; a number out of range echoes the depth still in
// force.
bool tally_option_xpt_trace_max(const char*, const char* text) {
  long v;
  if (!qmxopt::number_in(text, LONG_MIN, LONG_MAX, v)) return false;
  // Checked before the 16-bit setting takes it: 0 and anything it cannot hold are refused.
  if (v < 1 || v > 0xFFFF) {
    std_printf("\nxpt trace max levels=%d (invalid setting ignored) ", trace_level_maximum);
    return false;
  }
  // The range test above keeps this cast from losing bits: 65,535 is stored as it is, whereas
  // 65,536 would have become 0.
  trace_level_maximum = static_cast<WORD>(v);
  std_printf("\nxpt trace max levels=%d ", trace_level_maximum);
  return true;
}
