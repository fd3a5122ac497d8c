// The ADAM label writer's receiver on the real pty (a port bound without its task, the
// case reading the ring), the size-report parser, the reply wait and port reset, and
// the link monitor's offline and online states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/names/adam_test_util.h"
#include "support/comled_gap.h"
#include "support/debug_capture.h"

namespace QMX_UNITY_ID {

namespace {

using adamtest::AdamTest;
using adamtest::cr;
using adamtest::lf;
using adamtest::ADAM_TEST_PORT;
using qmxtest::FakeAdamIntercom;

// ---- Receiver ----

TEST_F(AdamTest, ReceiverTakesLinesOfUpTo128CharactersAndDropsLongerOnes) {
  const MEMIDX r = adam_router("ADM", {"KP12"});
  intercom().set_silent(true);
  ADAM_PORT& p = bind_receiver(r);
  ASSERT_TRUE(intercom().send_raw(std::string(128, 'A') + "\r"));
  ASSERT_TRUE(FakeAdamIntercom::wait_until([&] { return published(p) == 1; }));
  EXPECT_EQ(unread(p), std::vector<std::string>{std::string(128, 'A')});
  // A 129th character drops the line; the next line is whole.
  ASSERT_TRUE(intercom().send_raw(std::string(129, 'B') + "\r" + "OK\r"));
  ASSERT_TRUE(FakeAdamIntercom::wait_until([&] { return published(p) == 2; }));
  EXPECT_EQ(unread(p), (std::vector<std::string>{std::string(128, 'A'), "OK"}));
}

TEST_F(AdamTest, ReceiverDropsAPartialLineAfterAGapOfMoreThan20Ms) {
  const MEMIDX r = adam_router("ADM", {"KP12"});
  intercom().set_silent(true);
  ADAM_PORT& p = bind_receiver(r);
  struct GapCase {
    DWORD gap;
    const char* line;
  };
  const GapCase cases[] = {{20, "KP12NAabcd"}, {21, "2NAabcd"}};
  for (const GapCase& c : cases) {
    SCOPED_TRACE(c.gap);
    const int before = published(p);
    ASSERT_TRUE(intercom().send_raw("KP1"));
    ASSERT_TRUE(FakeAdamIntercom::wait_until(
        [&] { return p._rx_state == adam::RXS_DATA && p.rxbuffer[p._rx_put1].bytecount == 3; }));
    adamtest::adam_test_now += c.gap;
    ASSERT_TRUE(intercom().send_raw("2NAabcd\r"));
    ASSERT_TRUE(FakeAdamIntercom::wait_until([&] { return published(p) == before + 1; }));
    EXPECT_EQ(unread(p).back(), c.line);
  }
}

TEST_F(AdamTest, ANewLineWithThreeUnreadDropsOnlyItself) {
  const MEMIDX r = adam_router("ADM", {"KP12"});
  intercom().set_silent(true);
  ADAM_PORT& p = bind_receiver(r);
  ASSERT_TRUE(intercom().send_raw("L1\rL2\rL3\r"));
  ASSERT_TRUE(FakeAdamIntercom::wait_until([&] { return published(p) == 3; }));
  const int get = p._rx_get;
  ASSERT_TRUE(intercom().send_raw("L4 dropped\r"));
  ASSERT_TRUE(FakeAdamIntercom::wait_until([&] { return adam_event[5] == 1; }));
  EXPECT_EQ(p._rx_get, get);
  EXPECT_EQ(unread(p), (std::vector<std::string>{"L1", "L2", "L3"}));
  // Once the task has taken them the ring takes lines again.
  adam_rx_message_check(&p);
  EXPECT_EQ(published(p), 0);
  ASSERT_TRUE(intercom().send_raw("L5\r"));
  ASSERT_TRUE(FakeAdamIntercom::wait_until([&] { return published(p) == 1; }));
  EXPECT_EQ(unread(p), std::vector<std::string>{"L5"});
}

TEST_F(AdamTest, ChecksummedLinesAreCheckedAndACheckSumOnlyLineIsIgnored) {
  const MEMIDX r = adam_router("ADM", {"KP12"});
  intercom().set_silent(true);
  ADAM_PORT& p = bind_receiver(r);
  // A good line, a line of its checksum alone, a bad checksum, non-hexadecimal
  // digits, a line too short for its checksum, then a good one.
  ASSERT_TRUE(intercom().send_raw("OK\r" + std::string("00\n") + "KP12NAabcd00\n" + "OKxy\n" + "O\n" + lf("OK")));
  ASSERT_TRUE(FakeAdamIntercom::wait_until([&] { return published(p) == 2; }));
  srtest::pause_ms(50);
  EXPECT_EQ(unread(p), (std::vector<std::string>{"OK", "OK"}));
  EXPECT_FALSE(p.rxbuffer[1].cs);
  EXPECT_TRUE(p.rxbuffer[2].cs);
  EXPECT_EQ(adam_event[2], 3);
}

TEST_F(AdamTest, AReplyThatCameWhileNoFrameWaitedReleasesTheNextWaitAtOnce) {
  const MEMIDX r = adam_router("ADM", {"KP12"});
  intercom().set_silent(true);
  ADAM_PORT& p = bind_receiver(r);
  ASSERT_TRUE(intercom().send_raw("OK\r"));
  ASSERT_TRUE(FakeAdamIntercom::wait_until([&] { return published(p) == 1; }));
  EXPECT_EQ(adam_write_sync(ADAM_TEST_PORT), 0u);
  // The wait ended before the frame was out: the writer went idle, so at least its
  // first byte left.
  EXPECT_TRUE(FakeAdamIntercom::wait_until([&] { return intercom().received().rfind("O", 0) == 0; }));
  EXPECT_EQ(adam_event[6], 0);
  // Without a reply the wait runs out, and the port is reset.
  EXPECT_EQ(adam_write_sync(ADAM_TEST_PORT), ADAM_ERR_TIMEOUT);
  EXPECT_NE(intercom().received().find("OK\r"), std::string::npos);
  EXPECT_EQ(adam_event[6], 1);
  EXPECT_EQ(p._rx_get, 0);
  EXPECT_EQ(p._rx_put2, 0);
  EXPECT_EQ(p._tx_state, adam::TXS_IDLE);
}

TEST_F(AdamTest, TextsTooLongForTheBufferAreRefused) {
  const MEMIDX r = adam_router("ADM", {"KP12"});
  bind_receiver(r);
  const std::string ok(124, 'A');
  const std::string too_long(125, 'A');
  std::string out = qmxtest::captured_stdout([&] {
    EXPECT_EQ(adam_buffer_write(ADAM_TEST_PORT, reinterpret_cast<const BYTE*>(too_long.data()), 125, TRUE),
              ADAM_ERR_NOT_SENT);
  });
  EXPECT_NE(out.find("adam tx string too long"), std::string::npos) << out;
  EXPECT_EQ(adam_buffer_write(ADAM_TEST_PORT, reinterpret_cast<const BYTE*>(""), 0, TRUE), ADAM_ERR_NOT_SENT);
  intercom().answer_once(ok, "OK\r");
  EXPECT_EQ(adam_buffer_write(ADAM_TEST_PORT, reinterpret_cast<const BYTE*>(ok.data()), 124, TRUE), 0u);
  // A reply already waiting releases the write at once: the frame may still be on its way.
  ASSERT_TRUE(FakeAdamIntercom::wait_until([&] { return intercom().frame_count() >= 1; }));
  EXPECT_EQ(intercom().frames().back(), ok);
  EXPECT_EQ(intercom().frame_count(), 1u);
}

// ---- Size reports ----

struct SizeCase {
  const char* line;
  BOOL result;
  const char* debug;
  DWORD kp;  // the value of row KP afterwards
};

TEST_F(AdamTest, SizeReportsAreParsedInPrefixOrder) {
  const std::string good = "SZ:KP32IF8SL4RY2IS1DI0DM0SF1,2RGI3RGO3SU1X2IFP1-4PG2IFTN1AUX1-2NL0MX4SLF1RC0RU1TKP2TKI3";
  const std::string tail_len = std::to_string(good.size() - 3);
  const SizeCase cases[] = {
      {good.c_str(), TRUE, "ADAM: message OK pfx=22", 32},
      {"SZ:IF8KP32", FALSE, "ADAM: SZ message: bad prefix 0:KP (unexpected prefix order ?) ", 0},
      {"SZ:KP3,2", FALSE, "ADAM: SZ message: bad value in prefix 0:KP ", 0},
      {"SZ:KP1IF2SL3RY4IS5DI6DM7SF8RGI9RGO1SU2X3IFP4PG5IFTN6AUX7NL8MX9SLF1RC2RU3TKP4TKI5ZZ1", TRUE,
       "ADAM: ERROR processing SZ message pfx=23", 1},
  };
  const MEMIDX r = adam_router("ADM", {"KP12"});
  ADAM_PORT& p = bind_receiver(r);
  debug_channel = ADAM_TEST_PORT;
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.line);
    p.sizes[adam::RTP_KP] = 99;
    p.size_found = FALSE;
    const std::string line = c.line;
    BOOL result = FALSE;
    const std::string out = qmxtest::captured_stdout([&] {
      result = adam_process_size_message(&p, reinterpret_cast<const BYTE*>(line.data()), static_cast<WORD>(line.size()));
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(p.size_found, c.result);
    EXPECT_NE(out.find(c.debug), std::string::npos) << out;
    EXPECT_EQ(p.sizes[adam::RTP_KP], c.kp);
  }
  // The good report's values, one per row.
  const std::string line = good;
  adam_process_size_message(&p, reinterpret_cast<const BYTE*>(line.data()), static_cast<WORD>(line.size()));
  EXPECT_EQ(p.sizes[adam::RTP_IF], 8u);
  EXPECT_EQ(p.sizes[adam::RTP_RGO], 3u);
  EXPECT_EQ(p.sizes[adam::RTP_X], 2u);
  EXPECT_EQ(p.sizes[adam::RTP_TKI], 3u);
  EXPECT_EQ(p.sizes[adam::RTP_IFP], 0u);
}

// ---- Link ----

TEST_F(AdamTest, SettingUpAPortRewritesNoLabels) {
  const MEMIDX r = adam_router("ADM", {"KP12", "KP13"});
  set_router_input_name(input(r, "KP12"), "CAM1", "");
  set_router_input_name(input(r, "KP13"), "CAM2", "");
  // The intercom shows the labels already: its reports ask for no write.
  intercom().set_label("KP12", "CAM1");
  intercom().set_label("KP13", "CAM2");
  ASSERT_TRUE(bind(r));
  for (int i = 0; i < 4; ++i) comled_cycle(500);
  EXPECT_EQ(adam_port_of(ADAM_TEST_PORT)->online_state, adam::OLS_ONLINE);
  ASSERT_TRUE(intercom().wait_for(cr("NAKP?13"), 10000, 2));
  for (const std::string& f : intercom().frames()) EXPECT_EQ(f.find("NACAM"), std::string::npos) << f;
}

TEST_F(AdamTest, ALinkThatComesBackRewritesEveryLabelButDeletedOnes) {
  const MEMIDX r = adam_router("ADM", {"KP12", "KP13", "KP14"});
  set_router_input_name(input(r, "KP12"), "CAM1", "");
  set_router_input_name(input(r, "KP13"), "CAM2", "");
  intercom().set_label("KP12", "CAM1");
  intercom().set_label("KP13", "CAM2");
  ASSERT_TRUE(bind(r));
  ASSERT_TRUE(event(r, "KP14", RIOE_INPUT_NAME_DELETE));
  ASSERT_TRUE(intercom().wait_for(cr("KP14NA    ")));
  ADAM_PORT* p = adam_port_of(ADAM_TEST_PORT);
  comled_cycle(500);
  ASSERT_EQ(p->online_state, adam::OLS_ONLINE);
  // No valid reply for the link's time-out: offline.
  intercom().set_silent(true);
  const size_t from = intercom().frame_count();
  ASSERT_TRUE(FakeAdamIntercom::wait_until([&] { return intercom().frame_count() > from; }));
  for (int i = 0; i < 14 && p->online_state != adam::OLS_WENT_OFFLINE; ++i) comled_cycle(500);
  EXPECT_EQ(p->online_state, adam::OLS_WENT_OFFLINE);
  // Replies again: every label not deleted is written.
  const size_t back = intercom().frame_count();
  intercom().set_silent(false);
  ASSERT_TRUE(intercom().send_raw("OK\r"));
  ASSERT_TRUE(FakeAdamIntercom::wait_until([&] {
    comled_cycle(500);
    return intercom().count_of(cr("KP13NACAM2")) >= 1;
  })) << intercom().received();
  const std::vector<std::string> after = wire_from(back);
  int cam1 = 0;
  for (const std::string& f : after) {
    EXPECT_NE(f, cr("KP14NA    "));
    if (f == cr("KP12NACAM1")) ++cam1;
  }
  EXPECT_EQ(cam1, 1);
  EXPECT_EQ(p->online_state, adam::OLS_ONLINE);
}

// Mend: a monitor pass between the link's registration and its callback's finds the
// link up with nobody to tell, and no later pass tells it again while the link stays
// up: the port still takes the link as online, so a link that falls silent and comes
// back rewrites its labels.
TEST_F(AdamTest, ALinkFoundUpBeforeItsCallbackWasInPlaceStillRewritesTheLabelsWhenItComesBack) {
  const MEMIDX r = adam_router("ADM", {"KP12"});
  set_router_input_name(input(r, "KP12"), "CAM1", "");
  intercom().set_label("KP12", "CAM1");
  ASSERT_TRUE(bind(r));
  ADAM_PORT* p = adam_port_of(ADAM_TEST_PORT);
  const WORD led = p->comled_handle;
  ASSERT_TRUE(qmxtest::comled_pass_before_callback(led));
  ASSERT_TRUE(FakeAdamIntercom::wait_until([&] { return p->online_state == adam::OLS_ONLINE; }));
  intercom().set_silent(true);
  const size_t from = intercom().frame_count();
  ASSERT_TRUE(FakeAdamIntercom::wait_until([&] { return intercom().frame_count() > from; }));
  ASSERT_TRUE(qmxtest::comled_cycle_until(led, 0, 500));
  EXPECT_EQ(p->online_state, adam::OLS_WENT_OFFLINE);
  intercom().set_silent(false);
  ASSERT_TRUE(intercom().send_raw("OK\r"));
  ASSERT_TRUE(FakeAdamIntercom::wait_until([&] {
    comled_cycle(500);
    return intercom().count_of(cr("KP12NACAM1")) >= 1;
  })) << intercom().received();
  EXPECT_EQ(p->online_state, adam::OLS_ONLINE);
}

TEST_F(AdamTest, ComledCallbackTable) {
  struct CallbackCase {
    int from;
    WORD status;
    int to;
  };
  const CallbackCase cases[] = {
      {adam::OLS_IDLE, 0, adam::OLS_ONLINE},          {adam::OLS_WENT_OFFLINE, 0, adam::OLS_WENT_ONLINE},
      {adam::OLS_ONLINE, 0, adam::OLS_WENT_ONLINE},   {adam::OLS_WENT_ONLINE, 0, adam::OLS_WENT_ONLINE},
      {adam::OLS_IDLE, 3, adam::OLS_IDLE},            {adam::OLS_ONLINE, 3, adam::OLS_WENT_OFFLINE},
      {adam::OLS_WENT_ONLINE, 3, adam::OLS_WENT_OFFLINE}, {adam::OLS_ONLINE, 1, adam::OLS_ONLINE},
      {adam::OLS_WENT_OFFLINE, 2, adam::OLS_WENT_OFFLINE},
  };
  const MEMIDX r = adam_router("ADM", {"KP12"});
  ADAM_PORT& p = bind_receiver(r);
  for (const CallbackCase& c : cases) {
    p.online_state = c.from;
    adam_comled_callback(ADAM_TEST_PORT, c.status);
    EXPECT_EQ(p.online_state, c.to) << c.from << " " << c.status;
  }
  const std::string out = qmxtest::captured_stdout([] { adam_comled_callback(7, 0); });
  EXPECT_NE(out.find("adam port invalid"), std::string::npos) << out;
}

TEST_F(AdamTest, NoReplyLineFor5sResetsThePortAndTheCycleGoesOn) {
  const MEMIDX r = adam_router("ADM", {"KP12"});
  ASSERT_TRUE(bind(r));
  ASSERT_TRUE(intercom().wait_for("CSM+F2\n"));
  intercom().set_silent(true);
  ASSERT_TRUE(FakeAdamIntercom::wait_until([] { return adam_event[6] >= 2; }));
  intercom().set_silent(false);
  const size_t syncs = intercom().count_of("OK\r");
  EXPECT_TRUE(intercom().wait_for("OK\r", 10000, syncs + 1));
}

}  // namespace

}  // namespace QMX_UNITY_ID
