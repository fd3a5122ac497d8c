// The switcher simulator on debug flag 77: it plays the switcher on the logical port
// after a ZIZU port. A fake unit (the strict fake, which acknowledges every frame)
// talks to it directly; a relay joins it to the ZIZU port for the round trip.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "support/pty_relay.h"
#include "zizu_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace zizutest;
using qmxtest::zizu_name_message;
using qmxtest::zizu_name_response;

std::string hex_of(const ZizuBytes& bytes) {
  std::string s;
  for (BYTE b : bytes) {
    char h[4];
    std::snprintf(h, sizeof h, "%02X ", b);
    s += h;
  }
  return s;
}

// A port's link and task state, for a failure message.
std::string link_state_of(WORD lport) {
  const WORD e = rdu_zizu_port_lookup[lport];
  if (e >= ZIZU_ENTRIES) return "no entry";
  RDU_ZIZU_PORT& p = rdu_zizu_ctrl[e];
  std::lock_guard<std::mutex> hold(p.link_lock);
  char s[256];
  std::snprintf(s, sizeof s,
                "task %u rx %u tx %u acknak %u tx_dncount %d tx get/put %u/%u rx get/put1/put2 %u/%u/%u answers %zu",
                p._task_state, p._rx_state, p._tx_state, p._tx_acknak, p._tx_dncount, p._tx_get1, p._tx_put1,
                p._rx_get1, p._rx_put1, p._rx_put2, p.sim_answers.size());
  return s;
}

class ZizuSimTest : public ZizuTest {
 public:
  // A ZIZU device on port 3 with the flag set: the simulator comes up on port 4.
  void start_simulator() {
    debug_flag[RDU_ZIZU_SIM_FLAG] = TRUE;
    add_zizu(3, 1, 2, "SIM");
    ASSERT_TRUE(wait_until([] { return async_port_ctrl[4].installed; }));
  }
  // The answers to a request, each once: an answer whose acknowledgement the simulator
  // took in after its answer wait went again (a loaded machine holds its task off), and
  // that copy follows it at once, as the head of the list stays until acknowledged.
  std::vector<ZizuBytes> answers_of(FakeZizuSwitcher& unit, const ZizuBytes& request, size_t count) {
    unit.clear();
    EXPECT_TRUE(unit.send_frame(request));
    EXPECT_TRUE(FakeZizuSwitcher::wait_for([&] { return answers(unit).size() >= count; }));
    return answers(unit);
  }
  static std::vector<ZizuBytes> answers(FakeZizuSwitcher& unit) {
    std::vector<ZizuBytes> out;
    for (const ZizuBytes& f : unit.frames())
      if (out.empty() || out.back() != f) out.push_back(f);
    return out;
  }
  // These cases are not about the resend: the answer wait at half its nominal length
  // (500 ms) rather than a twentieth, so that a copy needs a long hold-off.
  static void long_answer_wait() {
    names_time.duration = [](DWORD ms) { return ms / 2; };
  }
};

TEST_F(ZizuSimTest, ANameRequestGetsOneMadeUpName) {
  long_answer_wait();
  start_simulator();
  FakeZizuSwitcher unit(master(4));
  const std::vector<ZizuBytes> got = answers_of(unit, {0x02, 0x01, 7, 0x01, 0x01}, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], zizu_name_response(true, 7, "INPUT007"));
  EXPECT_EQ(unit.acks_received(), 1);
  const std::vector<ZizuBytes> shortname = answers_of(unit, {0x02, 0x01, 9, 0x01, 0x00}, 1);
  ASSERT_EQ(shortname.size(), 1u);
  EXPECT_EQ(shortname[0], zizu_name_response(false, 9, "IN09"));
}

// Twenty answers through a four-slot ring: none is lost.
TEST_F(ZizuSimTest, ARequestForTwentyFiveInputsGetsTwentyAnswers) {
  long_answer_wait();
  start_simulator();
  FakeZizuSwitcher unit(master(4));
  const std::vector<ZizuBytes> got = answers_of(unit, {0x02, 0x01, 1, 25, 0x01}, 20);
  ASSERT_EQ(got.size(), 20u);
  for (BYTE i = 0; i < 20; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "INPUT%03d", i + 1);
    EXPECT_EQ(got[i], zizu_name_response(true, static_cast<BYTE>(i + 1), name)) << int(i);
  }
  EXPECT_FALSE(FakeZizuSwitcher::wait_for([&] { return answers(unit).size() > 20; }, 200));
  EXPECT_EQ(unit.errors(), 0);
}

TEST_F(ZizuSimTest, ACrosspointRequestGetsInputTwo) {
  long_answer_wait();
  start_simulator();
  FakeZizuSwitcher unit(master(4));
  const std::vector<ZizuBytes> got = answers_of(unit, {0x01, 0x03, 1, 0, 1}, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], ZizuBytes({0x01, 0x02, 1, 0, 2}));
}

// An answer the unit never acknowledged (it dropped the frame) goes again when the
// answer wait runs out, and again, until the unit acknowledges it; then it stops.
TEST_F(ZizuSimTest, AnAnswerWithoutAcknowledgementIsSentAgainUntilAcknowledged) {
  start_simulator();
  FakeZizuSwitcher unit(master(4));
  unit.set_acknowledge(false);
  const ZizuBytes answer = zizu_name_response(true, 7, "INPUT007");
  ASSERT_TRUE(unit.send_frame({0x02, 0x01, 7, 0x01, 0x01}));
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return unit.count_of(answer) >= 3; }))
      << "frames back: " << unit.frame_count();
  unit.set_acknowledge(true);
  // The copy on the line when acknowledgement came back is acknowledged too.
  size_t seen = unit.count_of(answer);
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] {
    const size_t now = unit.count_of(answer);
    const bool steady = now == seen;
    seen = now;
    return steady && !FakeZizuSwitcher::wait_for([&] { return unit.count_of(answer) > now; }, 300);
  }));
  EXPECT_EQ(unit.frame_count(), unit.count_of(answer));
  EXPECT_EQ(unit.errors(), 0);
}

// A NAK gets the answer again at once: the answer wait here is ten seconds, so the
// copy can only come from the NAK.
TEST_F(ZizuSimTest, ANakGetsTheAnswerAgainAtOnce) {
  names_time.duration = [](DWORD ms) { return ms * 10; };
  start_simulator();
  FakeZizuSwitcher unit(master(4));
  unit.set_acknowledge(false);
  const ZizuBytes answer = zizu_name_response(false, 9, "IN09");
  ASSERT_TRUE(unit.send_frame({0x02, 0x01, 9, 0x01, 0x00}));
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return unit.count_of(answer) >= 1; }));
  ASSERT_TRUE(unit.send_raw({0x15}));
  EXPECT_TRUE(FakeZizuSwitcher::wait_for([&] { return unit.count_of(answer) >= 2; }));
  EXPECT_EQ(unit.frame_count(), 2u);
}

// The unit's own frames while the simulator waits for an acknowledgement (a unit
// repeating a frame that got no answer) do not put the resend off.
TEST_F(ZizuSimTest, TheUnitsRepeatedFramesDoNotPutTheResendOff) {
  start_simulator();
  FakeZizuSwitcher unit(master(4));
  unit.set_acknowledge(false);
  unit.set_answer(false);
  const ZizuBytes request{0x02, 0x01, 3, 0x01, 0x00};
  const ZizuBytes answer = zizu_name_response(false, 3, "IN03");
  ASSERT_TRUE(unit.send_frame(request));
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return unit.count_of(answer) >= 1; }));
  // Frames every 10 ms, five times as often as the 50 ms answer wait.
  bool resent = false;
  for (int i = 0; i < 300 && !resent; ++i) {
    ASSERT_TRUE(unit.send_frame(request));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    resent = unit.count_of(answer) >= 2;
  }
  EXPECT_TRUE(resent);
}

// Joined to the ZIZU port, the simulator confirms the port's names.
TEST_F(ZizuSimTest, ANameMessageComesBackAsANameResponse) {
  debug_flag[RDU_ZIZU_SIM_FLAG] = TRUE;
  qmxtest::PtyRelay relay(master(3), master(4));
  add_zizu(3, 5, 1, "CAMERA 1");
  ASSERT_TRUE(wait_until([] { return async_port_ctrl[4].installed; }));
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return !rdu_zizu_busy(); }))
      << "to the simulator: " << hex_of(relay.carried(0)) << "\nback: " << hex_of(relay.carried(1))
      << "\nunit: " << link_state_of(3) << "\nsimulator: " << link_state_of(4);
  const std::vector<ZizuBytes> from_unit = frames_of(relay.carried(0));
  const std::vector<ZizuBytes> from_sim = frames_of(relay.carried(1));
  ASSERT_FALSE(from_unit.empty());
  EXPECT_EQ(from_unit.front(), zizu_name_message(false, 5, "CAMERA 1"));
  ASSERT_FALSE(from_sim.empty());
  EXPECT_EQ(from_sim.front(), zizu_name_response(false, 5, "CAME"));
}

TEST_F(ZizuSimTest, WithoutTheFlagTheNextPortStaysFree) {
  FakeZizuSwitcher sw(master(3));
  add_zizu(3, 1, 2, "NOSIM");
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.frame_count() >= 1; }));
  EXPECT_EQ(rdu_zizu_port_lookup[4], ZIZU_NO_ENTRY);
  EXPECT_FALSE(async_port_ctrl[4].installed);
}

}  // namespace

}  // namespace QMX_UNITY_ID
