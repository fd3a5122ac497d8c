// Sony SBE transport: frames byte for byte on a loopback socket (the device port is
// fixed at 8004, so these run in a network namespace of their own), and the receiver
// fed by a fake device in random splits.
#include <random>
#include <string>
#include <vector>

#include "drivers/layered/sbetran.h"
#include "layered_test_util.h"
#include "support/fake_sbe_device.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::FakeSbeDevice;

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

struct RxCall {
  int fadr, cc1, cc2, length, more;
  std::string payload;
};
std::vector<RxCall> rx_calls;
std::vector<int> tx_calls;

int record_rx(WORD, BYTE fadr, BYTE cc1, BYTE cc2, BYTE* ptr, int length, BOOL more) {
  rx_calls.push_back({fadr, cc1, cc2, length, static_cast<int>(more),
                      std::string(reinterpret_cast<char*>(ptr), static_cast<size_t>(length))});
  return 0;
}
void record_tx(WORD, BYTE type) { tx_calls.push_back(type); }

class SbeTransportTest : public layeredtest::LayeredTest {
 protected:
  void SetUp() override {
    LayeredTest::SetUp();
    ASSERT_TRUE(SBEt_init());
    rx_calls.clear();
    tx_calls.clear();
  }
  void TearDown() override {
    SBEt_remove(0);
    LayeredTest::TearDown();
  }
  // The frames the device read after the first `skip`, once there are `count`.
  static std::vector<std::string> frames_after(FakeSbeDevice& dev, size_t skip, size_t count) {
    FakeSbeDevice::wait_until([&] { return dev.frames().size() >= skip + count; }, 5000);
    std::vector<std::string> f = dev.frames();
    return std::vector<std::string>(f.begin() + static_cast<long>(std::min(skip, f.size())), f.end());
  }
};

TEST_F(SbeTransportTest, FramesLeaveByteForByte) {
  LAYERED_IN_OWN_NETNS();
  FakeSbeDevice dev;
  ASSERT_TRUE(dev.ok());
  ASSERT_TRUE(SBEt_setup(0, layeredtest::LOOP1, 8));

  ASSERT_TRUE(SBEt_tx_device_type_reply(0));
  ASSERT_TRUE(SBEt_tx_take(0, TRUE, 299, 41, 2));
  ASSERT_TRUE(SBEt_tx_table_request(0));
  ASSERT_TRUE(SBEt_tx_heartbeat(0, FALSE));  // no P0 or P1 seen yet
  // A P1 from the device is acknowledged; heartbeats then carry "on line".
  SBERXBUFCTL rx{};
  const std::string p1 = bytes({0x00, 0x06, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00});
  SBEt_rx_feed(0, &rx, reinterpret_cast<const BYTE*>(p1.data()), p1.size(), record_rx, record_tx, nullptr);
  ASSERT_TRUE(SBEt_tx_heartbeat(0, FALSE));
  ASSERT_TRUE(SBEt_tx_description_request(0, FALSE, 4));
  ASSERT_TRUE(SBEt_tx_ack(0, FALSE));

  const std::vector<std::string> f = frames_after(dev, 0, 8);
  ASSERT_EQ(f.size(), 8u);
  EXPECT_EQ(f[0], bytes({0x00, 0x0C, 0x00, 0x06, 0x00, 0x08, 0x00, 0x00, 0x01, 0x04, 0x08, 0x1F, 0xFF, 0x1F}));
  EXPECT_EQ(f[1], bytes({0x00, 0x0D, 0x00, 0x07, 0x00, 0x08, 0x00, 0x00, 0x01, 0x01, 0x08, 0x04, 0x2C, 0x10, 0x2A}));
  EXPECT_EQ(f[2], bytes({0x00, 0x06, 0x00, 0x00, 0x26, 0x08, 0x00, 0x00}));
  EXPECT_EQ(f[3], bytes({0x00, 0x06, 0x00, 0x00, 0x20, 0x08, 0x00, 0x00}));
  EXPECT_EQ(f[4], bytes({0x00, 0x06, 0x00, 0x00, 0x24, 0x08, 0x00, 0x00}));  // AK of the P1
  EXPECT_EQ(f[5], bytes({0x00, 0x07, 0x00, 0x01, 0x20, 0x08, 0x00, 0x00, 0x01}));
  ASSERT_EQ(f[6].size(), 16u);
  EXPECT_EQ(f[6].substr(8), bytes({0x01, 0x0C, 0x08, 0x18, 0x01, 0x00, 0x00, 0x05}));
  EXPECT_EQ(f[7], bytes({0x00, 0x06, 0x00, 0x00, 0x25, 0x08, 0x00, 0x00}));
  EXPECT_EQ(dev.protocol_errors(), 0);

  // No free transmit buffer: nothing is sent.
  std::vector<WORD> held;
  for (;;) {
    BYTE* area = nullptr;
    WORD size = 0;
    const WORD h = SBEt_open(0, &area, &size);
    if (h >= SBE_TXBUF_COUNT) break;
    held.push_back(h);
  }
  EXPECT_EQ(held.size(), static_cast<size_t>(SBE_TXBUF_COUNT));
  EXPECT_EQ(held.front(), 0);  // buffer 0 is taken first
  EXPECT_FALSE(SBEt_tx_heartbeat(0, FALSE));
  for (WORD h : held) SBEt_port_ctrl[0].SbeTxBuffreelist[SBEt_port_ctrl[0].SbeTxBuftop++] = h;
  ASSERT_TRUE(SBEt_tx_table_request(0));  // a frame after it arrives next: nothing came in between
  const std::vector<std::string> g = frames_after(dev, 8, 1);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(g[0][4]), 38);
}

TEST_F(SbeTransportTest, ReceiverKeepsFramesAcrossRandomSplits) {
  LAYERED_IN_OWN_NETNS();
  FakeSbeDevice dev;
  ASSERT_TRUE(dev.ok());
  ASSERT_TRUE(SBEt_setup(0, layeredtest::LOOP1, 8));
  ASSERT_TRUE(SBEt_tx_heartbeat(0, FALSE));  // connects
  ASSERT_TRUE(FakeSbeDevice::wait_until([&] { return dev.connected(); }));

  const std::string dp = bytes({0x00, 0x06, 0x00, 0x00, 0x23, 0x00, 0x00, 0x00});
  const std::string p1 = bytes({0x00, 0x06, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00});
  // A page-1 table packet with "more follows": class 0x0C, sub-command 0x04.
  const std::string packet = FakeSbeDevice::table_packet(1, 0x0100, std::string(40, '\x5A'), true);
  const std::string bad_lengths = bytes({0x00, 0x0B, 0x00, 0x06});
  const std::string crosspoints = FakeSbeDevice::sb(0x09, 1, bytes({0x05, 0x08, 0x00, 0x06}));
  std::string huge_data = bytes({0x01, 0x04, 0x00, 0x00, 0x00});
  huge_data += std::string(2000 - huge_data.size(), '\x11');
  const std::string huge = FakeSbeDevice::frame(0, huge_data);
  const std::string cut = FakeSbeDevice::frame(0, bytes({0x01, 0x09}));           // data length 2
  const std::string cut_c = FakeSbeDevice::frame(0, bytes({0x01, 0x0C, 0x01}));   // class 0x0C, 3 bytes
  const std::string stream =
      dp + p1 + packet + bad_lengths + crosspoints + huge + cut + cut_c + crosspoints + dp;

  std::mt19937 rng(107);
  size_t at = 0;
  SBERXBUFCTL rx{};
  while (at < stream.size()) {
    const size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 700);
    ASSERT_TRUE(dev.send(stream.substr(at, n)));
    at += n;
    for (int i = 0; i < 3; ++i) SBEt_get_message(0, &rx, record_rx, record_tx);
  }
  for (int i = 0; i < 20 && tx_calls.size() < 2; ++i) SBEt_get_message(0, &rx, record_rx, record_tx);

  EXPECT_EQ(tx_calls, (std::vector<int>{35, 35}));
  ASSERT_EQ(rx_calls.size(), 3u);
  EXPECT_EQ(rx_calls[0].cc1, 0x0C);
  EXPECT_EQ(rx_calls[0].cc2, 0x04);
  EXPECT_EQ(rx_calls[0].more, 1);
  EXPECT_EQ(rx_calls[0].fadr, 1);
  EXPECT_EQ(rx_calls[0].payload, bytes({0x00, 0x01, 0x00}) + std::string(40, '\x5A'));
  for (int i : {1, 2}) {
    EXPECT_EQ(rx_calls[static_cast<size_t>(i)].cc1, 0x09);
    EXPECT_EQ(rx_calls[static_cast<size_t>(i)].cc2, 0);
    EXPECT_EQ(rx_calls[static_cast<size_t>(i)].fadr, 1);
    EXPECT_EQ(rx_calls[static_cast<size_t>(i)].payload, bytes({0x05, 0x08, 0x00, 0x06}));
  }
  EXPECT_EQ(rx.dropped, 3u);  // the 2,000-byte frame and the two cut headers
  EXPECT_EQ(SBEt_port_ctrl[0].primary_station_state, SBEPS_ONLINE);
  // AKs: the P1, the packet, both crosspoint reports, and the three dropped SB frames;
  // nothing for the DPs. The heartbeat sent first is the only other frame.
  const std::string ak = bytes({0x00, 0x06, 0x00, 0x00, 0x24, 0x08, 0x00, 0x00});
  ASSERT_TRUE(FakeSbeDevice::wait_until([&] { return dev.count_frames(ak) >= 7; }, 5000));
  EXPECT_EQ(dev.count_frames(ak), 7u);
  EXPECT_EQ(dev.frames().size(), 8u);
  EXPECT_EQ(dev.protocol_errors(), 0);
}

TEST_F(SbeTransportTest, ReceiveCallEndsInsideAStalledFrame) {
  LAYERED_IN_OWN_NETNS();
  FakeSbeDevice dev;
  ASSERT_TRUE(dev.ok());
  ASSERT_TRUE(SBEt_setup(0, layeredtest::LOOP1, 8));
  ASSERT_TRUE(SBEt_tx_heartbeat(0, FALSE));
  ASSERT_TRUE(FakeSbeDevice::wait_until([&] { return dev.connected(); }));
  const std::string frame = FakeSbeDevice::sb(0x09, 1, bytes({0x01, 0x02, 0x00, 0x03}));
  SBERXBUFCTL rx{};
  ASSERT_TRUE(dev.send(frame.substr(0, 9)));
  // The call returns with the frame under way (no frame is complete yet) ...
  SBEt_get_message(0, &rx, record_rx, record_tx);
  EXPECT_EQ(rx.state, SBER_DATA);
  EXPECT_TRUE(rx_calls.empty());
  // ... a call with nothing at all reports silence, keeping the partial frame ...
  EXPECT_EQ(SBEt_get_message(0, &rx, record_rx, record_tx), COMERR_RCVTIMEOUT);
  EXPECT_EQ(rx.state, SBER_DATA);
  // ... and the rest completes it.
  ASSERT_TRUE(dev.send(frame.substr(9)));
  for (int i = 0; i < 10 && rx_calls.empty(); ++i) SBEt_get_message(0, &rx, record_rx, record_tx);
  ASSERT_EQ(rx_calls.size(), 1u);
  EXPECT_EQ(rx_calls[0].payload, bytes({0x01, 0x02, 0x00, 0x03}));
}

}  // namespace

}  // namespace QMX_UNITY_ID
