// The CP58 resource panel listener against a panel played on a pty: the message
// grammar into crosspoints (the cases as a table), the link's time-out, and the
// set-up and removal rules.
#include <termios.h>

#include <atomic>

#include "comm/serial/serial_test_util.h"
#include "drivers/inhouse/inhouse_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::inhtest;

namespace inhtest {
namespace {

constexpr LPORT CP_PORT = 7;

class Kmcp58Test : public InhouseTest {
 protected:
  MEMIDX serve() {
    std::vector<std::pair<int, int>> outputs;
    for (int l = 1; l <= 8; ++l) outputs.push_back({12, l});
    for (int l = 1; l <= 2; ++l) outputs.push_back({7, l});
    outputs.push_back({99, 1});
    const MEMIDX r = router_with("CP", outputs);
    add_output(r, "1234[1]");
    add_output(r, "12345[1]");
    EXPECT_TRUE(kmcp58_setup(CP_PORT, 0, 0, "38400/8/n/1", RM_KMCP58, r, TRUE));
    return r;
  }
  KMCP58_PORT& port() { return *kmcp58_port_of(CP_PORT); }
  // A message for output 099[1] and a wait for it: every byte before it was handled.
  bool marker(MEMIDX r, int n) {
    const std::string field = "M" + std::to_string(n);
    if (!peer(CP_PORT).send("%99D" + field + "%Z")) return false;
    return wait_until([&] { return selected(r, "099[1]") == field + "[1]"; });
  }
};

struct PanelCase {
  const char* name;
  std::string stream;
  std::vector<std::pair<const char*, const char*>> expect;  // output, input ("" unchanged)
};

TEST_F(Kmcp58Test, MessagesAsATable) {
  const PanelCase cases[] = {
      {"two fields", "%12DCAM 1  %SVTR2%Z",
       {{"012[1]", "CAM 1[1]"}, {"012[2]", "VTR2[2]"}, {"012[3]", "[3]"}, {"012[8]", "[8]"}}},
      {"leading blanks", "%7D  X%Z", {{"007[1]", "X[1]"}, {"007[2]", "[2]"}}},
      {"percent in a field", "%7DA%%B%Z", {{"007[1]", "A[1]"}, {"007[2]", "%B[2]"}}},
      {"inner blanks kept", "noise%7DA B  %Z", {{"007[1]", "A B[1]"}}},
      {"destination 1234", "%1234DQ%Z", {{"1234[1]", "Q[1]"}}},
      // A destination stops at 5 digits.
      {"destination of 7 digits", "%1234567DR%Z", {{"12345[1]", "R[1]"}}},
      // A field keeps 16 characters, so its level still fits the input name.
      {"a 20-character field", "%7DABCDEFGHIJKLMNOPQRST%Z", {{"007[1]", "ABCDEFGHIJKLMNOP[1]"}}},
      // Without "D" the message names no output: dropped.
      {"no D", "%CNOPE%Z", {{"007[1]", ""}, {"012[1]", ""}}},
      // A slot starts empty: the second message's level 2 is not the first one's.
      {"slot cleared", "%7DA%SB%Z%7DC%Z", {{"007[1]", "C[1]"}, {"007[2]", "[2]"}}},
  };
  const MEMIDX r = serve();
  int n = 0;
  for (const PanelCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Known inputs first.
    ASSERT_TRUE(peer(CP_PORT).send("%7DOLD%SOLD%Z%12DOLD%Z"));
    ASSERT_TRUE(wait_until([&] { return selected(r, "012[1]") == "OLD[1]"; }));
    ASSERT_TRUE(peer(CP_PORT).send(c.stream));
    ASSERT_TRUE(marker(r, ++n));
    for (const auto& [output, input] : c.expect) {
      std::string want = input;
      if (want.empty()) want = std::string("OLD") + (output[4] == '2' ? "[2]" : "[1]");
      EXPECT_EQ(selected(r, output), want) << output;
    }
  }
  EXPECT_NE(kmcp58_event[KMCP58E_NO_DEST], 0);
  EXPECT_EQ(peer(CP_PORT).received(), "") << "the panel is never sent to";
}

TEST_F(Kmcp58Test, TheLinkHoldsFifteenSecondsAfterAMessage) {
  const MEMIDX r = serve();
  const WORD led = port().comled_handle;
  ASSERT_LT(led, COMLED_HANDLES);
  EXPECT_EQ(comled_ctrl[led].model, RM_KMCP58);
  EXPECT_LE(comled_ctrl[led].timer, 4000);
  ASSERT_TRUE(marker(r, 1));
  ASSERT_TRUE(wait_until([&] { return comled_ctrl[led].timer > 4000; }));
  EXPECT_LE(comled_ctrl[led].timer, 15000);
  // 14 s on the LED monitor's clock: still online; 1.5 s more: offline.
  comled_cycle(14000);
  EXPECT_GT(comled_ctrl[led].timer, 0);
  comled_cycle(1500);
  EXPECT_EQ(comled_ctrl[led].timer, 0);
  // A message for outputs the router lacks changes nothing and still keeps the link.
  comled_ctrl[led].timer = 1;
  ASSERT_TRUE(peer(CP_PORT).send("%55DX%Z"));
  ASSERT_TRUE(wait_until([&] { return comled_ctrl[led].timer > 4000; }));
}

TEST_F(Kmcp58Test, SetUpRemovalAndTheirLimits) {
  serialtest::record_applied_settings();
  const MEMIDX r = serve();
  const termios t = serialtest::applied_settings(CP_PORT);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
  EXPECT_TRUE(t.c_cflag & PARENB);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(kmcp58_setup(CP_PORT, 0, 0, "", RM_KMCP58, r, FALSE));
  EXPECT_LT(port().task_no, KMCP58_TASK_NONE);
  EXPECT_TRUE(kmcp58_remove(CP_PORT, r, TRUE));
  EXPECT_EQ(kmcp58_port_of(CP_PORT), nullptr);
  EXPECT_FALSE(kmcp58_setup(13, 0, 0, "", RM_KMCP58, r, TRUE));
  // Four panels; a fifth is refused before its port is opened.
  for (LPORT lport : {LPORT{4}, LPORT{5}, LPORT{6}, LPORT{7}}) EXPECT_TRUE(kmcp58_setup(lport, 0, 0, "", RM_KMCP58, r, TRUE));
  EXPECT_FALSE(kmcp58_setup(8, 0, 0, "", RM_KMCP58, r, TRUE));
  EXPECT_EQ(kmcp58_port_of(8), nullptr);
  // A byte on a port without a panel reaches no record.
  kmcp58_interrupt(9, 1, nullptr);
}

TEST_F(Kmcp58Test, AFailedInstallReturnsFalseAndGivesEverythingBack) {
  make_unopenable(CP_PORT);
  const MEMIDX r = make_router("CP");
  EXPECT_FALSE(kmcp58_setup(CP_PORT, 0, 0, "", RM_KMCP58, r, TRUE));
  EXPECT_EQ(kmcp58_port_of(CP_PORT), nullptr);
  for (WORD h = 0; h < COMLED_HANDLES; ++h) EXPECT_NE(comled_ctrl[h].model, RM_KMCP58) << h;
  for (LPORT lport : {LPORT{4}, LPORT{5}, LPORT{6}, LPORT{8}}) EXPECT_TRUE(kmcp58_setup(lport, 0, 0, "", RM_KMCP58, r, TRUE));
}

// The port serves the panel its set-up took it for: the removal of a second panel bound
// to it (refused at set-up) ends no task, gives back no LED or record and uninstalls no
// line, and the served panel's messages still come through.
TEST_F(Kmcp58Test, ASecondPanelsRemovalLeavesTheServedPanelsTaskAndLine) {
  const MEMIDX r = serve();
  ASSERT_TRUE(marker(r, 1));
  KMCP58_PORT* served = kmcp58_port_of(CP_PORT);
  ASSERT_NE(served, nullptr);
  const TASKHDL task = served->task_no;
  const WORD led = served->comled_handle;
  ASSERT_LT(task, KMCP58_TASK_NONE);
  ASSERT_LT(led, COMLED_HANDLES);
  const MEMIDX second = make_router("CP2");
  EXPECT_TRUE(kmcp58_setup(CP_PORT, 0, 0, "", RM_KMCP58, second, FALSE));
  EXPECT_TRUE(kmcp58_remove(CP_PORT, second, FALSE));
  EXPECT_EQ(kmcp58_port_of(CP_PORT), served);
  EXPECT_EQ(served->task_no, task);
  EXPECT_EQ(served->comled_handle, led);
  EXPECT_EQ(served->router_index, r);
  EXPECT_EQ(comled_ctrl[led].model, RM_KMCP58);
  EXPECT_TRUE(AsyncInstalled(CP_PORT));
  EXPECT_TRUE(marker(r, 2));
  // The served panel's removal gives everything up.
  EXPECT_TRUE(kmcp58_remove(CP_PORT, r, TRUE));
  EXPECT_EQ(kmcp58_port_of(CP_PORT), nullptr);
  EXPECT_FALSE(AsyncInstalled(CP_PORT));
}

// A line another driver installed stays that driver's: a panel bound there is not
// served, and its removal leaves the line, whose handler still gets the bytes.
std::atomic<int> other_driver_events{0};
void other_driver_handler(WORD, WORD, void*) { ++other_driver_events; }

TEST_F(Kmcp58Test, APanelOnALineAnotherDriverHoldsIsNotServedAndItsRemovalLeavesTheLine) {
  ASSERT_TRUE(AsyncInstall(CP_PORT, PS_STD, "9600/8/n/1", other_driver_handler, nullptr));
  const MEMIDX r = make_router("CP");
  EXPECT_TRUE(kmcp58_setup(CP_PORT, 0, 0, "", RM_KMCP58, r, FALSE));
  EXPECT_EQ(kmcp58_port_of(CP_PORT), nullptr);
  EXPECT_TRUE(kmcp58_remove(CP_PORT, r, TRUE));
  EXPECT_TRUE(AsyncInstalled(CP_PORT));
  other_driver_events = 0;
  ASSERT_TRUE(peer(CP_PORT).send("x"));
  EXPECT_TRUE(wait_until([] { return other_driver_events.load() > 0; }));
  AsyncUninstall(CP_PORT);
}

}  // namespace
}  // namespace inhtest

}  // namespace QMX_UNITY_ID
