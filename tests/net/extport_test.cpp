// The External Interface Port's wire encoding, sending limits, message table replies,
// console-traffic pacing on the clock seam and the shared time reports.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "net/extport.h"
#include "net/vidiru_time.h"
#include "net/extport_options.h"

namespace QMX_UNITY_ID {

namespace {

const std::string ETX(1, '\x03');

// One call to the send operation: the socket it named and the wire bytes it was given, escapes and
// ETX included.
struct Sent {
  WORD socket;
  std::string bytes;
};
std::vector<Sent> sent;

// Copies the bytes out, so a test can read them after the sender's buffer is reused. Leaving size
// unchanged and returning 0 reports the whole block as sent.
COMERR record_send(WORD socket, const BYTE* bytes, WORD* size, DWORD) {
  sent.push_back({socket, std::string(reinterpret_cast<const char*>(bytes), *size)});
  return 0;
}

std::atomic<DWORD> fake_now{1000};
DWORD now() { return fake_now.load(); }
// Moves the clock on at once, so a timed wait costs a test no real time.
void wait(DWORD ms) { fake_now += ms; }
// Uses up the full timeout and returns FALSE without touching the mailbox.
BOOL pend(MAILBOX*, DWORD ms) {
  fake_now += ms;
  return FALSE;
}

// Swaps in the recording sender and the fake clock for each test and puts the old ones back
// afterwards. fake_now is not rewound between tests, so they may rely on time differences only.
class ExtPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sent.clear();
    saved_send_ = extport_send_op;
    extport_send_op = record_send;
    vidiru_time = VIDIRU_TIME{now, wait, pend};
    saved_option_ = console2_comm_option;
    // The traffic state is global; without this, a window or busy time from an earlier test would
    // carry over.
    extport_traffic_reset();
  }
  void TearDown() override {
    extport_send_op = saved_send_;
    vidiru_time = vidiru_time_default;
    console2_comm_option = saved_option_;
    extport_traffic_reset();
  }
  EXTPORT_SEND_OP saved_send_ = nullptr;
  DWORD saved_option_ = 0;
};

// ---- Receiving ----

std::vector<std::string> messages;
// Builds the string from the length, so a message needs no terminating zero and may hold any byte.
void collect(void*, char* message, WORD length) { messages.emplace_back(message, length); }

// One receiver state serves all the reads, which lets a message or an escape begin in one read and
// end in the next.
std::vector<std::string> feed_reads(const std::vector<std::string>& reads) {
  messages.clear();
  EXTPORT_RX rx;
  extport_rx_clear(&rx);
  for (const std::string& r : reads)
    extport_rx_feed(&rx, reinterpret_cast<const BYTE*>(r.data()), static_cast<WORD>(r.size()), collect, nullptr);
  return messages;
}

TEST(ExtPortRx, MessagesEscapesAndSplitReads) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> want;
  };
  // Expected values such as "AB\x03" + "CD" are joined from two literals because C++ would take
  // the C and D as further digits of the hex escape.
  const std::vector<Case> cases = {
      {"two in one read", {"ZPING1\x03ZEXIT\x03"}, {"ZPING1", "ZEXIT"}},
      {"one over two reads", {"ZPI", "NG1\x03"}, {"ZPING1"}},
      {"escaped ETX is a byte", {"AB\\03CD\x03"}, {std::string("AB\x03") + "CD"}},
      {"lower-case digits", {"\\e9\\5c\x03"}, {"\xE9\\"}},
      {"escape split after the backslash", {"AB\\", "03CD\x03"}, {std::string("AB\x03") + "CD"}},
      {"escape split after the first digit", {"AB\\0", "3CD\x03"}, {std::string("AB\x03") + "CD"}},
      {"backslash without digits stays", {"A\\xB\x03"}, {"A\\xB"}},
      {"backslash and one digit stay", {"A\\4Z\x03"}, {"A\\4Z"}},
      {"empty message", {"\x03"}, {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(feed_reads(c.reads), c.want) << c.name;
}

TEST(ExtPortRx, OverlongMessageIsDroppedWithTheRestOfItsRead) {
  const std::string longer(1000, 'A');
  // The 1000 bytes are one too many, and ZPING1 is lost with them because it shares their read.
  // ZEXIT arrives in a new read and is taken normally.
  EXPECT_EQ(feed_reads({longer + "\x03" + "ZPING1\x03", "ZEXIT\x03"}), std::vector<std::string>{"ZEXIT"});
  EXPECT_EQ(feed_reads({std::string(999, 'B') + "\x03"}), std::vector<std::string>{std::string(999, 'B')});
}

// ---- Sending ----

TEST_F(ExtPortTest, SendEscapesTopBitAndBackslashOnly) {
  // The closing ETX must go out as it is, since it ends the message on the wire; 0xE9 becomes \E9
  // and the backslash \5C.
  const std::string message = std::string("A\xE9\\") + "\x03";
  EXPECT_EQ(ExtPortSendMessage(7, message.data(), static_cast<WORD>(message.size()), 1000), 0u);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].socket, 7);
  EXPECT_EQ(sent[0].bytes, "A\\E9\\5C" + ETX);
}

TEST_F(ExtPortTest, LargestMessageIs341Bytes) {
  // Every 0xFF needs an escape of three bytes, so this is the longest possible expansion: 341 * 3
  // = 1023 bytes.
  const std::string fits(341, '\xFF');
  ExtPortSendMessage(3, fits.data(), 341, 1000);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes.size(), 3u * 341u);
  // The limit counts bytes before escaping: 342 plain letters are refused although they would not
  // grow. The result is still 0, so only the sent list shows the refusal.
  const std::string over(342, 'a');
  EXPECT_EQ(ExtPortSendMessage(3, over.data(), 342, 1000), 0u);
  EXPECT_EQ(ExtPortSendMessage(EXTPORT_NONE, "ZPING\x03", 6, 1000), 0u);
  EXPECT_EQ(sent.size(), 1u);
}

// ---- Message table ----

std::string reply_to(const std::string& message) {
  sent.clear();
  std::string copy = message;
  // Leaves zeroed room behind the message for the handler to write in; the length passed on is
  // still that of the message alone.
  copy.resize(message.size() + 8, '\0');
  ExtPortMessage(0, 9, FALSE, copy.data(), static_cast<WORD>(message.size()));
  std::string all;
  for (const Sent& s : sent) all += s.bytes;
  return all;
}

TEST_F(ExtPortTest, PingRepliesOnlyToPing1) {
  EXPECT_EQ(reply_to("ZPING1"), "ZPING" + ETX);
  for (const char* quiet : {"ZPING0", "ZPING", "ZPINGx", "ZEXIT"}) EXPECT_EQ(reply_to(quiet), "") << quiet;
}

TEST_F(ExtPortTest, VersionExchangeStoresConsoleVersionAndCapability) {
  EXPECT_EQ(reply_to("ZCONV:5;ABCDE"), "ZQMXV:102;3000" + ETX);
  EXPECT_EQ(QM1000_console2_message_version, 5u);
  // The first digit is the lowest: A, B, C, D give 0xDCBA, and the fifth digit, E, does not appear
  // in the result.
  EXPECT_EQ(QM1000_console2_message_capability, 0xDCBAu);
  EXPECT_EQ(reply_to("ZCONV:17;f"), "ZQMXV:102;3000" + ETX);
  EXPECT_EQ(QM1000_console2_message_version, 17u);
  EXPECT_EQ(QM1000_console2_message_capability, 0xFu);
}

// ---- Pacing ----

// Sends `count` console-2 events `gap` ms apart.
void events(int count, DWORD gap) {
  for (int i = 0; i < count; ++i) {
    // The clock moves before each event, so the last one falls at the current time.
    fake_now += gap;
    ExtPortTrafficEvent();
  }
}

TEST_F(ExtPortTest, BurstOverThresholdMakesUsersBusy) {
  console2_comm_option = 0;
  ExtPortTrafficEvent();  // opens the first window only
  events(10, 10);         // 10 in the window
  fake_now += 3000;
  // Ten events and this one make 11, above the threshold of 10. The busy time of user 2 runs from
  // here: still on after 9999 ms, over at 10000.
  ExtPortTrafficEvent();  // the 11th closes the window
  EXPECT_TRUE(ExtPortTrafficBusy(2));
  EXPECT_FALSE(ExtPortTrafficBusy(0));  // not paced without option bit 0
  EXPECT_FALSE(ExtPortTrafficBusy(1));
  fake_now += 9999;
  EXPECT_TRUE(ExtPortTrafficBusy(2));
  fake_now += 1;
  EXPECT_FALSE(ExtPortTrafficBusy(2));
}

TEST_F(ExtPortTest, TallyUserIsPacedWithOptionBit0) {
  console2_comm_option = 1;
  ExtPortTrafficEvent();
  events(10, 10);
  fake_now += 3000;
  ExtPortTrafficEvent();
  EXPECT_TRUE(ExtPortTrafficBusy(0));
  // User 0 is free again by 4000 ms, well before the 10000 ms that user 2 is held.
  fake_now += 4000;
  EXPECT_FALSE(ExtPortTrafficBusy(0));
}

TEST_F(ExtPortTest, NothingBusyWithoutAClosingMessageOrBelowThreshold) {
  ExtPortTrafficEvent();
  events(30, 10);  // a burst, then silence: no message closes the window
  fake_now += 20000;
  EXPECT_FALSE(ExtPortTrafficBusy(2));
  // Drops the 30 events still counted in the open window; otherwise the next event would close it
  // over the threshold.
  extport_traffic_reset();
  ExtPortTrafficEvent();
  events(9, 10);
  fake_now += 3000;
  ExtPortTrafficEvent();  // 10 in the window: not more than the threshold
  EXPECT_FALSE(ExtPortTrafficBusy(2));
  EXPECT_FALSE(ExtPortTrafficBusy(3));
}

// ---- Time reports ----

TEST_F(ExtPortTest, TimeReportIsSentOnceOnTheFirstSlotThatAsks) {
  // Different sockets show which slot sent the report.
  ExtPortCtrl[0].socket = 11;
  ExtPortCtrl[1].socket = 12;
  ExtPortRequestTimeReport();
  ExtPortExecuteDateReport(1);  // a date report was not asked for
  EXPECT_TRUE(sent.empty());
  // The request is shared by the slots: slot 1 takes it, so slot 0 finds nothing left to send.
  ExtPortExecuteTimeReport(1);
  ExtPortExecuteTimeReport(0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].socket, 12);
  ASSERT_FALSE(sent[0].bytes.empty());
  EXPECT_EQ(sent[0].bytes.back(), '\x03');
  // The fixture does not restore this global table, so the made-up sockets are cleared here.
  ExtPortCtrl[0].socket = ExtPortCtrl[1].socket = EXTPORT_NONE;
}

}  // namespace

}  // namespace QMX_UNITY_ID
