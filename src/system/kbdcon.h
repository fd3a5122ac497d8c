// Keyboard console: the engineer's direct line into a running unit. Its task, pc_kbd,
// takes keys from the local console, the remote terminal and the web terminal alike
// (keyboard.h). Each key goes first to the debug console pages; a key they do not use
// is a console command: dumps, debug-file control, changeover simulation, front-panel
// and changeover-controller commands, and guarded maintenance sequences.
//
// Key codes. A character key is its code (Ctrl+A..Ctrl+Z 1..26, Esc 27); an extended
// key arrives as a prefix 0 or 224 and its PC key code, which the console turns into
// 1000 + that code (KEY_* below).
//
// Guarded sequences. Ctrl+A, Ctrl+T or Alt+1 starts one (debug_test_state, shown as
// "\ndebug_test_state %d"); further keys must follow within kbdcon_sequence_time ms
// of each other and are judged by the current state; a key that does not fit ends
// the sequence without action (the key is used up). When the time passes without a
// key, the action of the final state runs: restart, end, factory clear, core dump,
// firmware switch, LED failure test, and the engineering stop tests. The local keyboard
// and the web terminal run them; a remote terminal only from a host that trusted_hosts
// lists (kbdcon_maintenance_refused): two bytes from anyone on the network used to end
// or erase the unit.
//
// Everything here runs on the console task (the state is the task's own); the tests
// call kbdcon_key, kbdcon_service and kbdcon_sequence_check directly.
#pragma once

#include <cstddef>

#include "qmx_types.h"

// ---- Key codes ----

constexpr int KEY_CTRL_A = 1;
constexpr int KEY_CTRL_B = 2;
constexpr int KEY_CTRL_D = 4;
constexpr int KEY_CTRL_E = 5;
constexpr int KEY_CTRL_F = 6;
constexpr int KEY_CTRL_K = 11;
constexpr int KEY_CTRL_N = 14;
constexpr int KEY_CTRL_P = 16;
constexpr int KEY_CTRL_Q = 17;
constexpr int KEY_CTRL_R = 18;
constexpr int KEY_CTRL_S = 19;
constexpr int KEY_CTRL_T = 20;
constexpr int KEY_CTRL_V = 22;
constexpr int KEY_CTRL_W = 23;
constexpr int KEY_CTRL_X = 24;
constexpr int KEY_CTRL_Y = 25;
constexpr int KEY_CTRL_Z = 26;
constexpr int KEY_ESC = 27;

// Extended keys: 1000 + the PC key code.
constexpr int KEY_EXTENDED_BASE = 1000;
constexpr int KEY_ALT_W = 1017;
constexpr int KEY_ALT_R = 1019;
constexpr int KEY_ALT_I = 1023;
constexpr int KEY_ALT_O = 1024;
constexpr int KEY_ALT_P = 1025;
constexpr int KEY_ALT_F = 1033;
constexpr int KEY_ALT_G = 1034;
constexpr int KEY_ALT_L = 1038;
constexpr int KEY_ALT_X = 1045;
constexpr int KEY_ALT_C = 1046;
constexpr int KEY_ALT_N = 1049;
constexpr int KEY_F1 = 1059;  // F1..F10 = 1059..1068
constexpr int KEY_F5 = 1063;
constexpr int KEY_F8 = 1066;
constexpr int KEY_F9 = 1067;
constexpr int KEY_F10 = 1068;
constexpr int KEY_HOME = 1071;
constexpr int KEY_PGUP = 1073;
constexpr int KEY_END = 1079;
constexpr int KEY_PGDN = 1081;
constexpr int KEY_DEL = 1083;
constexpr int KEY_SHIFT_F5 = 1088;  // Shift+F1..F10 = 1084..1093
constexpr int KEY_CTRL_F1 = 1094;   // Ctrl+F1..F10 = 1094..1103
constexpr int KEY_CTRL_F2 = 1095;
constexpr int KEY_CTRL_F4 = 1097;
constexpr int KEY_CTRL_F7 = 1100;
constexpr int KEY_CTRL_F8 = 1101;
constexpr int KEY_CTRL_F9 = 1102;
constexpr int KEY_CTRL_F10 = 1103;
constexpr int KEY_ALT_F1 = 1104;  // Alt+F1..F10 = 1104..1113
constexpr int KEY_ALT_F2 = 1105;
constexpr int KEY_ALT_F3 = 1106;
constexpr int KEY_ALT_F5 = 1108;
constexpr int KEY_ALT_F6 = 1109;
constexpr int KEY_ALT_F7 = 1110;
constexpr int KEY_ALT_F8 = 1111;
constexpr int KEY_ALT_F9 = 1112;
constexpr int KEY_ALT_F10 = 1113;
constexpr int KEY_CTRL_PGDN = 1118;
constexpr int KEY_CTRL_HOME = 1119;
constexpr int KEY_ALT_1 = 1120;
constexpr int KEY_ALT_2 = 1121;
constexpr int KEY_ALT_3 = 1122;
constexpr int KEY_CTRL_PGUP = 1132;
constexpr int KEY_F11 = 1133;
constexpr int KEY_F12 = 1134;
constexpr int KEY_CTRL_F11 = 1137;
constexpr int KEY_CTRL_F12 = 1138;
constexpr int KEY_ALT_F12 = 1140;

// Debug flag that echoes each command key ("D - CON2 no proc").
constexpr int KBDCON_ECHO_FLAG = 109;

// ---- Settings and state ----

// Quiet time that ends a guarded sequence and the longest gap between its keys (2,000 ms).
extern DWORD kbdcon_sequence_time;
// Millisecond clock of the sequences (read_timer_tick; tests put their own here).
extern DWORD (*kbdcon_clock)();
// State of a guarded key sequence: 0 none, else the last accepted key code. Written
// and read by the console task only.
extern WORD debug_test_state;
// Page printing to the debug file is on (Ctrl+P); the debug console pages read it.
extern BOOL debug_page_print_active;
// Manual debug event flag (Alt+X) read by a router driver's test code (FALSE).
extern BOOL debug_manual_event;
// Thread id of the console task, recorded when it starts (0 before).
extern DWORD pc_kbd_thread_id;
// Core that the crash-test keys address (0..3, initially 0).
extern int kbdcon_crash_core;
// The memory-test block grown by Ctrl+N: its size (0 before the first press) and step.
constexpr size_t KBDCON_TEST_BLOCK_STEP = 5242880;
extern size_t kbdcon_test_block_size;
// Port text printed by Ctrl+F4: the remote log listens on TCP port 10022.
constexpr const char* KBDCON_RMTLOG_PORT_TEXT = "10022";

// The line a maintenance key from an untrusted remote terminal gets (the guarded
// sequences' first keys Ctrl+A, Ctrl+T and Alt+1, the memory test Ctrl+N, and any key
// while a sequence runs): the key does nothing else.
constexpr const char* KBDCON_REFUSED_TEXT =
    "\nMaintenance keys refused from a remote terminal whose host is not in trusted_hosts: use the unit's "
    "keyboard or an Admin's web terminal";

// ---- The console task ----

// The console task (pc_kbd_task_no): records its thread id, then for each wake-up
// waits up to the sequence time (less while a sequence runs) for any keyboard event,
// serves the keys (kbdcon_service) and passes the checkpoint; ends when deleted.
DWORD pc_kbd(void* ptr);
// Creates the console task pc_kbd and the local reader (kbd_tasks_start_with,
// keyboard.h). Called once by start-up right after kbd_init.
void kbd_tasks_start();
// One wake-up: while a key waits (lr_kbhit), reads it (kbdcon_read_key), first ends
// a sequence whose time has passed, then handles the key (kbdcon_key); at the end
// runs the action of a sequence whose time has passed.
void kbdcon_service();
// Reads one key (waiting for it): a prefix 0 or 224 and the next read give 1000 + code.
int kbdcon_read_key();
// Handles one key code: extends the high-priority debug time, offers the key to the
// debug pages (debug_key_handler TRUE; a used key ends here), echoes it with debug
// flag 109, then judges it by the running sequence or carries out its command; a key
// that is neither goes to the debug pages again (debug_key_handler FALSE).
void kbdcon_key(int key);
// TRUE (after printing KBDCON_REFUSED_TEXT) when `key`, the key lr_getch read last,
// is a maintenance key (or any key while a sequence runs) from a remote terminal on a
// host trusted_hosts does not list (lr_last_key_may_maintain); kbdcon_key then does
// nothing else with it.
BOOL kbdcon_maintenance_refused(int key);
// When a sequence runs and kbdcon_sequence_time ms have passed since its last key:
// ends it (debug_test_state 0) and runs the action of its final state. TRUE then.
BOOL kbdcon_sequence_check();
// Milliseconds the task may wait before the next sequence check (the sequence time
// while no sequence runs).
DWORD kbdcon_wait_time();
// Forgets a running sequence (state 0) and sets the crash-test core back to 0; frees
// the memory-test block.
void kbdcon_reset();
