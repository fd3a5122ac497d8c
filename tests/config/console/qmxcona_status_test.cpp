// The serial console's state: the break pause that lends the port to ZMODEM, the
// traffic log, the console LED, and the console switched off.
#include "config/console/qmxcona_status.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/cfg_msgtab.h"
#include "config/config_test_util.h"
#include "config/console/console_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace consoletest;

speed_t slave_speed() {
  const termios t = serialtest::slave_settings(kPort);
  return cfgetospeed(&t);
}

class StatusTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    if (HasFatalFailure()) return;
    console_hooks.zmodem_char = qmxcona_zmodem_char_standin;
    console_hooks.zmodem_format = qmxcona_zmodem_format_standin;
  }
};

TEST_F(StatusTest, ABreakWaitsForTheTransmitterThenPausesThreeSecondsInTheZmodemFormat) {
  {
    std::lock_guard<std::recursive_mutex> hold(qmxcona_lock);
    async_workspace[kPort]._tx_handle = 0;  // the transmitter is busy
  }
  QMXcona_rx_char(kPort, 0, 0x08);  // a byte with the break bit, as the serial layer hands it on
  EXPECT_EQ(QMXcona_break_timer.load(), -1);
  EXPECT_FALSE(QMXcona_break_task(100));
  EXPECT_EQ(slave_speed(), static_cast<speed_t>(B38400));
  {
    std::lock_guard<std::recursive_mutex> hold(qmxcona_lock);
    async_workspace[kPort]._tx_handle = QMXCONA_NONE;
  }
  EXPECT_TRUE(QMXcona_break_task(100));
  EXPECT_EQ(slave_speed(), static_cast<speed_t>(B115200));
  EXPECT_EQ(serialtest::applied_settings(kPort).c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(QMXcona_break_task(2999));
  EXPECT_EQ(slave_speed(), static_cast<speed_t>(B115200));
  EXPECT_FALSE(QMXcona_break_task(1));
  EXPECT_EQ(QMXcona_break_timer.load(), 0);
  EXPECT_EQ(slave_speed(), static_cast<speed_t>(B38400));
  const termios applied = serialtest::applied_settings(kPort);
  EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
  EXPECT_NE(applied.c_cflag & PARENB, 0u);
  EXPECT_FALSE(QMXcona_break_task(100));
}

// What the console hands on to the hand-over: (byte, status) per call.
std::mutex g_handed_lock;
std::vector<std::pair<int, WORD>> g_handed;
void record_handed(int chr, WORD errcode) {
  std::lock_guard<std::mutex> hold(g_handed_lock);
  g_handed.emplace_back(chr, errcode);
}
size_t handed_count() {
  std::lock_guard<std::mutex> hold(g_handed_lock);
  return g_handed.size();
}

TEST_F(StatusTest, EveryLineBreakOnThePortReachesTheHandOverAndTheBytesAfterItAreData) {
  g_handed.clear();
  console_hooks.zmodem_char = record_handed;
  // The line's break marker, written with the pty's doubling of 0xFF off for the moment.
  const int fd = comasync_port_fd(kPort);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  const termios kept = t;
  t.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  const std::string brk("\xFF\x00\x00", 3);
  pty().send(kPort, "a" + brk + brk + "b" + brk + std::string("\x00", 1));
  for (int i = 0; i < 200 && handed_count() < 6; ++i) usleep(10000);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &kept), 0);
  // Three breaks, each with the break bit; the bytes between and after them as data
  // (a 0x00 after a break is a byte, not another break).
  const std::vector<std::pair<int, WORD>> want = {{'a', 0}, {0, 0x08}, {0, 0x08}, {'b', 0}, {0, 0x08}, {0, 0}};
  std::lock_guard<std::mutex> hold(g_handed_lock);
  EXPECT_EQ(g_handed, want);
}

TEST_F(StatusTest, AStopAndStartOfTheConsoleSendsTheBannerAgainAndRunsItsTasks) {
  cfg_message_table_set(cfgtest::recording_table(), CFG_MTYPE_COUNT);
  ASSERT_TRUE(QMXcona_stop(kPort));
  EXPECT_EQ(QMXcona_logical_port, QMXCONA_NONE);
  ASSERT_TRUE(QMXcona_start(kPort));
  EXPECT_EQ(QMXcona_logical_port, kPort);
  EXPECT_NE(QMXcona_task_no, TASK_NONE);
  EXPECT_EQ(pty().receive(kPort, expected_banner().size()), expected_banner());
  EXPECT_EQ(slave_speed(), static_cast<speed_t>(B38400));
  // The console task answers by itself.
  pty().send(kPort, frame("SDafter"));
  EXPECT_EQ(pty().receive(kPort, 16), ack_of(frame_crc("SDafter")));
  QMXcona_comm_remove(kPort, 0, TRUE);
  EXPECT_EQ(QMXcona_task_no, TASK_NONE);
  ASSERT_EQ(g_executed.size(), 1u);
  EXPECT_EQ(g_executed[0].message, "SDafter");
}

struct LogCase {
  DWORD interval;
  int messages;
  BOOL configuring;
};

class TrafficLog : public ::testing::TestWithParam<LogCase> {
 protected:
  static inline DWORD now_ = 0;
  void SetUp() override {
    qmxcona_tick = [] { return now_; };
    QMXcona_rx_log_reset();
  }
  void TearDown() override { qmxcona_tick = read_timer_tick; }
};

TEST_P(TrafficLog, RecognisesAnUploadFromTheThirtySecondMessageOfABurst) {
  const LogCase& c = GetParam();
  now_ = 0x7FFFF000;  // the tick wraps inside the burst
  for (int i = 0; i < c.messages; ++i) {
    EXPECT_FALSE(QMXcona_configuring() && i < 32) << "configuring after " << i << " messages";
    QMXcona_rx_log_update();
    now_ += c.interval;
  }
  EXPECT_EQ(QMXcona_configuring(), c.configuring);
  if (c.messages >= 32) {
    EXPECT_EQ(QMXcona_rx_interval_get(), c.interval);
  }
  QMXcona_rx_log_reset();
  EXPECT_FALSE(QMXcona_configuring());
}

INSTANTIATE_TEST_SUITE_P(Table, TrafficLog,
                         ::testing::Values(LogCase{200, 32, TRUE}, LogCase{200, 31, FALSE},
                                           LogCase{300, 40, FALSE}, LogCase{249, 50, TRUE},
                                           LogCase{250, 32, FALSE}));

TEST_F(StatusTest, KnownMessagesFillTheTrafficLogAndGoingOfflineClearsIt) {
  static DWORD now = 1000;
  qmxcona_tick = [] { return now; };
  QMXcona_rx_log_reset();
  for (int i = 0; i < 32; ++i) {
    send(frame("SDx"));
    QMXcona_receive_task(0);
    QMXcona_transmit_task(0);
    now += 200;
  }
  EXPECT_TRUE(QMXcona_configuring());
  QMXcona_transmit_task(QMXCONA_RX_ONLINE_MS);
  EXPECT_FALSE(QMXcona_online());
  EXPECT_FALSE(QMXcona_configuring());
  qmxcona_tick = read_timer_tick;
}

// ---- LED ----

std::vector<std::pair<WORD, WORD>> g_leds;  // (led, colour)
void record_led(WORD led, WORD mask, WORD value) {
  EXPECT_EQ(mask, 3);
  g_leds.emplace_back(led, value);
}
WORD last_colour(WORD led) {
  for (auto it = g_leds.rbegin(); it != g_leds.rend(); ++it)
    if (it->first == led) return it->second;
  return 0xFFFF;
}

TEST_F(StatusTest, AMessageMakesTheConsoleLedBlinkForAQuarterSecond) {
  g_leds.clear();
  qmxcona_led_write = record_led;
  QMXcona_led_step(50);
  EXPECT_EQ(last_colour(QMXCONA_LED_CONSOLE), 0);  // offline: the idle colour
  EXPECT_EQ(last_colour(QMXCONA_LED_LOCAL), 1);
  exchange(frame("SDblink"));
  ASSERT_EQ(QMXcona_led_ltime, 250);
  std::vector<WORD> phases;
  for (int t = 0; t < 300; t += 26) {
    g_leds.clear();
    QMXcona_led_step(26);
    if (last_colour(QMXCONA_LED_CONSOLE) != 0xFFFF) phases.push_back(last_colour(QMXCONA_LED_CONSOLE));
  }
  // Off and on in turn, just over 50 ms each, then steady on.
  ASSERT_GE(phases.size(), 4u);
  EXPECT_EQ(phases[0], 0);
  EXPECT_EQ(phases[1], 1);
  EXPECT_EQ(phases[2], 0);
  EXPECT_EQ(phases.back(), 1);
  EXPECT_EQ(QMXcona_led_ltime, 0);
  // A standby unit shows the idle colour while the console is online.
  console_hooks.xover_local_mode = [] { return FALSE; };
  QMXcona_led_step(50);
  EXPECT_EQ(last_colour(QMXCONA_LED_LOCAL), 0);
  EXPECT_EQ(last_colour(QMXCONA_LED_CONSOLE), 0);
  qmxcona_led_write = led_write;
}

// ---- The console switched off ----

TEST(ConsoleDisabled, SetUpStartAndStopDoNothing) {
  const BOOL saved = console1_enable;
  console1_enable = FALSE;
  QMXcona_reset();
  EXPECT_TRUE(QMXcona_comm_setup(kPort, 0, 0, "", 93, 0, TRUE));
  EXPECT_EQ(QMXcona_logical_port, QMXCONA_NONE);
  EXPECT_EQ(QMXcona_task_no, TASK_NONE);
  EXPECT_TRUE(QMXcona_setup(kPort));
  EXPECT_EQ(QMXcona_logical_port, QMXCONA_NONE);
  EXPECT_TRUE(QMXcona_start(kPort));
  EXPECT_EQ(QMXcona_logical_port, QMXCONA_NONE);
  EXPECT_TRUE(QMXcona_stop(kPort));
  EXPECT_TRUE(QMXcona_comm_remove(kPort, 0, TRUE));
  console1_enable = saved;
}

}  // namespace

}  // namespace QMX_UNITY_ID
