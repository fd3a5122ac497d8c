// Pool round trips: creating and destroying inputs, outputs, references and local
// names, and whole routers, gives every element and heap block back.
#include <array>
#include <set>
#include <string>

#include "platform/bformat.h"
#include "router/rlocal.h"
#include "router_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::routertest;

namespace routertest {
namespace {

// Used counts of every pool the router area takes from.
struct Counts {
  WORD routers, inputs, outputs, references, queue;
  std::array<WORD, 16> local_names;
  bool operator==(const Counts&) const = default;
};

Counts counts() {
  Counts c{array_used(atp_router), array_used(atp_router_input), array_used(atp_router_output),
           array_used(atp_reference), array_used(atp_queue), {}};
  for (WORD a = 0; a < 8; ++a) {
    c.local_names[a] = array_used(rlocal_array(FALSE, a));
    c.local_names[8 + a] = array_used(rlocal_array(TRUE, a));
  }
  return c;
}

WORD input_number(MEMIDX i) {
  auto* p = static_cast<ROUTER_INPUT*>(array_lock_element(atp_router_input, i, __FILE__, __LINE__));
  const WORD n = p ? p->input_no : NONE;
  if (p) array_unlock_element(atp_router_input, __FILE__, __LINE__);
  return n;
}

WORD output_number(MEMIDX o) {
  auto* p = static_cast<ROUTER_OUTPUT*>(array_lock_element(atp_router_output, o, __FILE__, __LINE__));
  const WORD n = p ? p->output_no : NONE;
  if (p) array_unlock_element(atp_router_output, __FILE__, __LINE__);
  return n;
}

// The neutral upward services (the recorders would keep what they see on the heap),
// and the console's debug trace off: the screen model keeps the text it is given
// until its own buffers reach their steady size. Reports are still printed.
class RouterPoolTest : public RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    router_hooks = router_hooks_default;
    saved_debug_output_ = debug_output_enable;
    debug_output_enable = FALSE;
  }
  void TearDown() override {
    debug_output_enable = saved_debug_output_;
    RouterTest::TearDown();
  }

 private:
  BOOL saved_debug_output_ = TRUE;
};

TEST_F(RouterPoolTest, RoundTripsGiveEverythingBack) {
  const MEMIDX r = make_router("POOL");
  // Warm-up: the first round grows pools and name-table blocks once.
  const Counts start = counts();
  size_t heap_after_first_round = 0;
  bool numbers_ok = true;
  const std::string out = captured([&] {
    for (int round = 0; round < 10000; ++round) {
      const MEMIDX i = find_router_input(r, "IN", TRUE, FALSE);
      const MEMIDX o = find_router_output(r, "OUT", TRUE, TRUE);
      if (i == NONE || o == NONE) {
        numbers_ok = false;
        break;
      }
      numbers_ok = numbers_ok && input_number(i) < 4096 && output_number(o) < 4096;
      router_input_reference_insert(i, 1, REF_ROUTER_INPUT);
      router_output_reference_insert(o, 2, REF_SIGNAL);
      router_output_reference_insert(o, 3, REF_STATDEV);
      for (WORD a = 0; a < 3; ++a) {
        rlocal_set(FALSE, a, i, "LOCAL INPUT");
        rlocal_set(TRUE, a, o, "LOCAL OUTPUT");
      }
      router_input_destroy(r, i);
      router_output_destroy(r, o);
      if (round == 0) heap_after_first_round = heap_in_use();
    }
  });
  EXPECT_TRUE(numbers_ok);
  EXPECT_EQ(counts(), start);
  EXPECT_LE(heap_in_use(), heap_after_first_round);
  EXPECT_EQ(count_of(out, "FATAL"), 0u) << out.substr(0, 2000);
  EXPECT_EQ(count_of(out, "SYSTEM"), 0u) << out.substr(0, 2000);
}

TEST_F(RouterPoolTest, WholeRoutersMadeAndDestroyedGiveEverythingBack) {
  const Counts start = counts();
  size_t heap_after_first_round = 0;
  bool made = true;
  const std::string out = captured([&] {
    for (int round = 0; round < 50; ++round) {
      MEMIDX r = NONE;
      if (get_router_index("BIG", &r) != RETVAL_CREATED) {
        made = false;
        break;
      }
      router_setup(r, 256, 256, 0, 56, 14, 0xFFFFFFFF, 0xFFFFFFFF, FALSE, FALSE, FALSE, "");
      router_reference_insert(r, 9, REF_SIGNAL);
      for (int n = 0; n < 256; ++n) {
        char name[16];
        MySnprintf(name, sizeof name, "%03d[1]", n);
        const MEMIDX i = create_router_input(r, name, 1, CM_CREATE_NEW, NONE);
        const MEMIDX o = create_router_output(r, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
        if (i == NONE || o == NONE || input_number(i) >= 4096 || output_number(o) >= 4096) made = false;
        router_input_insert(r, i, name, 0);
        router_output_reference_insert(o, 1, REF_STATDEV);
        if (n % 16 == 0) {
          rlocal_set(FALSE, 0, i, "L");
          rlocal_set(TRUE, 2, o, "L");
        }
      }
      router_destroy(r);
      if (round == 0) heap_after_first_round = heap_in_use();
    }
  });
  EXPECT_TRUE(made);
  EXPECT_EQ(counts(), start);
  EXPECT_LE(heap_in_use(), heap_after_first_round);
  EXPECT_EQ(count_of(out, "FATAL"), 0u) << out.substr(0, 2000);
  EXPECT_EQ(count_of(out, "SYSTEM"), 0u) << out.substr(0, 2000);
  MEMIDX gone = NONE;
  EXPECT_FALSE(find_router_index("BIG", &gone));
}

// A router holds at most 4,096 live inputs: the next creation gives none, reports
// the overflow and keeps nothing; numbers 0..4095 are each handed out once.
TEST_F(RouterPoolTest, InputPastTheCapacityGivesNoneAndTakesNothing) {
  const MEMIDX r = make_router("FULL");
  std::set<WORD> numbers;
  for (int n = 0; n < 4096; ++n) {
    char name[16];
    MySnprintf(name, sizeof name, "%04d", n);
    const MEMIDX i = create_router_input(r, name, 1, CM_CREATE_NEW, NONE);
    ASSERT_NE(i, NONE) << n;
    numbers.insert(input_number(i));
  }
  EXPECT_EQ(numbers.size(), 4096u);
  EXPECT_EQ(*numbers.rbegin(), 4095);
  const Counts before = counts();
  MEMIDX extra = 0;
  const std::string out = captured([&] { extra = create_router_input(r, "4096", 1, CM_CREATE_NEW, NONE); });
  EXPECT_EQ(extra, NONE);
  EXPECT_EQ(count_of(out, "Router io index overflow"), 1u) << out;
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(get_router_input_index(r, "4096", 1), NONE);
}

}  // namespace
}  // namespace routertest

}  // namespace QMX_UNITY_ID
