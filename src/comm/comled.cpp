// The communication monitor and the port LEDs (see comled.h).
#include "comm/comled.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "comm/comm_class.h"
#include "comm/comm_hooks.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm/cpuled.h"
#include "comm/serial/comasync.h"
#include "comm/serial/serlib.h"
#include "config/cfg_setup.h"
#include "exec/etslink.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "system/option_globals.h"
#include "system/qmxarg_options.h"

namespace {

constexpr int kDbgComled = 27;  // "COMLED debug"
constexpr int kDbgTlyQ = 71;    // "7 - TlyQ Debug"
// Both limits are in milliseconds and meet without a gap: a sum of 9,999 passes neither test,
// while 10,000 is above kRedLimit and no longer below kEnoughGreen.
constexpr LONG kEnoughGreen = 10000;
constexpr LONG kRedLimit = 9999;
// Covers lports 0 to 12. Registration accepts lport 13 as well, so each use of a per-port array
// must first compare with this bound.
constexpr WORD kErrorPorts = 13;  // logical ports with a format-error byte

// Guards the records, the online sets, the free stack and the held paints. It is recursive because
// functions that already hold it call paint, which takes it again.
std::recursive_mutex cs_comled;
// Guards the callback pointers and is held while a callback runs. Where both locks are needed,
// cs_comled is taken first; keep that order or two threads can block each other.
std::recursive_mutex cs_comled_callback;
// Held for a whole LED test, pauses included, so two tests cannot mix their patterns.
std::mutex cs_comled_test;

// The "comled_wait" event: manual reset, unset until the LED test is over.
std::mutex comled_wait_lock;
std::condition_variable comled_wait_cv;
// The condition the waiters check, guarded by comled_wait_lock.
bool comled_wait_set = false;

// A post here ends the timer task's sleep early, so that a cycle runs at once.
MAILBOX comled_rdy = {};
// Stops _comled_update2 from posting to a mailbox that has not been set up, and keeps a second
// comled_init from setting it up again.
bool comled_rdy_made = false;
TASKHDL comled_timer_task_no = TASK_NONE;

// A stack of free handles: entries below comledtop are free, registration pops from the top and
// unregistering pushes back, so the handle freed last is given out first.
WORD comledfreelist[COMLED_HANDLES];
WORD comledtop = 0;  // free handles on the stack
// Online state of links without an LED (their timing and callbacks still work).
bool comled_ledless_online[COMLED_HANDLES];
// LEDs the changeover has switched dark (shown again at their next change).
bool comled_led_changed[COMLED_LEDS];
// The start-up LED test is painting its patterns (under cs_comled): the links' own
// paints wait in `comled_test_held`, in their order, and are painted when it ends, so
// that registrations and removals go on meanwhile and leave the LEDs as they would
// have after the test.
bool comled_testing = false;
struct HeldPaint {
  WORD led;
  WORD mask;
  WORD colour;
};
std::vector<HeldPaint> comled_test_held;
// The error byte last handled for each port. Comparing it with the current byte shows link_step
// that an error has just ended.
char comled_port_error_seen[kErrorPorts];
LONG comled_green_time = 0;
LONG comled_red_time = 0;

// A free record is marked by model == max_device_model, which registration must therefore never
// store.
bool in_use(WORD h) { return h < COMLED_HANDLES && comled_ctrl[h].model < max_device_model; }
// Must be checked before led_no is used as an index: a link without an LED carries a number
// outside the LED arrays.
bool has_led(const tag_comled_ctrl& c) { return c.led_no < COMLED_LEDS; }

// Eight handles share a word of a set. Handle 13 is in word 13 >> 3 = 1, at bit 13 & 7 = 5, mask
// 0x20.
COMLED_FLAGS bit_of(WORD h) { return static_cast<COMLED_FLAGS>(1u << (h & 7)); }
bool test_bit(const COMLED_FLAGS* set, WORD h) { return (set[h >> 3] & bit_of(h)) != 0; }
void set_bit(COMLED_FLAGS* set, WORD h) { set[h >> 3] |= bit_of(h); }
void clear_bit(COMLED_FLAGS* set, WORD h) { set[h >> 3] &= ~bit_of(h); }
bool set_empty(const COMLED_FLAGS* set) {
  return std::all_of(set, set + COMLED_WORDS, [](COMLED_FLAGS w) { return w == 0; });
}
bool set_equal(const COMLED_FLAGS* a, const COMLED_FLAGS* b) { return std::equal(a, a + COMLED_WORDS, b); }

bool is_online(WORD h) {
  const tag_comled_ctrl& c = comled_ctrl[h];
  return has_led(c) ? test_bit(comled_run[c.led_no], h) : comled_ledless_online[h];
}
// What comled_get_runmode and comled_heard answer, kept beside the records: written under
// cs_comled whenever a record's state changes (publish), read without it. The web layer
// asks while it holds its channel lock, and this module calls into the web layer while
// it holds cs_comled: read under the lock, the two would wait for each other.
std::atomic<BYTE> runmode_seen[COMLED_HANDLES];
std::atomic<BYTE> heard_seen[COMLED_HANDLES];

// Call this under cs_comled after each change to a record's use, online state or heard flag;
// otherwise the lock-free readers keep the old answer. A free record publishes 255 as its run
// mode, the same answer a handle out of range gets.
void publish(WORD h) {
  if (h >= COMLED_HANDLES) return;
  const bool used = in_use(h);
  runmode_seen[h].store(used ? (is_online(h) ? 1 : 0) : 255, std::memory_order_release);
  heard_seen[h].store(used ? (comled_ctrl[h].heard ? COMLED_HEARD : COMLED_UNHEARD) : COMLED_NOT_REGISTERED,
                      std::memory_order_release);
}

void mark_online(WORD h, bool online) {
  const tag_comled_ctrl& c = comled_ctrl[h];
  if (!has_led(c)) {
    comled_ledless_online[h] = online;
  } else if (online) {
    set_bit(comled_run[c.led_no], h);
  } else {
    clear_bit(comled_run[c.led_no], h);
  }
  publish(h);
}
// Every registered link of the handle's LED online (a link without an LED: itself).
bool all_online(WORD h) {
  const tag_comled_ctrl& c = comled_ctrl[h];
  return has_led(c) ? set_equal(comled_reg[c.led_no], comled_run[c.led_no]) : comled_ledless_online[h];
}
// Not the opposite of all_online: with two links on an LED and one of them online, both functions
// return false.
bool none_online(WORD h) {
  const tag_comled_ctrl& c = comled_ctrl[h];
  return has_led(c) ? set_empty(comled_run[c.led_no]) : !comled_ledless_online[h];
}

const char* base_name(const char* path) {
  if (!path) return "";
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Cuts text that is too long for the field and turns a null name, which several register variants
// pass, into an empty one.
void comled_copy_text(char* to, const char* from) { MySnprintf(to, COMLED_NAME_SIZE, "%s", from ? from : ""); }

// The line argument is that of the caller's own paint, so the event shows which step changed the
// LED.
void led_event(const tag_comled_ctrl& c, WORD colour, int line) {
  const DWORD values[7] = {c.model, c.device_index, c.lport, c.led_no, c.id1, c.id2, colour};
  comm_hooks.zez_data_event(0, UIPDEVT_COMLED_CHANGE, line, c.name, nullptr, 7, values);
}
void preval_event(const tag_comled_ctrl& c, WORD socket, LONG timeout, int line) {
  const DWORD values[3] = {comm_device_iptype(c.model), socket, static_cast<DWORD>(timeout)};
  comm_hooks.zez_data_event(0, UIPDEVT_TIMER_PREVAL, line, nullptr, nullptr, 3, values);
}
// A link's paint of an LED; held back while the start-up test paints its patterns.
void paint(WORD led, WORD mask, WORD colour) {
  // The lock makes the test flag and the write one step: a paint either reaches the LED before a
  // pattern or joins the held list, and cannot slip in between.
  std::lock_guard<std::recursive_mutex> hold(cs_comled);
  if (comled_testing) {
    comled_test_held.push_back({led, mask, colour});
    return;
  }
  led_write(led, mask, colour);
}
// Writes a link's LED (both colour bits) and tells the front panel.
void show(const tag_comled_ctrl& c, WORD colour, int line) {
  if (!has_led(c)) return;
  paint(c.led_no, 0x03, colour);
  led_event(c, colour, line);
}
// 0xFFFF means that the link has no web channel.
void web_status(const tag_comled_ctrl& c, WORD status) {
  if (c.webcom_hdl != 0xFFFF) comm_hooks.webcomm_status_channel_update(c.webcom_hdl, status, 0, 0, 1);
}
// Status 0 means that all links of the LED are now online, 1 that this one came online but others
// are still off, 2 that this one went offline while others stay online, and 3 that none is left.
// The lock is held through the call, so the callback cannot be replaced or its record freed while
// it runs.
void call_back(WORD h, WORD status) {
  std::lock_guard<std::recursive_mutex> hold(cs_comled_callback);
  if (comled_ctrl[h].fnc) comled_ctrl[h].fnc(comled_ctrl[h].lport, status);
}

// Resets everything first and then sets the fields whose "none" value is written explicitly. The
// model marks the record as free, and COMLED_FREE_LPORT keeps a search by port from matching it.
void free_record(tag_comled_ctrl& c) {
  c = tag_comled_ctrl{};
  c.model = max_device_model;
  c.device_index = DEVIDX_NONE;
  c.id1 = c.id2 = 0xFFFFFFFF;
  c.lport = COMLED_FREE_LPORT;
  c.port_idx = 0xFFFF;
  c.led_no = COMLED_NO_LED;
  c.errtimer = COMLED_ERRBLINK_MS;
  c.webcom_hdl = 0xFFFF;
}

// Declares the unit failed: a thread dump into the debug file and a FATAL report
// (which stops the process while the fatal switch is on), or a plain report.
void multiport_failure() {
  // The dump comes before the report because a fatal report may not return. The debug file is
  // opened here only when it is idle.
  if (comled_multiport_failure_fatal) {
    if (debug_file_idle()) debug_file_open("a");
    EtsDumpThreads(dbfile_printf);
    if (debug_file_writeable()) debug_file_close();
    REPORT_ERROR(RPT_FATAL, "");
  } else {
    REPORT_ERROR(RPT_FATAL, "Multiple ports offline");
  }
}

// Arms itself before it can fail the unit: 10,000 ms without a red link must add up first. After
// that, more than two red links must last for over 9,999 ms. With cycles of 4,000 ms the red time
// runs 4,000, 8,000, 12,000, and the third cycle reports the failure. One or two red links clear
// the red time, and clear the green time too while it is still below 10,000.
void multiport_check(BOOL active, int red_count, LONG elapsed) {
  if (!comled_multiport_failure_check) return;
  // While the unit is not active both times start again in each cycle, so neither builds up from
  // one cycle to the next.
  if (!active) comled_green_time = comled_red_time = 0;
  if (red_count == 0) {
    comled_red_time = 0;
    // Handles are given out from 0 upwards, so a high handle above 2 means that at least four have
    // been in use at once since the reset.
    if (comled_high_handle > 2 && comled_green_time < kEnoughGreen) {
      comled_green_time += elapsed;
      // Printed once per build-up: 9,500 + 1,000 = 10,500 prints it, and in the next cycle the sum
      // is no longer below 10,000, so this block is skipped.
      if (comled_green_time > kRedLimit) std_printf("\nPort comms monitor is now running ");
    }
  } else if (red_count <= 2) {
    comled_red_time = 0;
    if (comled_green_time < kEnoughGreen) comled_green_time = 0;
  } else {
    comled_red_time += elapsed;
    // The running message is printed once the green time reaches 10,000 ms: that is
    // enough for the check too.
    if (comled_red_time > kRedLimit && comled_green_time >= kEnoughGreen) multiport_failure();
  }
}

// Collects the outcome of all links in one cycle. The field next starts at the longest sleep
// allowed, and links can only shorten it.
struct cycle_result {
  LONG next = COMLED_CYCLE_MS;
  int red_count = 0;
  bool online = false;
  bool offline = false;
  bool evaluate = false;
};

// One link's share of a cycle, with cs_comled held. The order matters: a standby unit's dark LED
// comes before a port format error, and both return before the timer is counted down and before
// the link can add to red_count.
void link_step(WORD h, LONG elapsed, BOOL standby, cycle_result& r) {
  tag_comled_ctrl& c = comled_ctrl[h];
  const bool led = has_led(c);

  // On standby the link's timer stands still. The LED is written dark in each cycle, but web
  // status 255 goes out only when the flag is first set; the flag also forces a repaint once the
  // unit leaves standby.
  if (standby && led && comled_cancel_ctrl[c.led_no]) {
    show(c, 0, __LINE__);
    if (!comled_led_changed[c.led_no]) web_status(c, 255);
    comled_led_changed[c.led_no] = true;
    return;
  }

  // Only a serial link has a port whose format can fail.
  const bool error_port = comm_hardware_serial(c.model) && c.lport < kErrorPorts;
  const char error = error_port ? comm_async_port_error[c.lport] : 0;
  if (error & 0x01) {
    // Remembered so that the first cycle with bit 0 clear sees a difference and ends the blinking.
    comled_port_error_seen[c.lport] = error;
    if (c.errtimer > 0) {
      c.errtimer -= elapsed;
      // Half a blink period is over: the LED changes between red and dark and the period starts
      // again.
      if (c.errtimer < 1) {
        c.on = !c.on;
        show(c, c.on ? 0x02 : 0, __LINE__);
        c.errtimer = COMLED_ERRBLINK_MS;
      }
    }
    // Makes the task wake in time for the next change of the blink.
    r.next = std::min(r.next, c.errtimer);
    // With the timer at 0 the link stays offline after the error has gone, until its driver's next
    // update loads the timer again. This path calls no callback and does not set r.offline.
    c.timer = 0;
    mark_online(h, false);
    return;
  }
  // The error has just ended: show steady red until the link is next painted. The byte is kept per
  // port, so the first link on the port to reach this point handles the change.
  if (error_port && comled_port_error_seen[c.lport] != error) {
    show(c, 0x02, __LINE__);
    // The blink wrote past the shown sets: repaint at the link's next shown step.
    if (led) comled_led_changed[c.led_no] = true;
    comled_port_error_seen[c.lport] = error;
    c.errtimer = COMLED_ERRBLINK_MS;
  }

  // A timer of 0 means that the link has already timed out, and nothing more happens until an
  // update reloads it. Registration loads the timer too, so a new link normally goes online in the
  // next cycle even before its driver has heard the device; the heard flag tells the two apart.
  if (c.timer > 0) {
    auto desc_of = [&c] {
      const char* d = comm_short_device_name(c.model);
      return d ? d : "";
    };
    if (debug_flag[kDbgComled] && (debug_output_verbosity & 0x01))
      dbg_printf("\nCOMLED(%02d) : Device %s mod=%02d:%s lp=%02d id=%08x,%08x elp=%d tmr=%d ", h, c.name, c.model,
                 desc_of(), c.lport, c.id1, c.id2, static_cast<int>(elapsed), static_cast<int>(c.timer));
    c.timer -= elapsed;
    // A timeout of 1 is accepted for this: with any elapsed time of 1 ms or more the timer runs
    // out in the next cycle, which takes the link offline at once.
    if (c.timer < 1) {
      if (debug_flag[kDbgComled] && (debug_output_verbosity & 0x01)) dbg_printf("\nCOMLED(%02d) : timed out ", h);
      // The bit must be cleared before the callback status is worked out. With handles 4 and 5 on
      // one LED, losing 4 reports 2, and losing 5 after it reports 3.
      mark_online(h, false);
      call_back(h, none_online(h) ? 3 : 2);
      c.timer = 0;
      if (comled_using_HST) comm_hooks._tally_calc_post(1, __FILE__, __LINE__);
      r.offline = true;
    } else if (!is_online(h)) {
      std_printf("\nCOMLED(%02d) : Device %s mod=%02d:%s lp=%02d id=%08x,%08x newly online ", h, c.name, c.model,
                 desc_of(), c.lport, c.id1, c.id2);
      mark_online(h, true);
      call_back(h, all_online(h) ? 0 : 1);
      if (comled_using_HST) comm_hooks._tally_calc_post(1, __FILE__, __LINE__);
      r.online = true;
      // A link named EXTPORT, or one on lport 1 while QMXcona is enabled, comes online without
      // asking for the evaluation of all devices.
      const bool console_port = c.lport == 1 && comm_hooks.QMXcona_enabled();
      if (std::strcmp(c.name, "EXTPORT") != 0 && !console_port) r.evaluate = true;
    }
    // Sleeps no longer than the nearest expiry: timers of 700 and 1,200 ms give at most 700.
    if (c.timer > 0) r.next = std::min(r.next, c.timer);
    if (led) {
      const WORD n = c.led_no;
      // The sets are compared with those last shown, so an LED is written only when a link was
      // added, removed, lost or found, or when something else painted over it.
      if (!set_equal(comled_reg[n], comled_reg_copy[n]) || !set_equal(comled_run[n], comled_run_copy[n]) ||
          comled_led_changed[n]) {
        comled_led_changed[n] = false;
        std::copy(comled_reg[n], comled_reg[n] + COMLED_WORDS, comled_reg_copy[n]);
        std::copy(comled_run[n], comled_run[n] + COMLED_WORDS, comled_run_copy[n]);
        web_status(c, comled_get_runmode(h));
        // Red when no link is online, green when all registered ones are, both colours when only
        // some are: with handles 4 and 5 registered and 4 alone online the value is 0x03.
        const WORD colour = set_empty(comled_run[n]) ? 0x02 : set_equal(comled_reg[n], comled_run[n]) ? 0x01 : 0x03;
        if (colour == 0x02 && debug_flag[kDbgComled] && (debug_output_verbosity & 0x02) && c.lport == debug_channel)
          dbg_printf("\nCOMLED: red - lport=%d ledno=%d ", c.lport, n);
        show(c, colour, __LINE__);
      }
    }
  }

  // The test looks at the whole LED but adds one per link, so three links sharing an LED with one
  // of them offline add three. The ENET LED counts only from setting 2 upwards.
  if (comled_multiport_failure_check && led && !set_equal(comled_run[c.led_no], comled_reg[c.led_no]) &&
      (c.led_no != COMLED_ENET_LED || comled_multiport_failure_check >= 2))
    ++r.red_count;
}

void comled_sleep_ms(DWORD ms) { exec_task_delay(0, ms); }

// Runs the LED test first, which also releases those waiting in comled_wait, and starts to time
// links only after the configuration is set up.
DWORD comled_timer_task(void*) {
  comled_led_test();
  std_printf("\nCOMLED task cfg_setup wait ...");
  _cfg_setup_wait(__FILE__, __LINE__);
  std_printf("\nCOMLED task running ...");
  LONG cycle = 1;
  for (;;) {
    MAILBOX_DATA data{};
    LONG elapsed = 0;
    // Sleeps for the time the last cycle asked for, or less if a post arrives. The time that
    // really passed is what the timers are reduced by.
    exec_mailbox_pend2(&data, &comled_rdy, static_cast<DWORD>(cycle), &elapsed);
    cycle = comled_cycle(elapsed);
    if (exec_task_return(comled_timer_task_no)) break;
  }
  return 0;
}

}  // namespace

tag_comled_ctrl comled_ctrl[COMLED_HANDLES];
// The links registered on each LED, as one bit per handle; comled_run holds those of them that are
// online. The two copies further down are the sets as last shown.
COMLED_FLAGS comled_reg[COMLED_LEDS][COMLED_WORDS];
COMLED_FLAGS comled_run[COMLED_LEDS][COMLED_WORDS];
COMLED_FLAGS comled_reg_copy[COMLED_LEDS][COMLED_WORDS];
COMLED_FLAGS comled_run_copy[COMLED_LEDS][COMLED_WORDS];
// The highest handle given out since the reset. Unregistering does not lower it, so scans up to
// and including it can meet free records and must skip them.
DWORD comled_high_handle = 0;
// Indexed by LED number, which does not follow the COM numbers. Each name is padded to five
// characters so that the dump's columns line up.
const char* const comled_name[COMLED_LEDS] = {"COM2 ", "COM9 ", "COM1 ", "COM10", "COM3 ", "COM11",
                                              "COM4 ", "COM12", "COM5 ", "CLK  ", "COM6 ", "ENET ",
                                              "COM7 ", "CPU  ", "COM8 ", "CONS "};
// Leaves out 11 (ENET) and 13 (CPU), so those two LEDs keep their state on standby.
const WORD comled_cancel_list[14] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 15};
BOOL comled_cancel_ctrl[COMLED_LEDS];
// 0 is off, 1 checks without the ENET LED, and 2 or more includes it.
BOOL comled_multiport_failure_check = 0;
BOOL comled_multiport_failure_fatal = TRUE;
BOOL comled_using_HST = FALSE;
// While set, _comled_update does nothing and links kept alive through it time out; _comled_update2
// still works.
BOOL comled_fail_test = FALSE;
// A pointer, so that the pauses of the LED test can be replaced.
void (*comled_led_test_pause)(DWORD ms) = comled_sleep_ms;

void comled_fail_test_set(BOOL on) { comled_fail_test = on; }

// Takes a word or a plain number; a number above 2 acts as 2. Any other word returns false and
// leaves the setting as it was.
bool opt_multiport_fail_check(const char*, const char* word) {
  using qmxopt::is_word;
  long v;
  if (is_word(word, "on") || is_word(word, "exclude_enet"))
    comled_multiport_failure_check = 1;
  else if (is_word(word, "off"))
    comled_multiport_failure_check = 0;
  else if (is_word(word, "include_enet"))
    comled_multiport_failure_check = 2;
  else if (qmxopt::digits_in(word, 0, INT32_MAX, v))
    comled_multiport_failure_check = static_cast<BOOL>(v);
  else
    return false;
  return true;
}

void comled_reset() {
  std::lock_guard<std::recursive_mutex> hold(cs_comled);
  {
    std::lock_guard<std::mutex> event(comled_wait_lock);
    comled_wait_set = false;
  }
  // Filled downwards, so that the top of the stack is handle 0 and handles are given out as 0, 1,
  // 2 and so on.
  for (WORD i = 0; i < COMLED_HANDLES; ++i) comledfreelist[i] = static_cast<WORD>(COMLED_HANDLES - 1 - i);
  comledtop = COMLED_HANDLES;
  comled_high_handle = 0;
  for (tag_comled_ctrl& c : comled_ctrl) free_record(c);
  std::memset(comled_reg, 0, sizeof comled_reg);
  std::memset(comled_run, 0, sizeof comled_run);
  std::memset(comled_reg_copy, 0, sizeof comled_reg_copy);
  std::memset(comled_run_copy, 0, sizeof comled_run_copy);
  std::fill(std::begin(comled_ledless_online), std::end(comled_ledless_online), false);
  std::fill(std::begin(comled_led_changed), std::end(comled_led_changed), false);
  comled_testing = false;
  comled_test_held.clear();
  std::fill(std::begin(comled_port_error_seen), std::end(comled_port_error_seen), 0);
  std::fill(std::begin(comled_cancel_ctrl), std::end(comled_cancel_ctrl), FALSE);
  for (WORD led : comled_cancel_list) comled_cancel_ctrl[led] = TRUE;
  comled_green_time = comled_red_time = 0;
  // Must follow the clearing of the records and the sets, because publish derives its answers from
  // them.
  for (WORD h = 0; h < COMLED_HANDLES; ++h) publish(h);
}

void comled_init() {
  comled_wait_init();
  comled_reset();
  // Hands the CPU LED module the function that blocks until the LED test is over.
  cpuled_led_test_wait = comled_wait;
  if (!comled_rdy_made) {
    exec_mailbox_setup(&comled_rdy);
    comled_rdy_made = true;
  }
  comled_timer_task_no = exec_task_assign();
  // Without a task no cycle runs from here: links can still register, but nothing times them out.
  if (comled_timer_task_no == TASK_NONE) return;
  exec_task_create(comled_timer_task_no, comled_timer_task, 8000, 0, 0, 0, __FILE__, __LINE__);
}

// Paints without touching the online sets, so the colour stays only until a link's next change
// repaints the LED.
void comm_led_set(WORD model, LPORT lport, WORD colour_mask, WORD colour_value) {
  const WORD led = comm_led_no(model, lport);
  if (led < COMLED_LEDS) paint(led, colour_mask, colour_value);
}

// Shared by all register variants. It takes a handle, fills the record, enters the link as
// registered but offline and paints the green bit; the next cycle of the timer task does the rest.
// The caller must keep the handle for its updates and for unregistering.
WORD _comled_register2(WORD model, LPORT lport, WORD port_idx, LONG timeout, DWORD id1, DWORD id2,
                       const char* name, DEVIDX device_index, BOOL server_mode, WORD socket, const char* cfile,
                       int line) {
  // A timeout below 500 ms is reported as fatal, with the exception of 1.
  if (timeout < 500 && timeout != 1) REPORT_ERROR(RPT_FATAL, "");
  if (model >= max_device_model) REPORT_ERROR(RPT_FATAL, "");
  if (lport > 13) REPORT_ERROR(RPT_FATAL, "");
  std::lock_guard<std::recursive_mutex> hold(cs_comled);
  if (comledtop == 0) {
    // Every lamp record taken: the device runs without a link lamp (its driver keeps
    // the no-handle value), which the configuration, not the unit, has caused.
    REPORT_ERROR(RPT_WARNING, "no free link lamp record: device set up without one");
    return COMLED_NO_HANDLE;
  }
  const WORD h = comledfreelist[--comledtop];
  if (debug_flag[kDbgComled])
    dbg_printf("\ncomled_register  %s:%ld tmo=%d id1=%u,0x%x id2=%u,0x%x ", base_name(cfile),
               static_cast<long>(line), static_cast<int>(timeout), id1, id1, id2, id2);
  comled_high_handle = std::max<DWORD>(comled_high_handle, h);
  tag_comled_ctrl& c = comled_ctrl[h];
  c.model = model;
  c.lport = lport;
  c.port_idx = port_idx;
  c.id1 = id1;
  c.id2 = id2;
  c.device_index = device_index;
  c.timer = timeout;
  c.errtimer = COMLED_ERRBLINK_MS;
  c.on = FALSE;
  c.heard = FALSE;
  comled_copy_text(c.name, name);
  // The record and the web channel each keep the other's handle, so a channel that moves has to be
  // followed with comled_webcom_moved.
  c.webcom_hdl = comm_hooks.webcomm_get_handle(c.name, model, device_index, lport);
  if (c.webcom_hdl != 0xFFFF) comm_hooks.webcomm_set_comled_hdl(c.webcom_hdl, h);
  c.line = line;
  comled_copy_text(c.cfile, base_name(cfile));
  c.led_no = comm_led_no(model, lport);
  if (c.led_no == COMLED_NO_LED) {
    // The link keeps its timing, callbacks and web status; it has no bits and no LED.
    REPORT_ERROR(RPT_FATAL, "");
  } else if (c.led_no < COMLED_LEDS) {
    set_bit(comled_reg[c.led_no], h);
    // A reused handle must not inherit an online bit; the next cycle is to find the link newly
    // online and call its callback.
    clear_bit(comled_run[c.led_no], h);
  }
  comled_ledless_online[h] = false;
  publish(h);
  // Mask 0x01 changes the green bit alone, so a red already lit by another link on this LED stays
  // until the next cycle's repaint.
  comm_led_set(model, lport, 0x01, 0x01);
  // 0xFFFF stands for no socket. Numbers from 256 up to that value send no event at all.
  if (socket == 0xFFFF) {
    if (!server_mode && comm_hardware_serial(model)) led_event(c, 0x01, __LINE__);
  } else if (socket < 256) {
    preval_event(c, socket, timeout, __LINE__);
  }
  if (debug_flag[kDbgComled] && (debug_output_verbosity & 0x01)) dbg_printf("wd_handle=%d ", h);
  return h;
}

// A timeout of 0 selects the default here and in variants 3 to 6. _comled_register_zez passes it
// on unchanged, so there 0 meets the fatal report.
WORD _comled_register(WORD model, LPORT lport, LONG timeout, const char* cfile, int line) {
  return _comled_register2(model, lport, 0xFFFF, timeout ? timeout : COMLED_DEFAULT_TIMEOUT, 0, 0, nullptr,
                           DEVIDX_NONE, FALSE, 0xFFFF, cfile, line);
}
WORD _comled_register3(WORD model, LPORT lport, LONG timeout, DWORD id1, DWORD id2, const char* name,
                       const char* cfile, int line) {
  return _comled_register2(model, lport, 0xFFFF, timeout ? timeout : COMLED_DEFAULT_TIMEOUT, id1, id2, name,
                           DEVIDX_NONE, FALSE, 0xFFFF, cfile, line);
}
WORD _comled_register4(WORD model, LPORT lport, LONG timeout, DWORD id1, DWORD id2, DEVIDX device_index,
                       const char* cfile, int line) {
  return _comled_register2(model, lport, 0xFFFF, timeout ? timeout : COMLED_DEFAULT_TIMEOUT, id1, id2, nullptr,
                           device_index, FALSE, 0xFFFF, cfile, line);
}
WORD _comled_register_zez(WORD model, LPORT lport, LONG timeout, DWORD id1, DWORD id2, DEVIDX device_index,
                          WORD socket, const char* cfile, int line) {
  return _comled_register2(model, lport, 0xFFFF, timeout, id1, id2, nullptr, device_index, FALSE, socket, cfile,
                           line);
}
WORD _comled_register5(WORD model, LPORT lport, LONG timeout, DWORD id1, DWORD id2, const char* name,
                       const char* cfile, int line) {
  return _comled_register2(model, lport, 0xFFFF, timeout ? timeout : COMLED_DEFAULT_TIMEOUT, id1, id2, name,
                           static_cast<DEVIDX>(0xFFFF), TRUE, 0xFFFF, cfile, line);
}
WORD _comled_register6(WORD model, LPORT lport, LONG timeout, DWORD id1, DWORD id2, DEVIDX device_index,
                       const char* name, const char* cfile, int line) {
  return _comled_register2(model, lport, 0xFFFF, timeout ? timeout : COMLED_DEFAULT_TIMEOUT, id1, id2, name,
                           device_index, TRUE, 0xFFFF, cfile, line);
}

namespace {

void comled_bad_handle(WORD handle, const char* cfile, int line) {
  char thread[32] = "";
  exec_get_current_thread_name(thread, sizeof thread);
  char comment[160];
  MySnprintf(comment, sizeof comment, "Bad COMLED hdl %s:%d\nthread=%s (%d) \nwdhdl=%d ", base_name(cfile), line,
             thread, line, handle);
  REPORT_ERROR(RPT_SOFTWARE, comment);
}

// Reloads a link's timer; false for a bad handle.
bool reload(WORD handle, DWORD timeout, const char* what, const char* cfile, int line) {
  if (debug_flag[kDbgComled] && (debug_output_verbosity & 0x01))
    dbg_printf("\n%s %s:%ld wdhdl=%ld tmo=%d", what, base_name(cfile), static_cast<long>(line),
               static_cast<long>(handle), static_cast<int>(timeout));
  if (timeout < 500 && timeout != 1) REPORT_ERROR(RPT_FATAL, "");
  if (handle >= COMLED_HANDLES) {
    comled_bad_handle(handle, cfile, line);
    return false;
  }
  // A valid handle that is not registered is ignored without a report and still counts as success.
  if (in_use(handle)) {
    const tag_comled_ctrl& c = comled_ctrl[handle];
    // A link on a serial port whose device failed is silent whatever its driver says:
    // it goes offline as a silent device's does, and online again with the first update
    // after the device is back.
    if (comm_hardware_serial(c.model) && c.lport < kErrorPorts && comasync_device_down(c.lport)) return true;
    comled_ctrl[handle].timer = static_cast<LONG>(timeout);
    // Published on the first update only, since the flag stays set until the record is freed or
    // registered again.
    if (!comled_ctrl[handle].heard) {
      comled_ctrl[handle].heard = TRUE;
      publish(handle);
    }
    if (debug_flag[kDbgComled] && (debug_output_verbosity & 0x01))
      dbg_printf("\n%s %s:%ld wdhdl=%ld tmo=%d,%d ", what, base_name(cfile), static_cast<long>(line),
                 static_cast<long>(handle), static_cast<int>(timeout), static_cast<int>(comled_ctrl[handle].timer));
  }
  return true;
}

}  // namespace

void _comled_update(WORD handle, DWORD timeout, const char* cfile, int line) {
  if (comled_fail_test) return;
  std::lock_guard<std::recursive_mutex> hold(cs_comled);
  reload(handle, timeout, "comled_update  ", cfile, line);
}

// Like _comled_update, but it wakes the timer task, so the change shows at once instead of at the
// end of the current sleep. It posts after releasing cs_comled, which the woken task needs
// straight away.
void _comled_update2(WORD handle, DWORD timeout, const char* cfile, int line) {
  {
    std::lock_guard<std::recursive_mutex> hold(cs_comled);
    if (!reload(handle, timeout, "comled_update2 ", cfile, line)) {
      REPORT_ERROR(RPT_FATAL, "");
      return;
    }
  }
  if (comled_rdy_made) exec_mailbox_post(MAILBOX_DATA{}, &comled_rdy);
}

void _comled_update_zez(WORD handle, DWORD timeout, WORD socket, const char* cfile, int line) {
  {
    std::lock_guard<std::recursive_mutex> hold(cs_comled);
    if (handle < COMLED_HANDLES) {
      tag_comled_ctrl& c = comled_ctrl[handle];
      // timer_preval holds the longest timeout seen so far, and an event goes out only when it
      // grows: with 3,000 stored, an update of 2,000 sends nothing and one of 5,000 does.
      if (static_cast<LONG>(timeout) > c.timer_preval && socket < 256) {
        c.timer_preval = static_cast<LONG>(timeout);
        preval_event(c, socket, c.timer_preval, __LINE__);
      }
    }
  }
  _comled_update(handle, timeout, cfile, line);
}

// The order counts: the bits go first so that the colour reflects the remaining links, the web
// status goes out while the record still knows its channel, and the handle returns to the stack
// last.
void comled_unregister(WORD handle) {
  if (handle >= COMLED_HANDLES) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(cs_comled);
  if (!in_use(handle)) {
    // A second unregister would put the handle on the free stack twice.
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  tag_comled_ctrl& c = comled_ctrl[handle];
  if (has_led(c)) {
    clear_bit(comled_reg[c.led_no], handle);
    clear_bit(comled_run[c.led_no], handle);
    // Unlike in link_step, no link online gives dark instead of red here, so removing the last
    // link switches its LED off.
    const WORD colour = set_empty(comled_run[c.led_no])                        ? 0
                        : set_equal(comled_reg[c.led_no], comled_run[c.led_no]) ? 0x01
                                                                                : 0x03;
    show(c, colour, __LINE__);
  }
  web_status(c, 255);
  {
    // The next link given this handle must not reach the removed driver.
    std::lock_guard<std::recursive_mutex> callback(cs_comled_callback);
    free_record(c);
  }
  comled_ledless_online[handle] = false;
  publish(handle);
  comledfreelist[comledtop++] = handle;
}

// Replaces any earlier callback; null switches it off. Freeing the record clears it, so it has to
// be set again after each registration.
void comled_callback_register(WORD handle, COMLED_CALLBACK callback) {
  if (handle >= COMLED_HANDLES) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(cs_comled_callback);
  comled_ctrl[handle].fnc = callback;
}

// Writes the LEDs directly: neither the hold of the LED test nor the sets last shown take part, so
// an unchanged link does not repaint its LED by itself.
void comled_cancel() {
  for (WORD led : comled_cancel_list) led_write(led, 0x03, 0);
}

BOOL comled_wait_init() {
  std::lock_guard<std::mutex> hold(comled_wait_lock);
  comled_wait_set = false;
  return TRUE;
}
void comled_wait() {
  std::unique_lock<std::mutex> hold(comled_wait_lock);
  // The condition covers an event set before the call as well as a wake-up without cause. The
  // event stays set, so later callers pass straight through until it is cleared again.
  comled_wait_cv.wait(hold, [] { return comled_wait_set; });
}
BOOL comled_wait_done() {
  std::lock_guard<std::mutex> hold(comled_wait_lock);
  return comled_wait_set ? TRUE : FALSE;
}
void comled_wait_end() {
  {
    std::lock_guard<std::mutex> hold(comled_wait_lock);
    comled_wait_set = true;
  }
  comled_wait_cv.notify_all();
}
void comled_wait_start() {
  std::lock_guard<std::mutex> hold(comled_wait_lock);
  comled_wait_set = false;
}

// Answers for the lowest handle on the port. Bit 0 means that its timer is running, bit 1 that all
// links of its LED are online: 3 is fully up, and 1 is running while a link on that LED is
// offline.
DWORD comled_port_status(LPORT lport) {
  std::lock_guard<std::recursive_mutex> hold(cs_comled);
  for (DWORD h = 0; h <= comled_high_handle && h < COMLED_HANDLES; ++h) {
    if (comled_ctrl[h].lport != lport) continue;
    DWORD status = comled_ctrl[h].timer > 0 ? 0x01 : 0;
    if (in_use(static_cast<WORD>(h)) && all_online(static_cast<WORD>(h))) status |= 0x02;
    return status;
  }
  return 0;
}

void comled_webcom_moved(OBJIDX from, OBJIDX to) {
  // 0xFFFF marks links without a web channel; without this test all of them would be given the new
  // one.
  if (from == 0xFFFF) return;
  std::lock_guard<std::recursive_mutex> hold(cs_comled);
  for (DWORD h = 0; h <= comled_high_handle && h < COMLED_HANDLES; ++h)
    if (in_use(static_cast<WORD>(h)) && comled_ctrl[h].webcom_hdl == from) comled_ctrl[h].webcom_hdl = to;
}

WORD comled_get_runmode(WORD handle) {
  // 255 means not registered, against 0 for offline and 1 for online.
  if (handle >= COMLED_HANDLES) return 255;
  return runmode_seen[handle].load(std::memory_order_acquire);
}

WORD comled_heard(WORD handle) {
  if (handle >= COMLED_HANDLES) return COMLED_NOT_REGISTERED;
  return heard_seen[handle].load(std::memory_order_acquire);
}

BOOL comled_device_status(LPORT) { return FALSE; }

DWORD comled_debug_get_timer(WORD handle) {
  return handle < COMLED_HANDLES ? static_cast<DWORD>(comled_ctrl[handle].timer) : 0;
}

// Mode 0 writes one link's record, mode 1 the registered and online sets of one LED. Other modes
// leave the buffer as it is, and an index out of range gives an empty string.
void comled_dump(WORD mode, WORD index, char* buffer, int length) {
  if (!buffer || length <= 0) return;
  std::lock_guard<std::recursive_mutex> hold(cs_comled);
  if (mode == 0) {
    buffer[0] = 0;
    if (index >= COMLED_HANDLES) return;
    const tag_comled_ctrl& c = comled_ctrl[index];
    const bool used = in_use(index);
    // A serial link is shown by its logical port, another link by its port index, a free record as
    // 0.
    const WORD port = !used ? 0 : comm_hardware_serial(c.model) ? c.lport : c.port_idx;
    const bool led = has_led(c);
    MySnprintf(buffer, static_cast<size_t>(length), "%02d:%12s-%04d %s pt=%02d id=%08x,%08x tm=%05d reg/run=%d,%d ",
               index, c.cfile, c.line, led ? comled_name[c.led_no] : "     ", port, c.id1, c.id2,
               static_cast<int>(c.timer), led && test_bit(comled_reg[c.led_no], index) ? 1 : 0,
               led && test_bit(comled_run[c.led_no], index) ? 1 : 0);
  } else if (mode == 1) {
    buffer[0] = 0;
    if (index >= COMLED_LEDS) return;
    int n = MySnprintf(buffer, static_cast<size_t>(length), "%02d:%s reg: ", index, comled_name[index]);
    auto append = [&](const char* text) {
      if (n < length - 1) n += MySnprintf(buffer + n, static_cast<size_t>(length - n), "%s", text);
    };
    char word[8];
    for (COMLED_FLAGS w : comled_reg[index]) {
      MySnprintf(word, sizeof word, "%02x ", w);
      append(word);
    }
    append("run: ");
    for (COMLED_FLAGS w : comled_run[index]) {
      MySnprintf(word, sizeof word, "%02x ", w);
      append(word);
    }
  }
}

void comled_dump_all() {
  for (WORD h = 0; h < COMLED_HANDLES; ++h) {
    // Registration stores the caller's file name and freeing clears it, so an empty name is
    // skipped as a free record.
    if (!comled_ctrl[h].cfile[0]) continue;
    char line[240];
    comled_dump(0, h, line, sizeof line);
    dbg_printf("\n%s", line);
  }
}

// The monitor's lock is held for each pattern's paint only, never across a pause: a
// device set up meanwhile (the configuration's first change after the start) registers
// its link at once, and its paint waits for the test's end.
void comled_led_test() {
  {
    std::lock_guard<std::mutex> test(cs_comled_test);
    // Red, green and both colours, each followed by dark. Six pauses of 500 ms make a test of
    // three seconds with the default pause.
    static const WORD patterns[6] = {0x02, 0, 0x01, 0, 0x03, 0};
    for (WORD colour : patterns) {
      {
        std::lock_guard<std::recursive_mutex> hold(cs_comled);
        comled_testing = true;
        for (WORD led = 0; led < COMLED_LEDS; ++led) led_write(led, 0x03, colour);
      }
      comled_led_test_pause(500);
    }
    // The flag is cleared and the held paints are replayed under one hold, so a new paint cannot
    // get in before older ones. Where several held paints touch the same LED, the latest one
    // decides.
    std::lock_guard<std::recursive_mutex> hold(cs_comled);
    comled_testing = false;
    for (const HeldPaint& p : comled_test_held) led_write(p.led, p.mask, p.colour);
    comled_test_held.clear();
  }
  std_printf("\nCOMLED task comled wait ...");
  // Comes after the replay, so whoever waits for the test finds the LEDs in their final state.
  comled_wait_end();
}

// One pass over all links; returns how many milliseconds the task may sleep before the next. The
// hooks for the router reset and the evaluation are called once per cycle, after cs_comled is
// released, however many links changed.
LONG comled_cycle(LONG elapsed) {
  const BOOL active = comm_hooks.xover_local_active(56);
  const BOOL standby = !comm_hooks.xover_local_mode();
  cycle_result r;
  {
    std::lock_guard<std::recursive_mutex> hold(cs_comled);
    for (DWORD h = 0; h <= comled_high_handle && h < COMLED_HANDLES; ++h)
      if (in_use(static_cast<WORD>(h))) link_step(static_cast<WORD>(h), elapsed, standby, r);
    multiport_check(active, r.red_count, elapsed);
  }
  comm_hooks.router_oc_reset(r.online, r.offline);
  if (r.evaluate) {
    if (debug_flag[kDbgTlyQ]) dbg_printf("\nCOMLED: Device newly online: requesting all-device evaluation ");
    comm_hooks.tally_evaluate_all_request();
  }
  return r.next;
}
