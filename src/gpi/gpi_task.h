// Task helpers of the GPI drivers: a driver task started into its slot with a message
// queue that drops a repeat of the last waiting message, and stopped again.
#pragma once

#include <atomic>

#include "qmx_types.h"

// Assigns a task number into *slot before the task runs (so that the task finds its own
// number there), sets its queue up without duplicates and starts body(port_idx). FALSE
// (with a WARNING, *slot TASK_NONE) when no number or no thread could be had.
bool gpi_task_start(std::atomic<TASKHDL>* slot, DWORD (*body)(void*), DWORD stack, WORD port_idx);
// Stops the task of *slot (wait FALSE: called by the task itself) and frees the slot.
void gpi_task_stop(std::atomic<TASKHDL>* slot, bool wait);
