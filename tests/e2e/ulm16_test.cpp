// A ULM-16 multiviewer driven by the real program, configured over its console: the
// unit (10.0.0.5, whose remote terminal holds 0.0.0.0:10001) dials the multiviewer,
// a scripted peer on 10.0.0.7:10001 in the peer namespace that answers every message.
// The chassis and its two frames are configured before the multiviewer first answers;
// once it does, both frames go out in full; the console reports frame 5's text with
// its tally code; the chassis text and command variable bring message 03 and both
// frames again under the new parameter names; after six silent seconds the
// multiviewer answers again and every frame goes out once more, in set-up order.
// Record files whose frames come before their chassis (a chassis deleted and made
// again lands after its frames) still bring every frame up at the start. A chassis
// deleted and made again in one breath dials its multiviewer again and takes its frame.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "comm/tcpip/netns_util.h"
#include "e2e/displays_messages.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/pair_namespaces.h"
#include "support/child_process.h"
#include "support/fake_peer.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakePeer;

std::string ulm16_fields(const std::vector<std::string>& f) {
  std::string s;
  for (const std::string& x : f) s += x + '\0';
  return s + '\x03';
}

const std::string kHeartbeat = std::string("05\0HBREQ\0\x03", 10);

TEST(Ulm16, FramesChassisAndOutageThroughTheRealProgram) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    [] {
      nstest::PeerNamespace b;
      e2e::enter_pair_namespaces(b);
      std::atomic<bool> answering{true};
      std::unique_ptr<FakePeer> mv;
      ASSERT_TRUE(e2e::in_namespace(b.fd(), [&] {
        mv = FakePeer::tcp_listener("10.0.0.7", 10001);
        mv->script(std::string(1, '\x03'), [&](const std::string&) {
          return answering ? std::string("05\0HBACK\0\x03", 10) : std::string();
        });
      }));
      ASSERT_TRUE(mv && mv->ok());
      Unit unit;
      Console console;
      ASSERT_TRUE(e2e::start_and_connect(unit, console));

      // The chassis (its address in 8 hex digits before its name), then its frames.
      ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "01", "C", "", "0A000007MV1")));
      ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "11", "D", "", "MV1::5")));
      ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "21", "D", "", "MV1::Cam 5")));
      ASSERT_TRUE(console.send_message(e2e::sc_serial('0', "11", "'Lilac (1)'")));
      ASSERT_TRUE(console.send_message(e2e::sc_serial('0', "21", "'VT1'")));

      const std::string frame5 = ulm16_fields({"02", "0000", "SP", "binding.Tally05", "3", "parameter.message",
                                               "perm=0 value=Lil", "parameter.tallystate0", "perm=0 value=0",
                                               "parameter.tallystate1", "perm=0 value=1"});
      const std::string cam5 = ulm16_fields({"02", "0001", "SP", "frame.Cam 5", "1", "parameter.message",
                                             "perm=0 value=VT1"});
      // The heartbeat every 2 s; both frames once online, each once.
      ASSERT_TRUE(mv->wait_for(kHeartbeat, 20000)) << unit.log_tail();
      ASSERT_TRUE(mv->wait_for(cam5, 20000)) << e2e::printable(mv->received()) << unit.log_tail();
      std::string got = mv->received();
      EXPECT_LT(got.find(frame5), got.find(cam5)) << e2e::printable(got);
      EXPECT_EQ(mv->count_of(frame5), 1u) << e2e::printable(got);
      EXPECT_TRUE(mv->wait_for(kHeartbeat, 6000, mv->count_of(kHeartbeat) + 1)) << "the heartbeat goes on";
      EXPECT_EQ(mv->count_of(frame5), 1u);
      EXPECT_EQ(mv->count_of(cam5), 1u);

      // The console's report of frame 5: its tally function as a display code.
      EXPECT_TRUE(console.receives(e2e::sr_serial('0', "11", "MV1::5", "LilAC(1)"), 20000)) << unit.log_tail();

      // The chassis text and its parameter names: message 03, then both frames again.
      ASSERT_TRUE(console.send_message(e2e::sc_serial('0', "01", "SV(*DE,'P:label;tally')'Quad'")));
      const std::string quad = ulm16_fields({"03", "0000", "SP", "device.MV1", "1", "currentframe", "Quad"});
      const std::string frame5_named = ulm16_fields({"02", "0000", "SP", "binding.Tally05", "2", "parameter.label",
                                                     "perm=1 value=Lil", "parameter.tally", "perm=0 value=1"});
      const std::string cam5_named = ulm16_fields({"02", "0001", "SP", "frame.Cam 5", "1", "parameter.label",
                                                   "perm=1 value=VT1"});
      ASSERT_TRUE(mv->wait_for(cam5_named, 20000)) << e2e::printable(mv->received()) << unit.log_tail();
      got = mv->received();
      ASSERT_NE(got.find(quad), std::string::npos) << e2e::printable(got);
      EXPECT_LT(got.find(quad), got.find(frame5_named));
      EXPECT_LT(got.find(frame5_named), got.find(cam5_named));

      // Silent for 6 s: offline. Answering again: every frame once more, in order.
      answering = false;
      std::this_thread::sleep_for(std::chrono::seconds(6));
      const size_t from = mv->received().size();
      answering = true;
      ASSERT_TRUE(mv->wait_for(cam5_named, 20000, 2)) << e2e::printable(mv->received().substr(from));
      const std::string again = mv->received().substr(from);
      EXPECT_NE(again.find(frame5_named), std::string::npos) << e2e::printable(again);
      EXPECT_LT(again.find(frame5_named), again.find(cam5_named));
      EXPECT_EQ(mv->count_of(frame5_named), 2u);

      EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
      EXPECT_TRUE(unit.running()) << unit.log_tail();
      mv.reset();
    }();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(Ulm16, FramesStoredBeforeTheirChassisAreSetUpWhenItIsLoaded) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    [] {
      nstest::PeerNamespace b;
      e2e::enter_pair_namespaces(b);
      std::unique_ptr<FakePeer> mv;
      ASSERT_TRUE(e2e::in_namespace(b.fd(), [&] {
        mv = FakePeer::tcp_listener("10.0.0.7", 10001);
        mv->script(std::string(1, '\x03'), [&](const std::string&) { return std::string("05\0HBACK\0\x03", 10); });
      }));
      ASSERT_TRUE(mv && mv->ok());
      Unit unit;
      // The frames in the first slots, their chassis in the last.
      e2e::write_record_file(unit, "SD",
                             {e2e::sd_serial('0', "11", "D", "", "MV1::5"), e2e::sd_serial('0', "21", "D", "", "MV1::Cam 5"),
                              e2e::sd_serial('0', "01", "C", "", "0A000007MV1")});
      e2e::write_record_file(unit, "SC", {e2e::sc_serial('0', "11", "'Lilac (1)'"), e2e::sc_serial('0', "21", "'VT1'")});
      ASSERT_TRUE(unit.start());
      ASSERT_TRUE(unit.loaded()) << unit.log_tail();

      const std::string frame5 = ulm16_fields({"02", "0000", "SP", "binding.Tally05", "3", "parameter.message",
                                               "perm=0 value=Lil", "parameter.tallystate0", "perm=0 value=0",
                                               "parameter.tallystate1", "perm=0 value=1"});
      const std::string cam5 = ulm16_fields({"02", "0001", "SP", "frame.Cam 5", "1", "parameter.message",
                                             "perm=0 value=VT1"});
      ASSERT_TRUE(mv->wait_for(cam5, 30000)) << e2e::printable(mv->received()) << unit.log_tail();
      EXPECT_TRUE(mv->wait_for(frame5, 5000)) << e2e::printable(mv->received());
      // The records stay as they were written.
      const e2e::RecordTexts sd = e2e::unit_records(unit, "SD");
      EXPECT_TRUE(sd.ok);
      EXPECT_EQ(sd.texts.size(), 3u);
      EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
      mv.reset();
    }();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The chassis deleted and set up again back to back (the second message before its task
// can have taken the deletion), then its frame made again: the new chassis dials the
// multiviewer, beats its heart and sends the frame, and the unit takes the next message.
TEST(Ulm16, AChassisDeletedAndMadeAgainAtOnceDialsItsMultiviewerAgain) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    [] {
      nstest::PeerNamespace b;
      e2e::enter_pair_namespaces(b);
      std::unique_ptr<FakePeer> mv;
      ASSERT_TRUE(e2e::in_namespace(b.fd(), [&] {
        mv = FakePeer::tcp_listener("10.0.0.7", 10001);
        mv->script(std::string(1, '\x03'), [&](const std::string&) { return std::string("05\0HBACK\0\x03", 10); });
      }));
      ASSERT_TRUE(mv && mv->ok());
      Unit unit;
      Console console;
      ASSERT_TRUE(e2e::start_and_connect(unit, console));
      const std::string chassis = e2e::sd_serial('0', "01", "C", "", "0A000007MV1");
      std::string deleted = chassis;
      deleted.replace(deleted.find("C0010") + 3, 2, "00");
      ASSERT_TRUE(console.send_message(chassis));
      ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "11", "D", "", "MV1::5")));
      ASSERT_TRUE(console.send_message(e2e::sc_serial('0', "11", "'Lilac (1)'")));
      const std::string frame5 = ulm16_fields({"02", "0000", "SP", "binding.Tally05", "3", "parameter.message",
                                               "perm=0 value=Lil", "parameter.tallystate0", "perm=0 value=0",
                                               "parameter.tallystate1", "perm=0 value=1"});
      ASSERT_TRUE(mv->wait_for(frame5, 20000)) << e2e::printable(mv->received()) << unit.log_tail();

      const size_t from = unit.log().size();
      ASSERT_TRUE(console.send_message(deleted));
      ASSERT_TRUE(console.send_message(chassis));
      // Its frame was let go with the old chassis: made again, with its expression.
      std::string frame_deleted = e2e::sd_serial('0', "11", "D", "", "MV1::5");
      frame_deleted.replace(frame_deleted.find("D0010") + 3, 2, "00");
      ASSERT_TRUE(console.send_message(frame_deleted));
      ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "11", "D", "", "MV1::5")));
      ASSERT_TRUE(console.send_message(e2e::sc_serial('0', "11", "'Lilac (1)'")));
      // The frame goes out again from the chassis made anew, and its heartbeat goes on.
      ASSERT_TRUE(mv->wait_for(frame5, 20000, 2)) << e2e::printable(mv->received()) << unit.log_tail();
      const size_t beats = mv->count_of(kHeartbeat);
      EXPECT_TRUE(mv->wait_for(kHeartbeat, 6000, beats + 1)) << "the new chassis beats its heart" << unit.log_tail();
      EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
      EXPECT_EQ(unit.log().find("SOFTWARE", from), std::string::npos) << unit.log().substr(from);
      EXPECT_TRUE(unit.running()) << unit.log_tail();
      mv.reset();
    }();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
