// Debug aids of the evaluator, called by the scan and the front ends (internal).
#pragma once

#include "tally/exp.h"

// On entry to a level: the expression log line (debug flag 4) and the entry trace line.
void exp_debug_level_entry(int nLevel, const EXP* calling_exp, UNIT_TYPE unit_type, const char* text);
// On leaving a level: the trace-log record of the text read and the result.
void exp_debug_level_exit(bool editor, UNIT_TYPE unit_type, const EXP* calling_exp, const char* text);
// Front-end start and end: trace-log reset and parse-time statistics.
void exp_debug_front_end_start(bool editor, DEVIDX index);
void exp_debug_front_end_end();
// The trace log (guarded by lock_exp_debug).
extern char exp_trace_log[EXP_TRACE_LOG_SIZE];
