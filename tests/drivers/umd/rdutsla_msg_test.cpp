// The TSL 3.1 / 4.0 serial display driver on pty pairs: the start-up wait and first
// pass, merged changes, the background refresh, the version and pairing options,
// direct text and the blank of a display removed while a transfer starts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "rdutsla_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace umdtest;
using Clock = std::chrono::steady_clock;

const std::string kCam1 = tsl4_msg(1, 0x35, "CAM 1", 0x27, 0x00);

TEST_F(TslaTest, NothingBeforeTheStartupWaitThenEachDisplayOnce) {
  no_refresh();
  const auto start = Clock::now();
  add_tsla(1, 1, 1, "AC(1)AC(2)AC(3)AC(5)CAM 1");
  add_tsla(1, 2, 2, "AC(3)TWO");
  // Nothing while the wait (200 ms scaled, restarted by the second setup) lasts.
  EXPECT_EQ(pty().drain(1, 120), "");
  const std::string out = pty().receive(1, 44);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(190));
  EXPECT_NE(out.find(kCam1), std::string::npos);
  EXPECT_NE(out.find(tsl4_msg(2, 0x30, "TWO", 0x00, 0x0C)), std::string::npos);
  EXPECT_EQ(out.size(), 44u);
  EXPECT_EQ(pty().drain(1, 150), "");  // each once
}

TEST_F(TslaTest, FiveChangesOfOneDisplayGiveOneMessageWithTheLatestText) {
  no_refresh();
  const SDVIDX d = add_tsla(2, 7, 1, "A");
  ASSERT_EQ(pty().receive(2, 22).size(), 22u);
  {
    // The task cannot take the changed list while the port lock is held here.
    lockw_logical_port(RM_RDUTSLA, 2);
    for (int i = 1; i <= 5; ++i) {
      set_text(d, "TEXT" + std::to_string(i));
      rdutsla_change_post(d);
    }
    unlockw_logical_port(RM_RDUTSLA, 2);
  }
  EXPECT_EQ(pty().receive(2, 22), tsl4_msg(7, 0x30, "TEXT5", 0, 0));
  EXPECT_EQ(pty().drain(2, 150), "");
}

TEST_F(TslaTest, AnIdleLineRefreshesOneDisplayPerWindowInTurn) {
  rdu_msg_times.change_window = 150;
  add_tsla(3, 1, 1, "ONE");
  add_tsla(3, 2, 1, "TWO");
  const std::string one = tsl4_msg(1, 0x30, "ONE", 0, 0);
  const std::string two = tsl4_msg(2, 0x30, "TWO", 0, 0);
  ASSERT_EQ(pty().receive(3, 44).size(), 44u);
  const std::string first = pty().receive(3, 22);
  const auto t1 = Clock::now();
  const std::string second = pty().receive(3, 22);
  const auto t2 = Clock::now();
  const std::string third = pty().receive(3, 22);
  // In turn, one per window (the list's order decides which comes first).
  EXPECT_TRUE(first == one || first == two) << first.size();
  EXPECT_TRUE(second == one || second == two) << second.size();
  EXPECT_NE(first, second);
  EXPECT_EQ(third, first);
  EXPECT_GE(t2 - t1, std::chrono::milliseconds(100));
}

TEST_F(TslaTest, VersionOptionChoosesTheLengthAndABadValueIsReportedEachPass) {
  no_refresh();
  option("TslVer", 4, "3.1");
  add_tsla(4, 1, 1, "AC(1)AC(2)AC(3)AC(5)CAM 1");
  EXPECT_EQ(pty().receive(4, 18), kCam1.substr(0, 18));
  EXPECT_EQ(pty().drain(4, 100), "");

  option("TslVer", 5, "3.2");
  std::string wire;
  const std::string out = captured([&] {
    add_tsla(5, 1, 1, "AC(1)AC(2)AC(3)AC(5)CAM 1");
    wire = pty().receive(5, 22);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a few idle passes
  });
  EXPECT_EQ(wire, kCam1);
  const std::string line = std::string("invalid TSL option TslVer_") + get_comm_port_name(5) + " value <3.2> (ignored) ";
  EXPECT_GE(count_of(out, line), 3u) << out;
}

TEST_F(TslaTest, PairedDisplaysShareOneMessageAndPairingOffUnpairsAtOnce) {
  no_refresh();
  option("TslPairing", 6, "on");
  const SDVIDX right = add_tsla(6, 1, 2, "AC(2)RIGHT");
  const SDVIDX left = add_tsla(6, 1, 1, "AC(1)LEFT");
  EXPECT_EQ(rdutsla_pair(left), right);
  EXPECT_EQ(rdutsla_pair(right), left);
  const std::string pair = tsl4_msg(1, 0x30, "LEFT    RIGHT   ", 0x04, 0x08);
  EXPECT_EQ(pty().receive(6, 44), pair + pair);  // one per output, each carries both

  // A third display with the ID pairs with the first of them in the list.
  const SDVIDX third = add_tsla(6, 1, 3, "X");
  EXPECT_EQ(pty().receive(6, 22), tsl4_msg(1, 0x30, "RIGHT   X       ", 0x08, 0x00));
  EXPECT_EQ(rdutsla_pair(third), right);
  EXPECT_EQ(rdutsla_pair(right), third);
  EXPECT_EQ(rdutsla_pair(left), right);  // keeps its own link

  // Pairing off: the next output is the display alone, at once.
  option("TslPairing", 6, "off");
  ASSERT_TRUE(wait_until([] { return !rdutsla_ctrl[6].buddy_logic_enable; }));
  rdutsla_change_post(left);
  EXPECT_EQ(pty().receive(6, 22), tsl4_msg(1, 0x30, "LEFT", 0x04, 0x00));
}

TEST_F(TslaTest, RemovingADisplayDissolvesItsPair) {
  no_refresh();
  option("TslPairing", 7, "on");
  const SDVIDX a = add_tsla(7, 9, 1, "A");
  const SDVIDX b = add_tsla(7, 9, 2, "B");
  ASSERT_EQ(rdutsla_pair(a), b);
  EXPECT_TRUE(rdutsla_remove(7, b, FALSE));
  EXPECT_EQ(rdutsla_pair(a), SDVIDX_NULL);
  // The display left goes out alone.
  pty().drain(7, 300);
  rdutsla_change_post(a);
  EXPECT_EQ(pty().receive(7, 22), tsl4_msg(9, 0x30, "A", 0, 0));
}

WORD refresh_count(SDVIDX index) {
  STATDEV_READ(r, index);
  return r.sd->refresh_count;
}

TEST_F(TslaTest, DirectTextHoldsTheOtherDisplaysUntilItEnds) {
  no_refresh();
  const SDVIDX a = add_tsla(8, 1, 1, "AC(1)A");
  const SDVIDX b = add_tsla(8, 2, 1, "B");
  ASSERT_EQ(pty().receive(8, 44).size(), 44u);
  {
    STATDEV_WRITE(w, a);
    w.sd->refresh_count = 0;
  }
  // The first text shows without its first character, no tally, no colour.
  EXPECT_TRUE(rdutsla_direct_text_setup(a, 8, "*HELLO"));
  EXPECT_EQ(pty().receive(8, 22), tsl4_msg(1, 0x30, "HELLO", 0, 0));
  // B changes meanwhile: it waits for the transfer.
  set_text(b, "B2");
  rdutsla_change_post(b);
  EXPECT_EQ(pty().drain(8, 150), "");
  EXPECT_TRUE(rdutsla_direct_text_setup(a, 8, "WORLD"));
  EXPECT_EQ(pty().receive(8, 22), tsl4_msg(1, 0x30, "WORLD", 0, 0));
  EXPECT_EQ(refresh_count(a), 0u);
  // The empty text ends it: B's change goes out and every display's ID is asked again.
  EXPECT_TRUE(rdutsla_direct_text_setup(a, 8, ""));
  const std::string out = pty().receive(8, 44, 2000);
  EXPECT_NE(out.find(tsl4_msg(2, 0x30, "B2", 0, 0)), std::string::npos) << out.size();
  EXPECT_TRUE(wait_until([&] { return refresh_count(a) == 0xFFFF; }));
}

// The mend: a removal while a transfer starts writes a whole valid blank message of the
// port's version.
TEST_F(TslaTest, RemovalDuringATransferStartWritesAValidBlank) {
  no_refresh();
  const struct {
    WORD lport;
    const char* version;
    WORD v;
  } cases[] = {{9, "3.1", 3}, {10, "4.0", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    option("TslVer", c.lport, c.version);
    const SDVIDX a = add_tsla(c.lport, 1, 1, "A");
    const SDVIDX b = add_tsla(c.lport, 0x21, 1, "B");
    const size_t length = c.v == 3 ? 18 : 22;
    ASSERT_EQ(pty().receive(c.lport, 2 * length).size(), 2 * length);
    // A transfer begins on A and is not yet sent (its change is not posted here).
    static const DRIVER_DESC no_post = [] {
      DRIVER_DESC d = rdutsla_umd_driver;
      d.change_post = nullptr;
      return d;
    }();
    test_drivers().set(SD_RDU_TSLA, &no_post, false);
    EXPECT_TRUE(rdutsla_direct_text_setup(a, c.lport, "XHI"));
    EXPECT_TRUE(rdutsla_remove(c.lport, b, FALSE));
    EXPECT_EQ(pty().receive(c.lport, length), tsl4_msg(0x21, 0x30, "", 0, 0, c.v));
    test_drivers().set(SD_RDU_TSLA, &rdutsla_umd_driver, false);
  }
}

TEST_F(TslaTest, ASetupOnPortThirteenIsRefused) {
  const SDVIDX d = make_tsla(1, 1, 1, "A");
  captured([&] { EXPECT_FALSE(rdutsla_setup(13, 0, 0, "", RM_RDUTSLA, d, TRUE)); });
  EXPECT_EQ(tsla_port(1).device_list.start, 0xFFFF);
  for (WORD p = 0; p < RDU_MSG_PORTS; ++p) EXPECT_EQ(tsla_port(p).task_no.load(), TASK_NONE);
}

// The change operation evaluates every display of the port at the next pass; an
// evaluation request evaluates one. Changed results go out.
TEST_F(TslaTest, EvaluationsSendTheDisplaysWhoseResultChanged) {
  no_refresh();
  const SDVIDX a = add_tsla(11, 1, 1, "A");
  const SDVIDX b = add_tsla(11, 2, 1, "B");
  ASSERT_EQ(pty().receive(11, 44).size(), 44u);
  {
    std::lock_guard<std::mutex> hold(g_log.m);
    g_log.evaluated.clear();
    g_log.next_text = {"A2"};  // the first evaluated changes, the second not
  }
  rdutsla_change_fnc(11, EXP_STATDEV, 0);
  EXPECT_EQ(pty().receive(11, 22), tsl4_msg(1, 0x30, "A2", 0, 0));
  {
    std::lock_guard<std::mutex> hold(g_log.m);
    EXPECT_EQ(g_log.evaluated, (std::vector<SDVIDX>{a, b}));
    g_log.evaluated.clear();
    g_log.next_text = {"AC(1)B2"};
  }
  EXPECT_TRUE(rdutsla_evaluation_request(EXP_STATDEV, SD_RDU_TSLA, statdev_get_pport(b), b));
  EXPECT_EQ(pty().receive(11, 22), tsl4_msg(2, 0x30, "B2", 0x04, 0));
  std::lock_guard<std::mutex> hold(g_log.m);
  EXPECT_EQ(g_log.evaluated, std::vector<SDVIDX>{b});
}

}  // namespace

}  // namespace QMX_UNITY_ID
