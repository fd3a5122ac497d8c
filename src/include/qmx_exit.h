// Exit statuses of the controller process, so that whatever starts the unit (and
// an engineer at a terminal) can tell a requested stop from a failure.
#pragma once

constexpr int QMX_EXIT_OK = 0;          // requested reboot or exit
constexpr int QMX_EXIT_CRASH = 1;       // crash handler (segmentation fault, throw_a_fatal)
constexpr int QMX_EXIT_STARTUP = 2;     // a start-up step failed
constexpr int QMX_EXIT_FATAL = 3;       // FATAL report with the fatal switch on
