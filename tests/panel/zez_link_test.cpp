// The controller link on a pty with the simulated board: frames out and in, the
// acknowledgement bytes, the error answers, the transmit queue and its retries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "exec/handle.h"
#include "panel_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using paneltest::bytes;

// Runs the serial link against a simulated board on a pty and compares the exact bytes in both
// directions. Outgoing frames enter through zez_tx_write and wait in a queue; one is on its way at
// a time, and the next can start once the board's answer has come and the gate is cleared, which
// settle() does in place of the port task. Incoming frames end up in the receive ring and raise an
// event. The link works on its own threads, so the tests wait for an observable effect first and
// then read the shared state under zez_mutex.
class ZezLinkTest : public paneltest::PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    install_front_panel();
  }
  // The board acknowledged the last frame: the gate clears as the port task would.
  void settle() {
    ASSERT_TRUE(serialtest::wait_until([&] { return port0()._tx_timer == -1; }));
    zez_tx_timer_clear(0);
  }
  // Polls with a wait of zero, so it must be called after the effect of the received frame has
  // been seen.
  bool rx_event() { return WaitForSingleObject(port0()._event_rx_msg, 0) == WAIT_OBJECT_0; }
};

TEST_F(ZezLinkTest, FramesGoOutAsTheBoardExpects) {
  struct Case {
    const char* name;
    std::string message;
    std::string wire;
  };
  // The length travels as two seven-bit halves, high one first: 256 is 2 * 128 + 0, hence 02 00.
  // Each data byte FF goes out as the pair F0 0F.
  std::string ff_wire = bytes({0xF1, 0x02, 0x00});
  for (int i = 0; i < 256; ++i) ff_wire += bytes({0xF0, 0x0F});
  // The checksum adds the length bytes and the data before they are escaped, and keeps 14 bits: 2
  // + 256 * 255 is 65282, which leaves 16130, or 126 * 128 + 2, sent as 7E 02.
  ff_wire += bytes({0x7E, 0x02, 0xF2});
  // In the first case 00 + 02 + 41 + 42 is 0x85, that is 133 or 1 * 128 + 5, hence 01 05. The
  // version request is built with an explicit length of 8, since its closing zero byte belongs to
  // the message.
  const Case cases[] = {
      {"AB", "AB", bytes({0xF1, 0x00, 0x02, 0x41, 0x42, 0x01, 0x05, 0xF2})},
      {"256 x FF", std::string(256, '\xFF'), ff_wire},
      {"version request", std::string(">|Z.c.1\0", 8),
       bytes({0xF1, 0x00, 0x08, 0x3E, 0x7C, 0x5A, 0x2E, 0x63, 0x2E, 0x31, 0x00, 0x04, 0x0C, 0xF2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board().clear();
    EXPECT_EQ(ZTX_STARTED, zez_tx_write(0, reinterpret_cast<const BYTE*>(c.message.data()),
                                        static_cast<WORD>(c.message.size()), __LINE__));
    ASSERT_TRUE(board().wait_frames(1));
    EXPECT_EQ(c.wire, board().raw());
    EXPECT_EQ(c.message, board().frames()[0]);
    // Without this the next frame would be queued behind the current one and the write would
    // return ZTX_WAITING.
    settle();
  }
  EXPECT_EQ(0, board().bad_frames());
}

TEST_F(ZezLinkTest, BoardFrameIsStoredAndAcknowledged) {
  board().send_raw(bytes({0xF1, 0x00, 0x02, 0x41, 0x42, 0x01, 0x05, 0xF2}));
  ASSERT_TRUE(board().wait_raw(1));
  // F3 is the acknowledgement, sent once the frame has passed its checks.
  EXPECT_EQ(bytes({0xF3}), board().raw());
  std::lock_guard<std::recursive_mutex> hold(zez_mutex);
  // The first frame goes into slot 1, not slot 0: the index points at the frame stored last.
  EXPECT_EQ(1, port0()._rx_put2);
  EXPECT_EQ(2, port0()._rx_buffer[1].bytecount);
  EXPECT_EQ("AB", std::string(reinterpret_cast<const char*>(port0()._rx_buffer[1].buffer), 2));
  EXPECT_TRUE(rx_event());
}

TEST_F(ZezLinkTest, AcknowledgementGoesBetweenBytesOfAnOutgoingFrame) {
  // A pause before each transmit event keeps the long frame on the line while the
  // board's frame arrives.
  serial_tx_delay = 3000;
  const std::string message(256, 'x');
  board().auto_ack = false;
  EXPECT_EQ(ZTX_STARTED, zez_tx_write(0, reinterpret_cast<const BYTE*>(message.data()), 256, __LINE__));
  // At least 20 bytes are out before the board sends, so its frame arrives in the middle of the
  // transmission.
  ASSERT_TRUE(board().wait_raw(20));
  board().send_frame("AB");
  ASSERT_TRUE(board().wait_frames(1, 10000));
  const std::string raw = board().raw();
  // The message consists of x alone, so an F3 in the raw bytes can be nothing but the
  // acknowledgement.
  const size_t ack = raw.find('\xF3');
  ASSERT_NE(std::string::npos, ack);
  EXPECT_EQ(std::string::npos, raw.find('\xF3', ack + 1)) << "one acknowledgement only";
  // Behind the start byte and the two length bytes, and below it is checked to lie before the end
  // byte.
  EXPECT_GT(ack, 3u);
  EXPECT_LT(ack, raw.size() - 1) << "written inside the frame";
  EXPECT_EQ(message, board().frames()[0]) << "the outgoing frame is undisturbed";
  EXPECT_EQ(0, board().bad_frames());
  EXPECT_TRUE(rx_event());
}

TEST_F(ZezLinkTest, FaultyFramesAreRejected) {
  const std::string good = bytes({0xF1, 0x00, 0x02, 0x41, 0x42, 0x01, 0x05, 0xF2});
  struct Case {
    const char* name;
    std::string wire;
  };
  // The first case stops after the length: 2 * 128 + 1 is 257, one over the maximum, and is
  // refused without waiting for data. The others differ from the good frame in a single byte.
  const Case cases[] = {
      {"length 257", bytes({0xF1, 0x02, 0x01})},
      {"bad checksum", bytes({0xF1, 0x00, 0x02, 0x41, 0x42, 0x01, 0x06, 0xF2})},
      {"wrong end byte", bytes({0xF1, 0x00, 0x02, 0x41, 0x42, 0x01, 0x05, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board().clear();
    WORD put2;
    {
      // The lock is held just for this read and is free again before the board sends, because the
      // link needs it to handle the bytes.
      std::lock_guard<std::recursive_mutex> hold(zez_mutex);
      put2 = port0()._rx_put2;
    }
    board().send_raw(c.wire);
    ASSERT_TRUE(board().wait_raw(1));
    EXPECT_EQ(bytes({0xF4}), board().raw());
    std::lock_guard<std::recursive_mutex> hold(zez_mutex);
    // The refused frame takes no slot, and the idle state lets the next case start with a fresh
    // frame.
    EXPECT_EQ(put2, port0()._rx_put2);
    EXPECT_EQ(ZEZ_RXS_IDLE, port0()._rx_state);
  }
}

// Regression: a frame announced with length 0 stored every later byte as data, past
// its slot, until an end byte came.
TEST_F(ZezLinkTest, EmptyFrameIsDroppedUnanswered) {
  RXBUFFER_ZEZ before[ZEZ_RING_SLOTS];
  {
    std::lock_guard<std::recursive_mutex> hold(zez_mutex);
    // A copy of the whole ring, so that a byte written into any slot is noticed, not just one in
    // the slot in use.
    std::memcpy(before, port0()._rx_buffer, sizeof before);
  }
  // 400 bytes are more than the 256 a frame may carry, enough to run past a slot if they were
  // stored.
  board().send_raw(bytes({0xF1, 0x00, 0x00}) + std::string(400, 'A'));
  // Neither F3 nor F4 may come back within the 300 ms.
  EXPECT_EQ("", pty().drain(0, 300));
  {
    std::lock_guard<std::recursive_mutex> hold(zez_mutex);
    EXPECT_EQ(0, std::memcmp(before, port0()._rx_buffer, sizeof before)) << "ring unchanged";
    EXPECT_EQ(0, port0()._rx_put1);
    EXPECT_EQ(0, port0()._rx_put2);
    EXPECT_EQ(ZEZ_RXS_IDLE, port0()._rx_state);
  }
  EXPECT_FALSE(rx_event());
  // A proper frame is taken again afterwards, so the stray bytes have not left the receiver stuck.
  board().send_frame("CD");
  ASSERT_TRUE(board().wait_raw(1));
  EXPECT_EQ(bytes({0xF3}), board().raw());
}

TEST_F(ZezLinkTest, StartByteInsideAFrameLosesBothFrames) {
  // Announces five data bytes but delivers two, so the receiver is still waiting for data when the
  // next start byte comes.
  board().send_raw(bytes({0xF1, 0x00, 0x05, 0x41, 0x42}));
  board().send_frame("CD");  // its start byte ends the partial frame and is dropped
  board().send_frame("EF");
  ASSERT_TRUE(board().wait_raw(1));
  EXPECT_FALSE(board().wait_raw(2, 300));
  EXPECT_EQ(bytes({0xF3}), board().raw()) << "one frame acknowledged";
  std::lock_guard<std::recursive_mutex> hold(zez_mutex);
  EXPECT_EQ(1, port0()._rx_put2) << "the third frame lands in the slot the dropped one had";
  EXPECT_EQ("EF", std::string(reinterpret_cast<const char*>(port0()._rx_buffer[1].buffer), 2));
}

TEST_F(ZezLinkTest, QueueRefusesThe64thOutstandingFrame) {
  // Without answers from the board every frame stays outstanding: 63 are accepted and the next one
  // is refused.
  board().auto_ack = false;
  const BYTE m[1] = {'q'};
  for (int i = 0; i < 63; ++i) ASSERT_NE(ZTX_FULL, zez_tx_write(0, m, 1, __LINE__)) << i;
  WORD result = 0;
  const std::string out = serialtest::captured([&] { result = zez_tx_write(0, m, 1, 4242); });
  EXPECT_EQ(ZTX_FULL, result);
  EXPECT_NE(std::string::npos, out.find("****** out of transmit buffers ****** ")) << out;
  EXPECT_NE(std::string::npos, out.find("-4242")) << "the caller's line";
}

TEST_F(ZezLinkTest, RetriesRepeatTwiceThenAbandon) {
  board().auto_ack = false;
  const BYTE first[2] = {'1', '1'};
  const BYTE second[2] = {'2', '2'};
  EXPECT_EQ(ZTX_STARTED, zez_tx_write(0, first, 2, __LINE__));
  EXPECT_EQ(ZTX_WAITING, zez_tx_write(0, second, 2, __LINE__));
  ASSERT_TRUE(board().wait_frames(1));
  // Each retry follows a wait for the frame before it, because a pass that finds the frame still
  // going out would return ZTX_WAITING instead.
  EXPECT_EQ(ZTX_STARTED, zez_tx_retry(0, TRUE, __LINE__));
  ASSERT_TRUE(board().wait_frames(2));
  EXPECT_EQ(ZTX_STARTED, zez_tx_retry(0, TRUE, __LINE__));
  ASSERT_TRUE(board().wait_frames(3));
  // The frame has gone out three times by now, once and two repeats. The third failure gives it
  // up, and the queue moves on to the second frame.
  EXPECT_EQ(ZTX_ABANDONED, zez_tx_retry(0, TRUE, __LINE__));
  EXPECT_EQ(ZTX_STARTED, zez_tx_start(0, __LINE__));
  ASSERT_TRUE(board().wait_frames(4));
  const auto frames = board().frames();
  EXPECT_EQ((std::vector<std::string>{"11", "11", "11", "22"}), frames);
}

// The time-out pass that finds the frame still going out leaves it whole (held here:
// the transmitter waits for the link's lock); a pass after it has gone out unanswered
// sends it again. One that is still going out at the next pass counts as a failure
// too: at the third the frame is abandoned, as one the board never answers.
TEST_F(ZezLinkTest, ATimeOutPassNeverCutsTheFrameGoingOut) {
  board().auto_ack = false;
  const BYTE m[3] = {'a', 'b', 'c'};
  {
    // The mutex is recursive, so this thread can still call the link's functions while the
    // transmitter is kept out and the frame cannot leave.
    std::lock_guard<std::recursive_mutex> hold(zez_mutex);
    EXPECT_EQ(ZTX_STARTED, zez_tx_write(0, m, 3, __LINE__));
    EXPECT_EQ(ZTX_WAITING, zez_tx_retry(0, TRUE, __LINE__));
  }
  ASSERT_TRUE(board().wait_frames(1));
  EXPECT_EQ(ZTX_STARTED, zez_tx_retry(0, TRUE, __LINE__));
  ASSERT_TRUE(board().wait_frames(2));
  EXPECT_EQ((std::vector<std::string>{"abc", "abc"}), board().frames());
  EXPECT_EQ(0, board().bad_frames());
  // Held again to keep the third transmission from finishing: the first pass after it lets it go
  // on, the second finds it still unfinished and abandons the frame.
  std::lock_guard<std::recursive_mutex> hold(zez_mutex);
  EXPECT_EQ(ZTX_STARTED, zez_tx_retry(0, TRUE, __LINE__));
  EXPECT_EQ(ZTX_WAITING, zez_tx_retry(0, TRUE, __LINE__));
  EXPECT_EQ(ZTX_ABANDONED, zez_tx_retry(0, TRUE, __LINE__)) << "still going out at the next pass";
}

TEST_F(ZezLinkTest, AcknowledgementsWithNothingOutstanding) {
  board().send_raw(bytes({0xF4}));
  // A NAK with nothing outstanding changes none of the state checked here, so this counter is used
  // to tell that it has arrived.
  ASSERT_TRUE(serialtest::wait_until([&] { return zez_port_event[0][31] > 0; }));
  {
    std::lock_guard<std::recursive_mutex> hold(zez_mutex);
    EXPECT_EQ(0, port0()._tx_timer) << "a NAK then changes nothing";
    EXPECT_EQ(0, port0()._tx_get2);
  }
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(port0()._event_tx_nak, 0));
  board().send_raw(bytes({0xF3}));
  // Unlike the NAK, a stray ACK does leave a mark: the timer becomes -1 and the event is set,
  // though no frame is taken off the queue.
  ASSERT_TRUE(serialtest::wait_until([&] { return port0()._tx_timer == -1; }));
  std::lock_guard<std::recursive_mutex> hold(zez_mutex);
  EXPECT_EQ(0, port0()._tx_get2) << "an ACK moves no index";
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(port0()._event_tx_ack, 0));
}

TEST_F(ZezLinkTest, WritesOfNothingAndTooMuch) {
  // Larger than any length passed below, so even the refused 257 stays inside the array.
  const BYTE m[300] = {};
  EXPECT_EQ(ZTX_NOTHING, zez_tx_write(0, m, 0, __LINE__));
  EXPECT_EQ(ZTX_TOO_LONG, zez_tx_write(0, m, 257, __LINE__));
  // Port 2 does not exist, and the write reports it with the same code as a message that is too
  // long.
  EXPECT_EQ(ZTX_TOO_LONG, zez_tx_write(2, m, 1, __LINE__));
}

}  // namespace

}  // namespace QMX_UNITY_ID
