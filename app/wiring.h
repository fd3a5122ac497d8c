// The composition root: fills every hook table of every area with the functions that
// exist, before any area's init step.
#pragma once

// Points each row of EXEC_HOOKS (exec/exec.h) and SYSTEM_HOOKS (system/system_hooks.h)
// whose function exists at that function; the other rows keep their neutral default.
// Called first by start-up; calling it again gives the same tables.
void wiring_fill();
