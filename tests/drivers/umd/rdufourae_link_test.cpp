// For-A display driver over loopback: a socket going offline and back, every socket
// down, the background refresh with its null frames, frames held back by an offline
// socket, changeover standby, evaluation requests, and a set-up racing the removal
// check.
#include <gtest/gtest.h>

#include <algorithm>

#include "drivers/common/rdu2110e_null_refresh.h"
#include "rdufourae_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using fouraetest::FrameDisplay;
using fouraetest::frame_hex;
using fouraetest::kResetFrame;
using fouraetest::TwoDisplays;
using fouraetest::wait_until;

class RdufouraeLink : public fouraetest::RdufouraeTest {
 protected:
  void TearDown() override {
    rdu2110e_null_refresh = FALSE;
    fouraetest::RdufouraeTest::TearDown();
  }
  // A copy of a port's socket record.
  static UMD_SOCKET socket_of(WORD port, const char* name) {
    FouraePortLock lock(port);
    UMD_NETPORT& net = rdufourae_ctrl[port].net;
    const UMD_SOCKET* s = umd_socket_get(&net, umd_socket_find(&net, name));
    return s == nullptr ? UMD_SOCKET{} : *s;
  }
  static void result_set4(SDVIDX index, const char* result) {
    STATDEV_WRITE(w, index);
    snprintf(w.sd->text[1], sizeof w.sd->text[1], "%s", result);
  }
};

// The server closes one connection: that socket goes offline with its LED dark while
// the other keeps receiving; the count-down closes it, then connects it again, and
// its frames resume.
TEST_F(RdufouraeLink, OneSocketOfflineTheOtherKeepsReceivingThenItReconnects) {
  TwoDisplays d;
  const SDVIDX da = bind4("LC::a", 1, "A0", d.a.address(), d.a.port());
  const SDVIDX db = bind4("LC::b", 2, "B0", d.b.address(), d.b.port());
  const WORD port = rdufourae_port_of("LC");
  ASSERT_TRUE(wait_until([&] {
    return rdufourae_task_state(port) == TASK_NORMAL && d.a.received(frame_hex(0x81, 0x30, "A0", 0, 0)) &&
           d.b.received(frame_hex(0x82, 0x30, "B0", 0, 0));
  }));
  const WORD led_b = socket_led(port, "LC::7f000003");
  ASSERT_NE(led_b, 0xFFFF);

  d.b.stop();
  result_set4(db, "B1");
  ASSERT_TRUE(wait_until([&] {
    rdufourae_change_post(db);
    return socket_of(port, "LC::7f000003").offline != FALSE;
  }));
  EXPECT_LE(comled_debug_get_timer(led_b), 1u) << "the offline socket's LED goes dark";
  EXPECT_FALSE(socket_of(port, "LC::7f000002").offline);
  result_set4(da, "A1");
  rdufourae_change_post(da);
  EXPECT_TRUE(wait_until([&] { return d.a.received(frame_hex(0x81, 0x30, "A1", 0, 0)); }))
      << "the other still receives";
  EXPECT_EQ(rdufourae_task_state(port), TASK_NORMAL);

  // The count-down's end closes the offline socket; the next end connects it again.
  EXPECT_TRUE(wait_until([&] { return socket_of(port, "LC::7f000003").socket == UMD_NO_HANDLE; }));
  d.b.start();
  EXPECT_TRUE(wait_until([&] { return socket_of(port, "LC::7f000003").offline == FALSE; }));
  result_set4(db, "B2");
  EXPECT_TRUE(wait_until([&] {
    rdufourae_change_post(db);
    return d.b.received(frame_hex(0x82, 0x30, "B2", 0, 0));
  }));
  // Back online, the display may first be refreshed with the text it had while its server
  // was down (B1, the current text until B2 is set): that is the refresh, not a frame held
  // for the dead connection. Once B2 is shown, nothing older follows it.
  const auto frames = d.b.frames();
  const auto shown = std::find(frames.begin(), frames.end(), frame_hex(0x82, 0x30, "B2", 0, 0));
  ASSERT_NE(shown, frames.end());
  EXPECT_EQ(std::find(shown, frames.end(), frame_hex(0x82, 0x30, "B1", 0, 0)), frames.end())
      << "no frame of the text before B2 after it";
}

// With every socket down the port goes back to its reset, and sends the reset frames
// and every display again once a server answers.
TEST_F(RdufouraeLink, EverySocketDownResetsThePort) {
  TwoDisplays d;
  const SDVIDX da = bind4("LN::a", 1, "A", d.a.address(), d.a.port());
  const SDVIDX db = bind4("LN::b", 2, "B", d.b.address(), d.b.port());
  const WORD port = rdufourae_port_of("LN");
  ASSERT_TRUE(wait_until([&] {
    return rdufourae_task_state(port) == TASK_NORMAL && d.b.received(frame_hex(0x82, 0x30, "B", 0, 0));
  }));
  d.a.stop();
  d.b.stop();
  EXPECT_TRUE(wait_until([&] {
    rdufourae_change_post(da);
    rdufourae_change_post(db);
    return rdufourae_task_state(port) != TASK_NORMAL;
  }));
  // The refused request has the reset evaluate the displays: their expressions give
  // the texts they show.
  for (const auto& [index, text] : {std::pair{da, "\"A\""}, std::pair{db, "\"B\""}}) {
    STATDEV_WRITE(w, index);
    strcpy(w.sd->text[0], text);
  }
  EXPECT_FALSE(rdufourae_evaluation_request(EXP_STATDEV, SD_RDU_FOURAE, port, da)) << "no evaluation while resetting";
  d.a.clear();
  d.a.start();
  EXPECT_TRUE(wait_until([&] { return d.a.received(frame_hex(0x81, 0x30, "A", 0, 0)); }));
  const auto f = d.a.frames();
  ASSERT_GE(f.size(), 3u);
  EXPECT_EQ(f[0], kResetFrame);
  EXPECT_EQ(f[1], kResetFrame);
  EXPECT_EQ(f[2], frame_hex(0x81, 0x30, "A", 0, 0));
}

// Null refresh off, two sockets: a display refresh, a null frame (the ID handled last)
// to the first socket, the next display, a null frame to the second socket. On: null
// frames only.
TEST_F(RdufouraeLink, BackgroundAlternatesDisplaysAndNullFrames) {
  TwoDisplays d;
  bind4("LP::a", 1, "AC(1)A", d.a.address(), d.a.port());
  bind4("LP::b", 2, "AC(1)B", d.b.address(), d.b.port());
  const WORD port = rdufourae_port_of("LP");
  ASSERT_TRUE(wait_until([&] { return rdufourae_task_state(port) == TASK_NORMAL; }));
  const std::string frame_a = frame_hex(0x81, 0x30, "A", 0x04, 0);
  const std::string frame_b = frame_hex(0x82, 0x30, "B", 0x04, 0);
  const std::string null_a = frame_hex(0x81, 0x30, "", 0, 0);
  const std::string null_b = frame_hex(0x82, 0x30, "", 0, 0);
  // Null frames come from the background refresh alone: from here on nothing else
  // is sent.
  ASSERT_TRUE(wait_until([&] { return d.a.received(null_a) && d.b.received(null_b); }));
  d.a.clear();
  d.b.clear();
  ASSERT_TRUE(wait_until([&] { return d.a.frames().size() >= 4 && d.b.frames().size() >= 4; }));
  // Each socket gets its display and then the null frame of that display, in turn.
  for (auto [server, display, null] : {std::tuple{&d.a, frame_a, null_a}, std::tuple{&d.b, frame_b, null_b}}) {
    const auto f = server->frames();
    const size_t first = f[0] == display ? 0 : 1;
    for (size_t i = first; i < f.size(); ++i) EXPECT_EQ(f[i], (i - first) % 2 == 0 ? display : null) << i;
  }

  rdu2110e_null_refresh = TRUE;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  d.a.clear();
  d.b.clear();
  ASSERT_TRUE(wait_until([&] { return d.a.frames().size() + d.b.frames().size() >= 6; }));
  for (FrameDisplay* server : {&d.a, &d.b})
    for (const std::string& f : server->frames()) EXPECT_TRUE(f == null_a || f == null_b) << f;
}

// A frame for an offline socket or one without a connection is dropped with the
// buffer: it never goes out in front of another display's frame on another socket.
TEST_F(RdufouraeLink, FrameHeldBackByAnOfflineSocketNeverReachesAnother) {
  TwoDisplays d;
  const SDVIDX db = bind4("LH::b", 2, "HELD", d.b.address(), d.b.port());
  const SDVIDX da = bind4("LH::a", 1, "A", d.a.address(), d.a.port());
  const WORD port = rdufourae_port_of("LH");
  ASSERT_TRUE(wait_until([&] { return rdufourae_task_state(port) == TASK_NORMAL; }));
  const std::string held = frame_hex(0x82, 0x30, "HELD", 0, 0);
  d.a.clear();
  {
    FouraePortLock lock(port);
    FOURAE_CTRL& c = rdufourae_ctrl[port];
    UMD_SOCKET* b = umd_socket_get(&c.net, umd_socket_find(&c.net, "LH::7f000003"));
    ASSERT_NE(b, nullptr);
    b->offline = TRUE;
    // One display's socket.
    rdufourae_message_output(port, db, FALSE, FALSE);
    EXPECT_EQ(c.net._tx_put, 0);
    rdufourae_message_output(port, da, FALSE, FALSE);
    // The null frame's one-socket send.
    char text[RDUFOURAE_FRAME_SIZE + 1] = "HELD";
    rdufourae_buffer_write(port, reinterpret_cast<const BYTE*>(text), rdufourae_form_cmd2(db, text, 0, 0, 0));
    umd_send4(&c.net, umd_socket_find(&c.net, "LH::7f000003"), db, 100);
    EXPECT_EQ(c.net._tx_put, 0);
    rdufourae_message_output(port, da, FALSE, FALSE);
    // Every socket, the first of them without a connection.
    b->offline = FALSE;
    umd_uninstall(&c.net, b);
    char reset[RDUFOURAE_FRAME_SIZE + 1] = "";
    rdufourae_buffer_write(port, reinterpret_cast<const BYTE*>(reset), rdufourae_form_cmd3(127, reset, 0, 0, 0));
    rdufourae_send(port, SDVIDX_NULL, 500, FALSE);
    EXPECT_EQ(c.net._tx_put, 0);
    rdufourae_message_output(port, da, FALSE, FALSE);
  }
  // Under the port lock the four frames went out back to back; a frame the task sent
  // just before the lock can still be on its way in front of them, so they are looked
  // for as a run: "A", "A", the reset broadcast, "A".
  const std::string a = frame_hex(0x81, 0x30, "A", 0, 0);
  const auto run_at = [&](const std::vector<std::string>& f) {
    for (size_t i = 0; i + 4 <= f.size(); ++i)
      if (f[i] == a && f[i + 1] == a && f[i + 2] == kResetFrame && f[i + 3] == a) return true;
    return false;
  };
  EXPECT_TRUE(wait_until([&] { return run_at(d.a.frames()); }))
      << "each held-back frame left nothing in front of the next, and the socket after one without a "
         "connection still got the broadcast";
  EXPECT_FALSE(d.a.received(held));
}

// Standby closes every connection and drops the LEDs; active again connects, sends
// the reset frames and every display.
TEST_F(RdufouraeLink, StandbyClosesConnectionsActiveResetsAndResends) {
  TwoDisplays d;
  const SDVIDX da = bind4("LY::a", 1, "A", d.a.address(), d.a.port());
  bind4("LY::b", 2, "B", d.b.address(), d.b.port());
  const WORD port = rdufourae_port_of("LY");
  ASSERT_TRUE(wait_until([&] {
    return rdufourae_task_state(port) == TASK_NORMAL && d.a.open_connections() == 1 && d.b.open_connections() == 1;
  }));
  const WORD led_a = socket_led(port, "LY::7f000002");
  ASSERT_GT(comled_debug_get_timer(led_a), 1u) << "lit by the sends";
  tslctest::unit_active = FALSE;
  EXPECT_TRUE(wait_until([&] { return d.a.open_connections() == 0 && d.b.open_connections() == 0; }));
  EXPECT_TRUE(wait_until([&] {
    return socket_led(port, "LY::7f000002") == 0xFFFF && socket_led(port, "LY::7f000003") == 0xFFFF;
  }));
  EXPECT_EQ(comled_get_runmode(led_a), 255) << "registration dropped";
  EXPECT_EQ(rdufourae_task_state(port), TASK_INACTIVE);
  d.a.clear();
  d.b.clear();
  result_set4(da, "A STANDBY");
  rdufourae_change_post(da);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(d.a.bytes().empty()) << "a standby unit sends nothing";

  tslctest::unit_active = TRUE;
  EXPECT_TRUE(wait_until([&] {
    return d.a.received(frame_hex(0x81, 0x30, "A STANDBY", 0, 0)) && d.b.received(frame_hex(0x82, 0x30, "B", 0, 0));
  }));
  for (FrameDisplay* server : {&d.a, &d.b}) {
    const auto f = server->frames();
    ASSERT_GE(f.size(), 3u);
    EXPECT_EQ(f[0], kResetFrame);
    EXPECT_EQ(f[1], kResetFrame);
  }
  EXPECT_NE(socket_led(port, "LY::7f000002"), 0xFFFF) << "LEDs registered again";
}

// An expression changed while the port still waits or resets (its evaluation request
// is refused then) is what the display shows once the port is up.
TEST_F(RdufouraeLink, TheResetSendsEachDisplayWithItsCurrentExpression) {
  FrameDisplay display("127.0.0.2");
  const SDVIDX d = bind4("LF::a", 6, "OLD", display.address(), display.port());
  const WORD port = rdufourae_port_of("LF");
  {
    STATDEV_WRITE(w, d);
    strcpy(w.sd->text[0], "\"FRESH\"");
  }
  EXPECT_FALSE(rdufourae_evaluation_request(EXP_STATDEV, SD_RDU_FOURAE, port, d));
  EXPECT_TRUE(wait_until([&] { return display.received(frame_hex(0x86, 0x30, "FRESH", 0, 0)); }));
  EXPECT_FALSE(display.received(frame_hex(0x86, 0x30, "OLD", 0, 0)));
}

// An evaluation request reaches the task of the display's own driver port, whatever
// port number the caller passes.
TEST_F(RdufouraeLink, EvaluationRequestReachesTheDisplaysOwnPort) {
  FrameDisplay display("127.0.0.2");
  bind4("LV1::a", 5, "FIRST", display.address(), display.port());
  const SDVIDX d = bind4("LV2::a", 6, "OLD", display.address(), display.port());
  const WORD port = rdufourae_port_of("LV2");
  EXPECT_EQ(rdufourae_get_pport(d), port);
  EXPECT_EQ(rdufourae_unit.get_port_idx(d), port);
  ASSERT_TRUE(wait_until([&] {
    return rdufourae_task_state(port) == TASK_NORMAL && rdufourae_task_state(rdufourae_port_of("LV1")) == TASK_NORMAL;
  }));
  int n = 0;
  for (WORD passed : {rdufourae_port_of("LV1"), WORD{0}, WORD{12}, WORD{8}}) {
    const std::string text = "EVAL " + std::to_string(++n);
    {
      STATDEV_WRITE(w, d);
      snprintf(w.sd->text[0], sizeof w.sd->text[0], "\"%s\"", text.c_str());
    }
    EXPECT_TRUE(rdufourae_evaluation_request(EXP_STATDEV, SD_RDU_FOURAE, passed, d)) << passed;
    EXPECT_TRUE(wait_until([&] { return display.received(frame_hex(0x86, 0x30, text, 0, 0)); })) << passed;
  }
  const SDVIDX unbound = umdtest::make_display("LV3::a", "KLV3", SD_RDU_FOURAE, 7, 1);
  EXPECT_TRUE(rdufourae_evaluation_request(EXP_STATDEV, SD_RDU_FOURAE, port, unbound)) << "unbound: nothing to do";
  EXPECT_EQ(rdufourae_get_pport(unbound), 256);
}

// Every set-up racing the task's removal check ends on a port with a task, and the
// display is sent.
TEST_F(RdufouraeLink, SetupRacingTheRemovalCheckAlwaysGetsATask) {
  tslctest::time_divisor = 1000;
  FrameDisplay display("127.0.0.2");
  const SDVIDX d = bind4("LZ::a", 7, "RACE", display.address(), display.port());
  ASSERT_TRUE(wait_until([&] { return rdufourae_task_state(rdufourae_port_of("LZ")) == TASK_NORMAL; }));
  // Set-ups that came after the task had removed the port (a new task), counted when
  // the removal was seen before the set-up: a task number alone does not tell, as a new
  // task may be given the number the old one gave back.
  int after_removal = 0;
  // 1,000 set-ups at spread delays after the removal of the last display, so that some
  // meet the removal check; every 100th waits until the task has removed the port, so
  // the order "set-up after the removal" is met on any machine (how many others meet
  // it depends on the machine's load).
  int runs = 0;
  for (int run = 0; run < 1000; ++run, ++runs) {
    const auto normal_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rdufourae_task_state(rdufourae_port_of("LZ")) != TASK_NORMAL && std::chrono::steady_clock::now() < normal_by)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    unbind4(d);
    if (run % 100 == 99)
      ASSERT_TRUE(wait_until([] { return rdufourae_port_of("LZ") >= RDUFOURAE_PORTS; })) << run;
    else
      std::this_thread::sleep_for(std::chrono::microseconds((run * 37) % 1500));
    if (rdufourae_port_of("LZ") >= RDUFOURAE_PORTS) ++after_removal;
    ASSERT_TRUE(rdufourae_setup(0, display.address(), 0, "", 124, d, TRUE)) << run;
    const WORD port = rdufourae_port_of("LZ");
    ASSERT_LT(port, RDUFOURAE_PORTS) << run;
    ASSERT_NE(rdufourae_task_no(port), TASK_NONE) << run;
  }
  EXPECT_GT(after_removal, 0) << "some set-ups came after the task had removed the port";
  printf("\nset-ups that found the port removed: %d of %d\n", after_removal, runs);
  display.clear();
  result_set4(d, "RACE DONE");
  EXPECT_TRUE(wait_until([&] {
    rdufourae_change_post(d);
    return display.received(frame_hex(0x87, 0x30, "RACE DONE", 0, 0));
  }));
}

// Changes posted while the task is busy collapse into one frame with the latest text.
TEST_F(RdufouraeLink, ChangesGoOutOnceWithTheLatestText) {
  FrameDisplay display("127.0.0.2");
  const SDVIDX d = bind4("LG::a", 5, "START", display.address(), display.port());
  const WORD port = rdufourae_port_of("LG");
  ASSERT_TRUE(wait_until([&] {
    return rdufourae_task_state(port) == TASK_NORMAL && display.received(frame_hex(0x85, 0x30, "START", 0, 0));
  }));
  {
    FouraePortLock lock(port);
    for (int i = 1; i <= 5; ++i) {
      result_set4(d, ("TEXT " + std::to_string(i)).c_str());
      rdufourae_change_post(d);
    }
  }
  EXPECT_TRUE(wait_until([&] { return display.received(frame_hex(0x85, 0x30, "TEXT 5", 0, 0)); }));
  for (int i = 1; i <= 4; ++i) EXPECT_FALSE(display.received(frame_hex(0x85, 0x30, "TEXT " + std::to_string(i), 0, 0)));
}

}  // namespace

}  // namespace QMX_UNITY_ID
