// Device supervisor: the main thread's loop after start-up. It carries out the jobs
// that must not run on the thread that asks for them (address change, removal of a
// router whose port failed fatally, context dump after device creation), samples
// memory and the changeover set-up, and watches four files.
#pragma once

#include "exec/exec.h"
#include "qmx_types.h"

enum DEVACT { DEVACT_REBOOT = 0, DEVACT_GNDF = 1, DEVACT_ZEZ = 2 };

extern TASKHDL device_supervisor_task_no;  // TASK_NONE until device_supervisor_init
extern BOOL in_progress;                   // TRUE while a request is carried out
extern LONG xover_sim_timer_gtick;
extern BOOL xover_sim_active;
extern const char* const command_fail_message;

// Periods of the loop; the unit's values by default, shortened by tests.
struct SUPERVISOR_TIMING {
  LONG pend_ms;          // message wait per turn (1,000)
  LONG sample_ms;        // memory, changeover and file sampling (5,000)
  LONG context_dump_ms;  // context dump after the last device creation (30,000)
  LONG io_dump_ms;       // uptime of the one input/output name dump (300,000)
  INT reboot_ms;         // timed reboot after a watched program/option file changed (30,000)
  LONG xover_sim_ms;     // simulated changeover period (20,000)
};
extern SUPERVISOR_TIMING supervisor_timing;
extern const SUPERVISOR_TIMING supervisor_timing_unit;

// Takes the supervisor's task number and opens its message queue; TRUE.
BOOL device_supervisor_init();
// The loop; never returns.
[[noreturn]] void device_supervisor();
// Requests. Each is queued to the supervisor, also while it is busy with another.
void device_supervisor_ipa_change_request(DWORD ip_address);
void device_supervisor_device_create_event();
void device_supervisor_shutdown_request(WORD router_index, WORD router_type);
