// Router sharing through the real program: a unit whose network definition names no
// peer for router sharing (unit 1 at 10.0.0.5, a peer unit at 10.0.0.7 in a namespace
// of its own). The user configures a video hub router and a display whose expression
// also reads a router this unit only refers to: the Router's sharing events go nowhere
// (the program says so with its router-sharing debug flag on), nothing listens on port
// 10004, and the program keeps running.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/netconn_peer.h"
#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"

namespace {

using e2e::Console;
using e2e::PeerNamespace;
using e2e::Unit;
using qmxtest::FakeUdpDisplay;
using qmxtest::FakeVideoHub;

// The peer's connection attempt to the unit's router-sharing port: 0 when it
// connected, else the error number.
int peer_connect(const PeerNamespace& ns) {
  const int fd = ns.tcp_socket();
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(10004);
  inet_pton(AF_INET, "10.0.0.5", &a.sin_addr);
  const int result = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
  close(fd);
  return result;
}

TEST(GblNet, WithoutPeersNothingListensAndRouterEventsAreDropped) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    [] {
    PeerNamespace ns;
    if (!ns.make("10.0.0.5/24", "10.0.0.7/24")) {
      printf("\nnetwork namespaces not made\n");
      fflush(stdout);
      _exit(90);
    }
    FakeVideoHub hub("127.0.0.1", 16, 16);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(hub.bound() && display.bound());
    Unit unit("debug_flag=34,on\ndebug_verbosity=4\n");
    ASSERT_TRUE(unit.start());
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    EXPECT_EQ(peer_connect(ns), ECONNREFUSED);

    ASSERT_TRUE(console.send_message(e2e::dr_videohub("VH", 16, 16, hub.port())));
    ASSERT_TRUE(e2e::wait_for([&] { return hub.connected(); }, 30000)) << unit.log_tail();
    // A display whose expression reads the hub and a router this unit does not own
    // ("RR", only referred to): the Router raises the sharing events for RR's output.
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(
        e2e::sc(1, "IF(EQ(XPT('VH::001[1]'),'VH::002[1]'),'HUB',IF(EQ(XPT('RR::001[1]'),'RR::002[1]'),'RR','NO'))")));
    ASSERT_TRUE(hub.route(0, 1));
    EXPECT_TRUE(e2e::wait_for(
        [&] { return unit.log().find("gblnet_manager_task_post: message lost on startup") != std::string::npos; },
        20000))
        << unit.log_tail();
    EXPECT_EQ(peer_connect(ns), ECONNREFUSED);
    EXPECT_EQ(hub.protocol_errors(), 0) << hub.received();
    EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
    }();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
