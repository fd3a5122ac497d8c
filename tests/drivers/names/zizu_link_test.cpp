// The ZIZU link layer driven byte by byte through its notification handler, on the
// serial device seam: received bytes come from a script, sent bytes are kept, the
// executive's tick is a clock the test steps.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "exec/handle.h"
#include "zizu_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace zizutest;

constexpr WORD kPort = 5;

struct SeamLine {
  std::mutex m;
  std::deque<BYTE> in;
  ZizuBytes out;
};
SeamLine g_line;

ssize_t seam_read(int, void* buf, size_t) {
  std::lock_guard<std::mutex> g(g_line.m);
  if (g_line.in.empty()) return -1;
  *static_cast<BYTE*>(buf) = g_line.in.front();
  g_line.in.pop_front();
  return 1;
}
ssize_t seam_write(int, const void* buf, size_t n) {
  std::lock_guard<std::mutex> g(g_line.m);
  const BYTE* b = static_cast<const BYTE*>(buf);
  g_line.out.insert(g_line.out.end(), b, b + n);
  return static_cast<ssize_t>(n);
}

class ZizuLinkTest : public ::testing::Test {
 public:
  void SetUp() override {
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    rdu_zizu_init();
    serial_enable = TRUE;
    saved_fd_ = port_fd[kPort];
    port_fd[kPort] = 1000;  // any descriptor: the seam never uses it
    serial_device_ops.read = seam_read;
    serial_device_ops.write = seam_write;
    {
      std::lock_guard<std::mutex> g(g_line.m);
      g_line.in.clear();
      g_line.out.clear();
    }
    clock_take(true);
    ASSERT_NE(rdu_zizu_entry_take(kPort), ZIZU_NO_ENTRY);
    RDU_ZIZU_PORT& p = port();
    for (HANDLE* h : {&p._event_tx_req, &p._event_tx_ack, &p._event_tx_nak, &p._event_rx_msg})
      if (*h == nullptr) *h = CreateEvent(nullptr, FALSE, FALSE, "zizu link test");
    rdu_zizu_link_reset(p);
  }
  void TearDown() override {
    tx_flag[kPort] = 0;
    port_fd[kPort] = saved_fd_;
    serial_device_ops = serial_device_ops_system;
    serial_enable = FALSE;
    clock_give_back();
    rdu_zizu_init();
    error_fatal = saved_fatal_;
  }

  static RDU_ZIZU_PORT& port() { return rdu_zizu_ctrl[rdu_zizu_port_lookup[kPort]]; }
  // Each byte as one receive notification.
  static void receive(const ZizuBytes& bytes) {
    for (BYTE b : bytes) {
      {
        std::lock_guard<std::mutex> g(g_line.m);
        g_line.in.push_back(b);
      }
      rdu_zizu_intpt(kPort, AE_RECEIVE, nullptr);
    }
  }
  // Transmit-ready notifications while the link wants them (at most n).
  static void transmit(int n = 1000) {
    for (int i = 0; i < n && (tx_flag[kPort] & ASYNC_TX_ENABLE); ++i) rdu_zizu_intpt(kPort, AE_TX_READY, nullptr);
  }
  static ZizuBytes sent() {
    std::lock_guard<std::mutex> g(g_line.m);
    return g_line.out;
  }
  static void sent_clear() {
    std::lock_guard<std::mutex> g(g_line.m);
    g_line.out.clear();
  }
  static std::vector<ZizuBytes> published() {
    std::vector<ZizuBytes> out;
    for (const std::vector<BYTE>& m : rdu_zizu_rx_take(kPort)) out.emplace_back(m.begin(), m.end());
    return out;
  }

  BOOL saved_fatal_ = TRUE;
  int saved_fd_ = -1;
};

// Received frames: what the unit answers and what reaches the port task.
struct RxCase {
  const char* name;
  ZizuBytes bytes;               // what the switcher sends
  std::vector<DWORD> gaps;       // ms stepped after byte i (0 none)
  ZizuBytes answer;              // what the unit sends back
  std::vector<ZizuBytes> messages;
};

ZizuBytes cat(std::initializer_list<ZizuBytes> parts) {
  ZizuBytes out;
  for (const ZizuBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

ZizuBytes embedded_three() {
  ZizuBytes data{0x00, 0x02};
  for (BYTE input : {1, 2, 3}) {
    const ZizuBytes m = qmxtest::zizu_name_response(true, input, "CAM " + std::to_string(input));
    data.push_back(static_cast<BYTE>(m.size()));
    data.insert(data.end(), m.begin(), m.end());
  }
  return qmxtest::zizu_frame(data);
}

TEST_F(ZizuLinkTest, ReceivedFramesTable) {
  const ZizuBytes nop{0x02, 0x02, 0x00, 0x00, 0x00};
  const ZizuBytes response = qmxtest::zizu_frame(qmxtest::zizu_name_response(false, 7, "CAM7"));
  ZizuBytes bad = response;
  bad.back() = static_cast<BYTE>(bad.back() + 1);
  const RxCase cases[] = {
      {"nop", nop, {}, {0x06}, {{0x00, 0x00}}},
      {"wrong checksum", bad, {}, {0x15}, {}},
      // 3 ms after the third byte: the frame is dropped without an answer; the next STX
      // starts afresh.
      {"stalled frame", cat({ZizuBytes(response.begin(), response.begin() + 3), nop}), {0, 0, 3}, {0x06},
       {{0x00, 0x00}}},
      {"embedded three",
       embedded_three(),
       {},
       {0x06},
       {qmxtest::zizu_name_response(true, 1, "CAM 1"), qmxtest::zizu_name_response(true, 2, "CAM 2"),
        qmxtest::zizu_name_response(true, 3, "CAM 3")}},
      {"name response", response, {}, {0x06}, {qmxtest::zizu_name_response(false, 7, "CAM7")}},
  };
  for (const RxCase& c : cases) {
    SCOPED_TRACE(c.name);
    rdu_zizu_link_reset(port());
    sent_clear();
    for (size_t i = 0; i < c.bytes.size(); ++i) {
      receive({c.bytes[i]});
      if (i < c.gaps.size() && c.gaps[i]) clock_step(c.gaps[i]);
    }
    EXPECT_EQ(sent(), c.answer);
    const std::vector<ZizuBytes> got = published();
    ASSERT_EQ(got.size(), c.messages.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], c.messages[i]) << i;
      EXPECT_EQ(got[i].size(), c.messages[i].size());
    }
  }
}

TEST_F(ZizuLinkTest, WithFifteenWaitingAFrameIsDroppedUnanswered) {
  const ZizuBytes nop{0x02, 0x02, 0x00, 0x00, 0x00};
  for (int i = 0; i < 15; ++i) receive(nop);
  EXPECT_EQ(sent(), ZizuBytes(15, 0x06));
  // (A frame without an 02 byte inside: a dropped frame's bytes are read again as
  // bytes outside a frame.)
  receive(qmxtest::zizu_frame({0x01, 0x03, 1, 0, 1}));
  EXPECT_EQ(sent().size(), 15u);
  const std::vector<ZizuBytes> got = published();
  ASSERT_EQ(got.size(), 15u);
  for (const ZizuBytes& m : got) EXPECT_EQ(m, ZizuBytes({0x00, 0x00}));
  // Room again: the next frame is taken and answered.
  receive(nop);
  EXPECT_EQ(sent().size(), 16u);
  EXPECT_EQ(published().size(), 1u);
}

TEST_F(ZizuLinkTest, AFourthQueuedWriteFindsTheRingFull) {
  const BYTE nop[2] = {0, 0};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rdu_zizu_tx_write(kPort, 2, nop, FALSE), TXW_IDLE) << i;
  EXPECT_EQ(rdu_zizu_tx_write(kPort, 2, nop, FALSE), TXW_FULL);
  EXPECT_EQ(rdu_zizu_tx_free(kPort), 0u);
  EXPECT_TRUE(sent().empty());
  // The three leave in order, each after the peer's ACK.
  EXPECT_EQ(rdu_zizu_tx_start(kPort, 1), TXW_SENT);
  transmit();
  EXPECT_EQ(sent(), ZizuBytes({0x02, 0x02, 0x00, 0x00, 0x00}));
  receive({0x06});
  transmit();
  receive({0x06});
  transmit();
  EXPECT_EQ(sent().size(), 15u);
  receive({0x06});
  EXPECT_EQ(rdu_zizu_tx_start(kPort, 1), TXW_IDLE);
}

TEST_F(ZizuLinkTest, AFrameCompletingDuringTheUnitsSendIsAnsweredAfterItsChecksum) {
  const ZizuBytes name = qmxtest::zizu_name_message(false, 5, "CAMERA 1");
  ASSERT_EQ(rdu_zizu_tx_write(kPort, static_cast<WORD>(name.size()), name.data(), TRUE), TXW_SENT);
  transmit(3);  // count and two data bytes out
  receive({0x02, 0x02, 0x00, 0x00, 0x00});
  transmit();
  ZizuBytes expected = qmxtest::zizu_frame(name);
  expected.push_back(0x06);
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(published().size(), 1u);
}

TEST_F(ZizuLinkTest, ALateAckStillStartsTheNextFrame) {
  const BYTE first[2] = {0, 0};
  const BYTE second[5] = {0x01, 0x03, 1, 0, 1};
  ASSERT_EQ(rdu_zizu_tx_write(kPort, 2, first, FALSE), TXW_IDLE);
  ASSERT_EQ(rdu_zizu_tx_write(kPort, 5, second, FALSE), TXW_IDLE);
  ASSERT_EQ(rdu_zizu_tx_start(kPort, 1), TXW_SENT);
  transmit();
  sent_clear();
  clock_step(30);  // past the 20 ms window
  receive({0x06});
  transmit();
  EXPECT_EQ(sent(), qmxtest::zizu_frame({0x01, 0x03, 1, 0, 1}));
}

TEST_F(ZizuLinkTest, AWriteOfMoreThan255BytesIsRefused) {
  const std::vector<BYTE> big(256, 0x41);
  EXPECT_EQ(rdu_zizu_tx_write(kPort, 256, big.data(), TRUE), TXW_FULL);
  EXPECT_EQ(rdu_zizu_tx_free(kPort), 3u);
  EXPECT_TRUE(sent().empty());
  // 255 bytes still go.
  EXPECT_EQ(rdu_zizu_tx_write(kPort, 255, big.data(), TRUE), TXW_SENT);
  transmit();
  EXPECT_EQ(sent().size(), 258u);
}

TEST(ZizuNameField, PrintableCharactersThenSpaces) {
  struct Case {
    const char* text;
    WORD len;
    const char* field;
  } const cases[] = {
      {"CAM 1", 4, "CAM "}, {"CAM 1", 8, "CAM 1   "}, {"AB\x01" "CD", 8, "AB      "}, {"CAMERA 1", 4, "CAME"},
      {"", 4, "    "},
  };
  for (const Case& c : cases) {
    BYTE field[8];
    rdu_zizu_name_field(field, c.len, c.text);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(field), c.len), c.field) << c.text;
  }
}

}  // namespace

namespace {

using namespace zizutest;

// Bad input between good frames: a short crosspoint response and a frame with a wrong
// checksum each end in a debug line; the frames around them arrive whole.
TEST_F(ZizuLinkTest, ShortAndCorruptFramesEndInDebugLinesAndTheirNeighboursArriveWhole) {
  debug_channel = kPort;
  debug_output_verbosity = 8;
  ZizuBytes bad = qmxtest::zizu_frame({0x01, 0x02, 1, 0, 2});
  bad.back() = static_cast<BYTE>(bad.back() ^ 0x5A);
  std::string out = qmxtest::captured_stdout([&] {
    receive(qmxtest::zizu_frame({0x01, 0x02, 1, 0, 2}));
    receive(qmxtest::zizu_frame({0x01, 0x02, 1}));
    receive(bad);
    receive(qmxtest::zizu_frame(qmxtest::zizu_name_response(false, 3, "CAM3")));
    EXPECT_EQ(rdu_zizu_message_process(kPort), 1u);
  });
  debug_channel = 255;
  debug_output_verbosity = 0;
  EXPECT_EQ(sent(), ZizuBytes({0x06, 0x06, 0x15, 0x06}));
  EXPECT_NE(out.find("short crosspoint response ignored"), std::string::npos) << out;
  EXPECT_NE(out.find("checksum error"), std::string::npos) << out;
  EXPECT_NE(out.find("RX: <01><02><01><00><02>"), std::string::npos) << out;
  EXPECT_NE(out.find("RX: <02><02><00><01><03>CAM3"), std::string::npos) << out;
}

// A short name response (fewer bytes than its count of entries) is not taken as one.
TEST_F(ZizuLinkTest, AShortNameResponseIsIgnored) {
  ZizuBytes m = qmxtest::zizu_name_response(true, 3, "CAMERA 3");
  m[3] = 2;  // says two entries, holds one
  receive(qmxtest::zizu_frame(m));
  receive(qmxtest::zizu_frame(qmxtest::zizu_name_response(true, 4, "CAMERA 4")));
  EXPECT_EQ(rdu_zizu_message_process(kPort), 1u);
}

}  // namespace

}  // namespace QMX_UNITY_ID
