/*
 * Pauses the calling task for durations that a replaceable hook scales.
 */
#include "drivers/layered/layered_time.h"

#include "exec/exec.h"

const LAYERED_TIME layered_time_default = {
    .duration = [](DWORD nominal_ms) { return nominal_ms; },
};
// Mutable copy; assigning layered_time_default back restores nominal waits.
LAYERED_TIME layered_time = layered_time_default;

void layered_pause(DWORD nominal_ms) { exec_task_delay(0, layered_ms(nominal_ms)); }
