// Iteration lists and their cursors: round-robin, scan, repair on removal, hand-out
// and give-back, the controlled-output list.
#include <string>
#include <vector>

#include "router/rxpt.h"
#include "router_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::routertest;

namespace routertest {
namespace {

// A router with three outputs. They are created in order, so o_[0] is O1 and the list runs O1, O2,
// O3.
class ListTest : public RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    r_ = make_router("L");
    for (const char* name : {"O1", "O2", "O3"})
      o_.push_back(create_router_output(r_, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE));
  }
  MEMIDX r_ = NONE;
  std::vector<MEMIDX> o_;
};

// One step of a sequence: what to do and the index expected (in O-numbers: 1..3, 0 none).
enum Op { NEXT, SCAN, SCAN_FIRST, CURRENT, REMOVE_O2, REMOVE_O3 };
struct Step {
  Op op;
  int expected;  // 1..3 for O1..O3, 0 for none, -1 not checked
};
// A named sequence of steps run on one cursor, so every step depends on where the ones before it
// left the cursor.
struct StepCase {
  const char* name;
  std::vector<Step> steps;
};

class ListStepTest : public ListTest, public ::testing::WithParamInterface<StepCase> {};

// Registers one list user, plays the steps with it and gives the number back at the end.
TEST_P(ListStepTest, Sequence) {
  const WORD user = router_output_list_register(r_);
  // Valid user numbers are 0 to 7; 8 is the answer when none is free.
  ASSERT_LT(user, 8);
  int n = 0;
  for (const Step& s : GetParam().steps) {
    MEMIDX got = NONE;
    switch (s.op) {
      // NEXT returns the output under the cursor and then moves on, wrapping at the end. CURRENT
      // returns the one under the cursor without moving, which is why it gives 2 right after NEXT
      // gave 1.
      case NEXT: got = router_output_next(user, r_); break;
      case SCAN: got = router_output_list_scan(user, r_, FALSE); break;
      case SCAN_FIRST: got = router_output_list_scan(user, r_, TRUE); break;
      case CURRENT: got = router_output_current(user, r_); break;
      // Removal goes through the normal destroy call, which has to repair cursors that stand on
      // the removed output.
      case REMOVE_O2: router_output_destroy(r_, o_[1]); break;
      case REMOVE_O3: router_output_destroy(r_, o_[2]); break;
    }
    if (s.expected >= 0) {
      // Turns the O-number into an index: 2 means o_[1], and 0 means NONE.
      const MEMIDX want = s.expected == 0 ? NONE : o_[s.expected - 1];
      EXPECT_EQ(got, want) << GetParam().name << " step " << n;
    }
    ++n;
  }
  router_output_list_unregister(user, r_);
}

// In remove_under_cursor_moves_on the cursor stands on O2 after the first NEXT, so destroying O2
// must move it to O3. In remove_last_under_cursor it stands on O3, which has no successor: the
// scan ends with none, and the following NEXT starts again at O1. A finished scan keeps giving
// none until a call with the first flag.
INSTANTIATE_TEST_SUITE_P(
    Cursors, ListStepTest,
    ::testing::Values(
        StepCase{"round_robin", {{NEXT, 1}, {CURRENT, 2}, {NEXT, 2}, {NEXT, 3}, {NEXT, 1}, {NEXT, 2}}},
        StepCase{"scan_ends_then_firstcall",
                 {{SCAN_FIRST, 1}, {SCAN, 2}, {SCAN, 3}, {SCAN, 0}, {SCAN, 0}, {SCAN_FIRST, 1}}},
        StepCase{"remove_under_cursor_moves_on", {{NEXT, 1}, {REMOVE_O2, -1}, {CURRENT, 3}, {NEXT, 3}, {NEXT, 1}}},
        StepCase{"remove_last_under_cursor", {{SCAN_FIRST, 1}, {SCAN, 2}, {REMOVE_O3, -1}, {SCAN, 0}, {NEXT, 1}}}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return info.param.name; });

// Eight numbers can be out at once, and the ninth request gets 8. After number 3 comes back, the
// next request gets 3 again and the one after it 8.
TEST_F(ListTest, HandOutAndGiveBack) {
  std::vector<WORD> got;
  for (int n = 0; n < 9; ++n) got.push_back(router_input_list_register(r_));
  EXPECT_EQ(got, (std::vector<WORD>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  router_input_list_unregister(3, r_);
  router_input_list_unregister(3, r_);  // given back twice: taken once
  EXPECT_EQ(router_input_list_register(r_), 3);
  EXPECT_EQ(router_input_list_register(r_), 8);
  // A number that was never out is not taken.
  for (WORD u = 0; u < 8; ++u) router_input_list_unregister(u, r_);
  router_input_list_unregister(5, r_);
  // The extra give-back of 5 must not create a ninth number: eight requests succeed and the next
  // one gets 8.
  for (int n = 0; n < 8; ++n) EXPECT_LT(router_input_list_register(r_), 8);
  EXPECT_EQ(router_input_list_register(r_), 8);
  // A number above the valid range is reported, not ignored.
  std::string out = captured([&] { router_input_list_unregister(9, r_); });
  EXPECT_EQ(count_of(out, "SOFTWARE"), 1u);
}

TEST_F(ListTest, UserAboveSevenGivesNone) {
  // Seeded with 0, a possible index, so NONE must come from the calls. Each of the three calls
  // reports FATAL once.
  MEMIDX next = 0, scan = 0, ctrl = 0;
  const std::string out = captured([&] {
    next = router_output_next(9, r_);
    scan = router_input_list_scan(9, r_, TRUE);
    ctrl = router_ctrl_output_next2(9, r_, TRUE, TRUE);
  });
  EXPECT_EQ(next, NONE);
  EXPECT_EQ(scan, NONE);
  EXPECT_EQ(ctrl, NONE);
  EXPECT_EQ(count_of(out, "FATAL"), 3u);
}

// An empty list gives none for next, current and scan alike, even to a properly registered user.
TEST_F(ListTest, EmptyListsGiveNone) {
  const MEMIDX empty = make_router("EMPTY");
  const WORD user = router_input_list_register(empty);
  EXPECT_EQ(router_input_next(user, empty), NONE);
  EXPECT_EQ(router_input_current(user, empty), NONE);
  EXPECT_EQ(router_input_list_scan(user, empty, TRUE), NONE);
  EXPECT_FALSE(router_input_list_present(user, empty));
  EXPECT_TRUE(router_output_list_present(0, r_));
}

// After the first next the cursor stands on B. B is the last input, so its removal leaves the
// cursor on none, and the next call starts at the head with A.
TEST_F(ListTest, InputCursorsFollowTheirList) {
  const MEMIDX a = find_router_input(r_, "A", TRUE, FALSE);
  const MEMIDX b = find_router_input(r_, "B", TRUE, FALSE);
  const WORD user = router_input_list_register(r_);
  EXPECT_EQ(router_input_next(user, r_), a);
  router_input_destroy(r_, b);  // the cursor stood on B: it moves to none
  EXPECT_EQ(router_input_next(user, r_), a);
}

TEST_F(ListTest, ControlledOutputsStandOnceAndLeaveWithTheirOutput) {
  router_ctrl_output_insert(r_, o_[0]);
  router_ctrl_output_insert(r_, o_[1]);
  router_ctrl_output_insert(r_, o_[0]);  // a second set-up adds no node
  // Taken with O1 and O2 already on the list; inserting O2 again must leave the count of used
  // queue nodes as it is.
  const WORD nodes = array_used(atp_queue);
  router_ctrl_output_insert(r_, o_[1]);
  EXPECT_EQ(array_used(atp_queue), nodes);
  const WORD user = router_ctrl_output_list_register(r_);
  std::vector<MEMIDX> all;
  // TRUE in the third argument starts the scan and FALSE continues it. The last argument asks for
  // all controlled outputs, whether their control state changed or not.
  for (MEMIDX o = router_ctrl_output_next2(user, r_, TRUE, TRUE); o != NONE;
       o = router_ctrl_output_next2(user, r_, FALSE, TRUE))
    all.push_back(o);
  EXPECT_EQ(all, (std::vector<MEMIDX>{o_[0], o_[1]}));
  // Without a changed control state the filtered scan gives none, and so does the
  // call after it.
  EXPECT_EQ(router_ctrl_output_next(user, r_, TRUE), NONE);
  EXPECT_EQ(router_ctrl_output_next(user, r_, FALSE), NONE);

  // A controlled output destroyed by a name merge leaves no node behind.
  EXPECT_NE(create_router_output(r_, "SECOND", 0, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE), NONE);
  // SECOND becomes the third controlled output. Merging O1 into it destroys O1, so two are left:
  // O2 and SECOND.
  router_ctrl_output_insert(r_, get_router_output_index(r_, "SECOND", 0));
  captured([&] { create_dual_named_output(r_, "SECOND", "O1"); });
  all.clear();
  for (MEMIDX o = router_ctrl_output_next2(user, r_, TRUE, TRUE); o != NONE;
       o = router_ctrl_output_next2(user, r_, FALSE, TRUE))
    all.push_back(o);
  EXPECT_EQ(all.size(), 2u);
  for (MEMIDX o : all) EXPECT_NE(o, o_[0]);  // O1 was merged into SECOND and destroyed
}

}  // namespace
}  // namespace routertest

}  // namespace QMX_UNITY_ID
