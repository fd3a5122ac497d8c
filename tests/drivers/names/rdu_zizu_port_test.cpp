// The ZIZU status-device driver on ptys against the strict fake switcher: names after
// the start-up wait and their repeats, short and long names, changes while waiting,
// port formats, the idle link and its watchdog, port life and the names receiver's
// port.
#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <string>
#include <thread>

#include "zizu_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace zizutest;
using qmxtest::zizu_frame;
using qmxtest::zizu_name_message;

const ZizuBytes kNop{0x00, 0x00};

TEST_F(ZizuTest, ShortNameIsReadEachSecondUntilTheSwitcherAnswers) {
  FakeZizuSwitcher sw(master(3));
  sw.set_answer(false);
  add_zizu(3, 5, 1, "CAMERA 1");
  EXPECT_TRUE(rdu_zizu_busy());
  const ZizuBytes name = zizu_name_message(false, 5, "CAMERA 1");
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.count_of(name) >= 3; }));
  // Exactly the frame of the example, acknowledged each time, and still busy.
  const ZizuBytes wire = sw.wire();
  const ZizuBytes expected{0x02, 0x09, 0x02, 0x04, 0x00, 0x01, 0x05, 0x43, 0x41, 0x4D, 0x45, 0xDE};
  EXPECT_TRUE(std::search(wire.begin(), wire.end(), expected.begin(), expected.end()) != wire.end());
  EXPECT_EQ(sw.frame_count(), sw.count_of(name));
  EXPECT_TRUE(rdu_zizu_busy());
  // The name response ends it: no further name, not busy.
  sw.set_answer(true);
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return !rdu_zizu_busy(); }));
  const size_t names = sw.count_of(name);
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.count_of(kNop) >= 2; }));
  EXPECT_EQ(sw.count_of(name), names);
  EXPECT_EQ(sw.errors(), 0);
  EXPECT_EQ(sw.naks_received(), 0);
}

TEST_F(ZizuTest, SectionTwoSendsTheLongName) {
  FakeZizuSwitcher sw(master(4));
  add_zizu(4, 6, 2, "CAMERA 1");
  const ZizuBytes name = zizu_name_message(true, 6, "CAMERA 1");
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return !rdu_zizu_busy() && sw.count_of(name) == 1; }));
  EXPECT_EQ(sw.frames().front(), name);
}

TEST_F(ZizuTest, TwoChangesWhileWaitingSendOneNameWithTheLaterText) {
  FakeZizuSwitcher sw(master(5));
  sw.set_answer(false);
  add_zizu(5, 1, 2, "FIRST");
  const SDVIDX second = add_zizu(5, 2, 2, "B0");
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.count_of(zizu_name_message(true, 1, "FIRST")) >= 1; }));
  set_text(second, "B1");
  rdu_zizu_change_post(second);
  set_text(second, "B2");
  rdu_zizu_change_post(second);
  sw.set_answer(true);
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return !rdu_zizu_busy(); }));
  EXPECT_EQ(sw.count_of(zizu_name_message(true, 2, "B2")), 1u);
  EXPECT_EQ(sw.count_of(zizu_name_message(true, 2, "B1")), 0u);
  EXPECT_EQ(sw.count_of(zizu_name_message(true, 2, "B0")), 0u);
}

TEST_F(ZizuTest, DevicesGivenOtherFormatsRunTheDefaultWithoutConflict) {
  serialtest::record_applied_settings();
  FakeZizuSwitcher sw(master(6));
  const std::string out = qmxtest::captured_stdout([&] {
    add_zizu(6, 1, 2, "A", "9600/7/e/1");
    add_zizu(6, 2, 2, "B", "1200/8/o/2");
  });
  EXPECT_EQ(out.find("conflict"), std::string::npos);
  ASSERT_NE(entry(6), nullptr);
  EXPECT_STREQ(entry(6)->port_format, "38400/8/n/1");
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.frame_count() >= 2; }));
  const termios applied = serialtest::applied_settings(6);
  EXPECT_EQ(cfgetospeed(&applied), static_cast<speed_t>(B38400));
  EXPECT_FALSE(applied.c_cflag & PARENB);
  EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(applied.c_cflag & CSTOPB);
}

TEST_F(ZizuTest, AConfiguredFormatWinsAndIsPublished) {
  serialtest::record_applied_settings();
  std::snprintf(logical_port_format[3], sizeof logical_port_format[3], "%s", "9600/8/n/1");
  FakeZizuSwitcher sw(master(3));
  add_zizu(3, 1, 2, "A");
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.frame_count() >= 1; }));
  EXPECT_STREQ(entry(3)->port_format, "9600/8/n/1");
  const termios applied = serialtest::applied_settings(3);
  EXPECT_EQ(cfgetospeed(&applied), static_cast<speed_t>(B9600));
  char value[64] = {};
  EXPECT_GT(get_variable(0, 2, "_READVAR_COMM3_FORMAT", value, sizeof value), 0u);
  EXPECT_STREQ(value, "9600/8/n/1");
}

TEST_F(ZizuTest, IdleLinkSendsNopsLosesTheLinkAndResendsEveryNameWhenItReturns) {
  clock_take(false);
  FakeZizuSwitcher sw(master(7));
  add_zizu(7, 1, 2, "ONE");
  add_zizu(7, 2, 1, "TWO");
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return !rdu_zizu_busy() && sw.count_of(kNop) >= 1; }));
  EXPECT_TRUE(rdu_zizu_link_alive(7));
  // The switcher goes quiet: the NOP is repeated each second.
  sw.set_acknowledge(false);
  sw.clear();
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.count_of(kNop) >= 3; }));
  EXPECT_EQ(sw.frame_count(), sw.count_of(kNop));
  // 4 s without an answer on the unit's clock: the link is lost.
  clock_step(4001);
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return !rdu_zizu_link_alive(7); }));
  // The first ACK brings it back and every name goes out again.
  sw.clear();
  sw.set_acknowledge(true);
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] {
    return sw.count_of(zizu_name_message(true, 1, "ONE")) == 1 && sw.count_of(zizu_name_message(false, 2, "TWO")) == 1;
  }));
  EXPECT_TRUE(rdu_zizu_link_alive(7));
  EXPECT_EQ(sw.errors(), 0);
}

TEST_F(ZizuTest, RemovingTheLastDeviceEndsThePortAndAFifthPortIsRefusedWhileFourRun) {
  FakeZizuSwitcher sw1(master(1));
  FakeZizuSwitcher sw2(master(2));
  FakeZizuSwitcher sw3(master(3));
  FakeZizuSwitcher sw4(master(4));
  SDVIDX first = add_zizu(1, 1, 2, "P1");
  add_zizu(2, 1, 2, "P2");
  add_zizu(3, 1, 2, "P3");
  add_zizu(4, 1, 2, "P4");
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw4.frame_count() >= 1 && sw1.frame_count() >= 1; }));
  // A fifth port: refused, nothing installed.
  const SDVIDX fifth = make_zizu(6, 1, 2, "P6");
  EXPECT_TRUE(rdu_zizu_setup(6, 0, 0, "", RM_RDU_ZIZU, fifth, TRUE));
  EXPECT_EQ(rdu_zizu_port_lookup[6], ZIZU_NO_ENTRY);
  EXPECT_FALSE(async_port_ctrl[6].installed);
  // The last device of port 1 goes: task ended, port uninstalled, entry free.
  const WORD e = rdu_zizu_port_lookup[1];
  ASSERT_LT(e, ZIZU_ENTRIES);
  EXPECT_TRUE(rdu_zizu_remove(1, first, TRUE));
  ASSERT_TRUE(wait_until([&] { return rdu_zizu_port_lookup[1] == ZIZU_NO_ENTRY; }));
  EXPECT_EQ(rdu_zizu_ctrl[e]._task_no, TASK_NONE);
  EXPECT_FALSE(async_port_ctrl[1].installed);
  EXPECT_EQ(rdu_zizu_ctrl[e].port_format[0], '\0');
  // Now the fifth port is taken, on the freed entry.
  FakeZizuSwitcher sw6(master(6));
  EXPECT_TRUE(rdu_zizu_setup(6, 0, 0, "", RM_RDU_ZIZU, fifth, TRUE));
  EXPECT_EQ(rdu_zizu_port_lookup[6], e);
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw6.count_of(zizu_name_message(true, 1, "P6")) >= 1; }));
}

// A set-up racing the task's teardown decision always leaves a running port that
// sends its device.
TEST_F(ZizuTest, ASetUpRacingTheTeardownLeavesThePortRunning) {
  FakeZizuSwitcher sw(master(8));
  SDVIDX current = add_zizu(8, 1, 2, "R0");
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return !rdu_zizu_busy(); }));
  for (int round = 1; round <= 12; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(rdu_zizu_remove(8, current, TRUE));
    // A spread of moments: at once, after a yield, some way into the teardown.
    if (round % 3 == 1) std::this_thread::yield();
    if (round % 3 == 2) std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
    const std::string text = "R" + std::to_string(round);
    current = make_zizu(8, static_cast<WORD>(round + 1), 2, text);
    ASSERT_TRUE(rdu_zizu_setup(8, 0, 0, "", RM_RDU_ZIZU, current, TRUE));
    ASSERT_TRUE(FakeZizuSwitcher::wait_for(
        [&] { return sw.count_of(zizu_name_message(true, static_cast<BYTE>(round + 1), text)) >= 1; }));
    ASSERT_NE(entry(8), nullptr);
    EXPECT_NE(entry(8)->_task_no, TASK_NONE);
    EXPECT_TRUE(async_port_ctrl[8].installed);
  }
}

TEST_F(ZizuTest, ThePortOfTheNamesReceiverOutlivesItsLastStatusDevice) {
  FakeZizuSwitcher sw(master(9));
  ASSERT_TRUE(rdu_zizu_swr_setup(9, 0, 0, "", 57, 0, TRUE));
  const SDVIDX d = add_zizu(9, 1, 2, "S1");
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return !rdu_zizu_busy() && sw.frame_count() >= 1; }));
  ASSERT_NE(entry(9), nullptr);
  WORD users[4];
  std::copy(std::begin(entry(9)->sdv_queue_user), std::end(entry(9)->sdv_queue_user), users);
  EXPECT_TRUE(rdu_zizu_remove(9, d, TRUE));
  // The port keeps polling.
  sw.clear();
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.count_of(kNop) >= 3; }));
  ASSERT_NE(entry(9), nullptr);
  EXPECT_NE(entry(9)->_task_no, TASK_NONE);
  EXPECT_TRUE(async_port_ctrl[9].installed);
  // A new first device takes no second set of queue users.
  add_zizu(9, 2, 2, "S2");
  EXPECT_TRUE(std::equal(std::begin(users), std::end(users), std::begin(entry(9)->sdv_queue_user)));
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.count_of(zizu_name_message(true, 2, "S2")) == 1; }));
  // The names receiver lets go: the port goes with its last device.
  EXPECT_TRUE(rdu_zizu_swr_remove(9, 0, TRUE));
  EXPECT_NE(entry(9), nullptr);
}

// A port that another model's device holds (a display, a router) stays that device's:
// a ZIZU device set up there is refused and the line left alone. ZIZU devices share
// their own port: one bound after another is served.
std::atomic<int> other_driver_events{0};
void other_driver_handler(WORD, WORD, void*) { ++other_driver_events; }

TEST_F(ZizuTest, APortAnotherModelHoldsIsRefusedAndItsLineLeftAlone) {
  constexpr LPORT kHeld = 7;
  ASSERT_TRUE(AsyncInstall(kHeld, PS_STD, "9600/8/n/1", other_driver_handler, nullptr));
  COMCTRL* record = get_logical_port_info(RM_RDU_ZIZU, kHeld);
  ASSERT_NE(record, nullptr);
  record->device_list.push_back({107, 0x1234});  // an RDU-2170 display bound there
  const SDVIDX held = make_zizu(kHeld, 1, 2, "HELD");
  BOOL ok = TRUE;
  const std::string out =
      qmxtest::captured_stdout([&] { ok = rdu_zizu_setup(kHeld, 0, 0, "", RM_RDU_ZIZU, held, FALSE); });
  record->device_list.pop_back();
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("Port conflict"), std::string::npos) << out;
  EXPECT_EQ(rdu_zizu_port_lookup[kHeld], ZIZU_NO_ENTRY);
  EXPECT_TRUE(async_port_ctrl[kHeld].installed);
  other_driver_events = 0;
  ASSERT_EQ(write(master(kHeld), "x", 1), 1);
  EXPECT_TRUE(wait_until([] { return other_driver_events.load() > 0; }));
  AsyncUninstall(kHeld);

  // The port's first device a ZIZU device: the next one is served.
  FakeZizuSwitcher sw(master(kHeld));
  record->device_list.push_back({RM_RDU_ZIZU, 0x1235});
  const SDVIDX next = make_zizu(kHeld, 2, 2, "NEXT");
  ok = rdu_zizu_setup(kHeld, 0, 0, "", RM_RDU_ZIZU, next, FALSE);
  record->device_list.pop_back();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.count_of(zizu_name_message(true, 2, "NEXT")) >= 1; }));
  EXPECT_TRUE(rdu_zizu_remove(kHeld, next, TRUE));
  EXPECT_TRUE(wait_until([&] { return rdu_zizu_port_lookup[kHeld] == ZIZU_NO_ENTRY; }));
}

TEST_F(ZizuTest, TextCopyKeepsTheResultAsItIs) {
  char out[8];
  EXPECT_EQ(rdu_zizu_text_copy(1, out, "CAMERA 1", 7), 7u);
  EXPECT_STREQ(out, "CAMERA ");
  EXPECT_EQ(rdu_zizu_text_copy(1, out, "A\x01", 7), 2u);
  EXPECT_STREQ(out, "A\x01");
}

TEST_F(ZizuTest, AChangePostForAnUnregisteredDeviceIsReportedAndIgnored) {
  const SDVIDX d = make_zizu(3, 1, 2, "X");
  const std::string out = qmxtest::captured_stdout([&] { rdu_zizu_change_post(d); });
  EXPECT_NE(out.find("Status device unknown port"), std::string::npos);
  EXPECT_FALSE(rdu_zizu_busy());
}

}  // namespace

}  // namespace QMX_UNITY_ID
