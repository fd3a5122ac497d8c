// Multiviewer layout control, output and task: a selection's POST and the check that
// follows it, a changed time stamp, texts that send nothing, long port names, standby,
// selections refused or made before discovery, a device posted twice.
#include "tmvctrl_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::FakeTmv;
using qmxtest::tmv_monitor_uri;
using tmvtest::global;
using tmvtest::wait_until;

class TmvctrlOutput : public tmvtest::TmvctrlTest {
 protected:
  std::string monitor_uri(const FakeTmv& mv, int m) { return tmv_monitor_uri(mv.address(), m); }
};

// "MONITOR2=Quad": the POST of Quad's uid to monitor 2's URI, the check's GET about
// 250 ms later; a new time stamp in that answer starts a new discovery.
TEST_F(TmvctrlOutput, SelectionPostsThenChecksAndANewTimeStampRediscovers) {
  FakeTmv mv("127.0.0.2");
  ASSERT_TRUE(mv.ok());
  mv.serve(mv.root_uri(), tmvtest::three_monitors(mv.address()));
  const SDVIDX d = bind("PO::sel", "", tmvtest::address_of(mv.address()), mv.port());
  ASSERT_TRUE(discovered("PO"));
  // From here fixed waits run at their real length.
  tmvtest::time_divisor = 1;
  mv.serve(mv.root_uri(), tmvtest::three_monitors(mv.address(), "2026-01-01 11:00:00"));
  mv.clear();
  result_set(d, "MONITOR2=Quad");
  tmvctrl_change_post(d);
  ASSERT_TRUE(wait_until([&] { return mv.requests().size() >= 2; }, 5000));
  const auto r = mv.requests();
  EXPECT_EQ(r[0], "POST " + monitor_uri(mv, 2) +
                      " HTTP/1.1\r\nContent-Length: 15\r\nContent-Type: application/xml\r\n\r\nActiveLayout=21");
  EXPECT_EQ(r[0], FakeTmv::post(monitor_uri(mv, 2), "21"));
  EXPECT_EQ(r[1], FakeTmv::get(mv.root_uri()));
  const long long gap = mv.arrival_ms(1) - mv.arrival_ms(0);
  EXPECT_GE(gap, 240);
  EXPECT_LE(gap, 1000);
  // The check read the new time stamp: a new discovery asks for the root again.
  EXPECT_TRUE(wait_until([&] { return mv.count(FakeTmv::get(mv.root_uri())) >= 2; }, 5000));
  EXPECT_TRUE(mv.errors().empty());
}

// A text without "=" and an unknown layout send nothing; the next device goes on.
TEST_F(TmvctrlOutput, NothingSentForNoEqualsOrUnknownLayoutAndTheNextGoesOn) {
  FakeTmv mv("127.0.0.2");
  ASSERT_TRUE(mv.ok());
  mv.serve(mv.root_uri(), tmvtest::three_monitors(mv.address()));
  const SDVIDX a = bind("NE::a", "", tmvtest::address_of(mv.address()), mv.port());
  const SDVIDX b = bind("NE::b", "", tmvtest::address_of(mv.address()), mv.port());
  const SDVIDX c = bind("NE::c", "", tmvtest::address_of(mv.address()), mv.port());
  ASSERT_TRUE(discovered("NE"));
  mv.clear();
  result_set(a, "MONITOR2 Quad");
  result_set(b, "MONITOR1=Quad");
  result_set(c, "MONITOR3=Nine");
  {
    // Queued together: the task takes them in one pass.
    TmvctrlPortLock lock(tmvctrl_port_of("NE"));
    tmvctrl_change_post(a);
    tmvctrl_change_post(b);
    tmvctrl_change_post(c);
  }
  ASSERT_TRUE(wait_until([&] { return mv.count("POST ") >= 1; }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(mv.count("POST "), 1);
  EXPECT_EQ(mv.count(FakeTmv::post(monitor_uri(mv, 3), "31")), 1);
}

// A port name of 20 characters: "<name>::MONITOR1-PTH" passes the store's 26
// characters, so no such name is published and no POST goes anywhere, where the cut
// names of monitors 1 and 2 would otherwise share one variable.
TEST_F(TmvctrlOutput, LongPortNamePublishesNoCutNamesAndPostsNothing) {
  FakeTmv mv("127.0.0.2");
  ASSERT_TRUE(mv.ok());
  mv.serve(mv.root_uri(), tmvtest::three_monitors(mv.address()));
  const char* name = "ABCDEFGHIJKLMNOPQRST";
  const SDVIDX d = bind("ABCDEFGHIJKLMNOPQRST::sel", "", tmvtest::address_of(mv.address()), mv.port());
  ASSERT_TRUE(discovered(name));
  const WORD port = tmvctrl_port_of(name);
  EXPECT_EQ(tmvctrl_monitor_count(port), 3);
  const std::string cut = std::string(name) + "::MONI";  // 26 characters
  EXPECT_EQ(global(cut), "");
  EXPECT_EQ(global(std::string(name) + "::MONITOR1-URI"), "");
  EXPECT_EQ(tmvctrl_layout_uid(port, "ABCDEFGHIJKLMNOPQRST::MONITOR2:Quad"), "21") << "layout names hold 63";
  mv.clear();
  result_set(d, "MONITOR2=Quad");
  tmvctrl_change_post(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(mv.count("POST "), 0);
}

// Standby closes every socket, unregisters its LED and sends nothing; active again
// reinstalls every socket before the output resumes.
TEST_F(TmvctrlOutput, StandbyClosesAndSendsNothingActiveAgainResumes) {
  FakeTmv mv("127.0.0.2");
  ASSERT_TRUE(mv.ok());
  mv.serve(mv.root_uri(), tmvtest::three_monitors(mv.address()));
  const SDVIDX d = bind("SB::sel", "", tmvtest::address_of(mv.address()), mv.port());
  ASSERT_TRUE(discovered("SB"));
  const WORD port = tmvctrl_port_of("SB");
  auto socket = [&] {
    TmvctrlPortLock lock(port);
    UMD_NETPORT& net = tmvctrl_ctrl[port].net;
    return *umd_socket_get(&net, umd_socket_find(&net, "SB::7f000002"));
  };
  EXPECT_NE(socket().comled_handle, 0xFFFF);
  tmvtest::unit_active = FALSE;
  ASSERT_TRUE(wait_until([&] {
    const UMD_SOCKET s = socket();
    return tmvctrl_task_state(port) == TASK_INACTIVE && s.socket == UMD_NO_HANDLE && s.comled_handle == 0xFFFF;
  }));
  mv.clear();
  result_set(d, "MONITOR2=Quad");
  tmvctrl_change_post(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(mv.requests().size(), 0u) << "a standby unit sends nothing";
  tmvtest::unit_active = TRUE;
  ASSERT_TRUE(wait_until([&] { return mv.count(FakeTmv::post(monitor_uri(mv, 2), "21")) == 1; }));
  EXPECT_NE(socket().socket, UMD_NO_HANDLE);
  EXPECT_NE(socket().comled_handle, 0xFFFF);
}

// A request while the port is not normal returns FALSE; the device still goes out
// once the port is normal and its layouts known (it is marked, not dropped).
TEST_F(TmvctrlOutput, RefusedRequestGoesOutOnceDiscovered) {
  FakeTmv mv("127.0.0.2");
  ASSERT_TRUE(mv.ok());
  mv.serve(mv.root_uri(), tmvtest::three_monitors(mv.address()));
  const SDVIDX d = bind("RQ::sel", "", tmvtest::address_of(mv.address()), mv.port());
  const WORD port = tmvctrl_port_of("RQ");
  ASSERT_NE(tmvctrl_task_state(port), TASK_NORMAL);
  // The expression gives the selection; the result text does not have it yet.
  {
    STATDEV_WRITE(w, d);
    snprintf(w.sd->text[0], sizeof w.sd->text[0], "\"MONITOR2=Quad\"");
  }
  EXPECT_FALSE(tmvctrl_evaluation_request(EXP_STATDEV, SD_TMVCTRL, 0, d));
  EXPECT_FALSE(tmvctrl_evaluation_request(EXP_STATDEV, SD_TMVCTRL, 0, d));
  EXPECT_EQ(tmvctrl_marked_count(port), 1u) << "marked once";
  ASSERT_TRUE(wait_until([&] { return mv.count(FakeTmv::post(monitor_uri(mv, 2), "21")) == 1; }, 15000));
  EXPECT_EQ(tmvctrl_marked_count(port), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(mv.count("POST "), 1);
  EXPECT_TRUE(tmvctrl_evaluation_request(EXP_STATDEV, SD_TMVCTRL, 0, d)) << "normal: asked";
}

// A device posted twice before the task takes it is sent once.
TEST_F(TmvctrlOutput, PostedTwiceSentOnce) {
  FakeTmv mv("127.0.0.2");
  ASSERT_TRUE(mv.ok());
  mv.serve(mv.root_uri(), tmvtest::three_monitors(mv.address()));
  const SDVIDX d = bind("TW::sel", "", tmvtest::address_of(mv.address()), mv.port());
  ASSERT_TRUE(discovered("TW"));
  mv.clear();
  result_set(d, "MONITOR1=Full");
  {
    TmvctrlPortLock lock(tmvctrl_port_of("TW"));
    tmvctrl_change_post(d);
    tmvctrl_change_post(d);
  }
  ASSERT_TRUE(wait_until([&] { return mv.count("POST ") >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(mv.count(FakeTmv::post(monitor_uri(mv, 1), "11")), 1);
  EXPECT_EQ(mv.count("POST "), 1);
}

}  // namespace

}  // namespace QMX_UNITY_ID
