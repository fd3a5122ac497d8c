// Keyboard of the engineering consoles: keys from the local Linux console (standard
// input), the remote terminal and the web terminal, delivered in the shape of the PC
// keyboard interface. A plain key is its character code; an extended key (arrows,
// function and editing keys with their Shift, Ctrl and Alt forms, Alt with a
// character) is 224 followed by the PC extended key code.
//
// The local reader turns the terminal's escape sequences into that shape through a
// small parser and three key tables, and stores the keys in the local key ring. Each
// source sets its own auto-reset event when it has stored keys; lr_getch waits on the
// three.
//
// Tasks: the keyboard console (pc_kbd, kbdcon.h) and the local reader (local_kbd) are
// executive tasks. kbd_init creates the three events; kbd_tasks_start_with creates the two
// tasks once the executive's second stage has run.
#pragma once

#include <sys/select.h>
#include <sys/time.h>

#include <array>
#include <atomic>

#include "qmx_types.h"

// ---- Sources and their events ----

constexpr int KBD_EVENT_COUNT = 3;
enum KBD_SOURCE : int {
  KBD_SOURCE_LOCAL = 0,   // "LclKbEvent"
  KBD_SOURCE_REMOTE = 1,  // "RmtKbEvent"
  KBD_SOURCE_WEB = 2,     // "WebKbEvent"
};
// Auto-reset events of the emulation layer, initially clear; null before kbd_init.
extern HANDLE KbEventList[KBD_EVENT_COUNT];

// Task numbers of the keyboard console and of the local reader; TASK_NONE when none.
extern TASKHDL pc_kbd_task_no;
extern TASKHDL local_kbd_task_no;

// Extended-key prefix: the first of the two reads of an extended key.
constexpr int KBD_EXTENDED = 224;

// Creates the three events. Called once by start-up.
void kbd_init();
// Creates the keyboard console task `console` (the system layer's pc_kbd; none when
// null) and local_kbd (stack 40,000, priority 1), each protected from
// exec_task_system_abort and exempt from the liveness check, and stores their numbers
// in pc_kbd_task_no and local_kbd_task_no. kbd_tasks_start (kbdcon.h) calls it once
// at start-up right after kbd_init (after exec_init2); during start-up the executive
// holds them back until exec_task_thread_execute. A number already held is kept (no
// second task).
void kbd_tasks_start_with(DWORD (*console)(void* ptr));
constexpr DWORD KBD_TASK_STACK = 40000;
constexpr int KBD_TASK_PRIORITY = 1;
// Closes the three events (no caller).
void kbd_uninit();

// -1 when a key waits at the local console, the remote terminal or the web terminal;
// else 0. Does not wait.
int lr_kbhit();
// The next key, waiting for good when none is there (after kbd_init). Sources are
// tried in the order local, remote, web. An extended key comes as two reads.
int lr_getch();
// Where the key lr_getch returned last came from (KBD_SOURCE_LOCAL before any).
KBD_SOURCE lr_last_source();
// TRUE when that key may run a guarded maintenance sequence: it came from the local
// keyboard or the web terminal, or from a remote terminal on a host that trusted_hosts
// lists. A stranger on the network must not end, restart or erase the unit.
BOOL lr_last_key_may_maintain();
// Signal that the local / remote / web source stored keys (sets its event). The
// arguments are ignored; each returns 1. Safe before kbd_init (then nothing is set).
int kbd_hdlr1(void* input_record, DWORD data);
int kbd_hdlr2(void* input_record, DWORD data);
int kbd_hdlr3(void* input_record, DWORD data);
// Waits without time limit until any of the three events is set.
void kbd_wait();

// ---- Local key ring: one writer (the local reader), one reader ----

constexpr int LOCAL_KEYBOARD_SIZE = 255;  // entries; at most 254 keys
extern int local_keyboard_buffer[LOCAL_KEYBOARD_SIZE];
extern std::atomic<int> local_keyboard_put;  // next entry to write (0..254); written by the writer
extern std::atomic<int> local_keyboard_get;  // next entry to read; empty when put == get

// Empties the ring and resets the escape-sequence parser.
void localkbd_init();
// Non-zero when the ring holds a key.
int localkbd_kbhit();
// The next key of the ring; 0 when it is empty.
int localkbd_getch();
// Stores a key; FALSE (the key is lost) when the ring already holds 254.
BOOL localkbd_putch(int keycode);

// ---- Escape-sequence parser ----

constexpr int KBD_FIELDS = 4;      // fields of a parsed sequence
constexpr int KBD_FIELD_SIZE = 4;  // each at most 3 characters and a NUL
typedef char KBD_CODE[KBD_FIELDS][KBD_FIELD_SIZE];

// Parser state, kept between calls.
enum class LOCALKBD_STATE : int {
  IDLE = 0,   // no sequence pending
  ESCED = 1,  // ESC received
  ESCC = 2,   // inside a sequence introduced by "[" or "O"
};

// Feeds one character. ch 0 resets the parser and returns 0. Otherwise returns 0 when
// a plain key is in field 0 of code, -1 when an escape sequence or Alt key is
// complete in code, and 1 or 2 while more characters are needed. An ESC or a line
// feed abandons a pending sequence and starts afresh. Field 0 holds "[" or "O" (or
// ESC and the character of an Alt key), fields 1..3 the parameters and the final
// character; longer fields and extra ";" are dropped. The completed field count is
// stored in *ncount when ncount is not null. code is written only while a character
// is handled (not on a reset) and may be null then.
int localkbd_parse(int ch, KBD_CODE code, int* ncount);
// The PC key code of a completed sequence (count fields), 0 for an unknown one.
BYTE localkbd_translate(const KBD_CODE code, int count);

// ---- Key tables: 0, or 1000 plus the PC extended key code ----

constexpr int ESCAPE_TYPE_A_SIZE = 80;  // Alt with "+" (0x2B) .. "z" (0x7A)
constexpr int ESCAPE_TYPE_ROWS = 5;     // modifier: none, Shift, Alt, Shift+Alt, Ctrl
constexpr int ESCAPE_TYPE_O_COLS = 14;  // "O" sequences: final character - "F"
constexpr int ESCAPE_TYPE_K_COLS = 25;  // "[" sequences: number, or final character - 0x37
typedef std::array<WORD, ESCAPE_TYPE_A_SIZE> ESCAPE_TABLE_A;
typedef std::array<std::array<WORD, ESCAPE_TYPE_O_COLS>, ESCAPE_TYPE_ROWS> ESCAPE_TABLE_O;
typedef std::array<std::array<WORD, ESCAPE_TYPE_K_COLS>, ESCAPE_TYPE_ROWS> ESCAPE_TABLE_K;
extern const ESCAPE_TABLE_A escape_type_A;  // [c - 0x2B]
extern const ESCAPE_TABLE_O escape_type_O;  // [row][column]
extern const ESCAPE_TABLE_K escape_type_K;  // [row][column]

// ---- Local reader ----

// Seams of the local reader: the shell (the console set-up runs "stty" and "loadkeys"
// through it) and the executive's checkpoint that tells a task to stop. Tests replace
// them so the real terminal is never touched; start-up keeps the defaults.
struct KBD_SYSTEM_OPS {
  int (*shell)(const char* command);     // default: system()
  // TRUE when the task must stop; default exec_task_return, which instead ends the
  // thread of a deleted task without returning.
  BOOL (*task_return)(TASKHDL task_no);
};
extern KBD_SYSTEM_OPS kbd_system;
extern const KBD_SYSTEM_OPS kbd_system_default;

// Prepares a reader's wait: rfds holds only fd, tv is sec seconds and usec microseconds.
void kb_set_init(int fd, long sec, long usec, fd_set* rfds, struct timeval* tv);
// One pass of the local reader over descriptor fd: waits up to sec/usec for input,
// reads up to 16 bytes and stores their keys (a line feed as 13; a complete sequence
// as 224 and its code). Sets the local event when a key was stored. Returns the keys
// stored (a failed wait or read stores nothing).
int localkbd_read_pass(int fd, long sec, long usec);
// The local reader task: "stty cbreak -echo", localkbd_init, then passes over standard
// input with a 1 s wait until kbd_system.task_return(local_kbd_task_no) says stop,
// then "stty cooked echo" (also when the checkpoint ends the thread). ptr is not used.
void local_kbd(void* ptr);

// ---- Raw terminal set-up (no caller) ----

// Installs stop() for the terminating signals, puts standard input into raw mode
// (old attributes kept), moves it to its end, loads the key map qmxkey.map of the
// system directory and runs "stty cbreak -echo". on_off is not used.
void kb_attr_init(int on_off);
// Undoes kb_attr_init ("stty cooked echo", key map PCkey.map, old attributes) and
// ends the program with code 0.
[[noreturn]] void stop(int signo);
