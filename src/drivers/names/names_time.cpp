/*
 * Sends waits through a replaceable duration function, whose default keeps the nominal length.
 */
#include "drivers/names/names_time.h"

#include "exec/exec.h"

const NAMES_TIME names_time_default = {
    .duration = [](DWORD nominal_ms) { return nominal_ms; },
};
NAMES_TIME names_time = names_time_default;

void names_pause(DWORD nominal_ms) { exec_task_delay(0, names_ms(nominal_ms)); }
