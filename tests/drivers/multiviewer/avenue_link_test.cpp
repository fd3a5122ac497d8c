// The Avenue frame driver's link on a real pty: the requests byte for byte against the
// fake frame, the transmitter's answer waits, and the receiver fed scripted frames
// (a port bound without its task; the executive's tick held by the case, so the 20 ms
// gap only passes when a case steps it).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "avenue_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using avtest::AvenueTest;
using avtest::AVENUE_TEST_PORT;
using avtest::Bytes;
using avtest::FakeAvenue;
using avtest::wait_until;

class AvenueLinkTest : public AvenueTest {
 protected:
  void SetUp() override {
    AvenueTest::SetUp();
    avtest::test_now = 1000;
    exec_timer_tick = avtest::test_tick;
  }
  static tag_avenue_comm_ctrl& link() { return avenue_comm_ctrl[AVENUE_TEST_PORT]; }
  // A request of this kind in flight, as the transmitter leaves it after the last byte.
  static void in_flight(WORD idx, WORD type, WORD cmd, BYTE channel = AVENUE_NO_CHANNEL) {
    avenue_ctrl[idx].tx_type = type;
    avenue_ctrl[idx].tx_cmd = cmd;
    async_workspace[AVENUE_TEST_PORT]._tx_handle = channel;
    link()._tx_state = AVENUE_TX_SENT;
  }
  // Plays bytes into the receiver and waits until it is idle again with every byte read.
  bool play(const Bytes& bytes, WORD end_state = 0) {
    const BYTE before = static_cast<BYTE>(avenue_event[AVENUE_EV_REFUSED] + avenue_event[AVENUE_EV_ABANDONED] +
                                          avenue_event[AVENUE_EV_RING_FULL]);
    const WORD put2 = link()._rx_put2;
    if (!fake().send_raw(bytes)) return false;
    return wait_until([&] {
      const BYTE now = static_cast<BYTE>(avenue_event[AVENUE_EV_REFUSED] + avenue_event[AVENUE_EV_ABANDONED] +
                                         avenue_event[AVENUE_EV_RING_FULL]);
      return link()._rx_state == end_state && (now != before || link()._rx_put2 != put2 || end_state != 0);
    });
  }
  static int published() { return (link()._rx_put2 - link()._rx_get + AVENUE_RX_SLOTS) % AVENUE_RX_SLOTS; }
};

// ---- Requests byte for byte ----

TEST_F(AvenueLinkTest, LinkCheckIsAcknowledgedByItsAnswer) {
  bind_receiver();
  EXPECT_EQ(avenue_write_sync(AVENUE_TEST_PORT), 0u);
  EXPECT_EQ(fake().count_of({0x00, 0x05, 0x01, 0x01, 0xF9}), 1u) << fake().wire();
  EXPECT_EQ(FakeAvenue::link_answer(), (Bytes{0x00, 0x05, 0x01, 0x02, 0xF8}));
  EXPECT_EQ(avenue_event[AVENUE_EV_SENT], 1);
  EXPECT_EQ(avenue_event[AVENUE_EV_ACKD], 1);
  EXPECT_EQ(link()._tx_state, AVENUE_TX_IDLE);
  EXPECT_EQ(fake().protocol_errors(), 0);
}

TEST_F(AvenueLinkTest, ChassisRequestWithoutAnswerReturnsZeroResetsTheLinkAndCountsGood) {
  const SDVIDX d = device("1.1.1");
  const WORD idx = bind_receiver({d});
  chassis(idx, 0)->commerr_count = 2;
  std::vector<DWORD> waits;
  static std::vector<DWORD>* seen = nullptr;
  seen = &waits;
  multiviewer_time.duration = [](DWORD ms) {
    seen->push_back(ms);
    return avtest::scaled(ms);
  };
  EXPECT_EQ(avenue_write_chassis_request(AVENUE_TEST_PORT, 0), 0u);
  multiviewer_time.duration = avtest::scaled;
  EXPECT_EQ(fake().count_of({0x00, 0x08, 0x02, 0x00, 0x01, 0x00, 0x01, 0xF4}), 1u) << fake().wire();
  // The 250 ms answer wait, then the link reset's 100 ms pause.
  ASSERT_GE(waits.size(), 2u);
  EXPECT_EQ(waits[0], AVENUE_CHASSIS_ANSWER_MS);
  EXPECT_EQ(waits[1], AVENUE_RESET_PAUSE_MS);
  EXPECT_EQ(avenue_event[AVENUE_EV_TIMEOUT], 1);
  EXPECT_EQ(chassis(idx, 0)->commerr_count, 0);
  EXPECT_EQ(link()._tx_state, AVENUE_TX_IDLE);
}

// The answer wait runs from the frame's last byte: a frame whose bytes go out slower
// than that wait (40 ms a byte here, as a loaded machine can make them) still goes out
// whole before the wait, and the reset after it, cut it on the line.
TEST_F(AvenueLinkTest, ASlowFrameGoesOutWholeBeforeItsAnswerWaitEnds) {
  const SDVIDX d = device("1.1.1");
  bind_receiver({d});
  const DWORD saved_delay = serial_tx_delay;
  serial_tx_delay = 40000;
  EXPECT_EQ(avenue_write_chassis_request(AVENUE_TEST_PORT, 0), 0u);
  serial_tx_delay = saved_delay;
  const Bytes request = {0x00, 0x08, 0x02, 0x00, 0x01, 0x00, 0x01, 0xF4};
  EXPECT_EQ(fake().count_of(request), 1u) << fake().wire();
  // The fake counts a frame cut by a pause of half a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(fake().protocol_errors(), 0) << fake().wire();
  EXPECT_EQ(avenue_event[AVENUE_EV_TIMEOUT], 1);
  EXPECT_EQ(link()._tx_state, AVENUE_TX_IDLE);
}

TEST_F(AvenueLinkTest, ModuleRequestAnsweredPresentPollsTheModulesChannels) {
  const SDVIDX d = device("1.1.1");
  const WORD idx = bind_receiver({d});
  chassis_online(idx, 0);
  ASSERT_NE(chassis(idx, 0)->module[0].qloc, AVENUE_NO_NODE);
  EXPECT_EQ(avenue_write_module_request(AVENUE_TEST_PORT, 0, 0), 0u);
  EXPECT_EQ(fake().count_of({0x00, 0x09, 0x02, 0x00, 0x01, 0x00, 0x04, 0x01, 0xEF}), 1u) << fake().wire();
  EXPECT_EQ(FakeAvenue::frame(2, 1, 5, {1}), (Bytes{0x00, 0x09, 0x02, 0x00, 0x01, 0x00, 0x05, 0x01, 0xEE}));
  avenue_message_check(AVENUE_TEST_PORT);
  EXPECT_EQ(chassis(idx, 0)->module[0].qloc, AVENUE_NO_NODE);
  EXPECT_TRUE(is_device_online(idx, d));
}

TEST_F(AvenueLinkTest, EmptyOverLongAndStoppedRequestsSendNothing) {
  bind_receiver();
  const BYTE one[1] = {1};
  std::vector<BYTE> long_request(128, 0x41);
  const BOOL saved = error_fatal;
  error_fatal = FALSE;
  EXPECT_EQ(_avenue_buffer_write(AVENUE_TEST_PORT, 0, 1, one, 0, TRUE, __LINE__, __FILE__), AVENUE_ERR_NOT_SENT);
  EXPECT_EQ(_avenue_buffer_write(AVENUE_TEST_PORT, 0, 1, long_request.data(), 128, TRUE, __LINE__, __FILE__),
            AVENUE_ERR_NOT_SENT);
  // Only types 1 and 2 exist.
  EXPECT_EQ(_avenue_buffer_write(AVENUE_TEST_PORT, 0, 3, one, 1, TRUE, __LINE__, __FILE__), AVENUE_ERR_NOT_SENT);
  avenue_disable = 7;
  EXPECT_EQ(avenue_write_sync(AVENUE_TEST_PORT), 0u);
  avenue_disable = 0xFFFF;
  error_fatal = saved;
  EXPECT_EQ(avenue_event[AVENUE_EV_SENT], 0);
  EXPECT_EQ(fake().frame_count(), 0u);
}

// ---- Answers refused: the waiting request ends with 0x800 after 500 ms ----

TEST_F(AvenueLinkTest, RefusedAnswersAreCountedAndTheRequestTimesOut) {
  struct Case {
    const char* what;
    Bytes answer;
  };
  Bytes bad_sum = FakeAvenue::frame(2, 1, 5, {1});
  bad_sum.back() = static_cast<uint8_t>(bad_sum.back() + 1);
  const Case cases[] = {
      {"wrong checksum", bad_sum},
      // Seven bytes claimed: the command ends where the header should go on.
      {"wrong length", {0x00, 0x07, 0x02, 0x00, 0x01, 0x00, 0x05, 0xF1}},
      {"answer to another request", FakeAvenue::frame(2, 1, 2)},
  };
  const SDVIDX d = device("1.1.1");
  const WORD idx = bind_receiver({d});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BYTE refused = avenue_event[AVENUE_EV_REFUSED];
    std::vector<DWORD> waits;
    static std::vector<DWORD>* seen = nullptr;
    seen = &waits;
    multiviewer_time.duration = [](DWORD ms) {
      seen->push_back(ms);
      return avtest::scaled(ms);
    };
    fake().script(c.answer);
    chassis_online(idx, 0);
    EXPECT_EQ(avenue_write_module_request(AVENUE_TEST_PORT, 0, 0), AVENUE_ERR_NO_ANSWER);
    multiviewer_time.duration = avtest::scaled;
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits[0], AVENUE_ANSWER_MS);
    EXPECT_EQ(avenue_event[AVENUE_EV_REFUSED], refused + 1);
    avenue_message_check(AVENUE_TEST_PORT);
    EXPECT_FALSE(is_device_online(idx, d));
    EXPECT_EQ(chassis(idx, 0)->commerr_count, 1);
    chassis_comm_ok(idx, 0);
  }
}

TEST_F(AvenueLinkTest, UnsolicitedFrameIsRefusedAndLeavesTheTransmitterRefused) {
  bind_receiver();
  ASSERT_TRUE(play(FakeAvenue::link_answer()));
  EXPECT_EQ(avenue_event[AVENUE_EV_REFUSED], 1);
  EXPECT_EQ(link()._tx_state, AVENUE_TX_NAKD);
  EXPECT_EQ(published(), 0);
  // The next request starts afresh.
  EXPECT_EQ(avenue_write_sync(AVENUE_TEST_PORT), 0u);
}

// ---- The receiver fed frames with a request in flight ----

TEST_F(AvenueLinkTest, ReceiverTable) {
  struct Case {
    const char* what;
    WORD tx_type, tx_cmd;
    Bytes frame;
    bool accepted;
  };
  Bytes bad_sum = FakeAvenue::frame(1, 0, 2);
  bad_sum.back() = 0;
  const Case cases[] = {
      {"link check answer", 1, 2, FakeAvenue::frame(1, 0, 2), true},
      {"link check answer with a wrong checksum", 1, 2, bad_sum, false},
      {"chassis present to a chassis request", 2, 2, FakeAvenue::frame(2, 1, 2), true},
      {"chassis not there to a chassis request", 2, 2, FakeAvenue::frame(2, 1, 3), true},
      {"chassis present to a module request", 2, 5, FakeAvenue::frame(2, 1, 2), false},
      {"module present to a module request", 2, 5, FakeAvenue::frame(2, 1, 5, {1}), true},
      {"module not there to a text request", 2, 39, FakeAvenue::frame(2, 1, 6, {1}), true},
      {"text to a text request", 2, 39, FakeAvenue::frame(2, 1, 39, {1, 1, 'N', 0}), true},
      {"text to a set text", 2, 41, FakeAvenue::frame(2, 1, 39, {1, 1, 'N', 0}), false},
      {"control value to a set", 2, 21, FakeAvenue::frame(2, 1, 21, {1, 17, 0, 1}), true},
      {"type 2 answer to a link check", 1, 2, FakeAvenue::frame(2, 1, 2), false},
      {"unknown command", 2, 5, FakeAvenue::frame(2, 1, 30), true},
  };
  const WORD idx = bind_receiver();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_flight(idx, c.tx_type, c.tx_cmd);
    const BYTE refused = avenue_event[AVENUE_EV_REFUSED];
    ASSERT_TRUE(play(c.frame));
    if (c.accepted) {
      EXPECT_EQ(link()._tx_state, AVENUE_TX_ACKD);
      EXPECT_EQ(published(), 1);
      EXPECT_EQ(exec_mailbox_pend(nullptr, &avenue_tx_rdy[AVENUE_TEST_PORT], 1), RET_OK);
    } else {
      EXPECT_EQ(link()._tx_state, AVENUE_TX_NAKD);
      EXPECT_EQ(avenue_event[AVENUE_EV_REFUSED], refused + 1);
      EXPECT_EQ(published(), 0);
    }
    link()._rx_get = link()._rx_put2.load();
  }
}

TEST_F(AvenueLinkTest, ControlValueAnswerToASetIsNotProcessedOneToARequestIs) {
  const SDVIDX d = device("1.1.1");
  const WORD idx = bind_receiver({d});
  chassis_online(idx, 0);
  module_online(idx, 0, 0);
  const Bytes answer = FakeAvenue::frame(2, 1, 21, {1, 17, 0, 3});
  // To a set (21): acknowledged, the cache stays.
  in_flight(idx, 2, 21, 0);
  ASSERT_TRUE(play(answer));
  EXPECT_EQ(link()._tx_state, AVENUE_TX_ACKD);
  avenue_message_check(AVENUE_TEST_PORT);
  EXPECT_EQ(chassis(idx, 0)->module[0].channel[0].text_colour, AVENUE_UNSET);
  // To a request (0x115): the text colour is taken, on the request's channel.
  in_flight(idx, 2, 0x115, 0);
  ASSERT_TRUE(play(answer));
  EXPECT_EQ(link()._tx_state, AVENUE_TX_ACKD);
  avenue_message_check(AVENUE_TEST_PORT);
  EXPECT_EQ(chassis(idx, 0)->module[0].channel[0].text_colour, 3);
  // The same value read back again is confirmed by its mark.
  in_flight(idx, 2, 0x115, 0);
  ASSERT_TRUE(play(answer));
  avenue_message_check(AVENUE_TEST_PORT);
  EXPECT_EQ(avenue_device_status[0][0] & AVENUE_FLAG_TEXT_COLOUR, AVENUE_FLAG_TEXT_COLOUR);
}

TEST_F(AvenueLinkTest, AGapOfMoreThan20MsAbandonsTheFrameAndTheNextByteStartsANewOne) {
  const WORD idx = bind_receiver();
  in_flight(idx, 1, 2);
  const Bytes answer = FakeAvenue::link_answer();
  ASSERT_TRUE(play(Bytes(answer.begin(), answer.begin() + 3), 5));
  // 20 ms is no gap yet.
  avtest::test_now += 20;
  ASSERT_TRUE(play(Bytes(answer.begin() + 3, answer.begin() + 4), 9));
  avtest::test_now += 21;
  ASSERT_TRUE(play(answer));
  EXPECT_EQ(avenue_event[AVENUE_EV_ABANDONED], 1);
  EXPECT_EQ(link()._tx_state, AVENUE_TX_ACKD);
  EXPECT_EQ(published(), 1);
}

TEST_F(AvenueLinkTest, ATypeByteOtherThan1Or2LeavesTheReceiverWaitingForAType) {
  const WORD idx = bind_receiver();
  in_flight(idx, 1, 2);
  // The length counts the two bytes tried as the type.
  ASSERT_TRUE(play({0x00, 0x07, 0x07}, 2));
  ASSERT_TRUE(play({0x09}, 2));
  ASSERT_TRUE(play({0x01}, 5));
  ASSERT_TRUE(play({0x02}, 9));
  ASSERT_TRUE(play({0xE6}));
  EXPECT_EQ(link()._tx_state, AVENUE_TX_ACKD);
  EXPECT_EQ(published(), 1);
}

TEST_F(AvenueLinkTest, DataOver128BytesAbandonsTheFrame) {
  const WORD idx = bind_receiver();
  in_flight(idx, 2, 39);
  Bytes header = {0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 39};
  ASSERT_TRUE(play(header, 8));
  ASSERT_TRUE(play(Bytes(128, 0x41), 8));
  ASSERT_TRUE(play({0x41}));
  EXPECT_EQ(avenue_event[AVENUE_EV_ABANDONED], 1);
  EXPECT_EQ(published(), 0);
  EXPECT_EQ(link()._rx_put, 0);
}

TEST_F(AvenueLinkTest, AGoodFrameBeforeARefusedOneIsStillProcessed) {
  const SDVIDX d = device("1.1.1");
  const WORD idx = bind_receiver({d});
  chassis_online(idx, 0);
  in_flight(idx, 2, 5);
  ASSERT_TRUE(play(FakeAvenue::frame(2, 1, 5, {1})));
  ASSERT_TRUE(play(FakeAvenue::frame(2, 1, 2)));
  EXPECT_EQ(avenue_event[AVENUE_EV_REFUSED], 1);
  EXPECT_EQ(published(), 1);
  avenue_message_check(AVENUE_TEST_PORT);
  EXPECT_TRUE(is_device_online(idx, d));
}

// Mend: a frame that finds the ring full is dropped, and only the reader moves _rx_get.
TEST_F(AvenueLinkTest, AFrameArrivingWithTheRingFullIsDroppedAndTheReadIndexStays) {
  const WORD idx = bind_receiver();
  // Five frames read first, so the read index is not at 0.
  for (int i = 0; i < 5; ++i) {
    in_flight(idx, 1, 2);
    ASSERT_TRUE(play(FakeAvenue::link_answer()));
  }
  avenue_message_check(AVENUE_TEST_PORT);
  ASSERT_EQ(link()._rx_get, 5);
  for (int i = 0; i < AVENUE_RX_SLOTS - 1; ++i) {
    in_flight(idx, 1, 2);
    ASSERT_TRUE(play(FakeAvenue::link_answer())) << i;
  }
  ASSERT_EQ(published(), AVENUE_RX_SLOTS - 1);
  in_flight(idx, 1, 2);
  ASSERT_TRUE(play(FakeAvenue::link_answer()));
  EXPECT_EQ(avenue_event[AVENUE_EV_RING_FULL], 1);
  EXPECT_EQ(link()._rx_get, 5);
  EXPECT_EQ(published(), AVENUE_RX_SLOTS - 1);
  EXPECT_EQ(link()._tx_state, AVENUE_TX_NAKD);
  avenue_message_check(AVENUE_TEST_PORT);
  EXPECT_EQ(published(), 0);
  // Room again: the next answer is taken.
  in_flight(idx, 1, 2);
  ASSERT_TRUE(play(FakeAvenue::link_answer()));
  EXPECT_EQ(link()._tx_state, AVENUE_TX_ACKD);
  EXPECT_EQ(published(), 1);
}

// Mend: both resets run with receive events off and switch them on again.
TEST_F(AvenueLinkTest, ResetsEmptyTheReceiverWithReceiveEventsOffAndOnAgain) {
  const WORD idx = bind_receiver();
  in_flight(idx, 1, 2);
  ASSERT_TRUE(play({0x00, 0x05}, 2));
  comm_reset(AVENUE_TEST_PORT);
  EXPECT_EQ(link()._rx_state, 0);
  EXPECT_EQ(link()._rx_put, 0);
  EXPECT_EQ(tx_flag[AVENUE_TEST_PORT] & ASYNC_RX_ENABLE, ASYNC_RX_ENABLE);
  // A receiver held mid-frame for the 100 waits before a request: "Receiver reset".
  ASSERT_TRUE(play({0x00, 0x05}, 2));
  EXPECT_EQ(avenue_write_sync(AVENUE_TEST_PORT), 0u);
  EXPECT_EQ(avenue_event[AVENUE_EV_RX_RESET], 1);
  EXPECT_EQ(tx_flag[AVENUE_TEST_PORT] & ASYNC_RX_ENABLE, ASYNC_RX_ENABLE);
  EXPECT_EQ(fake().count_of({0x00, 0x05, 0x01, 0x01, 0xF9}), 1u) << fake().wire();
}

}  // namespace

}  // namespace QMX_UNITY_ID
