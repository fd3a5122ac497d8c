// Networked RDU driver with its port tasks over loopback listeners: ports shared by
// connections and frames, the start-up wait, probes and the start-up refresh, changes,
// refusing listeners, the HV heartbeat, standby, direct text and the removal of
// connections, frames and ports. Time runs scaled through the display drivers' seam.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "drivers/display/rdunet_internal.h"
#include "rdunet_test_util.h"
#include "support/fake_peer.h"

namespace QMX_UNITY_ID {

namespace {

using namespace rdunettest;

// Two listeners on one TCP port (a driver port has one).
struct TwoListeners {
  FakeDisplay a{"127.0.0.2"};
  // Built from a.port(), so a has to stay declared first: members are initialised in declaration
  // order. The two loopback addresses let both listeners use the same port number.
  FakeDisplay b{"127.0.0.3", a.port()};
};

// Searches everything the listener holds since its last clear(), so an old message still matches.
// Tests that need a fresh one either clear the listener first or send a text not used before.
bool has(FakeDisplay& d, const std::string& what) { return text(d.bytes()).find(what) != std::string::npos; }

class RdunetLink : public RdunetTest {};

TEST_F(RdunetLink, ConnectionsAndAFrameShareOnePortAndBothListenersGetEveryMessage) {
  TwoListeners l;
  // The part of the name before "-" or "::" picks the driver port, so CR3-1, CR3-2 and CR3::A all
  // meet on port "CR3".
  connection("CR3-1", l.a.address(), l.a.port());
  connection("CR3-2", l.b.address(), l.b.port());
  frame_display("CR3::A", 12, "HELLO A");
  const WORD p = rn::rdu2110e_port_of("CR3");
  // Stops the test here when the name has no port: p indexes rdu_msg_ctrl below.
  ASSERT_LT(p, rn::RDUNET_PORTS);
  EXPECT_EQ(rn::rdu2110e_connection_count(p), 2);
  EXPECT_EQ(rn::rdu_msg_ctrl[p].task_no != TASK_NONE, true);
  for (FakeDisplay* d : {&l.a, &l.b}) {
    EXPECT_TRUE(wait_until([&] { return has(*d, frame(12, "HELLO A")); })) << text(d->bytes());
    // One snapshot serves both checks and their messages, as the listener may still be receiving.
    const std::string got = text(d->bytes());
    // rfind with position 0 can match at the very start only, so this asks whether the stream
    // begins with the probe, not whether it contains one.
    EXPECT_EQ(got.rfind(kNull, 0), 0u) << "probes come first: " << got;
    const rdulang::Decoded decoded = rdulang::decode(got);
    EXPECT_TRUE(decoded.ok()) << decoded.error << " at " << decoded.error_at << " in " << got;
  }
  // A separate wait, since the frame can reach the listeners before the task has moved on to
  // normal running.
  EXPECT_TRUE(wait_until([&] { return rn::rdu_msg_ctrl[p].task_state == TASK_NORMAL; }));
  EXPECT_EQ(rn::rdu_msg_ctrl[p].port_name, std::string("CR3"));
}

TEST_F(RdunetLink, NothingIsSentDuringTheStartupWait) {
  time_divisor = 10;  // a 1 s wait
  FakeDisplay d("127.0.0.2");
  connection("SW-1", d.address(), d.port());
  frame_display("SW::A", 3, "X");
  rn::RDUNET_CTRL& c = port("SW");
  // While the start-up time runs, the listener hears nothing.
  int samples = 0;
  while (true) {
    LONG left = 0;
    {
      // The lock covers the read alone and is released before the sleep, so sampling does not hold
      // up whoever counts the time down.
      std::lock_guard<std::recursive_mutex> g(c.cs_startup);
      left = c.rdu_startup_time;
    }
    // The time left is read before the bytes, so a first probe could slip in between near the end
    // of the wait. Stopping at 200 ms keeps that margin; a 1 s wait then gives at most about (1000
    // - 200) / 20 = 40 samples.
    if (left < 200) break;
    EXPECT_TRUE(d.bytes().empty()) << "sent with " << left << " ms of the start-up left";
    ++samples;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Without a minimum the test would pass with nothing checked if the wait were already over at
  // the first look.
  EXPECT_GT(samples, 5);
  EXPECT_TRUE(wait_until([&] { return has(d, frame(3, "X")); }));
}

TEST_F(RdunetLink, RouterIoCreatedLateInTheStartupExtendsIt) {
  // No listener is set up for this connection: the test looks only at the start-up counter and
  // needs nothing to be delivered.
  connection("EXT-1", 0x7F000002, 9);
  rn::RDUNET_CTRL& c = port("EXT");
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_startup);
    // 1.5 s left is within the last 2 s, so the next new device raises the counter to 4 s. The 2.5
    // s set further down lies outside that limit and has to stay as it is. All three values go
    // through umd_ms, so they are scaled alike.
    c.rdu_startup_time = static_cast<LONG>(umd_ms(1500));
  }
  rn::rdu2110e_msg_new_device();
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_startup);
    EXPECT_EQ(c.rdu_startup_time, static_cast<LONG>(umd_ms(4000)));
    c.rdu_startup_time = static_cast<LONG>(umd_ms(2500));
  }
  rn::rdu2110e_msg_new_device();
  std::lock_guard<std::recursive_mutex> g(c.cs_startup);
  EXPECT_EQ(c.rdu_startup_time, static_cast<LONG>(umd_ms(2500))) << "not in its last 2 s: unchanged";
}

TEST_F(RdunetLink, ChangedFrameGoesToEveryConnection) {
  TwoListeners l;
  connection("CH-1", l.a.address(), l.a.port());
  connection("CH-2", l.b.address(), l.b.port());
  const SDVIDX f = frame_display("CH::A", 4, "ONE");
  rn::RDUNET_CTRL& c = port("CH");
  // Normal running has to be reached first, otherwise TWO could arrive with the start-up refresh
  // and prove nothing about posted changes.
  ASSERT_TRUE(wait_until([&] { return c.task_state == TASK_NORMAL && has(l.a, frame(4, "ONE")); }));
  // The new text is set before the post, so the task finds TWO whenever it takes the change.
  result_set(f, "TWO");
  rn::rdu2110e_msg_change_post(f);
  EXPECT_TRUE(wait_until([&] { return has(l.a, frame(4, "TWO")) && has(l.b, frame(4, "TWO")); }));
}

TEST_F(RdunetLink, OneRefusingListenerIsClosedAndReopenedWhileTheOtherReceives) {
  TwoListeners l;
  connection("RF-1", l.a.address(), l.a.port());
  connection("RF-2", l.b.address(), l.b.port());
  const SDVIDX f = frame_display("RF::A", 5, "A0");
  rn::RDUNET_CTRL& c = port("RF");
  ASSERT_TRUE(wait_until([&] { return c.task_state == TASK_NORMAL && has(l.b, frame(5, "A0")); }));
  l.b.stop();
  // Each round uses a new text, A1 to A3, because has() would accept an earlier one. The sends
  // also give the task its chances to run into the stopped listener.
  for (int i = 1; i <= 3; ++i) {
    const std::string t = "A" + std::to_string(i);
    result_set(f, t.c_str());
    rn::rdu2110e_msg_change_post(f);
    EXPECT_TRUE(wait_until([&] { return has(l.a, frame(5, t)); })) << "the other keeps receiving";
  }
  // One connection that still accepts is enough to keep the whole port in normal running.
  EXPECT_EQ(c.task_state, TASK_NORMAL);
  l.b.start();
  result_set(f, "BACK");
  // Posts again at every poll: a change taken while the second connection is still offline goes to
  // the first one only, so a single post could be used up too early.
  EXPECT_TRUE(wait_until([&] {
    rn::rdu2110e_msg_change_post(f);
    return has(l.b, frame(5, "BACK"));
  })) << "reinstalled after the offline timer and written again";
}

TEST_F(RdunetLink, AllRefusingKeepsProbingUntilOneIsBack) {
  FakeDisplay d("127.0.0.2");
  connection("AR-1", d.address(), d.port());
  const SDVIDX f = frame_display("AR::A", 6, "X");
  rn::RDUNET_CTRL& c = port("AR");
  ASSERT_TRUE(wait_until([&] { return c.task_state == TASK_NORMAL && has(d, frame(6, "X")); }));
  d.stop();
  // The posts keep giving the task something to send, and a refused send is what takes it out of
  // normal running.
  EXPECT_TRUE(wait_until([&] {
    rn::rdu2110e_msg_change_post(f);
    return c.task_state != TASK_NORMAL;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(c.task_state, TASK_NORMAL) << "stays out of normal running while nothing answers";
  d.start();
  // Drops the X and the probes received before the stop, so that the checks below can be met only
  // by what arrives after the listener is back.
  d.clear();
  EXPECT_TRUE(wait_until([&] { return has(d, frame(6, "X")); })) << "probes and the start-up refresh resume";
  // Position 0 of the cleared buffer: a probe has to come before the refreshed frame.
  EXPECT_EQ(text(d.bytes()).find(kNull), 0u);
  EXPECT_TRUE(wait_until([&] { return c.task_state == TASK_NORMAL; }));
}

// What the port task did to its connections while every one refused: 'P' a send (its
// handle and time-out), 'R' a handle reset, 'W' a 500 ms pause.
struct LoopStep {
  char kind;
  WORD handle;
  DWORD timeout;
  // Compares all three fields. A field that a step does not use is recorded as 0, as the handle of
  // a 'W' and the time-out of an 'R', so whole steps can be compared.
  bool operator==(const LoopStep&) const = default;
};
// Guards loop_steps, which the seams fill from the port task while the test thread reads it.
std::mutex loop_mx;
std::vector<LoopStep> loop_steps;
// Cleared by the test thread and read in the seams. It lives at namespace scope, like the list,
// because the seam lambdas capture nothing.
std::atomic<bool> refusing{true};

void loop_record(LoopStep step) {
  std::lock_guard<std::mutex> lock(loop_mx);
  loop_steps.push_back(step);
}
// Returns a copy, so the caller can compare at leisure while the task goes on recording.
std::vector<LoopStep> loop_recorded() {
  std::lock_guard<std::mutex> lock(loop_mx);
  return loop_steps;
}

// The all-refusing loop from its first pass: a 500 ms probe on every connection in each
// pass, every handle reset before the 10th, 20th … probe, a 500 ms pause after the 15th,
// 30th … probe. Counted through the task's TCP seam; once a connection takes a probe
// the start-up refresh goes out and normal running begins.
TEST_F(RdunetLink, AllRefusingProbesEveryPassResetsEveryTenthAndPausesEveryFifteenth) {
  {
    std::lock_guard<std::mutex> lock(loop_mx);
    loop_steps.clear();
  }
  // Set before the seams and the connections exist, so that the very first probe is refused and
  // pass 1 of the loop is in the record.
  refusing = true;
  // While refusing, the send is recorded and answered with COMERR_SOCKET without touching the
  // network, which is why both listeners must still be empty after the loop.
  rn::rdunet_seams.tcp_send = [](WORD handle, const BYTE* buffer, WORD* size, DWORD timeout) -> COMERR {
    if (!refusing) return rn::rdunet_seams_default.tcp_send(handle, buffer, size, timeout);
    loop_record({'P', handle, timeout});
    return COMERR_SOCKET;
  };
  // Unlike the send, a reset is always passed on to the default; only the recording depends on
  // refusing.
  rn::rdunet_seams.tcp_reset = [](WORD handle) {
    if (refusing) loop_record({'R', handle, 0});
    rn::rdunet_seams_default.tcp_reset(handle);
  };
  // The pause is recognised by its unscaled length of 500 ms, before the division. Any other wait
  // of exactly 500 ms asked for through this seam while refusing would be recorded as a 'W' too
  // and upset the sequence.
  umd_time.duration = [](DWORD ms) {
    if (ms == 500 && refusing) loop_record({'W', 0, 500});
    return ms / time_divisor;
  };
  TwoListeners l;
  connection("AL-1", l.a.address(), l.a.port());
  connection("AL-2", l.b.address(), l.b.port());
  frame_display("AL::A", 8, "HELD");
  rn::RDUNET_CTRL& c = port("AL");
  // The expected steps name the handles, and these are known only once the task has installed both
  // connections.
  ASSERT_TRUE(wait_until([&] {
    return c.connections.size() == 2 && c.connections[0].s.socket != rn::RDUNET_NO_HANDLE &&
           c.connections[1].s.socket != rn::RDUNET_NO_HANDLE;
  })) << "the port task installs both connections";
  const WORD h1 = c.connections[0].s.socket;
  const WORD h2 = c.connections[1].s.socket;

  // 46 passes give 92 probes, 8 resets (two handles before passes 10, 20, 30 and 40) and 3 pauses
  // (after 15, 30 and 45), 103 steps in all. The last pass shows that probing goes on after the
  // third pause.
  constexpr int passes = 46;
  std::vector<LoopStep> expected;
  for (int pass = 1; pass <= passes; ++pass) {
    // The order within a pass matters: resets, then probes, then the pause. Pass 30 has all three:
    // R h1, R h2, P h1, P h2, W.
    if (pass % 10 == 0) {
      expected.push_back({'R', h1, 0});
      expected.push_back({'R', h2, 0});
    }
    expected.push_back({'P', h1, 500});
    expected.push_back({'P', h2, 500});
    if (pass % 15 == 0) expected.push_back({'W', 0, 500});
  }
  ASSERT_TRUE(wait_until([&] { return loop_recorded().size() >= expected.size(); }, 20000));
  std::vector<LoopStep> seen = loop_recorded();
  // The task does not stop at pass 46, so steps recorded beyond the expected ones are cut off
  // before comparing.
  seen.resize(expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(seen[i], expected[i]) << "step " << i << ": '" << seen[i].kind << "' handle " << seen[i].handle
                                    << " time-out " << seen[i].timeout << ", expected '" << expected[i].kind << "'";
  EXPECT_EQ(c.task_state, TASK_RESET) << "nothing answered: still re-synchronising";
  EXPECT_TRUE(l.a.bytes().empty());
  EXPECT_TRUE(l.b.bytes().empty());

  // From here the seam hands sends to the default, so the next probe reaches the listeners.
  refusing = false;
  EXPECT_TRUE(wait_until([&] { return has(l.a, frame(8, "HELD")) && has(l.b, frame(8, "HELD")); }))
      << "the first probe taken brings the start-up refresh";
  // The refusal may end between the two sends of one probe: the connection refused
  // last goes offline and is written again after the offline timer.
  EXPECT_TRUE(text(l.a.bytes()).find(kNull) == 0 || text(l.b.bytes()).find(kNull) == 0) << "a probe comes first";
  EXPECT_TRUE(wait_until([&] { return c.task_state == TASK_NORMAL; }));
}

TEST_F(RdunetLink, HvPeerThatEchoesStaysOnlineASilentOneGoesOffline) {
  auto echo = qmxtest::FakePeer::tcp_listener("127.0.0.2");
  // Answers every heartbeat with the same text, which is what keeps this connection online.
  echo->script("%D%Z", [](const std::string&) { return std::string("%D%Z"); });
  // Takes the port number of the echoing peer on another address, as both connections belong to
  // one driver port.
  FakeDisplay silent("127.0.0.3", echo->port());
  connection("HV1-1", 0x7F000002, echo->port(), rn::RDUNET_MODEL_HVNET);
  connection("HV1-2", silent.address(), silent.port(), rn::RDUNET_MODEL_HVNET);
  frame_display("HV1::B", 9, "HV", rn::RDUNET_MODEL_HVFRM);
  rn::RDUNET_CTRL& c = port("HV1");
  ASSERT_TRUE(wait_until([&] { return c.task_state == TASK_NORMAL && has(silent, frame(9, "HV")); }));
  EXPECT_TRUE(echo->wait_for("%D%Z")) << "HV ports send the heartbeat";
  // 10 s (scaled) after its last heartbeat the silent connection is offline; the
  // echoing one keeps receiving.
  EXPECT_TRUE(wait_until([&] {
    // socket_list is read under the port's transmit lock, because the port task changes the
    // offline marks while this polls.
    std::lock_guard<std::recursive_mutex> lock(rn::rdu_msg_ctrl[rn::rdu2110e_port_of("HV1")].cs_tx);
    // Entries are picked by objidx, not by their place in the list: 0 is HV1-1, the echoing peer,
    // and 1 is HV1-2, the silent one.
    for (WORD i = 0; i < c.socket_count; ++i)
      if (c.socket_list[i].objidx == 1 && c.socket_list[i].offline) return true;
    return false;
  })) << "the silent connection goes offline";
  for (WORD i = 0; i < c.socket_count; ++i) {
    if (c.socket_list[i].objidx == 0) {
      EXPECT_FALSE(c.socket_list[i].offline) << "the echoing one stays online";
    }
  }
  // Counted only after the silent connection has gone offline. With 5 heartbeats so far the wait
  // ends at the 8th, so a single one already under way is not enough.
  const size_t before = echo->count_of("%D%Z");
  EXPECT_TRUE(wait_until([&] { return echo->count_of("%D%Z") > before + 2; })) << "heartbeats keep coming";
}

TEST_F(RdunetLink, AnMvpPortNeverPolls) {
  FakeDisplay d("127.0.0.2");
  connection("MV-1", d.address(), d.port());
  frame_display("MV::A", 2, "X");
  rn::RDUNET_CTRL& c = port("MV");
  ASSERT_TRUE(wait_until([&] { return c.task_state == TASK_NORMAL && has(d, frame(2, "X")); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // well past the scaled 10 s
  // This listener is as silent as the one in the HV test, but without a heartbeat there is no
  // missing answer that could take the connection offline.
  for (WORD i = 0; i < c.socket_count; ++i) EXPECT_FALSE(c.socket_list[i].offline);
  EXPECT_EQ(text(d.bytes()).find("%D%Z"), std::string::npos) << "no heartbeat on an MVP port";
}

TEST_F(RdunetLink, StandbyClosesConnectionsAndDropsPostsActiveReopensAndResends) {
  TwoListeners l;
  connection("SB-1", l.a.address(), l.a.port());
  connection("SB-2", l.b.address(), l.b.port());
  const SDVIDX f = frame_display("SB::A", 8, "LIVE");
  rn::RDUNET_CTRL& c = port("SB");
  ASSERT_TRUE(wait_until([&] { return c.task_state == TASK_NORMAL && l.a.open_connections() == 1 &&
                                      l.b.open_connections() == 1; }));
  unit_active = FALSE;
  // The task closes the connections by itself once it sees the unit inactive, so the test waits
  // for both listeners to lose theirs before it looks at the state.
  EXPECT_TRUE(wait_until([&] { return l.a.open_connections() == 0 && l.b.open_connections() == 0; }));
  EXPECT_EQ(c.task_state, TASK_INACTIVE);
  // Cleared only after the connections are closed, so nothing sent while active can arrive later
  // and spoil the checks for silence and for the leading probe.
  l.a.clear();
  result_set(f, "STANDBY");
  rn::rdu2110e_msg_change_post(f);
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_changed_rdu);
    // A start of 0xFFFF means that no changed frame is linked in.
    EXPECT_EQ(c.changed_rdu.start, 0xFFFF) << "a post on standby is dropped";
  }
  EXPECT_TRUE(l.a.bytes().empty());
  unit_active = TRUE;
  // Nothing is posted after the return to active, so the text set during standby can arrive only
  // because all frames are sent again.
  EXPECT_TRUE(wait_until([&] { return has(l.a, frame(8, "STANDBY")) && has(l.b, frame(8, "STANDBY")); }))
      << "every frame re-sent";
  EXPECT_EQ(text(l.a.bytes()).find(kNull), 0u) << "probes first";
}

TEST_F(RdunetLink, DirectTextForFrameSeven) {
  FakeDisplay d("127.0.0.2");
  connection("DT-1", d.address(), d.port());
  const SDVIDX f = frame_display("DT::A", 7, "NORMAL");
  rn::RDUNET_CTRL& c = port("DT");
  ASSERT_TRUE(wait_until([&] { return c.task_state == TASK_NORMAL && has(d, frame(7, "NORMAL")); }));
  // Leaves only the direct text and what follows it in the buffer.
  d.clear();
  rn::rdu2110e_direct_text_setup(f, 0, "HELLO");
  const std::string esc(10, '\x1B');
  // The frame number 7 appears in the command as %7D, straight after the ten ESC bytes.
  EXPECT_TRUE(wait_until([&] { return has(d, esc + "%7D%2XHELLO"); })) << text(d.bytes());
  rn::rdu2110e_direct_text_setup(f, 0, "");
  // The search starts at HELLO because ten ESC bytes also open the direct text. With those at 0 to
  // 9 and "%7D%2X" at 10 to 15, HELLO stands at 16, so a match from there on is the closing group.
  EXPECT_TRUE(wait_until([&] { return text(d.bytes()).find(esc, text(d.bytes()).find("HELLO")) != std::string::npos; }))
      << "the ten ESC bytes end the direct text";
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard<std::recursive_mutex> g(c.cs_direct_text);
    return c.rdu_direct_text.device == SDVIDX_NULL;
  }));
}

TEST_F(RdunetLink, LastConnectionOfAFramelessPortRemovesThePortAndItsName) {
  FakeDisplay d("127.0.0.2");
  const SDVIDX n = connection("RM-1", d.address(), d.port());
  rn::RDUNET_CTRL& c = port("RM");
  ASSERT_TRUE(wait_until([&] { return c.task_state == TASK_NORMAL && d.open_connections() == 1; }));
  // Kept before the removal, since afterwards the name no longer leads to the number.
  const WORD p = rn::rdu2110e_port_of("RM");
  EXPECT_EQ(rn::rdu2110e_frame_interface_no("RM"), 1);
  // The call returns before the port is gone: the port task carries the removal out, hence the
  // waits that follow.
  ASSERT_TRUE(rn::rdu2110net_remove(0, n, TRUE));
  EXPECT_TRUE(wait_until([&] { return rn::rdu_msg_ctrl[p].task_no == TASK_NONE; }));
  EXPECT_TRUE(wait_until([&] { return d.open_connections() == 0; })) << "connection closed";
  EXPECT_EQ(rn::rdu2110e_port_of("RM"), rn::RDUNET_NO_PORT) << "the name goes with the port";
  EXPECT_EQ(rn::rdu2110e_frame_interface_no("RM"), rn::RDUNET_NO_INTERFACE);
  // A name that never had a port gets the same answer as one whose port was removed.
  EXPECT_EQ(rn::rdu2110e_frame_interface_no("NEVER"), rn::RDUNET_NO_INTERFACE);
  // The released number is the next one handed out.
  connection("NX-1", d.address(), d.port());
  // Also shows that the port was fully released, as a new name can take over its number.
  EXPECT_EQ(rn::rdu2110e_port_of("NX"), p);
}

// A removed connection's device gives up its name and index at once, while the task
// erases the connection only when it takes the removal: a pass that registers the
// connections' lamps in between (every reset does, after a restart gave them up) looked
// the gone device up by its index ("UMD name not found !").
TEST_F(RdunetLink, AConnectionWaitingForItsRemovalIsNotLookedUpByItsGoneDevice) {
  FakeDisplay d("127.0.0.2");
  const SDVIDX n = connection("GN-1", d.address(), d.port());
  rn::RDUNET_CTRL& c = port("GN");
  const WORD p = rn::rdu2110e_port_of("GN");
  ASSERT_TRUE(wait_until([&] { return c.task_state == TASK_NORMAL && d.open_connections() == 1; }));
  // Static so that the hook, which captures nothing, can reach it, and atomic because the port
  // task may call the hook as well. It is set again below because a static keeps its value when
  // the test is repeated.
  static std::atomic<DEVIDX> asked{DEVIDX_NONE};
  asked = DEVIDX_NONE;
  // Notes which device a lamp is registered for and returns 0xFFFF, the value that stands for no
  // handle in the loop below.
  comm_hooks.webcomm_get_handle = [](const char*, WORD, DEVIDX device_index, LPORT) -> OBJIDX {
    asked = device_index;
    return 0xFFFF;
  };
  const std::string out = qmxtest::captured_stdout([&] {
    // Held here, the port lock keeps the task from taking the removal in between.
    rn::RdunetPortLock lock(p);
    // A failed ASSERT inside this lambda leaves the lambda only; the checks after the capture
    // still run.
    ASSERT_TRUE(rn::rdu2110net_remove(0, n, TRUE));
    statdev_destroy(n);  // as the configuration does once the driver has been told
    // Brings the connections into the state after a restart, with no lamp registered, so that the
    // next call has a reason to register them.
    for (rn::RDUNET_CONNECTION& k : c.connections) {
      if (k.s.comled_handle != 0xFFFF) comled_unregister(k.s.comled_handle);
      k.s.comled_handle = 0xFFFF;
    }
    // Does on this thread what a reset of the port would do, while the removed connection is still
    // in the list.
    rn::rdu2110e_set_socket_list(p);
  });
  EXPECT_NE(asked.load(), n) << "the lamp of the removed device's connection was registered again under it";
  EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
  // The port lock went with the end of the lambda, so the task can now take the removal that was
  // held back.
  EXPECT_TRUE(wait_until([&] { return rn::rdu_msg_ctrl[p].task_no == TASK_NONE; })) << "the removal goes on";
  EXPECT_TRUE(wait_until([&] { return d.open_connections() == 0; }));
}

TEST_F(RdunetLink, AFrameRemovedAndSetUpAgainGivesNoFatal) {
  FakeDisplay d("127.0.0.2");
  connection("FR-1", d.address(), d.port());
  const SDVIDX f = frame_display("FR::A", 11, "ONE");
  rn::RDUNET_CTRL& c = port("FR");
  ASSERT_TRUE(wait_until([&] { return c.task_state == TASK_NORMAL && has(d, frame(11, "ONE")); }));
  const std::string out = qmxtest::captured_stdout([&] {
    ASSERT_TRUE(rn::rdu2110frm_remove(0, f, TRUE));
    // At once again, racing the queued removal, and once more after it.
    ASSERT_TRUE(rn::rdu2110frm_msg_setup(0, 0, 0, "", rn::RDUNET_MODEL_FRM, f, TRUE));
    ASSERT_TRUE(rn::rdu2110frm_remove(0, f, TRUE));
    // Gives the task time to take the queued removal, so that the next set-up follows it instead
    // of racing it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    result_set(f, "TWO");
    ASSERT_TRUE(rn::rdu2110frm_msg_setup(0, 0, 0, "", rn::RDUNET_MODEL_FRM, f, TRUE));
    // Waited for inside the capture, so that messages the task prints while it works through the
    // removals and set-ups are caught too.
    ASSERT_TRUE(wait_until([&] { return has(d, frame(11, "TWO")); }));
  });
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
}

TEST_F(RdunetLink, APortThatCarriedFramesEndsWhenFramesAndConnectionsAreGone) {
  FakeDisplay d("127.0.0.2");
  const SDVIDX n = connection("PE-1", d.address(), d.port());
  const SDVIDX f = frame_display("PE::A", 1, "X");
  const WORD p = rn::rdu2110e_port_of("PE");
  ASSERT_TRUE(wait_until([&] { return rn::rdu_msg_ctrl[p].task_state == TASK_NORMAL && has(d, frame(1, "X")); }));
  // Neither removal is waited for on its own. The task has to deal with both before it gives up
  // the port.
  ASSERT_TRUE(rn::rdu2110frm_remove(0, f, TRUE));
  ASSERT_TRUE(rn::rdu2110net_remove(0, n, TRUE));
  EXPECT_TRUE(wait_until([&] { return rn::rdu_msg_ctrl[p].task_no == TASK_NONE; })) << "the port ends";
  EXPECT_EQ(rn::rdu2110e_port_of("PE"), rn::RDUNET_NO_PORT);
}

TEST_F(RdunetLink, AFrameOnlyPortIsGoneWithItsLastFrame) {
  const SDVIDX f = frame_display("FO::A", 1, "X");
  const WORD p = rn::rdu2110e_port_of("FO");
  ASSERT_LT(p, rn::RDUNET_PORTS);
  EXPECT_EQ(rn::rdu_msg_ctrl[p].task_no, TASK_NONE) << "frames start no task";
  EXPECT_TRUE(rn::rdu_msg_ctrl[p].users_allocated) << "a port of its own queue users";
  // With no task on this port the removal is complete when the call returns, so the name is
  // checked without waiting.
  ASSERT_TRUE(rn::rdu2110frm_remove(0, f, TRUE));
  EXPECT_EQ(rn::rdu2110e_port_of("FO"), rn::RDUNET_NO_PORT);
}

TEST_F(RdunetLink, ASetupRacingThePortExitGetsATaskAndItsDisplaySent) {
  FakeDisplay d("127.0.0.2");
  const SDVIDX n = connection("RC-1", d.address(), d.port());
  const WORD p = rn::rdu2110e_port_of("RC");
  ASSERT_TRUE(wait_until([&] { return rn::rdu_msg_ctrl[p].task_state == TASK_NORMAL; }));
  // Both are static because the seam below captures nothing. held counts as done only after racer
  // has returned.
  static std::atomic<int> held{0};
  static std::function<void()> racer;
  std::thread setup_thread;
  held = 0;
  // Holds references to locals of this test, so it may run only while they live; the seam that
  // calls it is cleared further down.
  racer = [&] {
    // A thread of its own, because a set-up run inside the seam would be finished before the exit
    // goes on and would race with nothing.
    setup_thread = std::thread([&] {
      connection("RC-2", d.address(), d.port());
      frame_display("RC::B", 21, "RACED");
    });
    // Long enough for the set-up to reach the driver: about 100 task iterations.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  // Called when the port task has decided to end. The sleep in racer holds the task at this point
  // while the other thread sets up a connection and a frame on the same port. Later exits pass
  // straight through.
  rn::rdunet_seams.exit_decided = [](WORD) {
    if (held.load() != 0) return;
    racer();
    // Set after racer() returns, so a waiter that sees it knows setup_thread has been assigned and
    // can be joined.
    held = 1;
  };
  ASSERT_TRUE(rn::rdu2110net_remove(0, n, TRUE));
  EXPECT_TRUE(wait_until([] { return held.load() > 0; }));
  // After the join the second connection and the frame are set up, so the waits below concern
  // delivery only.
  setup_thread.join();
  rn::rdunet_seams.exit_decided = nullptr;
  EXPECT_TRUE(wait_until([&] { return has(d, frame(21, "RACED")); })) << "the set-up got a task";
  // Looked up anew: the port may have been given up and allocated again, so p need not be its
  // number any more.
  const WORD q = rn::rdu2110e_port_of("RC");
  ASSERT_LT(q, rn::RDUNET_PORTS);
  EXPECT_NE(rn::rdu_msg_ctrl[q].task_no, TASK_NONE);
}

// The well-known TCP port, in a namespace of the test's own.
TEST_F(RdunetLink, DefaultTcpPortInOwnNamespace) {
  // Outside a namespace of its own the test only starts itself again inside one and expects exit
  // status 0; that second run does the work below. This way the fixed port cannot clash with
  // another program on the machine.
  if (!umdtest::in_own_netns()) {
    EXPECT_EQ(umdtest::run_alone_in_netns("RdunetLink.DefaultTcpPortInOwnNamespace"), 0);
    return;
  }
  FakeDisplay d("127.0.0.2", 9800);
  ASSERT_TRUE(d.bound());
  // Port 0 asks for the default, so the frame can arrive only if the driver turns it into 9800,
  // where the listener is bound.
  connection("NS-1", d.address(), 0);
  frame_display("NS::A", 30, "NINETY EIGHT");
  EXPECT_TRUE(wait_until([&] { return has(d, frame(30, "NINETY EIGHT")); }));
}

}  // namespace

}  // namespace QMX_UNITY_ID
