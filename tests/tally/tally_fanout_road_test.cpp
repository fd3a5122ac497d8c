// One crosspoint change over a 256 x 256 router with 1,000 displays: the tally task
// evaluates exactly the displays that read the output, each posts one change with its
// new text, and no other display is evaluated.
#include <gtest/gtest.h>

#include <set>

#include "tally_fanout_road_support.h"
#include "tally_queue_support.h"

namespace QMX_UNITY_ID {
using namespace ::tallyq;

namespace tallyq {
namespace {

class TallyFanOutRoad : public TallyQueueTest {
 protected:
  void SetUp() override {
    TallyQueueTest::SetUp();
    tally_task_running = TRUE;
  }
  void TearDown() override {
    road_.destroy();
    statdev_services = statdev_services_default;
    statdev_hooks = statdev_hooks_default;
    test_drivers().clear();
    TallyQueueTest::TearDown();
  }
  // Turns of the task until its queue and the change list are empty (at most 20).
  static void settle() {
    for (int i = 0; i < 20; ++i) {
      tally_task_turn();
      if (exec_message_queue_empty(tally_task_no) && tally_queue_change_list.start == WORD_NONE) return;
    }
    ADD_FAILURE() << "the task did not settle";
  }

  tallyroad::Road road_;
};

TEST_F(TallyFanOutRoad, ACrosspointEvaluatesExactlyTheDisplaysReadingItsOutput) {
  static int serial = 0;
  std::string why;
  ASSERT_TRUE(road_.build(("ROAD" + std::to_string(++serial)).c_str(), &why)) << why;
  settle();
  tallyroad::take_posts();
  // Every display has a new expression; only an evaluation shows it.
  for (int i = 0; i < tallyroad::kDisplays; ++i)
    tallyroad::write_expression(road_.displays[i], "D" + std::to_string(i) + "b");

  for (int output : {7, 255}) {
    SCOPED_TRACE(output);
    road_.route(output, 3);
    settle();
    std::set<SDVIDX> expected;
    for (int i = output; i < tallyroad::kDisplays; i += tallyroad::kSize) expected.insert(road_.displays[i]);
    const std::vector<SDVIDX> seen = tallyroad::take_posts();
    EXPECT_EQ(seen.size(), expected.size()) << "one post each";
    EXPECT_EQ(std::set<SDVIDX>(seen.begin(), seen.end()), expected);
  }
  for (int i = 0; i < tallyroad::kDisplays; ++i) {
    const bool dependent = i % tallyroad::kSize == 7 || i % tallyroad::kSize == 255;
    ASSERT_EQ(tallyroad::result_text(road_.displays[i]), "D" + std::to_string(i) + (dependent ? "b" : "a")) << i;
  }
  // The same crosspoint again changes nothing and evaluates nothing.
  road_.depend(7);
  road_.route(7, 3);
  settle();
  EXPECT_TRUE(tallyroad::take_posts().empty());
}

}  // namespace
}  // namespace tallyq

}  // namespace QMX_UNITY_ID
