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

#include <poll.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/netconn_peer.h"
#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"

namespace QMX_UNITY_ID {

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
    e2e::enter_peer_namespaces(ns);
    FakeVideoHub hub("127.0.0.1", 16, 16);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(hub.bound() && display.bound());
    Unit unit("debug_flag=34,on\ndebug_verbosity=4\n");
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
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

// The unit that owns router "RR", played on TCP 10004 at 10.0.0.7: it accepts the
// unit's connection and reads ETX-ended messages strictly (printable text and NULs,
// nothing after the last ETX left unread at the end).
class OwnerPeer {
 public:
  explicit OwnerPeer(const PeerNamespace& ns) {
    listener_ = ns.tcp_socket();
    if (listener_ < 0) return;
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(10004);
    inet_pton(AF_INET, "10.0.0.7", &a.sin_addr);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 4) != 0) {
      close(listener_);
      listener_ = -1;
    }
  }
  ~OwnerPeer() {
    if (listener_ >= 0) close(listener_);
  }
  bool listening() const { return listener_ >= 0; }
  bool accept_unit(long ms) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(ms)) <= 0) return false;
    link_ = e2e::PeerLink(accept(listener_, nullptr, nullptr));
    return link_.open();
  }
  // The next message other than the unit's keep-alive (answered as a peer does).
  bool next(std::string* message, long ms) {
    const auto start = e2e::Clock::now();
    while (link_.next_message(message, ms - e2e::ms_since(start))) {
      seen_ += printable(*message) + "|";
      if (*message == "ZHELLO?") {
        link_.send_message("ZHELLO!");
        continue;
      }
      return true;
    }
    return false;
  }
  bool say(const std::string& text) { return link_.send_message(text); }
  bool connected() const { return link_.open(); }
  void drop() { link_.close_link(); }
  const std::string& seen() const { return seen_; }

 private:
  static std::string printable(std::string s) {
    for (char& c : s)
      if (c == '\0') c = '~';
    return s;
  }
  int listener_ = -1;
  e2e::PeerLink link_;
  std::string seen_;
};

TEST(GblNet, ARouterOwnedByAPeerUnitIsLearnedFromIt) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    [] {
      PeerNamespace ns;
      e2e::enter_peer_namespaces(ns);
      OwnerPeer owner(ns);
      FakeUdpDisplay display("127.0.0.1");
      ASSERT_TRUE(owner.listening() && display.bound());
      Unit unit;
      // The network definition names the peer for router sharing only.
      std::ofstream(unit.root() + "/root/QMXSYS/GNDF.TXT") << "Units of the studio\n--\n--\n10.0.0.7,G\n";
      const auto started = e2e::Clock::now();
      Console console;
      ASSERT_TRUE(e2e::start_and_connect(unit, console));
      // A display whose expression reads an output of "RR", a router this unit only
      // refers to.
      ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
      ASSERT_TRUE(console.send_message(e2e::sc(1, "IF(EQ(XPT('RR::001[1]'),'RR::002[1]'),'RR ON','RR OFF')")));
      EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "RR OFF"), 30000)) << console.received();

      // Nothing on the network before the hold-off (90 s) and 75 s of run time.
      ASSERT_TRUE(owner.accept_unit(200000)) << unit.log_tail();
      const long connected_ms = e2e::ms_since(started);
      EXPECT_GE(connected_ms, 75000);
      // The owner names its routers on every "ZQRL"; a unit that had nothing to ask
      // yet says "ZCLOSE" and comes back later. Its subscription is granted with the
      // output's status.
      const std::string entry = std::string("RR::001[1]") + '\0';
      std::string m, request;
      int requests = 0;
      const auto serving = e2e::Clock::now();
      while (request.empty() && e2e::ms_since(serving) < 60000) {
        if (!owner.connected() && !owner.accept_unit(30000)) break;
        if (!owner.next(&m, 5000)) continue;
        if (m == "ZQRL") {
          ++requests;
          ASSERT_TRUE(owner.say(std::string("ZRRL01RR") + '\0'));
        } else if (m.rfind("ZQSS", 0) == 0) {
          request = m;
        } else if (m == "ZCLOSE") {
          owner.drop();
        } else {
          ADD_FAILURE() << "unexpected " << owner.seen();
        }
      }
      EXPECT_GE(requests, 1) << owner.seen();
      EXPECT_EQ(request, "ZQSS01" + entry) << owner.seen() << unit.log_tail();
      ASSERT_TRUE(owner.say("ZRSS01" + entry));
      ASSERT_TRUE(owner.say(std::string("DO001RR") + '\0' + "001[1]" + '\0' + "002[1]" + '\0'));
      EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "RR ON"), 20000)) << console.received() << owner.seen();
      // A change of the crosspoint later goes the same way.
      ASSERT_TRUE(owner.say(std::string("DO001RR") + '\0' + "001[1]" + '\0' + "003[1]" + '\0'));
      EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "RR OFF"), 20000)) << console.received();
      printf("\nfirst connection after %ld ms\n", connected_ms);
      EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
      EXPECT_TRUE(unit.running()) << unit.log_tail();
    }();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
