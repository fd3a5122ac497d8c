// Test support for the serial ports: every device path of the unit's serial table,
// under a temporary root folder, linked to a pty slave the test plays the device
// behind on the master; the executive set up once so the ports get callback tasks;
// recording handlers; and the serial settings put back after each test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/serial/comasync.h"
#include "comm/serial/serdev.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "support/debug_capture.h"
#include "support/unit_root.h"
#include "system/option_globals.h"

namespace serialtest {

using Clock = std::chrono::steady_clock;

// Polls `pred` every millisecond for at most `ms`; true when it came true.
inline bool wait_until(const std::function<bool()>& pred, long ms = 5000) {
  const auto start = Clock::now();
  while (!pred()) {
    if (std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() > ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The executive's task table, set up once per test program. A program whose own
// environment has already started the executive keeps it as it is: set up again, the
// table would give the numbers of tasks still running (output control's start-up task
// lives a minute) to new ones, and such a task ending itself would then close the
// handle of the thread that took its number.
inline void exec_ready() {
  static bool done = false;
  if (done || exec_task_create_state == ETC_DONE) {
    done = true;
    return;
  }
  exec_init1();
  exec_init2();
  exec_task_thread_execute();
  done = true;
}

// One pty per logical port; the slave is linked at the port's device path under root.
class PtySet {
 public:
  explicit PtySet(const std::string& root) : root_(root) {
    mkdir((root + "/dev").c_str(), 0755);
    for (WORD port = 0; port < ASYNC_PORT_COUNT; ++port) plug(port);
  }
  ~PtySet() {
    for (int fd : master_)
      if (fd >= 0) close(fd);
    for (int fd : hold_)
      if (fd >= 0) close(fd);
  }
  PtySet(const PtySet&) = delete;
  PtySet& operator=(const PtySet&) = delete;

  int master(WORD port) const { return master_[port]; }
  bool ok() const {
    for (WORD p = 0; p < ASYNC_PORT_COUNT; ++p)
      if (master_[p] < 0 || hold_[p] < 0) return false;
    return true;
  }
  // Writes bytes to the device's side of the line.
  void send(WORD port, const std::string& bytes) const {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(master_[port], bytes.data(), bytes.size()));
  }
  // Reads what the unit sent until `count` bytes arrived or `ms` passed.
  std::string receive(WORD port, size_t count, int ms = 3000) const {
    std::string out;
    const auto start = Clock::now();
    while (out.size() < count) {
      const long left =
          ms - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      if (left <= 0) break;
      pollfd p = {master_[port], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[512];
      const ssize_t n = read(master_[port], buf, std::min(sizeof buf, count - out.size()));
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // Whatever the unit sent within `ms`.
  std::string drain(WORD port, int ms = 50) const { return receive(port, 1 << 16, ms); }

  // The device of `port` goes away: its master (and the slave held here) closed, which
  // hangs up the unit's open end for good, and its path left pointing at nothing, so that
  // a reopen never reaches a pty that another test was given the number of.
  void hang_up(WORD port) {
    for (int* fd : {&master_[port], &hold_[port]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    relink(port, root_ + "/gone");
  }
  // The device of `port` comes back: a new pty at its path. False when none could be had.
  bool plug(WORD port) {
    const int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
      if (m >= 0) close(m);
      return false;
    }
    master_[port] = m;
    if (!relink(port, ptsname(m))) return false;
    // The slave is held open here too, so the master never sees a hang-up while the
    // unit reopens its device.
    hold_[port] = open(ptsname(m), O_RDWR | O_NOCTTY);
    return hold_[port] >= 0;
  }

 private:
  bool relink(WORD port, const std::string& target) const {
    const std::string link = root_ + port_name[port];
    unlink(link.c_str());
    return symlink(target.c_str(), link.c_str()) == 0;
  }

  std::string root_;
  std::array<int, ASYNC_PORT_COUNT> master_{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  std::array<int, ASYNC_PORT_COUNT> hold_{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// Events a handler saw, in order.
struct EventLog {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<WORD, int>> events;  // event, byte read (-1 none)

  void add(WORD event, int byte) {
    std::lock_guard<std::mutex> hold(m);
    events.emplace_back(event, byte);
    cv.notify_all();
  }
  std::vector<std::pair<WORD, int>> copy() {
    std::lock_guard<std::mutex> hold(m);
    return events;
  }
  size_t count_of(WORD event) {
    std::lock_guard<std::mutex> hold(m);
    size_t n = 0;
    for (const auto& e : events)
      if (e.first == event) ++n;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(m);
    events.clear();
  }
};
inline EventLog g_events;

// Reads one byte on event 2 and records every event.
inline void reading_handler(WORD port, WORD event, void*) {
  int byte = -1;
  if (event == AE_RECEIVE) {
    BYTE b = 0;
    if (AsyncReceiveChar(port, &b) == 0) byte = b;
  }
  g_events.add(event, byte);
}

// The unit's serial start on a root whose 13 device paths are ptys: serial on, the
// fatal switch off, the device operations the system's; all put back afterwards.
class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exec_ready();
    saved_root_ = qmx_root_get();
    qmx_root_set(dir_.path().c_str());
    ASSERT_TRUE(qmxtest::make_unit_folders(dir_.path()));
    ptys_ = std::make_unique<PtySet>(dir_.path());
    ASSERT_TRUE(ptys_->ok());
    saved_enable_ = serial_enable;
    saved_blocking_ = serial_blocking_enable;
    saved_fatal_ = error_fatal;
    saved_stamp_ = dbg_printf_timestamp;
    serial_enable = TRUE;
    serial_blocking_enable = TRUE;
    error_fatal = FALSE;
    dbg_printf_timestamp = FALSE;
    serial_device_ops = serial_device_ops_system;
    g_events.clear();
    comm_async_init();
  }
  void TearDown() override {
    comm_async_uninit();
    serial_device_ops = serial_device_ops_system;
    serial_enable = saved_enable_;
    serial_blocking_enable = saved_blocking_;
    error_fatal = saved_fatal_;
    dbg_printf_timestamp = saved_stamp_;
    ptys_.reset();
    qmx_root_set(saved_root_.c_str());
  }

  const PtySet& pty() const { return *ptys_; }

  qmxtest::TempDir dir_;
  std::unique_ptr<PtySet> ptys_;
  std::string saved_root_;
  BOOL saved_enable_ = TRUE;
  BOOL saved_blocking_ = TRUE;
  BOOL saved_fatal_ = TRUE;
  BOOL saved_stamp_ = TRUE;
};

template <class Body>
std::string captured(const Body& body) {
  std::string out = qmxtest::captured_stdout(body);
  std::erase(out, '\r');
  return out;
}

// The line settings the unit last applied to a device (a pty keeps only part of
// them: it forces 8 data bits and no parity), and how often it applied any.
struct AppliedSettings {
  std::mutex m;
  std::map<int, termios> by_fd;
  int calls = 0;
};
inline AppliedSettings g_applied;

inline int recording_tcsetattr(int fd, int action, const termios* t) {
  {
    std::lock_guard<std::mutex> hold(g_applied.m);
    g_applied.by_fd[fd] = *t;
    ++g_applied.calls;
  }
  return tcsetattr(fd, action, t);
}

inline void record_applied_settings() {
  std::lock_guard<std::mutex> hold(g_applied.m);
  g_applied.by_fd.clear();
  g_applied.calls = 0;
  serial_device_ops.tcsetattr = recording_tcsetattr;
}

inline termios applied_settings(WORD port) {
  std::lock_guard<std::mutex> hold(g_applied.m);
  return g_applied.by_fd[comasync_port_fd(port)];
}

// The settings last applied to a device as a line format, "38400/8/e/2": speed (both
// directions; "?" for a speed not listed here or directions that differ), data bits,
// parity (n, e, o) and stop bits.
inline std::string applied_line(WORD port) {
  const termios t = applied_settings(port);
  static const std::pair<speed_t, const char*> speeds[] = {
      {B1200, "1200"}, {B2400, "2400"}, {B4800, "4800"}, {B9600, "9600"}, {B19200, "19200"},
      {B38400, "38400"}, {B57600, "57600"}, {B115200, "115200"}};
  std::string speed = "?";
  for (const auto& [code, text] : speeds)
    if (cfgetospeed(&t) == code && cfgetispeed(&t) == code) speed = text;
  const tcflag_t size = t.c_cflag & CSIZE;
  const char data = size == CS5 ? '5' : size == CS6 ? '6' : size == CS7 ? '7' : '8';
  const char parity = !(t.c_cflag & PARENB) ? 'n' : (t.c_cflag & PARODD) ? 'o' : 'e';
  const char stop = (t.c_cflag & CSTOPB) ? '2' : '1';
  return speed + '/' + data + '/' + parity + '/' + stop;
}

inline int applied_calls() {
  std::lock_guard<std::mutex> hold(g_applied.m);
  return g_applied.calls;
}

// The slave's line settings as the unit left them.
inline termios slave_settings(WORD port) {
  termios t{};
  tcgetattr(comasync_port_fd(port), &t);
  return t;
}

}  // namespace serialtest
