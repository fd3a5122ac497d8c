// Evaluations from many tasks at once: exact results in every build, the pools all
// free afterwards, and the debug-page lock holding back the front ends that take it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "system/option_globals.h"
#include "tally_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using tallytest::eval_edit;
using tallytest::eval_roc;
using tallytest::eval_sdv;

// A null result marks the row whose text is too long to write out; expected_of builds it instead.
struct Mixed {
  const char* expr;
  const char* result;
};

const Mixed kMixed[] = {
    {"AC(2)LIN(1)IF(EQ(ADD(1,2),3),'ON AIR',UC(off))AJ(5)", "AC(2)LIN(1)ON AIRAJ(5)"},
    {"CAM 1", "CAM 1"},
    {"POS(b,abcb,3)", "4"},
    {"RGB(255,0,0)HSB(1,2,3,4)", "RGB(16711680)HSB(67174915)"},
    {"SS(abcdef,2,3)TL('  x')", "bcdx"},
    {"ON(2,a,b,c)DIV(-6,2)", "c9223372036854775805"},
    {"DO(1,ab)", nullptr},  // 100 x "ab" = 200 characters
    {"B2N(4294967296,0)N2B(0,1)", "329223372036854775808"},
    {"(x y)z,ignored", "xyz"},
};

// Every null row gets the same 200 characters, so a second row with a different long text needs
// its own case here.
std::string expected_of(const Mixed& m) {
  if (m.result != nullptr) return m.result;
  std::string s;
  for (int i = 0; i < 100; ++i) s += "ab";
  return s;
}

// Mismatches are counted in an atomic rather than asserted in the workers. All threads are joined
// before returning, so the caller's counter outlives them and is final when read.
void run_mixed(int threads, int per_thread, std::atomic<int>* wrong) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([t, per_thread, wrong] {
      constexpr size_t n = sizeof kMixed / sizeof kMixed[0];
      for (int i = 0; i < per_thread; ++i) {
        // The offset by t makes threads start on different rows. With nine rows and three front
        // ends, one thread always takes a given row through the same front end: row 0 is i = 0, 9,
        // 18 in thread 0 (eval_sdv), but i = 8, 17 in thread 1 (eval_edit).
        const Mixed& m = kMixed[static_cast<size_t>(i + t) % n];
        std::string got;
        switch (i % 3) {
          case 0: got = eval_sdv(m.expr, static_cast<SDVIDX>(t)).text; break;
          case 1: got = eval_roc(m.expr, static_cast<MEMIDX>(t)).text; break;
          default: got = eval_edit(m.expr, static_cast<SDVIDX>(t)).text; break;
        }
        if (got != expected_of(m)) wrong->fetch_add(1);
      }
    });
  }
  for (auto& th : pool) th.join();
}

TEST(ConcurrencyTest, EightThreadsMixedEvaluationsAreExactAndLeavePoolsFree) {
  std::atomic<int> wrong{0};
  run_mixed(8, 10000, &wrong);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(expwksptop, EXP_WKSP_COUNT);
  // A free namespace may sit on either of two stacks, so only their sum is fixed.
  EXPECT_EQ(expavhnulltop + expavhreadytop, EXP_AVH_COUNT);
}

TEST(ConcurrencyTest, ExpressionEvaluationLockSerialisesAndStillGivesExactResults) {
  const BOOL saved = expression_evaluation_lock;
  // The switch is changed and put back only while no worker runs.
  expression_evaluation_lock = TRUE;
  std::atomic<int> wrong{0};
  run_mixed(4, 500, &wrong);
  expression_evaluation_lock = saved;
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(expwksptop, EXP_WKSP_COUNT);
}

TEST(ConcurrencyTest, DebugPageLockHoldsBackStatusDevicesNotOutputControls) {
  pthread_rwlock_wrlock(&dbgpage_rwlock);
  std::atomic<bool> sdv_started{false};
  std::atomic<bool> sdv_done{false};
  std::thread sdv([&] {
    sdv_started = true;
    EXPECT_EQ(eval_sdv("LEN(abc)").text, "3");
    sdv_done = true;
  });
  // The output-control front end takes no evaluation lock: it completes meanwhile.
  auto roc = std::async(std::launch::async, [] { return eval_roc("LEN(abcd)").text; });
  ASSERT_EQ(roc.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(roc.get(), "4");
  while (!sdv_started.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time to get past the lock, if it could
  EXPECT_FALSE(sdv_done.load());
  // Unlocking must come before the join, which would otherwise wait forever on the blocked
  // evaluation.
  pthread_rwlock_unlock(&dbgpage_rwlock);
  sdv.join();
  EXPECT_TRUE(sdv_done.load());
}

}  // namespace

}  // namespace QMX_UNITY_ID
