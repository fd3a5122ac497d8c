// The real program as a user runs it: a unit's root folder in a temporary folder, the
// `qmx` binary started on it inside the calling process's network namespace, its console
// over TCP on port 10015, and the checks a scenario makes on what it printed and wrote.
// Nothing here includes the program's headers: the suite sees the unit only from outside.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "support/child_process.h"

namespace e2e {

using Clock = std::chrono::steady_clock;

inline long ms_since(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Polls `done` every 20 ms until it holds or `ms` passed.
inline bool wait_for(const std::function<bool()>& done, long ms) {
  const auto start = Clock::now();
  for (;;) {
    if (done()) return true;
    if (ms_since(start) >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The index of the first datagram at or after `from` a display (FakeUdpDisplay or
// alike: datagrams() with their bytes) received for which `stop(bytes)` holds; -1 when
// none arrives within `ms`.
template <typename Display, typename Stop>
long first_datagram(Display& display, size_t from, Stop stop, long ms) {
  long found = -1;
  wait_for([&] {
    const auto all = display.datagrams();
    for (size_t i = from; i < all.size(); ++i)
      if (stop(all[i].bytes)) {
        found = static_cast<long>(i);
        return true;
      }
    return false;
  }, ms);
  return found;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool sh(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The calling process (a forked child) enters a network namespace of its own: loopback
// up, the veth pair eth0/eth1 up, eth1 (the unit's NET1) at 127.0.0.2/32, so the unit
// has an interface with an address and every peer of the scenario is on loopback.
inline bool enter_unit_namespace() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  return sh("ip link set lo up") && sh("ip link add eth1 type veth peer name eth0") &&
         sh("ip addr add 127.0.0.2/32 dev eth1") && sh("ip link set eth1 up") && sh("ip link set eth0 up");
}

// Runs `body` in a child in its own network namespace; the child's exit status is its
// GoogleTest failure state, its output comes back in the result.
template <typename Body>
qmxtest::ChildResult in_own_namespace(Body body) {
  return qmxtest::run_in_child([&] {
    if (!enter_unit_namespace()) {
      printf("\nnetwork namespace not made\n");
      fflush(stdout);
      _exit(90);
    }
    body();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
}

// The log's text with the one software report every start makes left out: the
// platform has no integrated FTP server, and its start call reports so.
inline std::string without_start_reports(std::string log) {
  const std::string known = "SOFTWARE: FtpStartServer";
  for (size_t at; (at = log.find(known)) != std::string::npos;) log.erase(at, known.size());
  return log;
}

// The unit's root folder and the program started on it.
class Unit {
 public:
  // Fixed options every scenario runs with; `extra` lines are appended (a later line
  // overrides an earlier one).
  explicit Unit(std::string extra = "") : extra_(std::move(extra)) {
    root_ = dir_.path();
    for (const char* d : {"/home", "/home/QMXLOG", "/home/UNIT1", "/root", "/root/QMXSYS", "/cfg", "/dev"})
      mkdir((root_ + d).c_str(), 0755);
    std::ofstream(root_ + "/home/QMXROOT.TXT") << "UNIT1\n";
    log_ = root_ + "/program.log";
  }
  ~Unit() { kill_hard(); }
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  const std::string& root() const { return root_; }
  // The program's process id (-1 when it is not running).
  pid_t pid() const { return pid_; }
  // The configuration folder: the record files.
  std::string config_dir() const { return root_ + "/home/UNIT1"; }
  std::string record_file(const std::string& type) const { return config_dir() + "/" + type + ".CFG"; }
  std::string log() const { return read_file(log_); }
  void options(const std::string& extra) { extra_ = extra; }
  // Installs the web console into the system folder as every install does
  // (scripts/install-webconsole: the files webconsole/install.list names, taken from
  // `source`, by default webconsole/ of this tree, and the files this build writes). The
  // page then opens its websocket at the port the unit's main page hands it. TRUE when
  // the install succeeded; what it said otherwise is in install_complaint().
  bool install_web_console(const std::string& source = QMX_E2E_REPO_DIR "/webconsole") const {
    const std::string command = std::string("bash '") + QMX_E2E_REPO_DIR + "/scripts/install-webconsole' --source '" +
                                source + "' '" + root_ + "/root/QMXSYS' '" + QMX_E2E_BUILD_DIR + "' 2>'" + root_ +
                                "/install.err'";
    return system(command.c_str()) == 0;
  }
  std::string install_complaint() const { return read_file(root_ + "/install.err"); }
  // Links the serial device `device` under the root's dev/ (where the program opens it)
  // to `path`, the pty of whatever plays the device.
  bool link_device(const std::string& device, const std::string& path) const {
    return symlink(path.c_str(), (root_ + "/dev/" + device).c_str()) == 0;
  }

  // Starts the program. The unit's interface number 1 is given by its identity file
  // "QMX.ID", written before the first start as the program writes it (so the start
  // needs no reboot to take its number).
  bool start() {
    write_identity();
    write_options();
    loads_before_ = count_of(log(), kLoadDone);
    pid_ = spawn();
    return pid_ > 0;
  }
  // TRUE once the stored configuration of this start has been loaded.
  bool loaded(long ms = 60000) {
    return wait_for([&] { return count_of(log(), kLoadDone) > loads_before_ || !running(); }, ms) && running();
  }
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }
  void kill_hard() {
    if (pid_ <= 0) return;
    keep_stack_table();
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The log's last `n` characters, for failure messages.
  std::string log_tail(size_t n = 6000) const {
    const std::string all = log();
    return all.size() > n ? all.substr(all.size() - n) : all;
  }
  // TRUE when the record file of `type` holds `needle` within `ms`.
  bool file_holds(const std::string& type, const std::string& needle, long ms) const {
    return wait_for([&] { return read_file(record_file(type)).find(needle) != std::string::npos; }, ms);
  }
  bool file_lacks(const std::string& type, const std::string& needle, long ms) const {
    return wait_for([&] { return read_file(record_file(type)).find(needle) == std::string::npos; }, ms);
  }

 private:
  static constexpr const char* kLoadDone = "Configuration file load done";

  // The identity record "ID1" in the system folder: the 16-byte file header ("KMAI",
  // version 1, one record used, its CRC) and the record (used, next and previous none,
  // length 3, text CRC, record CRC) with its text.
  void write_identity() const {
    static const unsigned char kId1[31] = {0x4b, 0x4d, 0x41, 0x49, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01,
                                           0x00, 0x00, 0x00, 0x21, 0x4a, 0x01, 0x00, 0xff, 0xff, 0xff, 0xff,
                                           0x03, 0x00, 0x23, 0x02, 0x89, 0x60, 0x49, 0x44, 0x31};
    const std::string path = root_ + "/root/QMXSYS/QMX.ID";
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kId1), sizeof kId1);
  }
  void write_options() {
    std::ofstream(root_ + "/root/QMXSYS/QMXARG.TXT") << "autoreboot=off\nfatal_error=on\nstdmsg=on\nwebserver=off\n"
                                                        "bootctrl_time=disable\nserial_enable=off\nconsole2_enable=on\n"
                                                     << extra_ << (stack_dir() ? "\nstack_watch=on\n" : "");
  }
  // QMX_E2E_STACK_DIR=<folder> runs every unit with the stack watch on and keeps each
  // unit's last stack table there (the measurement behind the threads' stack floor).
  static const char* stack_dir() {
    const char* dir = getenv("QMX_E2E_STACK_DIR");
    return dir && dir[0] ? dir : nullptr;
  }
  void keep_stack_table() const {
    if (!stack_dir()) return;
    // The watch rewrites its table once a second when a peak grew: let the last one in.
    usleep(1500 * 1000);
    const std::string table = read_file(root_ + "/home/QMXLOG/stackuse.txt");
    if (table.empty()) return;
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "unit";
    std::ofstream(std::string(stack_dir()) + "/" + name + "-" + std::to_string(pid_) + ".txt") << table;
  }
  pid_t spawn() {
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      const int in = open("/dev/null", O_RDONLY);
      dup2(in, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      setenv("QMX_ROOT", root_.c_str(), 1);
      // QMX_E2E_BINARY runs the suite on another build of the program (an older one,
      // to see which scenarios it fails); by default the build of this tree.
      const char* binary = getenv("QMX_E2E_BINARY");
      if (binary == nullptr || binary[0] == '\0') binary = QMX_BINARY;
      execl(binary, binary, static_cast<char*>(nullptr));
      dprintf(STDERR_FILENO, "cannot run %s: %s\n", binary, strerror(errno));
      _exit(127);
    }
    return pid;
  }

  qmxtest::TempDir dir_;
  std::string root_;
  std::string log_;
  std::string extra_;
  size_t loads_before_ = 0;
  pid_t pid_ = -1;
};

// A configuration console on the unit's port 10015: messages out (ETX appended), and
// everything the unit sends back kept in order.
class Console {
 public:
  Console() = default;
  ~Console() { close_link(); }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Connects (retrying every `retry_ms` for up to `ms` while the unit starts) and
  // announces itself as an active console. The unit closes a console that stays silent
  // for 10 s and reports only to one heard from within 4 s, so the link repeats
  // "ZCONSOL1" from its own thread, as the configuration console program does: every
  // second by the clock, so that on a starved machine late wake-ups neither add up nor
  // let the unit's 4 s run out between two of them. A short `retry_ms`
  // connects the moment the unit listens, so the first messages meet the unit while it
  // still loads its stored configuration.
  bool connect(long ms = 60000, long retry_ms = 100) {
    close_link();
    stop_ = false;
    closed_by_unit_ = false;
    if (!open_link(ms, retry_ms)) return false;
    keep_alive_ = std::thread([this] {
      auto next = Clock::now();
      while (!stop_) {
        next += std::chrono::milliseconds(1000);
        while (!stop_ && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!stop_ && keep_alive_on_) send_message("ZCONSOL1");
        if (Clock::now() > next + std::chrono::milliseconds(1000)) next = Clock::now();  // no burst after a stall
      }
    });
    return true;
  }
  // Holds the keep-alive back (a test sending a frame in pieces, or one without its ETX,
  // must not have "ZCONSOL1" put into it) or lets it go on.
  void keep_alive(bool on) { keep_alive_on_ = on; }

 private:
  bool open_link(long ms, long retry_ms) {
    const auto start = Clock::now();
    while (ms_since(start) < ms) {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(10015);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return send_message("ZCONSOL1");
      close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(retry_ms));
    }
    return false;
  }

 public:
  // Stops the keep-alive and closes the link.
  void close_link() {
    stop_ = true;
    if (keep_alive_.joinable()) keep_alive_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // One message: its mnemonic and content as given, then ETX.
  bool send_message(const std::string& message) { return send_raw(message + '\x03'); }
  // Bytes as they are; whole, in one piece with respect to the keep-alive.
  bool send_raw(const std::string& bytes) {
    std::lock_guard<std::mutex> g(send_lock_);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Everything received so far (reads what is waiting first).
  const std::string& received() {
    drain(0);
    return got_;
  }
  // TRUE when `needle` arrives (counted from the start of the link) within `ms`.
  bool receives(const std::string& needle, long ms = 20000) {
    const auto start = Clock::now();
    for (;;) {
      if (got_.find(needle) != std::string::npos) return true;
      if (ms_since(start) >= ms) return false;
      drain(50);
    }
  }
  // TRUE once the unit has closed the link.
  bool closed_by_unit() {
    drain(0);
    return closed_by_unit_;
  }
  // The number of times `needle` has arrived.
  size_t count(const std::string& needle) { return count_of(received(), needle); }

 private:
  void drain(int wait_ms) {
    if (fd_ < 0 || closed_by_unit_) return;
    pollfd p = {fd_, POLLIN, 0};
    while (poll(&p, 1, wait_ms) == 1) {
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_by_unit_ = true;
        return;
      }
      got_.append(buf, static_cast<size_t>(n));
      wait_ms = 0;
    }
  }

  int fd_ = -1;
  bool closed_by_unit_ = false;
  std::string got_;
  std::mutex send_lock_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> keep_alive_on_{true};
  std::thread keep_alive_;
};

// The start-up of a scenario: the program started on `unit`'s root, `console` connected
// (it retries while the program starts, so it meets the unit as it loads) and the stored
// configuration loaded. On a failure, the step that failed and the log's tail.
inline ::testing::AssertionResult start_and_connect(Unit& unit, Console& console) {
  if (!unit.start()) return ::testing::AssertionFailure() << "the program did not start";
  if (!console.connect()) return ::testing::AssertionFailure() << "no console link\n" << unit.log_tail();
  if (!unit.loaded()) return ::testing::AssertionFailure() << "stored configuration not loaded\n" << unit.log_tail();
  return ::testing::AssertionSuccess();
}

}  // namespace e2e
