// Thread stacks: the platform floor every thread's stack gets, the alternate signal
// stack every thread of the program runs its crash handler on, and the stack watch
// (start-up option stack_watch=on) that measures each thread's peak stack use.
//
// The watch fills a new thread's stack with a pattern at its start and finds the
// deepest word changed since; a thread's entry keeps its peak after the thread ends
// (entries of ended threads with the same name fold into one, keeping the larger
// peak). Threads started before the option was read are listed as not watched.
// While the watch is on, a watch thread rewrites the table into "stackuse.txt" of the
// log folder once a second when a peak has grown, and the executive's program exit
// prints it; the debug console's thread page lists it (its fifth display mode).
#pragma once

#include <pthread.h>

#include <cstddef>

#include "qmx_types.h"

// Every thread gets at least this much stack. A 64-bit Linux thread needs room the
// program's own frames never show: the dynamic linker's lazy binding saves the whole
// register state on the stack (about 2.7 KB with AVX-512, more with AMX), signal
// frames are as large, and libc's formatted output keeps kilobytes of buffers there.
// Four times the largest peak the watch measured over the black-box suite on the
// optimised build, and no less than 128 KiB; stacks are reserved, not committed, so
// only the pages a thread touches cost memory.
constexpr size_t THREAD_STACK_FLOOR = 128 * 1024;

// The alternate signal stack: at least this much, or the platform's own minimum
// (sysconf(_SC_SIGSTKSZ)) when that is larger.
constexpr size_t THREAD_SIGNAL_STACK_MINIMUM = 64 * 1024;

// Start-up option stack_watch=on: fill and measure the stacks of threads started
// from then on.
extern BOOL thread_stack_watch;

// Gives the calling thread its alternate signal stack (once; freed when the thread
// ends). Every thread the program makes calls it first: the layer's thread start does,
// and so do threads made by std::thread and the web server's library threads.
// Result FALSE when the stack could not be mapped (the thread runs on without one).
BOOL thread_signal_stack_install();
// Size of the alternate signal stack a thread gets.
size_t thread_signal_stack_size();

// ---- The layer's thread start ----

// Called by the layer's thread start on the new thread, before its start function:
// the alternate signal stack, and with the watch on the entry and the pattern fill.
// `cfile`/`line` name the entry until the thread's debug name can be read.
void thread_stack_enter(const char* cfile, int line);

// ---- The watch's table ----

constexpr size_t THREAD_STACK_NAME = 40;

struct THREAD_STACK_USE {
  char name[THREAD_STACK_NAME];  // debug name of the thread (its creation site until known)
  DWORD thread_no;               // thread number while it runs, 0 once ended or unknown
  size_t size;                   // bytes of stack it was given
  size_t peak;                   // deepest use seen, bytes (0 when not watched)
  BOOL watched;                  // its stack was filled at its start
  BOOL live;                     // the thread is running
};

// Up to `max` entries, live threads measured now; result the number written.
size_t thread_stack_list(THREAD_STACK_USE* out, size_t max);
// The entry of the running thread with this thread number; FALSE when none.
BOOL thread_stack_of_thread(DWORD thread_no, THREAD_STACK_USE* out);
// Formats one entry as a table line: name, thread, size, peak (or "-").
int thread_stack_line(char* buffer, size_t size, const THREAD_STACK_USE& use);
// Prints the table with dbg_printf (largest peak first) and writes it to the file;
// nothing when the watch is off.
void thread_stack_report();
// Writes the table to "stackuse.txt" in the log folder (the watch thread calls it
// once a second when a peak grew). FALSE when the file cannot be written.
BOOL thread_stack_write_file();
// Starts the watch thread when the watch is on (once).
void thread_stack_watch_start();
