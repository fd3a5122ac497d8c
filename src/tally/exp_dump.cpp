// The keyboard's dump of the expression trace log to the debug file.
#include "platform/dbgout.h"
#include "tally/exp_debug.h"

void dump_expression_trace() {
  lock_exp_debug();
  if (exp_trace_log_put == 0) {
    dbg_printf("\nexpression trace log is empty ");
    unlock_exp_debug();
    return;
  }
  dbg_printf("\ndumping expression trace log to debug file (%d characters) ", static_cast<int>(exp_trace_log_put));
  dbf_printf("%s", exp_trace_log);
  unlock_exp_debug();
}

