// Device supervisor loop.
#include "supervisor.h"

#include <sys/stat.h>

#include <cstring>

#include "comm/serial/serlib.h"
#include "exec/exec.h"
#include "platform/crash.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "system/option_globals.h"
#include "platform/report.h"
#include "system/syscheck.h"
#include "system/watchdog.h"
#include "startup_hooks.h"

// Runs one endless loop that waits up to pend_ms for a queued request, carries it out, and then
// looks at its timed jobs, so a slow job delays the ones behind it in the same turn. The request
// and event functions post to the queue that device_supervisor_init opens, so init has to succeed
// before a request is sent or the loop starts. The jobs run about once per turn at best, which
// makes pend_ms the grain of the longer periods.
TASKHDL device_supervisor_task_no = TASK_NONE;
BOOL in_progress = FALSE;
LONG xover_sim_timer_gtick = 0;
BOOL xover_sim_active = FALSE;
const char* const command_fail_message = "device supervisor command in_progress failure";

const SUPERVISOR_TIMING supervisor_timing_unit = {
    .pend_ms = 1000,
    .sample_ms = 5000,
    .context_dump_ms = 30000,
    .io_dump_ms = 300000,
    .reboot_ms = 30000,
    .xover_sim_ms = 20000,
};
// Working copy that the loop reads; it must stand below supervisor_timing_unit, from which it is
// initialised.
SUPERVISOR_TIMING supervisor_timing = supervisor_timing_unit;

namespace {

struct FILECTRL {
  const char* filename;
  time_t mtime;  // modification time last seen; 0 = no reference yet
  DEVACT action;
};

// Not const, because sample_files keeps the last seen modification time in each row.
FILECTRL filectrl[4] = {
    {"VIZ1000B.EXE", 0, DEVACT_REBOOT},
    {"QMXARG.TXT", 0, DEVACT_REBOOT},
    {"GNDF.TXT", 0, DEVACT_GNDF},
    {"UIPPST.TXT", 0, DEVACT_ZEZ},
};

constexpr int kAutorebootDisableFlag = 36;

void io_dump() {
  dbg_printf("\nscheduled io dump in progress");
  BOOL opened = FALSE;
  // The file is closed below only if it was opened here, so one already in use stays open. If the
  // open fails, the dump still runs.
  if (debug_file_idle()) opened = debug_file_open(debug_file_open_mode) != nullptr;
  dump_current_time("scheduled tally system context dump in progress");
  exec_hooks.dump_router_input_names();
  exec_hooks.dump_router_output_names();
  exec_hooks.dump_signal_array2();
  if (opened) debug_file_close();
  dbg_printf("\nscheduled io dump done");
}

// Bodies are raw bytes laid out by the matching request function, so both sides must change
// together. memcpy is used because a BYTE buffer need not be aligned for a DWORD.
void handle_message(WORD type, const BYTE* body) {
  switch (type) {
    case EXECMSG_IP_CHANGE: {
      DWORD ip;
      memcpy(&ip, body, sizeof ip);
      startup_hooks.comm_change_IP_address_execute(ip);
      break;
    }
    case EXECMSG_DEVICE_SHUTDOWN: {
      WORD router_index, router_type;
      memcpy(&router_index, body, 2);
      memcpy(&router_type, body + 2, 2);
      // Looked up first, while the router still exists, because the removal below needs the port.
      WORD port = startup_hooks.get_device_physical_port(router_index);
      dbg_printf("\nFatal port error: device removed from port %d", port);
      // By router: no status device; the router's device index is its router index.
      // Parenthesised so that comm_model.h's function-like macro of the same name, where
      // that header is in view, does not expand the hook call.
      (startup_hooks.comm_device_remove)(SDVIDX_NULL, DEVIDX{router_index}, port, router_type, __FILE__, __LINE__);
      startup_hooks.router_destroy(router_index);
      break;
    }
    default:
      break;
  }
}

void sample_files() {
  for (FILECTRL& f : filectrl) {
    // A skipped file keeps its old mtime, so a change made while reboots are disabled is acted on
    // once they are enabled again.
    if (f.action == DEVACT_REBOOT && !(autoreboot_enable && !debug_flag[kAutorebootDisableFlag])) continue;
    struct stat st;
    if (fileuser_stat(f.filename, &st) != 0) continue;
    // The first sight only sets the reference: with 0 stored and 100 read, nothing happens; a
    // later 160 acts once. An older time counts as a change too.
    if (f.mtime != 0 && f.mtime != st.st_mtime) {
      dbg_printf("\nFile %s change detected", f.filename);
      f.mtime = st.st_mtime;
      switch (f.action) {
        case DEVACT_REBOOT:
          if (autoreboot_enable) watchdog_timed_reboot(supervisor_timing.reboot_ms);
          break;
        case DEVACT_GNDF:
          startup_hooks.ndfhdl_execute();
          break;
        case DEVACT_ZEZ:
          break;
      }
    }
    f.mtime = st.st_mtime;
  }
}

}  // namespace

BOOL device_supervisor_init() {
  device_supervisor_task_no = exec_task_assign();
  // TASK_NONE or above means that no number was assigned, so no queue is set up.
  if (device_supervisor_task_no >= TASK_NONE) return FALSE;
  exec_message_setup(device_supervisor_task_no, TRUE);
  return TRUE;
}

// Requests are always queued: a request refused while the supervisor was busy would be
// lost without its sender knowing (a second port shutdown or address change).
void device_supervisor_ipa_change_request(DWORD ip_address) {
  _exec_message_send(device_supervisor_task_no, EXECMSG_IP_CHANGE, &ip_address, sizeof ip_address, __FILE__, __LINE__);
}

void device_supervisor_device_create_event() {
  // Without the context dump the message would have no effect, so none is queued.
  if (system_context_dump)
    _exec_message_send(device_supervisor_task_no, EXECMSG_DEVICE_CREATE, nullptr, 0, __FILE__, __LINE__);
}

void device_supervisor_shutdown_request(WORD router_index, WORD router_type) {
  WORD body[2] = {router_index, router_type};
  _exec_message_send(device_supervisor_task_no, EXECMSG_DEVICE_SHUTDOWN, body, sizeof body, __FILE__, __LINE__);
}

void device_supervisor() {
  in_progress = FALSE;
  for (FILECTRL& f : filectrl) f.mtime = 0;
  LONG sample_counter = supervisor_timing.sample_ms;
  LONG sample_stamp = exec_time_stamp();
  LONG context_stamp = exec_time_stamp();
  BOOL io_dump_done = FALSE;
  LONG start_stamp = 0;  // a stamp of 0 is the process start

  for (;;) {
    if (!io_dump_done && exec_elapsed_check(start_stamp) > supervisor_timing.io_dump_ms) {
      io_dump();
      io_dump_done = TRUE;
    }
    if (serial_fatal_error & 1) {
      dbg_printf("\nserial fatal error detected ");
      serial_fatal_error &= ~1u;
    }

    WORD type = 0;
    BYTE body[240];
    LONG elapsed = 0;
    RETURN_CODE rc =
        exec_message_pend(device_supervisor_task_no, &type, body, sizeof body, supervisor_timing.pend_ms, &elapsed);
    // This is the result on which type and body are read; with other results the turn goes
    // straight on to the timed jobs.
    if (rc == EXEC_RET_MAILBOX_FULL) {
      in_progress = TRUE;
      if (type == EXECMSG_DEVICE_CREATE) {
        // Restarts the wait, so a burst of creations gives one dump after the last. Once the dump
        // is done the stamp is 0 and later creations change nothing.
        if (system_context_dump && context_stamp != 0) context_stamp = exec_time_stamp();
      } else {
        handle_message(type, body);
      }
      in_progress = FALSE;
    }

    if (system_context_dump && context_stamp != 0 &&
        exec_elapsed_check(context_stamp) > supervisor_timing.context_dump_ms) {
      debug_program_context_dump(FALSE);
      context_stamp = 0;
    }

    if (xover_sim_timer > 0) {
      xover_sim_timer -= exec_elapsed_time(&xover_sim_timer_gtick);
      // With 800 left and 1000 elapsed the timer reaches -200, fires and restarts at the full
      // period; the lateness is not carried over.
      if (xover_sim_timer < 1) {
        xover_sim_timer = supervisor_timing.xover_sim_ms;
        startup_hooks.xover_simulate3(TRUE);
      }
    }

    sample_counter -= exec_elapsed_time(&sample_stamp);
    // Work meant for each turn must stand above this line. With turns of 1000 ms the counter falls
    // from 5000 to 0 on the fifth turn.
    if (sample_counter > 0) continue;
    sample_counter = supervisor_timing.sample_ms;
    syschk_get_memory(FALSE);
    startup_hooks.xover_setup_check();
    sample_files();
  }
}
