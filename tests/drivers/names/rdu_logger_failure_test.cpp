// Tally logger client over loopback when hosts fail: the other host keeps every line,
// the 15 s count-down closes and reopens the failed one, a single failed host resets
// the port; a host no device uses any more is dropped; evaluation requests refused
// outside the normal state are made good when it is reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comm/comled.h"
#include "logger_test_util.h"
#include "support/debug_capture.h"

namespace QMX_UNITY_ID {

namespace {

using loggertest::FakeDisplay;
using loggertest::banners_in;
using loggertest::text_of;
using loggertest::TwoHosts;
using loggertest::wait_until;

class RduLoggerFailure : public loggertest::LoggerTest {};

constexpr const char* kHostA = "RDU_LOGGER~::7f000001";
constexpr const char* kHostB = "RDU_LOGGER~::7f000002";

// With the host at 127.0.0.1 down it goes offline (its LED dark) and 127.0.0.2 gets
// every line, also while the count-down runs; 15 s later the failed host is closed, 15 s
// after that reopened, and the good host reads no second banner.
TEST_F(RduLoggerFailure, OneHostDownTheOtherGetsEveryLine) {
  TwoHosts h;
  const SDVIDX da = bind("FA", "A0", h.a.address(), h.a.port());
  const SDVIDX db = bind("FB", "B0", h.b.address(), h.b.port());
  ASSERT_TRUE(greeted(h.a) && greeted(h.b));
  h.a.stop();
  text_set(da, "A1");
  // The first send after the peer closed may still be taken by the socket.
  ASSERT_TRUE(wait_until([&] {
    rdu_logger_change_post(da);
    return host_record(kHostA).offline != FALSE;
  }));
  ASSERT_TRUE(wait_until([&] { return has_line(h.b, "A1"); }));
  const RDU_LOGGER_SOCKET failed = host_record(kHostA);
  EXPECT_TRUE(failed.offline);
  EXPECT_EQ(comled_debug_get_timer(failed.comled_handle), 1u) << "its LED is dark";
  EXPECT_FALSE(host_record(kHostB).offline);
  EXPECT_EQ(rdu_logger_task_state(), TASK_NORMAL);

  // Lines during the count-down: the good host gets each one.
  for (const char* text : {"B1", "B2"}) {
    text_set(db, text);
    rdu_logger_change_post(db);
    EXPECT_TRUE(wait_until([&] { return has_line(h.b, text); })) << text;
  }
  EXPECT_TRUE(wait_until([] {
    const RDU_LOGGER_SOCKET s = host_record(kHostA);
    return s.offline && s.socket == UMD_NO_HANDLE;
  })) << "closed when the count-down ends";
  EXPECT_TRUE(wait_until([] {
    const RDU_LOGGER_SOCKET s = host_record(kHostA);
    return !s.offline && s.socket != UMD_NO_HANDLE;
  })) << "reopened when it ends again";
  EXPECT_EQ(rdu_logger_task_state(), TASK_NORMAL);

  h.a.start();
  text_set(da, "A2");
  EXPECT_TRUE(wait_until([&] {
    rdu_logger_change_post(da);
    return has_line(h.a, "A2");
  })) << "the reopened host receives again";
  // Each line goes to the hosts in turn: the good host's copy may still be on its way.
  EXPECT_TRUE(wait_until([&] { return has_line(h.b, "A2"); }));
  EXPECT_EQ(banners_in(text_of(h.b.bytes())), 1u) << "no new banner for the good host";
  EXPECT_EQ(banners_in(text_of(h.a.bytes(1))), 0u) << "nor for the reopened one";
}

// A single host down: when the count-down ends no good host is left, the port resets
// and greets it again once it listens.
TEST_F(RduLoggerFailure, SingleHostDownResetsThePortAndResendsTheBanner) {
  FakeDisplay host("127.0.0.1");
  const SDVIDX d = bind("ALONE", "X", host.address(), host.port());
  ASSERT_TRUE(greeted(host));
  host.stop();
  text_set(d, "LOST");
  EXPECT_TRUE(wait_until([&] {
    rdu_logger_change_post(d);
    return rdu_logger_task_state() != TASK_NORMAL;
  })) << "reset after the count-down";
  host.start();
  EXPECT_TRUE(wait_until([&] {
    return host.connections() >= 2 && banners_in(text_of(host.bytes(host.connections() - 1))) == 1;
  })) << "greeted again";
  EXPECT_TRUE(wait_until([] { return normal(); }));
  text_set(d, "BACK");
  rdu_logger_change_post(d);
  EXPECT_TRUE(wait_until([&] { return has_line(host, "BACK"); }));
}

// An update pointing a device at another host leaves its old host unused: the restart
// drops it ("unused socket removed") and it receives no further line.
TEST_F(RduLoggerFailure, UpdateToAnotherHostDropsTheUnusedOldHost) {
  TwoHosts h;
  const SDVIDX da = bind("MA", "MOVING", h.a.address(), h.a.port());
  bind("MB", "STAYS", h.b.address(), h.b.port());
  ASSERT_TRUE(greeted(h.a) && greeted(h.b));
  debug_flag[65] = TRUE;
  const std::string out = qmxtest::captured_stdout([&] {
    move(da, h.b.address());
    EXPECT_EQ(rdu_logger_socket_usage(kHostA), 0);
    EXPECT_EQ(rdu_logger_socket_usage(kHostB), 2);
    // The restart drops it, then the reset greets the hosts in use.
    EXPECT_TRUE(wait_until([&] { return normal() && banners_in(text_of(h.b.bytes())) == 2; }));
  });
  debug_flag[65] = FALSE;
  const size_t removed = out.find("): unused socket removed ");
  ASSERT_NE(removed, std::string::npos) << out;
  EXPECT_NE(out.rfind("RDU_LOGGER(0,", removed), std::string::npos) << out;
  EXPECT_EQ(h.a.open_connections(), 0);
  h.a.clear();
  text_set(da, "MOVED");
  rdu_logger_change_post(da);
  EXPECT_TRUE(wait_until([&] { return has_line(h.b, "MOVED"); }));
  wait_until([&] { return false; }, 100);
  EXPECT_TRUE(h.a.bytes().empty()) << "the dropped host receives nothing";
  EXPECT_EQ(h.a.connections(), 1u);
  // Back to its first host, whose record is still there.
  move(da, h.a.address());
  EXPECT_EQ(rdu_logger_socket_usage(kHostA), 1);
  EXPECT_EQ(rdu_logger_socket_usage(kHostB), 1);
}

// Hosts that are away (nothing listens at their addresses: each connect is refused and
// the connect delay follows, and the banner's send to each goes on for its second): the
// banner is sent with the port's lock given up, so the removal of a logged device and
// any other take of the lock come in at once, never after the away hosts' seconds. The
// good host is greeted; the removed device's host, kept for its send, is dropped once
// the send has given it back.
TEST_F(RduLoggerFailure, HostsAwayDuringTheBannerHoldNoRemovalOrTakeOfThePortLock) {
  FakeDisplay good("127.0.0.1");
  bind("GOOD", "G", good.address(), good.port());
  std::vector<SDVIDX> away;
  for (DWORD address : {0x7F000003u, 0x7F000004u, 0x7F000005u})
    away.push_back(bind(("AWAY" + std::to_string(address & 0xFF)).c_str(), "X", address, good.port()));
  // The banner has reached the good host, the first, and goes on to the away ones.
  ASSERT_TRUE(wait_until([&] { return banners_in(text_of(good.bytes())) >= 1; }));
  ASSERT_FALSE(normal()) << "the banner's sends to the away hosts ended at once";
  auto since = [](std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  const auto removal = std::chrono::steady_clock::now();
  EXPECT_TRUE(rdu_logger_remove(0, away[0], FALSE));
  const long removal_ms = since(removal);
  bound_.erase(std::find(bound_.begin(), bound_.end(), away[0]));
  std::vector<long> takes;
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    { RduLoggerPortLock lock(0); }
    takes.push_back(since(start));
  }
  const bool during_banner = !normal();
  EXPECT_TRUE(wait_until([] { return normal(); }));
  EXPECT_TRUE(during_banner) << "the takes were not made during the banner";
  EXPECT_EQ(rdu_logger_socket_usage("RDU_LOGGER~::7f000003"), -1) << "the removed device's host is dropped";
  EXPECT_EQ(rdu_logger_socket_usage("RDU_LOGGER~::7f000004"), 1);
  EXPECT_EQ(banners_in(text_of(good.bytes())), 1u);
  // A connect attempt and room for a loaded machine, far under the away hosts' seconds.
  EXPECT_LT(removal_ms, 1500) << "the removal waited for the banner";
  for (size_t i = 0; i < takes.size(); ++i) EXPECT_LT(takes[i], 1500) << "take " << i << " waited for the banner";
}

// A host away from the start: the port is reset and its host reconnected every count-down
// (15 s, scaled) for as long as it stays away. The first reset's "init done" is said;
// the reconnections' install, removal and "init done" lines are traces of the TCP
// attempt flag, and the failing connection itself is reported once.
TEST_F(RduLoggerFailure, AHostAwayIsReconnectedOverAndOverWithoutALineForEachReconnection) {
  FakeDisplay host("127.0.0.1");
  host.stop();
  const std::string out = qmxtest::captured_stdout([&] {
    bind("AWAY", "X", host.address(), host.port());
    // Some ten count-downs (15 s each, scaled by 50).
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  });
  EXPECT_EQ(qmxtest::count_of(out, "rdu_logger init done"), 1u) << out;
  EXPECT_EQ(qmxtest::count_of(out, "RduLoggerInst"), 0u) << out;
  EXPECT_EQ(qmxtest::count_of(out, "RduLoggerRemv"), 0u) << out;
  EXPECT_EQ(qmxtest::count_of(out, "cannot connect"), 1u) << out;
}

// A change whose evaluation is requested during the start-up wait is logged once the
// port is normal; a thousand requests leave no task message and give one evaluation.
TEST_F(RduLoggerFailure, RequestsRefusedDuringTheStartUpAreEvaluatedOnceWhenNormal) {
  FakeDisplay host("127.0.0.1");
  const SDVIDX d = bind("EVAL", "OLD", host.address(), host.port());
  const SDVIDX quiet = bind("QUIET", "SAME", host.address(), host.port());
  {
    STATDEV_WRITE(w, d);
    snprintf(w.sd->text[0], sizeof w.sd->text[0], "\"NEW\"");
  }
  ASSERT_EQ(rdu_logger_task_state(), TASK_RESET);
  for (int i = 0; i < 1000; ++i)
    ASSERT_FALSE(rdu_logger_evaluation_request(EXP_STATDEV, SD_RDU_LOGGER, 0, d)) << i;
  EXPECT_TRUE(exec_message_queue_empty(rdu_logger_task_no())) << "no task message";
  ASSERT_TRUE(greeted(host));
  EXPECT_TRUE(wait_until([&] { return has_line(host, "NEW"); }));
  wait_until([&] { return false; }, 150);
  EXPECT_EQ(count_lines(host, "NEW"), 1u);
  // In the normal state a request is evaluated through the task.
  {
    STATDEV_WRITE(w, quiet);
    snprintf(w.sd->text[0], sizeof w.sd->text[0], "\"CHANGED\"");
  }
  EXPECT_TRUE(rdu_logger_evaluation_request(EXP_STATDEV, SD_RDU_LOGGER, 0, quiet));
  EXPECT_TRUE(wait_until([&] { return has_line(host, "CHANGED"); }));
  EXPECT_TRUE(rdu_logger_evaluation_request(EXP_STATDEV, SD_RDU_LOGGER, 1, quiet)) << "another port: dropped";
}

}  // namespace

}  // namespace QMX_UNITY_ID
