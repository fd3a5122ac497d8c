// The Pro-Bel byte layer and what reaches the Router: both framings received and
// written, ACK/NAK answers, the acknowledgement timer, the reading of the receive ring
// by each frame's own count, and the receive ring kept over a line error.
#include "probel_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::probeltest;

namespace probeltest {
namespace {

class FrameTest : public ProbelTest {
 protected:
  // A System 3 router served on logical port 2 with outputs 001-003 on level 17
  // (matrix 1, level 1 less the level offset) and plain names.
  PROBEL_PORT& sys3(WORD model = RM_PROBSYS3) {
    r_ = router("P3", {"001[17]", "002[17]", "003[17]", "017[17]", "001", "002", "003", "017"});
    PROBEL_PORT* p = probel_attach(probelGRP, 2, model, r_);
    EXPECT_NE(p, nullptr);
    return *p;
  }
  PROBEL_PORT& gsp() {
    r_ = router("GS", {"001[1]", "002[1]", "003[1]", "001", "002", "003"});
    PROBEL_PORT* p = probel_attach(probelGSP, 3, RM_PRBLGSP, r_);
    EXPECT_NE(p, nullptr);
    return *p;
  }
  // A tally on the wire for matrix 1 level 0 (level 17 here): output and input as sent.
  static Bytes tally(BYTE output, BYTE input, BYTE command = 3) { return dle_frame({command, 0x10, 0x00, output, input}); }
  MEMIDX r_ = NONE;
};

TEST_F(FrameTest, TallyWithAStuffedOutputByteIsStoredOnceAndReachesTheRouter) {
  PROBEL_PORT& p = sys3();
  // Output byte 0x10 (wire output 16, named 017) arrives doubled.
  const Bytes wire = tally(0x10, 0x02);
  ASSERT_EQ(wire, (Bytes{0x10, 0x02, 0x03, 0x10, 0x10, 0x00, 0x10, 0x10, 0x02, 0x05, 0xD6, 0x10, 0x03}));
  feed(p, wire);
  // The frame is published as count, command and the unstuffed data: 6 bytes.
  EXPECT_EQ(p.rx_put2.load(), 6);
  EXPECT_EQ(p.rx_buf[1], 5);
  EXPECT_EQ((Bytes(p.rx_buf + 2, p.rx_buf + 7)), (Bytes{0x03, 0x10, 0x00, 0x10, 0x02}));
  EXPECT_EQ(p.tx_ack.load(), PROBEL_ACK_DLE_SENT);
  drain(p);
  probel_rx_service(p, 0);
  EXPECT_EQ(source(r_, "017[17]"), "003[17]");
  EXPECT_EQ(source(r_, "017"), "003");
}

TEST_F(FrameTest, ABadCountIsAnsweredWithNakAndTheNextFrameIsReadByItsOwnCount) {
  PROBEL_PORT& p = sys3();
  feed(p, dle_frame({0x03, 0x10, 0x00, 0x00, 0x01}, +1));
  EXPECT_EQ(p.tx_ack.load(), PROBEL_NAK_DLE_SENT);
  EXPECT_EQ(p.rx_put2.load(), 0);
  EXPECT_EQ(p.rx_put1.load(), 0);  // nothing of the frame stays in the ring
  drain(p);
  probel_rx_service(p, 0);
  EXPECT_EQ(source(r_, "001[17]"), "");
  feed(p, tally(0x01, 0x02));
  EXPECT_EQ(p.tx_ack.load(), PROBEL_ACK_DLE_SENT);
  drain(p);
  probel_rx_service(p, 0);
  EXPECT_EQ(source(r_, "001[17]"), "");
  EXPECT_EQ(source(r_, "002[17]"), "003[17]");
  // A frame of count 0 holds no command: refused, so the frame after it is read as
  // itself and not as that frame's command.
  feed(p, dle_frame({}));
  EXPECT_EQ(p.tx_ack.load(), PROBEL_NAK_DLE_SENT);
  drain(p);
  feed(p, tally(0x02, 0x00));
  drain(p);
  probel_rx_service(p, 0);
  EXPECT_EQ(source(r_, "003[17]"), "001[17]");
  EXPECT_EQ(p.rx_get.load(), p.rx_put2.load());
}

TEST_F(FrameTest, AnUnhandledCommandBetweenTwoTalliesIsSkippedExactly) {
  PROBEL_PORT& p = sys3();
  feed(p, cat({tally(0x00, 0x01), dle_frame({0x07, 0x03, 0x04, 0x01, 0x02, 0x03}), tally(0x01, 0x02)}));
  probel_rx_service(p, 0);
  EXPECT_EQ(source(r_, "001[17]"), "002[17]");
  EXPECT_EQ(source(r_, "002[17]"), "003[17]");
  EXPECT_EQ(p.rx_get.load(), p.rx_put2.load());
}

// A tally of another length is read by its stored count: the frame after it is read
// from its own start.
TEST_F(FrameTest, ATallyOfAnotherCountDoesNotShiftTheNextFrame) {
  PROBEL_PORT& p = sys3();
  feed(p, cat({dle_frame({0x03, 0x10, 0x00, 0x00, 0x01, 0x7E, 0x7F}), tally(0x01, 0x02)}));
  probel_rx_service(p, 0);
  EXPECT_EQ(source(r_, "001[17]"), "002[17]");
  EXPECT_EQ(source(r_, "002[17]"), "003[17]");
  // One too short for its data is skipped, and the next still read.
  feed(p, cat({dle_frame({0x03, 0x10, 0x00}), tally(0x02, 0x00)}));
  probel_rx_service(p, 0);
  EXPECT_EQ(source(r_, "003[17]"), "001[17]");
  EXPECT_EQ(p.rx_get.load(), p.rx_put2.load());
}

// A line error inside a frame loses only that frame: the two tallies published before
// it are applied, and the frame after it is read.
TEST_F(FrameTest, ALineErrorLosesOnlyTheFrameInProgress) {
  for (const bool dle_build : {true, false}) {
    SCOPED_TRACE(dle_build ? "DLE framing" : "RS-485 framing");
    PROBEL_PORT& p = dle_build ? sys3() : gsp();
    const char* out1 = dle_build ? "001[17]" : "001[1]";
    const char* out2 = dle_build ? "002[17]" : "002[1]";
    const char* out3 = dle_build ? "003[17]" : "003[1]";
    auto t = [&](BYTE o, BYTE i) { return dle_build ? tally(o, i) : rs485_frame({0x03, 0x00, o, i}); };
    feed(p, cat({t(0x00, 0x01), t(0x01, 0x00)}));
    const Bytes third = t(0x02, 0x02);
    feed(p, Bytes(third.begin(), third.begin() + 4));
    probel_rx_byte(p, 0x55, TRUE);
    feed(p, Bytes(third.begin() + 4, third.end()));  // the rest of the broken frame: ignored
    feed(p, t(0x02, 0x01));
    probel_rx_service(p, 0);
    const std::string in = dle_build ? "[17]" : "[1]";
    EXPECT_EQ(source(r_, out1), "002" + in);
    EXPECT_EQ(source(r_, out2), "001" + in);
    EXPECT_EQ(source(r_, out3), "002" + in);
    probel_detach(p);
    router_destroy(r_);
  }
}

TEST_F(FrameTest, Rs485ChecksumsAndCommands) {
  struct Case {
    const char* name;
    Bytes wire;
    bool applied;
  };
  // Command 3, multiplier 0, output 0, input 1: sum 4, checksum 0x7C.
  const Case cases[] = {
      {"good", rs485_frame({0x03, 0x00, 0x00, 0x01}), true},
      {"wrong", rs485_frame({0x03, 0x00, 0x00, 0x01}, 0x7B), false},
      {"wrong only in bit 7", rs485_frame({0x03, 0x00, 0x00, 0x01}, 0xFC), true},
      {"command 5", rs485_frame({0x05, 0x00, 0x00, 0x01}), false},
      {"command 0", rs485_frame({0x00, 0x00, 0x00, 0x01}), false},
  };
  ASSERT_EQ(cases[0].wire, (Bytes{0xFF, 0x03, 0x00, 0x00, 0x01, 0x7C}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PROBEL_PORT& p = gsp();
    feed(p, c.wire);
    feed(p, rs485_frame({0x04, 0x00, 0x01, 0x02}));  // a good "connected" after it
    probel_rx_service(p, 0);
    EXPECT_EQ(source(r_, "001[1]"), c.applied ? "002[1]" : "");
    EXPECT_EQ(source(r_, "001"), c.applied ? "002" : "");
    EXPECT_EQ(source(r_, "002[1]"), "003[1]");
    EXPECT_EQ(p.tx_ack.load(), 0);  // nothing is answered in this framing
    probel_detach(p);
    router_destroy(r_);
  }
}

// Take of 005[17] onto 130[17] with System 3 offsets.
TEST_F(FrameTest, TheTakeFrameOfTheDleFramingDoublesItsDleBytes) {
  r_ = router("P3", {"130[17]"}, {"005[17]"});
  PROBEL_PORT* p = probel_attach(probelGRP, 2, RM_PROBSYS3, r_);
  ASSERT_NE(p, nullptr);
  MEMIDX in = get_router_input_index(r_, "005[17]", 1);
  const MEMIDX out = get_router_output_index(r_, "130[17]", 1);
  ASSERT_TRUE(probel_take_execute(probelGRP, CTE_REQUEST, 2, r_, out, 1, &in));
  EXPECT_EQ(last_frame(*p), (Bytes{0x10, 0x02, 0x02, 0x10, 0x10, 0x10, 0x10, 0x01, 0x04, 0x05, 0xD4, 0x10, 0x03}));
  EXPECT_EQ(p->tx_timer.load(), 1000);
  EXPECT_EQ(p->tx_take_timer.load(), 1000);
  EXPECT_EQ(probel_pending_takes(*p), 1);
}

TEST_F(FrameTest, InterrogatesCarryTheirBuildsBytes) {
  PROBEL_PORT& p = sys3();
  p.refresh_bus.store(130);
  p.refresh_matrix = 1;
  p.refresh_level = 1;
  probel_tx_service(p, 0);
  // ML 0x10 (matrix 1, level 1 - 1), multiplier 0x10, output byte 1; count 4.
  EXPECT_EQ(last_frame(p), (Bytes{0x10, 0x02, 0x01, 0x10, 0x10, 0x10, 0x10, 0x01, 0x04, 0xDA, 0x10, 0x03}));
  EXPECT_EQ(p.refresh_bus.load(), -1);
  PROBEL_PORT& s = gsp();
  s.refresh_bus.store(3);
  s.refresh_matrix = 0;
  s.refresh_level = 1;
  probel_tx_service(s, 0);
  EXPECT_EQ(last_frame(s), (Bytes{0xFF, 0x01, 0x00, 0x02, 0x7D}));
}

// An unanswered frame goes out 5 times, 1,000 ms apart, and is dropped; an ACK ends the
// wait at once; a NAK leaves it to the timer.
TEST_F(FrameTest, TheAcknowledgementTimer) {
  PROBEL_PORT& p = sys3();
  p.refresh_bus.store(1);
  p.refresh_matrix = 1;
  p.refresh_level = 1;
  probel_tx_service(p, 0);
  drain(p);
  const int first = p.tx_put2.load();
  int sends = 1;
  int passes = 0;
  while (p.tx_timer.load() != 0 && passes < 100) {
    probel_ack_timer(p);
    ++passes;
    if (p.tx_get1.load() == first) {  // sent again from its first byte
      ++sends;
      EXPECT_EQ(passes % 10, 0) << passes;
      drain(p);
    }
  }
  EXPECT_EQ(sends, 5);
  EXPECT_EQ(passes, 50);
  EXPECT_EQ(p.tx_get1.load(), p.tx_put1.load());
  EXPECT_EQ(p.tx_put2.load(), p.tx_put1.load());  // dropped

  // A NAK while waiting: the wait goes on. An ACK: the wait ends.
  p.refresh_bus.store(2);
  p.tx_bgnd = 0;
  probel_tx_service(p, 0);
  drain(p);
  ASSERT_EQ(p.tx_timer.load(), 1000);
  feed(p, {0x10, 0x15});
  EXPECT_EQ(p.tx_timer.load(), 1000);
  feed(p, {0x10, 0x06});
  EXPECT_EQ(p.tx_timer.load(), 0);
  // An ACK when none is awaited puts the receiver back to waiting for a start.
  p.rx_state = RXS_R_DATA;
  feed(p, {0x10, 0x06});
  EXPECT_EQ(p.rx_state, RXS_R_SOM);
}

// While an ACK is awaited the receive ring is not read; the answer to a received frame
// waits for the frame being sent.
TEST_F(FrameTest, AnswersWaitForTheFrameOnTheLine) {
  PROBEL_PORT& p = sys3();
  p.refresh_bus.store(1);
  p.refresh_matrix = 1;
  p.refresh_level = 1;
  probel_tx_service(p, 0);  // first byte out, the rest still in the ring
  feed(p, tally(0x00, 0x02));
  EXPECT_EQ(p.tx_ack.load(), PROBEL_ACK_OWED);
  probel_rx_service(p, 0);
  EXPECT_EQ(source(r_, "001[17]"), "");  // an ACK is awaited: not read yet
  drain(p);
  EXPECT_EQ(p.tx_ack.load(), 0);
  feed(p, {0x10, 0x06});
  probel_rx_service(p, 0);
  EXPECT_EQ(source(r_, "001[17]"), "003[17]");
}

}  // namespace
}  // namespace probeltest

}  // namespace QMX_UNITY_ID
