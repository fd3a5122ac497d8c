// The tally engine's start-up settings, and the operations of the option rows that set
// them (the program's option table names both).
#pragma once

#include "qmx_types.h"

// ---- Tally task ----
extern LONG tally_holdoff_time;                     // hold-off, ms (option tally_hold: 500)
extern LONG tally_evaluate_all_repeat_count_value;  // all-device evaluations per request (1)
extern LONG tally_evaluate_all_timer_value;         // ms before and between them (30,000)
extern LONG tally_evaluate_all_interval;            // ms between fast-walk steps (20)
extern BOOL tally_task_priority_high;               // executive priority 0, else 1 (TRUE)
extern BOOL tally_background_full_evaluate;         // background walk evaluates (FALSE)

// ---- Change list ----
extern DWORD tally_queue_change_list_limit;   // entries, 0 no limit (2,000)
extern LONG tally_queue_change_list_timeout;  // age limit, ms, 0 none (30,000)

// ---- Traces ----
enum TRACE_OPTION_BITMAP : DWORD { TOBM_NONE = 0, TOBM_NM_VIRTUAL = 1, TOBM_NM_EXTERN = 2 };
extern BOOL trace_onair_enable;       // the on-air trace runs (TRUE)
extern BOOL trace_tally_area_enable;  // the tally-area trace runs (TRUE)
extern DWORD trace_option_bitmap;     // TRACE_OPTION_BITMAP bits (TOBM_NM_VIRTUAL)
extern WORD trace_level_maximum;      // crosspoint trace depth (60)

// "onair_trace=": "old"/"legacy", "new"/"advanced", "both" or "neither" sets the two
// traces and echoes the mode; "trace_option=": "none", "NameMigrateToVirtual",
// "NameMigrateToExtern"; "xpt_trace_max=": a depth (0 is ignored, with an echo).
bool tally_option_onair_trace(const char* name, const char* word);
bool tally_option_trace_option(const char* name, const char* word);
bool tally_option_xpt_trace_max(const char* name, const char* text);

// "tally_hold=": a hold-off of 0-1,999 ms; a larger one prints
// "\nQMXARG: new \"tally_holdoff_time\" ignored (using %ld) ". FALSE when the text is no
// number (the row did not match).
bool tally_option_hold(const char* name, const char* text);
// "tq_chglist_limit=" and "tq_chglist_timeout=": echo "\ntq_chglist_limit:%ld=>%ld "
// (and the time-out's twin); a value beyond 32 bits changes nothing. FALSE when the
// text is no number.
bool tally_option_tq_chglist_limit(const char* name, const char* text);
bool tally_option_tq_chglist_timeout(const char* name, const char* text);
