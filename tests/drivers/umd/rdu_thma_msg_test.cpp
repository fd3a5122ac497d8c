// The Thomson serial display driver on pty pairs: line settings and frames, the idle
// re-send, the driver's own blank on removal, port removal with the last display and
// the transmit time-out.
#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <string>
#include <thread>

#include "tsl31_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace umdtest;
using ThmaTest = TslTest;

RDU_MSG_CTRL& port_of_thma(WORD lport) { return rdu_thma_state.ctrl[lport]; }

// Keeps the idle re-send off the port for the test's length, as a recent change post
// would.
void quiet(WORD lport) {
  std::lock_guard<std::recursive_mutex> hold(port_of_thma(lport).cs_changed_rdu);
  port_of_thma(lport).rdu_holdoff_time = 32767;
}

// Key "1<port><ID><section>": the last character is the section.
std::string thma_key(WORD lport, WORD id, WORD section) {
  char key[16];
  std::snprintf(key, sizeof key, "1%X%03u%u", lport, id, section);
  return key;
}

SDVIDX add_thma(ThmaTest& t, WORD lport, WORD id, WORD section, const std::string& result) {
  const SDVIDX d = t.make_typed(SD_RDU_THMA, lport, id, thma_key(lport, id, section), result);
  EXPECT_NE(d, SDVIDX_NULL);
  statdev_section_enumerate(d);
  EXPECT_TRUE(rdu_thma_setup(lport, 0, 0, "", RM_RDUTHMA, d, TRUE));
  return d;
}

TEST_F(ThmaTest, LineSettingsAndTheFrameOfASection) {
  serialtest::record_applied_settings();
  add_thma(*this, 3, 0x1A, 1, "AC(1)CAM");
  quiet(3);
  EXPECT_EQ(pty().receive(3, 22), "ZD1a1  CAM   \rZT1a101\r");
  const termios t = serialtest::slave_settings(3);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
  const termios applied = serialtest::applied_settings(3);
  EXPECT_EQ(applied.c_cflag & (PARENB | PARODD), static_cast<tcflag_t>(PARENB));
  EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(applied.c_cflag & CSTOPB);
}

TEST_F(ThmaTest, SectionsOfOneDisplayGoOutWithTheirWireSections) {
  // Three sections of display 5: section 1 goes out as 3, section 3 as 1.
  const SDVIDX s1 = make_typed(SD_RDU_THMA, 4, 5, thma_key(4, 5, 1), "A");
  const SDVIDX s2 = make_typed(SD_RDU_THMA, 4, 5, thma_key(4, 5, 2), "B");
  const SDVIDX s3 = make_typed(SD_RDU_THMA, 4, 5, thma_key(4, 5, 3), "C");
  for (SDVIDX d : {s1, s2, s3}) statdev_section_enumerate(d);
  for (SDVIDX d : {s1, s2, s3}) EXPECT_TRUE(rdu_thma_setup(4, 0, 0, "", RM_RDUTHMA, d, TRUE));
  quiet(4);
  const std::string out = pty().receive(4, 66);
  EXPECT_NE(out.find("ZD053   A    \rZT05300\r"), std::string::npos) << out;
  EXPECT_NE(out.find("ZD052   B    \rZT05200\r"), std::string::npos) << out;
  EXPECT_NE(out.find("ZD051   C    \rZT05100\r"), std::string::npos) << out;
}

TEST_F(ThmaTest, AnIdleLineResendsItsDisplaysInTurn) {
  rdu_msg_times.holdoff = 60;
  add_thma(*this, 5, 1, 1, "ONE");
  add_thma(*this, 5, 2, 1, "TWO");
  const std::string one = "ZD011  ONE   \rZT01100\r";
  const std::string two = "ZD021  TWO   \rZT02100\r";
  ASSERT_EQ(pty().receive(5, 44), one + two);
  // No change posts: once the hold-off has run out the idle passes re-send them.
  const std::string again = pty().receive(5, 88);
  EXPECT_EQ(again, one + two + one + two);
}

TEST_F(ThmaTest, ChangesGoOutAtOnceAndTheHoldOffStopsTheRefresh) {
  rdu_msg_times.holdoff = 60000;
  const SDVIDX d = add_thma(*this, 6, 3, 1, "X");
  quiet(6);
  ASSERT_EQ(pty().receive(6, 22).size(), 22u);
  set_text(d, "AC(3)NEW");
  rdu_thma_change_post(d);
  EXPECT_EQ(pty().receive(6, 22), "ZD031  NEW   \rZT03111\r");
  EXPECT_EQ(pty().drain(6, 100), "");  // the hold-off keeps the idle line quiet
}

TEST_F(ThmaTest, DirectTextIsFramedWithEightCharactersShowing) {
  rdu_msg_times.holdoff = 60000;
  const SDVIDX a = add_thma(*this, 10, 0x1A, 1, "A");
  quiet(10);
  ASSERT_EQ(pty().receive(10, 22).size(), 22u);
  EXPECT_TRUE(rdu_thma_direct_text_setup(a, 10, "*HELLO WORLD"));
  EXPECT_EQ(pty().receive(10, 22), "ZD1a1HELLO WO\rZT1a100\r");
}

TEST_F(ThmaTest, RemovalDuringATransferStartWritesTheThomsonBlank) {
  const SDVIDX a = add_thma(*this, 7, 0x1A, 1, "A");
  const SDVIDX b = add_thma(*this, 7, 0x1B, 1, "B");
  quiet(7);
  ASSERT_EQ(pty().receive(7, 44).size(), 44u);
  // A transfer begins on A and is not yet sent (its change is not posted here).
  static const DRIVER_DESC no_post = [] {
    DRIVER_DESC d = rdu_thma_umd_driver;
    d.change_post = nullptr;
    return d;
  }();
  test_drivers().set(SD_RDU_THMA, &no_post, false);
  EXPECT_TRUE(rdu_thma_direct_text_setup(a, 7, "XHI"));
  EXPECT_TRUE(rdu_thma_remove(7, b, TRUE));
  EXPECT_EQ(pty().receive(7, 22), "ZD1b1        \rZT1b100\r");
}

// Regression: the last frame on a port was cut when the port stopped. On a slow line
// (here the serial layer's pause before each character: 50 ms, so a frame takes over a
// second) the task waited for the frame no longer than its fixed transmit time-out, then
// stopped the port with most of the frame unsent. The wait now follows the frame's own
// time on the line.
TEST_F(ThmaTest, TheLastFrameLeavesWholeOnASlowLineBeforeThePortStops) {
  const SDVIDX a = add_thma(*this, 7, 0x1A, 1, "A");
  quiet(7);
  ASSERT_EQ(pty().receive(7, 22).size(), 22u);
  serial_tx_delay = 50000;
  {
    // The display's last text and its removal reach the task in one pass.
    lockw_logical_port(RM_RDUTHMA, 7);
    set_text(a, "AC(1)GONE");
    rdu_thma_change_post(a);
    EXPECT_TRUE(rdu_thma_remove(7, a, TRUE));
    unlockw_logical_port(RM_RDUTHMA, 7);
  }
  ASSERT_TRUE(wait_until([&] { return port_of_thma(7).task_no.load() == TASK_NONE; }, 10000));
  EXPECT_EQ(pty().receive(7, 22, 1000), "ZD1a1  GONE  \rZT1a101\r");
  EXPECT_FALSE(port_of_thma(7).port_open);
}

TEST_F(ThmaTest, RemovingTheLastDisplayRemovesThePortAndASetupStartsItAgain) {
  const SDVIDX d = add_thma(*this, 8, 4, 1, "ONLY");
  quiet(8);
  ASSERT_EQ(pty().receive(8, 22).size(), 22u);
  EXPECT_TRUE(rdu_thma_remove(8, d, TRUE));
  EXPECT_TRUE(wait_until([&] { return port_of_thma(8).task_no.load() == TASK_NONE; }));
  EXPECT_FALSE(port_of_thma(8).port_open);
  EXPECT_EQ(port_of_thma(8).txbuf_index, RDU_MSG_TXBUFFER_NONE);
  EXPECT_EQ(rdu_thma_state.tx_buftop, RDU_MSG_TXBUFFERS);
  EXPECT_EQ(rdu_thma_state.remtop, RDU_MSG_REMOVE_SLOTS);
  // A new display: a new task, a new start-up wait, its frame.
  pty().drain(8, 50);
  add_thma(*this, 8, 9, 1, "BACK");
  EXPECT_EQ(pty().receive(8, 22), "ZD091  BACK  \rZT09100\r");
}

std::string frame_of(WORD id) {
  char f[32];
  std::snprintf(f, sizeof f, "ZD%02x1   R    \rZT%02x100\r", id, id);
  return f;
}

// Regression: a setup racing the task's exit check must always get a task that sends
// its display (the exit marks the port task-less under the port lock).
TEST_F(ThmaTest, ASetupRacingTheExitCheckAlwaysGetsItsDisplaySent) {
  rdu_msg_times.startup = 1;
  rdu_msg_times.startup_step = 1;
  rdu_msg_times.idle_pend = 1;
  rdu_msg_times.new_pace = 1;
  rdu_msg_times.holdoff = 60000;
  SDVIDX current = add_thma(*this, 9, 1, 1, "R");
  SDVIDX other = make_typed(SD_RDU_THMA, 9, 2, thma_key(9, 2, 1), "R");
  statdev_section_enumerate(other);
  ASSERT_EQ(pty().receive(9, 22).size(), 22u);
  const auto start = std::chrono::steady_clock::now();
  int runs = 0;
  int restarts = 0;
  for (; runs < 1000 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60); ++runs) {
    // The last display goes and another comes at once: the task may be anywhere in
    // its exit check. The idle refreshes of the display that goes, sent while this
    // thread waited for the processor, are read away first.
    pty().drain(9, 0);
    ASSERT_TRUE(rdu_thma_remove(9, current, TRUE));
    // A spread of moments: at once, after a yield, some way into the exit, after it.
    if (runs % 4 == 1) std::this_thread::yield();
    if (runs % 4 == 2) std::this_thread::sleep_for(std::chrono::microseconds(200 * (runs % 10)));
    if (runs % 4 == 3 && wait_until([] { return port_of_thma(9).task_no.load() == TASK_NONE; }, 2000)) ++restarts;
    ASSERT_TRUE(rdu_thma_setup(9, 0, 0, "", RM_RDUTHMA, other, TRUE));
    // Idle passes may re-send the display that goes until its removal is handled (the
    // serial layer's flush when the port is installed again may cut such a frame);
    // the one that comes must follow, whole.
    const std::string expected = frame_of(statdev_get_id(other));
    std::string wire;
    for (int n = 0; n < 1000 && wire.find(expected) == std::string::npos; ++n) {
      const std::string more = pty().receive(9, 22, 3000);
      ASSERT_FALSE(more.empty()) << "run " << runs << ": " << wire;
      wire += more;
    }
    ASSERT_NE(wire.find(expected), std::string::npos) << "run " << runs << ": " << wire;
    std::swap(current, other);
  }
  EXPECT_GE(runs, 200);  // 1,000 unless the machine is very slow
  EXPECT_GT(restarts, 0);  // some runs met the exit (the port started again)
}

TEST_F(ThmaTest, TransmitTimeoutNamesTheComPort) {
  const SDVIDX d = add_thma(*this, 2, 5, 1, "INIT");
  quiet(2);
  ASSERT_EQ(pty().receive(2, 22).size(), 22u);
  rdu_msg_times.tx_timeout = 150;
  rdu_msg_times.holdoff = 60000;
  std::string wire;
  const std::string second = "ZD051 SECOND \rZT05100\r";
  const std::string out = captured([&] {
    serial_tx_delay = 60000;
    set_text(d, "FIRST");
    rdu_thma_change_post(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    set_text(d, "SECOND");
    rdu_thma_change_post(d);
    // The second frame starts only after the wait for the first timed out.
    EXPECT_TRUE(wait_until([&] { return tx_buffer_holds(rdu_thma_driver, 2, second); }));
    serial_tx_delay = 0;
    wire = receive_until(2, second);
  });
  EXPECT_NE(out.find("THMA:RDU transmit timeout on COM3\n"), std::string::npos) << out;
  ASSERT_GE(wire.size(), 22u);
  EXPECT_EQ(wire.substr(wire.size() - 22), second);
}

}  // namespace

}  // namespace QMX_UNITY_ID
