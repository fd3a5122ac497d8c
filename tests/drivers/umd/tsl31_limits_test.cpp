// The TSL driver's limits under the sanitizers: ten transmit buffers, 256 remove slots,
// and the transmit time-out that must not let two frames interleave.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tsl31_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace umdtest;

// Serial ports 0 and 12 are reserved (front panel, changeover): ports 1-11 are the
// eleven a test can give displays. The eleventh to be installed finds no buffer.
TEST_F(TslTest, EleventhPortHasNoTransmitBufferAndSendsNothing) {
  SDVIDX last = SDVIDX_NULL;
  std::string out = captured([&] {
    for (WORD lport = 1; lport <= 11; ++lport) {
      last = add_display(lport, lport, "P" + std::to_string(lport));
      ASSERT_TRUE(installed(lport)) << lport;
    }
    // The report follows the LED registration that installed() sees.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  EXPECT_EQ(count_of(out, "TSL:Too many different RDU ports assigned"), 1u) << out;
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
  for (WORD lport = 1; lport <= 10; ++lport)
    EXPECT_EQ(pty().receive(lport, 18), tsl_frame(lport, 0x30, "P" + std::to_string(lport))) << lport;
  EXPECT_EQ(port(11).txbuf_index, RDU_MSG_TXBUFFER_NONE);
  // Its serial port is open (the port's removal closes it), without a buffer to send from.
  EXPECT_TRUE(port(11).port_open);
  // Its changes are dropped before the transport.
  set_text(last, "AGAIN");
  tsl_msg_change_post(last);
  EXPECT_EQ(pty().drain(11, 150), "");
}

TEST_F(TslTest, The257thPendingRemovalIsRefused) {
  std::vector<SDVIDX> displays;
  for (WORD i = 0; i < 257; ++i) displays.push_back(make_display(2, static_cast<WORD>(i % 100)));
  // No task runs on the port: every request stays pending.
  for (WORD i = 0; i < 256; ++i) ASSERT_TRUE(rdu_msg_remove_request(tsl_driver, displays[i])) << i;
  const std::string out = captured([&] { EXPECT_FALSE(rdu_msg_remove_request(tsl_driver, displays[256])); });
  EXPECT_EQ(count_of(out, "TSL:Too many RDUs removed"), 1u) << out;
  EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(port(2).removed_rdu.size(), 256u);
  EXPECT_EQ(tsl_state.remtop, 0);
  // The first slot taken is slot 0, holding the first display's address.
  char address[32] = {};
  statdev_get_address(address, sizeof address, displays[0]);
  EXPECT_EQ(port(2).removed_rdu.front(), 0);
  EXPECT_STREQ(tsl_state.remove_request_list[0].address, address);
}

// Regression: after the transmit time-out the task rewrote the buffer while the
// callback thread still sent the last frame, so two frames interleaved on the line.
TEST_F(TslTest, TransmitTimeoutReportsAndTheNextFrameArrivesWhole) {
  const SDVIDX d = add_display(2, 5, "INIT");
  ASSERT_EQ(pty().receive(2, 18), tsl_frame(5, 0x30, "INIT"));
  rdu_msg_times.tx_timeout = 150;
  std::string wire;
  const std::string second = tsl_frame(5, 0x30, "SECOND");
  const std::string out = captured([&] {
    serial_tx_delay = 60000;  // transmit-ready events 60 ms apart: a frame takes about a second
    set_text(d, "FIRST");
    tsl_msg_change_post(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    set_text(d, "SECOND");
    tsl_msg_change_post(d);
    // The second frame starts only after the wait for the first timed out.
    EXPECT_TRUE(wait_until([&] { return tx_buffer_holds(tsl_driver, 2, second); }));
    serial_tx_delay = 0;
    wire = receive_until(2, second);
  });
  EXPECT_NE(out.find("TSL:RDU transmit timeout on COM3\n"), std::string::npos) << out;
  ASSERT_GE(wire.size(), 18u);
  // The second frame is the last thing on the line, whole; before it only the start
  // of the first one.
  EXPECT_EQ(wire.substr(wire.size() - 18), second);
  const std::string before = wire.substr(0, wire.size() - 18);
  EXPECT_LT(before.size(), 18u);
  EXPECT_EQ(before, tsl_frame(5, 0x30, "FIRST").substr(0, before.size()));
}

}  // namespace

}  // namespace QMX_UNITY_ID
