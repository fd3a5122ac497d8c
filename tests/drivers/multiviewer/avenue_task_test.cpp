// The Avenue frame driver's port task at a tenth of its waits: the first output of a
// device set up, the poll reading one channel per six ticks and a written channel
// next, the 2 s hold-off after changes with the link check going on, a change for a
// channel not polled, the link state reported lost and back (by hand, and by the port
// LED monitor's own timer), and a removed device's channel blanked.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "avenue_test_util.h"
#include "comm/comled.h"
#include "statdev/statdev.h"
#include "statdev/statdev_internal.h"
#include "support/comled_gap.h"

namespace QMX_UNITY_ID {

namespace {

using avtest::AvenueTest;
using avtest::AVENUE_TEST_PORT;
using avtest::Bytes;
using avtest::FakeAvenue;
using avtest::wait_until;

const Bytes kLinkCheck = {0x00, 0x05, 0x01, 0x01, 0xF9};

bool is_request(const Bytes& f) { return f.size() >= 8 && f[2] == 2 && (f[6] == 38 || f[6] == 20); }
// A poll request as "T<slot><channel>" for a text or "V<parameter>" for a value.
std::string request_name(const Bytes& f) {
  if (f[6] == 38) return "T" + std::to_string(f[7]) + std::to_string(f[8]);
  return "V" + std::to_string(f[8]);
}

class AvenueTaskTest : public AvenueTest {
 protected:
  static void set_result(SDVIDX d, const std::string& text) {
    STATDEV_WRITE(w, d);
    snprintf(w.sd->text[1], sizeof w.sd->text[1], "%s", text.c_str());
  }
  std::vector<std::string> requests_from(size_t from) {
    std::vector<std::string> out;
    const auto all = fake().frames();
    for (size_t i = from; i < all.size(); ++i)
      if (is_request(all[i].bytes)) out.push_back(request_name(all[i].bytes));
    return out;
  }
  SDVIDX present(const char* name, const std::string& text) {
    const SDVIDX d = device(name);
    set_result(d, text);
    EXPECT_TRUE(bind(d));
    return d;
  }
};

TEST_F(AvenueTaskTest, EachChannelIsReadInSixTicksAndAWrittenChannelIsReadNext) {
  fake().answer_chassis(true);
  const SDVIDX a = present("1.1.1", "Alpha");
  present("1.1.2", "Beta");
  ASSERT_TRUE(wait_until([&] { return fake().channel(1, 1, 2).text == "Beta" && fake().channel(1, 1, 1).text == "Alpha"; },
                         20000))
      << fake().wire();
  // Settled: the reads go round the two channels, six requests each.
  const WORD idx = avenue_port_of(AVENUE_TEST_PORT);
  ASSERT_TRUE(wait_until([&] { return !avenue_busy() && avenue_ctrl[idx].holdoff_time == 0; }, 20000));
  size_t from = fake().frame_count();
  ASSERT_TRUE(wait_until([&] { return requests_from(from).size() >= 13; }, 20000)) << fake().wire();
  std::vector<std::string> reads = requests_from(from);
  const auto first = std::find_if(reads.begin(), reads.end(), [](const std::string& r) { return r[0] == 'T'; });
  ASSERT_LE(first - reads.begin(), 6) << fake().wire();
  const std::vector<std::string> round(first, first + 6);
  const std::string channel = round[0];
  EXPECT_EQ(round, (std::vector<std::string>{channel, "V17", "V10", "V13", "V7", "V12"})) << fake().wire();
  EXPECT_NE(*(first + 6), channel) << fake().wire();  // the other channel next

  // A write moves its channel to the head of the poll.
  set_result(a, "Gamma");
  from = fake().frame_count();
  avenue_change_execute(idx, a, 3, FALSE);
  ASSERT_TRUE(wait_until([&] { return fake().channel(1, 1, 1).text == "Gamma"; }, 20000)) << fake().wire();
  ASSERT_TRUE(wait_until([&] {
    const auto r = requests_from(from);
    return std::count_if(r.begin(), r.end(), [](const std::string& x) { return x[0] == 'T'; }) >= 1;
  }, 20000));
  // The first text read after the write is of the written channel.
  reads = requests_from(from);
  const auto text_read = std::find_if(reads.begin(), reads.end(), [](const std::string& r) { return r[0] == 'T'; });
  const auto frames = fake().frames();
  size_t write_at = frames.size();
  for (size_t i = from; i < frames.size(); ++i)
    if (frames[i].bytes.size() > 8 && frames[i].bytes[6] == 40) write_at = i;
  size_t read_at = frames.size();
  for (size_t i = write_at; i < frames.size(); ++i)
    if (frames[i].bytes.size() > 8 && frames[i].bytes[6] == 38) {
      read_at = i;
      break;
    }
  ASSERT_LT(read_at, frames.size()) << fake().wire();
  EXPECT_EQ(request_name(frames[read_at].bytes), "T11") << fake().wire();
  (void)text_read;
  EXPECT_EQ(fake().protocol_errors(), 0) << fake().wire();
}

TEST_F(AvenueTaskTest, ChangesHoldThePollOffWhileTheLinkCheckGoesOn) {
  fake().answer_chassis(true);
  const SDVIDX a = present("1.1.1", "Alpha");
  ASSERT_TRUE(wait_until([&] { return fake().channel(1, 1, 1).text == "Alpha"; }, 20000)) << fake().wire();
  const WORD idx = avenue_port_of(AVENUE_TEST_PORT);
  // Changes every 50 ms for 1.2 s (12 s at full scale): the 200 ms hold-off never ends.
  // The task polls only 200 ms after the last change it took, so a sleep that a loaded
  // machine stretches to the hold-off lets one poll through, as it should: such a burst
  // proves nothing and is made again (a few times at most). The burst judged is one whose
  // changes all came within 180 ms of each other; no request may go out from its first
  // change to 150 ms after its last.
  ASSERT_TRUE(wait_until([&] { return !avenue_busy(); }, 20000));
  using Clock = std::chrono::steady_clock;
  bool judged = false;
  size_t from = 0;
  for (int burst = 0; burst < 5 && !judged; ++burst) {
    // A change taken first: the hold-off runs, and a poll sent before it has arrived.
    avenue_change_post(a);
    ASSERT_TRUE(wait_until([&] { return avenue_ctrl[idx].holdoff_time > 0; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    from = fake().frame_count();
    std::vector<Clock::time_point> posts;
    for (int i = 0; i < 24; ++i) {
      avenue_change_post(a);
      posts.push_back(Clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto widest = Clock::duration::zero();
    for (size_t i = 1; i < posts.size(); ++i) widest = std::max(widest, posts[i] - posts[i - 1]);
    if (widest >= std::chrono::milliseconds(180)) continue;
    judged = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(150) - (Clock::now() - posts.back()));
    const auto all = fake().frames();
    size_t inside = 0;
    for (size_t i = from; i < all.size(); ++i)
      if (is_request(all[i].bytes) && all[i].at >= posts.front() && all[i].at < posts.back() + std::chrono::milliseconds(150))
        ++inside;
    EXPECT_EQ(inside, 0u) << fake().wire();
  }
  ASSERT_TRUE(judged) << "no burst of changes kept them within 180 ms of each other";
  EXPECT_GE(fake().count_of(kLinkCheck), 4u) << fake().wire();
  // Once the changes stop, the poll resumes.
  ASSERT_TRUE(wait_until([&] { return !requests_from(from).empty(); }, 10000)) << fake().wire();
}

TEST_F(AvenueTaskTest, AChangeForAChannelNotPolledIsDroppedAndOutputOnceItsReadBackDiffers) {
  fake().answer_chassis(true);
  fake().set_modules({1});
  present("1.1.1", "Alpha");
  const SDVIDX b = present("1.2.1", "Beta");
  ASSERT_TRUE(wait_until([&] { return fake().channel(1, 1, 1).text == "Alpha"; }, 20000)) << fake().wire();
  const WORD idx = avenue_port_of(AVENUE_TEST_PORT);
  EXPECT_FALSE(is_device_online(idx, b));
  avenue_change_execute(idx, b, 3, FALSE);
  ASSERT_TRUE(wait_until([&] { return !avenue_busy(); }, 10000));
  EXPECT_EQ(fake().count_of(FakeAvenue::frame(2, 1, 40, {2, 1, 'B', 'e', 't', 'a', 0})), 0u) << fake().wire();
  // The module turns up: its channel is polled, the read-back differs, the text goes out.
  fake().set_modules({1, 2});
  ASSERT_TRUE(wait_until([&] { return fake().channel(1, 2, 1).text == "Beta"; }, 30000)) << fake().wire();
  EXPECT_TRUE(is_device_online(idx, b));
}

TEST_F(AvenueTaskTest, ALostLinkIsNotServedButCheckedAndALinkBackIsServedAgain) {
  fake().answer_chassis(true);
  present("1.1.1", "Alpha");
  ASSERT_TRUE(wait_until([&] { return fake().channel(1, 1, 1).text == "Alpha"; }, 20000)) << fake().wire();
  const WORD idx = avenue_port_of(AVENUE_TEST_PORT);
  // The port LED monitor reports the link online (status 0), then no link running
  // (status 3), as it does 4 s after the last acknowledged frame.
  avenue_comled_callback_post(AVENUE_TEST_PORT, 0);
  ASSERT_TRUE(wait_until([&] { return avenue_ctrl[idx].online_state == AVNU_OLS_ONLINE; }, 10000));
  avenue_comled_callback_post(AVENUE_TEST_PORT, 3);
  ASSERT_TRUE(wait_until([&] { return avenue_ctrl[idx].online_state == AVNU_OLS_WENT_OFFLINE; }, 10000));
  // Not served: only link checks go out.
  const size_t from = fake().frame_count();
  const size_t checks = fake().count_of(kLinkCheck);
  ASSERT_TRUE(fake().wait_for(kLinkCheck, 20000, checks + 3));
  EXPECT_EQ(requests_from(from).size(), 0u) << fake().wire();
  // Status 0 (every link online): served again, the poll resumes.
  avenue_comled_callback_post(AVENUE_TEST_PORT, 0);
  ASSERT_TRUE(wait_until([&] { return avenue_ctrl[idx].online_state == AVNU_OLS_ONLINE; }, 10000));
  ASSERT_TRUE(wait_until([&] { return !requests_from(from).empty(); }, 10000)) << fake().wire();
}

// The same through the port LED monitor itself (its cycle run here with chosen times):
// the link's timer, reloaded by each acknowledged frame, runs out 4 s after the frame
// falls silent, the monitor calls the driver's link callback with "no link running"
// and the port is no longer served; the first acknowledged link check after the frame
// answers again brings the link and the poll back.
TEST_F(AvenueTaskTest, FourSecondsWithoutAnAcknowledgedFrameTakeTheLinkDownThroughTheMonitor) {
  fake().answer_chassis(true);
  present("1.1.1", "Alpha");
  ASSERT_TRUE(wait_until([&] { return fake().channel(1, 1, 1).text == "Alpha"; }, 20000)) << fake().wire();
  const WORD idx = avenue_port_of(AVENUE_TEST_PORT);
  const WORD led = avenue_ctrl[idx].comled_handle;
  ASSERT_LT(led, COMLED_HANDLES);
  // Acknowledged frames keep the link's timer loaded: the monitor finds it newly online.
  ASSERT_TRUE(wait_until([&] {
    comled_cycle(1);
    return avenue_ctrl[idx].online_state == AVNU_OLS_ONLINE;
  }, 10000));
  EXPECT_EQ(comled_get_runmode(led), 1);
  // Less than the 4 s since the last acknowledgement keeps it online.
  comled_cycle(AVENUE_LINK_MS / 2);
  EXPECT_EQ(comled_get_runmode(led), 1);
  // The frame falls silent: once a frame has gone unanswered, 4 s on the monitor's
  // clock take the link down (a reload by an answer still in flight only delays it).
  fake().set_silent(true);
  const size_t silent_from = fake().frame_count();
  ASSERT_TRUE(wait_until([&] { return fake().frame_count() > silent_from + 1; }, 10000));
  ASSERT_TRUE(wait_until([&] {
    comled_cycle(AVENUE_LINK_MS);
    return avenue_ctrl[idx].online_state == AVNU_OLS_WENT_OFFLINE;
  }, 10000));
  EXPECT_EQ(comled_get_runmode(led), 0);
  // Not served while down: only link checks go out.
  const size_t from = fake().frame_count();
  const size_t checks = fake().count_of(kLinkCheck);
  ASSERT_TRUE(fake().wait_for(kLinkCheck, 20000, checks + 3));
  EXPECT_EQ(requests_from(from).size(), 0u) << fake().wire();
  EXPECT_EQ(avenue_ctrl[idx].online_state, AVNU_OLS_WENT_OFFLINE);
  // The frame answers again: its acknowledged link check reloads the timer, the
  // monitor calls back "online" and the poll resumes.
  fake().set_silent(false);
  ASSERT_TRUE(wait_until([&] {
    comled_cycle(1);
    return avenue_ctrl[idx].online_state == AVNU_OLS_ONLINE;
  }, 10000));
  EXPECT_EQ(comled_get_runmode(led), 1);
  ASSERT_TRUE(wait_until([&] { return !requests_from(from).empty(); }, 10000)) << fake().wire();
}

// Mend: a monitor pass between the link's registration and its callback's (or before
// the port's task is there to take the report) finds the link up with nobody to tell,
// and no later pass tells it again while the link stays up: the port still takes the
// link as online, so the frame falling silent later takes the link down and the port
// is no longer served, and the link back is served again.
TEST_F(AvenueTaskTest, ALinkFoundUpBeforeItsCallbackWasInPlaceIsStillTakenDownWhenItFalls) {
  fake().answer_chassis(true);
  present("1.1.1", "Alpha");
  const WORD idx = avenue_port_of(AVENUE_TEST_PORT);
  const WORD led = avenue_ctrl[idx].comled_handle;
  ASSERT_TRUE(qmxtest::comled_pass_before_callback(led));
  ASSERT_TRUE(wait_until([&] { return fake().channel(1, 1, 1).text == "Alpha"; }, 20000)) << fake().wire();
  ASSERT_TRUE(wait_until([&] { return avenue_ctrl[idx].online_state == AVNU_OLS_ONLINE; }, 10000));
  fake().set_silent(true);
  ASSERT_TRUE(qmxtest::comled_cycle_until(led, 0, AVENUE_LINK_MS));
  ASSERT_TRUE(wait_until([&] { return avenue_ctrl[idx].online_state == AVNU_OLS_WENT_OFFLINE; }, 10000));
  const size_t from = fake().frame_count();
  const size_t checks = fake().count_of(kLinkCheck);
  ASSERT_TRUE(fake().wait_for(kLinkCheck, 20000, checks + 3));
  EXPECT_EQ(requests_from(from).size(), 0u) << fake().wire();
  fake().set_silent(false);
  ASSERT_TRUE(qmxtest::comled_cycle_until(led, 1, 1));
  ASSERT_TRUE(wait_until([&] { return avenue_ctrl[idx].online_state == AVNU_OLS_ONLINE; }, 10000));
  ASSERT_TRUE(wait_until([&] { return !requests_from(from).empty(); }, 10000)) << fake().wire();
}

TEST_F(AvenueTaskTest, RemovingADeviceBlanksItsChannel) {
  fake().answer_chassis(true);
  const SDVIDX a = present("1.1.1", "Alpha");
  present("1.1.2", "Beta");
  ASSERT_TRUE(wait_until([&] { return fake().channel(1, 1, 1).text == "Alpha"; }, 20000)) << fake().wire();
  EXPECT_TRUE(unbind(a));
  ASSERT_TRUE(fake().wait_for({0x00, 0x0B, 0x02, 0x00, 0x01, 0x00, 0x28, 0x01, 0x01, 0x00, 0xC8}, 10000))
      << fake().wire();
  EXPECT_EQ(fake().channel(1, 1, 1).text, "");
  EXPECT_EQ(fake().channel(1, 1, 2).text, "Beta");
}

}  // namespace

}  // namespace QMX_UNITY_ID
