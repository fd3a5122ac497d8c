// A port's device that fails: which failures count (a table through the device
// operations), and a pty whose other side closes while a driver keeps sending, then a new
// pty at the device path: one report at the failure, reopens at a bounded rate, one
// report when it is back with the count of failures, and the port working again on the
// same handle with its format.
//
// Regression: a device that hung up was retried at once and reported for every byte, for
// ever (hundreds of thousands of lines a minute).
#include <atomic>
#include <cstdlib>

#include "serial_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::serialtest;

namespace serialtest {
namespace {

using qmxtest::count_of;

// The count of failures the recovery report of `port` names; -1 when there is none.
long failures_reported_back(const std::string& text, WORD port) {
  const std::string head = "Serial port " + std::to_string(port) + " device " + port_name[port] + " back after ";
  const size_t at = text.find(head);
  return at == std::string::npos ? -1 : strtol(text.c_str() + at + head.size(), nullptr, 10);
}

std::string failed_line(WORD port) {
  return "Serial port " + std::to_string(port) + " device " + std::string(port_name[port]) + " failed (";
}

class DeviceFailure : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    saved_retry_ = comasync_retry_ms;
  }
  void TearDown() override {
    comasync_retry_ms = saved_retry_;
    SerialTest::TearDown();
  }
  DWORD saved_retry_ = 1000;
};

// ---- Which failures count ----

std::atomic<int> g_calls{0};
std::atomic<int> g_errno{0};
ssize_t erring_io(int, void*, size_t) {
  ++g_calls;
  errno = g_errno.load();
  return -1;
}
ssize_t erring_write(int fd, const void*, size_t n) { return erring_io(fd, nullptr, n); }
ssize_t nothing_read(int, void*, size_t) {
  ++g_calls;
  return 0;
}

// The cases run on ports 2 to 11, one each.
struct FailureCase {
  const char* name;
  bool write;      // the operation: AsyncSendChar, or AsyncReceiveChar on a pending byte
  int error;       // the errno of the failing call; -1: the read returns 0
  bool fails;      // the device is failed afterwards
};

TEST_F(DeviceFailure, ErrorsOtherThanTryAgainFailTheDeviceOnce) {
  const FailureCase cases[] = {
      {"write EIO", true, EIO, true},
      {"write ENXIO", true, ENXIO, true},
      {"write EINTR", true, EINTR, false},
      {"read ENXIO", false, ENXIO, true},
      {"read ENODEV", false, ENODEV, true},
      // A read that fails on a device still there is the UART driver's line error.
      {"read EIO, device up", false, EIO, false},
      {"read EINTR", false, EINTR, false},
      {"read EAGAIN", false, EAGAIN, false},
      // A read that gets nothing from a device that has not hung up is no end of it.
      {"read 0, device up", false, -1, false},
  };
  WORD port = 2;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(port, 12);
    // Not installed: no callback task takes the pending byte or sees the line first.
    AsyncPortFormat(port, "9600/8/n/1");
    g_calls = 0;
    g_errno = c.error;
    std::string out;
    if (c.write) {
      serial_device_ops.write = erring_write;
      out = captured([port] {
        AsyncSendChar(port, 'a');
        AsyncSendChar(port, 'b');
      });
    } else {
      serial_device_ops.read = c.error < 0 ? nothing_read : erring_io;
      out = captured([this, port] {
        BYTE b = 0;
        pty().send(port, "x");
        EXPECT_EQ(AsyncReceiveChar(port, &b), 4);
        pty().send(port, "y");
        EXPECT_EQ(AsyncReceiveChar(port, &b), 4);
      });
    }
    serial_device_ops = serial_device_ops_system;
    EXPECT_EQ(comasync_device_down(port) != FALSE, c.fails);
    EXPECT_EQ(count_of(out, failed_line(port)), c.fails ? 1u : 0u) << out;
    // A failed device is left alone: the second call does not reach it.
    if (c.fails) EXPECT_EQ(g_calls.load(), 1);
    if (!c.fails) EXPECT_GE(g_calls.load(), 2);
    EXPECT_EQ(out.find("Single char send error1"), std::string::npos) << out;
    ++port;
  }
}

// ---- A pty whose other side closes, then a new one ----

// Sends `g_text` one byte per transmit event, as a display driver does, and starts over
// while g_repeat is set.
std::string g_text;
std::atomic<size_t> g_next{0};
void frame_handler(WORD port, WORD event, void*) {
  if (event != AE_TX_READY) return;
  const size_t n = g_next.load();
  if (n >= g_text.size()) {
    AsyncEnableInterrupt(port, 2, 0);
    return;
  }
  g_next = n + 1;
  AsyncSendChar(port, static_cast<BYTE>(g_text[n]));
}
void send_frame(WORD port) {
  g_next = 1;
  AsyncSendChar(port, static_cast<BYTE>(g_text[0]));
  AsyncEnableInterrupt(port, 2, 2);
}

// The device path opens the test sees: each one's time and whether it opened.
struct Opens {
  std::mutex m;
  std::vector<std::pair<Clock::time_point, bool>> at;
};
Opens g_opens;
int recording_open(const char* path, int flags) {
  const int fd = serial_device_ops_system.open(path, flags);
  std::lock_guard<std::mutex> hold(g_opens.m);
  g_opens.at.emplace_back(Clock::now(), fd >= 0);
  return fd;
}

constexpr WORD kPort = 5;
constexpr WORD kBlockPort = 6;
constexpr DWORD kRetryMs = 100;
constexpr long kGoneMs = 1500;

TEST_F(DeviceFailure, AHungUpDeviceIsReportedOnceRetriedAtABoundedRateAndResumesWhenBack) {
  comasync_retry_ms = kRetryMs;
  g_text = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  ASSERT_TRUE(AsyncInstall(kPort, PS_STD, "38400/8/n/1", frame_handler, nullptr));
  send_frame(kPort);
  ASSERT_EQ(pty().receive(kPort, g_text.size()), g_text);
  const int handle = comasync_port_fd(kPort);
  {
    std::lock_guard<std::mutex> hold(g_opens.m);
    g_opens.at.clear();
  }
  serial_device_ops.open = recording_open;

  // The device goes away while the driver sends a frame every 50 ms.
  const std::string gone = captured([this] {
    ptys_->hang_up(kPort);
    const auto start = Clock::now();
    while (std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() < kGoneMs) {
      send_frame(kPort);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  EXPECT_TRUE(comasync_device_down(kPort));
  EXPECT_EQ(count_of(gone, failed_line(kPort)), 1u) << gone;
  EXPECT_EQ(count_of(gone, "Serial port "), 1u) << gone;
  EXPECT_EQ(gone.find("Single char send error"), std::string::npos) << gone;
  EXPECT_EQ(gone.find("Read single char error"), std::string::npos) << gone;
  std::vector<std::pair<Clock::time_point, bool>> opens;
  {
    std::lock_guard<std::mutex> hold(g_opens.m);
    opens = g_opens.at;
  }
  // Reopened, and at most once per retry period: over 1,500 ms at 100 ms, some 15 tries.
  ASSERT_GE(opens.size(), 3u);
  EXPECT_LE(opens.size(), static_cast<size_t>(kGoneMs / kRetryMs) + 2);
  for (size_t i = 1; i < opens.size(); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(opens[i].first - opens[i - 1].first);
    EXPECT_GE(gap.count(), static_cast<long>(kRetryMs) - 10) << "open " << i;
  }
  for (const auto& o : opens) EXPECT_FALSE(o.second);

  // A new pty at the device path: the port takes it at its next retry, says so once with
  // its count of failures (every failed reopen among them), keeps its handle number and
  // its format, and carries the driver's frames again.
  const std::string back = captured([this] {
    ASSERT_TRUE(ptys_->plug(kPort));
    ASSERT_TRUE(wait_until([] { return !comasync_device_down(kPort); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kRetryMs));
  });
  size_t failed_opens = 0;
  {
    std::lock_guard<std::mutex> hold(g_opens.m);
    for (const auto& o : g_opens.at) failed_opens += o.second ? 0 : 1;
  }
  EXPECT_EQ(count_of(back, "Serial port "), 1u) << back;
  EXPECT_GT(failures_reported_back(back, kPort), static_cast<long>(failed_opens)) << back;
  EXPECT_EQ(comasync_port_fd(kPort), handle);
  termios t{};
  ASSERT_EQ(tcgetattr(handle, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  pty().drain(kPort);
  send_frame(kPort);
  EXPECT_EQ(pty().receive(kPort, g_text.size()), g_text);
}

// The block-transfer engine on a device that hangs up: the send in progress ends short
// rather than at its time-out, and the failure is reported once.
TEST_F(DeviceFailure, ABlockSendToAHungUpDeviceEndsShort) {
  comasync_retry_ms = 60000;
  ASSERT_TRUE(AsyncInstallEx(kBlockPort, PS_STD, "9600/8/n/1", nullptr));
  const std::string out = captured([this] {
    ptys_->hang_up(kBlockPort);
    ASSERT_TRUE(wait_until([] { return comasync_device_down(kBlockPort) != FALSE; }, 5000));
    const std::string frame(200, 'z');
    for (int i = 0; i < 3; ++i) {
      WORD length = static_cast<WORD>(frame.size());
      const auto start = Clock::now();
      EXPECT_EQ(AsyncSendBuffer(kBlockPort, reinterpret_cast<const BYTE*>(frame.data()), &length, 5000), 0);
      EXPECT_EQ(length, 0);
      EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 4000);
    }
  });
  EXPECT_EQ(count_of(out, failed_line(kBlockPort)), 1u) << out;
  EXPECT_EQ(out.find("AsyncSendBuffer "), std::string::npos) << out;
}

}  // namespace
}  // namespace serialtest

}  // namespace QMX_UNITY_ID
