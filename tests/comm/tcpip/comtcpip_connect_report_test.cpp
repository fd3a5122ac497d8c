// TCP handle layer: a client whose device is away. Every transfer tries to connect again
// (at the same pace as ever), but the failure is reported once, with the address, the
// port and the error; again only when the error changes; and once when the connection is
// made, with the number of attempts that failed in between. The per-attempt lines are
// traces of the "ComTCPIP debug" flag. A handle removed and installed again starts afresh,
// unless the same task installs it again for the same address at once (its reconnection).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "comm/tcpip/comtcpip_internal.h"
#include "tcpip_test_util.h"

namespace QMX_UNITY_ID {

using namespace tcptest;

namespace {

constexpr const char* kFailed = "cannot connect";
constexpr const char* kFirstForm = "trying again, reported again when the error changes or the connection is made";
// The lines each attempt printed before it was a trace.
constexpr const char* kAttemptLines[] = {"connect() error", "install failed, error connecting", "WSAGetLastError",
                                         "wait_connected"};

// A listener at `address`:`port` (any address of this namespace); -1 when not made.
int listen_at(const char* address, WORD port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One connect attempt through a transfer that does not wait: its result.
COMERR attempt(WORD h) {
  BYTE buf[8];
  WORD size = sizeof buf;
  return TCPIPReceiveBuffer(h, buf, &size, 0, FALSE);
}

size_t attempt_lines(const std::string& out) {
  size_t n = 0;
  for (const char* l : kAttemptLines) n += count_of(out, l);
  return n;
}

class ConnectReport : public TcpipTest {
 protected:
  void SetUp() override {
    TcpipTest::SetUp();
    // The pace of the attempts is the connect delay's, kept short here (restored after).
    TCPIP_connect_delay_time = 20;
  }
  // A client at `where` (nothing listening) after three refused attempts, reported once.
  WORD refused_three_times(const std::string& where) {
    const WORD h = client(where);
    const std::string out = captured([&] {
      for (int i = 0; i < 3; i++) attempt(h);
    });
    EXPECT_EQ(1u, count_of(out, kFailed)) << out;
    return h;
  }
};

TEST_F(ConnectReport, ARefusedConnectionIsReportedOnceAndItsConnectionOnceWithTheFailedAttempts) {
  const WORD port = free_port();
  const std::string where = "127.0.0.1:" + std::to_string(port);
  const WORD h = client(where);
  constexpr int kAttempts = 12;
  int failed = 0;
  const std::string away = captured([&] {
    for (int i = 0; i < kAttempts; i++) failed += attempt(h) != COMERR_OK ? 1 : 0;
  });
  EXPECT_EQ(kAttempts, failed);
  EXPECT_EQ(1u, count_of(away, kFailed)) << away;
  EXPECT_EQ(1u, count_of(away, kFirstForm)) << away;
  EXPECT_NE(std::string::npos, away.find("TCP/IP " + where + " cannot connect: Connection refused (error 111)")) << away;
  EXPECT_EQ(0u, attempt_lines(away)) << away;
  EXPECT_EQ(static_cast<DWORD>(kAttempts), comtcpip::connect_failure_of(h)->attempts);

  // The device comes back: the next transfer connects, and says so once.
  const int listener = listen_at("127.0.0.1", port);
  ASSERT_GE(listener, 0);
  const std::string back = captured([&] {
    BYTE buf[8];
    WORD size = sizeof buf;
    EXPECT_EQ(COMERR_RCVTIMEOUT, TCPIPReceiveBuffer(h, buf, &size, 300, FALSE));
    size = sizeof buf;
    EXPECT_EQ(COMERR_RCVTIMEOUT, TCPIPReceiveBuffer(h, buf, &size, 100, FALSE));
  });
  EXPECT_EQ(1u, count_of(back, where + " connected after " + std::to_string(kAttempts) + " failed attempts")) << back;
  EXPECT_EQ(0u, count_of(back, kFailed)) << back;
  EXPECT_EQ(COMERR_OK, comtcpip::connect_failure_of(h)->code);

  // Away again (the listener and its connection gone): reported afresh, once.
  close(listener);
  TCPIPReset(h);
  const std::string again = captured([&] {
    for (int i = 0; i < 5; i++) attempt(h);
  });
  EXPECT_EQ(1u, count_of(again, kFirstForm)) << again;
  EXPECT_EQ(5u, comtcpip::connect_failure_of(h)->attempts);
}

TEST_F(ConnectReport, EachAttemptIsATraceOfTheTcpDebugFlag) {
  const WORD h = client("127.0.0.1:" + std::to_string(free_port()));
  debug_flag[3] = TRUE;
  debug_output_verbosity = 0x04;
  const std::string out = captured([&] {
    for (int i = 0; i < 6; i++) attempt(h);
  });
  EXPECT_EQ(1u, count_of(out, kFailed)) << out;
  EXPECT_GE(attempt_lines(out), 6u) << "every attempt traced:\n" << out;
}

TEST_F(ConnectReport, QuietFlagLeavesOutTheReportsButTheAttemptsAreCounted) {
  const WORD h = client("127.0.0.1:" + std::to_string(free_port()));
  debug_flag[118] = TRUE;
  const std::string out = captured([&] {
    for (int i = 0; i < 4; i++) attempt(h);
  });
  EXPECT_EQ(0u, count_of(out, kFailed)) << out;
  EXPECT_EQ(4u, comtcpip::connect_failure_of(h)->attempts);
}

TEST_F(ConnectReport, AHandleInstalledAgainForTheSameConnectionCarriesItsFailureOn) {
  const WORD port = free_port();
  const std::string where = "127.0.0.1:" + std::to_string(port);
  const WORD first = refused_three_times(where);
  const COMTCPIP_CONNECT_FAILURE state = comtcpip_connect_failure(first);
  EXPECT_EQ(3u, state.attempts);
  EXPECT_EQ(ECONNREFUSED, state.error);
  TCPIPUninstall(first);
  const WORD again = client(where);
  comtcpip_connect_failure_carry(again, state);
  const std::string out = captured([&] {
    BYTE buf[8];
    WORD size = sizeof buf;
    for (int i = 0; i < 2; i++) attempt(again);  // refused again: the same failure, not a new one
    const int back = listen_at("127.0.0.1", port);
    EXPECT_EQ(COMERR_RCVTIMEOUT, TCPIPReceiveBuffer(again, buf, &size, 300, FALSE));
    close(back);
  });
  EXPECT_EQ(0u, count_of(out, kFailed)) << "the failure went on, it is not new:\n" << out;
  EXPECT_EQ(1u, count_of(out, where + " connected after 5 failed attempts")) << out;
}

TEST_F(ConnectReport, AReconnectionByTheSameTaskGoesOnWithTheFailureAndAnotherTasksInstallStartsAfresh) {
  const std::string where = "127.0.0.1:" + std::to_string(free_port());
  const WORD first = refused_three_times(where);
  // The driver's own reconnection: uninstalled and installed again by the same thread.
  TCPIPUninstall(first);
  const WORD again = client(where);
  EXPECT_EQ(3u, comtcpip_connect_failure(again).attempts);
  std::string out = captured([&] {
    for (int i = 0; i < 2; i++) attempt(again);
  });
  EXPECT_EQ(0u, count_of(out, kFailed)) << "a reconnection is no new failure:\n" << out;
  TCPIPUninstall(again);
  // A device set up anew at the address, by another task: its own first failure.
  WORD fresh = 0xFFFF;
  out = captured([&] {
    std::thread other([&] {
      fresh = client(where);
      attempt(fresh);
    });
    other.join();
  });
  EXPECT_EQ(1u, count_of(out, kFirstForm)) << out;
  EXPECT_EQ(0u, count_of(out, "after")) << out;
  TCPIPUninstall(fresh);
  // Another address installed by the same thread takes nothing either.
  const WORD elsewhere = client("127.0.0.1:" + std::to_string(free_port()));
  EXPECT_EQ(0u, comtcpip_connect_failure(elsewhere).attempts);
  TCPIPUninstall(elsewhere);
}

// In a network namespace of the test's own: an address with no route (unreachable),
// then the same address on loopback with nothing listening (refused), then a listener
// there (connected); then the handle removed and a new one installed at the address.
TEST_F(ConnectReport, AnErrorThatChangesIsReportedAgainAndARemovedHandleStartsAfresh) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
    if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up") != 0) {
      printf("NO NAMESPACE\n");
      fflush(stdout);
      _exit(2);
    }
    const WORD port = 4711;
    const WORD h = client("10.77.0.1:" + std::to_string(port));
    std::string out = captured([&] {
      for (int i = 0; i < 5; i++) attempt(h);
    });
    printf("\n@@ UNREACHABLE\n%s\n", out.c_str());
    if (system("ip addr add 10.77.0.1/32 dev lo") != 0) _exit(3);
    out = captured([&] {
      for (int i = 0; i < 4; i++) attempt(h);
    });
    printf("\n@@ REFUSED\n%s\n", out.c_str());
    const int listener = listen_at("10.77.0.1", port);
    out = captured([&] {
      BYTE buf[8];
      WORD size = sizeof buf;
      TCPIPReceiveBuffer(h, buf, &size, 300, FALSE);
    });
    printf("\n@@ CONNECTED\n%s\n", out.c_str());
    close(listener);
    TCPIPUninstall(h);
    if (system("ip addr del 10.77.0.1/32 dev lo") != 0) _exit(4);
    const WORD h2 = client("10.77.0.1:" + std::to_string(port));
    out = captured([&] {
      for (int i = 0; i < 3; i++) attempt(h2);
    });
    printf("\n@@ ANEW\n%s\n\n@@ END\n", out.c_str());
    fflush(stdout);
    _exit(0);
  });
  ASSERT_TRUE(r.exited && r.status == 0) << r.output;
  auto part = [&](const std::string& name) {
    // Each part from its marker to the next (a part may end in a screen clear, no newline).
    const size_t from = r.output.find("@@ " + name + "\n");
    if (from == std::string::npos) return std::string();
    const size_t to = r.output.find("@@ ", from + 1);
    return r.output.substr(from, to == std::string::npos ? std::string::npos : to - from);
  };
  const std::string unreachable = part("UNREACHABLE");
  EXPECT_EQ(1u, count_of(unreachable, kFailed)) << unreachable;
  EXPECT_NE(std::string::npos,
            unreachable.find("TCP/IP 10.77.0.1:4711 cannot connect: Network is unreachable (error 101); " +
                             std::string(kFirstForm)))
      << unreachable;
  EXPECT_EQ(0u, attempt_lines(unreachable)) << unreachable;
  const std::string refused = part("REFUSED");
  EXPECT_EQ(1u, count_of(refused, kFailed)) << refused;
  EXPECT_NE(std::string::npos,
            refused.find("TCP/IP 10.77.0.1:4711 cannot connect: Connection refused (error 111), after 5 failed "
                         "attempts with Network is unreachable (error 101)"))
      << refused;
  const std::string connected = part("CONNECTED");
  EXPECT_EQ(1u, count_of(connected, "TCP/IP 10.77.0.1:4711 connected after 9 failed attempts")) << connected;
  const std::string anew = part("ANEW");
  EXPECT_EQ(1u, count_of(anew, kFirstForm)) << "a new handle at the address reports its own first failure:\n" << anew;
  EXPECT_EQ(0u, count_of(anew, "after")) << anew;
}

}  // namespace

}  // namespace QMX_UNITY_ID
