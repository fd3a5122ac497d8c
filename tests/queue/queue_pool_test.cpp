// Node pools under the queues: growth by the pool's step at the 129th node with the
// earlier nodes left where they were, and exhaustion at the pool's maximum (511 x 128
// nodes) refused with FALSE and no damage to the lists already there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "queue_test_util.h"
#include "queue_variants.h"

namespace QMX_UNITY_ID {

namespace {

using queuetest::NONE;
using queuetest::Side;

constexpr WORD STEP = 128;
constexpr DWORD POOL_MOST = 511u * STEP;  // the most nodes a pool reaches: a 65,536th would pass the WORD count

struct Walked {
  std::vector<WORD> nodes;
  std::vector<DWORD> values;
};

Walked walk(queuetest::Variant& v, bool forward) {
  Walked w;
  for (WORD q = forward ? *v.start() : *v.end(); q != NONE && w.nodes.size() <= POOL_MOST;) {
    DWORD value = 0;
    const WORD next = v.step(forward, q, &value);
    w.nodes.push_back(q);
    w.values.push_back(value);
    q = next;
  }
  return w;
}

class PoolGrowthTest : public queuetest::QueueTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(PoolGrowthTest, HundredTwentyNinthNodeGrowsThePoolByItsStepAndKeepsEarlierNodes) {
  auto v = queuetest::make_variant(GetParam());
  v->setup();
  const MEMHDL pool = v->pool();
  ASSERT_EQ(array_allocated(pool), STEP);
  ASSERT_EQ(array_available(pool), STEP);

  for (DWORD i = 0; i < STEP; ++i) ASSERT_EQ(v->insert(Side::AFTER, false, i, *v->end()), TRUE);
  EXPECT_EQ(array_allocated(pool), STEP) << "the pool grew before it was full";
  EXPECT_EQ(array_available(pool), 0);
  const Walked before = walk(*v, true);
  ASSERT_EQ(before.nodes.size(), STEP);

  ASSERT_EQ(v->insert(Side::AFTER, false, STEP, *v->end()), TRUE);
  EXPECT_EQ(array_allocated(pool), 2 * STEP);
  EXPECT_EQ(array_available(pool), STEP - 1);

  const Walked after = walk(*v, true);
  ASSERT_EQ(after.nodes.size(), STEP + 1u);
  for (size_t i = 0; i < STEP; ++i) {
    EXPECT_EQ(after.nodes[i], before.nodes[i]) << "node " << i << " moved";
    EXPECT_EQ(after.values[i], i) << "payload of node " << i;
  }
  EXPECT_GE(after.nodes[STEP], STEP) << "the 129th node comes from the added step";
  const Walked back = walk(*v, false);
  EXPECT_EQ(std::vector<WORD>(back.nodes.rbegin(), back.nodes.rend()), after.nodes);

  for (DWORD i = 0; i <= STEP; ++i) {
    DWORD out = 0;
    ASSERT_EQ(v->unqueue(*v->start(), &out), TRUE);
    EXPECT_EQ(out, i);
  }
  EXPECT_EQ(array_available(pool), 2 * STEP);
}

INSTANTIATE_TEST_SUITE_P(AllVariants, PoolGrowthTest, ::testing::ValuesIn(queuetest::variant_names()),
                         [](const auto& info) { return info.param; });

class PoolExhaustionTest : public queuetest::QueueTest, public ::testing::WithParamInterface<std::string> {};

// The bitmap-guarded run also holds far more members than a signed 16-bit count can
// (the count once wrapped there and was never lowered again).
TEST_P(PoolExhaustionTest, InsertAtThePoolsMaximumReturnsFalseWithoutDamage) {
  auto v = queuetest::make_variant(GetParam());
  v->setup();
  const MEMHDL pool = v->pool();
  queuetest::FatalOff fatal_off;  // the pool reports its overflow FATAL; the insert must fail soundly

  DWORD linked = 0;
  while (linked <= POOL_MOST && v->insert(Side::AFTER, false, linked, *v->end()) == TRUE) ++linked;
  ASSERT_EQ(linked, POOL_MOST);
  EXPECT_EQ(array_allocated(pool), POOL_MOST);
  EXPECT_EQ(array_available(pool), 0);
  const WORD head_start = *v->start();
  const WORD head_end = *v->end();

  // Further inserts, before and after, keep failing and change nothing.
  EXPECT_EQ(v->insert(Side::BEFORE, false, POOL_MOST, *v->start()), FALSE);
  EXPECT_EQ(v->insert(Side::AFTER, true, POOL_MOST + 1, *v->end()), FALSE);
  EXPECT_EQ(*v->start(), head_start);
  EXPECT_EQ(*v->end(), head_end);
  if (v->counted()) {
    EXPECT_EQ(v->count(), POOL_MOST);
    EXPECT_EQ(v->queued(POOL_MOST), FALSE) << "a refused insert marked its object";
  }

  const Walked forward = walk(*v, true);
  ASSERT_EQ(forward.nodes.size(), POOL_MOST);
  for (DWORD i = 0; i < POOL_MOST; ++i) ASSERT_EQ(forward.values[i], i);
  const Walked backward = walk(*v, false);
  ASSERT_EQ(backward.nodes.size(), POOL_MOST);
  EXPECT_EQ(backward.nodes.front(), forward.nodes.back());

  for (DWORD i = 0; i < POOL_MOST; ++i) {
    DWORD out = 0;
    ASSERT_EQ(v->unqueue(*v->start(), &out), TRUE);
    ASSERT_EQ(out, i);
    if (v->counted() && (i == 0 || i + 1 == POOL_MOST)) {
      EXPECT_EQ(v->count(), POOL_MOST - i - 1);
    }
  }
  EXPECT_EQ(*v->start(), NONE);
  EXPECT_EQ(array_available(pool), POOL_MOST) << "every node is back in the pool";
}

INSTANTIATE_TEST_SUITE_P(Pools, PoolExhaustionTest, ::testing::Values("queue", "queueBM", "queueMSG"),
                         [](const auto& info) { return info.param; });

}  // namespace

}  // namespace QMX_UNITY_ID
