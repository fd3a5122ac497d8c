#include "drivers/multiviewer/multiviewer_time.h"

#include "exec/exec.h"

const MULTIVIEWER_TIME multiviewer_time_default = {
    .duration = [](DWORD nominal_ms) { return nominal_ms; },
};
MULTIVIEWER_TIME multiviewer_time = multiviewer_time_default;

void multiviewer_pause(DWORD nominal_ms) { exec_task_delay(0, multiviewer_ms(nominal_ms)); }
