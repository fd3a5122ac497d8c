// For-A display driver over loopback: driver ports and sockets, the reset frames and
// the first frames, pairs, the default port name and port 2010, the ninth port,
// moving a display, and the port's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <mutex>
#include <set>
#include <vector>

#include "drivers/umd/umd_porttask.h"
#include "rdufourae_test_util.h"
#include "support/debug_capture.h"

namespace QMX_UNITY_ID {

namespace {

using fouraetest::FrameDisplay;
using fouraetest::frame_hex;
using fouraetest::kResetFrame;
using fouraetest::wait_until;

class RdufouraePort : public fouraetest::RdufouraeTest {};

TEST_F(RdufouraePort, ResetFramesThenOneFramePerDisplayInListOrder) {
  FrameDisplay display("127.0.0.2");
  bind4("FA::cam1", 5, "AC(1)AC(2)ABC", display.address(), display.port());
  bind4("FA::cam2", 6, "CAM 2", display.address(), display.port(), 2);
  // Low byte 127 or more: never a frame.
  bind4("FA::cam3", 0x17F, "CAM 3", display.address(), display.port());
  const WORD port = rdufourae_port_of("FA");
  ASSERT_LT(port, RDUFOURAE_PORTS);
  EXPECT_EQ(rdufourae_socket_usage(port, "FA::7f000002"), 3);
  EXPECT_EQ(rdufourae_socket_count(port), 1);

  ASSERT_TRUE(wait_until([&] { return display.frames().size() >= 4; }));
  const auto f = display.frames();
  EXPECT_EQ(f[0], kResetFrame);
  EXPECT_EQ(f[1], kResetFrame);
  EXPECT_EQ(f[2], "85 30 41 42 43 " + fouraetest::spaces(61) + " 65 02 26 00");
  EXPECT_EQ(f[3], frame_hex(0x86, 0x30, "CAM 2", 0, 0));
  EXPECT_EQ(display.accepted(), 1) << "one connection for the address";
  EXPECT_TRUE(wait_until([&] { return rdufourae_task_state(port) == TASK_NORMAL; }));
  // The background refresh goes on; nothing but the reset frames carries header 0xFF.
  ASSERT_TRUE(wait_until([&] { return display.frames().size() >= 10; }));
  const auto later = display.frames();
  for (size_t i = 2; i < later.size(); ++i) EXPECT_NE(later[i].substr(0, 2), "FF") << i;
}

// A host away during the reset: its reset frames wait for its connection, but with the
// port lock given up, so a removal on the port and a take of its lock get in at once
// while the good host has its frames.
TEST_F(RdufouraePort, AHostAwayDuringTheResetHoldsNoRemovalOrTakeOfThePortLock) {
  FrameDisplay good("127.0.0.2");
  bind4("FW::good", 5, "GOOD", good.address(), good.port());
  std::vector<SDVIDX> away;
  for (DWORD address : {0x7F000003u, 0x7F000004u, 0x7F000005u})
    away.push_back(bind4(("FW::away" + std::to_string(address & 0xFF)).c_str(), static_cast<WORD>(address & 0xFF),
                         "X", address, good.port()));
  const WORD port = rdufourae_port_of("FW");
  ASSERT_LT(port, RDUFOURAE_PORTS);
  ASSERT_TRUE(wait_until([&] { return good.count(kResetFrame) >= 1; }, 10000));
  ASSERT_EQ(rdufourae_task_state(port), TASK_RESET) << "the reset's sends to the away hosts ended at once";
  auto since = [](std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  const auto removal = std::chrono::steady_clock::now();
  EXPECT_TRUE(rdufourae_remove(0, away[0], FALSE));
  const long removal_ms = since(removal);
  std::vector<long> takes;
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    { FouraePortLock lock(port); }
    takes.push_back(since(start));
  }
  const bool during_reset = rdufourae_task_state(port) == TASK_RESET;
  EXPECT_TRUE(during_reset) << "the takes were not made during the reset";
  // Room for a loaded machine, under the reset sends' 1.5 s to each away host.
  EXPECT_LT(removal_ms, 400) << "the removal waited for the reset";
  for (size_t i = 0; i < takes.size(); ++i) EXPECT_LT(takes[i], 400) << "take " << i << " waited for the reset";
}

// Two displays with one ID on a port are paired: each output sends the one frame with
// both halves.
TEST_F(RdufouraePort, PairedDisplaysGoOutInOneFrame) {
  FrameDisplay display("127.0.0.2");
  const SDVIDX right = bind4("FP::r", 9, "AC(2)RIGHT", display.address(), display.port(), 2);
  const SDVIDX left = bind4("FP::l", 9, "AC(1)LEFT", display.address(), display.port(), 1);
  EXPECT_EQ(statdev_info_dw_get(left, 4, nullptr), right);
  EXPECT_EQ(statdev_info_dw_get(right, 4, nullptr), left);
  const std::string both = frame_hex(0x89, 0x30, "LEFT" + std::string(28, ' ') + "RIGHT", 0x04, 0x08);
  ASSERT_TRUE(wait_until([&] { return display.count(both) >= 2; }));
  // Once paired, the ID's frames carry both halves; besides them only reset frames and
  // the background refresh's null frame (the ID, no text, no tally) go out. A busy
  // machine can let the port task send the right half alone before the left was bound.
  const std::string null_frame = frame_hex(0x89, 0x30, "", 0, 0);
  const auto sent = display.frames();
  const auto first_both = std::find(sent.begin(), sent.end(), both);
  for (auto f = first_both; f != sent.end(); ++f)
    EXPECT_TRUE(*f == kResetFrame || *f == both || *f == null_frame) << *f;

  // Removing one half: the other is alone again and fills the frame as its section.
  unbind4(left);
  EXPECT_EQ(statdev_info_dw_get(right, 4, nullptr), 0xFFFFFFFFu);
  const std::string alone = frame_hex(0x89, 0x30, "RIGHT", 0, 0x08);
  EXPECT_TRUE(wait_until([&] {
    rdufourae_change_post(right);
    return display.received(alone);
  }));
}

// A display set up again with another ID leaves its old pair alone.
TEST_F(RdufouraePort, NewIdReleasesTheOldPair) {
  FrameDisplay display("127.0.0.2");
  const SDVIDX a = bind4("FQ::a", 3, "A", display.address(), display.port());
  const SDVIDX b = bind4("FQ::b", 3, "B", display.address(), display.port(), 2);
  ASSERT_EQ(statdev_info_dw_get(a, 4, nullptr), b);
  umdtest::display_set(b, 4, 2, "B");
  EXPECT_TRUE(rdufourae_setup(0, display.address(), 0, "", 124, b, FALSE));
  EXPECT_EQ(statdev_info_dw_get(a, 4, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(statdev_info_dw_get(b, 4, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(rdufourae_socket_usage(rdufourae_port_of("FQ"), "FQ::7f000002"), 2);
  EXPECT_TRUE(wait_until([&] { return display.received(frame_hex(0x83, 0x30, "A", 0, 0)); }));
}

TEST_F(RdufouraePort, DisplayWithoutPortNameUsesTheDefaultPort) {
  FrameDisplay display("127.0.0.2");
  bind4("plain", 4, "X", display.address(), display.port());
  const WORD port = rdufourae_port_of("RDUFOURAE~");
  ASSERT_LT(port, RDUFOURAE_PORTS);
  EXPECT_EQ(rdufourae_socket_usage(port, "RDUFOURAE~::7f000002"), 1);
  EXPECT_TRUE(wait_until([&] { return display.received(frame_hex(0x84, 0x30, "X", 0, 0)); }));
}

TEST_F(RdufouraePort, InvalidAddressIsRefused) {
  const SDVIDX index = umdtest::make_display("FX::d", "KFX", SD_RDU_FOURAE, 1, 1);
  for (DWORD address : {0u, 0xFFFFFFFFu}) {
    const std::string out =
        qmxtest::captured_stdout([&] { EXPECT_FALSE(rdufourae_setup(0, address, 0, "", 124, index, TRUE)); });
    EXPECT_NE(out.find("Invalid IP address - setup ignored"), std::string::npos);
  }
  EXPECT_EQ(rdufourae_port_of("FX"), RDUFOURAE_PORTS);
}

// A ninth port name is refused with FALSE and the display stays unbound.
TEST_F(RdufouraePort, NinthPortNameIsRefused) {
  tslctest::time_divisor = 200;
  FrameDisplay display("127.0.0.2");
  for (int p = 0; p < RDUFOURAE_PORTS; ++p)
    bind4(("F" + std::to_string(p) + "::d").c_str(), 1, "D", display.address(), display.port());
  const SDVIDX ninth = umdtest::make_display("F9::d", "KF9th", SD_RDU_FOURAE, 1, 1, "D", display.address());
  const std::string out = qmxtest::captured_stdout(
      [&] { EXPECT_FALSE(rdufourae_setup(0, display.address(), 0, "", 124, ninth, TRUE)); });
  EXPECT_NE(out.find("Too many RDUFOURAE ports Installed "), std::string::npos);
  EXPECT_NE(statdev_info_get(ninth, 0, nullptr), RDUFOURAE_MARKER);
  EXPECT_EQ(rdufourae_port_of("F9"), RDUFOURAE_PORTS);
}

// Every port has four queue users of its own, also when its first display did not
// come first on the comm port.
TEST_F(RdufouraePort, EveryPortHasItsOwnQueueUsers) {
  tslctest::time_divisor = 200;
  FrameDisplay display("127.0.0.2");
  bind4("FU1::d", 1, "D", display.address(), display.port());
  const SDVIDX second = umdtest::make_display("FU2::d", "KFU2", SD_RDU_FOURAE, 2, 1, "D", display.address());
  ASSERT_TRUE(rdufourae_setup(0, display.address(), 0, "", 124, second, FALSE));
  fourae_bound_.push_back(second);
  std::set<WORD> users;
  for (const char* name : {"FU1", "FU2"}) {
    for (WORD u : rdufourae_ctrl[rdufourae_port_of(name)].sdv_queue_user) {
      EXPECT_NE(u, QUEUESDV_NO_USER) << name;
      users.insert(u);
    }
  }
  EXPECT_EQ(users.size(), 8u);
}

// Removing the last displays closes and deletes the socket; the task ends within a
// pass and the port's number and name are free again.
TEST_F(RdufouraePort, RemovingEveryDisplayEndsThePort) {
  FrameDisplay display("127.0.0.2");
  const SDVIDX a = bind4("FD::a", 1, "A", display.address(), display.port());
  const SDVIDX b = bind4("FD::b", 2, "B", display.address(), display.port());
  const WORD port = rdufourae_port_of("FD");
  ASSERT_TRUE(wait_until([&] { return rdufourae_task_state(port) == TASK_NORMAL && display.open_connections() == 1; }));
  unbind4(a);
  EXPECT_EQ(rdufourae_socket_usage(port, "FD::7f000002"), 1);
  unbind4(b);
  EXPECT_EQ(rdufourae_socket_count(port), 0);
  EXPECT_TRUE(wait_until([&] { return display.open_connections() == 0; })) << "the connection is closed";
  EXPECT_TRUE(wait_until([&] { return rdufourae_task_no(port) == TASK_NONE; }, 2000));
  EXPECT_EQ(rdufourae_port_of("FD"), RDUFOURAE_PORTS) << "the name goes with the port";
  EXPECT_EQ(statdev_info_get(a, 0, nullptr), 0);
  EXPECT_EQ(statdev_info_get(a, 1, nullptr), RDUFOURAE_PORTS);
  // The number and the name are taken again by the next port.
  bind4("FE::a", 1, "A", display.address(), display.port());
  bind4("FD::a", 1, "A", display.address(), display.port());
  EXPECT_NE(rdufourae_port_of("FE"), rdufourae_port_of("FD"));
}

// A removed display's posts still waiting for the port task (here in its start-up wait)
// go with it: none is taken later for an index another device may hold by then, and the
// index bound again is posted anew.
TEST_F(RdufouraePort, RemovalTakesTheDisplaysWaitingPostsWithIt) {
  FrameDisplay display("127.0.0.2");
  const SDVIDX a = bind4("FW::a", 1, "A", display.address(), display.port());
  const SDVIDX b = bind4("FW::b", 2, "B", display.address(), display.port());
  const WORD port = rdufourae_port_of("FW");
  ASSERT_LT(port, RDUFOURAE_PORTS);
  FOURAE_CTRL& c = rdufourae_ctrl[port];
  rdufourae_change_post(a);
  rdufourae_change_post(b);
  const auto listed = [&](WORD user, const QUEUE_START& q, std::recursive_mutex& guard) {
    std::lock_guard<std::recursive_mutex> g(guard);
    std::vector<SDVIDX> out;
    umd_devices_walk(c.sdv_queue_user[user], q, [&](SDVIDX index) { out.push_back(index); });
    return out;
  };
  ASSERT_EQ(listed(FOURAE_USER_NEW, c.new_rdu, c.cs_new_rdu), (std::vector<SDVIDX>{a, b}))
      << "the task is still in its start-up wait";
  ASSERT_EQ(listed(FOURAE_USER_CHANGED, c.changed_rdu, c.cs_changed_rdu), (std::vector<SDVIDX>{a, b}));
  unbind4(a);
  EXPECT_EQ(listed(FOURAE_USER_NEW, c.new_rdu, c.cs_new_rdu), std::vector<SDVIDX>{b});
  EXPECT_EQ(listed(FOURAE_USER_CHANGED, c.changed_rdu, c.cs_changed_rdu), std::vector<SDVIDX>{b});
  // Bound again, the same index is a new display of the port.
  EXPECT_TRUE(rdufourae_setup(0, display.address(), 0, "", 124, a, TRUE));
  EXPECT_EQ(listed(FOURAE_USER_NEW, c.new_rdu, c.cs_new_rdu), (std::vector<SDVIDX>{b, a}));
}

// A port whose displays all go while its task is in the reset state still ends: the
// task checks for removal there too.
TEST_F(RdufouraePort, PortEmptiedDuringTheResetEnds) {
  tslctest::time_divisor = 10;  // a start-up wait of 1 s
  FrameDisplay display("127.0.0.2");
  const SDVIDX a = bind4("FR::a", 1, "A", display.address(), display.port());
  const WORD port = rdufourae_port_of("FR");
  ASSERT_EQ(rdufourae_task_state(port), TASK_RESET);
  unbind4(a);
  EXPECT_EQ(rdufourae_task_state(port), TASK_RESET);
  EXPECT_TRUE(wait_until([&] { return rdufourae_task_no(port) == TASK_NONE; }, 5000));
  EXPECT_EQ(rdufourae_port_of("FR"), RDUFOURAE_PORTS);
  EXPECT_TRUE(display.frames().empty()) << "an empty port sends nothing";
}

// A display renamed onto another port name moves to that port; its old socket is
// counted down in the old port's table.
TEST_F(RdufouraePort, DisplayMovedToAnotherPortCountsDownItsOldSocket) {
  FrameDisplay display("127.0.0.2");
  const SDVIDX a = bind4("FO::a", 1, "MOVED", display.address(), display.port());
  bind4("FO::b", 2, "STAYS", display.address(), display.port());
  const WORD old_port = rdufourae_port_of("FO");
  ASSERT_EQ(rdufourae_socket_usage(old_port, "FO::7f000002"), 2);
  ASSERT_TRUE(sname_delete_by_index(a));
  ASSERT_TRUE(sname_insert("FM::a", a));
  EXPECT_TRUE(rdufourae_setup(0, display.address(), 0, "", 124, a, FALSE));
  const WORD new_port = rdufourae_port_of("FM");
  ASSERT_LT(new_port, RDUFOURAE_PORTS);
  EXPECT_NE(new_port, old_port);
  EXPECT_EQ(statdev_info_get(a, 1, nullptr), new_port);
  EXPECT_EQ(rdufourae_socket_usage(old_port, "FO::7f000002"), 1);
  EXPECT_EQ(rdufourae_socket_usage(new_port, "FM::7f000002"), 1);
  EXPECT_TRUE(wait_until([&] { return display.received(frame_hex(0x81, 0x30, "MOVED", 0, 0)); }));
}

TEST_F(RdufouraePort, DefaultTcpPortIs2010) {
  tslctest::time_divisor = 200;
  bind4("F2010::d", 1, "D", 0x7F000002, 0);
  EXPECT_EQ(rdufourae_ctrl[rdufourae_port_of("F2010")].net.ip_port, 2010);
}

}  // namespace

namespace {

// Port 2010 itself, inside a network namespace of the test's own: the test program
// runs itself again under `unshare --net` with this test alone.
TEST_F(RdufouraePort, DefaultPortIsDialledInANamespace) {
  if (!umdtest::in_own_netns()) {
    EXPECT_EQ(umdtest::run_alone_in_netns("RdufouraePort.DefaultPortIsDialledInANamespace"), 0);
    return;
  }
  tslctest::time_divisor = 200;
  FrameDisplay a("127.0.0.2", 2010);
  FrameDisplay b("127.0.0.3", 2010);
  bind4("NS2010::a", 1, "ONE", a.address(), 0);
  bind4("NS2010::b", 2, "TWO", b.address(), 0);
  EXPECT_TRUE(wait_until([&] {
    return a.received(frame_hex(0x81, 0x30, "ONE", 0, 0)) && b.received(frame_hex(0x82, 0x30, "TWO", 0, 0));
  }));
  EXPECT_EQ(a.frames().at(0), kResetFrame);
  EXPECT_EQ(b.frames().at(0), kResetFrame);
}

}  // namespace

}  // namespace QMX_UNITY_ID
