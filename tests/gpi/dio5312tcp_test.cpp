// The 5312 TCP frame link, fed from memory through its read seam: frame checks,
// assembly across pieces and pauses, the resynchronisation after an invalid frame, the
// receive ring, reset frames, the connection flag's events and the frames it sends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/comled.h"
#include "gpi/dio5312.h"
#include "gpi/dio5312_internal.h"
#include "gpi/dio5312com.h"
#include "gpi/dio5312tcp.h"
#include "gpi/gpi_test_support.h"
#include "platform/crc16.h"

namespace {

// The 33-byte example: control header FunctionCode 1, class 5, flags 1, 17 data bytes.
const std::vector<BYTE> kExample = {0x4B, 0x4D, 0x56, 0x49, 0x00, 0x16, 0x00, 0x5A, 0x55, 0x6B, 0x2B,
                                    0x01, 0x05, 0x01, 0x11, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x50,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr WORD kDev = 8;

struct Ev {
  WORD device_no, event;
};
std::vector<Ev> g_events;
std::vector<std::vector<BYTE>> g_sent;
COMERR g_send_result = 0;

void record_event(WORD, WORD device_no, WORD event, int) { g_events.push_back({device_no, event}); }
COMERR record_send(WORD, const BYTE* frame, WORD length, DWORD) {
  g_sent.emplace_back(frame, frame + length);
  return g_send_result;
}

int count(WORD event) {
  int n = 0;
  for (const Ev& e : g_events) n += e.event == event;
  return n;
}

class Dio5312TcpTest : public gpitest::GpiTest {
 protected:
  void SetUp() override {
    GpiTest::SetUp();
    fresh_link();
    g_sent.clear();
    g_send_result = 0;
  }
  // The stored frames, taken out of the ring: (device, message bytes).
  std::vector<std::pair<WORD, std::vector<BYTE>>> take_all() {
    std::vector<std::pair<WORD, std::vector<BYTE>>> out;
    WORD dev = 0, len = 0;
    BYTE* msg = nullptr;
    while (dio5312tcp_receive_open(0, &dev, &msg, &len)) {
      out.push_back({dev, std::vector<BYTE>(msg, msg + len)});
      dio5312tcp_receive_close(0);
    }
    return out;
  }
  static void fresh_link() {
    dio5312tcp_link_init();
    dio5312tcp_link_port[0].notify = record_event;
    dio5312tcp_link_port[0].sender = record_send;
    g_events.clear();
  }
  COMERR feed(const std::vector<BYTE>& bytes, WORD dev = kDev) {
    return dio5312tcp_receive_bytes(0, dev, bytes.data(), static_cast<unsigned>(bytes.size()));
  }
};

std::vector<BYTE> message_of(const std::vector<BYTE>& frame) { return {frame.begin() + 11, frame.end()}; }

std::vector<BYTE> twice(const std::vector<BYTE>& f) {
  std::vector<BYTE> b = f;
  b.insert(b.end(), f.begin(), f.end());
  return b;
}

TEST_F(Dio5312TcpTest, ExampleFrameIsValidAndItsCrcsAreTheTableCrc) {
  EXPECT_TRUE(dio5312tcp_msg_valid(0, kExample.data()));
  EXPECT_EQ(ZEZ_CalculateCRC(kExample.data(), 7, 0), 0x555A);
  EXPECT_EQ(ZEZ_CalculateCRC(kExample.data() + 11, 22, 0), 0x2B6B);
}

TEST_F(Dio5312TcpTest, WholeFrameIsStoredWithItsDeviceAndOneRxmsg) {
  EXPECT_EQ(feed(kExample), 0u);
  const auto stored = take_all();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].first, kDev);
  EXPECT_EQ(stored[0].second, message_of(kExample));
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, DIO5312EVT_RXMSG);
  EXPECT_EQ(g_events[0].device_no, kDev);
}

TEST_F(Dio5312TcpTest, TwoCopiesInPiecesAreBothStoredWhateverThePauses) {
  // Pieces of 5, 5, 20, 6, 2, 5, 20 and 3 bytes; the buffer is the device's own, so a
  // pause longer than the wait between two pieces loses nothing.
  const std::vector<BYTE> both = twice(kExample);
  const unsigned pieces[] = {5, 5, 20, 6, 2, 5, 20, 3};
  unsigned at = 0;
  for (unsigned p : pieces) {
    EXPECT_EQ(dio5312tcp_receive_bytes(0, kDev, both.data() + at, p), 0u);
    at += p;
  }
  ASSERT_EQ(at, both.size());
  const auto stored = take_all();
  ASSERT_EQ(stored.size(), 2u);
  for (const auto& s : stored) EXPECT_EQ(s.second, message_of(kExample));
  EXPECT_EQ(count(DIO5312EVT_RXMSG), 2);
  EXPECT_EQ(count(DIO5312EVT_RESET), 0);
}

TEST_F(Dio5312TcpTest, TwoFramesInOneReadAreBothStored) {
  EXPECT_EQ(feed(twice(kExample)), 0u);
  EXPECT_EQ(take_all().size(), 2u);
  EXPECT_EQ(count(DIO5312EVT_RXMSG), 2);
}

TEST_F(Dio5312TcpTest, DamagedFrameRaisesOneResetAndTheNextFrameIsStored) {
  // The magic, then each of the last 22 bytes, changed in turn.
  std::vector<unsigned> positions = {0, 3};
  for (unsigned i = 11; i < kExample.size(); i++) positions.push_back(i);
  for (unsigned pos : positions) {
    SCOPED_TRACE("byte " + std::to_string(pos));
    fresh_link();
    std::vector<BYTE> bad = kExample;
    bad[pos] ^= 0x20;
    EXPECT_FALSE(dio5312tcp_msg_valid(0, bad.data()));
    std::vector<BYTE> stream = bad;
    stream.insert(stream.end(), kExample.begin(), kExample.end());
    EXPECT_EQ(feed(stream), DIO5312TCP_ERR_INVALID);
    EXPECT_EQ(count(DIO5312EVT_RESET), 1);
    const auto stored = take_all();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].second, message_of(kExample));
  }
}

TEST_F(Dio5312TcpTest, DamagedHeaderDoesNotSwallowTheFramesBehindIt) {
  // A length damaged to 200: the header CRC refuses it at once, not 200 bytes later.
  std::vector<BYTE> bad = kExample;
  bad[5] = 200;
  std::vector<BYTE> stream = bad;
  for (int i = 0; i < 3; i++) stream.insert(stream.end(), kExample.begin(), kExample.end());
  EXPECT_EQ(feed(stream), DIO5312TCP_ERR_INVALID);
  EXPECT_EQ(count(DIO5312EVT_RESET), 1);
  EXPECT_EQ(take_all().size(), 3u);
}

TEST_F(Dio5312TcpTest, LengthsThatDoNotFitASlotOrTheMessageAreInvalid) {
  struct Case {
    const char* name;
    WORD tcp_length;
    WORD data_length;
  };
  // 300 exceeds the 261 a slot holds; a TCPDataLength other than DataLength + 5 is
  // refused even with matching CRCs.
  const Case cases[] = {{"300", 300, 295}, {"262", 262, 257}, {"mismatch", 22, 16}, {"short", 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_link();
    std::vector<BYTE> f(11 + c.tcp_length, 0);
    memcpy(f.data(), "KMVI", 4);
    f[5] = static_cast<BYTE>(c.tcp_length & 0xFF);
    f[6] = static_cast<BYTE>(c.tcp_length >> 8);
    if (c.tcp_length >= 5) {
      f[11] = 1;
      f[14] = static_cast<BYTE>(c.data_length & 0xFF);
      f[15] = static_cast<BYTE>(c.data_length >> 8);
    }
    const WORD hcrc = ZEZ_CalculateCRC(f.data(), 7, 0), dcrc = ZEZ_CalculateCRC(f.data() + 11, c.tcp_length, 0);
    f[7] = static_cast<BYTE>(hcrc & 0xFF);
    f[8] = static_cast<BYTE>(hcrc >> 8);
    f[9] = static_cast<BYTE>(dcrc & 0xFF);
    f[10] = static_cast<BYTE>(dcrc >> 8);
    f.insert(f.end(), kExample.begin(), kExample.end());
    EXPECT_EQ(feed(f), DIO5312TCP_ERR_INVALID);
    EXPECT_GE(count(DIO5312EVT_RESET), 1);
    const auto stored = take_all();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].second, message_of(kExample));
  }
}

TEST_F(Dio5312TcpTest, ResetFrameRaisesResetAndOnceConnectedResetDone) {
  const std::vector<BYTE> reset = {'K', 'M', 'V', 'I', 1, 0, 0, 0x12, 0x34, 0x56, 0x78};  // CRCs anything
  EXPECT_EQ(feed(reset), 0u);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, DIO5312EVT_RESET);
  g_events.clear();
  // Connecting raises RESETDONE once; a reset on the connection raises RESET, RESETDONE.
  dio5312tcp_connected(0, kDev, TRUE);
  dio5312tcp_connected(0, kDev, TRUE);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].event, DIO5312EVT_RESETDONE);
  g_events.clear();
  EXPECT_EQ(feed(reset), 0u);
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[0].event, DIO5312EVT_RESET);
  EXPECT_EQ(g_events[1].event, DIO5312EVT_RESETDONE);
  EXPECT_TRUE(take_all().empty());
}

TEST_F(Dio5312TcpTest, DroppedConnectionEmptiesTheAssemblyBuffer) {
  dio5312tcp_connected(0, kDev, TRUE);
  EXPECT_EQ(dio5312tcp_receive_bytes(0, kDev, kExample.data(), 20), 0u);
  dio5312tcp_connected(0, kDev, FALSE);
  dio5312tcp_connected(0, kDev, TRUE);
  g_events.clear();
  // The rest of the old frame is no frame; the new one behind it is stored.
  std::vector<BYTE> stream(kExample.begin() + 20, kExample.end());
  stream.insert(stream.end(), kExample.begin(), kExample.end());
  feed(stream);
  const auto stored = take_all();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].second, message_of(kExample));
}

TEST_F(Dio5312TcpTest, FifteenWaitingFillTheRing) {
  for (int i = 0; i < 15; i++) EXPECT_EQ(feed(kExample), 0u);
  EXPECT_EQ(dio5312tcp_rx_waiting(0), 15);
  const std::string out = qmxtest::captured_stdout([this] { EXPECT_EQ(feed(kExample), DIO5312TCP_ERR_INVALID); });
  EXPECT_NE(out.find("Out of ROQ-TCP buffers"), std::string::npos) << out;
  EXPECT_EQ(take_all().size(), 15u);
  // Room again: the next frame is stored.
  EXPECT_EQ(feed(kExample), 0u);
  EXPECT_EQ(take_all().size(), 1u);
}

TEST_F(Dio5312TcpTest, FramesFromSeveralDevicesKeepTheirSenders) {
  // Each device assembles on its own: interleaved halves do not mix.
  EXPECT_EQ(dio5312tcp_receive_bytes(0, 8, kExample.data(), 10), 0u);
  EXPECT_EQ(dio5312tcp_receive_bytes(0, 9, kExample.data(), 30), 0u);
  EXPECT_EQ(dio5312tcp_receive_bytes(0, 8, kExample.data() + 10, 23), 0u);
  EXPECT_EQ(dio5312tcp_receive_bytes(0, 9, kExample.data() + 30, 3), 0u);
  const auto stored = take_all();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].first, 8);
  EXPECT_EQ(stored[1].first, 9);
}

TEST_F(Dio5312TcpTest, NothingIsSentBeforeTheDeviceHasSent) {
  BYTE* msg = nullptr;
  WORD room = 0;
  ASSERT_EQ(dio5312tcp_send_open(0, kDev, &msg, &room), 0u);
  memcpy(msg, kExample.data() + 11, 22);
  dio5312tcp_send_close(0, kDev, 1000);
  EXPECT_TRUE(g_sent.empty());
}

TEST_F(Dio5312TcpTest, MessageOfSeventeenBytesLeavesAsTheExampleFrame) {
  dio5312tcp_connected(0, kDev, TRUE);
  BYTE* msg = nullptr;
  WORD room = 0;
  ASSERT_EQ(dio5312tcp_send_open(0, kDev, &msg, &room), 0u);
  EXPECT_EQ(room, 261);
  memcpy(msg, kExample.data() + 11, 22);
  dio5312tcp_send_close(0, kDev, 1000);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0], kExample);
  EXPECT_TRUE(dio5312tcp_is_connected(0, kDev));
  // A send time-out marks the device not connected: the next frame stays here.
  g_send_result = 27;
  ASSERT_EQ(dio5312tcp_send_open(0, kDev, &msg, &room), 0u);
  memcpy(msg, kExample.data() + 11, 22);
  dio5312tcp_send_close(0, kDev, 1000);
  EXPECT_FALSE(dio5312tcp_is_connected(0, kDev));
  ASSERT_EQ(dio5312tcp_send_open(0, kDev, &msg, &room), 0u);
  memcpy(msg, kExample.data() + 11, 22);
  dio5312tcp_send_close(0, kDev, 1000);
  EXPECT_EQ(g_sent.size(), 2u);
}

}  // namespace

namespace {

constexpr DWORD kNoAddress = 0xFFFFFFFF;

// The TCP devices in the handler's table, without connections (address 0xFFFFFFFF, or
// the connection flag set by hand): numbers, set-up again, the output changes, the
// receive timer and the query pass.
class Dio5312TcpDeviceTest : public Dio5312TcpTest {
 protected:
  void SetUp() override {
    Dio5312TcpTest::SetUp();
    dio5312com_init();
    dio5312tcp_init();
    dio5312tcp_link_port[0].notify = record_event;
    dio5312tcp_link_port[0].sender = record_send;
    dio5312com_tables_setup(0, 0, DIO5312_OUTPUTS);
  }
  void TearDown() override {
    dio5312com_init();
    Dio5312TcpTest::TearDown();
  }
  static std::string name(int n) { return "T" + std::to_string(n); }
  // The items of the output-change frames sent.
  static std::vector<WORD> counts_sent() {
    std::vector<WORD> counts;
    for (const auto& f : g_sent)
      if (f.size() > 22 && f[11] == 2) counts.push_back(static_cast<WORD>(f[21] | (f[22] << 8)));
    return counts;
  }
};

TEST_F(Dio5312TcpDeviceTest, TcpDevicesTakeEightToFifteenAndANinthIsRefused) {
  for (int n = 0; n < 8; n++) {
    EXPECT_EQ(dio5312tcp_device_setup(139, 0, name(n).c_str(), kNoAddress, static_cast<WORD>(8 * n), 8), 8 + n);
    // No address: no connection and no receive task.
    EXPECT_EQ(dio5312tcp_link_port[0].device[8 + n].socket, 0xFFFF);
    EXPECT_EQ(dio5312tcp_rx_task_no(0, static_cast<WORD>(8 + n)), TASK_NONE);
  }
  const std::string out = qmxtest::captured_stdout(
      [] { EXPECT_EQ(dio5312tcp_device_setup(139, 0, "T8", kNoAddress, 64, 8), DIO5312_DEVICE_NONE); });
  EXPECT_NE(out.find("Too many 5312 devices configured"), std::string::npos) << out;
  // The same name again: its number, the new base and size.
  EXPECT_EQ(dio5312tcp_device_setup(139, 0, "T3", kNoAddress, 200, 16), 11);
  EXPECT_EQ(dio5312com_port_ctrl[0].device_ctrl[11].ioaddress, 200);
  EXPECT_EQ(dio5312com_port_ctrl[0].device_ctrl[11].iolength, 16);
  EXPECT_TRUE(dio5312com_port_ctrl[0].device_ctrl[11].tcp);
}

TEST_F(Dio5312TcpDeviceTest, EachTcpDeviceRegistersOneCommunicationLed) {
  comled_reset();
  EXPECT_EQ(dio5312tcp_device_setup(139, 0, "T0", kNoAddress, 0, 8), 8);
  const WORD led = dio5312tcp_link_port[0].device[8].tcp_comled_handle;
  ASSERT_LT(led, COMLED_HANDLES);
  EXPECT_EQ(comled_ctrl[led].model, 139);
  EXPECT_STREQ(comled_ctrl[led].name, "T0");
  EXPECT_GT(comled_ctrl[led].timer, 0);
  // Set up again: the same LED.
  EXPECT_EQ(dio5312tcp_device_setup(139, 0, "T0", kNoAddress, 16, 8), 8);
  EXPECT_EQ(dio5312tcp_link_port[0].device[8].tcp_comled_handle, led);
  // A second device has its own.
  EXPECT_EQ(dio5312tcp_device_setup(139, 0, "T1", kNoAddress, 32, 8), 9);
  EXPECT_NE(dio5312tcp_link_port[0].device[9].tcp_comled_handle, led);
  EXPECT_LT(dio5312tcp_link_port[0].device[9].tcp_comled_handle, COMLED_HANDLES);
}

TEST_F(Dio5312TcpDeviceTest, ReceiveCallsAndSendOpensAreCounted) {
  memset(dio5312_event, 0, sizeof dio5312_event);
  EXPECT_EQ(dio5312tcp_device_setup(139, 0, "T0", kNoAddress, 0, 8), 8);
  dio5312tcp_receive(0, 1, 8);
  dio5312tcp_receive(0, 1, 8);
  BYTE* message = nullptr;
  WORD length = 0;
  EXPECT_EQ(dio5312tcp_send_open(0, 8, &message, &length), 0u);
  EXPECT_NE(dio5312tcp_send_open(0, 16, &message, &length), 0u);
  EXPECT_EQ(dio5312_event[32], 2);
  EXPECT_EQ(dio5312_event[64], 2);
  EXPECT_EQ(dio5312_event[80], 1);
}

TEST_F(Dio5312TcpDeviceTest, UdpAndTcpDevicesNeverShareANumber) {
  EXPECT_EQ(dio5312com_device_setup(116, 0, "U0", 0x0A000001, 0, 8), 0);
  EXPECT_EQ(dio5312com_device_setup(116, 0, "U1", 0x0A000002, 8, 8), 1);
  for (int n = 0; n < 8; n++)
    EXPECT_EQ(dio5312tcp_device_setup(139, 0, name(n).c_str(), kNoAddress, static_cast<WORD>(64 + 8 * n), 8), 8 + n);
  // The UDP devices take what is left (2-7); then none is left for either kind.
  for (WORD n = 2; n < 8; n++) {
    const std::string u = "U" + std::to_string(n);
    EXPECT_EQ(dio5312com_device_setup(116, 0, u.c_str(), 0x0A000001u + n, 0, 8), n);
  }
  qmxtest::captured_stdout([] {
    EXPECT_EQ(dio5312com_device_setup(116, 0, "U8", 0x0A000009, 0, 8), DIO5312_DEVICE_NONE);
    EXPECT_EQ(dio5312tcp_device_setup(139, 0, "T8", kNoAddress, 0, 8), DIO5312_DEVICE_NONE);
  });
  for (WORD n = 0; n < 16; n++) EXPECT_EQ(dio5312com_port_ctrl[0].device_ctrl[n].tcp != FALSE, n >= 8) << n;
}

TEST_F(Dio5312TcpDeviceTest, ChangesLeaveOnlyForAConnectedDeviceInMessagesOf119) {
  ASSERT_EQ(dio5312tcp_device_setup(139, 0, "T0", kNoAddress, 0, 8), 8);
  // Not connected: dropped.
  dio5312com_output_change_queue(0, 8, 1, 1, 0);
  EXPECT_EQ(dio5312com_output_change_count(0, 8), 0u);
  dio5312tcp_connected(0, 8, TRUE);
  for (DWORD i = 0; i < 130; i++) dio5312com_output_change_queue(0, 8, i, i & 1, 0);
  EXPECT_TRUE(dio5312com_send_output_change(0, 8));
  EXPECT_FALSE(dio5312com_send_output_change(0, 8));
  EXPECT_EQ(counts_sent(), (std::vector<WORD>{119, 11}));
  for (const auto& f : g_sent) {
    EXPECT_TRUE(dio5312tcp_msg_valid(0, f.data()));
    EXPECT_EQ(f.size(), static_cast<size_t>(16 + (f[14] | (f[15] << 8))));
  }
  // Item 1 of the first message: address 1, on.
  EXPECT_EQ(g_sent[0][25], 0x01);
  EXPECT_EQ(g_sent[0][26], 0x40);
}

TEST_F(Dio5312TcpDeviceTest, SilentDeviceGetsNoChangesUntilItSendsAgain) {
  ASSERT_EQ(dio5312tcp_device_setup(139, 0, "T0", kNoAddress, 0, 8), 8);
  dio5312tcp_connected(0, 8, TRUE);
  dio5312tcp_tick(0);
  gpitest::fake_now += 60000;
  dio5312tcp_tick(0);
  dio5312com_output_change_queue(0, 8, 1, 1, 0);
  EXPECT_EQ(dio5312com_output_change_count(0, 8), 0u);
  // A message from the device (an input status of nothing) restarts the timer.
  EXPECT_EQ(feed(kExample, 8), 0u);
  EXPECT_TRUE(dio5312tcp_retrieve(0));
  dio5312com_output_change_queue(0, 8, 1, 1, 0);
  EXPECT_EQ(dio5312com_output_change_count(0, 8), 1u);
}

TEST_F(Dio5312TcpDeviceTest, ConnectedDeviceIsQueriedEveryFourSecondsWhateverItSends) {
  ASSERT_EQ(dio5312tcp_device_setup(139, 0, "T0", kNoAddress, 0, 8), 8);
  dio5312com_transmit(0, __LINE__);
  gpitest::fake_now += 5000;
  dio5312com_transmit(0, __LINE__);
  EXPECT_TRUE(g_sent.empty());  // not connected: nothing
  dio5312tcp_connected(0, 8, TRUE);
  memset(dio5312_event, 0, sizeof dio5312_event);
  int queries = 0;
  for (int step = 0; step < 12; step++) {  // 12 s in 1 s steps, a status each second
    gpitest::fake_now += 1000;
    EXPECT_EQ(feed(kExample, 8), 0u);
    dio5312tcp_retrieve(0);
    dio5312com_transmit(0, __LINE__);
  }
  for (const auto& f : g_sent) {
    const std::vector<BYTE> query = {1, 4, 1, 3, 0, 2, 0, 0};
    if (std::vector<BYTE>(f.begin() + 11, f.end()) == query) queries++;
  }
  EXPECT_EQ(queries, 3);
  // The pass's counters: twelve passes counting down, three run out, three queries sent.
  EXPECT_GE(dio5312_event[64], 12);
  EXPECT_EQ(dio5312_event[66], 12);
  EXPECT_EQ(dio5312_event[67], 3);
  EXPECT_EQ(dio5312_event[68], 3);
  EXPECT_EQ(dio5312_event[69], 0);
}

}  // namespace

#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/netns_util.h"
#include "support/fake_5312tcp.h"
#include "system/option_globals.h"

namespace QMX_UNITY_ID {

namespace {

std::atomic<int> g_resetdone{0}, g_rxmsg{0};
void count_event(WORD, WORD, WORD event, int) {
  if (event == DIO5312EVT_RESETDONE) g_resetdone++;
  if (event == DIO5312EVT_RXMSG) g_rxmsg++;
}

template <class Pred>
bool wait_real(Pred pred, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// The device's receive task on a real connection, in a network namespace of the test's
// own with the box in a second one: a frame split by a pause of several receive waits
// is stored whole; the unit's frame reaches the box; a dropped connection is made again
// and the box's next data raises RESETDONE once more.
TEST_F(Dio5312TcpDeviceTest, ReceiveTaskOnARealConnection) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    if (unshare(CLONE_NEWNET) != 0 || !nstest::sh("ip link set lo up")) _exit(90);
    nstest::PeerNamespace peer;
    if (!peer.join("eth53", "10.53.0.1/24", "10.53.0.2/24")) _exit(91);
    qmxtest::Fake5312Tcp box(peer.socket_in_peer(SOCK_STREAM), "10.53.0.2");
    if (!box.bound()) _exit(92);
    // The executive's task numbers and the TCP layer, in this child only.
    exec_init2();
    exec_task_thread_execute();
    if (!comtcpip_sock_init()) _exit(93);
    gpiport_setup_wait_end();  // GPI set-up has finished: receive tasks may run
    tcp5312_wait_msec = 50;
    dio5312tcp_link_port[0].notify = count_event;
    dio5312tcp_init();  // the TCP layer's send
    dio5312tcp_link_port[0].notify = count_event;
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
      if (!ok) {
        printf("\nfailed: %s\n", what);
        failures++;
      }
    };
    check(dio5312tcp_device_setup(139, 0, "T0", 0x0A350002, 0, 8) == 8, "set-up");
    check(dio5312tcp_rx_task_no(0, 8) != TASK_NONE, "receive task");
    check(box.wait_connected(5000), "connection");
    check(!dio5312tcp_is_connected(0, 8), "not connected before the box speaks");
    const std::vector<BYTE> first(kExample.begin(), kExample.begin() + 14), rest(kExample.begin() + 14, kExample.end());
    check(box.send_raw(first), "first piece");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // six receive waits
    check(box.send_raw(rest), "second piece");
    check(wait_real([] { return dio5312tcp_rx_waiting(0) == 1; }, 3000), "frame stored");
    check(dio5312tcp_is_connected(0, 8), "connected");
    check(g_resetdone == 1, "RESETDONE on connection");
    check(g_rxmsg == 1, "one RXMSG");
    BYTE* msg = nullptr;
    WORD room = 0;
    dio5312tcp_send_open(0, 8, &msg, &room);
    memcpy(msg, kExample.data() + 11, 22);
    dio5312tcp_send_close(0, 8, tcp5312_wait_msec);
    check(box.wait_for([](const std::vector<qmxtest::Fake5312Tcp::Message>& m) {
      return m.size() == 1 && m[0].frame == kExample;
    }, 3000), "the example frame at the box");
    box.drop();
    check(wait_real([] { return !dio5312tcp_is_connected(0, 8); }, 3000), "connection loss seen");
    check(box.wait_connected(5000) && box.connections() == 2, "connected again");
    check(box.send_raw(kExample), "status after reconnection");
    check(wait_real([] { return g_resetdone == 2; }, 3000), "RESETDONE after reconnection");
    check(box.protocol_errors().empty(), "frames to the box are well formed");
    dio5312tcp_stop_all(0);
    fflush(stdout);
    _exit(failures > 80 ? 80 : failures);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
