// The TSL 3.1 / 4.0 serial display driver's ports: the serial line and its format,
// port removal with the last display, a setup racing the task's removal decision, the
// eleventh port without a transmit buffer and the removal-slot limit.
#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <string>
#include <thread>

#include "rdutsla_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace umdtest;

TEST_F(TslaTest, ConfiguredFormatIsUsedAndPublished) {
  no_refresh();
  serialtest::record_applied_settings();
  std::snprintf(logical_port_format[3], sizeof logical_port_format[3], "%s", "9600/8/n/1");
  add_tsla(3, 1, 1, "A");
  ASSERT_EQ(pty().receive(3, 22), tsl4_msg(1, 0x30, "A", 0, 0));
  const termios applied = serialtest::applied_settings(3);
  EXPECT_EQ(cfgetospeed(&applied), static_cast<speed_t>(B9600));
  EXPECT_FALSE(applied.c_cflag & PARENB);
  EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  char value[64] = {};
  EXPECT_GT(get_variable(0, 2, "_READVAR_COMM3_FORMAT", value, sizeof value), 0u);
  EXPECT_STREQ(value, "9600/8/n/1");
  EXPECT_STREQ(tsla_port(3).port_format, "9600/8/n/1");
}

TEST_F(TslaTest, WithoutAConfiguredFormatTheLineIs38400EvenParity) {
  no_refresh();
  serialtest::record_applied_settings();
  const SDVIDX d = make_tsla(4, 1, 1, "A");
  ASSERT_TRUE(rdutsla_setup(4, 0, 0, "1200/7/o/2", RM_RDUTSLA, d, TRUE));
  ASSERT_EQ(pty().receive(4, 22).size(), 22u);
  const termios applied = serialtest::applied_settings(4);
  EXPECT_EQ(cfgetospeed(&applied), static_cast<speed_t>(B38400));
  EXPECT_EQ(applied.c_cflag & (PARENB | PARODD), static_cast<tcflag_t>(PARENB));
}

TEST_F(TslaTest, RemovingTheLastDisplayClosesThePortAndASetupStartsItAgain) {
  no_refresh();
  const SDVIDX d = add_tsla(5, 4, 1, "ONLY");
  ASSERT_EQ(pty().receive(5, 22).size(), 22u);
  EXPECT_TRUE(rdutsla_remove(5, d, TRUE));
  EXPECT_TRUE(wait_until([&] { return tsla_port(5).task_no.load() == TASK_NONE; }));
  EXPECT_FALSE(tsla_port(5).port_open);
  EXPECT_EQ(tsla_port(5).txbuf_index, RDU_MSG_TXBUFFER_NONE);
  EXPECT_EQ(tsla_port(5).comled_handle, 0xFFFF);
  EXPECT_EQ(tsla_port(5).port_format[0], '\0');
  EXPECT_EQ(rdutsla_state.tx_buftop, RDU_MSG_TXBUFFERS);
  // A new display: a new task with a new start-up wait, then its message.
  pty().drain(5, 50);
  const auto start = std::chrono::steady_clock::now();
  add_tsla(5, 9, 1, "BACK");
  EXPECT_EQ(pty().receive(5, 22), tsl4_msg(9, 0x30, "BACK", 0, 0));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
}

// A setup racing the task's removal decision always gets a task that sends its display
// (the decision marks the port task-less under the port lock).
TEST_F(TslaTest, ASetupRacingThePortRemovalAlwaysGetsItsDisplaySent) {
  no_refresh();
  rdu_msg_times.startup = 1;
  rdu_msg_times.startup_step = 1;
  rdu_msg_times.idle_pend = 1;
  rdu_msg_times.new_pace = 1;
  SDVIDX current = add_tsla(6, 1, 1, "R");
  SDVIDX other = make_tsla(6, 2, 1, "R");
  ASSERT_EQ(pty().receive(6, 22).size(), 22u);
  const auto start = std::chrono::steady_clock::now();
  int runs = 0;
  int restarts = 0;
  for (; runs < 1000 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60); ++runs) {
    ASSERT_TRUE(rdutsla_remove(6, current, TRUE));
    // A spread of moments: at once, after a yield, some way into the removal, after it.
    if (runs % 4 == 1) std::this_thread::yield();
    if (runs % 4 == 2) std::this_thread::sleep_for(std::chrono::microseconds(200 * (runs % 10)));
    if (runs % 4 == 3 && wait_until([&] { return tsla_port(6).task_no.load() == TASK_NONE; }, 2000)) ++restarts;
    ASSERT_TRUE(rdutsla_setup(6, 0, 0, "", RM_RDUTSLA, other, TRUE));
    const std::string expected = tsl4_msg(statdev_get_id(other), 0x30, "R", 0, 0);
    std::string wire;
    for (int n = 0; n < 100 && wire.find(expected) == std::string::npos; ++n) {
      const std::string more = pty().receive(6, 22, 3000);
      ASSERT_FALSE(more.empty()) << "run " << runs;
      wire += more;
    }
    ASSERT_NE(wire.find(expected), std::string::npos) << "run " << runs;
    std::swap(current, other);
  }
  EXPECT_GE(runs, 200);    // 1,000 unless the machine is very slow
  EXPECT_GT(restarts, 0);  // some runs met the removal (the port started again)
}

TEST_F(TslaTest, TheEleventhPortHasNoTransmitBufferAndSendsNothing) {
  no_refresh();
  std::string out = captured([&] {
    // Ports 1 to 11 (0 and 12 are the unit's own).
    for (WORD p = 1; p <= 11; ++p) add_tsla(p, 1, 1, "P" + std::to_string(p));
    EXPECT_TRUE(wait_until([&] {
      for (WORD p = 1; p <= 11; ++p)
        if (tsla_port(p).comled_handle == 0xFFFF) return false;
      return true;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  });
  EXPECT_EQ(count_of(out, "TSL:Too many different RDU ports assigned"), 1u) << out;
  int without = 0;
  for (WORD p = 1; p <= 11; ++p) {
    if (tsla_port(p).txbuf_index == RDU_MSG_TXBUFFER_NONE) {
      ++without;
      EXPECT_EQ(pty().drain(p, 100), "");
    } else {
      EXPECT_EQ(pty().receive(p, 22), tsl4_msg(1, 0x30, "P" + std::to_string(p), 0, 0));
    }
  }
  EXPECT_EQ(without, 1);
  EXPECT_EQ(rdutsla_state.tx_buftop, 0);
}

TEST_F(TslaTest, TheTwoHundredFiftySeventhPendingRemovalIsRefused) {
  // A display on a port without a task: its removal requests stay pending.
  const SDVIDX d = make_tsla(11, 1, 1, "A");
  for (int i = 0; i < RDU_MSG_REMOVE_SLOTS; ++i) ASSERT_TRUE(rdutsla_remove_request(d)) << i;
  const std::string out = captured([&] { EXPECT_FALSE(rdutsla_remove_request(d)); });
  EXPECT_NE(out.find("TSLA:Too many RDUs removed"), std::string::npos) << out;
  EXPECT_EQ(rdutsla_state.remtop, 0);
}

}  // namespace

}  // namespace QMX_UNITY_ID
