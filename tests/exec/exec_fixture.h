// Helpers shared by the executive's tests: a fixture that gives every test a fresh
// executive (both start-up stages) on a fresh program memory map, a clock the test
// drives, thread creation that records what it was asked and never sets real-time
// priorities, stdout capture, and small task bodies.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exec/exec.h"
#include "exec/thread.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/timebase.h"
#include "platform/report.h"

namespace exectest {

// A millisecond tick the test moves by hand (the executive's clock, which also
// stamps the queued messages).
inline std::atomic<DWORD> g_fake_tick{0};
inline DWORD fake_tick() { return g_fake_tick.load(); }

// What the recording thread creation saw, in call order.
struct BeginCall {
  unsigned stack_size;
  int core;
  unsigned initflag;
  int line;
};

struct ThreadLog {
  std::mutex m;
  std::vector<BeginCall> begins;
  std::vector<std::pair<DWORD, int>> priorities;  // handle number, priority
  bool refuse = false;                            // creation fails (no thread)
};
inline ThreadLog g_thread_log;

inline HANDLE recording_begin(unsigned stack_size, THREAD_START_ROUTINE start, void* arg, unsigned initflag,
                              const char* cfile, int line) {
  {
    std::lock_guard<std::mutex> lock(g_thread_log.m);
    g_thread_log.begins.push_back({stack_size, -1, initflag, line});
    if (g_thread_log.refuse) return nullptr;
  }
  return exec_thread_ops_system.begin(stack_size, start, arg, initflag, cfile, line);
}

inline HANDLE recording_begin_core(int core, unsigned stack_size, THREAD_START_ROUTINE start, void* arg,
                                   unsigned initflag, const char* cfile, int line) {
  {
    std::lock_guard<std::mutex> lock(g_thread_log.m);
    g_thread_log.begins.push_back({stack_size, core, initflag, line});
    if (g_thread_log.refuse) return nullptr;
  }
  // The test host's cores are not the unit's: start the thread unpinned.
  return exec_thread_ops_system.begin(stack_size, start, arg, initflag, cfile, line);
}

// Records the priority; never touches the scheduler of the test host.
inline BOOL recording_priority(HANDLE thread, int priority) {
  std::lock_guard<std::mutex> lock(g_thread_log.m);
  g_thread_log.priorities.push_back({win32_handle_no(thread), priority});
  return TRUE;
}

// The fatal switch off for the life of the object (FATAL reports return).
class FatalOff {
 public:
  FatalOff() : saved_(error_fatal) { error_fatal = FALSE; }
  ~FatalOff() { error_fatal = saved_; }
  FatalOff(const FatalOff&) = delete;
  FatalOff& operator=(const FatalOff&) = delete;

 private:
  BOOL saved_;
};

// Standard output of a stretch of the test (reports and debug lines go there).
class Stdout {
 public:
  Stdout() {
    fflush(stdout);
    ::testing::internal::CaptureStdout();
  }
  ~Stdout() {
    if (!taken_) ::testing::internal::GetCapturedStdout();
  }
  std::string take() {
    fflush(stdout);
    taken_ = true;
    return ::testing::internal::GetCapturedStdout();
  }
  Stdout(const Stdout&) = delete;
  Stdout& operator=(const Stdout&) = delete;

 private:
  bool taken_ = false;
};

inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits (in steps of 1 ms, at most `limit_ms`) until pred holds; its last answer.
inline bool eventually(const std::function<bool()>& pred, int limit_ms = 5000) {
  for (int i = 0; i < limit_ms; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

// Every test starts on fresh executive tables (numbers 0, 1, 2 ... free), a fresh
// memory map, the liveness check off, the fatal switch on, and the recording thread
// operations. Tests stop the tasks they start.
class ExecTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { debug_init(); }

  void SetUp() override {
    ASSERT_TRUE(pgm_memory_init());
    saved_fatal_ = error_fatal;
    error_fatal = TRUE;
    saved_check_enable_ = exec_task_check_enable;
    saved_check_fatal_ = exec_task_check_fatal;
    saved_check_timeout_ = exec_task_check_timeout;
    saved_counter_ = TaskCheckCounter;
    saved_verbosity_ = debug_output_verbosity;
    for (int f : kFlags) saved_flags_[f] = debug_flag[f];
    exec_task_check_enable = 0;
    for (int f : kFlags) debug_flag[f] = FALSE;
    {
      std::lock_guard<std::mutex> lock(g_thread_log.m);
      g_thread_log.begins.clear();
      g_thread_log.priorities.clear();
      g_thread_log.refuse = false;
    }
    exec_thread_ops = {.begin = recording_begin, .begin_core = recording_begin_core,
                       .set_priority = recording_priority};
    exec_hooks = exec_hooks_default;
    exec_task_exit_timeout = EXEC_TASK_EXIT_TIMEOUT;
    main_task_thread = 0;
    exec_init1();
    exec_init2();
  }

  void TearDown() override {
    exec_timer_tick = read_timer_tick;
    exec_thread_ops = exec_thread_ops_system;
    exec_hooks = exec_hooks_default;
    exec_task_exit_timeout = EXEC_TASK_EXIT_TIMEOUT;
    main_task_thread = 0;
    error_fatal = saved_fatal_;
    exec_task_check_enable = saved_check_enable_;
    exec_task_check_fatal = saved_check_fatal_;
    exec_task_check_timeout = saved_check_timeout_;
    TaskCheckCounter = saved_counter_;
    debug_output_verbosity = saved_verbosity_;
    for (int f : kFlags) debug_flag[f] = saved_flags_[f];
  }

  // Drives the executive's clock (and with it the queue stamps) by hand from `start` ms.
  static void use_fake_clock(DWORD start) {
    g_fake_tick = start;
    exec_timer_tick = fake_tick;
  }

 private:
  static constexpr int kFlags[] = {44, 45, 50, 107};
  BOOL saved_fatal_ = TRUE;
  WORD saved_check_enable_ = 0;
  BOOL saved_check_fatal_ = TRUE;
  DWORD saved_check_timeout_ = 0;
  DWORD saved_counter_ = 0;
  WORD saved_verbosity_ = 0;
  BOOL saved_flags_[DEBUG_FLAG_COUNT] = {};
};

// A task body driven by a small context: pends on its own queue with a time-out and
// passes its checkpoint every turn, counting messages, until it is deleted.
struct LoopTask {
  TASKHDL task_no = TASK_NONE;
  LONG pend_timeout = 20;
  std::atomic<int> turns{0};
  std::atomic<int> messages{0};
  std::atomic<bool> started{false};
};

inline DWORD loop_task_body(void* user) {
  auto* ctx = static_cast<LoopTask*>(user);
  ctx->started = true;
  for (;;) {
    WORD type = 0;
    BYTE body[16];
    if (exec_message_pend(ctx->task_no, &type, body, sizeof body, ctx->pend_timeout, nullptr) == EXEC_RET_MAILBOX_FULL)
      ++ctx->messages;
    ++ctx->turns;
    if (exec_task_return(ctx->task_no)) break;
  }
  return 0;
}

// Stops a task the owner's way: delete, close its queue, give the number back.
inline void stop_task(TASKHDL task_no) {
  exec_task_delete(task_no);
  exec_message_setup(task_no, FALSE);
  exec_task_unassign(task_no);
}

// Stops a task that may be waiting on its queue without end: it is woken until the
// delete returns.
inline void stop_waiting_task(TASKHDL task_no) {
  std::atomic<bool> deleted{false};
  std::thread waker([&] {
    while (!deleted) {
      exec_message_wake(task_no);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  exec_task_delete(task_no);
  deleted = true;
  waker.join();
  exec_message_setup(task_no, FALSE);
  exec_task_unassign(task_no);
}

// The debug name of a task's thread.
inline std::string task_name(TASKHDL task_no) {
  char name[201];
  EtsGetDebugName_ex(tcb[task_no].handle, name, sizeof name);
  return name;
}

}  // namespace exectest
