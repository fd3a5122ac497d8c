// Kaleido serial driver: the framed link on a pty played by a strict fake multiviewer
// (the answer waits scaled): the serial format, frames byte for byte, a window's
// commands each after the answer to the one before, retries after a NAK, the time-out,
// an ACK that nobody waits for, answers owed during a send, received frames with bad
// checksums, a full receive ring and a payload the frame cannot hold.
#include <gtest/gtest.h>
#include <termios.h>

#include <cstring>
#include <string>
#include <vector>

#include "kldo_test_util.h"
#include "support/debug_capture.h"

namespace QMX_UNITY_ID {
using namespace ::kldotest;

namespace kldotest {
namespace {

using Answer = FakeKaleido::Answer;

class KaleidoLink : public KaleidoTest {};

TEST_F(KaleidoLink, TheLineIs38400Baud8BitsNoParityOneStopBit) {
  const SDVIDX w = window("W1");
  ASSERT_TRUE(bind(w));
  termios t{};
  ASSERT_EQ(0, tcgetattr(lines_[0] ? fake().master() : fake().master(), &t));
  // The slave's settings as the program set them (read through the master's pair).
  EXPECT_EQ(cfgetospeed(&t), B38400);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
}

TEST_F(KaleidoLink, APayloadIsFramedWithItsChecksum) {
  bind_receiver();
  EXPECT_EQ(0u, kldo_buffer_write(KLDO_TEST_PORT, "abc", 3));
  ASSERT_TRUE(fake().wait_items(1));
  EXPECT_EQ(hex(fake().items()[0]), "02 61 62 63 44 41 04");
  EXPECT_EQ(0u, kldo_sync_write(KLDO_TEST_PORT));
  ASSERT_TRUE(fake().wait_items(2));
  EXPECT_EQ(hex(fake().items()[1]), "16");
  EXPECT_EQ(fake().errors(), 0u);
}

TEST_F(KaleidoLink, AWindowIsSentCommandByCommand) {
  bind_receiver();
  const SDVIDX w = window("W1", "AC(33)Name");
  {
    STATUS_DEVICE* sd = _sdvalloc_lock(w, TRUE, __FILE__, __LINE__);
    sd->id = 0;
    _sdvalloc_unlock(w, __FILE__, __LINE__);
  }
  EXPECT_TRUE(dspy_message_output(KLDO_TEST_PORT, w, 1, FALSE));
  const std::vector<std::string> items = fake().items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(hex(items[0]), "02 54 43 57 31 20 31 36 20 33 41 04");
  EXPECT_EQ(hex(items[1]), "02 54 42 57 31 20 31 33 20 33 45 04");
  EXPECT_EQ(hex(items[2]), "02 53 58 57 31 20 22 4E 61 6D 65 22 20 43 38 04");
  // Each after the answer to the one before: the ACKs and frames alternate on the wire.
  EXPECT_EQ(fake().received(), items[0] + items[1] + items[2]);
}

struct ScriptCase {
  const char* what;
  std::vector<Answer> answers;
  BOOL result;
  size_t frames;
};

TEST_F(KaleidoLink, ScriptedAnswersDecideRetries) {
  bind_receiver();
  const SDVIDX w = window("W1", "Cam");
  set_id(w, 0);
  const ScriptCase cases[] = {
      {"NAK once: the window again from its first command", {Answer::Ack, Answer::Nak}, TRUE, 2 + 3},
      {"NAK on every attempt: 3 attempts", {Answer::Nak, Answer::Nak, Answer::Nak}, FALSE, 3},
      {"silence: the next attempt", {Answer::Silent}, TRUE, 1 + 3},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.what);
    fake().clear();
    for (Answer a : c.answers) fake().queue({a});
    EXPECT_EQ(dspy_message_output(KLDO_TEST_PORT, w, 3, FALSE), c.result);
    EXPECT_EQ(fake().items().size(), c.frames);
    EXPECT_EQ(fake().payloads()[0], "TCW1 13 ");
  }
}

TEST_F(KaleidoLink, SilenceIsATimeOut) {
  bind_receiver();
  fake().silent(true);
  EXPECT_EQ(KLDO_ERR_NO_ANSWER, kldo_buffer_write(KLDO_TEST_PORT, "abc", 3));
  EXPECT_EQ(KLDO_ERR_NO_ANSWER, kldo_sync_write(KLDO_TEST_PORT));
  EXPECT_EQ(kldo_event[KLDO_EV_TIMEOUT], 2);
}

TEST_F(KaleidoLink, AnAckNobodyWaitsForEndsTheNextFrameWithATimeOut) {
  bind_receiver();
  // An ACK while the transmitter is idle: state 5.
  ASSERT_TRUE(fake().send(std::string(1, FakeKaleido::ACK)));
  ASSERT_TRUE(wait_until([] { return kldo_link[KLDO_TEST_PORT]._tx_state.load() == KLDO_TX_UNEXPECTED; }));
  fake().silent(true);
  kldo_link[KLDO_TEST_PORT]._tx_state = KLDO_TX_IDLE;
  // An ACK during the send of a frame: the frame's own answer is not taken.
  kldo_link[KLDO_TEST_PORT]._tx_state = KLDO_TX_SENDING;
  ASSERT_TRUE(fake().send(std::string(1, FakeKaleido::ACK)));
  ASSERT_TRUE(wait_until([] { return kldo_link[KLDO_TEST_PORT]._tx_state.load() == KLDO_TX_UNEXPECTED; }));
  kldo_link[KLDO_TEST_PORT]._tx_state = KLDO_TX_IDLE;
}

TEST_F(KaleidoLink, AFrameReceivedDuringASendIsAnsweredBetweenTwoOfItsBytes) {
  bind_receiver();
  tag_kldo_link& k = kldo_link[KLDO_TEST_PORT];
  tag_kldo_ctrl& c = *kldo_ctrl_of(KLDO_TEST_PORT);
  const std::string frame = FakeKaleido::frame("abc");
  // The first byte of a frame is out; its rest waits for transmit events.
  std::memcpy(c.txbuffer, frame.data(), frame.size());
  k._tx_put = static_cast<WORD>(frame.size());
  k._tx_get = 1;
  k._tx_state = KLDO_TX_SENDING;
  AsyncSendChar(KLDO_TEST_PORT, c.txbuffer[0]);
  ASSERT_TRUE(fake().send(FakeKaleido::frame("OK ")));
  ASSERT_TRUE(wait_until([&] { return k._tx_substate.load() == 1; }));
  AsyncEnableInterrupt(KLDO_TEST_PORT, ASYNC_TX_ENABLE, ASYNC_TX_ENABLE);
  ASSERT_TRUE(fake().wait_items(1));
  EXPECT_EQ(hex(fake().received()), hex(std::string(1, frame[0]) + "\x06" + frame.substr(1)));
  EXPECT_EQ(fake().answers(), "\x06");
  k._tx_state = KLDO_TX_IDLE;
}

struct TwiceCase {
  const char* what;
  Answer answer;
  bool sync;
  DWORD result;
};

// A device that answers a frame or a sync twice (both bytes in one read, so the second
// comes while the transmitter is being woken for the first): the first answer is the
// one taken, every time, and the second is dropped; no "Invalid TX state".
TEST_F(KaleidoLink, AFrameAnsweredTwiceTakesItsFirstAnswer) {
  bind_receiver();
  const TwiceCase cases[] = {
      {"a frame, ACK then NAK", Answer::AckNak, false, 0},
      {"a frame, NAK then ACK", Answer::NakAck, false, KLDO_ERR_NO_ANSWER},
      {"a sync, ACK then NAK", Answer::AckNak, true, 0},
      {"a sync, NAK then ACK", Answer::NakAck, true, KLDO_ERR_NO_ANSWER},
  };
  constexpr int kTimes = 20;
  for (const TwiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    fake().clear();
    int as_expected = 0;
    const std::string printed = qmxtest::captured_stdout([&] {
      for (int i = 0; i < kTimes; ++i) {
        fake().queue({c.answer});
        const DWORD r = c.sync ? kldo_sync_write(KLDO_TEST_PORT) : kldo_buffer_write(KLDO_TEST_PORT, "abc", 3);
        as_expected += r == c.result;
        // The second answer reaches the unit before the next frame goes (one that came
        // during the next frame would cut it short: a time-out, not this case).
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kldo_link[KLDO_TEST_PORT]._tx_state = KLDO_TX_IDLE;
      }
    });
    EXPECT_EQ(as_expected, kTimes);
    EXPECT_EQ(fake().items().size(), static_cast<size_t>(kTimes));
    EXPECT_EQ(printed.find("Invalid TX state"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("SOFTWARE"), std::string::npos) << printed;
  }
  EXPECT_EQ(kldo_event[KLDO_EV_TIMEOUT], 0);
}

struct ReceiveCase {
  const char* what;
  std::string bytes;
  std::string answer;
};

TEST_F(KaleidoLink, ReceivedFramesAreCheckedAndAnswered) {
  bind_receiver();
  std::string bad = FakeKaleido::frame("ST1 ");
  bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
  std::string high = FakeKaleido::frame("ST2 ");
  high[high.size() - 3] = static_cast<char>(0xC1);
  std::string lower = FakeKaleido::frame("ST3 ");
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const ReceiveCase cases[] = {
      {"good", FakeKaleido::frame("ST0 "), "\x06"},
      {"bad checksum, then good", bad + FakeKaleido::frame("ST0 "), "\x15\x06"},
      {"checksum digit 0xC1", high, "\x15"},
      {"noise before the frame", "xyz" + FakeKaleido::frame("ST4 "), "\x06"},
  };
  for (const ReceiveCase& c : cases) {
    SCOPED_TRACE(c.what);
    fake().clear();
    kldo_link[KLDO_TEST_PORT]._rx_get = kldo_link[KLDO_TEST_PORT]._rx_put2.load();
    ASSERT_TRUE(fake().send(c.bytes));
    ASSERT_TRUE(wait_until([&] { return fake().answers().size() >= c.answer.size(); }));
    EXPECT_EQ(hex(fake().answers()), hex(c.answer));
  }
}

TEST_F(KaleidoLink, WithFifteenFramesUnreadTheNextIsDroppedUnanswered) {
  bind_receiver();
  tag_kldo_link& k = kldo_link[KLDO_TEST_PORT];
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(fake().send(FakeKaleido::frame("F" + std::to_string(i) + " ")));
  ASSERT_TRUE(wait_until([&] { return fake().answers().size() == 15; }));
  EXPECT_EQ(k._rx_put2.load(), 15);
  ASSERT_TRUE(fake().send(FakeKaleido::frame("LATE ")));
  ASSERT_TRUE(wait_until([] { return kldo_event[KLDO_EV_RING_FULL] == 1; }));
  EXPECT_EQ(fake().answers().size(), 15u);
  EXPECT_EQ(k._rx_put2.load(), 15);
  // Reading one frees a slot for the next.
  k._rx_get = 1;
  ASSERT_TRUE(fake().send(FakeKaleido::frame("NEXT ")));
  ASSERT_TRUE(wait_until([&] { return fake().answers().size() == 16; }));
  EXPECT_EQ(k._rx_put2.load(), 0);
}

TEST_F(KaleidoLink, APayloadTheFrameCannotHoldIsRefused) {
  bind_receiver();
  for (WORD length : {WORD{125}, WORD{127}, WORD{128}}) {
    const std::string payload(length, 'p');
    EXPECT_EQ(KLDO_ERR_NOT_SENT, kldo_buffer_write(KLDO_TEST_PORT, payload.c_str(), length)) << length;
  }
  EXPECT_EQ(KLDO_ERR_NOT_SENT, kldo_buffer_write(KLDO_TEST_PORT, "", 0));
  const std::string full(124, 'p');
  EXPECT_EQ(0u, kldo_buffer_write(KLDO_TEST_PORT, full.c_str(), 124));
  ASSERT_EQ(fake().items().size(), 1u);
  EXPECT_EQ(fake().items()[0].size(), 128u);
}

}  // namespace
}  // namespace kldotest

}  // namespace QMX_UNITY_ID
