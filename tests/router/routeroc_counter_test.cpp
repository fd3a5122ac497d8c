// Take supervision countdowns: a series of retries at the interval, give-up or restart
// after the last one, no limit, and an interval of 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bformat.h"
#include "router/routeroc.h"
#include "router/rxpt.h"
#include "router_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::routertest;

namespace routertest {
namespace {

// One row of the table: the countdown settings, how time is fed in, and the events expected from
// them.
struct CounterCase {
  const char* name;
  DWORD interval, retries, restart;
  DWORD step;  // elapsed ms per call
  // Upper bound only: the loop stops at the first ABORT, so the first row ends after 4 of its 6
  // calls.
  int calls;
  // Times (ms since the request) of each RETRY, and of the ABORT (0: none).
  std::vector<DWORD> retries_at;
  DWORD abort_at;
};

// In the restart row the third retry comes at 1500 and the next expiry, at 2000, finds the retries
// used up. Instead of an ABORT the 10000 ms restart runs, and its end at 12000 is itself a RETRY,
// followed by three more. The second series therefore shows four retries, and the 30 calls end at
// 15000, before a third could begin.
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
    // Each pair is the running counter, then its top count. Failure and restart start at 0, so no
    // retry is used yet and no restart is running.
    record.control.failure = {0, c.retries};
    record.control.restart = {0, c.restart};
    std::vector<DWORD> retries_at;
    DWORD abort_at = 0;
    DWORD now = 0;
    // An abort_at of 0 means no ABORT so far, which is why the table can also use 0 for a row that
    // never gives up.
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
  // The counter already stands at its limit of 3, so the next expiry gives up instead of retrying.
  record.control.failure = {3, 3};
  EXPECT_EQ(router_control_counter_update(&record, 0), NVC_WAIT);  // nothing running
  record.control.retry.counter = 100;
  EXPECT_EQ(router_control_counter_update(&record, 40), NVC_WAIT);
  EXPECT_EQ(record.control.retry.counter, 60u);
  // 100 - 40 leaves 60, and a step of exactly the time left already counts as expiry.
  EXPECT_EQ(router_control_counter_update(&record, 60), NVC_ABORT);
  EXPECT_EQ(record.control.retry.counter, 0u);
  EXPECT_EQ(record.control.failure.counter, 0u);
  EXPECT_EQ(record.control.restart.counter, 0u);
  record.control.retry.topcount = 0;
  // With the counter at 0 an interval of 500 gave WAIT above; an interval of 0 gives ABORT.
  EXPECT_EQ(router_control_counter_update(&record, 1), NVC_ABORT);
  EXPECT_EQ(router_control_counter_update(nullptr, 1), NVC_WAIT);
}

}  // namespace
}  // namespace routertest

namespace routertest {
namespace {

// Builds records straight in the arrays, without the OC set-up and its permission rule, so each
// test decides exactly what a record holds.
class RouterControlRecordTest : public RouterTest {
 protected:
  // A record on output `o` of router `r`, linked from the output.
  MEMIDX attach(MEMIDX r, MEMIDX o, const char* text) {
    const MEMIDX index = array_element_assign(atp_vrouter_info);
    EXPECT_NE(index, NONE);
    auto* v = static_cast<VROUTER_INFO*>(array_lock_element(atp_vrouter_info, index, __FILE__, __LINE__));
    *v = VROUTER_INFO{};
    v->router = r;
    v->output = o;
    // Unused links are set to NONE explicitly, as value initialisation leaves them at 0.
    v->input_index = NONE;
    v->control.request_loc = NONE;
    v->tally_queue = {NONE, NONE};
    MySnprintf(v->text, sizeof v->text, "%s", text);
    array_unlock_element(atp_vrouter_info, __FILE__, __LINE__);
    auto* out = static_cast<ROUTER_OUTPUT*>(array_lock_element(atp_router_output, o, __FILE__, __LINE__));
    // The link back from the output is what lets calls that are given only an output find the
    // record.
    out->vrouter_info = index;
    array_unlock_element(atp_router_output, __FILE__, __LINE__);
    records_.push_back({o, index});
    return index;
  }
  // Unlinks each output before deleting its record, so that no output refers to a freed element.
  // The base class teardown runs last, after the records are gone.
  void TearDown() override {
    for (auto [o, index] : records_) {
      auto* out = static_cast<ROUTER_OUTPUT*>(array_lock_element(atp_router_output, o, __FILE__, __LINE__));
      // Only a successful lock is unlocked; the record is deleted in either case.
      if (out) {
        out->vrouter_info = NONE;
        array_unlock_element(atp_router_output, __FILE__, __LINE__);
      }
      array_element_delete(atp_vrouter_info, index, __FILE__, __LINE__);
    }
    RouterTest::TearDown();
  }
  std::vector<std::pair<MEMIDX, MEMIDX>> records_;
};

// The first BOOL asks for a write and the second is the value to write. The result is the flag as
// it was before the call, so setting a clear flag returns FALSE.
TEST_F(RouterControlRecordTest, ChangeFlagOfRecordAndOutput) {
  const MEMIDX r = make_router("V1");
  const MEMIDX o = create_router_output(r, "OUT", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  const MEMIDX bare = create_router_output(r, "BARE", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  const MEMIDX v = attach(r, o, "x");
  EXPECT_FALSE(roc_non_virtual_change_request(v, TRUE, TRUE));
  EXPECT_TRUE(roc_output_change_flag(o, FALSE, FALSE));  // read only
  EXPECT_TRUE(roc_output_change_flag(o, TRUE, FALSE));   // read, then clear
  EXPECT_FALSE(roc_non_virtual_change_request(v, FALSE, FALSE));
  EXPECT_FALSE(roc_output_change_flag(bare, TRUE, TRUE));  // no record
  // Confirms that the set request just before left nothing behind on an output without a record.
  EXPECT_FALSE(roc_output_change_flag(bare, FALSE, FALSE));
  // An index with no record behind it reads as unchanged, even when asked to set the flag.
  EXPECT_FALSE(roc_non_virtual_change_request(0x3FFF, TRUE, TRUE));
}

TEST_F(RouterControlRecordTest, WebTextOfARecord) {
  const MEMIDX r = make_router("R");
  const MEMIDX o = create_router_output(r, "O", 0, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  const MEMIDX v = attach(r, o, "text");
  char buffer[1020];
  const WORD n = build_router_output_control_message(v, buffer, sizeof buffer);
  // The explicit length keeps the embedded NULs: "OC" and "R" with its NUL are 4 bytes, "O" with
  // its NUL 2, "text" with its NUL 5, together 11.
  EXPECT_EQ(std::string(buffer, n), std::string("OCR\0O\0text\0", 11));
  // Bounded by a small buffer.
  char small[8];
  const WORD m = build_router_output_control_message(v, small, sizeof small);
  EXPECT_LT(m, sizeof small);
  // Accepts any cut of up to 7 bytes, as long as what was written is an unaltered start of the
  // full message.
  EXPECT_EQ(std::string(small, m), std::string("OCR\0O\0t", 7).substr(0, m));
  // An output without names: "OC" alone.
  const MEMIDX nameless = create_router_output(r, "N", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  delete_router_output_name(r, nameless, 1);
  const MEMIDX w = attach(r, nameless, "y");
  EXPECT_EQ(build_router_output_control_message(w, buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "OC");
  // One byte cannot hold even "OC": the length is 0 and a single FATAL is reported.
  const std::string out = captured([&] { EXPECT_EQ(build_router_output_control_message(v, buffer, 1), 0); });
  EXPECT_EQ(count_of(out, "FATAL"), 1u) << out;
}

}  // namespace
}  // namespace routertest

}  // namespace QMX_UNITY_ID
