// The composition root: fills every hook table of every area with the functions that
// exist, before any area's init step.
#pragma once

// Points each row of EXEC_HOOKS (exec/exec.h), SYSTEM_HOOKS (system/system_hooks.h) and
// CFG_HOOKS (config/cfg_hooks.h) whose function exists at that function, the other rows
// keeping their neutral default, and hands the configuration-message table to the store.
// Called first by start-up; calling it again gives the same tables.
void wiring_fill();
