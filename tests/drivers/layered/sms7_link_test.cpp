// The SMS-7000 TCP build against strict fake routers on 127.0.0.1:12345 and
// 127.0.0.2:12345, each test alone in a network namespace of its own: the conversation
// after a link reset, the poll cycle, replies setting crosspoints, a take framed on the
// wire, main/backup switch-over, and removal while the router refuses every frame.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "layered_test_util.h"
#include "support/fake_sms7000.h"

namespace QMX_UNITY_ID {
using namespace ::layeredtest;

namespace layeredtest {
namespace {

using qmxtest::FakeSms7000;

class LinkTest : public LayeredTest {
 protected:
  static BOOL bind(MEMIDX router, DWORD main, DWORD backup) {
    const BOOL ok = sms7000e_setup(0, main, backup, ":12345:12345", RM_SMS7000E, router, TRUE);
    if (ok) router_register(0, router, TRUE, sms7000e_init_fnc);
    return ok;
  }
  // The index of the first `text` at or after `from` in the router's messages; -1 none.
  static long find(FakeSms7000& r, const std::string& text, size_t from = 0) {
    const std::vector<std::string> m = r.messages();
    for (size_t i = from; i < m.size(); ++i)
      if (m[i] == text) return static_cast<long>(i);
    return -1;
  }
};

TEST_F(LinkTest, AfterTheHandshakeTheStartUpSequenceThenPollCycles) {
  LAYERED_IN_OWN_NETNS();
  FakeSms7000 router("127.0.0.1", 12345);
  ASSERT_TRUE(router.bound());
  router.route("MON1", "CAM3", 0x2);
  router.route("#BUS1", "CAM7", 0);
  const MEMIDX r = make_router("SMS");
  ASSERT_TRUE(bind(r, LOOP1, 0));
  for (const char* o : {"MON1[2]", "#BUS1"}) add_output(r, o);
  const WORD d = sms7000_channel_of_router(r);
  ASSERT_NE(d, SMS7_CHANNEL_NONE);
  EXPECT_EQ(sms7000_qa_bus_mark[d], 1);

  // The router's status reaches the Router; the poll goes on with per-destination
  // requests for both outputs and the keep-alive.
  ASSERT_TRUE(wait_until([&] { return selected(r, "MON1[2]") == "CAM3[2]"; })) << router.raw();
  // The QA bus's status comes from the per-bus request.
  EXPECT_TRUE(wait_until([&] { return selected(r, "#BUS1") == "#CAM7"; }, 10000)) << router.raw();
  ASSERT_TRUE(wait_until([&] { return router.count("QD\tMON1\t") >= 1 && router.count("QA\tBUS1\t") >= 1; }, 10000))
      << router.raw();
  const std::vector<std::string> m = router.messages();
  ASSERT_GE(m.size(), 8u);
  // The handshake's request, then the start-up sequence of a router with a QA bus.
  EXPECT_EQ(std::vector<std::string>(m.begin(), m.begin() + 8),
            (std::vector<std::string>{"BK\tE\tON\t", "BK\tE\tON\t", "BK\tI\t15\t", "BK\tD\t", "QD\t", "BK\tA\t", "QA\t",
                                      "QD\t"}));
  EXPECT_GE(find(router, "BK\tE\tON\t", 8), 8);
  EXPECT_EQ(router.protocol_errors(), 0) << router.last_error();

  // A take goes out framed; the router carries it out and the next status shows it.
  MEMIDX cam = add_input(r, "CAM4[2]");
  sms7000_take_event(CTE_REQUEST, 0, r, get_router_output_index(r, "MON1[2]", 1), 1, &cam);
  ASSERT_TRUE(wait_until([&] { return router.count("TA\tMON1\t1\tCAM4\t00000002") == 1; })) << router.raw();
  EXPECT_NE(router.raw().find(FakeSms7000::frame("TA\tMON1\t1\tCAM4\t00000002")), std::string::npos);
  EXPECT_TRUE(wait_until([&] { return selected(r, "MON1[2]") == "CAM4[2]"; }, 10000));
  // Every accepted frame refreshed the changeover watchdog registered at install.
  {
    std::lock_guard<std::mutex> lock(rec.mx);
    ASSERT_FALSE(rec.watchdogs.empty());
    EXPECT_EQ(rec.watchdogs.front(), "reg SMS7000");
    EXPECT_NE(std::find(rec.watchdogs.begin(), rec.watchdogs.end(), "update 0 6000"), rec.watchdogs.end());
  }
  EXPECT_EQ(router.protocol_errors(), 0) << router.last_error();
  EXPECT_TRUE(sms7000e_remove(0, r, TRUE));
  EXPECT_EQ(sms7000_channel_of_router(r), SMS7_CHANNEL_NONE);
}

TEST_F(LinkTest, ARefusedMainLeavesTheBackupAndAClosedLinkMovesTraffic) {
  LAYERED_IN_OWN_NETNS();
  auto backup = std::make_unique<FakeSms7000>("127.0.0.2", 12345);
  ASSERT_TRUE(backup->bound());
  const MEMIDX r = make_router("SMS");
  add_output(r, "MON1[1]");
  ASSERT_TRUE(bind(r, LOOP1, LOOP2));
  // Nothing listens on the main address: the handshake succeeds on the backup.
  ASSERT_TRUE(wait_until([&] { return backup->count("QD\t") >= 1; }, 10000)) << backup->raw();
  EXPECT_GE(find(*backup, "BK\tI\t15\t"), 1);
  // The main router comes up and the backup goes away: the traffic moves to the main.
  FakeSms7000 main("127.0.0.1", 12345);
  ASSERT_TRUE(main.bound());
  backup->drop(true);
  ASSERT_TRUE(wait_until([&] { return main.count("QD\t") >= 1; }, 10000)) << main.raw();
  EXPECT_EQ(find(main, "BK\tE\tON\t"), 0);
  EXPECT_EQ(main.protocol_errors(), 0) << main.last_error();
  EXPECT_EQ(backup->protocol_errors(), 0) << backup->last_error();
  EXPECT_TRUE(sms7000e_remove(0, r, TRUE));
}

// A router that answers every frame with NAK 72 ("delay and retry for ever") does not
// hold the task: its removal ends.
TEST_F(LinkTest, ARouterRefusingEveryFrameDoesNotHoldRemoval) {
  LAYERED_IN_OWN_NETNS();
  FakeSms7000 router("127.0.0.1", 12345);
  ASSERT_TRUE(router.bound());
  router.nak_all("72");
  const MEMIDX r = make_router("SMS");
  add_output(r, "MON1[1]");
  ASSERT_TRUE(bind(r, LOOP1, 0));
  ASSERT_TRUE(wait_until([&] { return router.messages().size() >= 3; }, 10000));
  EXPECT_TRUE(sms7000e_remove(0, r, TRUE));
  EXPECT_EQ(sms7000_channel_of_router(r), SMS7_CHANNEL_NONE);
  EXPECT_EQ(sms7000_lporttop, SMS7_CHANNELS);
  EXPECT_EQ(router.protocol_errors(), 0) << router.last_error();
}

}  // namespace
}  // namespace layeredtest

}  // namespace QMX_UNITY_ID
