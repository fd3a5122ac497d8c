// Serial block transfer on ptys: receives with time-outs, sends with completion, the
// overrun path, and installs with serial off or a missing device.
#include "platform/dbgfile.h"
#include "serial_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::serialtest;

namespace serialtest {
namespace {

constexpr WORD kPort = 4;

class BlockPort : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    saved_delay_ = serial_tx_delay;
  }
  void TearDown() override {
    serial_tx_delay = saved_delay_;
    debug_flag[6] = FALSE;
    SerialTest::TearDown();
  }
  void install(BYTE mask = 3, BYTE values = 1) {
    ASSERT_TRUE(AsyncInstallEx(kPort, PS_STD, "38400/8/e/2", nullptr));
    _AsyncEnableInterrupt(kPort, mask, values, __LINE__);
  }
  // Waits until the engine has cached `n` bytes.
  bool cached(WORD n) {
    return wait_until([&] {
      std::lock_guard<std::recursive_mutex> hold(async_port_ctrl[kPort].port_rcs);
      return async_port_ctrl[kPort].cache.block >= n;
    });
  }
  DWORD saved_delay_ = 300;
};

std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + i % 26));
  return s;
}

TEST_F(BlockPort, NothingCachedTimesOutWith1800) {
  install();
  BYTE buf[64];
  WORD length = sizeof buf;
  EXPECT_EQ(AsyncReceiveBuffer(kPort, buf, &length, 0, nullptr), 0x1800u);
  EXPECT_EQ(length, 0);
}

// A frame read in parts loses nothing: what is cached beyond the caller's length is
// returned by the next calls.
TEST_F(BlockPort, CachedBytesBeyondTheLengthAreKeptForTheNextReceive) {
  install();
  const std::string sent = pattern(100);
  pty().send(kPort, sent);
  ASSERT_TRUE(cached(100));
  std::string got;
  const WORD expected[] = {40, 40, 20};
  for (WORD want : expected) {
    BYTE buf[40];
    WORD length = sizeof buf;
    EXPECT_EQ(AsyncReceiveBuffer(kPort, buf, &length, 0, nullptr), 0u);
    EXPECT_EQ(length, want);
    got.append(reinterpret_cast<char*>(buf), length);
  }
  EXPECT_EQ(got, sent);
  BYTE buf[40];
  WORD length = sizeof buf;
  EXPECT_EQ(AsyncReceiveBuffer(kPort, buf, &length, 0, nullptr), 0x1800u);
}

TEST_F(BlockPort, ReceiveWithoutABufferAppendsToThePreviousOne) {
  install();
  pty().send(kPort, "abc");
  ASSERT_TRUE(cached(3));
  BYTE buf[32] = {};
  WORD length = sizeof buf;
  LONG stamp = 0;
  EXPECT_EQ(AsyncReceiveBuffer(kPort, buf, &length, 0, &stamp), 0u);
  EXPECT_EQ(length, 3);
  EXPECT_NE(stamp, 0);
  pty().send(kPort, "defg");
  ASSERT_TRUE(cached(4));
  EXPECT_EQ(AsyncReceiveBuffer(kPort, nullptr, &length, 0, nullptr), 0u);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), length), "abcdefg");
}

TEST_F(BlockPort, LongReceiveReturnsAsSoonAsDataArrives) {
  install();
  std::thread device([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty().send(kPort, "now");
  });
  BYTE buf[16];
  WORD length = sizeof buf;
  const auto start = Clock::now();
  const COMERR result = AsyncReceiveBuffer(kPort, buf, &length, 3000, nullptr);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  device.join();
  EXPECT_EQ(result, 0u);
  EXPECT_GE(length, 1);
  EXPECT_LT(ms, 2000);
}

TEST_F(BlockPort, SendWritesExactlyTheBufferAndCompletes) {
  install();
  const std::string msg = pattern(300);
  WORD length = static_cast<WORD>(msg.size());
  EXPECT_EQ(AsyncSendBuffer(kPort, reinterpret_cast<const BYTE*>(msg.data()), &length, 1000), 0u);
  EXPECT_EQ(length, 300);
  EXPECT_EQ(pty().receive(kPort, 300), msg);
  EXPECT_EQ(pty().drain(kPort), "");
  // Nothing left to send.
  EXPECT_EQ(AsyncSendBuffer(kPort, nullptr, &length, 100), 0x2000u);
  length = 0;
  EXPECT_EQ(AsyncSendBuffer(kPort, reinterpret_cast<const BYTE*>(msg.data()), &length, 100), 0x2000u);
}

// The 5311 box switches both events on at install: the first transmit event finds
// nothing to send and raises the completion, so its first send does not wait.
TEST_F(BlockPort, BothEventsOnMakeTheFirstSendReturnWithoutItsOwnCompletion) {
  serial_tx_delay = 150000;  // 150 ms before each transmit event
  install(3, 3);
  ASSERT_TRUE(wait_until([] { return (tx_flag[kPort] & ASYNC_TX_ENABLE) == 0; }));
  const BYTE msg[4] = {1, 2, 3, 4};
  WORD length = 4;
  const auto start = Clock::now();
  EXPECT_EQ(AsyncSendBuffer(kPort, msg, &length, 1000), 0u);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_LT(ms, 100);
  // A second send waits for its own completion, after the pause.
  const auto second = Clock::now();
  EXPECT_EQ(AsyncSendBuffer(kPort, msg, &length, 1000), 0u);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - second).count(), 140);
  EXPECT_EQ(pty().receive(kPort, 8).size(), 8u);
}

TEST_F(BlockPort, SerialOffInstallsWithoutTaskAndTransfersNothing) {
  comm_async_uninit();
  serial_enable = FALSE;
  comm_async_init();
  std::string out = captured([] { EXPECT_TRUE(AsyncInstallEx(kPort, PS_STD, "38400/8/e/2", nullptr)); });
  EXPECT_NE(out.find("BAUD RATE INVALID FOR PORT !"), std::string::npos) << out;
  EXPECT_EQ(async_port_ctrl[kPort].serial_callback_task_no, TASK_NONE);
  BYTE buf[8];
  WORD length = sizeof buf;
  EXPECT_EQ(AsyncReceiveBuffer(kPort, buf, &length, 0, nullptr), 0x1000u);
  EXPECT_EQ(AsyncSendBuffer(kPort, buf, &length, 0), 0u);
}

TEST_F(BlockPort, MissingDeviceRefusesTheInstall) {
  comm_async_uninit();
  unlink((dir_.path() + port_name[kPort]).c_str());
  std::string out = captured([] { comm_async_init(); });
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
  out = captured([] { EXPECT_FALSE(AsyncInstallEx(kPort, PS_STD, "38400/8/e/2", nullptr)); });
  EXPECT_EQ(async_port_ctrl[kPort].serial_callback_task_no, TASK_NONE);
}

TEST_F(BlockPort, ReservedAndOutOfRangePortsRefused) {
  const struct {
    WORD port;
    const char* message;
  } cases[] = {{0, "Attempt to overrwrite ZEZ port"},
               {12, "Attempt to overrwrite VUR port"},
               {13, "Port out of range - hardware not set up"}};
  for (const auto& c : cases) {
    const std::string out = captured([&] { EXPECT_FALSE(AsyncInstallEx(c.port, PS_STD, "9600", nullptr)); });
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
}

TEST_F(BlockPort, OverrunDiscardsInputAndReopensTheDevice) {
  install();
  const int before = comasync_port_fd(kPort);
  debug_flag[6] = TRUE;
  const std::string file = qmxtest::capture_debug_file([&] {
    pty().send(kPort, "lost");
    ASSERT_TRUE(wait_until([&] { return comasync_port_fd(kPort) != before && comasync_port_fd(kPort) >= 0; }));
  });
  debug_flag[6] = FALSE;
  EXPECT_NE(file.find("\nAsyncInterruptHandler port=4 (overrun) put=0 RXcache=16384 len=16384 blk=0 "),
            std::string::npos)
      << file;
  // The callback task follows the reopened device.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pty().drain(kPort);
  pty().send(kPort, "back");
  BYTE buf[16];
  WORD length = sizeof buf;
  ASSERT_EQ(AsyncReceiveBuffer(kPort, buf, &length, 3000, nullptr) & 0x800u, 0u);
  std::string got(reinterpret_cast<char*>(buf), length);
  // The bytes may come in more than one read: continue the receive until all are in.
  while (got.size() < 4) {
    if (AsyncReceiveBuffer(kPort, nullptr, &length, 1000, nullptr) & 0x800u) break;
    got.assign(reinterpret_cast<char*>(buf), length);
  }
  EXPECT_EQ(got, "back");
}

TEST_F(BlockPort, MoreThanTheCacheWithNoReceiveTakesTheOverrunPath) {
  install();
  const int before = comasync_port_fd(kPort);
  const std::string chunk(4096, 'x');
  const std::string file = qmxtest::capture_debug_file([&] {
    for (int i = 0; i < 5; ++i) {
      pty().send(kPort, chunk);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(wait_until([&] { return comasync_port_fd(kPort) != before; }));
  });
  EXPECT_NE(file.find("(overrun)"), std::string::npos) << file;
}

}  // namespace
}  // namespace serialtest

}  // namespace QMX_UNITY_ID
