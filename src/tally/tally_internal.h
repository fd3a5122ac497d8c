// Shared between the tally task's files (not for other modules).
#pragma once

#include "qmx_types.h"

// Thread id of the tally task (set at its start).
extern DWORD tally_task_thread_id;
// Empties the registration list (its nodes back to the pool).
void tally_update_list_clear();
