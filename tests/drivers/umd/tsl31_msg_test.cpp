// The TSL 3.1 serial display driver on pty pairs: line settings, the start-up wait,
// frames of result texts, change posts and passes, new displays, direct text,
// evaluation requests, set-up refusals and the driver's limits.
#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tsl31_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace umdtest;
using Clock = std::chrono::steady_clock;

void post(SDVIDX index) { tsl_msg_change_post(index); }

// The port sends a display's current text once its start-up wait is over. The test reads the line
// twice: 100 ms inside the wait must give nothing, then the whole 18-byte frame must come.
TEST_F(TslTest, LineSettingsAndNothingBeforeTheStartupWaitEnds) {
  serialtest::record_applied_settings();
  // Taken before the set-up, so the measured time includes the whole wait. The check below asks
  // for 190 ms, leaving 10 ms of tolerance on the nominal 200 ms.
  const auto start = Clock::now();
  add_display(3, 5, "AC(3)CAM 1");
  // The start-up wait lasts 200 ms after the last setup: nothing before it ends.
  EXPECT_EQ(pty().receive(3, 1, 100), "");
  // AC(3) is a control code, not text: it leaves the shown string and goes into the low bits of
  // the control byte, 0x30 + 3 = 0x33.
  EXPECT_EQ(pty().receive(3, 18), tsl_frame(5, 0x33, "CAM 1"));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(190));
  const termios t = serialtest::slave_settings(3);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  // A Linux pty clears PARENB and forces CS8 on its own settings, so parity can't be read back
  // from the slave. It is checked in the settings recorded as they were applied, which is why
  // recording starts before the port is opened. PARENB without PARODD means even parity, the "e"
  // of the format.
  const termios applied = serialtest::applied_settings(3);
  EXPECT_EQ(applied.c_cflag & (PARENB | PARODD), static_cast<tcflag_t>(PARENB));
  EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(applied.c_cflag & CSTOPB);
  EXPECT_STREQ(port(3).port_format, "38400/8/e/1");
}

// One result text as the evaluation would store it, and the complete 18-byte frame it must
// produce.
struct WireCase {
  std::string result;
  std::string expected;
};

// Each round waits for its frame before the next text is set. Without that, two posts could merge
// into one pass and a case would be skipped. The first, empty frame is read beforehand so that it
// can't be taken for the first case's answer.
TEST_F(TslTest, FramesOfChangedResults) {
  const SDVIDX display = add_display(4, 5, "");
  ASSERT_EQ(pty().receive(4, 18), tsl_frame(5, 0x30, ""));
  // 17 is 16 + 1 and leaves tally 1; of two AC codes the last one counts, giving 2 and not the
  // combination 3. Lower case or a blank inside the brackets makes a code plain text, which is cut
  // after 16 characters: "ac(1)" 5, "AC( 1)" 6 and "LIN(2" 5. AF and AJ are taken out without
  // touching the tally bits. The byte 0xC9 goes out as a blank; its literal is split because the
  // hex escape would otherwise take in the B.
  const std::vector<WireCase> cases = {
      {"AC(3)CAM 1", tsl_frame(5, 0x33, "CAM 1")},
      {"AC(17)X", tsl_frame(5, 0x31, "X")},
      {"AC(1)AC(2)X", tsl_frame(5, 0x32, "X")},
      {"ac(1)AC( 1)LIN(2)", tsl_frame(5, 0x30, "ac(1)AC( 1)LIN(2")},
      {"AF(1)AJ(2)AB", tsl_frame(5, 0x30, "AB")},
      {"ABCDEFGHIJKLMNOPQRST", tsl_frame(5, 0x30, "ABCDEFGHIJKLMNOP")},
      {"", tsl_frame(5, 0x30, "")},
      {"A\xC9" "B", tsl_frame(5, 0x30, "A B")},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.result);
    set_text(display, c.result);
    post(display);
    EXPECT_EQ(pty().receive(4, 18), c.expected);
  }
  EXPECT_EQ(pty().drain(4, 60), "");
}

// The display with id 127 is set up first and also posted first. A frame for it would therefore
// arrive ahead of the one for id 9 and fail the comparison, in the first pass as well as in the
// change pass.
TEST_F(TslTest, DisplayAboveId126GetsNoFrame) {
  const SDVIDX high = add_display(6, 127, "CAM");
  const SDVIDX low = add_display(6, 9, "LOW");
  EXPECT_EQ(pty().receive(6, 18), tsl_frame(9, 0x30, "LOW"));
  post(high);
  set_text(low, "LOW2");
  post(low);
  EXPECT_EQ(pty().receive(6, 18), tsl_frame(9, 0x30, "LOW2"));
  EXPECT_EQ(pty().drain(6, 60), "");
}

TEST_F(TslTest, ChangesPostedBeforeThePassGiveOneFrameWithTheLatestText) {
  const SDVIDX display = add_display(4, 5, "START");
  ASSERT_EQ(pty().receive(4, 18), tsl_frame(5, 0x30, "START"));
  // The pass that sent START may still be finishing when its frame has been read. Waiting until
  // the driver is idle makes sure that the posts below are met by a new pass.
  ASSERT_TRUE(wait_until([] { return !tsl_msg_busy(); }));
  lockw_logical_port(RM_TSLHDLR, 4);  // holds the port task before its changed section
  for (int i = 1; i <= 5; ++i) {
    set_text(display, "T" + std::to_string(i));
    post(display);
  }
  EXPECT_TRUE(tsl_msg_busy());
  unlockw_logical_port(RM_TSLHDLR, 4);
  // A post carries no text; the pass reads the display's text when it builds the frame. Five posts
  // made while the task is held therefore end in a single frame with T5.
  EXPECT_EQ(pty().receive(4, 18), tsl_frame(5, 0x30, "T5"));
  EXPECT_EQ(pty().drain(4, 80), "");
  EXPECT_TRUE(wait_until([] { return !tsl_msg_busy(); }));
}

TEST_F(TslTest, DisplaysChangedTogetherGoOutInOnePass) {
  std::vector<SDVIDX> displays;
  for (WORD id = 1; id <= 3; ++id) displays.push_back(add_display(5, id, "N" + std::to_string(id)));
  // The first texts are read off the line, 3 frames of 18 bytes, before the timing is changed.
  ASSERT_EQ(pty().receive(5, 54).size(), 54u);
  rdu_msg_times.idle_pend = 5000;  // passes only when woken
  // Holding the port keeps the task from sending the first change before the other two are posted,
  // which would split them over several passes.
  lockw_logical_port(RM_TSLHDLR, 5);
  for (SDVIDX d : displays) {
    set_text(d, "CHG");
    post(d);
  }
  unlockw_logical_port(RM_TSLHDLR, 5);
  const std::string out = pty().receive(5, 54);
  ASSERT_EQ(out.size(), 54u);
  for (WORD id = 1; id <= 3; ++id) EXPECT_EQ(out.substr((id - 1u) * 18u, 18), tsl_frame(id, 0x30, "CHG"));
  std::lock_guard<std::mutex> hold(g_log.m);
  // The first texts sent above add nothing to this log: 3 displays times 2 events is the change
  // pass alone. Even entries are starts and odd ones transmits.
  ASSERT_EQ(g_log.usl_events.size(), 6u);  // a start and a transmit event per display
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(g_log.usl_events[i].first, i % 2 ? RDU_USE_TXD : RDU_USE_START);
    EXPECT_EQ(g_log.usl_pass[i], g_log.usl_pass[0]) << "one pass sends them all";
  }
}

// Regression: when continuous change traffic closed the change window, the pass that
// reopened it left the waiting change for an idle pend.
TEST_F(TslTest, ChangesKeepFlowingWhenTheChangeWindowCloses) {
  const SDVIDX display = add_display(4, 5, "START");
  ASSERT_EQ(pty().receive(4, 18), tsl_frame(5, 0x30, "START"));
  // The loop runs for 400 ms, so a window of 60 ms has to close and reopen several times during
  // it. A change left for the 5000 ms idle pend would miss the 2000 ms receive limit and stop the
  // test.
  rdu_msg_times.change_window = 60;
  rdu_msg_times.idle_pend = 5000;
  const auto start = Clock::now();
  int sent = 0;
  while (Clock::now() - start < std::chrono::milliseconds(400)) {
    const std::string text = "C" + std::to_string(++sent);
    set_text(display, text);
    post(display);
    // Far within the idle pend: no change waits for it.
    ASSERT_EQ(pty().receive(4, 18, 2000), tsl_frame(5, 0x30, text)) << sent;
  }
  EXPECT_GT(sent, 5);
}

// Frames must come in set-up order, and the times logged with the status report requests show the
// pacing. The check accepts 15 ms for a pend of 20 ms to allow for timer tolerance.
TEST_F(TslTest, NewDisplaysGoOutOnePerPass) {
  rdu_msg_times.new_pace = 20;
  for (WORD id = 1; id <= 4; ++id) add_display(7, id, "NEW" + std::to_string(id));
  ASSERT_EQ(pty().receive(7, 72), tsl_frame(1, 0x30, "NEW1") + tsl_frame(2, 0x30, "NEW2") +
                                      tsl_frame(3, 0x30, "NEW3") + tsl_frame(4, 0x30, "NEW4"));
  std::lock_guard<std::mutex> hold(g_log.m);
  ASSERT_EQ(g_log.sdr_updates.size(), 4u);  // each new display's status report is asked for
  // Seen on the port task: each new display after a pend of 20 ms.
  for (size_t i = 1; i < g_log.sdr_times.size(); ++i)
    EXPECT_GE(g_log.sdr_times[i] - g_log.sdr_times[i - 1], std::chrono::milliseconds(15)) << i;
}

// A direct text takes over the port for its display until an empty text ends it. Changes of the
// port's other displays are kept meanwhile, not lost, and go out when the transfer ends.
TEST_F(TslTest, DirectTextTransferAndTheDisplaysHeldBack) {
  const SDVIDX a = add_display(8, 1, "AAA");
  const SDVIDX b = add_display(8, 2, "BBB");
  ASSERT_EQ(pty().receive(8, 36).size(), 36u);
  EXPECT_TRUE(tsl_direct_text_setup(a, 8, "HELLO"));
  // The transfer's first character is dropped; tally bits 0.
  EXPECT_EQ(pty().receive(8, 18), tsl_frame(1, 0x30, "ELLO"));
  // While the transfer lasts, B's change waits on the changed list.
  set_text(b, "AC(1)BNEW");
  post(b);
  EXPECT_EQ(pty().drain(8, 80), "");
  // An empty text ends the transfer: A keeps ELLO, B goes out right after.
  EXPECT_TRUE(tsl_direct_text_setup(a, 8, ""));
  // B's frame comes without another post, and with tally 1 from its AC(1). The empty text itself
  // writes no frame for A.
  EXPECT_EQ(pty().receive(8, 18), tsl_frame(2, 0x31, "BNEW"));
  EXPECT_EQ(pty().drain(8, 80), "");
  EXPECT_EQ(port(8).rdu_direct_text.device, SDVIDX_NULL);
  // Afterwards A's own text is sent again on its next change.
  post(a);
  EXPECT_EQ(pty().receive(8, 18), tsl_frame(1, 0x30, "AAA"));
}

TEST_F(TslTest, DirectTextIsBoundedAndAppended) {
  const SDVIDX a = add_display(9, 3, "X");
  ASSERT_EQ(pty().receive(9, 18).size(), 18u);
  // With the task held, neither call's text can be taken for sending before the second is
  // appended, so both are seen in the buffer together.
  lockw_logical_port(RM_TSLHDLR, 9);
  EXPECT_TRUE(tsl_direct_text_setup(a, 9, "*ABC"));
  EXPECT_TRUE(tsl_direct_text_setup(a, 9, std::string(80, 'Z').c_str()));
  // The buffer holds 49 characters: 4 from the first call leave room for 45 of the 80 Zs, and the
  // rest is dropped while the call still returns TRUE. The frame then loses the leading "*" and
  // shows ABC and 13 Zs, 16 in all.
  EXPECT_EQ(port(9).rdu_direct_text.put, 49);
  EXPECT_EQ(std::string(port(9).rdu_direct_text.text), "*ABC" + std::string(45, 'Z'));
  unlockw_logical_port(RM_TSLHDLR, 9);
  EXPECT_EQ(pty().receive(9, 18), tsl_frame(3, 0x30, "ABC" + std::string(13, 'Z')));
  EXPECT_FALSE(tsl_direct_text_setup(a, 13, "OUT"));
}

// "***SSN1" and "***SSN0" are commands, not texts. Either may be given through one display but
// acts on the whole port: here A's call sets the flag on both, and B's call clears it on A.
TEST_F(TslTest, SsnSetsFlag32AndResendsEveryDisplay) {
  const SDVIDX a = add_display(10, 1, "ONE");
  const SDVIDX b = add_display(10, 2, "TWO");
  ASSERT_EQ(pty().receive(10, 36).size(), 36u);
  EXPECT_TRUE(tsl_direct_text_setup(a, 10, "***SSN1"));
  for (SDVIDX d : {a, b}) {
    WORD flags = 0;
    statdev_get_info(d, SDINFO_FLAGS, &flags);
    EXPECT_TRUE(flags & SDFLAG_DIRECT_TEXT);
  }
  // The two frames are looked for anywhere in the 36 bytes, so the order of the resend is left
  // open.
  const std::string out = pty().receive(10, 36);
  EXPECT_NE(out.find(tsl_frame(1, 0x30, "ONE")), std::string::npos) << out;
  EXPECT_NE(out.find(tsl_frame(2, 0x30, "TWO")), std::string::npos) << out;
  EXPECT_EQ(port(10).rdu_direct_text.device, SDVIDX_NULL);  // no transfer begun
  EXPECT_TRUE(tsl_direct_text_setup(b, 10, "***SSN0"));
  WORD flags = 0;
  statdev_get_info(a, SDINFO_FLAGS, &flags);
  EXPECT_FALSE(flags & SDFLAG_DIRECT_TEXT);
}

TEST_F(TslTest, EvaluationRequestEvaluatesOnTheTaskAndSendsTheChange) {
  const SDVIDX display = add_display(4, 6, "OLD");
  ASSERT_EQ(pty().receive(4, 18), tsl_frame(6, 0x30, "OLD"));
  {
    // The inner block releases the log before the requests are made, since the port task needs the
    // same mutex to record its evaluation. Clearing the status report list removes the entry that
    // the new display left at its first pass.
    std::lock_guard<std::mutex> hold(g_log.m);
    g_log.next_text = {"AC(2)EVAL"};
    g_log.sdr_updates.clear();
  }
  // Other unit kinds and other drivers' types are not this driver's.
  EXPECT_TRUE(rdutsl_evaluation_request(EXP_NULL, SD_RDU_TSL, 4, display));
  EXPECT_TRUE(rdutsl_evaluation_request(EXP_STATDEV, SD_RDU_2110, 4, display));
  EXPECT_TRUE(rdutsl_evaluation_request(EXP_STATDEV, SD_RDU_TSL, 4, display));
  EXPECT_EQ(pty().receive(4, 18), tsl_frame(6, 0x32, "EVAL"));
  std::lock_guard<std::mutex> hold(g_log.m);
  // All three requests return TRUE, so the return value doesn't tell whether one was taken. The
  // single entry here does: the first two were passed over.
  EXPECT_EQ(g_log.evaluated, std::vector<SDVIDX>{display});
  EXPECT_EQ(g_log.sdr_updates, std::vector<SDVIDX>{display});
}

// Port 13 is the null port: its set-up succeeds with a warning but puts the display on no list and
// starts no task. Port 14 is out of range and is refused. A list marker of 0 in the display's
// first word shows that it is on no port.
TEST_F(TslTest, SetupRefusalsAndTheNullPort) {
  const SDVIDX d = make_display(2, 1);
  std::string out = captured([&] { EXPECT_TRUE(tsl_msg_setup(13, 0, 0, "", RM_TSLHDLR, d, TRUE)); });
  EXPECT_NE(out.find("TSL:Null comm port ignored"), std::string::npos) << out;
  EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
  out = captured([&] { EXPECT_FALSE(tsl_msg_setup(14, 0, 0, "", RM_TSLHDLR, d, TRUE)); });
  EXPECT_NE(out.find("SOFTWARE"), std::string::npos) << out;
  WORD marker = 0;
  EXPECT_EQ(statdev_info_get(d, 0, &marker), 0);
  for (const RDU_MSG_CTRL& c : tsl_state.ctrl) EXPECT_EQ(c.task_no.load(), TASK_NONE);

  // Another model on the port.
  COMCTRL* record = get_logical_port_info(RM_TSLHDLR, 2);
  ASSERT_NE(record, nullptr);
  // A foreign entry in the port's device list stands for another model using the port. It is taken
  // off again right after the call because the record is shared and outlasts this check.
  record->device_list.push_back({107, 0x1234});
  out = captured([&] { EXPECT_FALSE(tsl_msg_setup(2, 0, 0, "", RM_TSLHDLR, d, TRUE)); });
  record->device_list.pop_back();
  EXPECT_NE(out.find("TSL:Port conflict"), std::string::npos) << out;
  EXPECT_EQ(port(2).task_no.load(), TASK_NONE);
}

TEST_F(TslTest, ConfiguredFormatIsUsedAndPublished) {
  // The configured format has to be in place before the set-up, which takes it over into the
  // port's own port_format. Later changes to the configuration don't alter a port that already has
  // one.
  std::snprintf(logical_port_format[5], sizeof logical_port_format[5], "%s", "9600/8/n/1");
  serialtest::record_applied_settings();
  add_display(5, 1, "FMT");
  EXPECT_STREQ(port(5).port_format, "9600/8/n/1");
  char value[32] = {};
  get_variable(static_cast<HASH_HDL>(-1), 2, "_READVAR_COMM5_FORMAT", value, sizeof value);
  EXPECT_STREQ(value, "9600/8/n/1");
  EXPECT_EQ(pty().receive(5, 18), tsl_frame(1, 0x30, "FMT"));
  const termios t = serialtest::slave_settings(5);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));

  // A second format on the port: reported, the first kept. The setup's own format
  // argument never reaches a TSL port.
  std::snprintf(logical_port_format[5], sizeof logical_port_format[5], "%s", "19200/8/e/1");
  const SDVIDX second = make_display(5, 2, "S");
  const std::string out = captured([&] { EXPECT_TRUE(tsl_msg_setup(5, 0, 0, "4800/7/o/2", RM_TSLHDLR, second, TRUE)); });
  EXPECT_NE(out.find("TSL:RDU port format conflict: (9600/8/n/1,19200/8/e/1) on port 5 "), std::string::npos) << out;
  EXPECT_STREQ(port(5).port_format, "9600/8/n/1");
  // The table is global, so port 5's entry is emptied again. Port 6 has no entry and falls back to
  // 38400/8/e/1, although the set-up call names 4800/7/o/2.
  logical_port_format[5][0] = '\0';
  const SDVIDX third = make_display(6, 3, "S");
  EXPECT_TRUE(tsl_msg_setup(6, 0, 0, "4800/7/o/2", RM_TSLHDLR, third, TRUE));
  EXPECT_STREQ(port(6).port_format, "38400/8/e/1");
}

// The second set-up comes while the start-up wait still runs. The display's info words hold its
// marker, list position and port; a list whose start and end are both that position has one entry,
// hence one frame.
TEST_F(TslTest, SetupAgainMovesTheDisplayWithoutDuplicates) {
  const SDVIDX d = add_display(3, 4, "ONCE");
  EXPECT_TRUE(tsl_msg_setup(3, 0, 0, "", RM_TSLHDLR, d, FALSE));
  WORD marker = 0, position = 0, lport = 0;
  EXPECT_EQ(statdev_info_get(d, 0, &marker), TSL_LIST_MARKER);
  statdev_info_get(d, 1, &position);
  statdev_info_get(d, 2, &lport);
  EXPECT_EQ(lport, 3);
  EXPECT_EQ(port(3).device_list.start, position);
  EXPECT_EQ(port(3).device_list.end, position);  // listed once
  EXPECT_EQ(pty().receive(3, 18), tsl_frame(4, 0x30, "ONCE"));
  EXPECT_EQ(pty().drain(3, 60), "");
}

TEST_F(TslTest, RemoveTakesTheDisplayOffAndTheTaskExecutesTheRequest) {
  const SDVIDX d = add_display(3, 4, "GONE");
  ASSERT_EQ(pty().receive(3, 18).size(), 18u);
  EXPECT_TRUE(tsl_msg_remove(3, d, TRUE));
  WORD marker = 1;
  EXPECT_EQ(statdev_info_get(d, 0, &marker), 0);
  // 0xFFFF as the start means an empty list. The display is off the list when the call returns,
  // while the request itself is left to the port's task, so the next check has to wait.
  EXPECT_EQ(port(3).device_list.start, 0xFFFF);
  EXPECT_TRUE(wait_until([] {
    // The task changes the port's request list and the count of free slots under this lock, so
    // both are read under it. A remtop equal to RDU_MSG_REMOVE_SLOTS means that every slot has
    // been given back.
    std::lock_guard<std::recursive_mutex> hold(tsl_state.cs_removed_rdu);
    return tsl_state.ctrl[3].removed_rdu.empty() && tsl_state.remtop == RDU_MSG_REMOVE_SLOTS;
  }));
  // Without a direct-text transfer starting, no blanking frame is written.
  EXPECT_EQ(pty().drain(3, 60), "");
}

TEST_F(TslTest, NewDeviceProlongsAStartupWaitAboutToEnd) {
  struct Case {
    short left;
    short after;
  };
  // Test times: a wait with 1-79 ms left becomes 160 ms.
  const Case cases[] = {{50, 160}, {1, 160}, {79, 160}, {80, 80}, {0, 0}, {-20, -20}, {150, 150}};
  // 80 is the first value left alone, and 150 stays although it is below 160. With 0 or less the
  // wait is already over and must not start again, or a running port would fall silent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    port(7).rdu_startup_time = c.left;
    tsl_msg_new_device();
    EXPECT_EQ(port(7).rdu_startup_time, c.after);
  }
}

TEST_F(TslTest, IntensityIsTakenOver) {
  EXPECT_EQ(tsl_msg_intensity(), 255);
  // The global value is shared with other tests, so it is put back at the end. The driver answers
  // from its own copy, which the update call refreshes.
  const WORD saved = rdu_global_intensity;
  rdu_global_intensity = 77;
  tsl_msg_intensity_update();
  EXPECT_EQ(tsl_msg_intensity(), 77);
  rdu_global_intensity = saved;
}

// A change call with EXP_NULL and no index sets the port's evaluation_request, yet no display is
// evaluated and no frame goes out.
TEST_F(TslTest, ChangeOperationWakesWithoutAWholePortEvaluation) {
  const SDVIDX d = add_display(4, 2, "W");
  ASSERT_EQ(pty().receive(4, 18).size(), 18u);
  tsl_msg_change_fnc(4, EXP_NULL, 0);
  EXPECT_TRUE(port(4).evaluation_request);
  EXPECT_EQ(pty().drain(4, 60), "");
  std::lock_guard<std::mutex> hold(g_log.m);
  EXPECT_TRUE(g_log.evaluated.empty());
  (void)d;
}

}  // namespace

}  // namespace QMX_UNITY_ID
