// The VD6464 driver against a peer on a pty (the drivers' time ten times faster): the
// level request cycle, the three-byte framing and the status decode into the Router,
// the take messages, the background-request variable, the record rules of set-up and
// removal, and the Sigma row that refuses set-up.
#include <cstring>
#include <string>

#include "drivers/router/sigmaa.h"
#include "drivers/router/vd6464.h"
#include "drivers/serialrouter/serialrouter_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::srtest;

namespace srtest {
namespace {

constexpr LPORT NCP_PORT_NO = 5;
constexpr LPORT NCP_OTHER_PORT = 6;

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

class Vd6464Test : public SerialRouterTest {
 protected:
  void SetUp() override {
    SerialRouterTest::SetUp();
    ASSERT_TRUE(ncp_init());
    // The router answers at once, as a device does: on these cases' fast clocks the
    // reply watchdog is 30-300 ms, and a late answer restarts the level cycle.
    line().real_time();
  }
  void TearDown() override {
    for (LPORT lport = 0; lport < SRCORE_LPORTS; ++lport)
      if (SRCORE_PORT* p = srcore_port(ncp_state, lport)) ncp_remove(lport, p->device_index, TRUE);
    SerialRouterTest::TearDown();
  }
  // Router `name` with the outputs, bound as the communication area binds it.
  MEMIDX serve(const std::vector<std::string>& outputs, LPORT lport = NCP_PORT_NO, const char* name = "VDX") {
    const MEMIDX r = router_with_outputs(name, outputs);
    EXPECT_TRUE(bind(r, lport));
    return r;
  }
  static BOOL bind(MEMIDX router, LPORT lport, BOOL first = TRUE) {
    const BOOL ok = ncp_setup(lport, 0, 0, "9600/7/e/2", RM_NCP, router, first);
    if (ok && first) router_register(lport, router, TRUE, ncp_init_fnc);
    return ok;
  }
  static NCP_PORT& record(LPORT lport = NCP_PORT_NO) { return ncp_port[srcore_port(ncp_state, lport)->index]; }
  qmxtest::FakePeer& line() { return peer(NCP_PORT_NO); }
};

// ---- Requests ----

TEST_F(Vd6464Test, OneLevelIsAskedAgainWhileSilentThenEverySixtySecondsOnceAnswered) {
  serve({"001[A1]", "001[V1]"});
  // Silent router: the same request again after the 3 s watchdog and at most 5 s.
  ASSERT_TRUE(line().wait_for(bytes({0xC0, 0x00}), 10000, 3)) << line().received().size();
  const std::string sent = line().received();
  ASSERT_EQ(sent.size() % 2, 0u);
  for (size_t i = 0; i < sent.size(); i += 2) EXPECT_EQ(sent.substr(i, 2), bytes({0xC0, 0x00}));
  // The answer ends the start-up phase; the next request waits the steady 60 s.
  ASSERT_TRUE(line().send(bytes({0xA0, 0x00, 0x00})));
  ASSERT_TRUE(wait_until([&] { return record().startup_request == 0; }));
  EXPECT_EQ(record().level_report, 1);
  EXPECT_GT(record().request_timer, static_cast<int>(serialrouter_ms(NCP_STARTUP_REQUEST_MS)));
}

TEST_F(Vd6464Test, LevelsAreAskedInTurnAndANewOutputOnAnAnsweredLevelIsAskedAgain) {
  // The router answers each level request with one status of that level.
  line().script(std::string(1, '\0'), [](const std::string& request) {
    if (request == bytes({0xC0, 0x00})) return bytes({0xA0, 0x00, 0x00});
    if (request == bytes({0xC2, 0x00})) return bytes({0x92, 0x00, 0x01});
    return std::string();
  });
  const MEMIDX r = serve({"001[V1]", "001[A3]"});
  ASSERT_TRUE(line().wait_for(bytes({0xC2, 0x00}), 10000)) << line().received().size();
  EXPECT_EQ(line().received().substr(0, 4), bytes({0xC0, 0x00, 0xC2, 0x00}));
  ASSERT_TRUE(wait_until([&] { return record().startup_request == 0; }));
  EXPECT_EQ(selected(r, "001[A3]"), "002[A3]");
  const size_t before = line().count_of(bytes({0xC2, 0x00}));
  add_output(r, "002[A3]");
  ASSERT_TRUE(line().wait_for(bytes({0xC2, 0x00}), 10000, before + 1));
  EXPECT_EQ(record().level_request, 0x5);
}

TEST_F(Vd6464Test, WithBackgroundRequestsOffNothingIsAskedAfterStartUp) {
  // A hundred times faster here: the steady 60 s wait is 600 ms.
  serialrouter_time.duration = [](DWORD ms) { return ms / 100; };
  ncp_variable_hdlr(SV_NCP_PARM, "background_request=off");
  line().script(std::string(1, '\0'), [](const std::string& request) {
    return request == bytes({0xC0, 0x00}) ? bytes({0xA0, 0x00, 0x00}) : std::string();
  });
  serve({"001[V1]"});
  ASSERT_TRUE(wait_until([&] { return record().startup_request == 0; }));
  const size_t asked = line().requests().size();
  EXPECT_GE(asked, 1u);
  // Several steady waits later (the timer runs out and stays out): no request.
  ASSERT_TRUE(wait_until([&] { return record().request_timer == 0; }));
  pause_ms(2000);
  EXPECT_EQ(line().requests().size(), asked);
  EXPECT_EQ(record().level_inprogress, 0);
  // Switched on again, the steady requests resume.
  ncp_variable_hdlr(SV_NCP_PARM, "background_request=on");
  EXPECT_TRUE(wait_until([&] { return line().requests().size() > asked; }));
}

// ---- Receiving ----

TEST_F(Vd6464Test, StatusMessagesSetBothVideoNamingsOrTheAudioOneAndOthersAreSkipped) {
  const MEMIDX r = serve({"005[2]", "005[V2]", "005[A2]", "006[2]"});
  struct Case {
    std::string wire;
    const char* output;
    const char* input;
  };
  const Case cases[] = {
      {bytes({0xA1, 0x04, 0x08}), "005[2]", "009[2]"},
      {bytes({0xA1, 0x04, 0x08}), "005[V2]", "009[V2]"},
      {bytes({0x91, 0x04, 0x08}), "005[A2]", "009[A2]"},
      // 80 and C5 start nothing; B0 starts a message dropped as an error return.
      {bytes({0x80, 0xC5, 0xB0, 0x05, 0x01, 0xA1, 0x05, 0x02}), "006[2]", "003[2]"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(line().send(c.wire));
    EXPECT_TRUE(wait_until([&] { return selected(r, c.output) == c.input; })) << c.output << " " << selected(r, c.output);
  }
  // An output or input byte with bit 7 set: ignored.
  ASSERT_TRUE(line().send(bytes({0xA1, 0x84, 0x02, 0xA1, 0x04, 0x82, 0x91, 0x04, 0x03})));
  ASSERT_TRUE(wait_until([&] { return selected(r, "005[A2]") == "004[A2]"; }));
  EXPECT_EQ(selected(r, "005[2]"), "009[2]");
}

// ---- Takes ----

TEST_F(Vd6464Test, TakeMessagesFollowTheLevelNameAndTheRanges) {
  struct Case {
    const char* level;
    WORD output, input;
    std::string wire;  // "" none
  };
  const Case cases[] = {
      {"V2", 5, 9, bytes({0xA1, 0x04, 0x08})},  {"2", 5, 9, bytes({0xA1, 0x04, 0x08})},
      {"A2", 5, 9, bytes({0x91, 0x04, 0x08})},  {"V16", 128, 128, bytes({0xAF, 0x7F, 0x7F})},
      {"V2", 129, 9, ""},                        {"V17", 5, 9, ""},
      {"A2", 5, 129, ""},                        {"X2", 5, 9, ""},
      {"0", 5, 9, ""},                           {"V", 5, 9, ""},
      {"A0", 5, 9, ""},                          {"V2", 0, 9, ""},
  };
  for (const Case& c : cases) {
    BYTE m[3] = {};
    const WORD n = ncp_take_message(c.level, c.output, c.input, m);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m), n), c.wire) << c.level << " " << c.output << " " << c.input;
  }
}

TEST_F(Vd6464Test, TheTakeCallbackSendsTheFirstInputOnTheLine) {
  const MEMIDX r = serve({"005[V2]", "129[V2]"});
  MEMIDX input = add_input(r, "009[V2]");
  const size_t before = line().received().size();
  ncp_take_event(CTE_REQUEST, NCP_PORT_NO, r, get_router_output_index(r, "005[V2]", 1), 1, &input);
  ASSERT_TRUE(line().wait_for(bytes({0xA1, 0x04, 0x08})));
  ncp_take_event(CTE_REQUEST, NCP_PORT_NO, r, get_router_output_index(r, "129[V2]", 1), 1, &input);
  ASSERT_TRUE(line().send(bytes({0xA1, 0x00, 0x00})));  // a later status: the take above sent nothing
  ASSERT_TRUE(wait_until([&] { return record().level_report != 0; }));
  const std::string after = line().received().substr(before);
  EXPECT_EQ(line().count_of(bytes({0xA1, 0x04, 0x08})), 1u);
  EXPECT_EQ(after.find(static_cast<char>(0x80)), std::string::npos);
}

// ---- Variable ----

TEST_F(Vd6464Test, BackgroundRequestVariable) {
  struct Case {
    const char* text;
    BOOL after;
    const char* published;
  };
  const Case cases[] = {
      {"background_request=off", FALSE, "off"}, {"BackgroundRequest=enable", TRUE, "on"},
      {"BACKGROUND_REQUEST=disable", FALSE, "off"}, {"background_request=maybe", FALSE, "off"},
      {"other=on", FALSE, "off"}, {"", FALSE, "off"}, {"backgroundrequest=ON", TRUE, "on"},
  };
  for (const Case& c : cases) {
    ncp_variable_hdlr(SV_NCP_PARM, c.text);
    EXPECT_EQ(ncp_background_request.load(), c.after) << c.text;
    EXPECT_EQ(variable("_READVAR_NCP_BACKGROUND"), c.published) << c.text;
  }
}

// ---- Set-up and removal ----

TEST_F(Vd6464Test, AFifthRouterIsRefusedAndARefusedRouterRemovedLeavesTheServedOne) {
  const MEMIDX a = serve({"001[V1]"}, NCP_PORT_NO, "VA");
  serve({"001[V1]"}, 7, "VC");
  serve({"001[V1]"}, 8, "VD");
  serve({"001[V1]"}, 9, "VE");
  const MEMIDX fifth = router_with_outputs("VF", {"001[V1]"});
  EXPECT_FALSE(bind(fifth, NCP_OTHER_PORT));
  EXPECT_EQ(srcore_port(ncp_state, NCP_OTHER_PORT), nullptr);
  // B on A's port: refused, and its removal leaves A served and polled.
  const MEMIDX b = router_with_outputs("VB", {"002[V1]"});
  EXPECT_TRUE(bind(b, NCP_PORT_NO, FALSE));
  EXPECT_TRUE(ncp_remove(NCP_PORT_NO, b, TRUE));
  ASSERT_NE(srcore_port(ncp_state, NCP_PORT_NO), nullptr);
  EXPECT_EQ(srcore_port(ncp_state, NCP_PORT_NO)->device_index, a);
  const size_t before = line().count_of(bytes({0xC0, 0x00}));
  ASSERT_TRUE(line().wait_for(bytes({0xC0, 0x00}), 10000, before + 1));
  const WORD led = srcore_port(ncp_state, NCP_PORT_NO)->comled_handle;
  EXPECT_LT(led, COMLED_HANDLES);
  EXPECT_TRUE(ncp_remove(NCP_PORT_NO, a, TRUE));
  EXPECT_EQ(srcore_port(ncp_state, NCP_PORT_NO), nullptr);
  EXPECT_FALSE(async_port_ctrl[NCP_PORT_NO].installed);
}

TEST_F(Vd6464Test, SigmaSetUpAndRemovalFailWithoutOpeningThePort) {
  const MEMIDX r = router_with_outputs("SG", {"001[1]"});
  EXPECT_FALSE(sigmaa_setup(NCP_PORT_NO, 0, 0, "", 15, r, TRUE));
  EXPECT_FALSE(async_port_ctrl[NCP_PORT_NO].installed);
  EXPECT_EQ(srcore_port(ncp_state, NCP_PORT_NO), nullptr);
  EXPECT_FALSE(sigmaa_remove(NCP_PORT_NO, r, TRUE));
}

}  // namespace
}  // namespace srtest

}  // namespace QMX_UNITY_ID
