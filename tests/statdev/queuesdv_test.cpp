// Status-device queues and their per-user duplicate guard.
#include <atomic>
#include <string>
#include <vector>

#include "statdev_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace sdvtest;

// Marks both an empty queue (start and end) and the end of a walk.
constexpr WORD NONE = 0xFFFF;

class QueueSdv : public StatdevTest {
 protected:
  void SetUp() override {
    StatdevTest::SetUp();
    queueSDV_init();
  }
  void TearDown() override {
    // Nodes still queued are removed before the tables are set up again. The loop ends because
    // unqueueSDV moves q->start on to the next node, and finally to NONE.
    for (QUEUE_START* q : {&a_, &b_}) {
      while (q->start != NONE) unqueueSDV(QUEUESDV_NO_USER, nullptr, q->start, &q->start, &q->end);
    }
    queueSDV_init();
    StatdevTest::TearDown();
  }
  // Builds a device index from a port number and a device number. The port handle carries the bit
  // 0x8000, so port 3 becomes 0x8003.
  static SDVIDX index_of(WORD port, WORD device) {
    SDVIDX i = 0;
    sdvalloc_index_create(&i, static_cast<OBTHDL>(0x8000 | port), device);
    return i;
  }
  static std::vector<SDVIDX> contents(const QUEUE_START& q) {
    std::vector<SDVIDX> out;
    for (WORD n = q.start; n != NONE;) {
      SDVIDX i = 0;
      // queueSDV_forward writes the index held by node n and returns the node after it, so n has
      // already moved on when the index is stored.
      n = queueSDV_forward(0, &i, n);
      out.push_back(i);
    }
    return out;
  }
  // TearDown empties only these two queues; a test that fills a queue of its own has to empty it
  // itself.
  QUEUE_START a_{NONE, NONE};
  QUEUE_START b_{NONE, NONE};
};

TEST_F(QueueSdv, UsersAreHandedOutLowestFirstAndFreedFirstBack) {
  EXPECT_EQ(queueSDV_user_alloc(), 0);
  EXPECT_EQ(queueSDV_user_alloc(), 1);
  EXPECT_EQ(queueSDV_user_alloc(), 2);
  EXPECT_EQ(queueSDV_user_free(1), 1);
  EXPECT_EQ(queueSDV_ctrl[1].bitmap, nullptr);
  // Number 1 is free again while 3 was never given out, so the lowest free number comes back
  // first.
  EXPECT_EQ(queueSDV_user_alloc(), 1);
  EXPECT_EQ(queueSDV_user_alloc(), 3);
  // A number freed twice is refused, so it is never handed to two users.
  EXPECT_EQ(queueSDV_user_free(3), 3);
  const std::string out = captured([] { EXPECT_EQ(queueSDV_user_free(3), 3); });
  EXPECT_NE(out.find("FATAL"), std::string::npos);
  EXPECT_EQ(queueSDV_user_alloc(), 3);
  EXPECT_EQ(queueSDV_user_alloc(), 4);
}

TEST_F(QueueSdv, SecondQueueingByOneUserIsRefused) {
  const WORD user = queueSDV_user_alloc();
  const SDVIDX d = index_of(3, 17);
  // Passing the current end as the position appends. On an empty queue that position is NONE, and
  // the call sets both start and end.
  EXPECT_TRUE(queueSDV_after(user, d, a_.end, &a_.start, &a_.end));
  EXPECT_FALSE(queueSDV_after(user, d, a_.end, &a_.start, &a_.end));
  // The guard covers both ways of queueing: a device queued with queueSDV_after is also refused by
  // queueSDV_before.
  EXPECT_FALSE(queueSDV_before(user, d, a_.start, &a_.start, &a_.end));
  EXPECT_EQ(contents(a_), std::vector<SDVIDX>{d});

  SDVIDX removed = 0;
  // Removing the node under the same user number clears the user's mark, which is why the same
  // device can be queued again below.
  EXPECT_TRUE(unqueueSDV(user, &removed, a_.start, &a_.start, &a_.end));
  EXPECT_EQ(removed, d);
  EXPECT_TRUE(contents(a_).empty());
  EXPECT_TRUE(queueSDV_after(user, d, a_.end, &a_.start, &a_.end));
  EXPECT_EQ(contents(a_), std::vector<SDVIDX>{d});
}

TEST_F(QueueSdv, NoUserQueuesTwice) {
  const SDVIDX d = index_of(3, 17);
  EXPECT_TRUE(queueSDV_after(QUEUESDV_NO_USER, d, a_.end, &a_.start, &a_.end));
  // Without a user number there is no duplicate guard, so the queue holds two nodes with the same
  // index.
  EXPECT_TRUE(queueSDV_after(QUEUESDV_NO_USER, d, a_.end, &a_.start, &a_.end));
  EXPECT_EQ(contents(a_), (std::vector<SDVIDX>{d, d}));
}

TEST_F(QueueSdv, SameDeviceNumberOfTwoPortsSharesOneBit) {
  const WORD user = queueSDV_user_alloc();
  const WORD other = queueSDV_user_alloc();
  EXPECT_TRUE(queueSDV_after(user, index_of(1, 5), a_.end, &a_.start, &a_.end));
  // The guard looks at the device number only: device 5 of port 2 meets the mark left by device 5
  // of port 1. One user number therefore cannot queue equal device numbers of different ports at
  // the same time.
  EXPECT_FALSE(queueSDV_after(user, index_of(2, 5), a_.end, &a_.start, &a_.end));
  // Another user has a bitmap of its own.
  EXPECT_TRUE(queueSDV_after(other, index_of(2, 5), b_.end, &b_.start, &b_.end));
  EXPECT_EQ(contents(a_), std::vector<SDVIDX>{index_of(1, 5)});
}

TEST_F(QueueSdv, MovedNodeKeepsTheFirstUsersBit) {
  const WORD user = queueSDV_user_alloc();
  const WORD mover = queueSDV_user_alloc();
  const SDVIDX d = index_of(4, 9);
  ASSERT_TRUE(queueSDV_after(user, d, a_.end, &a_.start, &a_.end));
  const WORD node = a_.start;
  SDVIDX unlinked = 0;
  // Unlinking takes the node out of the queue but keeps it and its index, so the same node number
  // can be linked into another queue. Neither this call nor the link touches the mark of the user
  // that queued it.
  EXPECT_TRUE(queueSDV_unlink(mover, &unlinked, node, &a_.start, &a_.end));
  EXPECT_EQ(unlinked, d);
  EXPECT_TRUE(queueSDV_link_after(mover, node, b_.end, &b_.start, &b_.end));
  EXPECT_TRUE(contents(a_).empty());
  EXPECT_EQ(contents(b_), std::vector<SDVIDX>{d});
  // Still marked for the user that queued it.
  EXPECT_FALSE(queueSDV_after(user, d, a_.end, &a_.start, &a_.end));
  // The mark goes with the user number passed here, not with the queue, so it is cleared although
  // the node now sits in b_.
  EXPECT_TRUE(unqueueSDV(user, nullptr, b_.start, &b_.start, &b_.end));
  EXPECT_TRUE(queueSDV_after(user, d, a_.end, &a_.start, &a_.end));
}

TEST_F(QueueSdv, WalksAndPlacement) {
  const WORD user = queueSDV_user_alloc();
  const SDVIDX d1 = index_of(1, 1), d2 = index_of(1, 2), d3 = index_of(1, 3), d0 = index_of(1, 0);
  ASSERT_TRUE(queueSDV_after(user, d1, a_.end, &a_.start, &a_.end));
  ASSERT_TRUE(queueSDV_after(user, d3, a_.end, &a_.start, &a_.end));
  // The position is the end node d3, so d2 lands between the two: d1, d2, d3.
  ASSERT_TRUE(queueSDV_before(user, d2, a_.end, &a_.start, &a_.end));

  // Forward from the start: the three indices, then 0xFFFF.
  SDVIDX i = 0;
  WORD n = queueSDV_forward(user, &i, a_.start);
  EXPECT_EQ(i, d1);
  n = queueSDV_forward(user, &i, n);
  EXPECT_EQ(i, d2);
  n = queueSDV_forward(user, &i, n);
  EXPECT_EQ(i, d3);
  EXPECT_EQ(n, NONE);

  std::vector<SDVIDX> backward;
  for (WORD r = a_.end; r != NONE;) {
    r = queueSDV_reverse(user, &i, r);
    backward.push_back(i);
  }
  EXPECT_EQ(backward, (std::vector<SDVIDX>{d3, d2, d1}));

  ASSERT_TRUE(queueSDV_before(user, d0, a_.start, &a_.start, &a_.end));
  EXPECT_EQ(contents(a_), (std::vector<SDVIDX>{d0, d1, d2, d3}));
  // Unlinked and linked back before the head.
  const WORD last = a_.end;
  // The node number was saved beforehand because this call changes a_.end; the saved number is
  // what links the node back in at the head.
  ASSERT_TRUE(queueSDV_unlink(user, nullptr, last, &a_.start, &a_.end));
  ASSERT_TRUE(queueSDV_link_before(user, last, a_.start, &a_.start, &a_.end));
  EXPECT_EQ(contents(a_), (std::vector<SDVIDX>{d3, d0, d1, d2}));
  EXPECT_FALSE(unqueueSDV(user, nullptr, NONE, &a_.start, &a_.end));
}

TEST_F(QueueSdv, UnlinkFromEmptyQueue) {
  QUEUE_START empty{NONE, NONE};
  QUEUE_START other{NONE, NONE};
  ASSERT_TRUE(queueSDV_after(QUEUESDV_NO_USER, index_of(1, 1), other.end, &other.start, &other.end));
  const std::string out = captured([&] {
    // The node really is in the other queue, but the start and end passed are those of an empty
    // one. The call reports this and returns FALSE.
    EXPECT_FALSE(queueSDV_unlink(0, nullptr, other.start, &empty.start, &empty.end));
  });
  EXPECT_NE(out.find("Attempt to unlink from empty queue"), std::string::npos) << out;
  unqueueSDV(QUEUESDV_NO_USER, nullptr, other.start, &other.start, &other.end);
}

TEST_F(QueueSdv, MalformedIndexIsReportedAndQueued) {
  const std::string out = captured([&] {
    // A FATAL report does not mean refusal here: the call still returns TRUE and the index is
    // stored unchanged.
    EXPECT_TRUE(queueSDV_after(QUEUESDV_NO_USER, 0x12345678, a_.end, &a_.start, &a_.end));
  });
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
  EXPECT_EQ(contents(a_), std::vector<SDVIDX>{0x12345678});
}

// The 2049th user: FATAL report and the no-user number; the 2048 users keep working.
TEST_F(QueueSdv, UserTableFull) {
  for (WORD u = 0; u < QUEUESDV_USERS; ++u) ASSERT_EQ(queueSDV_user_alloc(), u);
  WORD extra = 0;
  const std::string out = captured([&] { extra = queueSDV_user_alloc(); });
  EXPECT_EQ(extra, QUEUESDV_NO_USER);
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
  // The first, a middle and the last user number. Each queues the device whose number equals its
  // own, so the three entries differ.
  for (WORD u : {WORD{0}, WORD{1024}, WORD{2047}}) {
    const SDVIDX d = index_of(2, u);
    EXPECT_TRUE(queueSDV_after(u, d, a_.end, &a_.start, &a_.end));
    EXPECT_FALSE(queueSDV_after(u, d, a_.end, &a_.start, &a_.end));
  }
  // Device 0 is already queued by user 0, but the no-user number has no guard, so it is accepted
  // again and the queue ends with 3 + 1 = 4 entries.
  EXPECT_TRUE(queueSDV_after(extra, index_of(2, 0), a_.end, &a_.start, &a_.end));
  EXPECT_EQ(contents(a_).size(), 4u);
}

// A driver holds the section across "read the end, queue after it"; the section is
// recursive, and other threads wait for it.
TEST_F(QueueSdv, SequenceUnderTheSection) {
  const WORD user = queueSDV_user_alloc();
  queueSDV_lockw(user);
  EXPECT_TRUE(queueSDV_after(user, index_of(1, 1), a_.end, &a_.start, &a_.end));
  std::atomic<bool> other_done{false};
  std::thread other([&] {
    queueSDV_after(QUEUESDV_NO_USER, index_of(1, 2), b_.end, &b_.start, &b_.end);
    other_done = true;
  });
  // The thread that holds the section can go on queueing, while the other thread's call waits even
  // though it works on a different queue.
  EXPECT_TRUE(queueSDV_after(user, index_of(1, 3), a_.end, &a_.start, &a_.end));
  EXPECT_EQ(contents(a_), (std::vector<SDVIDX>{index_of(1, 1), index_of(1, 3)}));
  EXPECT_FALSE(other_done);
  // The unlock has to come before the join, since the other thread cannot finish while the section
  // is held.
  queueSDV_unlockw(user);
  other.join();
  EXPECT_TRUE(other_done);
}

}  // namespace

}  // namespace QMX_UNITY_ID
