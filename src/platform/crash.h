// Engineering hooks around debug output: the debug-port driver operations (model
// "DBGPORT"), the thread naming and thread lists of the diagnostics, the breakpoint
// hooks, the crash handler for SIGSEGV and the external programs the unit runs on a
// fatal stop, on request of the keyboard console and for its log ("qmxcoredump",
// "qmxfirmwareswitch").
//
// The external programs are found through PATH. "qmxcoredump" receives the options c
// (write a core dump) and b (write a back-trace), the program name after -e, the short
// version after -v and the reason after -d; "qmxfirmwareswitch" the switch type and
// -e with the program name. Both run synchronously: the caller waits for them.
#pragma once

#include "exec/exec.h"
#include "qmx_types.h"

// ---- Program name ----

constexpr size_t QMX_PROGNAME_SIZE = 64;
// The program name handed to the external programs: "QMX40V1" until start-up sets it
// from the first command-line word (when that is shorter than 64 characters).
extern char qmx_progname[QMX_PROGNAME_SIZE];

// ---- Debug port: driver-table model "DBGPORT" ----

constexpr WORD RM_DEBUGPORT = 92;

// The values and operations of the driver-table row "DBGPORT". The communications
// layer's model table takes its row from debug_port_model_row().
struct DEBUG_PORT_MODEL {
  const char* name;      // "DBGPORT"
  WORD type;             // RM_DEBUGPORT
  WORD hardware;         // 0
  WORD ip_type;          // 5
  WORD ip_port;          // 0
  DWORD attribute;       // 8
  WORD max_ports;        // 13 logical ports
  BOOL (*setup)(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                WORD device_model, DEVIDX device_index, BOOL first_device);
  BOOL (*remove)(LPORT logical_port, DEVIDX device_index, BOOL last_device);
  void (*register_port)(WORD physical_port, WORD device_index, BOOL reg,
                        BOOL (*init_fnc)(PPORT, MEMIDX, MEMIDX, WORD));
};
// The row's description, for the communications layer's model table.
const DEBUG_PORT_MODEL* debug_port_model_row();

// Task number reserved for the debug port; TASK_NONE until the executive assigns one.
extern TASKHDL debug_task_no;
// The debug port's receive mailbox: its interrupt handler posts each received byte's
// arrival, its task waits on it. Set up by the first debug_setup.
extern MAILBOX debug_rx_rdy;

// setup: FALSE, and nothing else, for any device but the first. For the first: sets up
// debug_rx_rdy, assigns debug_task_no and, when a number was free, starts the paged
// debug console (display_page_init) unless it runs already; it appends
// "\ndebug_log %lx &dbl_put %lx" (addresses of the debug log and of its write
// position) to the memory information buffer. TRUE when this call started the console.
BOOL debug_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                 WORD device_model, DEVIDX device_index, BOOL first_device);
// remove: TRUE, nothing else.
BOOL debug_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// register_port: empty.
void debug_register(WORD physical_port, WORD device_index, BOOL reg, BOOL (*init_fnc)(PPORT, MEMIDX, MEMIDX, WORD));
// Empty (kept for the interrupt side of the debug port).
void post_debug_task();

// Escape-sequence recogniser of the debug port (no caller). check_commands echoes each
// character as "\n%c ", then after ESC matches "[A", "[B", "[C", "[D" (upper-cased) and
// prints "\nUP", "\nDOWN", "\nRIGHT" or "\nLEFT"; a character that fits no sequence
// prints the bell (7).
void check_commands(int ch);
// Lookup in a command table ended by an empty text: the index of the entry that equals
// the first `depth` characters of `command` followed by c; FIND_COMMAND_MORE when they
// only start an entry; FIND_COMMAND_NONE when no entry starts with them.
constexpr int FIND_COMMAND_NONE = -1;
constexpr int FIND_COMMAND_MORE = -2;
int find_command(char c, const char* command, int depth);
extern const char* const command_str[5];

// Serial debug channel: tests debug flag 4 and sends nothing.
void srdbg_putc(int chr);

// ---- Thread naming and lists ----

// The calling thread's debug name written into ThreadName (within
// ThreadNameBufferSize bytes); returns the part after its last path separator.
char* get_current_thread_name(char* ThreadName, int ThreadNameBufferSize);
// dbg_printf("\nCurrent thread: %.20s:%.80s ", str, name) (no caller).
void dump_current_thread(const char* str);

constexpr UINT THREAD_LIST_SIZE = 16;
constexpr DWORD DEBUG_THREAD_LIST_SIZE = 100;
// Registered thread ids; guarded by the debug log's write lock (dbl_write_lock).
extern DWORD thread_list[THREAD_LIST_SIZE];
extern UINT thread_list_put;
// Threads that may not use the program's printf; filled only by debug_thread_register.
extern DWORD debug_thread_list[DEBUG_THREAD_LIST_SIZE];
extern DWORD debug_thread_list_put;
// Lock-trace switch read by the critical sections and read-write locks; guarded by
// dbl_write_lock.
extern BOOL dbg_rscLock;

// Appends a thread id to thread_list; ids beyond the 16th are not kept.
void dbg_thread_register1(DWORD thid);
// Appends the thread of an executive task (no caller).
void dbg_thread_register2(TASKHDL task_no);
// TRUE when the calling thread's id is in thread_list (no caller).
BOOL dbg_thread_registered();
// Appends the calling thread to debug_thread_list while it holds fewer than 100 (no caller).
void debug_thread_register();
// TRUE when the calling thread is in debug_thread_list.
BOOL debug_thread_check();
// Sets / reads dbg_rscLock under dbl_write_lock.
void debug_rsclock_set(BOOL code);
BOOL debug_rsclock_active();

// ---- Breakpoint hooks ----

// Returns brknum; 255 and 30 pass through an empty call where a debugger can stop.
int breakpoint(int brknum);
// Returns brknum.
int breakpoint_G(int brknum);
// A FATAL report with an empty comment at filename/line (no caller).
void FatalError(const char* filename, int line);
// Empty hooks kept for their call sites.
void debug_evaluation_log(int n, DWORD w1, DWORD w2);
void _debug_timestamp(int n, DWORD w1, DWORD w2);
void _debug_timestamp2(int n);

// ---- Crash handling and external programs ----

// Switches of the core-dump step (start-up options coredump_create= and
// coredump_backtrace=): a core dump and a back-trace on a fatal stop (both TRUE).
extern BOOL coredump_create;
extern BOOL coredump_backtrace;

// The SIGSEGV handler. The first fault writes "\nSegment fault found in thread %s "
// (the faulting thread's debug name) to the debug file and the console, the 52-asterisk
// line and the same text again to the console, and a back-trace of up to 10 frames to
// standard error; then it runs the core-dump step for a fatal stop and ends the
// program with exit status 1. A fault inside the handler goes straight to the core-dump
// step; a fault of another thread meanwhile waits for the first to end the program.
// Async-signal-safe throughout: no locks, no stdio, no allocation.
void debug_segment_fault(int signo);
// Installs debug_segment_fault for SIGSEGV (re-entered on a fault inside it) and
// prepares the back-trace so the handler does not load anything. Called by start-up
// before any task starts.
void debug_segment_fault_install();

// Runs "qmxcoredump" through the shell and waits for it. withoption 0: "-e %s -v %s -d
// FATAL"; 2 (test): "-b ... -d TEST" whatever the switches; otherwise "-" + "c"
// (coredump_create) + "b" (coredump_backtrace) "... -d FATAL", or the option-0 form
// when both switches are off. With
// debug flag 127 the debug file first gets the time and the name dumps. Prints
// "\nCoredump Started! option=%d", the command line and "\nCoredump Finished!".
void system_coredump(int withoption);
// Runs "qmxfirmwareswitch <type> -e <program name>" through the shell and waits,
// printing "\nFirmware Switch Started! type=%s", the command line and "\nFirmware
// Switch Finished!".
void qmxfirmware_switch(const char* type);
// Runs cmd through a pipe, copying its output to std_printf in pieces of up to 79
// characters; its exit status, or -1 when the pipe cannot be opened (no caller).
int system_bashrun(const char* cmd);
// Appends "SYSLOG: \"<emsg>\"" (or with " <value in hex>") to the core-dump program's
// log qmxcoredump.log in the log directory, through the shell (no caller).
void system_log(const char* emsg);
void system_log_hex(const char* name, DWORD value);
// The supervisor's scheduled context dump: debug file (re)opened for appending, the
// time and the router name dumps, the core-dump step for a fatal stop, the file
// closed again. verbose is not used.
void debug_program_context_dump(BOOL verbose);
