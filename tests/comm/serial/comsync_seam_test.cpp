// The synchronous port's frame seam: frames delivered into the installed port's receive
// area with event 2 and the status SyncReceiveBuffer reports, and sent frames handed to
// the seam's taker before the send returns.
#include <cstring>
#include <vector>

#include "comm/serial/comsync.h"
#include "serial_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using serialtest::SerialTest;

struct Seen {
  WORD port;
  WORD event;
  int status;
  WORD offset;
  WORD length;
};
std::vector<Seen> seen;
void reading(WORD port, WORD event, void*) {
  WORD offset = 0, length = 0;
  const int status = SyncReceiveBuffer(port, &offset, &length);
  seen.push_back({port, event, status, offset, length});
}

std::vector<std::vector<BYTE>> taken;
void take(WORD, const BYTE* frame, WORD size, void*) { taken.emplace_back(frame, frame + size); }

using SyncSeam = SerialTest;

TEST_F(SyncSeam, DeliversFramesIntoTheReceiveAreaWithTheirStatus) {
  sr_init();
  static BYTE rbuf[64];
  serialtest::captured([] { ASSERT_TRUE(SyncInstall(1, PS_SBUS, 5, reading, rbuf, sizeof rbuf, nullptr)); });
  seen.clear();
  const BYTE a[] = {5, 0x84, 1, 0xAA};
  const BYTE b[] = {5, 0x89, 1, 0xBB, 0xCC};
  ASSERT_TRUE(comsync_frame_deliver(1, a, sizeof a, 0));
  ASSERT_TRUE(comsync_frame_deliver(1, b, sizeof b, 4));
  ASSERT_TRUE(comsync_frame_deliver(1, nullptr, 0, 1));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].event, 2);
  EXPECT_EQ(seen[0].status, 0);
  EXPECT_EQ(seen[0].length, sizeof a);
  EXPECT_EQ(memcmp(rbuf + seen[0].offset, a, sizeof a), 0);
  EXPECT_EQ(seen[1].status, 4);
  EXPECT_EQ(seen[1].offset, sizeof a);  // the next position
  EXPECT_EQ(memcmp(rbuf + seen[1].offset, b, sizeof b), 0);
  EXPECT_EQ(seen[2].status, 1);
  EXPECT_EQ(seen[2].length, 0);
  // A frame that would pass the end goes to the start of the area.
  std::vector<BYTE> big(60, 0x77);
  ASSERT_TRUE(comsync_frame_deliver(1, big.data(), static_cast<WORD>(big.size()), 0));
  EXPECT_EQ(seen.back().offset, 0);
  EXPECT_EQ(seen.back().length, 60);
  // Refused: longer than the area, a status the hardware never gives, no port.
  std::vector<BYTE> huge(65, 1);
  EXPECT_FALSE(comsync_frame_deliver(1, huge.data(), static_cast<WORD>(huge.size()), 0));
  EXPECT_FALSE(comsync_frame_deliver(1, a, sizeof a, 2));
  EXPECT_FALSE(comsync_frame_deliver(0, a, sizeof a, 0));
  EXPECT_EQ(seen.size(), 4u);
  SyncUninstall(1);
  EXPECT_FALSE(comsync_frame_deliver(1, a, sizeof a, 0));
}

TEST_F(SyncSeam, SentFramesReachTheTakerWhole) {
  sr_init();
  static BYTE rbuf[64];
  serialtest::captured([] { ASSERT_TRUE(SyncInstall(1, PS_SBUS, 5, reading, rbuf, sizeof rbuf, nullptr)); });
  taken.clear();
  const BYTE frame[] = {1, 0x0D, 5};
  SyncSendBuffer(1, frame, sizeof frame);  // no taker: the frame goes nowhere
  EXPECT_TRUE(taken.empty());
  comsync_frame_taker_set(take, nullptr);
  SyncSendBuffer(1, frame, sizeof frame);
  SyncSendLocalBuffer(1, frame, 2, 7);
  comsync_frame_taker_set(nullptr, nullptr);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0], (std::vector<BYTE>{1, 0x0D, 5}));
  EXPECT_EQ(taken[1], (std::vector<BYTE>{1, 0x0D}));
  SyncUninstall(1);
}

}  // namespace

}  // namespace QMX_UNITY_ID
