// Timer variables: a number of milliseconds written to a status device's static
// variable "*T" starts a countdown; when it runs out the variable becomes "0" and the
// device that wrote it is asked to evaluate again. One task counts every countdown
// down, waking when the next one runs out or at a write.
//
// Each countdown counts from its own write: a write stamps it, and each pass of the
// task takes off the time since the stamp and stamps it again.
//
// Locks: rws_tvar ("rws_tvar", level 116) guards the queue of running timers and the
// start of a countdown; it is taken before the variable pool's lock (117) and the
// queue pools' lock (176).
#pragma once

#include "qmx_types.h"

BOOL tvar_init();
void tvar_write(HASH_HDL handle, const char* value, UNIT_TYPE display_type, WORD display_model, WORD pport,
                WORD port_idx, SDVIDX display_index);
WORD tvar_string_write(HASH_HDL handle, const char* value);
WORD tvar_read(HASH_HDL handle, char* value, WORD length);
// Takes a running countdown out of the timers (0xFFFF: nothing).
void tvar_delete(MEMIDX qindex);
DWORD tvar_timer_task(void* user_ptr);

// One pass of the timer task: expires what has run out (text "0", evaluation request
// of the recorded display) and returns the next wait length (0x7FFFFFFF: none runs).
LONG tvar_timer_pass();
// The number of running countdowns.
WORD tvar_running_count();

// rws_tvar for the life of the object (the variable store holds it while it deletes).
class TvarLock {
 public:
  TvarLock();
  ~TvarLock();
  TvarLock(const TvarLock&) = delete;
  TvarLock& operator=(const TvarLock&) = delete;
};
