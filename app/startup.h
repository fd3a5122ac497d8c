// Start-up order of the controller: main() runs these steps in this order.
#pragma once

// Runs every start-up step in order; returns the process exit status when a step
// fails (the caller ends the process with it), or 0 when the unit is up.
int startup_run(int argc, char** argv);
// The supervisor main loop on the main thread; does not return.
[[noreturn]] void startup_supervise();
