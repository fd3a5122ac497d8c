// The TDC serial display driver on pty pairs: line settings and frames, the pause after
// each frame (held by the test through the time seam), raw direct text, and port
// removal with the last display.
#include <gtest/gtest.h>

#include <termios.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "tsl31_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace umdtest;
using TdcTest = TslTest;

RDU_MSG_CTRL& port_of_tdc(WORD lport) { return rdutdca_state.ctrl[lport]; }

SDVIDX add_tdc(TdcTest& t, WORD lport, WORD id, const std::string& result) {
  char key[16];
  std::snprintf(key, sizeof key, "1%X%03u1", lport, id);
  const SDVIDX d = t.make_typed(SD_RDU_TDCA, lport, id, key, result);
  EXPECT_NE(d, SDVIDX_NULL);
  EXPECT_TRUE(rdutdca_setup(lport, 0, 0, "", RM_RDUTDCA, d, TRUE));
  return d;
}

// A pause seam the test holds: each pause waits until released (or passes at once
// while open), and counts.
struct HeldPause {
  std::mutex m;
  std::condition_variable cv;
  bool open = true;
  int started = 0;
  int released = 0;
};
HeldPause g_pause;

void held_pause(DWORD) {
  std::unique_lock<std::mutex> hold(g_pause.m);
  ++g_pause.started;
  g_pause.cv.notify_all();
  const int ticket = g_pause.started;
  g_pause.cv.wait(hold, [&] { return g_pause.open || g_pause.released >= ticket; });
}

TEST_F(TdcTest, LineSettingsAndFrames) {
  serialtest::record_applied_settings();
  const SDVIDX d = add_tdc(*this, 3, 0x1A, "AC(1)CAM 1");
  // Sent by the ID pass, then as a new display.
  EXPECT_EQ(pty().receive(3, 34), "<ID1A><HR>CAM 1\r\n<ID1A><HR>CAM 1\r\n");
  const termios t = serialtest::slave_settings(3);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  const termios applied = serialtest::applied_settings(3);
  EXPECT_FALSE(applied.c_cflag & PARENB);
  EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(applied.c_cflag & CSTOPB);
  set_text(d, "");
  rdutdca_change_post(d);
  EXPECT_EQ(pty().receive(3, 12), "<ID1A><HG>\r\n");
}

TEST_F(TdcTest, EachFrameIsFollowedByAPauseThatHoldsNoLock) {
  {
    std::lock_guard<std::mutex> hold(g_pause.m);
    g_pause.open = true;
    g_pause.started = 0;
    g_pause.released = 0;
  }
  rdu_msg_times.pause = held_pause;
  const SDVIDX a = add_tdc(*this, 4, 0x1A, "A");
  const SDVIDX b = add_tdc(*this, 4, 0x1B, "B");
  const SDVIDX c = add_tdc(*this, 4, 0x1C, "C");
  // The ID pass sends each display, then each goes out as new: six frames, six pauses.
  ASSERT_EQ(pty().receive(4, 78).size(), 78u);
  ASSERT_TRUE(wait_until([] {
    std::lock_guard<std::mutex> hold(g_pause.m);
    return g_pause.started >= 6;
  }));
  {
    std::lock_guard<std::mutex> hold(g_pause.m);
    g_pause.open = false;
    g_pause.released = g_pause.started;
  }
  int before = 0;
  {
    std::lock_guard<std::mutex> hold(g_pause.m);
    before = g_pause.started;
  }
  set_text(a, "A2");
  set_text(b, "B2");
  lockw_logical_port(RM_RDUTDCA, 4);
  rdutdca_change_post(a);
  rdutdca_change_post(b);
  unlockw_logical_port(RM_RDUTDCA, 4);
  EXPECT_EQ(pty().receive(4, 14), "<ID1A><HG>A2\r\n");
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> hold(g_pause.m);
    return g_pause.started > before;
  }));
  // The pause holds the line: nothing more is written meanwhile ...
  EXPECT_EQ(pty().drain(4, 100), "");
  // ... and a change post from another thread is not kept waiting by it.
  set_text(c, "C2");
  auto posted = std::async(std::launch::async, [&] { rdutdca_change_post(c); });
  EXPECT_EQ(posted.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  {
    std::lock_guard<std::mutex> hold(g_pause.m);
    g_pause.open = true;
    g_pause.cv.notify_all();
  }
  const std::string rest = pty().receive(4, 28);
  EXPECT_EQ(rest, "<ID1B><HG>B2\r\n<ID1C><HG>C2\r\n");
}

TEST_F(TdcTest, DirectTextIsWrittenRaw) {
  const SDVIDX a = add_tdc(*this, 5, 0x21, "A");
  ASSERT_EQ(pty().receive(5, 26).size(), 26u);  // from the ID pass, then as new
  EXPECT_TRUE(rdutdca_direct_text_setup(a, 5, "*HELLO"));
  EXPECT_EQ(pty().receive(5, 5), "HELLO");
  const SDVIDX other = make_typed(SD_RDU_TDCA, 9, 0x30, "190301");
  {
    STATDEV_WRITE(w, other);
    w.sd->refresh_count = 0;
  }
  EXPECT_TRUE(rdutdca_direct_text_setup(a, 5, ""));
  EXPECT_TRUE(wait_until([&] { return port_of_tdc(5).rdu_direct_text.device == SDVIDX_NULL; }));
  EXPECT_EQ(pty().drain(5, 80), "");
  // The transfer's end asks for every display's ID again.
  STATDEV_READ(r, other);
  EXPECT_EQ(r.sd->refresh_count, 0xFFFF);
}

TEST_F(TdcTest, RemovingTheLastDisplayRemovesThePort) {
  const SDVIDX d = add_tdc(*this, 6, 0x22, "X");
  ASSERT_EQ(pty().receive(6, 26).size(), 26u);
  EXPECT_TRUE(rdutdca_remove(6, d, TRUE));
  EXPECT_TRUE(wait_until([&] { return port_of_tdc(6).task_no.load() == TASK_NONE; }));
  EXPECT_FALSE(port_of_tdc(6).port_open);
  add_tdc(*this, 6, 0x23, "Y");
  EXPECT_EQ(pty().receive(6, 26), "<ID23><HG>Y\r\n<ID23><HG>Y\r\n");
}

// Regression: with the serial card off the port's serial port never opens, so its
// installation takes no LED and registers no status-device port; the removal of its
// last display raised a FATAL for the LED it never got, and unregistered the physical
// port that another driver's display had registered meanwhile.
TEST_F(TdcTest, APortWhoseLineNeverOpenedGivesBackOnlyWhatItTook) {
  serial_enable = FALSE;
  statdev_port_register(6, 0);  // another model's display on the same physical port
  std::string out = captured([&] {
    const SDVIDX d = add_tdc(*this, 6, 0x22, "X");
    // The task has run its start-up wait and ID pass: the display went out as new.
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard<std::mutex> hold(g_log.m);
      return std::find(g_log.sdr_updates.begin(), g_log.sdr_updates.end(), d) != g_log.sdr_updates.end();
    }));
    EXPECT_FALSE(port_of_tdc(6).port_open);
    EXPECT_EQ(port_of_tdc(6).comled_handle, 0xFFFF);
    EXPECT_TRUE(rdutdca_remove(6, d, TRUE));
    EXPECT_TRUE(wait_until([&] { return port_of_tdc(6).task_no.load() == TASK_NONE; }));
  });
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_TRUE(statdev_port_registered(6, 0));
  EXPECT_EQ(port_of_tdc(6).comled_handle, 0xFFFF);
  EXPECT_EQ(rdutdca_state.tx_buftop, RDU_MSG_TXBUFFERS);
  EXPECT_EQ(rdutdca_state.remtop, RDU_MSG_REMOVE_SLOTS);
  EXPECT_EQ(rdutdca_state.changed_rdu_port.load(), 0u);
  // The card back: the next display opens the line and shows its text.
  serial_enable = TRUE;
  add_tdc(*this, 6, 0x23, "Y");
  EXPECT_EQ(pty().receive(6, 26), "<ID23><HG>Y\r\n<ID23><HG>Y\r\n");
  EXPECT_TRUE(port_of_tdc(6).port_open);
  EXPECT_NE(port_of_tdc(6).comled_handle, 0xFFFF);
}

TEST_F(TdcTest, TransmitTimeoutNamesTheComPort) {
  const SDVIDX d = add_tdc(*this, 2, 0x1A, "INIT");
  ASSERT_EQ(pty().receive(2, 32).size(), 32u);
  rdu_msg_times.tx_timeout = 150;
  std::string wire;
  const std::string second = "<ID1A><HG>SECOND\r\n";
  const std::string out = captured([&] {
    serial_tx_delay = 60000;  // transmit-ready events 60 ms apart
    set_text(d, "FIRST");
    rdutdca_change_post(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    set_text(d, "SECOND");
    rdutdca_change_post(d);
    // The second frame starts only after the wait for the first timed out.
    EXPECT_TRUE(wait_until([&] { return tx_buffer_holds(rdutdca_driver, 2, second); }));
    serial_tx_delay = 0;
    wire = receive_until(2, second);
  });
  EXPECT_NE(out.find("TDC:RDU transmit timeout on COM3\n"), std::string::npos) << out;
  ASSERT_GE(wire.size(), second.size());
  EXPECT_EQ(wire.substr(wire.size() - second.size()), second);
}

TEST_F(TdcTest, TooManyRemovalsUseTheTdcaName) {
  std::vector<SDVIDX> displays;
  for (WORD i = 0; i < 257; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "12%03u%u", i % 100, i);
    displays.push_back(make_typed(SD_RDU_TDCA, 2, static_cast<WORD>(i % 100), key));
  }
  for (WORD i = 0; i < 256; ++i) ASSERT_TRUE(rdu_msg_remove_request(rdutdca_driver, displays[i])) << i;
  const std::string out = captured([&] { EXPECT_FALSE(rdu_msg_remove_request(rdutdca_driver, displays[256])); });
  EXPECT_EQ(count_of(out, "TDCA:Too many RDUs removed"), 1u) << out;
}

}  // namespace

}  // namespace QMX_UNITY_ID
