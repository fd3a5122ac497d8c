// TSL TCP client driver over loopback: sockets going offline and back, every display
// unreachable, changeover standby, the pairing refresh with null messages, changes,
// evaluation requests, and a set-up racing the port's exit check.
#include <gtest/gtest.h>

#include "drivers/common/rdu2110e_null_refresh.h"
#include "rdutslc_test_util.h"
#include "support/debug_capture.h"
#include "tally/tally_sdr.h"

namespace QMX_UNITY_ID {

namespace {

using tslctest::FakeDisplay;
using tslctest::hex;
using tslctest::message_hex;
using tslctest::wait_until;

class RdutslcLink : public tslctest::RdutslcTest {
 protected:
  void TearDown() override {
    rdu2110e_null_refresh = FALSE;
    tslctest::RdutslcTest::TearDown();
  }
};

bool received(FakeDisplay& d, const std::string& message) {
  for (const auto& m : d.messages())
    if (hex(m) == message) return true;
  return false;
}

// Listeners on 127.0.0.2 and 127.0.0.3 on one TCP port (a driver port has one).
struct TwoDisplays {
  FakeDisplay a{"127.0.0.2"};
  FakeDisplay b{"127.0.0.3", a.port()};
};

TEST_F(RdutslcLink, OneAddressOfflineTheOtherKeepsReceivingThenItReconnects) {
  TwoDisplays d;
  const SDVIDX da = bind("PC::a", 1, "A0", d.a.address(), d.a.port());
  const SDVIDX db = bind("PC::b", 2, "B0", d.b.address(), d.b.port());
  const WORD port = rdutslc_port_of("PC");
  ASSERT_TRUE(wait_until([&] { return received(d.a, message_hex(1, "A0")) && received(d.b, message_hex(2, "B0")); }));
  ASSERT_TRUE(wait_until([&] { return rdutslc_task_state(port) == TASK_NORMAL; }));

  d.b.stop();
  result_set(db, "B1");
  rdutslc_change_post(db);
  result_set(da, "A1");
  rdutslc_change_post(da);
  EXPECT_TRUE(wait_until([&] { return received(d.a, message_hex(1, "A1")); })) << "the other address still receives";
  EXPECT_EQ(rdutslc_task_state(port), TASK_NORMAL);

  // 15 s later its socket is closed, 15 s after that it is installed again, and the
  // next message connects it.
  d.b.start();
  result_set(db, "B2");
  EXPECT_TRUE(wait_until([&] {
    rdutslc_change_post(db);
    return received(d.b, message_hex(2, "B2"));
  }));
  EXPECT_FALSE(received(d.b, message_hex(2, "B1"))) << "nothing reached the listener while it was down";
}

TEST_F(RdutslcLink, NoAddressAnswersResetAttemptsUntilOneIsBack) {
  TwoDisplays d;
  const SDVIDX da = bind("PN::a", 1, "A", d.a.address(), d.a.port());
  const SDVIDX db = bind("PN::b", 2, "B", d.b.address(), d.b.port());
  const WORD port = rdutslc_port_of("PN");
  ASSERT_TRUE(wait_until([&] { return rdutslc_task_state(port) == TASK_NORMAL && received(d.b, message_hex(2, "B")); }));
  d.a.stop();
  d.b.stop();
  // Sends fail on both: at the count-down's end no socket is good.
  EXPECT_TRUE(wait_until([&] {
    rdutslc_change_post(da);
    rdutslc_change_post(db);
    return rdutslc_task_state(port) != TASK_NORMAL;
  }));
  // The refused request has the reset evaluate the displays: their expressions give
  // the texts they show.
  for (const auto& [index, text] : {std::pair{da, "\"A\""}, std::pair{db, "\"B\""}}) {
    STATDEV_WRITE(w, index);
    strcpy(w.sd->text[0], text);
  }
  EXPECT_FALSE(rdutslc_evaluation_request(EXP_STATDEV, SD_RDU_TSLC, port, da)) << "no evaluation while resetting";
  d.a.start();
  d.a.clear();
  EXPECT_TRUE(wait_until([&] { return received(d.a, message_hex(1, "A")); })) << "probes and every display resume";
  const auto m = d.a.messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[0][0], 0xFF) << "a probe comes first";
  EXPECT_TRUE(wait_until([&] { return rdutslc_task_state(port) == TASK_NORMAL; }));
}

TEST_F(RdutslcLink, StandbyClosesEveryConnectionActiveReopensAndResends) {
  TwoDisplays d;
  const SDVIDX da = bind("PY::a", 1, "A", d.a.address(), d.a.port());
  bind("PY::b", 2, "B", d.b.address(), d.b.port());
  const WORD port = rdutslc_port_of("PY");
  ASSERT_TRUE(wait_until([&] { return rdutslc_task_state(port) == TASK_NORMAL && d.a.open_connections() == 1 &&
                                      d.b.open_connections() == 1; }));
  tslctest::unit_active = FALSE;
  EXPECT_TRUE(wait_until([&] { return d.a.open_connections() == 0 && d.b.open_connections() == 0; }));
  EXPECT_EQ(rdutslc_task_state(port), TASK_INACTIVE);
  d.a.clear();
  result_set(da, "A STANDBY");
  rdutslc_change_post(da);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(d.a.bytes().empty()) << "a standby unit sends nothing";

  tslctest::unit_active = TRUE;
  EXPECT_TRUE(wait_until([&] { return received(d.a, message_hex(1, "A STANDBY")) && received(d.b, message_hex(2, "B")); }));
  EXPECT_EQ(d.a.messages()[0][0], 0xFF) << "probes first";
}

TEST_F(RdutslcLink, ChangesGoOutOnceWithTheLatestText) {
  FakeDisplay display("127.0.0.2");
  const SDVIDX d = bind("PG::a", 5, "START", display.address(), display.port());
  const WORD port = rdutslc_port_of("PG");
  ASSERT_TRUE(wait_until([&] { return rdutslc_task_state(port) == TASK_NORMAL && received(display, message_hex(5, "START")); }));
  // Posts while the task is busy elsewhere (the port lock held) collapse into one.
  {
    TslcPortLock lock(port);
    for (int i = 1; i <= 5; ++i) {
      result_set(d, ("TEXT " + std::to_string(i)).c_str());
      rdutslc_change_post(d);
    }
    EXPECT_NE(rdutslc_changed_ports() & (1u << port), 0u);
  }
  EXPECT_TRUE(wait_until([&] { return received(display, message_hex(5, "TEXT 5")); }));
  for (int i = 1; i <= 4; ++i) EXPECT_FALSE(received(display, message_hex(5, ("TEXT " + std::to_string(i)).c_str())));
}

TEST_F(RdutslcLink, EvaluationRequestEvaluatesThroughTheTask) {
  FakeDisplay display("127.0.0.2");
  const SDVIDX d = bind("PV::a", 6, "OLD", display.address(), display.port());
  const WORD port = rdutslc_port_of("PV");
  EXPECT_EQ(rdutslc_get_pport(d), port);
  ASSERT_TRUE(wait_until([&] { return rdutslc_task_state(port) == TASK_NORMAL; }));
  {
    STATDEV_WRITE(w, d);
    strcpy(w.sd->text[0], "\"EVALUATED\"");
  }
  EXPECT_TRUE(rdutslc_evaluation_request(EXP_STATDEV, SD_RDU_TSLC, port, d));
  EXPECT_TRUE(wait_until([&] { return received(display, message_hex(6, "EVALUATED")); }));
  EXPECT_TRUE(rdutslc_evaluation_request(EXP_STATDEV, SD_RDU_TSLC, RDUTSLC_PORTS, d)) << "no such port: nothing to do";
}

// An expression changed while the port still waits or resets (its evaluation request
// is refused then) is what the display shows once the port is up.
TEST_F(RdutslcLink, TheResetSendsEachDisplayWithItsCurrentExpression) {
  FakeDisplay display("127.0.0.2");
  const SDVIDX d = bind("PF::a", 9, "OLD", display.address(), display.port());
  const WORD port = rdutslc_port_of("PF");
  {
    STATDEV_WRITE(w, d);
    strcpy(w.sd->text[0], "\"FRESH\"");
  }
  EXPECT_FALSE(rdutslc_evaluation_request(EXP_STATDEV, SD_RDU_TSLC, port, d));
  EXPECT_TRUE(wait_until([&] { return received(display, message_hex(9, "FRESH")); }));
  EXPECT_FALSE(received(display, message_hex(9, "OLD")));
}

// After a general evaluation of the tally engine (through the communication layer's
// change callbacks) the task evaluates every display of its port, when the engine's
// queue logic is off.
TEST_F(RdutslcLink, GeneralEvaluationWithQueueLogicOff) {
  FakeDisplay display("127.0.0.2");
  const SDVIDX d = bind("PW::a", 8, "BEFORE", display.address(), display.port());
  const WORD port = rdutslc_port_of("PW");
  ASSERT_TRUE(wait_until([&] { return rdutslc_task_state(port) == TASK_NORMAL; }));
  {
    STATDEV_WRITE(w, d);
    strcpy(w.sd->text[0], "\"GENERAL\"");
  }
  const BOOL saved = tally_queue_logic_enable;
  tally_queue_logic_enable = FALSE;
  comm_change_update(EXP_STATDEV, 0);
  EXPECT_TRUE(wait_until([&] { return received(display, message_hex(8, "GENERAL")); }));
  tally_queue_logic_enable = saved;
}

// Pairing on: the background refresh alternates one display with a null message to
// the next socket in turn; with the multiviewer's null refresh on, null messages only.
TEST_F(RdutslcLink, PairingRefreshAlternatesDisplaysAndNullMessages) {
  option("TslPairing_PP", "on");
  TwoDisplays d;
  bind("PP::a", 1, "AC(1)A", d.a.address(), d.a.port());
  bind("PP::b", 2, "AC(1)B", d.b.address(), d.b.port());
  const WORD port = rdutslc_port_of("PP");
  ASSERT_TRUE(wait_until([&] { return rdutslc_task_state(port) == TASK_NORMAL; }));
  d.a.clear();
  d.b.clear();
  const std::string null_a = message_hex(1, "");
  const std::string null_b = message_hex(2, "");
  auto nulls = [&](FakeDisplay& f) {
    int n = 0;
    for (const auto& m : f.messages()) n += (hex(m) == null_a || hex(m) == null_b) ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(wait_until([&] { return nulls(d.a) >= 2 && nulls(d.b) >= 2; })) << "null messages reach both sockets";
  EXPECT_TRUE(received(d.a, message_hex(1, "AC(1)A")) || received(d.b, message_hex(2, "AC(1)B")));

  rdu2110e_null_refresh = TRUE;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  d.a.clear();
  d.b.clear();
  ASSERT_TRUE(wait_until([&] { return d.a.messages().size() + d.b.messages().size() >= 6; }));
  for (FakeDisplay* f : {&d.a, &d.b})
    for (const auto& m : f->messages()) EXPECT_TRUE(hex(m) == null_a || hex(m) == null_b) << hex(m);
}

// Every set-up racing the task's decision to remove its empty port ends on a port with
// a task, and the display is sent.
TEST_F(RdutslcLink, SetupRacingTheExitCheckAlwaysGetsATask) {
  tslctest::time_divisor = 1000;
  FakeDisplay display("127.0.0.2");
  SDVIDX d = bind("PZ::a", 7, "RACE", display.address(), display.port());
  ASSERT_TRUE(wait_until([&] { return rdutslc_task_state(rdutslc_port_of("PZ")) == TASK_NORMAL; }));
  // Set-ups that came after the task had removed the port (a new task), counted when
  // the removal was seen before the set-up: a task number alone does not tell, as a new
  // task may be given the number the old one gave back.
  int after_removal = 0;
  // 1,000 set-ups at spread delays after the removal of the last display, so that some
  // meet the exit check; every 100th waits until the task has removed the port, so the
  // order "set-up after the removal" is met on any machine (how many others meet it
  // depends on the machine's load).
  int runs = 0;
  for (int run = 0; run < 1000; ++run, ++runs) {
    // The exit check runs at the end of the task's normal passes (one a millisecond here).
    const auto normal_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rdutslc_task_state(rdutslc_port_of("PZ")) != TASK_NORMAL && std::chrono::steady_clock::now() < normal_by)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    unbind(d);
    if (run % 100 == 99)
      ASSERT_TRUE(wait_until([] { return rdutslc_port_of("PZ") >= RDUTSLC_PORTS; })) << run;
    else
      std::this_thread::sleep_for(std::chrono::microseconds((run * 37) % 1500));
    if (rdutslc_port_of("PZ") >= RDUTSLC_PORTS) ++after_removal;
    ASSERT_TRUE(rdutslc_setup(0, display.address(), 0, "", 121, d, TRUE)) << run;
    const WORD port = rdutslc_port_of("PZ");
    ASSERT_LT(port, RDUTSLC_PORTS) << run;
    ASSERT_NE(rdutslc_task_no(port), TASK_NONE) << run;
  }
  // The race was run: some set-ups came after the task had removed the port.
  EXPECT_GT(after_removal, 0);
  printf("\nset-ups that found the port removed: %d of %d\n", after_removal, runs);
  display.clear();
  result_set(d, "RACE DONE");
  EXPECT_TRUE(wait_until([&] {
    rdutslc_change_post(d);
    return received(display, message_hex(7, "RACE DONE"));
  }));
}

}  // namespace

namespace {

// A display moved to another address leaves its old socket without displays: the
// restart closes it ("unused socket removed") and no connection is made to it again.
TEST_F(RdutslcLink, DisplayMovedToAnotherAddressDropsItsOldConnection) {
  TwoDisplays d;
  const SDVIDX da = bind("PM::a", 1, "A", d.a.address(), d.a.port());
  bind("PM::b", 2, "B", d.b.address(), d.b.port());
  const WORD port = rdutslc_port_of("PM");
  ASSERT_TRUE(wait_until([&] {
    return rdutslc_task_state(port) == TASK_NORMAL && d.a.open_connections() == 1 && d.b.open_connections() == 1;
  }));
  const auto move = [&](DWORD address) {
    {
      STATDEV_WRITE(w, da);
      w.sd->ipaddress = address;
    }
    EXPECT_TRUE(rdutslc_setup(0, address, 0, "", 121, da, FALSE));
  };
  debug_flag[65] = TRUE;
  const std::string out = qmxtest::captured_stdout([&] {
    move(d.b.address());
    EXPECT_EQ(rdutslc_socket_usage(port, "PM::7f000002"), 0);
    EXPECT_EQ(rdutslc_socket_usage(port, "PM::7f000003"), 2);
    EXPECT_TRUE(wait_until([&] { return d.a.open_connections() == 0 && rdutslc_task_state(port) == TASK_NORMAL; }));
  });
  debug_flag[65] = FALSE;
  EXPECT_NE(out.find("): unused socket removed "), std::string::npos) << out;
  result_set(da, "MOVED");
  rdutslc_change_post(da);
  EXPECT_TRUE(wait_until([&] { return received(d.b, message_hex(1, "MOVED")); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(d.a.open_connections(), 0);
  // Back to its first address, so the old socket has a display again.
  move(d.a.address());
  EXPECT_EQ(rdutslc_socket_usage(port, "PM::7f000002"), 1);
}

}  // namespace

}  // namespace QMX_UNITY_ID
