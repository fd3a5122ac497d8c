// The W6 router driver against a 73 Series line played on a pty: frames into
// crosspoints, poll replies and take frames, the poll number, the format choice, and
// the set-up and removal rules.
#include <termios.h>

#include "comm/serial/serial_test_util.h"
#include "drivers/inhouse/inhouse_test_util.h"
#include "router/routeroc.h"
#include "support/debug_capture.h"
#include "tally/variable.h"

namespace QMX_UNITY_ID {
using namespace ::inhtest;

namespace inhtest {
namespace {

constexpr LPORT W6_PORT = 6;

class Kmw6aTest : public InhouseTest {
 protected:
  MEMIDX serve(const char* format = "9600/8/even/1") {
    const MEMIDX r =
        router_with("W6", {{5, 1}, {5, 2}, {5, 3}, {5, 4}, {12, 1}, {12, 3}, {300, 1}});
    EXPECT_TRUE(kmw6a_setup(W6_PORT, 0, 0, format, RM_KMW6, r, TRUE));
    kmw6a_paramset_fnc(W6_PORT, "KMW6:pollno=05");
    return r;
  }
  KMW6_PORT& port() { return *kmw6a_port(W6_PORT); }
  qmxtest::FakePeer& line() { return peer(W6_PORT); }
  // A status frame for output 012 level 1 and a wait for it: every byte before it has
  // been handled.
  bool marker(MEMIDX r, int input) {
    if (!line().send(bytes({0xC9, 12, input, 0, 0, 0, 0, 0xFE}))) return false;
    return wait_until([&] { return selected(r, "012[1]") == name_of(input, 1); });
  }
  static std::string variable(const char* name) {
    char text[128] = "";
    get_variable(0, 2, name, text, sizeof text);
    return text;
  }
};

struct FrameCase {
  const char* name;
  std::vector<int> frame;
  std::vector<const char*> inputs;  // of 005[1]-005[4]; "" unchanged (001)
};

TEST_F(Kmw6aTest, FramesAsATable) {
  const FrameCase cases[] = {
      {"status", {0xC9, 0x05, 0x0C, 0x0C, 0x0D, 0x0E, 0x00, 0xFE}, {"012[1]", "012[2]", "013[3]", "014[4]"}},
      {"take report, monitor off", {0xD0, 0x19, 0x01, 0x02, 0x03, 0x04, 0x00, 0xFE}, {"", "", "", ""}},
      {"noise byte 0x41", {0x41}, {"", "", "", ""}},
      // A poll byte and a 0xFE inside a frame are frame data.
      {"poll byte inside", {0xC9, 0x05, 0xA5, 0xFE, 0x02, 0x03, 0x00, 0xFE}, {"165[1]", "254[2]", "002[3]", "003[4]"}},
      {"no end byte", {0xC9, 0x05, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00}, {"", "", "", ""}},
      {"take of another controller", {0xC1, 0x05, 0x02, 0x02, 0x02, 0x02, 0xFE}, {"", "", "", ""}},
  };
  const MEMIDX r = serve();
  int input = 20;
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (WORD l = 0; l < 4; ++l) kmw6a_status_update(&port(), 5, 1, l);
    ASSERT_TRUE(wait_until([&] { return selected(r, "005[4]") == "001[4]"; }));
    ASSERT_TRUE(line().send(bytes(c.frame)));
    ASSERT_TRUE(marker(r, ++input));
    for (int l = 1; l <= 4; ++l) {
      const std::string want = c.inputs[l - 1][0] ? c.inputs[l - 1] : name_of(1, l);
      EXPECT_EQ(selected(r, name_of(5, l)), want) << l;
    }
  }
  // The poll byte inside the frame got no answer.
  EXPECT_EQ(line().received(), "");
}

TEST_F(Kmw6aTest, TakeReportsApplyWithTheMonitorOn) {
  set_variable(WORD_NONE, 2, "_SYSVAR_KMW6X32", "1");
  const MEMIDX r = serve();
  EXPECT_TRUE(kmw6a_take_monitor.load());
  ASSERT_TRUE(line().send(bytes({0xD0, 0x19, 0x01, 0x02, 0x03, 0x04, 0x00, 0xFE})));
  ASSERT_TRUE(wait_until([&] { return selected(r, "005[4]") == "004[4]"; }));
  EXPECT_EQ(selected(r, "005[1]"), "001[1]");
  set_variable(WORD_NONE, 2, "_SYSVAR_KMW6X32", "");
}

TEST_F(Kmw6aTest, PollsAnswerWithOneTakeEach) {
  const MEMIDX r = serve();
  ASSERT_TRUE(line().send("\xA5"));
  ASSERT_TRUE(line().wait_for("\xFE"));
  const MEMIDX o = get_router_output_index(r, "012[3]", 1);
  MEMIDX in7 = add_input(r, "007[3]");
  MEMIDX in9 = add_input(r, "009[1]");
  kmw6a_take_event(CTE_START, W6_PORT, r, o, 1, &in7);
  kmw6a_take_event(CTE_RETRY, W6_PORT, r, o, 1, &in9);
  const std::string first = bytes({0xC1, 0x0C, 0x07, 0x07, 0x07, 0x07, 0xFE});
  const std::string second = bytes({0xC1, 0x0C, 0x09, 0x09, 0x09, 0x09, 0xFE});
  ASSERT_TRUE(line().send("\xA6"));  // another controller's poll
  ASSERT_TRUE(line().send("\xA5"));
  ASSERT_TRUE(line().wait_for(first));
  ASSERT_TRUE(line().send("\xA5"));
  ASSERT_TRUE(line().wait_for(second));
  ASSERT_TRUE(line().send("\xA5"));
  ASSERT_TRUE(line().wait_for("\xFE", 5000, 4));
  EXPECT_EQ(line().received(), "\xFE" + first + second + "\xFE");
  // An output numbered above 255 cannot go in a byte: refused.
  const std::string out = qmxtest::captured_stdout(
      [&] { kmw6a_take_event(CTE_START, W6_PORT, r, get_router_output_index(r, "300[1]", 1), 1, &in9); });
  EXPECT_NE(out.find("W6 take above 255 refused"), std::string::npos) << out;
  EXPECT_EQ(port()._tx_put.load(), port()._tx_get.load());
}

TEST_F(Kmw6aTest, PollNumberTexts) {
  serve();
  struct Case {
    const char* text;
    WORD poll;
    const char* shown;
  };
  const Case cases[] = {
      {"KMW6:pollno=05", 0xA5, "a5"},
      {"kmw6:POLLNO=a7", 0xA7, "a7"},
      {"KMW6:pollno=40", 0xA7, "<Invalid & Ignored>"},
      {"KMW6-pollno=1f", 0xBF, "bf"},
      {"KMW6:speed=05", 0xBF, "bf"},
      {"KMW6", 0xBF, "bf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    kmw6a_paramset_fnc(W6_PORT, c.text);
    EXPECT_EQ(port().poll_no.load(), c.poll);
    EXPECT_EQ(variable("_READVAR_KMW6POLL"), c.shown);
  }
  // The stored parameter text is read by the task until a number is set.
  port().poll_no = 0;
  comm_variable_hdlr(SV_COMM_PARAMETER, "6,KMW6:pollno=03");
  ASSERT_TRUE(wait_until([&] { return port().poll_no.load() == 0xA3; }));
}

TEST_F(Kmw6aTest, FormatChoice) {
  struct Case {
    const char* configured;
    const char* port_format;
    const char* chosen;
  };
  const Case cases[] = {
      {"9600/8/even/1", "", "9600/8/e/1"},
      {"9600/8/even", "", "9600/8/e/1"},
      {"9600/8/e/1", "", "19200/8/e/1"},
      {"", "", "19200/8/e/1"},
      {"9600/8/even/1", "4800/8/n/1", "4800/8/n/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    snprintf(logical_port_format[W6_PORT], sizeof logical_port_format[W6_PORT], "%s", c.port_format);
    EXPECT_STREQ(kmw6a_format(W6_PORT, c.configured), c.chosen);
  }
  EXPECT_EQ(variable("_READVAR_COMM6_FORMAT"), "4800/8/n/1");
  logical_port_format[W6_PORT][0] = '\0';
  serialtest::record_applied_settings();
  serve("9600/8/even/1");
  termios t = serialtest::applied_settings(W6_PORT);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_TRUE(t.c_cflag & PARENB);
  EXPECT_FALSE(t.c_cflag & CSTOPB);
}

TEST_F(Kmw6aTest, AFullReceiveRingDropsOnlyTheNewFrame) {
  KMW6_PORT bare;
  for (int f = 0; f < 8; ++f)
    for (int b : {0xC9, f, 1, 2, 3, 4, 0, 0xFE}) kmw6a_receive(bare, static_cast<BYTE>(b));
  EXPECT_EQ(bare._rx_put2.load(), 7);
  EXPECT_EQ(bare._rx_get.load(), 0);
  EXPECT_NE(kmw6a_event[KMW6E_RX_FULL], 0);
  for (int s = 1; s <= 7; ++s) EXPECT_EQ(bare.rx_buf[s].buffer[1], s - 1) << s;
  // Once the task took one, the next frame has room again.
  bare._rx_get = 1;
  for (int b : {0xC9, 9, 1, 2, 3, 4, 0, 0xFE}) kmw6a_receive(bare, static_cast<BYTE>(b));
  EXPECT_EQ(bare._rx_put2.load(), 0);
  EXPECT_EQ(bare.rx_buf[0].buffer[1], 9);
}

TEST_F(Kmw6aTest, ARefusedSecondRouterTakesNothingFromTheFirst) {
  const MEMIDX r = serve();
  const WORD led = port().comled_handle;
  const WORD list = port().oplist_handle;
  const WORD ctrl = port().ctrl_oplist_handle;
  ASSERT_LT(led, COMLED_HANDLES);
  EXPECT_EQ(inh_calls(), std::vector<std::string>({"reg KMW6"}));
  const MEMIDX second = make_router("W6B");
  EXPECT_TRUE(kmw6a_setup(W6_PORT, 0, 0, "", RM_KMW6, second, FALSE));
  EXPECT_TRUE(kmw6a_remove(W6_PORT, second, FALSE));
  EXPECT_EQ(port().comled_handle, led);
  EXPECT_EQ(comled_ctrl[led].model, RM_KMW6);
  EXPECT_EQ(port().oplist_handle, list);
  EXPECT_EQ(port().ctrl_oplist_handle, ctrl);
  EXPECT_EQ(inh_calls(), std::vector<std::string>({"reg KMW6"}));
  EXPECT_TRUE(kmw6a_remove(W6_PORT, r, TRUE));
  EXPECT_EQ(inh_calls(), std::vector<std::string>({"reg KMW6", "unreg 0"}));
  EXPECT_NE(comled_ctrl[led].model, RM_KMW6);
  EXPECT_EQ(kmw6a_port(W6_PORT), nullptr);
}

// The port serves the router that set it up: that router's removal gives the port up
// (task, line, LED link, watchdog user, record) also while the port's binding still
// holds another device, a refused router of this or another model; the refused
// router's removal then finds nothing, and the next set-up takes the record back.
TEST_F(Kmw6aTest, TheServedRoutersRemovalGivesThePortUpWhileAnotherDeviceIsStillBound) {
  struct Case {
    const char* name;
    bool other_bound;  // a refused router stays bound: the removal is not the last
  };
  const Case cases[] = {{"the port's last device", false}, {"a refused router still bound", true}};
  int made = 0;
  auto served = [&] {
    const MEMIDX r = make_router(("W6" + std::to_string(++made)).c_str());
    EXPECT_TRUE(kmw6a_setup(W6_PORT, 0, 0, "", RM_KMW6, r, TRUE));
    return r;
  };
  WORD first_record = KMW6_NONE;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MEMIDX r = served();
    const WORD index = kmw6a_port_by_logical_port[W6_PORT];
    if (first_record == KMW6_NONE) first_record = index;
    EXPECT_EQ(index, first_record);
    KMW6_PORT& record = port();
    const WORD led = record.comled_handle;
    ASSERT_LT(led, COMLED_HANDLES);
    ASSERT_LT(record.main_task_no, KMW6_TASK_NONE);
    ASSERT_TRUE(AsyncInstalled(W6_PORT));
    const MEMIDX other = make_router(("W6R" + std::to_string(made)).c_str());
    if (c.other_bound) EXPECT_TRUE(kmw6a_setup(W6_PORT, 0, 0, "", RM_KMW6, other, FALSE));
    const size_t calls = inh_calls().size();
    EXPECT_TRUE(kmw6a_remove(W6_PORT, r, c.other_bound ? FALSE : TRUE));
    EXPECT_EQ(kmw6a_port(W6_PORT), nullptr);
    EXPECT_EQ(record.main_task_no, KMW6_TASK_NONE);
    EXPECT_FALSE(AsyncInstalled(W6_PORT));
    EXPECT_NE(comled_ctrl[led].model, RM_KMW6);
    ASSERT_EQ(inh_calls().size(), calls + 1);
    EXPECT_EQ(inh_calls().back().rfind("unreg ", 0), 0u);
    if (c.other_bound) {
      EXPECT_TRUE(kmw6a_remove(W6_PORT, other, TRUE));
      EXPECT_EQ(inh_calls().size(), calls + 1);
    }
  }
  // Served again: the one record, a task and the line.
  served();
  EXPECT_EQ(kmw6a_port_by_logical_port[W6_PORT], first_record);
  EXPECT_LT(port().main_task_no, KMW6_TASK_NONE);
  EXPECT_TRUE(AsyncInstalled(W6_PORT));
}

TEST_F(Kmw6aTest, ARefusedListUserUnwindsTheSetUp) {
  const MEMIDX r = router_with("W6", {{5, 1}});
  std::vector<WORD> users;
  for (int i = 0; i < 8; ++i) users.push_back(router_output_list_register(r));
  EXPECT_FALSE(kmw6a_setup(W6_PORT, 0, 0, "", RM_KMW6, r, TRUE));
  EXPECT_EQ(kmw6a_port(W6_PORT), nullptr);
  // The controlled-output list user went back: all 8 are free.
  std::vector<WORD> ctrl;
  for (int i = 0; i < 8; ++i) {
    ctrl.push_back(router_ctrl_output_list_register(r));
    EXPECT_LT(ctrl.back(), 8) << i;
  }
  for (WORD u : ctrl) router_ctrl_output_list_unregister(u, r);
  for (WORD u : users) router_output_list_unregister(u, r);
  // The record went back too: the port sets up now.
  EXPECT_TRUE(kmw6a_setup(W6_PORT, 0, 0, "", RM_KMW6, r, TRUE));
}

TEST_F(Kmw6aTest, AFailedInstallReturnsFalseAndGivesEverythingBack) {
  make_unopenable(W6_PORT);
  const MEMIDX r = make_router("W6");
  EXPECT_FALSE(kmw6a_setup(W6_PORT, 0, 0, "", RM_KMW6, r, TRUE));
  EXPECT_EQ(kmw6a_port(W6_PORT), nullptr);
  EXPECT_EQ(inh_calls(), std::vector<std::string>({"reg KMW6", "unreg 0"}));
  for (WORD h = 0; h < COMLED_HANDLES; ++h) EXPECT_NE(comled_ctrl[h].model, RM_KMW6) << h;
  std::vector<WORD> users;
  for (int i = 0; i < 8; ++i) {
    users.push_back(router_output_list_register(r));
    EXPECT_LT(users.back(), 8) << i;
  }
  for (WORD u : users) router_output_list_unregister(u, r);
}

}  // namespace
}  // namespace inhtest

}  // namespace QMX_UNITY_ID
