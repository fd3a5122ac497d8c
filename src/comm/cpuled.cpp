// The status LEDs (see cpuled.h).
#include "comm/cpuled.h"

#include <mutex>

#include "comm/serial/serlib.h"
#include "exec/exec.h"
#include "platform/report.h"
#include "system/syscheck.h"

namespace {

// Recursive because paint() calls an LED's callback with the lock held, and that callback may call
// the stsled functions on the same thread.
std::recursive_mutex cs_cpuled;
MAILBOX cpuled_rdy = {};
bool cpuled_rdy_made = false;
TASKHDL cpuled_timer_task_no = TASK_NONE;

// The default for cpuled_led_test_wait, so the task can call the pointer without a null test.
void no_wait() {}

void write_led(WORD led, WORD colour) { led_write(led, 0x03, colour); }

// The slot of an LED, or STSLED_NONE.
WORD slot_of(WORD led_no) { return led_no < STSLED_SLOTS ? cpuled_list_lookup[led_no] : STSLED_NONE; }

// Shows one thing per pass, in falling priority: a user whose flag is FALSE, a running event, the
// selection flash, then the steady colour. Call it with cs_cpuled held.
void paint(WORD slot) {
  tag_cpuled_list& l = cpuled_list[slot];
  if (l.high_user < 0 || l.led_no > 15) return;
  const DWORD tick = cpuled_tick_count;
  // The lowest-numbered registered user with a FALSE flag wins and hides the others. Its colours
  // change every 5 ticks: colour1 for ticks 0 to 4, colour2 for 5 to 9. The callback gets that
  // user's number on every such pass.
  for (int u = 0; u <= l.high_user && u < STSLED_USERS; ++u) {
    const tag_cpuled_ctrl& c = cpuled_ctrl[slot][u];
    if (c.registered && !c.flag) {
      write_led(l.led_no, ((tick / 5) % 2 == 0) ? c.colour1 : c.colour2);
      if (l.fnc) l.fnc(static_cast<WORD>(u));
      return;
    }
  }
  // What follows needs the highest user number ever registered on this LED to be registered still;
  // if it is not, the LED keeps what was last written.
  if (!cpuled_ctrl[slot][l.high_user].registered) return;
  if (l.event_timer > 0) {
    // The timer runs only on passes that get this far, so a flashing user holds an event back
    // without using up its time. The pass that ends the event writes nothing; the next one picks
    // the new colour.
    l.event_timer -= STSLED_TICK_MS;
    if (l.event_timer <= 0) {
      l.event_timer = 0;
      l.event_colour = 0;
      return;
    }
    // The event colour shows on two of every five ticks, and 0x01 on the other three.
    write_led(l.led_no, (tick % 5 <= 1) ? l.event_colour : 0x01);
    return;
  }
  if (SetupQMX_unit_selected_in_ROQ_Setup_Console) {
    // When a single LED gets here, flash_count moves every 5 passes: 3 is written for counts 1 to
    // 3 and 0 for count 0, a cycle of 20 passes. The eleventh return to 0 ends the selection and
    // the activity blink with it.
    flash_timer %= 5;
    if (flash_timer == 0) {
      flash_count = static_cast<WORD>((flash_count + 1) % 4);
      if (flash_count == 0) {
        flash_status = 0;
        if (++cpuled_selected_blinks > 10) {
          SetupQMX_unit_selected_in_ROQ_Setup_Console = FALSE;
          cpuled_activity_blink = FALSE;
        }
      } else {
        flash_status = 3;
      }
    }
    write_led(l.led_no, flash_status);
    return;
  }
  // With the activity blink on, the LED gets 0 for ticks 0 to 4 of every 40 and 0x01 for the rest.
  write_led(l.led_no, (cpuled_activity_blink && tick % 40 <= 4) ? 0 : 0x01);
}

DWORD cpuled_timer_task(void*) {
  // Runs before the first tick, so the task writes no LED until this wait returns.
  cpuled_led_test_wait();
  cpuled_tick_count = 0;
  if (syschk_error_status()) {
    // A FALSE flag makes user 5 flash, alternating colours 2 and 0, from the first pass on.
    cpuled_register(5, 2, 0);
    cpuled_update(5, FALSE);
  }
  for (;;) {
    MAILBOX_DATA data{};
    // The mailbox wait paces the loop. Its result and data are not looked at, so a pass follows
    // whatever ended the wait.
    exec_mailbox_pend(&data, &cpuled_rdy, STSLED_TICK_MS);
    cpuled_tick();
    if (exec_task_return(cpuled_timer_task_no)) break;
  }
  return 0;
}

}  // namespace

tag_cpuled_list cpuled_list[STSLED_SLOTS] = {};
WORD cpuled_list_length = 0;
WORD cpuled_list_lookup[STSLED_SLOTS] = {};
tag_cpuled_ctrl cpuled_ctrl[STSLED_SLOTS][STSLED_USERS] = {};
BOOL cpuled_activity_blink = FALSE;
BOOL SetupQMX_unit_selected_in_ROQ_Setup_Console = FALSE;
WORD flash_timer = 0, flash_status = 0, flash_count = 0, cpuled_selected_blinks = 0;
DWORD cpuled_tick_count = 0;
void (*cpuled_led_test_wait)() = no_wait;

void cpuled_reset() {
  std::lock_guard<std::recursive_mutex> hold(cs_cpuled);
  cpuled_list_length = 0;
  flash_timer = flash_status = flash_count = cpuled_selected_blinks = 0;
  cpuled_tick_count = 0;
  for (WORD i = 0; i < STSLED_SLOTS; ++i) {
    // high_user -1 means no user yet; paint() skips such a slot.
    cpuled_list[i] = tag_cpuled_list{STSLED_NONE, 0, 0, -1, nullptr};
    cpuled_list_lookup[i] = STSLED_NONE;
    for (tag_cpuled_ctrl& c : cpuled_ctrl[i]) c = tag_cpuled_ctrl{};
  }
}

void cpuled_init() {
  // Must come before the task is created: the task may register user 5 at its start, and a later
  // reset would wipe that out.
  cpuled_reset();
  // The mailbox is set up once and kept when the function is called again.
  if (!cpuled_rdy_made) {
    exec_mailbox_setup(&cpuled_rdy);
    cpuled_rdy_made = true;
  }
  cpuled_timer_task_no = exec_task_assign();
  if (cpuled_timer_task_no == TASK_NONE) return;
  exec_task_create(cpuled_timer_task_no, cpuled_timer_task, 4000, 0, 0, 0, __FILE__, __LINE__);
}

void cpuled_tick() {
  // The selection's flash clock runs once per pass, whatever the LEDs.
  if (SetupQMX_unit_selected_in_ROQ_Setup_Console) {
    ++flash_timer;
  } else {
    // A new selection flashes its full 11 times: the count starts afresh once the
    // unit is no longer selected.
    cpuled_selected_blinks = 0;
    flash_count = 0;
    flash_timer = 0;
  }
  for (WORD slot = 0; slot < cpuled_list_length; ++slot) {
    // Taken anew for each LED, so other tasks can change the tables between two LEDs.
    std::lock_guard<std::recursive_mutex> hold(cs_cpuled);
    paint(slot);
  }
  // Advanced only after all LEDs are painted, so LEDs that flash in the same pass stay in step.
  ++cpuled_tick_count;
}

void stsled_register(WORD led_no, WORD user, WORD colour1, WORD colour2) {
  if (led_no >= STSLED_SLOTS || user >= STSLED_USERS) return;
  std::lock_guard<std::recursive_mutex> hold(cs_cpuled);
  WORD slot = slot_of(led_no);
  if (slot == STSLED_NONE) {
    if (cpuled_list_length >= STSLED_SLOTS) {
      REPORT_ERROR(RPT_FATAL, "");
      return;
    }
    // Slots are handed out in order of first registration and found again through the look-up
    // table. Unregistering does not free a slot; only cpuled_reset() does.
    slot = cpuled_list_length++;
    cpuled_list[slot].led_no = led_no;
    cpuled_list_lookup[led_no] = slot;
  }
  tag_cpuled_list& l = cpuled_list[slot];
  if (l.high_user < static_cast<short>(user)) l.high_user = static_cast<short>(user);
  tag_cpuled_ctrl& c = cpuled_ctrl[slot][user];
  c.colour1 = colour1;
  c.colour2 = colour2;
  // The flag is left as it is; stsled_update() sets it. Registering a user again just replaces its
  // colours.
  c.registered = TRUE;
}

void stsled_unregister(WORD led_no, WORD user) {
  if (user >= STSLED_USERS) return;
  std::lock_guard<std::recursive_mutex> hold(cs_cpuled);
  const WORD slot = slot_of(led_no);
  if (slot == STSLED_NONE) return;
  cpuled_ctrl[slot][user].registered = FALSE;
  // Clears the LED at once; if other users remain, the next pass may paint it again.
  write_led(led_no, 0);
}

void stsled_update(WORD led_no, DWORD user, BOOL flag) {
  if (user >= STSLED_USERS) return;
  std::lock_guard<std::recursive_mutex> hold(cs_cpuled);
  const WORD slot = slot_of(led_no);
  // The flag is stored even for a user that is not registered; paint() ignores it until then.
  if (slot != STSLED_NONE) cpuled_ctrl[slot][user].flag = flag;
}

void stsled_event(WORD led_no, WORD colour) {
  std::lock_guard<std::recursive_mutex> hold(cs_cpuled);
  const WORD slot = slot_of(led_no);
  if (slot == STSLED_NONE) return;
  // A new event replaces a running one and starts the full time again.
  cpuled_list[slot].event_timer = STSLED_EVENT_MS;
  cpuled_list[slot].event_colour = colour;
}

void slsled_callback_register(WORD led_no, STSLED_CALLBACK callback) {
  std::lock_guard<std::recursive_mutex> hold(cs_cpuled);
  const WORD slot = slot_of(led_no);
  // The LED must have been registered before, or the callback is silently dropped.
  if (slot != STSLED_NONE) cpuled_list[slot].fnc = callback;
}

// These forms only fix the LED number; they share the tables, user limits and lock of the stsled
// functions.
void cpuled_register(WORD user, WORD colour1, WORD colour2) { stsled_register(CPULED_LED, user, colour1, colour2); }
void cpuled_unregister(WORD user) { stsled_unregister(CPULED_LED, user); }
void cpuled_update(WORD user, BOOL flag) { stsled_update(CPULED_LED, user, flag); }
void cpuled_event(WORD colour) { stsled_event(CPULED_LED, colour); }
void cpuled_callback_register(STSLED_CALLBACK callback) { slsled_callback_register(CPULED_LED, callback); }
void clkled_register(WORD user, WORD colour1, WORD colour2) { stsled_register(CLKLED_LED, user, colour1, colour2); }
void clkled_unregister(WORD user) { stsled_unregister(CLKLED_LED, user); }
void clkled_update(WORD user, BOOL flag) { stsled_update(CLKLED_LED, user, flag); }
void clkled_event(WORD colour) { stsled_event(CLKLED_LED, colour); }
void clkled_callback_register(STSLED_CALLBACK callback) { slsled_callback_register(CLKLED_LED, callback); }
