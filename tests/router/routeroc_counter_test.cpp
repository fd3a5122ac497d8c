// Take supervision countdowns: a series of retries at the interval, give-up or restart
// after the last one, no limit, and an interval of 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "router/routeroc.h"
#include "router_test_util.h"

namespace routertest {
namespace {

struct CounterCase {
  const char* name;
  DWORD interval, retries, restart;
  DWORD step;  // elapsed ms per call
  int calls;
  // Times (ms since the request) of each RETRY, and of the ABORT (0: none).
  std::vector<DWORD> retries_at;
  DWORD abort_at;
};

const CounterCase kCases[] = {
    {"500 ms, 3 retries, no restart", 500, 3, 0, 500, 6, {500, 1000, 1500}, 2000},
    {"uneven steps land on the same retries", 500, 3, 0, 250, 12, {500, 1000, 1500}, 2000},
    {"a step past the time left expires it", 500, 1, 0, 700, 3, {700}, 1400},
    {"no retry limit", 500, 0, 0, 500, 5, {500, 1000, 1500, 2000, 2500}, 0},
    {"restart of 10000 ms: the series repeats", 500, 3, 10000, 500, 30,
     {500, 1000, 1500, 12000, 12500, 13000, 13500}, 0},
};

TEST(RouterControlCounter, RetrySeriesAsATable) {
  for (const CounterCase& c : kCases) {
    SCOPED_TRACE(c.name);
    VROUTER_INFO record{};
    record.control.retry = {c.interval, c.interval};  // a request starts the countdown
    record.control.failure = {0, c.retries};
    record.control.restart = {0, c.restart};
    std::vector<DWORD> retries_at;
    DWORD abort_at = 0;
    DWORD now = 0;
    for (int k = 0; k < c.calls && abort_at == 0; ++k) {
      now += c.step;
      const NVCTRL_CODE code = router_control_counter_update(&record, c.step);
      if (code == NVC_RETRY) retries_at.push_back(now);
      if (code == NVC_ABORT) abort_at = now;
    }
    EXPECT_EQ(retries_at, c.retries_at);
    EXPECT_EQ(abort_at, c.abort_at);
  }
}

TEST(RouterControlCounter, GiveUpClearsTheCountdownsAndIntervalZeroAborts) {
  VROUTER_INFO record{};
  record.control.retry = {0, 500};
  record.control.failure = {3, 3};
  EXPECT_EQ(router_control_counter_update(&record, 0), NVC_WAIT);  // nothing running
  record.control.retry.counter = 100;
  EXPECT_EQ(router_control_counter_update(&record, 40), NVC_WAIT);
  EXPECT_EQ(record.control.retry.counter, 60u);
  EXPECT_EQ(router_control_counter_update(&record, 60), NVC_ABORT);
  EXPECT_EQ(record.control.retry.counter, 0u);
  EXPECT_EQ(record.control.failure.counter, 0u);
  EXPECT_EQ(record.control.restart.counter, 0u);
  record.control.retry.topcount = 0;
  EXPECT_EQ(router_control_counter_update(&record, 1), NVC_ABORT);
  EXPECT_EQ(router_control_counter_update(nullptr, 1), NVC_WAIT);
}

}  // namespace
}  // namespace routertest
