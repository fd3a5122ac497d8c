// The RDU-2170 port task and timer task (see rdu2170.h).
//
// A port task: start-up wait (10 s after the port's last set-up), the ID phase
// (reset, then five displays per cycle while a cycle sends an ID), the clock
// start-up, then its main loop: changed displays, one new display, one zero ID, then
// a clock refresh or one background refresh a second once the hold-off of the last
// change has been counted down.
#include <algorithm>
#include <cstdint>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/comm_port_lock.h"
#include "config/cfg_setup.h"
#include "drivers/display/rdu2170.h"
#include "drivers/umd/umd_time.h"
#include "exec/handle.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/timebase.h"
#include "statdev/clock1.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev_cmdvar.h"
#include "statdev/tcr.h"
#include "tally/tally_sdr.h"

namespace rdu2170 {

std::atomic<TASKHDL> rdu2170_timer_task_no{TASK_NONE};
std::atomic<bool> rdu2170_timer_stop{false};
std::atomic<HANDLE> rdu2170_timer_event{nullptr};
HANDLE rdu2170_tcr_event = nullptr;
DWORD rdu2170_timer_task(void* ptr);

namespace {

constexpr WORD rdu2170_task_user_changed = 1;
constexpr WORD rdu2170_task_user_new = 0;
constexpr WORD rdu2170_task_user_devices = 3;
constexpr short rdu2170_task_startup_step = 250;
constexpr LONG rdu2170_task_period = 250;
constexpr LONG rdu2170_task_period_fast = 20;
constexpr LONG rdu2170_task_sync_period = 60000;
constexpr WORD rdu2170_task_clock_buffer = 1024;
constexpr int rdu2170_task_debug_no_clock_refresh = 21;

using rdu2170_task_guard = std::lock_guard<std::recursive_mutex>;

void rdu2170_task_led(RDU2170_PORT& p, DWORD ms) {
  if (p.comled_handle != COMLED_NO_HANDLE) comled_update(p.comled_handle, ms);
}

// TRUE when the task is to end.
bool rdu2170_task_stopping(RDU2170_PORT& p, TASKHDL task) {
  while (!exec_task_return(task)) {
    if (!p.stop.load()) return false;
    umd_pause(1);
  }
  return true;
}

RTIME rdu2170_task_now() {
  RTIME t{};
  get_current_time(&t, 1000);
  return t;
}

SDVIDX rdu2170_task_head(RDU2170_PORT& p) {
  SDVIDX index = SDVIDX_NULL;
  if (p.device_list.start != RDU2170_NO_NODE)
    queueSDV_forward(p.sdv_queue_user[rdu2170_task_user_devices], &index, p.device_list.start);
  return index;
}

void rdu2170_task_rotate(RDU2170_PORT& p) {
  const WORD node = p.device_list.start;
  if (node == RDU2170_NO_NODE || p.device_list.start == p.device_list.end) return;
  const WORD user = p.sdv_queue_user[rdu2170_task_user_devices];
  queueSDV_unlink(user, nullptr, node, &p.device_list.start, &p.device_list.end);
  queueSDV_link_after(user, node, p.device_list.end, &p.device_list.start, &p.device_list.end);
}

bool rdu2170_task_direct(RDU2170_PORT& p) {
  rdu2170_task_guard hold(p.cs_direct_text);
  return p.rdu_direct_text.device != SDVIDX_NULL || p.rdu_direct_text.start;
}

// The next clock of the port through the transmit path; direct: one unpaced burst.
void rdu2170_task_clock(LPORT lport, WORD* count, RTIME snapshot, bool direct) {
  RDU2170_PORT& p = rdu2170_port[lport];
  char buffer[rdu2170_task_clock_buffer];
  rdu2170_buffer_open(lport);
  if (direct) {
    std::lock_guard<std::mutex> hold(p.cs_tx);
    const WORD n = clock_refresh(lport, buffer, sizeof buffer, count, snapshot);
    if (n) rdu2170_buffer_write_direct(lport, buffer, n);
  } else {
    const WORD n = clock_refresh(lport, buffer, sizeof buffer, count, snapshot);
    if (n) rdu2170_buffer_write(lport, buffer, n);
  }
  rdu2170_buffer_close(lport);
}

bool rdu2170_task_startup_wait(LPORT lport, TASKHDL task) {
  RDU2170_PORT& p = rdu2170_port[lport];
  for (;;) {
    exec_mailbox_pend(nullptr, &p.startup, umd_ms(rdu2170_task_startup_step));
    rdu2170_task_led(p, 4000);
    bool done;
    {
      rdu2170_task_guard hold(p.cs_startup);
      done = p.rdu_startup_time < 1;
      if (!done) {
        p.rdu_startup_time = static_cast<short>(p.rdu_startup_time - rdu2170_task_startup_step);
        done = p.rdu_startup_time < 1;
      }
    }
    if (rdu2170_task_stopping(p, task)) return false;
    if (done) return true;
  }
}

bool rdu2170_task_id_phase(LPORT lport, TASKHDL task) {
  RDU2170_PORT& p = rdu2170_port[lport];
  bool reset_sent = false;
  for (bool wrote = true; wrote;) {
    wrote = false;
    rdu2170_task_led(p, 4000);
    {
      LogicalPortLock port(RDU2170_MODEL, lport);
      if (get_logical_port_info(RDU2170_MODEL, lport) != nullptr) {
        rdu2170_task_guard hold(p.cs_device_list);
        if (p.device_list.start != RDU2170_NO_NODE) {
          if (!reset_sent) {
            reset_sent = true;
            if (rdu2170_id_reset_output(lport) > 0) wrote = true;
          }
          for (int i = 0; i < 5; ++i) {
            const SDVIDX index = rdu2170_task_head(p);
            if (!statdev_id_init_flag(index)) {
              if (rdu_id_output(lport, index, FALSE, TRUE)) wrote = true;
              statdev_id_refresh_count(index);
            }
            rdu_message_output(lport, index, FALSE, FALSE);
            rdu2170_task_rotate(p);
          }
        }
      }
    }
    if (rdu2170_task_stopping(p, task)) return false;
  }
  return true;
}

// The changed pass (port lock, cs_direct_text, cs_changed_rdu held); TRUE when it
// took a display.
bool rdu2170_task_changed(LPORT lport, bool sync, bool& sync_sent) {
  RDU2170_PORT& p = rdu2170_port[lport];
  const WORD user = p.sdv_queue_user[rdu2170_task_user_changed];
  bool took = false;
  while (p.changed_rdu.start != RDU2170_NO_NODE) {
    SDVIDX index = SDVIDX_NULL;
    unqueueSDV(user, &index, p.changed_rdu.start, &p.changed_rdu.start, &p.changed_rdu.end);
    took = true;
    const bool with_sync = sync && !sync_sent;
    if (rdu_message_output(lport, index, FALSE, with_sync ? TRUE : FALSE) > 0 && with_sync) {
      rdu_message_output(lport, index, FALSE, FALSE);
      sync_sent = true;
    }
    if (statdev_command_variable(index, 2)) rdu_id_output(lport, index, FALSE, FALSE);
  }
  return took;
}

}  // namespace

DWORD rdu2170_task(void* ptr) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  if (lport >= RDU2170_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  RDU2170_PORT& p = rdu2170_port[lport];
  const TASKHDL task = p.task_no.load();
  RTIME snapshot = rdu2170_task_now();
  rdu2170_task_led(p, 10000);
  _cfg_setup_wait(__FILE__, __LINE__);
  if (!rdu2170_task_startup_wait(lport, task)) return 0;
  std_printf("\nrdu2170 startup done, sending IDs... ");
  if (!rdu2170_task_id_phase(lport, task)) return 0;
  std_printf("\nrdu2170 IDs done ");
  for (WORD count = get_clock_assignment_count(lport); count != 0;) {
    const WORD before = count;
    rdu2170_task_clock(lport, &count, snapshot, false);
    if (count >= before) break;
  }
  LONG period = rdu2170_task_period;
  LONG background = 0;
  LONG one_second = 0;
  LONG sync_timer = 0;
  bool sync_sent = false;
  bool frame_seen = false;
  DWORD last_pass = exec_timer_tick();
  DWORD last_timeout = last_pass;
  for (;;) {
    // 1. The wait.
    if (rdu2170_task_stopping(p, task)) return 0;
    bool time_sync = false;
    const RETURN_CODE rc = exec_mailbox_pend(nullptr, &p.rdy, umd_ms(static_cast<DWORD>(period)));
    bool frame = false;
    if (rdu2170_tcr_event != nullptr) {
      const bool signalled = _WaitForSingleObject(rdu2170_tcr_event, 0, __FILE__, __LINE__) == WAIT_OBJECT_0;
      frame = signalled && !frame_seen;
      frame_seen = signalled;
    }
    if (rc == RET_OK) {
      // woken
    } else if (frame) {
      time_sync = true;
      snapshot = rdu2170_task_now();
    } else if (rc == EXEC_RET_TIMEOUT) {
      if (!clock_on_hold() && !clock_reference_present()) {
        const DWORD now = exec_timer_tick();
        one_second += static_cast<LONG>(now - last_timeout);
        last_timeout = now;
        if (one_second > 999) {
          snapshot = rdu2170_task_now();
          one_second = 0;
        }
        time_sync = true;
      }
    } else {
      REPORT_ERROR(RPT_FATAL, "");
    }
    // 2. LED and hold-off.
    rdu2170_task_led(p, 4000);
    {
      rdu2170_task_guard dt(p.cs_direct_text);
      rdu2170_task_guard changed(p.cs_changed_rdu);
      p.rdu_holdoff_time = static_cast<short>(std::max<LONG>(0, p.rdu_holdoff_time - period));
    }
    // 3. The glyph download once a minute of loop periods.
    sync_timer += period;
    if (sync_timer > rdu2170_task_sync_period - 1) {
      sync_timer = 0;
      sync_sent = false;
    }
    const bool sync = sync_timer == 0 && !sync_sent;
    // 4. Changed pass.
    bool took = false;
    {
      LogicalPortLock port(RDU2170_MODEL, lport);
      rdu2170_task_guard dt(p.cs_direct_text);
      rdu2170_task_guard changed(p.cs_changed_rdu);
      if (p.rdu_direct_text.device != SDVIDX_NULL || p.rdu_direct_text.start) background = 0;
      const DWORD now = exec_timer_tick();
      background += static_cast<LONG>(now - last_pass);
      last_pass = now;
      if (background <= 999) took = rdu2170_task_changed(lport, sync, sync_sent);
    }
    SDRwait_release();
    if (took) continue;
    // 5. New pass.
    bool fresh = false;
    {
      LogicalPortLock port(RDU2170_MODEL, lport);
      rdu2170_task_guard hold(p.cs_new_rdu);
      if (p.new_rdu.start != RDU2170_NO_NODE) {
        SDVIDX index = SDVIDX_NULL;
        unqueueSDV(p.sdv_queue_user[rdu2170_task_user_new], &index, p.new_rdu.start, &p.new_rdu.start,
                   &p.new_rdu.end);
        rdu_id_output(lport, index, FALSE, FALSE);
        fresh = true;
      }
    }
    if (fresh) continue;
    // 6. Removal; 7. direct text.
    if (rdu_remove_execute(lport)) continue;
    if (rdu2170_task_direct(p)) continue;
    // 8. Clocks, or 9. the background refresh.
    period = rdu2170_task_period;
    if ((p.clock_refresh_count.load() != 0 && time_sync) || p.clock_refresh_update.load()) {
      WORD count = p.clock_refresh_count.load();
      rdu2170_task_clock(lport, &count, snapshot, true);
      p.clock_refresh_count = count;
      if (p.clock_refresh_update.load()) period = rdu2170_task_period_fast;
    } else {
      LogicalPortLock port(RDU2170_MODEL, lport);
      short holdoff;
      {
        rdu2170_task_guard dt(p.cs_direct_text);
        rdu2170_task_guard changed(p.cs_changed_rdu);
        holdoff = p.rdu_holdoff_time;
      }
      if (holdoff == 0 && background > 999) {
        if (get_logical_port_info(RDU2170_MODEL, lport) != nullptr) {
          rdu2170_task_guard hold(p.cs_device_list);
          if (p.device_list.start != RDU2170_NO_NODE) {
            const SDVIDX index = rdu2170_task_head(p);
            const bool with_sync = sync_timer == 0 && !sync_sent;
            if (rdu_message_output(lport, index, TRUE, with_sync ? TRUE : FALSE) > 0) {
              if (with_sync) sync_sent = true;
              if (statdev_id_refresh_count(index) % 8 == 0) rdu_id_output(lport, index, FALSE, FALSE);
            }
            rdu2170_task_rotate(p);
          }
        }
        background = 0;
      }
    }
    // 10.
    if (p.clock_refresh_count.load() == 0) p.clock_refresh_update = false;
    {
      rdu2170_task_guard changed(p.cs_changed_rdu);
      if (p.changed_rdu.start != RDU2170_NO_NODE) {
        MAILBOX_DATA value = {};
        exec_mailbox_post(value, &p.rdy);
      }
    }
  }
}

DWORD rdu2170_timer_task(void* ptr) {
  (void)ptr;
  const HANDLE event = rdu2170_timer_event.load();
  if (event == nullptr) REPORT_ERROR(RPT_FATAL, "");
  tcrSetReportHandle(TCR_RPT_TCSTATUS, event);
  for (;;) {
    if (exec_task_return(rdu2170_timer_task_no.load())) break;
    if (rdu2170_timer_stop.load()) {
      umd_pause(1);
      continue;
    }
    const DWORD rc = event ? _WaitForSingleObject(event, umd_ms(10000), __FILE__, __LINE__) : WAIT_TIMEOUT;
    if (rdu2170_timer_stop.load()) continue;
    if (rc == WAIT_OBJECT_0) {
      if (clock_reference_present()) umd_pause(2000);
      for (RDU2170_PORT& p : rdu2170_port) p.clock_refresh_update = true;
    } else if (rc != WAIT_TIMEOUT) {
      REPORT_ERROR(RPT_FATAL, "");
    }
    if (!debug_flag[rdu2170_task_debug_no_clock_refresh])
      for (LPORT lport = 0; lport < RDU2170_PORTS; ++lport)
        rdu2170_port[lport].clock_refresh_count = get_clock_assignment_count(lport);
  }
  tcrSetReportHandle(TCR_RPT_TCSTATUS, nullptr);
  return 0;
}

}  // namespace rdu2170
