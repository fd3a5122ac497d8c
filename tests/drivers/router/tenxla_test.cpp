// The TEN-XL driver against a peer on a pty (the drivers' time ten times faster): the
// request cycle, the replies mapped onto both levels (the partner output created), the
// framing recovering at the next request after a stray byte, takes, the port
// parameters and the record rules of set-up and removal.
#include <cstring>
#include <string>

#include "drivers/router/tenxla.h"
#include "drivers/serialrouter/serialrouter_test_util.h"
#include "support/comled_gap.h"

namespace QMX_UNITY_ID {
using namespace ::srtest;

namespace srtest {
namespace {

constexpr LPORT TXL_PORT_NO = 5;

std::string request(const char* digits) { return std::string("\x02") + digits + "\x05"; }

class TenxlaTest : public SerialRouterTest {
 protected:
  void SetUp() override {
    SerialRouterTest::SetUp();
    ASSERT_TRUE(tenxla_init());
    tenxla_poll_time = 100;
    tenxla_request_time = 250;
  }
  void TearDown() override {
    for (LPORT lport = 0; lport < SRCORE_LPORTS; ++lport)
      if (SRCORE_PORT* p = srcore_port(tenxla_state, lport)) tenxla_remove(lport, p->device_index, TRUE);
    tenxla_poll_time = 100;
    tenxla_request_time = 250;
    SerialRouterTest::TearDown();
  }
  MEMIDX serve(const std::vector<std::string>& outputs, LPORT lport = TXL_PORT_NO, const char* name = "TXL") {
    const MEMIDX r = router_with_outputs(name, outputs);
    EXPECT_TRUE(bind(r, lport));
    return r;
  }
  static BOOL bind(MEMIDX router, LPORT lport, BOOL first = TRUE) {
    const BOOL ok = tenxla_setup(lport, 0, 0, "9600/8/n/1", RM_TENXLA, router, first);
    if (ok && first) {
      router_register(lport, router, TRUE, tenxla_init_fnc);
      router_outputs_init(router);  // the port layer's pass over the existing outputs
    }
    return ok;
  }
  qmxtest::FakePeer& line() { return peer(TXL_PORT_NO); }
};

TEST_F(TenxlaTest, OutputsAreAskedInTurnAndRepliesSetBothLevels) {
  line().script("\x05", [](const std::string& r) {
    if (r == request("07")) return std::string("3a?");
    if (r == request("12")) return std::string("55?");
    return std::string();
  });
  const MEMIDX r = serve({"007[1]", "120[1]", "012[2]"});
  ASSERT_TRUE(line().wait_for(request("07"), 10000, 2)) << line().received();
  const std::vector<std::string> got = line().requests();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], request("07"));
  EXPECT_EQ(got[1], request("12"));
  EXPECT_EQ(got[2], request("07"));
  EXPECT_EQ(line().count_of(request("120")), 0u);
  EXPECT_EQ(line().received().find("\x02" "12\x05"), line().received().find(request("12")));
  ASSERT_TRUE(wait_until([&] { return selected(r, "012[1]") == "005[1]"; })) << selected(r, "012[1]");
  EXPECT_EQ(selected(r, "007[1]"), "003[1]");
  EXPECT_EQ(selected(r, "007[2]"), "010[2]");  // created by the reply
  EXPECT_EQ(selected(r, "012[2]"), "005[2]");
  EXPECT_EQ(selected(r, "120[1]"), "");
}

TEST_F(TenxlaTest, AStrayByteCostsOneReplyOnly) {
  std::atomic<int> sevens{0};
  line().script("\x05", [&](const std::string& r) {
    if (r == request("07")) return std::string(++sevens == 1 ? "x3a?" : "3a?");
    if (r == request("12")) return std::string("55?");
    return std::string();
  });
  const MEMIDX r = serve({"007[1]", "012[2]"});
  ASSERT_TRUE(line().wait_for(request("07"), 10000, 3));
  // The stray byte's reply may land wrongly on 007; every later one lands right.
  ASSERT_TRUE(wait_until([&] { return selected(r, "007[1]") == "003[1]" && selected(r, "012[2]") == "005[2]"; }))
      << selected(r, "007[1]") << " " << selected(r, "012[2]");
  EXPECT_EQ(selected(r, "007[2]"), "010[2]");
  EXPECT_EQ(selected(r, "012[1]"), "005[1]");
}

TEST_F(TenxlaTest, TakeMessagesKeepThePartnerInputAndTheRanges) {
  struct Case {
    WORD output, in1, in2;
    std::string wire;
  };
  const Case cases[] = {
      {7, 5, 10, std::string("\x02") + "075a"}, {99, 15, 15, std::string("\x02") + "99ff"},
      {0, 0, 0, std::string("\x02") + "0000"},  {100, 1, 1, ""},
      {7, 16, 1, ""},                            {7, 1, 16, ""},
  };
  for (const Case& c : cases) {
    char m[12] = {};
    const WORD n = tenxla_take_message(c.output, c.in1, c.in2, m, sizeof m);
    EXPECT_EQ(std::string(m, n), c.wire) << c.output << " " << c.in1 << " " << c.in2;
  }
  line().script("\x05", [](const std::string& r) {
    return r == request("07") ? std::string("3a?") : std::string();
  });
  const MEMIDX r = serve({"007[1]", "120[1]"});
  ASSERT_TRUE(wait_until([&] { return selected(r, "007[2]") == "010[2]"; }));
  MEMIDX in5 = add_input(r, "005[1]");
  MEMIDX in16 = add_input(r, "016[1]");
  tenxla_take_event(CTE_REQUEST, TXL_PORT_NO, r, get_router_output_index(r, "007[1]", 1), 1, &in5);
  ASSERT_TRUE(line().wait_for(std::string("\x02") + "075a"));
  tenxla_take_event(CTE_REQUEST, TXL_PORT_NO, r, get_router_output_index(r, "007[1]", 1), 1, &in16);
  tenxla_take_event(CTE_REQUEST, TXL_PORT_NO, r, get_router_output_index(r, "120[1]", 1), 1, &in5);
  const size_t requests = line().requests().size();
  ASSERT_TRUE(line().wait_for(request("07"), 10000, requests + 1));
  const std::string all = line().received();
  EXPECT_EQ(line().count_of(std::string("\x02") + "07"), line().count_of(request("07")) + 1) << all;
  EXPECT_EQ(line().count_of(std::string("\x02") + "120"), 0u);
}

TEST_F(TenxlaTest, ParameterTexts) {
  serve({"007[1]"});
  TENXLA_PORT& p = tenxla_port[srcore_port(tenxla_state, TXL_PORT_NO)->index];
  struct Case {
    const char* text;
    const char* variable;
    const char* value;
  };
  const Case cases[] = {
      {"TENXLA:POLLTIME=21;", "TENXLA-POLLT", "21"},  {"TENXLA:POLLTIME=20;", "TENXLA-POLLT", "21"},
      {"TENXLA:REQTIME=300;", "TENXLA-REQT", "300"},  {"TENXLA:INPFMT=xyz;", "TENXLA-INPFMT", "1 Digit*"},
      {"TENXLA:inpfmt=3digit;", "TENXLA-INPFMT", "3 Digit"}, {"TENXLA:MAXBUS=40;", "TENXLA-MAXBUS", "40"},
      {"TENXLA:MAXBUS=0;", "TENXLA-MAXBUS", "40"},    {"TENXLA:MAXINP=17;MAXINP=9;", "TENXLA-MAXINP", "9"},
      {"LEITCH:MAXINP=3;", "TENXLA-MAXINP", "9"},     {"TENXLA:MAXINP=4", "TENXLA-MAXINP", "9"},
  };
  for (const Case& c : cases) {
    tenxla_param_apply(p, c.text);
    EXPECT_EQ(variable(c.variable), c.value) << c.text;
  }
  EXPECT_EQ(tenxla_poll_time.load(), 21u);
  EXPECT_EQ(tenxla_request_time.load(), 300u);
  EXPECT_EQ(p.num_bus.load(), 40);
  EXPECT_EQ(p.inpname_format.load(), QIPFMT_3D);
}

TEST_F(TenxlaTest, OnlineTrackingFollowsTheLedAndARecoveryClearsTheReportedLevels) {
  serve({"007[1]"});
  TENXLA_PORT& p = tenxla_port[srcore_port(tenxla_state, TXL_PORT_NO)->index];
  struct Step {
    WORD status;
    int state;
  };
  // From idle: online; offline; online again (went online); another status: no change.
  const Step steps[] = {{3, OLS_IDLE}, {0, OLS_ONLINE}, {3, OLS_WENT_OFFLINE}, {1, OLS_WENT_OFFLINE},
                        {0, OLS_WENT_ONLINE}};
  {
    std::lock_guard<std::mutex> hold(p.cs_online_state);
    p.online_state = OLS_IDLE;
  }
  // Only the last step gives the task's check something to do.
  for (const Step& s : steps) {
    tenxla_comled_callback(TXL_PORT_NO, s.status);
    std::lock_guard<std::mutex> hold(p.cs_online_state);
    EXPECT_TRUE(p.online_state == s.state || (s.state == OLS_WENT_ONLINE && p.online_state == OLS_ONLINE))
        << s.status << " " << p.online_state;
  }
  // The task's next pass turns the recovery into online and forgets the reported levels.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> hold(p.cs_online_state);
    return p.online_state == OLS_ONLINE;
  }));
  EXPECT_EQ(p.ipnlevel_report.load(), 0);
  EXPECT_EQ(p.ipnlevel_request.load(), 1 << 1);
}

// Mend: a monitor pass between the link's registration and its callback's finds the
// link up with nobody to tell, and no later pass tells it again while the link stays
// up: the port still takes the link as online, so a router that falls silent and
// answers again is a recovery that forgets the reported levels.
TEST_F(TenxlaTest, ALinkFoundUpBeforeItsCallbackWasInPlaceStillRecoversWhenTheRouterComesBack) {
  serve({"007[1]"});
  TENXLA_PORT& p = tenxla_port[srcore_port(tenxla_state, TXL_PORT_NO)->index];
  const auto state = [&p] {
    std::lock_guard<std::mutex> hold(p.cs_online_state);
    return p.online_state;
  };
  const WORD led = p.core.comled_handle;
  ASSERT_TRUE(qmxtest::comled_pass_before_callback(led));
  ASSERT_TRUE(wait_until([&] { return state() == OLS_ONLINE; }));
  p.ipnlevel_report = 1 << 1;
  // The router does not answer: the link's time-out takes it down.
  ASSERT_TRUE(qmxtest::comled_cycle_until(led, 0, static_cast<LONG>(SRCORE_LED_MS)));
  EXPECT_EQ(state(), OLS_WENT_OFFLINE);
  line().script("\x05", [](const std::string&) { return std::string("3a?"); });
  ASSERT_TRUE(qmxtest::comled_cycle_until(led, 1, 1));
  ASSERT_TRUE(wait_until([&] { return state() == OLS_ONLINE; }));
  EXPECT_EQ(p.ipnlevel_report.load(), 0);
}

TEST_F(TenxlaTest, AFifthRouterIsRefusedAndARefusedRouterRemovedLeavesTheServedOne) {
  const MEMIDX a = serve({"007[1]"}, TXL_PORT_NO, "TA");
  serve({"007[1]"}, 7, "TC");
  serve({"007[1]"}, 8, "TD");
  serve({"007[1]"}, 9, "TE");
  EXPECT_FALSE(bind(router_with_outputs("TF", {"007[1]"}), 6));
  const MEMIDX b = router_with_outputs("TB", {"008[1]"});
  EXPECT_TRUE(bind(b, TXL_PORT_NO, FALSE));
  EXPECT_TRUE(tenxla_remove(TXL_PORT_NO, b, TRUE));
  ASSERT_NE(srcore_port(tenxla_state, TXL_PORT_NO), nullptr);
  const size_t before = line().count_of(request("07"));
  ASSERT_TRUE(line().wait_for(request("07"), 10000, before + 1));
  EXPECT_TRUE(tenxla_remove(TXL_PORT_NO, a, TRUE));
  EXPECT_EQ(srcore_port(tenxla_state, TXL_PORT_NO), nullptr);
  EXPECT_FALSE(async_port_ctrl[TXL_PORT_NO].installed);
}

}  // namespace
}  // namespace srtest

}  // namespace QMX_UNITY_ID
