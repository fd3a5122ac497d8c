// The real program with the console over TCP on port 10015, in a network namespace
// of the test's own: a client's SD message is executed, reported back, stored in
// "SD.CFG" once the message stream has paused, and still there, and loaded, after
// kill -9 and a restart.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "comm/tcpip/netns_util.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_options(const std::string& root, const std::string& extra) {
  std::ofstream(root + "/root/QMXSYS/QMXARG.TXT") << "autoreboot=off\nfatal_error=on\nstdmsg=on\nwebserver=off\n"
                                                      "bootctrl_time=disable\nserial_enable=off\nconsole2_enable=on\n"
                                                   << extra;
}

// The program on `root`, its output appended to `log`.
pid_t start_program(const std::string& root, const std::string& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    setenv("QMX_ROOT", root.c_str(), 1);
    execl(QMX_BINARY, QMX_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

bool ended_within(pid_t pid, long ms) {
  const auto start = Clock::now();
  int status = 0;
  while (ms_since(start) < ms) {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void kill_hard(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A connection to the unit's port 10015 once it listens.
int connect_console(long ms) {
  const auto start = Clock::now();
  while (ms_since(start) < ms) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(10015);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return -1;
}

// What arrives on `fd` until it holds `needle` or `ms` passed.
bool receives(int fd, const std::string& needle, long ms) {
  std::string got;
  const auto start = Clock::now();
  while (ms_since(start) < ms) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) != 1) continue;
    char buf[2048];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
    if (got.find(needle) != std::string::npos) return true;
  }
  return false;
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

bool file_holds(const std::string& path, const std::string& needle, long ms) {
  const auto start = Clock::now();
  do {
    if (read_file(path).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (ms_since(start) < ms);
  return false;
}

const std::string kEtx = "\x03";
const std::string kRecord = std::string("SD120011") + '\0' + "100" + "10" + "CAM1" + '\0' + "00";
const std::string kReport = std::string("SR120011") + '\0' + "CAM1" + '\0';

TEST(ConsoleProgram, AnSdMessageOverPort10015IsStoredAndSurvivesAKillAndARestart) {
  qmxtest::TempDir dir;
  const std::string root = dir.path();
  ASSERT_EQ(0, system(("mkdir -p " + root + "/root/QMXSYS " + root + "/home/QMXLOG " + root + "/home/UNIT1").c_str()));
  std::ofstream(root + "/home/QMXROOT.TXT") << "UNIT1\n";
  const std::string log = root + "/program.log";
  const qmxtest::ChildResult r = nstest::in_namespace([&](nstest::ChildChecks& checks) {
    // The first start, given number 1, makes the unit's identity and state files. A unit
    // whose number changes restarts itself; one that is 1 already (the default) runs on,
    // and is stopped once it has loaded its configuration and written its state file.
    write_options(root, "qmx-id=1\n");
    const pid_t first = start_program(root, log);
    const auto first_started = Clock::now();
    bool ended = false;
    while (!(ended = ended_within(first, 100)) && ms_since(first_started) < 60000) {
      struct stat st {};
      if (read_file(log).find("Configuration file load done") != std::string::npos &&
          stat((root + "/root/QMXSYS/QMXSTATE.BIN").c_str(), &st) == 0)
        break;
    }
    if (!ended) kill_hard(first);
    write_options(root, "");

    const pid_t unit = start_program(root, log);
    const int c = connect_console(60000);
    NS_CHECK(checks, c >= 0);
    const std::string sent = "ZCONSOL1" + kEtx + kRecord + kEtx;
    NS_CHECK(checks, send(c, sent.data(), sent.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(sent.size()));
    NS_CHECK(checks, receives(c, kReport, 20000));
    NS_CHECK(checks, file_holds(root + "/home/UNIT1/SD.CFG", "CAM1", 30000));
    close(c);
    kill_hard(unit);

    const std::string loaded = "Configuration file load done";
    const size_t loads = count_of(read_file(log), loaded);
    const pid_t again = start_program(root, log);
    NS_CHECK(checks, read_file(root + "/home/UNIT1/SD.CFG").find("CAM1") != std::string::npos);
    // A client that connects once the stored configuration is loaded is told of it.
    const auto start = Clock::now();
    while (count_of(read_file(log), loaded) == loads && ms_since(start) < 60000)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int c2 = connect_console(60000);
    NS_CHECK(checks, c2 >= 0);
    const std::string active = "ZCONSOL1" + kEtx;
    NS_CHECK(checks, send(c2, active.data(), active.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(active.size()));
    NS_CHECK(checks, receives(c2, kReport, 20000));  // loaded again from the file
    close(c2);
    kill_hard(again);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output << read_file(log).substr(0, 20000);
}

}  // namespace

}  // namespace QMX_UNITY_ID
