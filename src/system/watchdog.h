// Software reboot paths, the board watchdog and the boot-loop guard.
//
// On this unit a reboot is the end of the program (exit status 0 while the switch
// VOD4000_exit is on, which is the initial state); what starts it again lies outside
// the program. A hard reboot arms the board watchdog when the program may not end.
// The boot-loop guard stops start-up when the unit restarts too often: it keeps the
// time of the first boot of a series and a boot count in "bootctrl.bin" (system
// folder, 18 bytes little-endian: the eight SYSTEMTIME words, then the count).
//
// The executive's services (task creation, task delays, its clock), the system clock
// and the watchdog port are reached through watchdog_ops. Until the executive exists
// the stand-in operations run the watchdog task as a plain thread; start-up hands the
// executive's operations over with watchdog_exec_attach once tasks exist. Tests
// install their own clock and delay.
//
// The state and the task number are plain variables without a lock (one store each);
// the hard-reboot callers run on one task each and never return.
#pragma once

#include <atomic>

#include "platform/sysport.h"
#include "platform/timebase.h"
#include "qmx_types.h"

// The state (WDTSTATE, watchdog_enabled), the liveness counters (watchdog_active,
// watchdog_flag) and the port constants are core variables of the fast clock
// (platform/timebase.h).
// Names of the states, indexed by WDTSTATE.
extern const char* const watchog_enable_codes[WDTSTATE_COUNT];

extern TASKHDL watchdog_task_no;      // watchdog task; TASK_NONE (256) when none runs
extern LONG watchdog_schedule_time;   // ms after start before the task arms (120,000); 0: 30 s after creation
extern INT reboot_timeout;            // scheduled reboot delay, last timed-reboot delay (ms, 0)
extern BOOL VOD4000_exit_enabled;     // a reboot ends the program (TRUE)
extern BOOL reboot_on_rename_enable;  // timed reboots are carried out (TRUE)
// Front-panel controller watchdog time-out set when the watchdog comes on (ms).
constexpr DWORD WATCHDOG_PANEL_TIMEOUT = 10000;

// Boot-loop control record, kept in boot_ctrl.
struct tag_bootctrl {
  SYSTEMTIME systime;  // first boot of the current series (UTC)
  WORD boot_count;     // boots counted in the series
};
constexpr size_t BOOTCTRL_FILE_SIZE = 18;
constexpr const char* BOOTCTRL_FILE_NAME = "bootctrl.bin";
extern tag_bootctrl boot_ctrl;
extern WORD bootctrl_time;   // window in seconds; 0 switches the guard off
extern WORD bootctrl_retry;  // boots allowed in the window; 0 switches the guard off

// ---- Seam: executive, clock and port ----

typedef void (*WATCHDOG_TASK_ENTRY)();

struct WATCHDOG_OPS {
  void (*system_time)(SYSTEMTIME* st);  // current UTC time (GetSystemTime)
  void (*task_delay)(DWORD ms);         // sleeps the calling task
  LONG (*program_ms)();                 // ms since program start (executive clock)
  TASKHDL (*task_assign)();             // a task number; TASK_NONE when none is free
  // Starts entry as that task at once, exempt from the liveness check; FALSE on failure.
  BOOL (*task_create)(TASKHDL task, WATCHDOG_TASK_ENTRY entry);
  void (*port_out)(WORD port, BYTE value);  // I/O-port write (inert on this platform)
};
// The operations in use; replaced as a whole.
extern WATCHDOG_OPS watchdog_ops;
// Stand-ins until the executive exists: system clock, nanosleep, the time base, a
// plain detached thread as the task (number 0), no port.
extern const WATCHDOG_OPS watchdog_ops_standin;
// Start-up hands over the executive's task services once tasks exist.
void watchdog_exec_attach(const WATCHDOG_OPS* ops);

// ---- Reboot ----

// Immediate reboot: ends the program with status 0 while VOD4000_exit_enabled is
// TRUE; otherwise returns at once.
void watchdog_reboot();
// The same with an explicit exit status (the FATAL stop passes its own).
void watchdog_reboot_status(int status);
// TRUE: hard reboot (watchdog_reboot first; when the program goes on, arms the board
// watchdog or creates the watchdog task; the caller then waits for ever). FALSE:
// disarm ("\nWatchdog disabled ", WDTOFF). `line` is the caller's line for messages.
void _watchdog_enable(BOOL enablew, int line);
#define watchdog_enable(enablew) _watchdog_enable((enablew), __LINE__)
// When reboot_on_rename_enable: stores timeout in reboot_timeout, sleeps the calling
// task that long, then watchdog_reboot. Blocks the caller for the whole delay.
void watchdog_timed_reboot(INT timeout);
// Stores the delay of the scheduled reboot after start (option reboot_time).
void watchdog_reboot_set(INT timeout);
// When reboot_timeout is non-zero: watchdog_timed_reboot(reboot_timeout). Called
// once the stored configuration has been loaded.
void watchdog_reboot_check();
// The state's name; a code above 3 is a FATAL report (empty comment) and gives "".
const char* watchdog_enable_code(UINT code);
// Does nothing; start-up calls it after the executive's second stage.
void watchdog_scheduled_check();
// A start time still ahead of the executive's clock becomes watchdog_schedule_time
// ("\nwatchdog scheduling: %ld mS "); otherwise it becomes 0 ("\nwatchdog
// scheduling: enable immediately ").
void watchdog_scheduled_enable(LONG ms);
// Body of the watchdog task: waits for the start time (or 30 s), arms the watchdog
// when still requested, publishes "_READVAR_VIZ1000_WATCHDOG", sets
// watchdog_task_no to TASK_NONE and returns (the task ends).
void watchdog_task();
// Body of a reboot-announcing task (no caller): "\nrebooting VIZ1000 in %ld
// seconds...", panel watchdog time-out max(reboot_timeout, 10,000), sleeps
// reboot_timeout and returns.
void reboot_task();

// ---- Boot-loop guard ----

// Does nothing.
void bootctrl_init();
// Runs bootctrl_check; when it says stop, prints "\nBoot control has been triggered -
// waiting for user intervention " and sleeps in steps of 1,000 ms for ever. Called
// right after the option file.
void bootctrl_wait();
// The boot-loop decision; TRUE means stop. Off (FALSE, file untouched) while either
// setting is 0. Creates the file on the first boot (count 0); counts a boot within
// bootctrl_time seconds of the stored time and stops when the count passes
// bootctrl_retry (the file then starts a new series at this boot); restarts the series
// after the window. The file is replaced through a temporary file and a rename, so a
// power cut leaves the old or the new record. FALSE when the file cannot be made.
BOOL bootctrl_check();
// Fills *st2 with the current time and returns the whole seconds from st1 to it
// (truncated toward zero; negative when st1 is later).
LONG system_time_compare(SYSTEMTIME st1, SYSTEMTIME* st2);
// Prints the current time as "t1=%08x:%08x " (file-time halves).
void system_time_display();
// The 18-byte little-endian image of a record and back.
void bootctrl_encode(const tag_bootctrl* record, BYTE (&bytes)[BOOTCTRL_FILE_SIZE]);
void bootctrl_decode(const BYTE* bytes, size_t count, tag_bootctrl* record);
