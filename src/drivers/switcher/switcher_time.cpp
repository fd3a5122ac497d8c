/*
 * Default timing of the switcher readers: durations pass unchanged, both clock reads go to the
 * platform, and `switcher_pause` sleeps through the `switcher_time` table, which may be replaced.
 */
#include "drivers/switcher/switcher_time.h"

#include "exec/exec.h"
#include "platform/timebase.h"

namespace {

DWORD switcher_time_nominal(DWORD nominal_ms) { return nominal_ms; }
DWORD switcher_time_tick() { return exec_timer_tick(); }

}  // namespace

const SWITCHER_TIME switcher_time_default = {
    .duration = switcher_time_nominal,
    .now_ms = switcher_time_tick,
    .tick_read = timer_tick_read,
};
SWITCHER_TIME switcher_time = switcher_time_default;

void switcher_pause(DWORD nominal_ms) { exec_task_delay(0, switcher_ms(nominal_ms)); }
