// The MPK poll-bus link on a real serial port (a pty played as the bus master): frame
// ends, acknowledges, polls and replies byte for byte, the reply queue's bounds, the
// full receive ring, short poll numbers moving, and a break cutting a reply off.
#include "drivers/switcher/mpk_link.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "comm/serial/serial_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using Bytes = std::vector<BYTE>;

constexpr LPORT kPort = 4;
constexpr WORD kDevices = 4;

MPK_LINK_PORT g_port;
MPK_LINK_DEVICE g_devices[kDevices];
std::atomic<int> g_wakes{0};
// Transmit-ready events passed to the link before the rest are held back; -1: all.
std::atomic<int> g_tx_budget{-1};
std::atomic<bool> g_tx_held{false};

MPK_LINK_DEVICE* mpk_test_device(WORD d) { return d < kDevices ? &g_devices[d] : nullptr; }
void mpk_test_wake(LPORT) { ++g_wakes; }

void mpk_test_handler(WORD lport, WORD event, void*) {
  if (event == AE_TX_READY && g_tx_budget.load() >= 0) {
    if (g_tx_budget.load() == 0) {
      g_tx_held = true;
      _AsyncEnableInterrupt(lport, 0x02, 0x00, __LINE__);
      return;
    }
    --g_tx_budget;
  }
  mpk_link_event(g_port, event);
}

BYTE checksum_of(const Bytes& bytes) {
  BYTE sum = 0;
  for (BYTE b : bytes) sum = static_cast<BYTE>(sum + b);
  return static_cast<BYTE>(0 - sum);
}

// A frame from the master as the wire carries it: a break (FF 00 00 in break mode) and
// its bytes, a data 0xFF doubled.
std::string wire(const Bytes& frame) {
  std::string out("\xFF\x00\x00", 3);
  for (BYTE b : frame) {
    out += static_cast<char>(b);
    if (b == 0xFF) out += static_cast<char>(0xFF);
  }
  return out;
}
Bytes message_frame(BYTE s, const Bytes& message, int checksum_error = 0) {
  Bytes f = {s, static_cast<BYTE>(message.size() + 1)};
  f.insert(f.end(), message.begin(), message.end());
  f.push_back(static_cast<BYTE>(checksum_of(f) + checksum_error));
  return f;
}
Bytes poll_frame(BYTE s) { return {s, 0xFF}; }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

class MpkLinkTest : public serialtest::SerialTest {
 protected:
  void SetUp() override {
    serialtest::SerialTest::SetUp();
    g_wakes = 0;
    g_tx_budget = -1;
    g_tx_held = false;
    for (WORD d = 0; d < kDevices; ++d) mpk_link_device_clear(g_devices[d], 0x1000 + d);
  }
  void TearDown() override {
    if (installed_) AsyncUninstall(kPort);
    if (slave_ >= 0) close(slave_);
    serialtest::SerialTest::TearDown();
  }
  void open_line(MPK_VARIANT variant) {
    mpk_link_port_clear(g_port, variant, kPort, mpk_test_device, mpk_test_wake);
    ASSERT_TRUE(
        AsyncInstallEx2(kPort, PS_RS485, "38400/8/e/2", mpk_test_handler, nullptr, ASYNC_OPT_BREAK_CHAR));
    installed_ = true;
    _AsyncEnableInterrupt(kPort, 0x13, 0x11, __LINE__);
    // The master side marks nothing: a break reaches the unit as FF 00 00 and a data
    // 0xFF as FF FF, which is what the break mode reads.
    slave_ = open(ptsname(pty().master(kPort)), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    t.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
  }
  void send(const Bytes& frame) { pty().send(kPort, wire(frame)); }
  std::string answer(size_t count) { return pty().receive(kPort, count, 3000); }
  std::string quiet() { return pty().drain(kPort, 150); }
  // Waits until the handler has woken the task `n` times in all.
  bool woken(int n) {
    return serialtest::wait_until([&] { return g_wakes.load() >= n; }, 5000);
  }
  // The frames committed so far, as (short poll number, message).
  std::vector<std::pair<BYTE, Bytes>> frames() {
    std::vector<std::pair<BYTE, Bytes>> out;
    while (const MPK_RXSLOT* slot = mpk_link_next_frame(g_port))
      out.emplace_back(slot->poll_no, Bytes(slot->buffer, slot->buffer + slot->bytecount));
    return out;
  }
  // Device d polled under s (an owed main-is-back queued and, unless kept, sent).
  void give(WORD d, BYTE s, bool keep_mib = false) {
    const bool owed = g_devices[d].reset;
    mpk_link_assign(g_port, d, s);
    if (keep_mib) return;
    send(poll_frame(s));
    ASSERT_EQ(answer(owed ? 5 : 1).size(), owed ? 5u : 1u);
  }

  int slave_ = -1;
  bool installed_ = false;
};

TEST_F(MpkLinkTest, CountsOutsideTwoToThirtyTwoEndTheFrameUnanswered) {
  open_line(MPK_VARIANT_BTS);
  give(0, 0x10);
  for (BYTE count : {BYTE{0}, BYTE{1}, BYTE{33}}) {
    SCOPED_TRACE(count);
    Bytes f = {0x10, count, MPK_POT, 0x00, 0x01};
    f.push_back(checksum_of(f));
    send(f);
    EXPECT_EQ(quiet(), "");
    EXPECT_TRUE(frames().empty());
  }
  // The machine takes the next frame as usual.
  send(message_frame(0x10, {MPK_POT, 0x00, 0x01}));
  EXPECT_EQ(answer(1), "\x04");
}

TEST_F(MpkLinkTest, AGoodFrameIsAcknowledgedAndReachesTheTaskABadOneIsRefusedAndDropped) {
  for (MPK_VARIANT variant : {MPK_VARIANT_BTS, MPK_VARIANT_DD35}) {
    SCOPED_TRACE(variant);
    if (installed_) {
      AsyncUninstall(kPort);
      installed_ = false;
      close(slave_);
    }
    for (WORD d = 0; d < kDevices; ++d) mpk_link_device_clear(g_devices[d], 0x1000 + d);
    g_wakes = 0;
    open_line(variant);
    give(0, 0x10);
    const int before = g_wakes.load();
    send(message_frame(0x10, {MPK_POT, 0x00, 0xFF}));
    EXPECT_EQ(answer(1), "\x04");
    ASSERT_TRUE(woken(before + 1));
    const auto got = frames();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 0x10);
    EXPECT_EQ(got[0].second, (Bytes{MPK_POT, 0x00, 0xFF}));

    send(message_frame(0x10, {MPK_POT, 0x00, 0x02}, 1));
    EXPECT_EQ(answer(1), "\x05");
    EXPECT_EQ(quiet(), "");
    EXPECT_TRUE(frames().empty());
  }
}

TEST_F(MpkLinkTest, FramesForOtherDevicesAreDroppedUnlessBadThenTheDd35LineRefusesThem) {
  struct Case {
    MPK_VARIANT variant;
    int checksum_error;
    const char* answer;
  };
  const Case cases[] = {
      {MPK_VARIANT_BTS, 0, ""}, {MPK_VARIANT_BTS, 1, ""}, {MPK_VARIANT_DD35, 0, ""}, {MPK_VARIANT_DD35, 1, "\x05"}};
  open_line(MPK_VARIANT_BTS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant * 10 + c.checksum_error);
    g_port.variant = c.variant;
    send(message_frame(0x22, {MPK_POT, 0x00, 0x01}, c.checksum_error));
    EXPECT_EQ(quiet(), c.answer);
    EXPECT_TRUE(frames().empty());
  }
}

TEST_F(MpkLinkTest, AnMdpToAllIsNeverAcknowledgedAndReachesTheTask) {
  open_line(MPK_VARIANT_BTS);
  give(0, 0x10);
  const Bytes mdp = {MPK_MDP, 0x00, 0x00, 0x12, 0x34, 0x21};
  send(message_frame(MPK_ALL, mdp));
  ASSERT_TRUE(woken(1));
  EXPECT_EQ(quiet(), "");
  const auto got = frames();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, MPK_ALL);
  EXPECT_EQ(got[0].second, mdp);
}

TEST_F(MpkLinkTest, APollIsAnsweredByAckOrExactlyByTheQueuedMainIsBack) {
  open_line(MPK_VARIANT_BTS);
  mpk_link_assign(g_port, 0, 0x10);  // owes a main-is-back: queued
  EXPECT_FALSE(g_devices[0].reset);
  send(poll_frame(0x10));
  const BYTE s = 0x10;
  EXPECT_EQ(answer(5), text({0x02, s, 0x02, 0x05, static_cast<BYTE>(0 - (s + 7))}));
  EXPECT_EQ(quiet(), "");
  send(poll_frame(0x10));
  EXPECT_EQ(answer(1), "\x04");
  // A poll of a number without device and a poll of all are not answered.
  send(poll_frame(0x11));
  send(poll_frame(MPK_ALL));
  EXPECT_EQ(quiet(), "");
  // A byte-in reply goes out whole, its checksum covering the value.
  ASSERT_TRUE(mpk_link_send_byte_in(g_port, 0x10, 1, 0x0B));
  send(poll_frame(0x10));
  EXPECT_EQ(answer(7), text({0x02, 0x10, 0x04, 0x42, 0x01, 0x0B, static_cast<BYTE>(0 - (0x10 + 4 + 0x42 + 1 + 0x0B))}));
}

TEST_F(MpkLinkTest, TheFifteenthReplyIsQueuedTheSixteenthRefusedAndTheQueueUnchanged) {
  mpk_link_port_clear(g_port, MPK_VARIANT_BTS, kPort, mpk_test_device, mpk_test_wake);
  mpk_link_assign(g_port, 0, 0x10);  // the main-is-back is the first
  EXPECT_EQ(mpk_link_queued(g_devices[0]), 1);
  for (int i = 2; i <= 15; ++i) EXPECT_TRUE(mpk_link_send_byte_in(g_port, 0x10, static_cast<BYTE>(i), 0)) << i;
  EXPECT_EQ(mpk_link_queued(g_devices[0]), 15);
  const WORD put1 = g_devices[0].tx_put1;
  EXPECT_FALSE(mpk_link_send_byte_in(g_port, 0x10, 16, 0));
  EXPECT_FALSE(mpk_link_send_main_is_back(g_port, 0x10));
  EXPECT_EQ(mpk_link_queued(g_devices[0]), 15);
  EXPECT_EQ(g_devices[0].tx_put1, put1);
  // No device on the number: refused.
  EXPECT_FALSE(mpk_link_send_main_is_back(g_port, 0x30));
}

TEST_F(MpkLinkTest, WithThirtyOneFramesWaitingANewOneIsDroppedAndTheOthersReachTheTaskWhole) {
  open_line(MPK_VARIANT_BTS);
  give(0, 0x10);
  for (BYTE i = 0; i < 31; ++i) {
    send(message_frame(0x10, {MPK_POT, 0x00, i, 0xA0}));
    ASSERT_EQ(answer(1), "\x04") << int{i};
  }
  // A 32nd frame, good or with a bad checksum, never touches a waiting slot.
  send(message_frame(0x10, {MPK_POT, 0x01, 0x77, 0x77, 0x77, 0x77, 0x77}));
  EXPECT_EQ(quiet(), "");
  send(message_frame(0x10, {MPK_POT, 0x01, 0x66, 0x66, 0x66, 0x66}, 1));
  EXPECT_EQ(answer(1), "\x05");
  const auto got = frames();
  ASSERT_EQ(got.size(), 31u);
  for (BYTE i = 0; i < 31; ++i) EXPECT_EQ(got[i].second, (Bytes{MPK_POT, 0x00, i, 0xA0})) << int{i};
  // Room again: the next frame is taken.
  send(message_frame(0x10, {MPK_POT, 0x02, 0x03}));
  EXPECT_EQ(answer(1), "\x04");
  const auto next = frames();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].second, (Bytes{MPK_POT, 0x02, 0x03}));
}

TEST_F(MpkLinkTest, ADeviceGivenANewNumberStopsAnsweringTheOldAndOneThatLosesItOwesAMainIsBack) {
  open_line(MPK_VARIANT_BTS);
  give(0, 0x10);
  give(0, 0x11);
  send(poll_frame(0x10));
  EXPECT_EQ(quiet(), "");
  send(poll_frame(0x11));
  EXPECT_EQ(answer(1), "\x04");
  EXPECT_EQ(mpk_link_device_on(g_port, 0x10), MPK_NONE);
  // Device 1 takes 0x11: device 0 loses it and owes a main-is-back.
  give(1, 0x11);
  EXPECT_EQ(g_devices[0].poll_no.load(), MPK_POLL_NONE);
  EXPECT_TRUE(g_devices[0].reset);
  give(0, 0x12);  // its main-is-back goes out again
  // A main reset of one number silences that device until it is given one again.
  mpk_link_reset(g_port, 0x12, nullptr, 0);
  send(poll_frame(0x12));
  EXPECT_EQ(quiet(), "");
  // A reset of all: every device of the list loses its number.
  const WORD list[] = {0, 1};
  give(0, 0x12);
  mpk_link_reset(g_port, MPK_ALL, list, 2);
  EXPECT_EQ(g_devices[0].poll_no.load(), MPK_POLL_NONE);
  EXPECT_EQ(g_devices[1].poll_no.load(), MPK_POLL_NONE);
  EXPECT_TRUE(g_devices[1].reset);
  for (BYTE s : {BYTE{0x11}, BYTE{0x12}}) EXPECT_EQ(mpk_link_device_on(g_port, s), MPK_NONE);
}

TEST_F(MpkLinkTest, ABreakInTheMiddleOfAReplyAbandonsItAndTheRepliesBehindIt) {
  open_line(MPK_VARIANT_BTS);
  give(0, 0x10, true);  // main-is-back waiting
  ASSERT_TRUE(mpk_link_send_byte_in(g_port, 0x10, 0, 0));
  g_tx_budget = 1;  // the 0x02 and one more byte, then the line holds
  send(poll_frame(0x10));
  EXPECT_EQ(answer(2), text({0x02, 0x10}));
  ASSERT_TRUE(serialtest::wait_until([] { return g_tx_held.load(); }));
  // The master breaks in: the reply and the one behind it are given up.
  send(message_frame(0x10, {MPK_POT, 0x00, 0x01}));
  EXPECT_EQ(answer(1), "\x04");
  g_tx_budget = -1;
  _AsyncEnableInterrupt(kPort, 0x02, 0x02, __LINE__);
  EXPECT_EQ(quiet(), "");
  EXPECT_EQ(mpk_link_queued(g_devices[0]), 0);
  send(poll_frame(0x10));
  EXPECT_EQ(answer(1), "\x04");
}

}  // namespace

}  // namespace QMX_UNITY_ID
