// Keyboard console: the console task, its command table and the guarded sequences.
#include "system/kbdcon.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include "system/system_hooks.h"
#include "exec/exec.h"
#include "exec/syncdiag.h"
#include "exec/thread.h"
#include "memory/arraylock.h"
#include "memory/object.h"
#include "platform/crash.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/keyboard.h"
#include "system/option_globals.h"
#include "platform/report.h"
#include "platform/sysport.h"
#include "system/sysvar_boot.h"
#include "system/testtasks.h"
#include "platform/timebase.h"
#include "platform/version.h"
#include "queue/qdebug.h"

DWORD kbdcon_sequence_time = 2000;
DWORD (*kbdcon_clock)() = read_timer_tick;
WORD debug_test_state = 0;
BOOL debug_page_print_active = FALSE;
BOOL debug_manual_event = FALSE;
DWORD pc_kbd_thread_id = 0;
int kbdcon_crash_core = 0;
size_t kbdcon_test_block_size = 0;

namespace {

// Tick of the last key a running sequence accepted.
DWORD sequence_tick = 0;
// The memory-test block (exec_alloc); null before the first Ctrl+N.
void* test_block = nullptr;

constexpr int kPrefixZero = 0;
constexpr WORD kVerboseQueues = 0x1;
constexpr WORD kVerboseRecordFiles = 0x80;
constexpr WORD kChangeoverPort = 1;
constexpr WORD kChangeoverUser = 3;
constexpr DWORD kTimerSelectBits = 2;
constexpr size_t kAddressText = 64;
constexpr DWORD kHoldStepMs = 250;

const char* model() { return QMX_1000_model; }

void kbdcon_boot_file(const char* name, std::initializer_list<const char*> texts) {
  boot_file_write(name, texts.begin(), static_cast<int>(texts.size()));
}

// ---- Debug-file helpers (each pair under the debug-file lock) ----

// Closes the file when anyone has it, then opens it with `mode`.
void debug_file_reopen(const char* mode) {
  debug_file_lock();
  if (!debug_file_idle()) debug_file_close();
  debug_file_open(mode);
  debug_file_unlock();
}

void debug_file_close_if_writing() {
  debug_file_lock();
  if (debug_file_writeable()) debug_file_close();
  debug_file_unlock();
}

// ---- Commands ----

void cmd_snapshot(int key) {
  const BOOL with_address = key == KEY_CTRL_S;
  system_hooks.debug_flags_off();
  debug_file_reopen("a");
  const BOOL stamps = dbg_printf_timestamp;
  dbg_printf_timestamp = FALSE;
  char date[16];
  dbg_printf("\ndate %s ", _strdate(date));
  system_hooks.debug_system_dump(with_address);
  dbg_printf("\n\nThread List ");
  dbg_printf("\n\nCOMLED info ");
  dbg_printf("\n\nTCP/IP sockets ");
  system_hooks.comtcpip_dump();
  dbg_printf("\n\nscripts found ");
  fileuser_script_path_dump();
  dbg_printf("\n\nMemory stats ");
  dump_memory_size(FALSE);
  if (with_address) {
    char address[kAddressText] = {};
    system_hooks.comtcpip_get_local_IP("ether0", address, sizeof address);
    dbg_printf("\nSystem snapshot complete");
    dbg_printf("\nTo extract snapshot \nuse FTP to download DEBUG.TXT from %s ", address);
  }
  debug_file_close_if_writing();
  dbg_printf_timestamp = stamps;
  system_hooks.debug_flags_restore();
}

void cmd_signals(int) { exec_hooks.dump_signal_array2(); }

void cmd_memory_test(int) {
  const size_t size = kbdcon_test_block_size + KBDCON_TEST_BLOCK_STEP;
  void* block = test_block ? exec_realloc(test_block, size) : exec_alloc(size);
  if (!block) {
    // The old block (if any) stays as it was.
    REPORT_ERROR(RPT_FATAL, "");
  } else {
    test_block = block;
    kbdcon_test_block_size = size;
  }
  dump_memory_size(FALSE);
}

void cmd_page_print(int) {
  debug_file_lock();
  const BOOL was_on = debug_page_print_active;
  if (was_on) {
    if (debug_file_state == DFS_OPEN) debug_file_close();
  } else if (debug_file_state != DFS_OPEN) {
    debug_file_open("a");
  }
  debug_page_print_active = !was_on;
  debug_file_unlock();
  if (!was_on) system_hooks.debug_page_print_page0();
}

void cmd_queues(int) { queue_dump_all((debug_output_verbosity & kVerboseQueues) ? TRUE : FALSE); }
void cmd_expression_trace(int) { system_hooks.dump_expression_trace(); }
void cmd_nothing(int) {}

void cmd_context_dump(int) {
  debug_file_reopen("a+");
  dbg_printf("\ndumping debug log");
  const BOOL stamps = dbg_printf_timestamp;
  dbg_printf_timestamp = FALSE;
  dump_current_time("tally system context dump triggered from keyboard");
  exec_hooks.dump_router_output_names();
  exec_hooks.dump_router_input_names();
  system_hooks.dump_status_device_names();
  dbl_dump(7, FALSE);
  debug_file_close_if_writing();
  dbg_printf_timestamp = stamps;
}

void cmd_thread_dump(int) { win32ThreadDump(); }
void cmd_object_dump(int) { win32ObjectDump(); }
void cmd_timestamps(int) { dbg_printf_timestamp = !dbg_printf_timestamp; }
void cmd_info_buffer(int) { dump_debug_info_buffer(); }
void cmd_memory_size(int) { dump_memory_size(FALSE); }

void cmd_debug_file_view(int) {
  debug_output_enable = FALSE;
  system_hooks.dump_debug_file();
}

void cmd_page_prev(int) { system_hooks.change_page(0); }
void cmd_page_next(int) { system_hooks.change_page(1); }

void cmd_clear(int) {
  system_hooks.clear_counters();
  system_hooks.tally_index_clear();
  REPORT_ERROR(RPT_DEBUG, "Debug log and counters cleared");
}

void cmd_version_override(int) { system_hooks.vur_version_override_enable(); }
void cmd_lttng(int) { std_printf("\nLTTNG not built "); }

void cmd_remote_log(int) {
  rmtlog_enable = rmtlog_enable == RMTLOG_OFF ? RMTLOG_ON : RMTLOG_OFF;
  system_hooks.rmtlog_setup();
  dbg_printf("\nRemote Logging %s (uses port %s) ", rmtlog_enable != RMTLOG_OFF ? "enabled " : "disabled",
             KBDCON_RMTLOG_PORT_TEXT);
}

void cmd_panel_watchdog(int) { system_hooks.zez_watchdog_toggle(); }

void cmd_changeover_sim(int) {
  dbg_printf("\nStarting Xover Simulation ESC=exit End=Suspend Other key=Toggle Xover mode ");
  for (;;) {
    const int key = kbdcon_read_key();
    if (key == KEY_ESC) {
      system_hooks.xover_simulate2(FALSE);
      return;
    }
    if (key == KEY_END) {
      dbg_printf("\nExit over sim: xover will remain in final sim state ");
      return;
    }
    system_hooks.xover_simulate2(TRUE);
  }
}

void cmd_store_dumps(int) {
  object_memory_dump(FALSE);
  hobject_memory_dump(FALSE);
  if (dump_pgm_memory_usage(TRUE))
    while (dump_pgm_memory_usage(FALSE)) {
    }
}

void cmd_debug_file_toggle(int) { debug_file_switch_toggle(); }

void cmd_changeover_command(int key) {
  const WORD command = key == KEY_ALT_F1 ? 1 : key == KEY_ALT_F2 ? 2 : 4;
  system_hooks.vur_set_command(kChangeoverPort, command);
}

void cmd_firmware_update(int) { system_hooks.uipmain_force_firmware_update(); }
void cmd_screen_capture(int) { system_hooks.uipmain_start_screen_capture(); }
void cmd_manual_event(int) { debug_manual_event = TRUE; }

void cmd_sim_timer(int) {
  if (xover_sim_timer == 0) {
    dbg_printf("\nxover simulation timer started ");
    xover_sim_timer = 1;
  } else {
    dbg_printf("\nxover simulation timer stopped ");
    xover_sim_timer = 0;
    system_hooks.xover_simulate3(FALSE);
  }
}

void cmd_active(int) {
  system_hooks.xover_active_simulate();
  system_hooks.xover_active_execute();
}

void cmd_device_dump(int) {
  dbg_printf("\nDevice dump ...");
  system_hooks.comtcpip_dump();
  system_hooks.rpp_port_dump();
  if (debug_output_verbosity & kVerboseRecordFiles) system_hooks.cfg_file_dump_all();
  dbg_printf("\nDevice dump done ");
}

void cmd_page_type_next(int) { system_hooks.change_page_type(1); }
void cmd_page_type_home(int) { system_hooks.home_page_type(); }
void cmd_page_type_prev(int) { system_hooks.change_page_type(0); }

void cmd_record_files(int) {
  system_hooks.cfg_file_dump(8);
  system_hooks.cfg_file_dump(15);
}

void cmd_switchover(int) {
  system_hooks.xover_toggle_enable(kChangeoverUser, TRUE);
  timer_handler_select(kTimerSelectBits, kTimerSelectBits);
  dbg_printf("\nswitchover logic manually activated");
}

void cmd_sequence_start(int key) {
  debug_test_state = static_cast<WORD>(key);
  sequence_tick = kbdcon_clock();
  dbg_printf("\ndebug_test_state %d", key);
}

struct KBDCON_COMMAND {
  int key;
  void (*run)(int key);
};

const KBDCON_COMMAND kCommands[] = {
    {KEY_CTRL_A, cmd_sequence_start},
    {KEY_CTRL_T, cmd_sequence_start},
    {KEY_ALT_1, cmd_sequence_start},
    {KEY_CTRL_B, cmd_snapshot},
    {KEY_CTRL_S, cmd_snapshot},
    {KEY_CTRL_K, cmd_signals},
    {KEY_CTRL_N, cmd_memory_test},
    {KEY_CTRL_P, cmd_page_print},
    {KEY_CTRL_Q, cmd_queues},
    {KEY_CTRL_V, cmd_expression_trace},
    {KEY_CTRL_W, cmd_nothing},
    {KEY_CTRL_F11, cmd_nothing},
    {KEY_CTRL_X, cmd_context_dump},
    {KEY_CTRL_Y, cmd_thread_dump},
    {KEY_CTRL_Z, cmd_object_dump},
    {KEY_F5, cmd_timestamps},
    {KEY_F8, cmd_info_buffer},
    {KEY_F9, cmd_memory_size},
    {KEY_F10, cmd_debug_file_view},
    {KEY_PGUP, cmd_page_prev},
    {KEY_PGDN, cmd_page_next},
    {KEY_DEL, cmd_clear},
    {KEY_SHIFT_F5, cmd_version_override},
    {KEY_CTRL_F1, cmd_lttng},
    {KEY_CTRL_F2, cmd_lttng},
    {KEY_CTRL_F4, cmd_remote_log},
    {KEY_CTRL_F7, cmd_panel_watchdog},
    {KEY_CTRL_F8, cmd_changeover_sim},
    {KEY_CTRL_F9, cmd_store_dumps},
    {KEY_CTRL_F10, cmd_debug_file_toggle},
    {KEY_ALT_F1, cmd_changeover_command},
    {KEY_ALT_F2, cmd_changeover_command},
    {KEY_ALT_F3, cmd_changeover_command},
    {KEY_ALT_F5, cmd_firmware_update},
    {KEY_ALT_F6, cmd_screen_capture},
    {KEY_ALT_F7, cmd_manual_event},
    {KEY_ALT_F8, cmd_sim_timer},
    {KEY_ALT_F9, cmd_active},
    {KEY_ALT_F10, cmd_device_dump},
    {KEY_CTRL_PGDN, cmd_page_type_next},
    {KEY_CTRL_HOME, cmd_page_type_home},
    {KEY_CTRL_F12, cmd_page_type_home},
    {KEY_CTRL_PGUP, cmd_page_type_prev},
    {KEY_F12, cmd_page_type_prev},
    {KEY_F11, cmd_record_files},
    {KEY_ALT_F12, cmd_switchover},
};

// ---- Guarded sequences: transitions ----

struct KBDCON_STEP {
  int state;  // current state
  int key;    // accepted key
  int next;   // new state
  int stage;  // printed as "\ndebug_test_state(%d) %d"
};

const KBDCON_STEP kSteps[] = {
    {KEY_ALT_1, KEY_ALT_2, KEY_ALT_2, 1},
    {KEY_ALT_2, KEY_ALT_W, KEY_ALT_W, 2},
    {KEY_ALT_2, KEY_ALT_R, KEY_ALT_R, 2},
    {KEY_ALT_2, KEY_ALT_I, KEY_ALT_I, 2},
    {KEY_ALT_2, KEY_ALT_O, KEY_ALT_O, 2},
    {KEY_ALT_2, KEY_ALT_P, KEY_ALT_P, 2},
    {KEY_ALT_2, KEY_ALT_F, KEY_ALT_F, 2},
    {KEY_ALT_2, KEY_ALT_G, KEY_ALT_G, 2},
    {KEY_ALT_2, KEY_ALT_L, KEY_ALT_L, 2},
    {KEY_ALT_2, KEY_ALT_X, KEY_ALT_X, 2},
    {KEY_ALT_2, KEY_ALT_C, KEY_ALT_C, 2},
    {KEY_ALT_2, KEY_ALT_3, KEY_ALT_3, 2},
    {KEY_CTRL_A, KEY_CTRL_D, KEY_ALT_C, 2},
    {KEY_CTRL_A, KEY_CTRL_E, KEY_ALT_3, 2},
    {KEY_CTRL_A, KEY_CTRL_F, KEY_ALT_F, 2},
    {KEY_CTRL_A, KEY_CTRL_R, KEY_ALT_R, 2},
    {KEY_CTRL_A, KEY_CTRL_N, KEY_ALT_N, 2},
};

// Ctrl+T: the crash-test keys. TRUE when the key was one of them.
bool crash_test_key(int key) {
  static const char* const kStarting[CRASH_CPU_COUNT] = {
      "\nHi-pri crash test starting on cpu %d ", "\nMid-pri crash test starting on cpu %d ",
      "\nLow-pri crash test starting on cpu %d ", "\nVery low-pri crash test starting on cpu %d "};
  if (key == '0') {
    cpu_crash_event(kbdcon_crash_core, 0, FALSE);
    dbg_printf("\ncrash test cancelled ");
    return true;
  }
  if (key >= '1' && key <= '4') {
    const int level = key - '1';
    dbg_printf(kStarting[level], kbdcon_crash_core);
    cpu_crash_event(kbdcon_crash_core, level, TRUE);
    return true;
  }
  if (key == 'A' || key == 'a') {
    kbdcon_crash_core = 0;
    return true;
  }
  const int upper = (key >= 'b' && key <= 'd') ? key - 'a' + 'A' : key;
  if (upper >= 'B' && upper <= 'D') {
    kbdcon_crash_core = upper - 'A';
    dbg_printf("\ncrash test core %d assigned ", kbdcon_crash_core);
    return true;
  }
  return false;
}

// A key while a sequence runs: the next state, or the end of the sequence.
void sequence_key(int key) {
  const int state = debug_test_state;
  if (state == KEY_CTRL_T && crash_test_key(key)) {
    sequence_tick = kbdcon_clock();
    return;
  }
  for (const KBDCON_STEP& s : kSteps) {
    if (s.state != state || s.key != key) continue;
    debug_test_state = static_cast<WORD>(s.next);
    sequence_tick = kbdcon_clock();
    if (s.next == KEY_ALT_N) dbg_printf("\n%d", s.next);
    dbg_printf("\ndebug_test_state(%d) %d", s.stage, s.next);
    return;
  }
  debug_test_state = 0;
}

// ---- Guarded sequences: actions ----

void action_restart() {
  dbg_printf("\nRestarting %s...", model());
  save_autoexec();
  kbdcon_boot_file(BOOT_FILE_LOWER, {"boot"});
  maintenance_reboot();
}

void action_ll3() {
  kbdcon_boot_file(BOOT_FILE_UPPER, {"\nll3", "\nboot"});
  maintenance_reboot();
}

void exit_boot_file() {
  dbg_printf("\nExiting %s...", model());
  save_autoexec();
  kbdcon_boot_file(BOOT_FILE_LOWER, {"\n@echo off", "\necho copy autoexec.sav to autoexec.bat when done"});
}

void action_exit() {
  exit_boot_file();
  maintenance_reboot();
}

void action_exit_program() {
  exit_boot_file();
  exec_program_exit(1);
}

void action_factory_clear() {
  delete_configuration_files();
  // Only when program exit is disabled: try once more, as the reboot path does.
  maintenance_reboot();
}

void action_coredump() { system_coredump(2); }
void action_led_test() { system_hooks.comled_fail_test_set(TRUE); }
void action_xtest() { dbg_printf("\nxtest_test"); }
void action_firmware_switch() { qmxfirmware_switch("LTTNG"); }

// Stops the program the way the crash handler does: its report, the back-trace, the
// core-dump step and exit code 1.
void action_crash_stop() { debug_segment_fault(SIGSEGV); }

// Stops serving keys and leaves the restart to the board watchdog. No lock is held;
// the task still passes its checkpoint, so it can be deleted.
void action_watchdog_test() {
  dbg_printf("\nWatchDog test (watchdog must be enabled or %s will hang ", model());
  for (;;) {
    Sleep(kHoldStepMs);
    if (pc_kbd_task_no != TASK_NONE) exec_task_return(pc_kbd_task_no);
  }
}

struct KBDCON_ACTION {
  int state;
  void (*run)();
};

const KBDCON_ACTION kActions[] = {
    {KEY_ALT_R, action_restart},       {KEY_ALT_L, action_ll3},       {KEY_ALT_X, action_exit},
    {KEY_ALT_3, action_exit_program},  {KEY_ALT_C, action_factory_clear}, {KEY_ALT_F, action_coredump},
    {KEY_ALT_G, action_led_test},      {KEY_ALT_O, action_xtest},     {KEY_ALT_P, action_xtest},
    {KEY_ALT_N, action_firmware_switch}, {KEY_ALT_I, action_crash_stop}, {KEY_ALT_W, action_watchdog_test},
};

// Keys that start a guarded maintenance sequence, or stop the unit by themselves (the
// memory test's failed allocation is a FATAL stop).
bool maintenance_key(int key) {
  return key == KEY_CTRL_A || key == KEY_CTRL_T || key == KEY_ALT_1 || key == KEY_CTRL_N;
}

void echo_key(int key) {
  if (key > 0x20 && key < 0x7F)
    dbg_printf("\n0x%02x <%c> ", key, key);
  else
    dbg_printf("\n0x%02x ", key);
}

}  // namespace

// ---- The console task ----

int kbdcon_read_key() {
  const int c = lr_getch();
  if (c == kPrefixZero || c == KBD_EXTENDED) return KEY_EXTENDED_BASE + lr_getch();
  return c;
}

void kbdcon_key(int key) {
  system_hooks.dbg_data_priority_debug();
  if (system_hooks.debug_key_handler(key, TRUE)) return;
  if (debug_flag[KBDCON_ECHO_FLAG]) echo_key(key);
  if (kbdcon_maintenance_refused(key)) return;
  if (debug_test_state != 0) {
    sequence_key(key);
    return;
  }
  for (const KBDCON_COMMAND& c : kCommands) {
    if (c.key == key) {
      c.run(key);
      return;
    }
  }
  system_hooks.debug_key_handler(key, FALSE);
}

// A maintenance key from a remote terminal whose host trusted_hosts does not list is
// refused with one line: two bytes from anyone on the network used to end the program
// or erase its configuration. A running sequence is left as it was.
BOOL kbdcon_maintenance_refused(int key) {
  if (debug_test_state == 0 && !maintenance_key(key)) return FALSE;
  if (lr_last_key_may_maintain()) return FALSE;
  dbg_printf("%s", KBDCON_REFUSED_TEXT);
  return TRUE;
}

BOOL kbdcon_sequence_check() {
  if (debug_test_state == 0) return FALSE;
  if (kbdcon_clock() - sequence_tick < kbdcon_sequence_time) return FALSE;
  const int state = debug_test_state;
  debug_test_state = 0;
  for (const KBDCON_ACTION& a : kActions) {
    if (a.state == state) {
      a.run();
      break;
    }
  }
  return TRUE;
}

DWORD kbdcon_wait_time() {
  if (debug_test_state == 0) return kbdcon_sequence_time;
  const DWORD passed = kbdcon_clock() - sequence_tick;
  return passed >= kbdcon_sequence_time ? 0 : kbdcon_sequence_time - passed;
}

void kbdcon_service() {
  while (lr_kbhit()) {
    const int key = kbdcon_read_key();
    kbdcon_sequence_check();
    kbdcon_key(key);
  }
  kbdcon_sequence_check();
}

DWORD pc_kbd(void*) {
  pc_kbd_thread_id = GetCurrentThreadId();
  for (;;) {
    const DWORD wait = kbdcon_wait_time();
    if (KbEventList[0] && KbEventList[1] && KbEventList[2])
      _WaitForMultipleObjects(KBD_EVENT_COUNT, KbEventList, FALSE, wait, __FILE__, __LINE__);
    else
      Sleep(wait);  // no events before kbd_init: poll at the same pace
    kbdcon_service();
    if (exec_task_return(pc_kbd_task_no)) break;
  }
  return 0;
}

void kbd_tasks_start() { kbd_tasks_start_with(pc_kbd); }

void kbdcon_reset() {
  debug_test_state = 0;
  sequence_tick = 0;
  kbdcon_crash_core = 0;
  if (test_block) exec_free(test_block);
  test_block = nullptr;
  kbdcon_test_block_size = 0;
}
