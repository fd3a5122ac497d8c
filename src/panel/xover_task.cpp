// The changeover check and watch tasks and their set-up (see xover.h).
#include <atomic>
#include <mutex>

#include "exec/exec.h"
#include "panel/xover.h"
#include "panel/xover_watchdog.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "system/option_globals.h"

// Runs the changeover's check and watch tasks and starts or stops them as a partner comes or goes.
// The check task waits for the configuration, makes a first decision, then loops over the change
// check, the watchdog check and the board state. A stop reaches it as byte 0xAA in the mailbox;
// the watch task is not stopped. The watch task counts xover_watch_timer down and reports a switch
// that outlasts it. The two task handles also tell set-up and removal whether a task exists.
std::atomic<TASKHDL> xover_check_task_no{TASK_NONE};
std::atomic<TASKHDL> xover_watch_task_no{TASK_NONE};
std::atomic<LONG> xover_watch_timer{0};

namespace {

MAILBOX xover_rdy;
std::once_flag mailbox_once;
LONG watch_stamp = 0;

void setup_mailbox() {
  std::call_once(mailbox_once, [] {
    exec_mailbox_setup(&xover_rdy);
    exec_mailbox_set_name(&xover_rdy, "xover_rdy");
  });
}

// The board's state into the port data (the check task's step 4).
void apply_board_state() {
  const int state = xover_read_state();
  qmx_vur_detect_state = state;
  if (state == 0 || state == 1) {
    // State 0 is active, 1 inactive: with state 0 the word 0x4010 becomes 0x2050. A failed
    // exchange reloads old, so the bits are worked out again from the newer word. States -1 and 3
    // change nothing.
    WORD old = xover_port_data.load();
    for (;;) {
      BYTE d1 = static_cast<BYTE>(old), d2 = static_cast<BYTE>(old >> 8);
      d1 = static_cast<BYTE>(d1 | XPD1_PRESENT);
      d2 = static_cast<BYTE>(d2 & ~XPD2_ABSENT);
      d2 = static_cast<BYTE>(state == 0 ? (d2 | XPD2_ACTIVE) : (d2 & ~XPD2_ACTIVE));
      if (xover_port_data.compare_exchange_weak(old, static_cast<WORD>(d1 | (d2 << 8)))) break;
    }
  } else if (state == 2) {
    // No controller: both upper nibbles are dropped and absent is set, so 0x2050 becomes 0x4000.
    WORD old = xover_port_data.load();
    for (;;) {
      const BYTE d1 = static_cast<BYTE>(old & 0x0F);
      const BYTE d2 = static_cast<BYTE>(((old >> 8) & 0x0F) | XPD2_ABSENT);
      if (xover_port_data.compare_exchange_weak(old, static_cast<WORD>(d1 | (d2 << 8)))) break;
    }
  }
}

DWORD xover_check_task(void*) {
  const TASKHDL me = xover_check_task_no.load();
  dbg_printf("\nxover_check_task waiting for config load ... ");
  while (!xover_check_permission.load()) {
    exec_task_return(me);
    MAILBOX_DATA d{};
    exec_mailbox_pend(&d, &xover_rdy, 500);
  }
  dbg_printf("\nxover_check_task started ");
  {
    // The baseline of the change check is the state read before the decision: a change
    // that comes while the decision runs differs from it and is taken by the next pass.
    const WORD data = xover_port_data.load();
    const BYTE test = XoverPortData2test.load();
    BYTE d1 = static_cast<BYTE>(data), d2 = static_cast<BYTE>(data >> 8);
    if (test & 0x01) {
      d1 = 0x70;
      d2 = static_cast<BYTE>(test & 0x20);
    }
    _xover_execute(__LINE__);
    OldXoverPortData1 = d1;
    OldXoverPortData2 = d2;
  }
  for (;;) {
    ++xover_event[0];
    MAILBOX_DATA datum{};
    LONG waited = 0;
    // The value is copied after a time-out too: the stop request stays until taken.
    exec_mailbox_pend2(&datum, &xover_rdy, 250, &waited);
    if (datum.byte == 0xAA) {
      exec_task_delay(0, 200);
      _xover_active(__LINE__);
      // The stop byte stays readable in the mailbox, so a zero is posted and taken over it;
      // otherwise the next check task would end on the old request. The handle is freed only after
      // that, because set-up may create a new task as soon as it reads TASK_NONE.
      MAILBOX_DATA clear{};
      exec_mailbox_post(clear, &xover_rdy);
      exec_mailbox_pend(&clear, &xover_rdy, 50);
      xover_check_task_no = TASK_NONE;
      exec_task_terminate(me);
    }
    const short delay = xover_delay_timer.load();
    if (delay > 0) {
      // A pass counts as 250 even if a post ended the wait early. A hold-off of 600 goes 350, 100,
      // 0, and the third pass checks again; until then neither changes nor watchdog users are
      // examined.
      const short left = static_cast<short>(delay - 250);
      xover_delay_timer = left > 0 ? left : 0;
      if (left <= 0) {
        ++xover_event[1];
        xover_check();
        xover_watchdog_check(waited);
      }
    } else {
      ++xover_event[1];
      xover_check();
      xover_watchdog_check(waited);
    }
    apply_board_state();
    // The partner refresh stands first so that it runs on every pass, even after the configuration
    // wait is over. With no backup or export transfer enabled the wait ends at once, otherwise
    // when the timer tick exceeds 300000.
    if ((xover_partner_refresh() || (XoverPortData2test.load() & 0x01)) && !(xover_toggle_flag_user.load() & 0x01)) {
      const bool transfer = (cfg_transfer_enable & (CFGT_BKP | CFGT_EXP)) != 0;
      if (!transfer || exec_timer_tick() > 300000) {
        REPORT_ERROR(RPT_WARNING, "Changeover config wait done ");
        xover_toggle_enable(1, TRUE);
      }
    }
    exec_task_return(me);
  }
  return 0;
}

DWORD xover_watch_task(void*) {
  const TASKHDL me = xover_watch_task_no.load();
  for (;;) {
    exec_task_delay(0, 250);
    if (xover_watch_timer.load() > 0) {
      // Subtracts the measured time, not a nominal 250, so late scheduling does not stretch the
      // limit.
      const LONG left = xover_watch_timer.load() - exec_elapsed_time(&watch_stamp);
      xover_watch_timer = left;
      if (left <= 0) {
        xover_watch_timer = 0;
        // A debug file that is already open is used as it is and left open; only one opened here
        // is closed.
        const bool opened = debug_file_writeable() == nullptr;
        if (opened) debug_file_open("a");
        dump_threads();
        if (opened) debug_file_close();
        REPORT_ERROR(RPT_FATAL, "");
      }
    }
    exec_task_return(me);
  }
  return 0;
}

bool create(std::atomic<TASKHDL>& slot, EXEC_TASK_ENTRY entry, const char* cfile, int line) {
  if (slot.load() != TASK_NONE) return true;
  const TASKHDL t = exec_task_assign();
  if (t == TASK_NONE) return false;
  // The handle is stored before the task is created because the task reads its own handle from the
  // slot when it starts. On failure the slot is emptied, so the next set-up call tries again.
  slot = t;
  if (exec_task_create(t, entry, 0x4000, 1, 0, 0, cfile, line) != RET_OK) {
    slot = TASK_NONE;
    exec_task_unassign(t);
    return false;
  }
  return true;
}

}  // namespace

void xover_watch_arm(BOOL armed) {
  // The stamp is renewed before the timer is set, or the first countdown step would include the
  // idle time before the switch.
  exec_elapsed_time(&watch_stamp);
  xover_watch_timer = armed && xover_watch_timer_enable ? 60000 : 0;
}

BOOL _xover_setup(const char* cfile, int line) {
  setup_mailbox();
  create(xover_check_task_no, xover_check_task, cfile, line);
  create(xover_watch_task_no, xover_watch_task, cfile, line);
  xover_toggle_enable(3, TRUE);
  return TRUE;
}

BOOL _xover_remove(const char*, int) {
  setup_mailbox();
  if (xover_check_task_no.load() != TASK_NONE) {
    MAILBOX_DATA stop{};
    stop.byte = 0xAA;
    exec_mailbox_post(stop, &xover_rdy);
  }
  // Only present and absent change here; the other bits stay, so 0x2050 becomes 0x6010.
  WORD old = xover_port_data.load();
  for (;;) {
    const BYTE d1 = static_cast<BYTE>(old & ~XPD1_PRESENT);
    const BYTE d2 = static_cast<BYTE>((old >> 8) | XPD2_ABSENT);
    if (xover_port_data.compare_exchange_weak(old, static_cast<WORD>(d1 | (d2 << 8)))) break;
  }
  xover_toggle_enable(3, FALSE);
  return TRUE;
}

void xover_setup_check() {
  if (xover_partner_refresh() || (XoverPortData2test.load() & 0x01))
    _xover_setup(__FILE__, __LINE__);
  else
    _xover_remove(__FILE__, __LINE__);
}
