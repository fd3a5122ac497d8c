// Shell commands: the command's status comes back as system() gives it, and while a
// command runs the unit's signals act as ever (a Ctrl+C during a start-up "stty" stops
// the unit; system() ignored it in the whole process).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "platform/shell.h"

namespace QMX_UNITY_ID {

namespace {

TEST(PlatformShell, TheCommandsStatusComesBackAsSystemGivesIt) {
  struct Case {
    const char* command;
    int exit_code;
  };
  const Case cases[] = {{"true", 0}, {"exit 3", 3}, {"test -d /", 0}, {"false", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const int status = platform_shell(c.command);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
  }
  EXPECT_EQ(platform_shell(nullptr), -1);
}

TEST(PlatformShell, ASigintWhileACommandRunsStopsTheProcessAsEver) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGINT, SIG_DFL);
    platform_shell("sleep 5");
    _exit(0);  // reached only when the signal was lost
  }
  // The child is inside its command by then (the shell started, sleeping).
  usleep(300 * 1000);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(child, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
  ASSERT_TRUE(WIFSIGNALED(status)) << "the process ran on through its command: status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_LT(ms, 3000) << "the process ended only with its command";
}

}  // namespace

}  // namespace QMX_UNITY_ID
