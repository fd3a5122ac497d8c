// TCP handle layer: listening handles (stop, rebuild after a bind failure, reset,
// a full table).
#include <memory>
#include <string>

#include "tcpip_test_util.h"

#include <poll.h>

#include "comm/hostlist.h"

namespace QMX_UNITY_ID {

using namespace tcptest;

namespace {

// Regression: close() did not wake the accept thread, so the uninstall waited for ever.
TEST_F(TcpipTest, UninstallingAListenerBlockedInAcceptReturns) {
  const WORD port = free_port();
  for (int round = 0; round < 2; round++) {
    const WORD listener = server(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it block in accept
    const auto start = Clock::now();
    TCPIPUninstall(listener);
    EXPECT_LT(ms_since(start), 5000);
    EXPECT_FALSE(sock[listener].inuse);
    EXPECT_EQ(SERVER_STOPPED, sock[listener].server_state);
    EXPECT_EQ(nullptr, sock[listener].hsrvtask);
  }
  // The port can be served once more.
  server(port);
  const int peer = raw_connect(port);
  EXPECT_GE(peer, 0);
  EXPECT_TRUE(wait_until([] { return callback_log.of(TCPIP_SEVT_ACCEPTED).size() == 1; }));
  close(peer);
}

// A connection from `source` (a loopback address) to the listener's port: the socket,
// -1 when it was not made.
int connect_from(DWORD source, WORD port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(source);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// TRUE when the unit closes `s` without sending a byte (within 5 s).
bool closed_without_a_byte(int s) {
  pollfd p = {s, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) return false;
  char b[16];
  return recv(s, b, sizeof b, 0) == 0;
}

// With trusted_hosts set, the accept closes a connection from an unlisted peer before it
// has a handle (the installer never hears of it); a listed peer is accepted as before,
// and a port registered as having its own login takes everyone.
TEST_F(TcpipTest, TrustedHostsCloseAStrangersConnectionBeforeItHasAHandle) {
  hostlist_clear();
  ASSERT_TRUE(hostlist_set("127.0.0.9"));
  const WORD port = free_port();
  server(port);
  std::string out = captured([&] {
    const int stranger = connect_from(0x7F000007, port);
    ASSERT_GE(stranger, 0);
    EXPECT_TRUE(closed_without_a_byte(stranger));
    close(stranger);
    EXPECT_TRUE(callback_log.of(TCPIP_SEVT_ACCEPTED).empty());
    const int trusted = connect_from(0x7F000009, port);
    ASSERT_GE(trusted, 0);
    EXPECT_TRUE(wait_until([] { return callback_log.of(TCPIP_SEVT_ACCEPTED).size() == 1; }));
    close(trusted);
  });
  EXPECT_EQ(count_of(out, "trusted_hosts: refused TCP port " + std::to_string(port) + " to 127.0.0.7"), 1u) << out;
  // A listener installed with its own login takes everyone; once it is gone, another
  // listener on the same port is a door like any other (the exemption is never the port's).
  const WORD login_port = free_port();
  const std::string text = "0.0.0.0:" + std::to_string(login_port);
  WORD own = COMTCPIP_HANDLES;
  ASSERT_EQ(COMERR_OK, _TCPIPInstallOwnLogin(text.c_str(), record_callback, &own, __FILE__, __LINE__));
  ASSERT_TRUE(wait_until([&] { return sock[own].state == TCPIP_LISTENING; }));
  const int anyone = connect_from(0x7F000007, login_port);
  ASSERT_GE(anyone, 0);
  EXPECT_TRUE(wait_until([] { return callback_log.of(TCPIP_SEVT_ACCEPTED).size() == 2; }));
  close(anyone);
  TCPIPUninstall(own);
  server(login_port);
  out = captured([&] {
    const int again = connect_from(0x7F000007, login_port);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(closed_without_a_byte(again));
    close(again);
  });
  EXPECT_EQ(2u, callback_log.of(TCPIP_SEVT_ACCEPTED).size());
  EXPECT_EQ(count_of(out, "trusted_hosts: refused TCP port " + std::to_string(login_port) + " to 127.0.0.7"), 1u) << out;
  hostlist_clear();
}

TEST_F(TcpipTest, ListenerWaitsForAPortHeldElsewhere) {
  EXPECT_EQ(1000u, comtcpip_server_retry_ms) << "a second between tries";
  comtcpip_server_retry_ms = 50;
  auto holder = std::make_unique<RawListener>();
  const WORD port = holder->port();
  WORD listener = COMTCPIP_HANDLES;
  const std::string text = "0.0.0.0:" + std::to_string(port);
  const std::string failed = ":" + std::to_string(port) + ": TCP/IP server failed, error 98 during bind()";
  const auto start = Clock::now();
  std::string out = captured([&] {
    ASSERT_EQ(COMERR_OK, TCPIPInstall(0, text.c_str(), record_callback, 0, 1, &listener, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  });
  // Tries go on while the port is held: wait for a third (a loaded machine may let the
  // retry task run late), then no more than one per 50 ms since the install.
  while (count_of(out, failed) < 3 && ms_since(start) < 20000)
    out += captured([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
  const long elapsed = ms_since(start);
  const size_t failures = count_of(out, failed);
  EXPECT_GE(failures, 3u) << out;
  EXPECT_LE(failures, static_cast<size_t>(elapsed / 50 + 4)) << elapsed << " ms: " << out;
  EXPECT_NE(TCPIP_LISTENING, sock[listener].state);
  holder.reset();  // the port is free now
  ASSERT_TRUE(wait_until([&] { return sock[listener].state == TCPIP_LISTENING; }, 3000));
  const int peer = raw_connect(port);
  EXPECT_GE(peer, 0);
  EXPECT_TRUE(wait_until([] { return callback_log.of(TCPIP_SEVT_ACCEPTED).size() == 1; }));
  close(peer);
}

// A listener whose port is held elsewhere pauses between tries; its uninstall (a
// removal of the device it serves, which holds the configuration) does not wait the
// pause out: it returns well inside one pause of 5 s.
TEST_F(TcpipTest, UninstallingAListenerInItsPauseBetweenTriesReturnsAtOnce) {
  comtcpip_server_retry_ms = 5000;
  auto holder = std::make_unique<RawListener>();
  const std::string text = "0.0.0.0:" + std::to_string(holder->port());
  const std::string failed = ":" + std::to_string(holder->port()) + ": TCP/IP server failed, error 98 during bind()";
  WORD listener = COMTCPIP_HANDLES;
  std::string out = captured([&] {
    ASSERT_EQ(COMERR_OK, TCPIPInstall(0, text.c_str(), record_callback, 0, 1, &listener, 0));
    ASSERT_TRUE(wait_until([&] { return comtcpip::server_state_get(sock[listener]) == SERVER_STARTING; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the pause
    const auto start = Clock::now();
    TCPIPUninstall(listener);
    EXPECT_LT(ms_since(start), 2500) << "the uninstall waited out the pause";
  });
  EXPECT_EQ(count_of(out, failed), 1u) << out;
  EXPECT_EQ(SERVER_STOPPED, sock[listener].server_state);
  EXPECT_EQ(nullptr, sock[listener].hsrvtask);
}

TEST_F(TcpipTest, ResetRebuildsTheListenerAndKeepsAcceptedHandles) {
  const WORD port = free_port();
  const WORD listener = server(port);
  const int first = raw_connect(port);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(wait_until([] { return callback_log.of(TCPIP_SEVT_ACCEPTED).size() == 1; }));
  const WORD accepted = callback_log.of(TCPIP_SEVT_ACCEPTED)[0].first;
  const int starts = TCPIPevent[1];
  const std::string out = captured([&] { TCPIPReset(listener); });
  EXPECT_NE(std::string::npos, out.find("TCPIPReset during listening: restarting CommAccept task !!")) << out;
  // The old listener refuses once shut down; the rebuilt one accepts.
  int second = -1;
  ASSERT_TRUE(wait_until([&] { return (second = raw_connect(port)) >= 0; }));
  EXPECT_EQ(TCPIP_LISTENING, sock[listener].state);
  EXPECT_EQ(starts, TCPIPevent[1]) << "the same accept thread builds the new listener";
  EXPECT_TRUE(wait_until([] { return callback_log.of(TCPIP_SEVT_ACCEPTED).size() == 2; }));
  // The connection accepted before the reset still carries data both ways.
  EXPECT_EQ(TCPIP_CONNECTED, sock[accepted].state);
  ASSERT_EQ(3, send(first, "old", 3, 0));
  EXPECT_EQ((std::pair<COMERR, std::string>{COMERR_OK, "old"}), receive_text(accepted, 3));
  EXPECT_EQ(COMERR_OK, send_text(accepted, "ok"));
  EXPECT_EQ("ok", raw_read(first, 2));
  close(first);
  close(second);
}

// Regression: a peer filling the table with connections made a FATAL report.
TEST_F(TcpipTest, FullTableClosesAnIncomingConnectionWithoutFatal) {
  const WORD port = free_port();
  const WORD listener = server(port);
  std::vector<WORD> clients;
  while (comtcpip_used_socket < COMTCPIP_HANDLES) clients.push_back(client("10.9.9.9:9"));
  ASSERT_EQ(COMTCPIP_HANDLES, comtcpip_used_socket);
  int peer = -1;
  const std::string out = captured([&] {
    peer = raw_connect(port);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(wait_until([] { return callback_log.of(TCPIP_SEVT_NOHANDLE).size() == 1; }));
  });
  EXPECT_EQ(listener, callback_log.of(TCPIP_SEVT_NOHANDLE)[0].first);
  EXPECT_TRUE(callback_log.of(TCPIP_SEVT_ACCEPTED).empty());
  EXPECT_NE(std::string::npos, out.find("SOFTWARE")) << out;
  EXPECT_EQ(std::string::npos, out.find("FATAL")) << out;
  EXPECT_NE(std::string::npos, out.find("TCP/IP server failed, no local handles available")) << out;
  EXPECT_EQ("", raw_read(peer, 1, 1000)) << "the connection was closed";
  close(peer);
  // An install now fails with 2.
  TCPIPUninstall(clients.back());
  clients.pop_back();
  clients.push_back(client("10.9.9.9:9"));
  WORD h = 0;
  EXPECT_EQ(COMERR_NOHANDLE, TCPIPInstall(0, "10.9.9.9:9", nullptr, 0, 0, &h, 0));
}

}  // namespace

}  // namespace QMX_UNITY_ID
