// Start-up order and the device supervisor, run in child processes on a temporary
// root folder (the start-up steps change process-wide state).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "comm/serial/comasync.h"
#include "exec/exec.h"
#include "include/qmx_exit.h"
#include "platform/keyboard.h"
#include "system/option_globals.h"
#include "platform/paths.h"
#include "router/router.h"
#include "startup.h"
#include "startup_hooks.h"
#include "supervisor.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::run_in_child;
using qmxtest::TempDir;

void no_op() {}

// Prepares a unit root folder with the fixed directories and returns it.
void make_root(const TempDir& dir) {
  ASSERT_EQ(0, system(("mkdir -p " + dir.path() + "/root/QMXSYS " + dir.path() + "/home/QMXLOG").c_str()));
}

// Runs start-up inside the child on the given root, without real-time scheduling or
// memory locking.
int no_shell(const char*) { return 0; }

int child_startup(const std::string& root) {
  setenv("QMX_ROOT", root.c_str(), 1);
  // The keyboard reader must not set up or read the test runner's terminal.
  kbd_system.shell = no_shell;
  int null_fd = open("/dev/null", O_RDONLY);
  dup2(null_fd, STDIN_FILENO);
  close(null_fd);
  startup_process_ops = STARTUP_PROCESS_OPS{.set_realtime = no_op, .lock_memory = no_op};
  // This machine has no serial card.
  serial_enable = FALSE;
  // A network of its own: start-up opens fixed ports (HTTP on 80, the consoles), which
  // must not be taken on the host nor collide with tests run at the same time.
  if (unshare(CLONE_NEWNET) != 0) _exit(126);
  char prog[] = "qmx";
  char* argv[] = {prog, nullptr};
  return startup_run(1, argv);
}

DWORD task_prints(void*) {
  printf("\nDEFERRED TASK RAN");
  fflush(stdout);
  return 0;
}

// Requests a task from the main thread during start-up (step 15): it may only run
// once start-up releases the queued tasks.
void request_task() {
  TASKHDL t = exec_task_assign();
  exec_task_create(t, task_prints, 0, 1, 0, 0, __FILE__, __LINE__);
}

BOOL fail() { return FALSE; }

DWORD task_reports_default_router(void*) {
  MEMIDX index = 0xFFFF;
  const BOOL found = find_router_index("_PREDEF", &index);
  printf("\nPREDEF found=%u model=%u virtual=%u", found, router_model(index), router_is_virtual(index));
  fflush(stdout);
  return 0;
}

void request_default_router_report() {
  TASKHDL t = exec_task_assign();
  exec_task_create(t, task_reports_default_router, 0, 1, 0, 0, __FILE__, __LINE__);
}

TEST(Startup, FailedStepStopsBeforeQueuedTasksRun) {
  TempDir dir;
  make_root(dir);
  auto r = run_in_child([&] {
    startup_hooks.cfg_init = request_task;
    startup_hooks.variable_init = fail;
    int status = child_startup(dir.path());
    usleep(200 * 1000);
    fflush(stdout);
    _exit(status);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(QMX_EXIT_STARTUP, r.status);
  EXPECT_NE(std::string::npos, r.output.find("Test failure at ")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("startup.cpp-")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("DEFERRED TASK RAN")) << r.output;
}

// A whole start in a child whose configuration step requests a task (run once the
// queued tasks are released).
qmxtest::ChildResult start_with_task(const TempDir& dir, void (*request)()) {
  return run_in_child([&] {
    startup_hooks.cfg_init = request;
    int status = child_startup(dir.path());
    usleep(300 * 1000);
    fflush(stdout);
    _exit(status);
  });
}

TEST(Startup, CompleteStartReleasesQueuedTasks) {
  TempDir dir;
  make_root(dir);
  auto r = start_with_task(dir, request_task);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(QMX_EXIT_OK, r.status) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("Test failure at")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("DEFERRED TASK RAN")) << r.output;
}

TEST(Startup, DefaultRouterIsThereAfterStart) {
  TempDir dir;
  make_root(dir);
  auto r = start_with_task(dir, request_default_router_report);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(QMX_EXIT_OK, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("PREDEF found=1 model=90 virtual=1")) << r.output;
}

std::atomic<int> g_destroyed{0};
WORD port_of(WORD router) { return static_cast<WORD>(router + 100); }
BOOL record_remove(SDVIDX sdv, DEVIDX router, WORD port, WORD type, const char*, int) {
  printf("\nREMOVE sdv=%X router=%u port=%d type=%d", static_cast<unsigned>(sdv), static_cast<unsigned>(router), port,
         type);
  return TRUE;
}
void record_destroy(WORD router) {
  printf("\nDESTROY %d", router);
  fflush(stdout);
  if (++g_destroyed == 2) _exit(0);
}

TEST(Supervisor, TwoShutdownRequestsSentTogetherAreBothCarriedOut) {
  TempDir dir;
  make_root(dir);
  auto r = run_in_child([&] {
    alarm(20);
    if (child_startup(dir.path()) != 0) _exit(9);
    startup_hooks.get_device_physical_port = port_of;
    startup_hooks.comm_device_remove = record_remove;
    startup_hooks.router_destroy = record_destroy;
    device_supervisor_shutdown_request(5, 40);
    device_supervisor_shutdown_request(6, 41);
    device_supervisor();
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.output.find("Fatal port error: device removed from port 105")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("REMOVE sdv=FFFFFFFF router=5 port=105 type=40")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("REMOVE sdv=FFFFFFFF router=6 port=106 type=41")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("DESTROY 5")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("DESTROY 6")) << r.output;
}

void touch_later(const std::string& path, int delay_ms) {
  std::thread([path, delay_ms] {
    usleep(static_cast<useconds_t>(delay_ms) * 1000);
    std::ofstream(path, std::ios::app) << "changed\n";
    struct timeval tv[2];
    gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec += 10;
    tv[1] = tv[0];
    utimes(path.c_str(), tv);
  }).detach();
}

void gndf_reread() {
  printf("\nGNDF RE-READ");
  fflush(stdout);
  _exit(0);
}

void fast_supervisor() {
  supervisor_timing.pend_ms = 20;
  supervisor_timing.sample_ms = 50;
  supervisor_timing.reboot_ms = 100;
}

// Watched files, as a table: which change acts under which auto-reboot setting.
struct WatchCase {
  const char* name;
  const char* file;
  BOOL autoreboot;
  bool expect_change_line;
  int expect_status;  // 0: ended by the action; 7: still running at the deadline
  const char* expect_text;
};

const WatchCase kWatchCases[] = {
    {"gndf_autoreboot_off", "GNDF.TXT", FALSE, true, 0, "GNDF RE-READ"},
    {"gndf_autoreboot_on", "GNDF.TXT", TRUE, true, 0, "GNDF RE-READ"},
    {"qmxarg_autoreboot_off", "QMXARG.TXT", FALSE, false, 7, nullptr},
    {"qmxarg_autoreboot_on", "QMXARG.TXT", TRUE, true, 0, nullptr},
    {"uippst_only_reported", "UIPPST.TXT", FALSE, true, 7, nullptr},
};

class SupervisorWatch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(SupervisorWatch, ActsOnChange) {
  const WatchCase& c = GetParam();
  TempDir dir;
  make_root(dir);
  std::string file = dir.path() + "/root/QMXSYS/" + c.file;
  std::ofstream(file) << "initial\n";
  auto r = run_in_child([&] {
    alarm(20);
    if (child_startup(dir.path()) != 0) _exit(9);
    autoreboot_enable = c.autoreboot;
    startup_hooks.ndfhdl_execute = gndf_reread;
    fast_supervisor();
    touch_later(file, 300);
    // The end of the watch when nothing acts (status 7). A case whose change acts ends by
    // it, and may take longer to on a loaded machine: its watch runs up to 15 s.
    const useconds_t watch_us = c.expect_status == 7 ? 5000 * 1000 : 15000 * 1000;
    std::thread([watch_us] {
      usleep(watch_us);
      fflush(stdout);
      _exit(7);
    }).detach();
    device_supervisor();
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(c.expect_status, r.status) << r.output;
  std::string line = std::string("File ") + c.file + " change detected";
  EXPECT_EQ(c.expect_change_line, r.output.find(line) != std::string::npos) << r.output;
  if (c.expect_text) {
    EXPECT_NE(std::string::npos, r.output.find(c.expect_text)) << r.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SupervisorWatch, ::testing::ValuesIn(kWatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Device creations push the context dump back until the period has passed after the
// last of them; it is written once. The input/output name dump is written once too.
TEST(Supervisor, ContextDumpFollowsTheLastDeviceCreationAndIsWrittenOnce) {
  TempDir dir;
  make_root(dir);
  auto r = run_in_child([&] {
    alarm(20);
    if (child_startup(dir.path()) != 0) _exit(9);
    system_context_dump = TRUE;
    fast_supervisor();
    supervisor_timing.context_dump_ms = 300;
    supervisor_timing.io_dump_ms = 200;
    std::thread([] {
      for (int i = 0; i < 6; i++) {
        printf("\nEVENT %d", i);
        fflush(stdout);
        device_supervisor_device_create_event();
        usleep(100 * 1000);
      }
      usleep(1500 * 1000);
      printf("\nEND");
      fflush(stdout);
      _exit(0);
    }).detach();
    device_supervisor();
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(0, r.status) << r.output;
  const std::string out = qmxtest::console_text(r.output);
  EXPECT_EQ(1u, count_of(out, "dumping tally program context")) << out;
  EXPECT_GT(out.find("dumping tally program context"), out.find("EVENT 5")) << out;
  EXPECT_EQ(1u, count_of(out, "scheduled io dump in progress")) << out;
  EXPECT_EQ(1u, count_of(out, "scheduled io dump done")) << out;
}

}  // namespace

}  // namespace QMX_UNITY_ID
