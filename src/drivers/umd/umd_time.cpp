/*
 * Pauses the calling task for a nominal millisecond time, which the default duration function
 * returns unscaled.
 */
#include "drivers/umd/umd_time.h"

#include "exec/exec.h"

const UMD_TIME umd_time_default = {
    .duration = [](DWORD nominal_ms) { return nominal_ms; },
};
UMD_TIME umd_time = umd_time_default;

void umd_pause(DWORD nominal_ms) { exec_task_delay(0, umd_ms(nominal_ms)); }
