// The router area as start-up wires it: a fatal port error sent to the device
// supervisor destroys the router through the start-up table's router row.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "comm/serial/comasync.h"
#include "platform/keyboard.h"
#include "router/router.h"
#include "startup.h"
#include "supervisor.h"
#include "support/child_process.h"
#include "system/option_globals.h"

namespace QMX_UNITY_ID {

namespace {

int no_shell(const char*) { return 0; }
void no_op() {}

TEST(RouterWiring, DeviceShutdownDestroysTheRouter) {
  qmxtest::TempDir dir;
  ASSERT_EQ(0, system(("mkdir -p " + dir.path() + "/root/QMXSYS " + dir.path() + "/home/QMXLOG").c_str()));
  auto r = qmxtest::run_in_child([&] {
    alarm(20);
    setenv("QMX_ROOT", dir.path().c_str(), 1);
    kbd_system.shell = no_shell;
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    close(null_fd);
    startup_process_ops = STARTUP_PROCESS_OPS{.set_realtime = no_op, .lock_memory = no_op};
    serial_enable = FALSE;  // this machine has no serial card
    // Fixed ports (HTTP on 80, the consoles) in a network of the child's own.
    if (unshare(CLONE_NEWNET) != 0) _exit(126);
    char prog[] = "qmx";
    char* argv[] = {prog, nullptr};
    if (startup_run(1, argv) != 0) _exit(9);
    MEMIDX router = 0xFFFF;
    if (get_router_index("SHUT", &router) != RETVAL_CREATED) _exit(8);
    printf("\nROUTER MADE %d", router);
    fflush(stdout);
    device_supervisor_shutdown_request(router, 0);
    // The supervisor runs on this thread; a watcher ends the child once it is done.
    std::thread([] {
      for (int i = 0; i < 1000; ++i) {
        MEMIDX gone = 0xFFFF;
        if (!find_router_index("SHUT", &gone)) {
          printf("\nROUTER GONE");
          fflush(stdout);
          _exit(0);
        }
        usleep(10 * 1000);
      }
      _exit(7);
    }).detach();
    device_supervisor();
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(0, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("ROUTER MADE")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Fatal port error: device removed from port 14")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Router destroy index")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("ROUTER GONE")) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
