// The real program, started on a temporary root folder: command-line options, the
// option file and the supervisor loop, asserted from what it prints.
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::TempDir;

struct RunResult {
  bool still_running = false;  // alive at the end of the observation period
  int status = -1;             // exit status when it ended by itself
  std::string output;
};

// Starts the program with the given arguments on `root`, lets it run for `ms`
// milliseconds (or until it ends, or until it has printed `until` when that is given)
// and stops it.
RunResult run_program(const std::string& root, const std::vector<std::string>& args, int ms,
                      const std::function<bool(const std::string& output)>& done) {
  RunResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    close(null_fd);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    setenv("QMX_ROOT", root.c_str(), 1);
    // A network of its own: the program listens on fixed ports (HTTP on 80), which
    // must not be taken on the host nor collide between programs run at once.
    if (unshare(CLONE_NEWNET) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QMX_BINARY));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QMX_BINARY, argv.data());
    _exit(127);
  }
  close(fds[1]);
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  int st = 0;
  char buf[4096];
  ssize_t n;
  for (int waited = 0; waited < ms; waited += 50) {
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
    if (waitpid(pid, &st, WNOHANG) == pid) {
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (done && done(r.output)) break;
    poll(nullptr, 0, 50);
  }
  if (r.status == -1) {
    r.still_running = true;
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) & ~O_NONBLOCK);
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  r.output = qmxtest::console_text(r.output);
  return r;
}
RunResult run_program(const std::string& root, const std::vector<std::string>& args, int ms,
                      const std::string& until = "") {
  if (until.empty()) return run_program(root, args, ms, std::function<bool(const std::string&)>());
  return run_program(root, args, ms, [&until](const std::string& output) { return output.find(until) != std::string::npos; });
}

void make_root(const TempDir& dir, const std::string& option_file) {
  ASSERT_EQ(0, system(("mkdir -p " + dir.path() + "/root/QMXSYS " + dir.path() + "/home/QMXLOG").c_str()));
  // This machine has no serial card: every test unit runs with its serial ports off.
  std::ofstream(dir.path() + "/root/QMXSYS/QMXARG.TXT") << "serial_enable=off\n" << option_file;
}

TEST(Program, StartsAndKeepsRunningInTheSupervisor) {
  TempDir dir;
  make_root(dir, "debug_file=on\n");
  // Runs until its debug file shows the start-up banner (on a busy machine that can take
  // a while), and at least 3 s.
  const std::string debug_path = dir.path() + "/home/QMXLOG/debug.txt";
  const auto read_debug = [&debug_path] {
    std::ifstream debug(debug_path);
    return std::string((std::istreambuf_iterator<char>(debug)), std::istreambuf_iterator<char>());
  };
  const auto started = std::chrono::steady_clock::now();
  RunResult r = run_program(dir.path(), {}, 60000, [&](const std::string&) {
    return std::chrono::steady_clock::now() - started >= std::chrono::seconds(3) &&
           read_debug().find("QMX-4000 V3.1.4.207.5.2k.1") != std::string::npos;
  });
  EXPECT_TRUE(r.still_running) << "status " << r.status << "\n" << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("Test failure at")) << r.output;
  const std::string text = read_debug();
  EXPECT_NE(std::string::npos, text.find("debug file opened (w) from argument file")) << text;
  EXPECT_NE(std::string::npos, text.find("QMX-4000 V3.1.4.207.5.2k.1")) << text;
}

TEST(Program, StartFollowsTheSavedClockSettings) {
  TempDir dir;
  make_root(dir, "");
  // Time sync 2 (follow good time code), date sync 2 (SMPTE), frame advance on: three
  // little-endian 32-bit values.
  const char settings[12] = {2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};
  std::ofstream(dir.path() + "/root/QMXSYS/clock.dat", std::ios::binary).write(settings, sizeof settings);
  const std::string last = "Configured to autodetect external time clock (falls back to internal clock)";
  RunResult r = run_program(dir.path(), {}, 30000, last);
  const size_t advance = r.output.find("Clock frame advance is ON");
  const size_t date = r.output.find("Configured to follow SMPTE date clock");
  const size_t time = r.output.find(last);
  ASSERT_NE(std::string::npos, advance) << r.output;
  ASSERT_NE(std::string::npos, date) << r.output;
  ASSERT_NE(std::string::npos, time) << r.output;
  EXPECT_LT(advance, date);
  EXPECT_LT(date, time);
}

// Option cases: what the command line and the option file set, seen in what the
// program prints. Lines must appear in the given order.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  const char* option_file;
  std::vector<std::string> expect_in_order;
  std::vector<std::string> expect_absent;
};

const OptionCase kOptionCases[] = {
    {"file_wins_over_command_line",
     {"webserver=off"},
     "webserver=on\n",
     {"QMXARG: Webserver disabled", "QMXARG: Webserver enabled"},
     {}},
    {"comment_lines_are_ignored", {}, ";webserver=off\nwebserver=on\n", {"QMXARG: Webserver enabled"},
     {"QMXARG: Webserver disabled"}},
    {"bad_word_keeps_old_value", {"vga_output=sideways"}, "", {"Bad vga_output assignment"}, {}},
    {"over_long_value_is_refused",
     {"webserver=" + std::string(200, 'x')},
     "",
     {"value too long"},
     {"QMXARG: Webserver"}},
    {"command_line_alone_applies", {"webserver=off"}, "", {"QMXARG: Webserver disabled"}, {"Webserver enabled"}},
};

class ProgramOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ProgramOptions, PrintsWhatItSet) {
  const OptionCase& c = GetParam();
  TempDir dir;
  make_root(dir, c.option_file);
  // The program runs until it has printed the last expected line (a loaded machine
  // may take seconds to get there); the options are applied in order, so what must
  // stay absent would have come before it.
  const std::string last = c.expect_in_order.empty() ? std::string() : c.expect_in_order.back();
  RunResult r = run_program(dir.path(), c.args, last.empty() ? 2000 : 30000, last);
  EXPECT_TRUE(r.still_running) << r.output;
  size_t pos = 0;
  for (const auto& text : c.expect_in_order) {
    size_t at = r.output.find(text, pos);
    ASSERT_NE(std::string::npos, at) << "missing (in order): " << text << "\n" << r.output;
    pos = at + text.size();
  }
  for (const auto& text : c.expect_absent) EXPECT_EQ(std::string::npos, r.output.find(text)) << text << "\n" << r.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramOptions, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace QMX_UNITY_ID
