// Status-device evaluation (__tally_single) on real status devices, and the refresh
// list and task's wait on the display transmitters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "statdev/queuesdv.h"
#include "statdev/statdev_hooks.h"
#include "support/child_process.h"
#include "tally/variable.h"
#include "tally_queue_support.h"
#include "support/driver_table_fake.h"

namespace QMX_UNITY_ID {
using namespace ::tallyq;

namespace tallyq {
namespace {

// What the evaluation told the world, in order.
struct Published {
  // Taken by every member below, since entries are added from the refresh threads while a test
  // reads the log.
  std::mutex lock;
  std::vector<std::string> calls;
  void add(const char* what, SDVIDX index) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(std::string(what) + ":" + std::to_string(index));
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(lock);
    // Moving the log out hands over its entries, but a moved-from vector has no specified content,
    // so it is cleared before it is used again.
    std::vector<std::string> out = std::move(calls);
    calls.clear();
    return out;
  }
  // Leaves the log in place, unlike take(), so a test can poll it while another thread is still
  // adding.
  size_t count(const std::string& what) {
    std::lock_guard<std::mutex> g(lock);
    size_t n = 0;
    // rfind with position 0 tests only the start of the entry. The colon ends the name, so "post"
    // counts "post:3" but would not count "poster:3".
    for (const std::string& c : calls) n += c.rfind(what + ":", 0) == 0;
    return n;
  }
};
Published published;
// These switches are at file scope because the captureless hook lambdas read them, and atomic
// because a test flips one while the refresher thread is running.
std::atomic<bool> console_online{false};
std::atomic<bool> tsl_busy{false};
std::atomic<bool> avenue_busy{false};

std::string name_of(const char* what, SDVIDX index) { return std::string(what) + ":" + std::to_string(index); }

class TallySdrTest : public TallyQueueTest {
 protected:
  void SetUp() override {
    TallyQueueTest::SetUp();
    console_online = false;
    tsl_busy = false;
    avenue_busy = false;
    // The log outlives each test, so entries left by the previous one are thrown away here.
    published.take();
    // The descriptions are handed over by address; static storage keeps them valid after SetUp
    // returns.
    static const DRIVER_DESC rdu = {
        .name = "RDU", .eval_form = SD_EVAL_PPORT, .change_post = [](SDVIDX i) { published.add("post", i); }};
    static const DRIVER_DESC kmmvcom = {
        .name = "KMMVCOM", .eval_form = SD_EVAL_WARNING, .change_post = [](SDVIDX i) { published.add("post", i); }};
    for (SDTYPE t : {SD_RDU_3COLOUR, SD_RDU_2COLOUR, SD_RDU_1COLOUR, SD_RDU_2110, SD_RDU_ULM4, SD_RDU_VEZIZOD})
      test_drivers().set(t, &rdu, false);
    test_drivers().set(SD_RDU_KMMVCOM, &kmmvcom, false);
    tally_hooks.vidiru_sdr_update_request = [](SDVIDX i) { published.add("vidiru", i); };
    tally_hooks.wapi_statdev_report_request = [](SDVIDX i) { published.add("wapi", i); };
    // A transmitter tested at both ends (as the TSL serial one) and one tested only at
    // a release (as the Avenue one).
    static const DRIVER_DESC tsl = {.name = "TSL",
                                    .report_busy = [] { return tsl_busy ? TRUE : FALSE; },
                                    .release_busy = [] { return tsl_busy ? TRUE : FALSE; }};
    static const DRIVER_DESC avenue = {.name = "AVENUE", .release_busy = [] { return avenue_busy ? TRUE : FALSE; }};
    test_drivers().add(&tsl);
    test_drivers().add(&avenue);
    tally_sdr_ops.QMXcona_online = [] { return console_online ? TRUE : FALSE; };
    tally_sdr_ops.QMXcona_tx_busy = []() -> WORD { return FALSE; };
    tally_sdr_ops.send_status_device_report = [](SDVIDX i) {
      published.add("report", i);
      return TRUE;
    };
    tally_sdr_ops.qmvnet_sdr_update_request = [](SDVIDX i) { published.add("qmvnet", i); };
    tally_refresh_list_clear();
    // Several tests compare exact semaphore counts, so a count left over from an earlier test
    // would falsify them.
    drain(refresh_semaphore);
    drain(SDRwait_semaphore);
    // Tests set this wait to 60000 or 30; TearDown puts the saved value back.
    saved_timeout_ = SDRwait_timeout;
  }
  void TearDown() override {
    tally_refresh_list_clear();
    SDRwait_timeout = saved_timeout_;
    tally_sdr_ops = tally_sdr_ops_default;
    statdev_hooks = statdev_hooks_default;
    test_drivers().clear();
    TallyQueueTest::TearDown();
  }

  // Polls with a zero time-out. Each successful wait takes one count, so the return value is the
  // count the semaphore held, and it is left at zero.
  static DWORD drain(HANDLE h) {
    DWORD n = 0;
    while (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) ++n;
    return n;
  }
  // Runs fn on the device's record under its write lock.
  template <typename F>
  static void with_device(SDVIDX device, F fn) {
    STATUS_DEVICE* sd = _sdvalloc_lock(device, TRUE, __FILE__, __LINE__);
    // A failed ASSERT returns from this helper only: fn and the unlock are skipped, and the
    // calling test goes on.
    ASSERT_NE(sd, nullptr);
    fn(*sd);
    _sdvalloc_unlock(device, __FILE__, __LINE__);
  }
  static std::string result_of(SDVIDX device) {
    char text[STATDEV_TEXT_SIZE] = "";
    statdev_get_text(1, text, sizeof text, device);
    return text;
  }
  static std::vector<SDVIDX> refresh_list() {
    std::vector<SDVIDX> out;
    rws_lockw(&refresh_list_rws);
    // Walks the queue by node number without removing anything; 0xFFFF marks the end, and an empty
    // list starts with it. The write lock is held throughout so that no node is relinked during
    // the walk.
    for (WORD n = statdev_sdr_refresh_list.start; n != 0xFFFF;) {
      SDVIDX index = 0;
      const WORD next = queueSDV_forward(QUEUESDV_NO_USER, &index, n);
      out.push_back(index);
      n = next;
    }
    rws_unlockw(&refresh_list_rws);
    return out;
  }
 private:
  DWORD saved_timeout_ = 500;
};

// Each step sets the expression (and the forced-change flag), evaluates, and expects
// the change bits, the stored result and one change post whenever a bit is set.
TEST_F(TallySdrTest, ChangeBitsFollowTheResultText) {
  const SDVIDX d = status_device();
  set_expression(d, "");
  __tally_single(d, nullptr, __FILE__, __LINE__);  // takes the set-up's report request
  published.take();
  struct Step {
    const char* expression;
    bool forced;
    WORD bits;
    const char* result;
  };
  // Each row starts from the result of the row before. 0x01 is empty to text, 0x02 text to empty,
  // 0x04 one text to another, 0x08 a forced change. The forced "" after "B" therefore gives 0x08 +
  // 0x02 = 0x0A. The unforced row after each forced one expects 0x00: forcing counts for one
  // evaluation only.
  const Step steps[] = {
      {"A", false, 0x01, "A"}, {"", false, 0x02, ""},  {"A", false, 0x01, "A"},
      {"B", false, 0x04, "B"}, {"B", true, 0x08, "B"}, {"B", false, 0x00, "B"},
      {"", true, 0x0A, ""},    {"", false, 0x00, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string("expression <") + s.expression + (s.forced ? "> forced" : ">"));
    set_expression(d, s.expression);
    if (s.forced) with_device(d, [](STATUS_DEVICE& sd) { sd.flags |= SDFLAG_EDIT; });
    EXPECT_EQ(__tally_single(d, nullptr, __FILE__, __LINE__), s.bits);
    EXPECT_EQ(result_of(d), s.result);
    const std::vector<std::string> calls = published.take();
    // Only the change posts are counted, because the same log also holds the report requests.
    const size_t posts = std::count(calls.begin(), calls.end(), name_of("post", d));
    EXPECT_EQ(posts, s.bits != 0 ? 1u : 0u);
  }
}

TEST_F(TallySdrTest, AChangedCommandVariableAloneStillPostsAChange) {
  const SDVIDX d = status_device(SD_RDU_KMMVCOM);  // a type that takes commands
  set_expression(d, "A");
  EXPECT_EQ(__tally_single(d, nullptr, __FILE__, __LINE__), 0x01 | 0x10) << "the variable is new";
  EXPECT_EQ(__tally_single(d, nullptr, __FILE__, __LINE__), 0);
  published.take();
  // Only the variable is rewritten. The expression still gives "A", so none of the text bits may
  // appear and 0x10 stands alone.
  set_variable(statdev_get_variable_handle(d), 0, "DE", "zoom");
  EXPECT_EQ(__tally_single(d, nullptr, __FILE__, __LINE__), 0x10);
  const std::vector<std::string> calls = published.take();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), name_of("post", d)), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), name_of("wapi", d)), 1) << "a change is reported";
  EXPECT_EQ(result_of(d), "A");
}

TEST_F(TallySdrTest, AnIndexWithoutTheDeviceFormIsRefused) {
  for (SDVIDX bad : {SDVIDX{0x00000005}, SDVIDX{0x00345678}, SDVIDX_NULL}) {
    SCOPED_TRACE(bad);
    // A new capture for each index, so the count of one message applies to that index alone.
    tallytest::Stdout screen;
    EXPECT_EQ(__tally_single(bad, nullptr, __FILE__, __LINE__), 0);
    const std::string out = screen.take();
    EXPECT_EQ(tallytest::count_of(out, "Attempt to evaluate invalid tally object"), 1u) << out;
    EXPECT_TRUE(published.take().empty());
  }
}

TEST_F(TallySdrTest, EditModeStoresSourcePositionsAndCopiesCursorAndAnchor) {
  const SDVIDX d = status_device();
  set_expression(d, "AB'CD'");
  // Only the low 12 bits are expected in the copies. 0x1003 gives cursor 0x003, and its anchor
  // 0x1003 + 0x2001 = 0x3004 gives 0x004. In the second round the text is unchanged, so the
  // copying must not depend on a new result.
  for (WORD cursor : {WORD{0x1003}, WORD{0x0002}}) {
    SCOPED_TRACE(cursor);
    with_device(d, [cursor](STATUS_DEVICE& sd) {
      sd.cursor[0] = cursor;
      sd.anchor[0] = static_cast<WORD>(cursor + 0x2001);
      // Filled with a value that the masked copy can never equal, so a copy that was not made
      // shows up.
      sd.cursor[1] = sd.anchor[1] = 0xFFFF;
    });
    __tally_single(d, nullptr, __FILE__, __LINE__);
    EXPECT_EQ(result_of(d), "ABCD");
    with_device(d, [cursor](STATUS_DEVICE& sd) {
      // Each entry is the place in the source of one result character. In AB'CD' the quote at 2
      // yields no character, so C comes from 3 and D from 4.
      EXPECT_EQ(sd.pos[0], 0);
      EXPECT_EQ(sd.pos[1], 1);
      EXPECT_EQ(sd.pos[2], 3);
      EXPECT_EQ(sd.pos[3], 4);
      EXPECT_EQ(sd.cursor[1], cursor & 0x0FFF);
      EXPECT_EQ(sd.anchor[1], (cursor + 0x2001) & 0x0FFF);
    });
  }
}

// An expression line filling all its 300 bytes without a NUL: only 299 characters are
// evaluated, and the result line is terminated.
TEST_F(TallySdrTest, AnUnterminatedExpressionLineIsCutAt299Characters) {
  const SDVIDX d = status_device();
  with_device(d, [](STATUS_DEVICE& sd) {
    memset(sd.text[0], 'A', sizeof sd.text[0]);
    memset(sd.text[1], 'B', sizeof sd.text[1]);  // no NUL in the old result either
  });
  // The old line of B's is not empty and differs from the A's, so this is the text-to-text bit,
  // not 0x01.
  EXPECT_EQ(__tally_single(d, nullptr, __FILE__, __LINE__), 0x04);
  EXPECT_EQ(result_of(d), std::string(299, 'A'));
  with_device(d, [](STATUS_DEVICE& sd) { EXPECT_EQ(sd.text[1][299], '\0'); });
}

TEST_F(TallySdrTest, WithTheConsoleOnlineADeviceIsQueuedOnceAndReportedOnce) {
  console_online = true;
  const SDVIDX a = status_device();
  const SDVIDX b = status_device();
  set_expression(a, "A");
  set_expression(b, "X");
  __tally_single(a, nullptr, __FILE__, __LINE__);
  __tally_single(b, nullptr, __FILE__, __LINE__);
  set_expression(a, "B");
  __tally_single(a, nullptr, __FILE__, __LINE__);
  // The second change of a finds it already listed: it keeps its place ahead of b and is not added
  // again.
  EXPECT_EQ(refresh_list(), (std::vector<SDVIDX>{a, b}));
  EXPECT_EQ(drain(refresh_semaphore), 3u) << "one release per evaluation that may make a report due";
  EXPECT_EQ(published.count("qmvnet"), 3u);
  EXPECT_EQ(published.count("vidiru"), 3u);
  EXPECT_EQ(published.count("wapi"), 3u);
  published.take();
  // Called directly on the test's thread, with the semaphore already drained to zero; the return
  // value is the number of reports sent, in list order.
  EXPECT_EQ(tally_refresh_list_work(), 2u);
  EXPECT_EQ(published.take(), (std::vector<std::string>{name_of("report", a), name_of("report", b)}));
  EXPECT_TRUE(refresh_list().empty());
  // Taken off the list, the device is queued again by its next change.
  set_expression(a, "C");
  __tally_single(a, nullptr, __FILE__, __LINE__);
  EXPECT_EQ(refresh_list(), (std::vector<SDVIDX>{a}));
}

TEST_F(TallySdrTest, WithTheConsoleOfflineOnlyTheOtherReportsAreRequested) {
  const SDVIDX a = status_device();
  set_expression(a, "A");
  __tally_single(a, nullptr, __FILE__, __LINE__);
  set_expression(a, "B");
  __tally_single(a, nullptr, __FILE__, __LINE__);
  EXPECT_TRUE(refresh_list().empty());
  EXPECT_EQ(drain(refresh_semaphore), 0u);
  EXPECT_EQ(published.count("qmvnet"), 2u);
  EXPECT_EQ(published.count("vidiru"), 2u);
  EXPECT_EQ(published.count("wapi"), 2u);
  EXPECT_EQ(published.count("report"), 0u);
  // An unchanged result asks for no report at all.
  published.take();
  __tally_single(a, nullptr, __FILE__, __LINE__);
  EXPECT_TRUE(published.take().empty());
}

// A busy transmitter holds the next report; a release while it is still busy changes
// nothing, the release after it finished lets the report go at once.
TEST_F(TallySdrTest, ABusyTransmitterHoldsTheReportUntilReleased) {
  console_online = true;
  // Far longer than the test polls for, so a report that arrives must come from the release and
  // not from the time-out.
  SDRwait_timeout = 60000;
  const SDVIDX a = status_device();
  set_expression(a, "A");
  __tally_single(a, nullptr, __FILE__, __LINE__);
  published.take();
  tsl_busy = true;
  // The event counters are cumulative, so the value is read before the thread starts; a change
  // then shows that the refresher has reached its wait.
  const DWORD waited = SDRwaitEvent.waited;
  std::thread refresher([] { tally_refresh_list_work(); });
  ASSERT_TRUE(eventually([&] { return SDRwaitEvent.waited != waited; }));
  const DWORD held = SDRwaitEvent.held;
  SDRwait_release();
  EXPECT_EQ(SDRwaitEvent.held, held + 1);
  // Gives a refresher that was woken wrongly the time to send its report before the count is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(published.count("report"), 0u);
  // Must come before the release, which tests the transmitter itself and would be held again.
  tsl_busy = false;
  SDRwait_release();
  EXPECT_TRUE(eventually([] { return published.count("report") == 1; }));
  refresher.join();
  EXPECT_EQ(published.take(), (std::vector<std::string>{name_of("report", a)}));
}

// Without a release the report goes after the longest wait; a transmitter tested only
// at release (or only at the check) has no say at the other end.
TEST_F(TallySdrTest, TheWaitEndsAfterItsLongestTimeAndEachEndTestsItsOwnTransmitters) {
  console_online = true;
  SDRwait_timeout = 30;
  const SDVIDX a = status_device();
  set_expression(a, "A");
  __tally_single(a, nullptr, __FILE__, __LINE__);
  tsl_busy = true;
  const DWORD timed_out = SDRwaitEvent.timed_out;
  // Nobody releases the wait and the transmitter stays busy, so the report goes only once the 30
  // ms have run out.
  EXPECT_EQ(tally_refresh_list_work(), 1u);
  EXPECT_EQ(SDRwaitEvent.timed_out, timed_out + 1);
  tsl_busy = false;
  avenue_busy = true;
  const DWORD held = SDRwaitEvent.held;
  SDRwait_release();
  EXPECT_EQ(SDRwaitEvent.held, held + 1) << "the Avenue transmitter holds a release";
  // A held release adds no count to the semaphore, so there is nothing to drain.
  EXPECT_EQ(drain(SDRwait_semaphore), 0u);
  const DWORD waited = SDRwaitEvent.waited;
  SDRwait_check();
  EXPECT_EQ(SDRwaitEvent.waited, waited) << "... but is not waited for";
  avenue_busy = false;
  SDRwait_release();
  SDRwait_release();
  EXPECT_EQ(drain(SDRwait_semaphore), 1u) << "the semaphore holds one count";
}

// The refresh task serves the list on its own thread.
TEST_F(TallySdrTest, TheRefreshTaskSendsTheQueuedReports) {
  // Runs in a child process because the started task threads are never stopped; they end with it.
  auto r = qmxtest::run_in_child([&] {
    console_online = true;
    const SDVIDX a = status_device();
    set_expression(a, "A");
    // The tally task started beside it waits briefly on the real clock.
    tally_task_ops.message_pend = [](TASKHDL task, WORD* type, void* body, WORD buflen, LONG timeout,
                                     LONG* elapsed) {
      // Waits only 2 on the real clock but reports the caller's whole time-out as elapsed.
      // EXEC_RET_MAILBOX_FULL, the code for a received message, is passed on, and anything else
      // becomes a time-out.
      const RETURN_CODE rc = exec_message_pend(task, type, body, buflen, 2, nullptr);
      if (elapsed) *elapsed = timeout;
      return rc == EXEC_RET_MAILBOX_FULL ? rc : EXEC_RET_TIMEOUT;
    };
    tally_setup();
    exec_task_thread_execute();
    __tally_single(a, nullptr, __FILE__, __LINE__);
    EXPECT_TRUE(eventually([] { return published.count("report") == 1; }));
    EXPECT_TRUE(refresh_list().empty());
    printf("\n[%s]\n", ::testing::Test::HasFailure() ? "failed" : "ok");
    // _exit does not flush stdio buffers, so without this the verdict line could be lost.
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  // Expectations that fail in the child do not reach this process's test result; they come back
  // through the exit status, with the child's output as the explanation.
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
}  // namespace tallyq

}  // namespace QMX_UNITY_ID
