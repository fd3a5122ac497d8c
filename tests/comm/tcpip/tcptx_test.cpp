// TCP transmit batching on loopback.
#include <set>
#include <string>

#include "comm/tcpip/tcptx.h"
#include "tcpip_test_util.h"

namespace QMX_UNITY_ID {

using namespace tcptest;

namespace {

// Drives the transmit batching over a real loopback connection: messages go in through
// tcptx_send_message, and the tests compare the writes reported to the print callback with the
// bytes the far end read. The fixture gives each of its cases one client handle and one sender.
// The handle connects at its first write, so the far socket is accepted late, on demand. The call
// log and the sender table outlive a single case, so the set-up clears the one and initialises the
// other. The two plain cases at the end open no socket and look only at which senders are handed
// out.
std::vector<std::pair<std::string, WORD>> prn_calls;  // (name, length), the sender's task only
void record_prn(const char* name, const BYTE*, WORD length) { prn_calls.emplace_back(name, length); }

class TcptxTest : public TcpipTest {
 protected:
  // The base set-up has to come first, since it prepares the handle table that client() installs
  // into. A sender number equal to TCPTX_USERS means that none was free, and the case then stops
  // here.
  void SetUp() override {
    TcpipTest::SetUp();
    tcptx_init();
    prn_calls.clear();
    handle_ = client(far_.address());
    user_ = tcptx_register(record_prn, "TX");
    ASSERT_LT(user_, TCPTX_USERS);
  }
  // The far end of the handle (connected by the first write).
  int peer() {
    // Accepted once and kept, because a second accept would wait for another connection. Before
    // the first write nothing has connected, so an early call waits 2,000 ms and gives -1.
    if (peer_ < 0) peer_ = far_.accept_within(2000);
    return peer_;
  }
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
    TcpipTest::TearDown();
  }
  COMERR send(const std::string& text, BOOL immediate = FALSE) {
    return tcptx_send_message(user_, handle_, reinterpret_cast<const BYTE*>(text.data()),
                              static_cast<WORD>(text.size()), 2000, immediate);
  }
  // A null message of length 0 asks for a flush: it writes what is buffered, or answers
  // COMERR_TXBUFFERED when nothing is waiting.
  COMERR flush() { return tcptx_send_message(user_, handle_, nullptr, 0, 2000, FALSE); }
  // Bytes that reached the peer within `ms`.
  std::string arrived(size_t count, int ms = 2000) { return peer() < 0 ? "" : raw_read(peer(), count, ms); }

  RawListener far_;
  WORD handle_ = COMTCPIP_HANDLES;
  WORD user_ = TCPTX_USERS;
  int peer_ = -1;
};

// Neighbouring messages differ in their letter, so a lost or swapped one shows in the compared
// text: message(10) is 100 times 'k'. The letters repeat after 26.
std::string message(int i, size_t length = 100) { return std::string(length, static_cast<char>('a' + i % 26)); }

TEST_F(TcptxTest, TenMessagesGoOutInOneWriteOnFlush) {
  std::string all;
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(COMERR_TXBUFFERED, send(message(i))) << i;
    all += message(i);
  }
  EXPECT_TRUE(prn_calls.empty());
  EXPECT_EQ(TCPIP_NOSOCKET, sock[handle_].state) << "nothing written yet";
  EXPECT_EQ(COMERR_OK, flush());
  ASSERT_EQ(1u, prn_calls.size());
  // Ten messages of 100 bytes come out as a single write of 1,000, reported under the name given
  // at registration.
  EXPECT_EQ((std::pair<std::string, WORD>{"TX", 1000}), prn_calls[0]);
  EXPECT_EQ(all, arrived(1000));
  EXPECT_EQ(0, tcptx_ctrl[user_].txmsg_put);
}

TEST_F(TcptxTest, EleventhMessageWritesTheFirstThousand) {
  std::string all;
  for (int i = 0; i < 10; i++) {
    ASSERT_EQ(COMERR_TXBUFFERED, send(message(i)));
    all += message(i);
  }
  // The answer is COMERR_OK, not COMERR_TXBUFFERED, because this call caused a write, although the
  // message's own 100 bytes stay behind in the buffer.
  EXPECT_EQ(COMERR_OK, send(message(10)));
  ASSERT_EQ(1u, prn_calls.size());
  EXPECT_EQ(1000, prn_calls[0].second);
  EXPECT_EQ(100, tcptx_ctrl[user_].txmsg_put) << "the eleventh is buffered";
  EXPECT_EQ(all, arrived(1000));
  // 100 ms of silence shows that the eleventh message did not go out with the first ten.
  EXPECT_EQ("", arrived(1, 100));
  EXPECT_EQ(COMERR_OK, flush());
  EXPECT_EQ(message(10), arrived(100));
}

TEST_F(TcptxTest, EmptyFlushAndEmptyImmediateOnlyBuffer) {
  EXPECT_EQ(COMERR_TXBUFFERED, flush());
  // The immediate flag forces a write only when there are bytes to send.
  EXPECT_EQ(COMERR_TXBUFFERED, send("", TRUE));
  EXPECT_TRUE(prn_calls.empty());
  EXPECT_EQ(COMERR_OK, send("now", TRUE));
  EXPECT_EQ("now", arrived(3));
  ASSERT_EQ(1u, prn_calls.size());
}

// Regression: a message longer than the buffer overran it.
TEST_F(TcptxTest, MessageLargerThanTheBufferArrivesWhole) {
  ASSERT_EQ(COMERR_TXBUFFERED, send(message(0)));
  const std::string big = message(1, 1500);
  EXPECT_EQ(COMERR_OK, send(big));
  ASSERT_EQ(2u, prn_calls.size());
  EXPECT_EQ(100, prn_calls[0].second) << "what was buffered goes first";
  EXPECT_EQ(1500, prn_calls[1].second);
  EXPECT_EQ(message(0) + big, arrived(1600));
  EXPECT_EQ(0, tcptx_ctrl[user_].txmsg_put);
  EXPECT_EQ(COMERR_TXBUFFERED, flush());
}

TEST_F(TcptxTest, FailedWriteEmptiesTheBuffer) {
  // The fixture's sender is handed back and one with neither callback nor name is used instead.
  tcptx_unregister(user_);
  const WORD user = tcptx_register(nullptr, nullptr);
  // Nobody listens on a port that was just found free, so the connection is refused.
  const WORD refused = client("127.0.0.1:" + std::to_string(free_port()), 1);
  ASSERT_EQ(COMERR_TXBUFFERED, tcptx_send_message(user, refused, reinterpret_cast<const BYTE*>("abc"), 3, 0, FALSE));
  const COMERR code = tcptx_send_message(user, refused, nullptr, 0, 0, FALSE);
  EXPECT_NE(COMERR_OK, code);
  EXPECT_NE(COMERR_TXBUFFERED, code);
  // Bytes kept after the failure would go out ahead of the next message given to this sender.
  EXPECT_EQ(0, tcptx_ctrl[user].txmsg_put);
  EXPECT_EQ(COMERR_OK, send_message(0xFFFF, "x", 1, 0)) << "no socket: reported, nothing sent";
}

// Regression: a second unregister pushed the sender again, so two senders shared a buffer.
TEST_F(TcptxTest, DoubleUnregisterStillGivesDistinctSenders) {
  tcptx_unregister(user_);
  tcptx_unregister(user_);
  tcptx_unregister(TCPTX_USERS);
  std::set<WORD> users;
  // Takes every sender there is. A number queued twice by the repeated unregister would come out
  // twice and leave the set smaller than TCPTX_USERS.
  for (int i = 0; i < TCPTX_USERS; i++) users.insert(tcptx_register(nullptr, ""));
  EXPECT_EQ(static_cast<size_t>(TCPTX_USERS), users.size());
  EXPECT_EQ(users.end(), users.find(TCPTX_USERS));
  EXPECT_EQ(TCPTX_USERS, tcptx_register(nullptr, "")) << "one past the last finds none";
}

// Regression: the 8 senders were shared by the websocket clients and the consoles, so
// with a console connected the eighth web page got none.
TEST(TcptxRoom, EveryWebClientAndTheConsolesGetASender) {
  tcptx_init();
  std::set<WORD> users;
  for (int i = 0; i < 8 + 4; i++) users.insert(tcptx_register(nullptr, i < 8 ? "TX" : "console"));
  EXPECT_EQ(12u, users.size());
  EXPECT_EQ(users.end(), users.find(TCPTX_USERS));
}

TEST(TcptxOrder, SendersHandedOutFromZeroAndAFreedOneFirst) {
  tcptx_init();
  EXPECT_EQ(0, tcptx_register(nullptr, ""));
  EXPECT_EQ(1, tcptx_register(nullptr, ""));
  EXPECT_EQ(2, tcptx_register(nullptr, ""));
  // The freed sender 1 comes back before sender 3, which has not been used yet.
  tcptx_unregister(1);
  EXPECT_EQ(1, tcptx_register(nullptr, ""));
  EXPECT_EQ(3, tcptx_register(nullptr, ""));
}

}  // namespace

}  // namespace QMX_UNITY_ID
