// ULM-16 chassis task against a scripted multiviewer on 127.0.0.2:10001, in a network
// namespace of the test's own (the test program runs itself again there), time scaled
// through the seam: heartbeats, the online window, frames sent once online and again
// after an outage in queue order, command variables, the chassis message, simulated
// network; a serial chassis on a pty.
#include <poll.h>
#include <sys/stat.h>

#include <memory>

#include "comm/serial/comasync.h"
#include "comm/serial/serdev.h"
#include "platform/paths.h"
#include "support/child_process.h"
#include "support/debug_capture.h"
#include "support/fake_peer.h"
#include "support/unit_root.h"
#include "comm/serial/serial_test_util.h"
#include "kmmv_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using kmmvtest::fields;
using kmmvtest::shown;
using kmmvtest::wait_until;
using qmxtest::FakePeer;

const std::string kHeartbeat = std::string("05\0HBREQ\0\x03", 10);
const std::string kLilac = fields({"02", "0000", "SP", "binding.Tally05", "3", "parameter.message", "perm=0 value=Lil",
                                   "parameter.tallystate0", "perm=0 value=0", "parameter.tallystate1",
                                   "perm=0 value=1"});

#define KMMV_IN_NETNS(name)                                                   \
  if (!umdtest::in_own_netns()) {                                             \
    EXPECT_EQ(umdtest::run_alone_in_netns("KmmvTask." name), 0);              \
    return;                                                                   \
  }

class KmmvTask : public kmmvtest::KmmvTest {
 protected:
  // The multiviewer: answers every message while `answering`.
  std::unique_ptr<FakePeer> peer() {
    auto p = FakePeer::tcp_listener("127.0.0.2", KMMV_IPPORT);
    p->script(std::string(1, '\x03'), [this](const std::string&) {
      return answering_ ? std::string("05\0HBACK\0\x03", 10) : std::string();
    });
    return p;
  }
  const DWORD address_ = kmmvtest::address_of("127.0.0.2");
  std::atomic<bool> answering_{true};
};

TEST_F(KmmvTask, HeartbeatAboutTwoSecondsAfterStartAndOnlineWithinAWindow) {
  KMMV_IN_NETNS("HeartbeatAboutTwoSecondsAfterStartAndOnlineWithinAWindow");
  auto mv = peer();
  ASSERT_TRUE(mv->ok());
  const auto start = FakePeer::Clock::now();
  ASSERT_TRUE(chassis("MV1", quoted("Quad"), address_));
  const WORD n = kmmv_chassis_of("MV1");
  ASSERT_TRUE(mv->wait_for(kHeartbeat));
  EXPECT_EQ(shown(mv->received().substr(0, 10)), shown(kHeartbeat)) << "the first bytes";
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(mv->arrival(0) - start).count();
  EXPECT_GE(after, 150) << "2,000 ms scaled to 200";
  EXPECT_TRUE(wait_until([&] { return kmmv_online(n); }, 500 + 300)) << "online within one window";
}

// Frames set up while the chassis is offline are sent once it answers, each once, in
// set-up order; frame 5's message as the multiviewer reads it.
TEST_F(KmmvTask, FramesSetUpWhileOfflineAreSentOnceOnline) {
  KMMV_IN_NETNS("FramesSetUpWhileOfflineAreSentOnceOnline");
  auto mv = peer();
  ASSERT_TRUE(chassis("MV1", quoted("Quad"), address_));
  ASSERT_TRUE(frame("MV1::5", quoted("Lilac (1)")));
  ASSERT_TRUE(frame("MV1::Cam 5", quoted("VT1")));
  const std::string cam = fields({"02", "0001", "SP", "frame.Cam 5", "1", "parameter.message", "perm=0 value=VT1"});
  ASSERT_TRUE(mv->wait_for(cam)) << shown(mv->received());
  const std::string all = mv->received();
  EXPECT_LT(all.find(kLilac), all.find(cam)) << "in queue order";
  // No more of them while nothing changes.
  EXPECT_FALSE(wait_until([&] { return mv->count_of(kLilac) > 1 || mv->count_of(cam) > 1; }, 600));
  EXPECT_EQ(mv->count_of(kLilac), 1u) << shown(all);
  // The task takes a frame off the start-up queue after its write, which a loaded machine
  // may run a little after the peer has read it.
  EXPECT_TRUE(wait_until([&] { return kmmv_startup_queue(kmmv_chassis_of("MV1")).empty(); }, 5000));
}

// Silent for longer than the window: offline; answering again, every frame is sent
// once more, in queue order.
TEST_F(KmmvTask, AfterAnOutageEveryFrameIsSentOnceInQueueOrder) {
  KMMV_IN_NETNS("AfterAnOutageEveryFrameIsSentOnceInQueueOrder");
  auto mv = peer();
  ASSERT_TRUE(chassis("MV1", quoted("Quad"), address_));
  const WORD n = kmmv_chassis_of("MV1");
  ASSERT_TRUE(frame("MV1::5", quoted("Lilac (1)")));
  ASSERT_TRUE(frame("MV1::7", quoted("Seven")));
  const std::string seven = fields({"02", "0001", "SP", "binding.Tally07", "1", "parameter.message",
                                    "perm=0 value=Seven"});
  ASSERT_TRUE(mv->wait_for(seven));
  answering_ = false;
  const auto silent = FakePeer::Clock::now();
  ASSERT_TRUE(wait_until([&] { return !kmmv_online(n); }, 3000));
  const auto off = std::chrono::duration_cast<std::chrono::milliseconds>(FakePeer::Clock::now() - silent).count();
  EXPECT_GE(off, 300) << "5,000 ms after the last message, scaled to 500";
  EXPECT_EQ(kmmv_startup_queue(n), (std::vector<WORD>{0, 1}));
  const size_t from = mv->received().size();
  answering_ = true;
  ASSERT_TRUE(mv->wait_for(seven, 10000, 2)) << shown(mv->received().substr(from));
  const std::string again = mv->received().substr(from);
  EXPECT_EQ(mv->count_of(kLilac), 2u);
  EXPECT_LT(again.find(kLilac), again.find(seven));
  EXPECT_FALSE(wait_until([&] { return mv->count_of(kLilac) > 2 || mv->count_of(seven) > 2; }, 600));
}

TEST_F(KmmvTask, CommandVariablesAndTheChassisMessage) {
  KMMV_IN_NETNS("CommandVariablesAndTheChassisMessage");
  auto mv = peer();
  SDVIDX ch = SDVIDX_NULL, f = SDVIDX_NULL;
  ASSERT_TRUE(chassis("MV1", "SV(*DE,'P:label;tally')'Quad'", address_, &ch));
  const WORD n = kmmv_chassis_of("MV1");
  ASSERT_TRUE(frame("MV1::5", "SV(*DE,'a=1;b=2;c')'Lilac (1)'", &f));
  const std::string params = fields({"01", "0000", "SP", "binding.Tally05", "02", "parameter.a", "perm=0 value=1",
                                     "parameter.b", "perm=0 value=2"});
  ASSERT_TRUE(mv->wait_for(params)) << shown(mv->received());
  ASSERT_TRUE(mv->wait_for(kLilac));
  ASSERT_TRUE(wait_until([&] { return kmmv_online(n); }));
  // The chassis's own request: message 03, then the frame again under the new names.
  kmmv_evaluation_request(EXP_STATDEV, ch);
  const std::string quad = fields({"03", "0000", "SP", "device.MV1", "1", "currentframe", "Quad"});
  const std::string named = fields({"02", "0000", "SP", "binding.Tally05", "2", "parameter.label",
                                    "perm=1 value=Lil", "parameter.tally", "perm=0 value=1"});
  ASSERT_TRUE(mv->wait_for(named)) << shown(mv->received());
  const std::string all = mv->received();
  EXPECT_LT(all.find(quad), all.find(named));
  // A long chassis text (the longest a quoted expression gives): a whole 03.
  const std::string text(297, 'Q');
  expression_set(ch, quoted(text));
  kmmv_evaluation_request(EXP_STATDEV, ch);
  EXPECT_TRUE(mv->wait_for(fields({"03", "0000", "SP", "device.MV1", "1", "currentframe", text})));
}

TEST_F(KmmvTask, SimulatedNetworkSendsNothingAndCountsTheChassisHeard) {
  KMMV_IN_NETNS("SimulatedNetworkSendsNothingAndCountsTheChassisHeard");
  auto mv = peer();
  debug_flag[47] = TRUE;
  ASSERT_TRUE(chassis("SIM", quoted("Quad"), address_));
  ASSERT_TRUE(frame("SIM::1", quoted("One")));
  const WORD n = kmmv_chassis_of("SIM");
  ASSERT_TRUE(wait_until([&] { return kmmv_online(n); }));
  ASSERT_TRUE(wait_until([&] { return kmmv_startup_queue(n).empty(); })) << "sent, on the simulated network";
  EXPECT_FALSE(wait_until([&] { return !mv->received().empty(); }, 500));
}

// A serial chassis installs its port, sends nothing, hears nothing and stays offline.
TEST_F(KmmvTask, SerialChassisInstallsSendsNothingAndStaysOffline) {
  KMMV_IN_NETNS("SerialChassisInstallsSendsNothingAndStaysOffline");
  qmxtest::TempDir dir;
  const std::string saved_root = qmx_root_get();
  qmx_root_set(dir.path().c_str());
  ASSERT_TRUE(qmxtest::make_unit_folders(dir.path()));
  serialtest::PtySet ptys(dir.path());
  ASSERT_TRUE(ptys.ok());
  serial_enable = TRUE;
  serial_device_ops = serial_device_ops_system;
  comm_async_init();
  const SDVIDX index = device("SER", SD_RDU_KMMVCOM, quoted("Quad"));
  ASSERT_TRUE(kmmvcom_setup(2, 0, 0, "9600/8/n/1", KMMVCOM_MODEL, index, TRUE));
  const WORD n = kmmv_chassis_of("SER");
  ASSERT_LT(n, KMMV_CHASSIS);
  EXPECT_NE(kmmv_task_no(n), TASK_NONE);
  EXPECT_NE(kmmv_chassis[n].receive_task_no.load(), TASK_NONE);
  ASSERT_TRUE(frame("SER::1", quoted("One")));
  // Several heartbeat periods: not a byte on the line, never online.
  const bool anything = wait_until([&] {
    pollfd p{ptys.master(2), POLLIN, 0};
    return kmmv_online(n) || poll(&p, 1, 0) > 0;
  }, 800);
  EXPECT_FALSE(anything);
  EXPECT_EQ(kmmv_startup_queue(n), (std::vector<WORD>{0}));
  // A serial chassis stays for the life of the process.
  EXPECT_TRUE(kmmvcom_remove(2, index, TRUE));
  EXPECT_EQ(kmmv_chassis_of("SER"), n);
  qmx_root_set(saved_root.c_str());
}

// A port that another model's device holds (a display, a router) stays that device's:
// a serial chassis set up there is refused, keeps no record and leaves the line alone.
std::atomic<int> other_driver_events{0};
void other_driver_handler(WORD, WORD, void*) { ++other_driver_events; }

TEST_F(KmmvTask, ASerialChassisOnAPortAnotherModelHoldsIsRefusedAndTheLineLeftAlone) {
  KMMV_IN_NETNS("ASerialChassisOnAPortAnotherModelHoldsIsRefusedAndTheLineLeftAlone");
  qmxtest::TempDir dir;
  const std::string saved_root = qmx_root_get();
  qmx_root_set(dir.path().c_str());
  ASSERT_TRUE(qmxtest::make_unit_folders(dir.path()));
  serialtest::PtySet ptys(dir.path());
  ASSERT_TRUE(ptys.ok());
  serial_enable = TRUE;
  serial_device_ops = serial_device_ops_system;
  comm_async_init();
  ASSERT_TRUE(AsyncInstall(2, PS_STD, "9600/8/n/1", other_driver_handler, nullptr));
  COMCTRL* record = get_logical_port_info(KMMVCOM_MODEL, 2);
  ASSERT_NE(record, nullptr);
  record->device_list.push_back({107, 0x1234});  // an RDU-2170 display bound there
  const SDVIDX index = device("HELD", SD_RDU_KMMVCOM, quoted("Quad"));
  BOOL ok = TRUE;
  const std::string out = qmxtest::captured_stdout(
      [&] { ok = kmmvcom_setup(2, 0, 0, "9600/8/n/1", KMMVCOM_MODEL, index, FALSE); });
  record->device_list.pop_back();
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("Port conflict"), std::string::npos) << out;
  EXPECT_EQ(kmmv_chassis_of("HELD"), KMMV_CHASSIS);
  EXPECT_TRUE(AsyncInstalled(2));
  other_driver_events = 0;
  ASSERT_EQ(write(ptys.master(2), "x", 1), 1);
  EXPECT_TRUE(wait_until([] { return other_driver_events.load() > 0; }));
  AsyncUninstall(2);
  qmx_root_set(saved_root.c_str());
}

#undef KMMV_IN_NETNS

}  // namespace

}  // namespace QMX_UNITY_ID
