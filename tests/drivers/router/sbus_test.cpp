// The S-Bus link with the test as bus master, through the synchronous port's frame
// seam: polls, acknowledgements, the receive queue and its limit, the send limits, and
// the hand-over of the waiting frame between a sender and the poll.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "comm/serial/comsync.h"
#include "comm/serial/serlib.h"
#include "drivers/router/sbus.h"
#include "drivers/router/sonydvss.h"
#include "platform/paths.h"
#include "support/debug_capture.h"

namespace QMX_UNITY_ID {

namespace {

constexpr WORD kPort = 1;  // the synchronous port with an S-Bus channel
constexpr BYTE kSlave = 0x23;

using Frame = std::vector<BYTE>;

// The bus as the master sees it: every frame the unit puts on the wire, in order.
struct Wire {
  std::mutex mx;
  std::vector<Frame> frames;
  // While set, the taker waits inside the port's send until released.
  bool hold = false;
  bool holding = false;
  std::condition_variable cv;
};
Wire wire;

void take(WORD port, const BYTE* frame, WORD size, void*) {
  EXPECT_EQ(port, kPort);
  std::unique_lock<std::mutex> lock(wire.mx);
  if (wire.hold) {
    wire.holding = true;
    wire.cv.notify_all();
    wire.cv.wait(lock, [] { return !wire.hold; });
  }
  wire.frames.emplace_back(frame, frame + size);  // the port's copy, taken before the send returns
}

std::vector<Frame> sent() {
  std::lock_guard<std::mutex> lock(wire.mx);
  return wire.frames;
}
void clear_sent() {
  std::lock_guard<std::mutex> lock(wire.mx);
  wire.frames.clear();
}

// The master's frames, as the port delivers them.
bool deliver(const Frame& f, int status = 0) {
  return comsync_frame_deliver(kPort, f.data(), static_cast<WORD>(f.size()), status) != FALSE;
}
void poll(BYTE address = kSlave) { ASSERT_TRUE(deliver({address, SBUS_CMD_POLL, SBUS_MASTER})); }

const Frame kAck = {SBUS_MASTER, SBUS_CMD_ACK, kSlave};

// The driver's receive mailbox posts since the test began.
DWORD posts_base = 0;
DWORD rx_posts() { return sbus_rx_data_rdy_posts() - posts_base; }

class SBusLink : public ::testing::Test {
 protected:
  void SetUp() override {
    sr_init();
    posts_base = sbus_rx_data_rdy_posts();
    clear_sent();
    qmxtest::captured_stdout([] { ASSERT_TRUE(SBusInitialize(kPort, kSlave)); });
    comsync_frame_taker_set(take, nullptr);
  }
  void TearDown() override {
    comsync_frame_taker_set(nullptr, nullptr);
    SBusUninitialize(kPort);
  }
};

TEST_F(SBusLink, PollReleasesTheWaitingFrameOnceAndOnlyForThisUnit) {
  poll();  // nothing waiting: nothing sent
  EXPECT_TRUE(sent().empty());
  const BYTE data[] = {0x10, 0x20, 0x30};
  ASSERT_TRUE(SBusSend(kPort, 0x8C, sizeof data, data));
  EXPECT_FALSE(SBusSend(kPort, 0x8C, sizeof data, data));  // one frame waits at a time
  poll(kSlave + 1);  // a poll to another station releases nothing
  EXPECT_TRUE(sent().empty());
  poll();
  poll();  // released once
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0], (Frame{SBUS_MASTER, 0x8C, kSlave, 0x10, 0x20, 0x30}));
  // Sent to another destination.
  ASSERT_TRUE(SBusSendTo(kPort, 0x42, 0x84, 0, nullptr));
  poll();
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[1], (Frame{0x42, 0x84, kSlave}));
}

TEST_F(SBusLink, SendLimits) {
  std::vector<BYTE> data(1022, 0xA5);
  EXPECT_FALSE(SBusSend(kPort, 0x84, 1022, data.data()));
  ASSERT_TRUE(SBusSend(kPort, 0x84, 1021, data.data()));
  poll();
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].size(), 1024u);
  EXPECT_EQ(sent()[0][3], 0xA5);
  EXPECT_EQ(sent()[0][1023], 0xA5);
}

TEST_F(SBusLink, DataFramesAreQueuedAndAcknowledgedExceptBroadcasts) {
  struct Case {
    Frame frame;
    bool queued;
    bool acknowledged;
  };
  const Case cases[] = {
      {{kSlave, 0x84, 0x01, 0xAA}, true, true},
      {{kSlave, 0xF4, 0x01, 0xBB}, true, true},  // only the bits 0x8F count
      {{kSlave, 0x89, 0x01}, true, true},
      {{kSlave, 0x8C, 0x01, 0xCC, 0xDD}, true, true},
      {{SBUS_BROADCAST, 0x84, 0x01, 0xEE}, true, false},
      {{kSlave, 0x85, 0x01, 0xAA}, false, false},  // not a data command
      {{kSlave, 0x04, 0x01, 0xAA}, false, false},
      {{kSlave, 0x84}, false, false},  // under 3 bytes
  };
  for (const Case& c : cases) {
    clear_sent();
    const DWORD posts = rx_posts();
    ASSERT_TRUE(deliver(c.frame));
    EXPECT_EQ(sent().size(), c.acknowledged ? 1u : 0u) << static_cast<int>(c.frame[1]);
    if (c.acknowledged && !sent().empty()) {
      EXPECT_EQ(sent()[0], kAck);
    }
    EXPECT_EQ(rx_posts(), posts + (c.queued ? 1 : 0));
    BYTE out[SBUS_FRAME_MAX] = {};
    WORD length = 0;
    EXPECT_EQ(SBusGet(kPort, &length, out) != FALSE, c.queued);
    if (c.queued) {
      ASSERT_EQ(length, c.frame.size());
      EXPECT_EQ(Frame(out, out + length), c.frame);  // header included
    }
  }
}

TEST_F(SBusLink, FramesWithAReceiveErrorOrNoDataAreIgnored) {
  const Frame f = {kSlave, 0x84, 0x01, 0xAA};
  ASSERT_TRUE(deliver(f, 4));
  ASSERT_TRUE(deliver(f, 5));
  ASSERT_TRUE(deliver({}, 1));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(rx_posts(), 0u);
  WORD length = 0;
  BYTE out[SBUS_FRAME_MAX];
  EXPECT_FALSE(SBusGet(kPort, &length, out));
}

TEST_F(SBusLink, QueueHolds299AndDropsTheNextUnacknowledged) {
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(deliver({kSlave, 0x84, 0x01, static_cast<BYTE>(i)}));
  const std::vector<Frame> wire_frames = sent();
  EXPECT_EQ(wire_frames.size(), 299u);  // the 300th was dropped and not acknowledged
  EXPECT_EQ(sbus_queued_count(), 299);
  EXPECT_EQ(rx_posts(), 299u);
  BYTE out[SBUS_FRAME_MAX];
  WORD length = 0;
  for (int i = 0; i < 299; ++i) {
    ASSERT_TRUE(SBusGet(kPort, &length, out));
    EXPECT_EQ(out[3], static_cast<BYTE>(i));
  }
  EXPECT_FALSE(SBusGet(kPort, &length, out));
  // Room again: the positions wrapped past 299.
  ASSERT_TRUE(deliver({kSlave, 0x84, 0x01, 0x55}));
  ASSERT_TRUE(SBusGet(kPort, &length, out));
  EXPECT_EQ(out[3], 0x55);
}

// Regression: the poll marked the buffer empty before the port took the frame, so a
// send on another task overwrote the frame while it was being sent.
TEST_F(SBusLink, ASendDuringThePortsTakeIsRefusedAndTheFrameGoesOutWhole) {
  const BYTE first[] = {1, 1, 1, 1};
  const BYTE second[] = {2, 2, 2, 2, 2, 2};
  ASSERT_TRUE(SBusSend(kPort, 0x84, sizeof first, first));
  {
    std::lock_guard<std::mutex> lock(wire.mx);
    wire.hold = true;
    wire.holding = false;
  }
  std::thread master([] { poll(); });
  std::atomic<int> refused{-1};
  {
    std::unique_lock<std::mutex> lock(wire.mx);
    wire.cv.wait(lock, [] { return wire.holding; });
  }
  std::thread sender([&] { refused = SBusSend(kPort, 0x89, sizeof second, second) ? 0 : 1; });
  sender.join();
  {
    std::lock_guard<std::mutex> lock(wire.mx);
    wire.hold = false;
  }
  wire.cv.notify_all();
  master.join();
  EXPECT_EQ(refused.load(), 1);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0], (Frame{SBUS_MASTER, 0x84, kSlave, 1, 1, 1, 1}));
  // After the take the buffer is free again.
  EXPECT_TRUE(SBusSend(kPort, 0x89, sizeof second, second));
}

TEST_F(SBusLink, SendsRacingPollsPutOnlyWholeFramesOnTheWire) {
  constexpr int kFrames = 10000;
  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (int i = 0; i < kFrames; ++i) {
      // Each frame: its length and every data byte tell which send it was.
      const BYTE mark = static_cast<BYTE>(i);
      const WORD length = static_cast<WORD>(1 + i % 40);
      std::vector<BYTE> data(length, mark);
      while (!SBusSend(kPort, 0x84, length, data.data())) std::this_thread::yield();
    }
    done = true;
  });
  while (!done || sent().size() < static_cast<size_t>(kFrames)) {
    poll();
    if (done && sent().size() >= static_cast<size_t>(kFrames)) break;
  }
  sender.join();
  poll();  // nothing left
  const std::vector<Frame> frames = sent();
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    const Frame& f = frames[i];
    ASSERT_EQ(f.size(), static_cast<size_t>(3 + 1 + i % 40)) << i;
    ASSERT_EQ(f[0], SBUS_MASTER);
    ASSERT_EQ(f[1], 0x84);
    ASSERT_EQ(f[2], kSlave);
    for (size_t b = 3; b < f.size(); ++b) ASSERT_EQ(f[b], static_cast<BYTE>(i)) << i;
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
