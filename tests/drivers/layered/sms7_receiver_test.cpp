// The SMS-7000 transport's frame, receiver, receive ring and classifier, fed byte by
// byte as a link would: the acknowledgement each byte hands out and the messages the
// reader delivers, in order.
#include <cstring>
#include <string>
#include <vector>

#include "layered_test_util.h"
#include "support/fake_sms7000.h"

namespace QMX_UNITY_ID {
using namespace ::layeredtest;

namespace layeredtest {
namespace {

using qmxtest::FakeSms7000;

constexpr WORD CHANNEL = 3;  // never taken by a set-up in these tests

// What a serial link would answer for an acknowledgement code: ACK, or NAK with the
// code in lower-case hex.
std::string answer(WORD code) {
  if (code == 0) return "\x06";
  char text[8];
  snprintf(text, sizeof text, "\x15%02x\x04", code);
  return text;
}

struct Fed {
  std::vector<std::string> answers;
  std::vector<std::string> messages;  // sequence flag and text
  std::vector<size_t> buffered;       // the bytes reported as completing an accepted frame
};

// Feeds the bytes (the byte at `error_at` with a line error) and reads every message.
Fed feed(const std::string& bytes, long error_at = -1) {
  Fed out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    WORD code = 0xFFFF;
    BOOL buffered = FALSE;
    SMS7000ServiceReceiver(CHANNEL, bytes[i], static_cast<long>(i) == error_at, &code, &buffered);
    if (code != 0xFFFF) out.answers.push_back(answer(code));
    if (buffered) out.buffered.push_back(i);
  }
  RX_MSG_INFO m = {};
  while (sms7000_rx_take(CHANNEL, &m)) {
    out.messages.push_back(std::string(1, m.seq_flag) + (sms7000_rx_msg_buf[CHANNEL][m.lock_handle].data + 2));
    sms7000e_release_message(CHANNEL, &m);
  }
  return out;
}

std::string text_of(size_t n) {
  std::string t;
  for (size_t i = 0; i < n; ++i) t += static_cast<char>('A' + i % 26);
  return t;
}

// The frame with its checksum digits in lower case (texts chosen so that one of them
// is a letter).
std::string lower_case_frame(const std::string& text) {
  std::string f = FakeSms7000::frame(text);
  for (size_t i = f.size() - 3; i + 1 < f.size(); ++i)
    if (f[i] >= 'A' && f[i] <= 'F') f[i] = static_cast<char>(f[i] - 'A' + 'a');
  EXPECT_NE(f, FakeSms7000::frame(text)) << "checksum of [" << text << "] has no letter";
  return f;
}

class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sms7000e_transport_reset(CHANNEL);
    sms7000_chan_info[CHANNEL].ack_rcvd = NO_ACK_RCVD;
    sms7000_chan_info[CHANNEL].rxerr = 0;
  }
};

TEST(Sms7Frame, QdGoesOutWithItsUpperCaseChecksum) {
  char frame[SMS7_RX_DATA];
  const WORD n = sms7000_frame_build("QD\t", frame);
  const std::string expected = {0x01, 0x4E, 0x30, 0x51, 0x44, 0x09, 0x45, 0x34, 0x04};
  EXPECT_EQ(std::string(frame, n), expected);
  // Any text: the router's own framing of it agrees.
  for (const char* text : {"BK\tE\tON\t", "TA\tMON1\t1\tCAM3\t00000002", "\xFF\x80z"}) {
    const WORD m = sms7000_frame_build(text, frame);
    EXPECT_EQ(std::string(frame, m), FakeSms7000::frame(text)) << text;
  }
}

struct ReceiverCase {
  const char* name;
  std::string bytes;
  long error_at;
  std::vector<std::string> answers;
  std::vector<std::string> messages;
};

// The receive task wakes the reader only for the bytes reported as completing an
// accepted frame: exactly the EOT of each, never a refused frame's.
TEST_F(ReceiverTest, AcceptedFramesAreReportedAtTheirEot) {
  const std::string a = FakeSms7000::frame("KB\tF\t0014");
  const std::string bad = lower_case_frame("QA\t");
  const std::string b = FakeSms7000::frame("ER\t00\tBK\t", '1');
  const Fed fed = feed(a + bad + "\x06" + b);
  EXPECT_EQ(fed.buffered, (std::vector<size_t>{a.size() - 1, a.size() + bad.size() + 1 + b.size() - 1}));
  EXPECT_EQ(fed.messages.size(), 2u);
}

TEST_F(ReceiverTest, FramesAreAcknowledgedRefusedAndDeliveredAsTheLinkRequires) {
  const std::string ok = FakeSms7000::frame("KB\tE\tON\t");
  const std::string ack = "\x06";
  const std::string nak75 = "\x15" "75\x04";
  const std::vector<ReceiverCase> cases = {
      {"intact", ok, -1, {ack}, {"0KB\tE\tON\t"}},
      {"sequence flag handed on", FakeSms7000::frame("DQ\tX\t0", '1'), -1, {ack}, {"1DQ\tX\t0"}},
      {"lower-case checksum", lower_case_frame("QD\t"), -1, {nak75}, {}},
      {"five characters", std::string("\x01N0A") + "7F" + "\x04", -1, {nak75}, {}},
      {"115 characters accepted", FakeSms7000::frame(text_of(111)), -1, {ack}, {"0" + text_of(111)}},
      {"116 characters refused at EOT", FakeSms7000::frame(text_of(112)), -1, {"\x15" "71\x04"}, {}},
      {"lone EOT", "\x04", -1, {"\x15" "77\x04"}, {}},
      {"line error", ok, 4, {"\x15" "74\x04"}, {}},
      {"ACK inside a frame not stored", std::string("\x01N0KB\tE\x06\tON\t") + ok.substr(ok.size() - 3), -1,
       {ack}, {"0KB\tE\tON\t"}},
      {"NAK inside a frame abandons it", std::string("\x01N0KB\x15") + "75\x04" + ok, -1, {ack},
       {"0KB\tE\tON\t"}},
      {"third character after NAK, then EOT", std::string("\x15") + "723\x04", -1, {"\x15" "77\x04"}, {}},
      {"bad checksum, then the frame again", std::string("\x01N0DQ\tA") + "00\x04" + ok, -1, {nak75, ack},
       {"0KB\tE\tON\t"}},
      {"refused frame between two accepted ones",
       FakeSms7000::frame("DQ\tA\t0") + lower_case_frame("DQ\tBAD\t0") + FakeSms7000::frame("DQ\tC\t0"), -1,
       {ack, nak75, ack}, {"0DQ\tA\t0", "0DQ\tC\t0"}},
      {"stray characters after a refusal are not appended", lower_case_frame("QD\t") + "zz" + ok, -1,
       {nak75, ack}, {"0KB\tE\tON\t"}},
  };
  for (const ReceiverCase& c : cases) {
    SetUp();
    const Fed fed = feed(c.bytes, c.error_at);
    EXPECT_EQ(fed.answers, c.answers) << c.name;
    EXPECT_EQ(fed.messages, c.messages) << c.name;
    EXPECT_EQ(sms7000_chan_info[CHANNEL].rxstate, RX_IDLE) << c.name;
  }
}

TEST_F(ReceiverTest, TheRoutersAnswersToOurFramesAreRecorded) {
  const struct {
    const char* code;
    SMS7_ACK_RCVD expected;
  } cases[] = {
      {"71", RESEND_ABORT},       {"72", RESEND_DELAY_FOREVER}, {"79", RESEND_DELAY_FOREVER},
      {"73", RESEND_IMMED},       {"78", RESEND_IMMED},         {"7A", NO_ACK_RCVD},
      {"80", NO_ACK_RCVD},        {"70", NO_ACK_RCVD},
  };
  for (const auto& c : cases) {
    SetUp();
    const Fed fed = feed(std::string("\x15") + c.code + "\x04");
    EXPECT_EQ(sms7000_chan_info[CHANNEL].ack_rcvd, c.expected) << c.code;
    EXPECT_TRUE(fed.answers.empty()) << c.code;
  }
  SetUp();
  feed("\x06");
  EXPECT_EQ(sms7000_chan_info[CHANNEL].ack_rcvd, MSG_OKAY);
}

// A full ring refuses the frame with NAK 72 and hands nothing over twice: the unread
// messages stay as they were, in order, and the next frames follow them.
TEST_F(ReceiverTest, AFullRingRefusesAndKeepsTheUnreadMessagesInOrder) {
  std::vector<std::string> answers;
  for (int i = 0; i < 255; ++i) {
    const std::string f = FakeSms7000::frame("DQ\tD" + std::to_string(i) + "\t0");
    for (char c : f) {
      WORD code = 0xFFFF;
      BOOL buffered = FALSE;
      SMS7000ServiceReceiver(CHANNEL, c, FALSE, &code, &buffered);
      if (code != 0xFFFF) answers.push_back(answer(code));
    }
  }
  EXPECT_EQ(answers, std::vector<std::string>(255, "\x06"));
  // The 256th intact frame is refused for want of a buffer; a corrupt one as corrupt.
  Fed fed = [&] {
    Fed f;
    for (const std::string& bytes : {FakeSms7000::frame("DQ\tLOST\t0"), lower_case_frame("DQ\tBAD\t0")})
      for (char c : bytes) {
        WORD code = 0xFFFF;
        BOOL buffered = FALSE;
        SMS7000ServiceReceiver(CHANNEL, c, FALSE, &code, &buffered);
        if (code != 0xFFFF) f.answers.push_back(answer(code));
      }
    return f;
  }();
  EXPECT_EQ(fed.answers, (std::vector<std::string>{"\x15" "72\x04", "\x15" "75\x04"}));
  // The reader takes one; the next two frames are stored after the others.
  RX_MSG_INFO m = {};
  ASSERT_TRUE(sms7000_rx_take(CHANNEL, &m));
  EXPECT_STREQ(m.data_ptr, "D0\t0");
  sms7000e_release_message(CHANNEL, &m);
  fed = feed(FakeSms7000::frame("DQ\tNEXT\t0") + FakeSms7000::frame("DQ\tAFTER\t0"));
  EXPECT_EQ(fed.answers, (std::vector<std::string>{"\x06", "\x15" "72\x04"}));
  ASSERT_EQ(fed.messages.size(), 255u);
  for (int i = 1; i < 255; ++i) EXPECT_EQ(fed.messages[static_cast<size_t>(i - 1)], "0DQ\tD" + std::to_string(i) + "\t0");
  EXPECT_EQ(fed.messages.back(), "0DQ\tNEXT\t0");
}

TEST(Sms7Classify, MessagesAreKnownByTheirLeadingKeywords) {
  const struct {
    const char* text;
    SMS7_MSG_TYPE type;
    const char* data;
  } cases[] = {
      {"DQ\tMON1\t0", MSG_DQ, "MON1\t0"},       {"AQ\tBUS1\t0", MSG_AQ, "BUS1\t0"},
      {"ER\t00\tQA\t", MSG_ER_00_QA, ""},       {"ER\t00\tQD\tX", MSG_ER_00_QD, "X"},
      {"ER\t42\tQD\t", MSG_ER_42, ""},          {"KB\tE\tON\t", MSG_KB_E_ON, ""},
      {"KB\tI\t15\t", MSG_KB_I_xx, "15\t"},     {"ER\t00\tBK\t", MSG_ER_00_BK, ""},
      {"ER\t00\tTA\t", MSG_ER_00_TA, ""},       {"ER\t43\tTA\t", MSG_ER_43_TA, ""},
      {"ER\t00\tTD\t", MSG_ER_00_TD, ""},       {"ER\t43\tTD\t", MSG_ER_43_TD, ""},
      {"ER\t01\tMC\t", MSG_ER_01_MC, ""},       {"ER\t42\tTA\t", MSG_ER_42_TA, ""},
      {"ER\t80\tQA\t", MSG_ER_80_QA, ""},       {"ER\t05\tBK\t", MSG_ER_05_BK, ""},
      {"ER\tB1\tTA\t", MSG_ER_B1_TA, ""},       {"DQ", MSG_OTHER, "DQ"},
      {"ER\t00\tXX\t", MSG_OTHER, "ER\t00\tXX\t"}, {"", MSG_OTHER, ""},
  };
  for (const auto& c : cases) {
    const char* data = nullptr;
    EXPECT_EQ(sms7000_classify(c.text, &data), c.type) << c.text;
    EXPECT_STREQ(data, c.data) << c.text;
  }
}

}  // namespace
}  // namespace layeredtest

}  // namespace QMX_UNITY_ID
