// TCP handle layer: transfers between clients and listening handles on loopback,
// reconnection, time-outs, connect delays and the buffer checks.
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <atomic>
#include <string>
#include <thread>

#include "tcpip_test_util.h"

namespace QMX_UNITY_ID {

using namespace tcptest;

namespace {

// Installing a client makes no connection; the first send does. The listener then gets a new
// handle for each connection, learnt here from the accept callback, and all data runs over those
// handles. Each reply repeats the text it answers, so a client that received the other one's reply
// would be noticed.
TEST_F(TcpipTest, TwoClientsThroughOneListenerBothWays) {
  const WORD port = free_port();
  const WORD listener = server(port);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const WORD c1 = client(address);
  const WORD c2 = client(address);
  ASSERT_EQ(COMERR_OK, send_text(c1, "hello from one"));
  ASSERT_EQ(COMERR_OK, send_text(c2, "hello from two"));
  ASSERT_TRUE(wait_until([] { return callback_log.of(TCPIP_SEVT_ACCEPTED).size() == 2; }));
  const auto accepted = callback_log.of(TCPIP_SEVT_ACCEPTED);
  std::vector<std::string> heard;
  for (const auto& [h, event] : accepted) {
    EXPECT_NE(listener, h);
    // An accepted handle reports the listener's port, but the address of its peer.
    EXPECT_EQ(port, TCPIPgetHostPort(h));
    EXPECT_EQ(0x7F000001u, TCPIPgetIPaddr(h));
    EXPECT_STREQ("127.0.0.1", TCPIPgetHostname(h));
    // The accepted side reads 3 and the dialling client further down reads 1, so the two differ in
    // the bit of value 2.
    EXPECT_EQ(3, TCPIPgetState(h)) << "connected and accepted";
    const auto [code, text] = receive_text(h, 14);
    EXPECT_EQ(COMERR_OK, code);
    heard.push_back(text);
    // Answer on the accepted handle: every byte value, exactly.
    std::string reply;
    // All 256 values, zero and line ends among them, show that nothing in the data is taken for a
    // terminator or translated.
    for (int i = 0; i < 256; i++) reply += static_cast<char>(i);
    reply += text;
    EXPECT_EQ(COMERR_OK, send_text(h, reply));
  }
  // Which connection is accepted first is not fixed, so the texts are sorted before they are
  // compared.
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ((std::vector<std::string>{"hello from one", "hello from two"}), heard);
  for (WORD c : {c1, c2}) {
    // 256 byte values and the 14 characters of "hello from one" make the 270 checked below.
    const auto [code, text] = receive_text(c, 256 + 14);
    EXPECT_EQ(COMERR_OK, code);
    ASSERT_EQ(270u, text.size());
    for (int i = 0; i < 256; i++) EXPECT_EQ(static_cast<char>(i), text[static_cast<size_t>(i)]);
    EXPECT_EQ(c == c1 ? "hello from one" : "hello from two", text.substr(256));
    EXPECT_EQ(1, TCPIPgetState(c));
  }
}

// An accepted handle has no address to dial again, unlike a client, which reconnects. Once its
// peer closes it becomes TCPIP_UNCONNECTABLE, and later transfers fail with the same code without
// a second callback.
TEST_F(TcpipTest, AcceptedConnectionClosedByPeerStaysClosed) {
  const WORD port = free_port();
  server(port);
  const int peer = raw_connect(port);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(wait_until([] { return callback_log.of(TCPIP_SEVT_ACCEPTED).size() == 1; }));
  const WORD h = callback_log.of(TCPIP_SEVT_ACCEPTED)[0].first;
  ASSERT_EQ(4, send(peer, "ping", 4, 0));
  EXPECT_EQ((std::pair<COMERR, std::string>{COMERR_OK, "ping"}), receive_text(h, 4));
  close(peer);
  BYTE buf[16];
  WORD size = sizeof buf;
  // This receive is the one that discovers the close: it returns COMERR_CONNCLOSED and triggers
  // the TCPIP_SEVT_PEERCLOSED callback before it comes back.
  EXPECT_EQ(COMERR_CONNCLOSED, TCPIPReceiveBuffer(h, buf, &size, 1000, FALSE));
  const auto closed = callback_log.of(TCPIP_SEVT_PEERCLOSED);
  ASSERT_EQ(1u, closed.size());
  EXPECT_EQ(h, closed[0].first);
  EXPECT_EQ(TCPIP_UNCONNECTABLE, sock[h].state);
  // The receive writes its count into size, so the room is stated again before each call.
  size = sizeof buf;
  EXPECT_EQ(COMERR_CONNCLOSED, TCPIPReceiveBuffer(h, buf, &size, 200, FALSE));
  EXPECT_EQ(COMERR_CONNCLOSED, send_text(h, "late", 200));
  EXPECT_EQ(COMERR_CONNCLOSED, send_text(h, "later", 0));
  EXPECT_EQ(1u, callback_log.of(TCPIP_SEVT_PEERCLOSED).size()) << "the close is told once";
}

// A handle that asks and gets answers (as a polled router does) acknowledges what it
// reads at once: the kernel would otherwise take the exchange for an interactive one
// and hold its acknowledgements back, and a peer using Nagle's rule would hold its next
// message until then.
TEST_F(TcpipTest, WhatIsReadIsAcknowledgedAtOnce) {
  const WORD port = free_port();
  server(port);
  const int peer = raw_connect(port);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(wait_until([] { return callback_log.of(TCPIP_SEVT_ACCEPTED).size() == 1; }));
  const WORD h = callback_log.of(TCPIP_SEVT_ACCEPTED)[0].first;
  // The kernel judges the connection as the exchange goes on, so the option is looked at after
  // every question and answer, not just after the first.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(COMERR_OK, send_text(h, "ask"));
    char got[8];
    ASSERT_EQ(3, recv(peer, got, sizeof got, 0));
    ASSERT_EQ(6, send(peer, "answer", 6, 0));
    EXPECT_EQ((std::pair<COMERR, std::string>{COMERR_OK, "answer"}), receive_text(h, 6));
    int quick = 0;
    socklen_t length = sizeof quick;
    // TCP_QUICKACK is not a lasting setting: Linux may clear it by itself as traffic passes.
    // Setting it once at accept would therefore not be enough for the later rounds.
    ASSERT_EQ(0, getsockopt(sock[h].hSock, IPPROTO_TCP, TCP_QUICKACK, &quick, &length));
    EXPECT_EQ(1, quick) << "acknowledgements held back";
  }
  close(peer);
}

// A client whose peer closes during a receive connects again within the same call.
TEST_F(TcpipTest, ClientReconnectsWithinOneReceive) {
  // With an answer, the second connection must deliver into the same call. Without one, the call
  // must end as a plain receive time-out, not report the close it got over.
  for (const bool answer : {true, false}) {
    RawListener far;
    const WORD h = client(far.address());
    ASSERT_EQ(COMERR_OK, send_text(h, "x"));
    const int first = far.accept_within(2000);
    ASSERT_GE(first, 0);
    std::atomic<COMERR> result{0xFFFFFFFF};
    std::string got;
    // The receive blocks, so it runs in a thread of its own while this one plays the far end: it
    // closes the first connection and accepts the next.
    std::thread receiver([&] {
      BYTE buf[32];
      WORD size = sizeof buf;
      result = TCPIPReceiveBuffer(h, buf, &size, 1500, FALSE);
      got.assign(reinterpret_cast<const char*>(buf), size);
    });
    // The receive may or may not have begun by now. Both orders must lead to a new connection.
    close(first);
    const int second = far.accept_within(2000);
    ASSERT_GE(second, 0) << "the receive connected again";
    if (answer) {
      ASSERT_EQ(5, send(second, "again", 5, 0));
    }
    // got is a plain string written by the thread, so it may be read only after the join.
    receiver.join();
    if (answer) {
      EXPECT_EQ(COMERR_OK, result.load());
      EXPECT_EQ("again", got);
    } else {
      EXPECT_EQ(COMERR_RCVTIMEOUT, result.load());
    }
    close(second);
    TCPIPUninstall(h);
  }
}

// A task that still holds the number of a handle another task removed: its transfers
// fail at once and connect nothing (the connection would be no one's to close).
TEST_F(TcpipTest, ARemovedHandleIsNotConnectedAgain) {
  RawListener far;
  const WORD h = client(far.address());
  ASSERT_EQ(COMERR_OK, send_text(h, "x"));
  const int first = far.accept_within(2000);
  ASSERT_GE(first, 0);
  TCPIPUninstall(h);
  // The waiting "x" is taken off first. Otherwise the next recv would return that byte instead of
  // showing the close.
  EXPECT_EQ("x", raw_read(first, 16, 2000));
  char c;
  // 0 means the other end closed in order. A connection still open would give -1 here, since
  // MSG_DONTWAIT does not wait for data.
  EXPECT_EQ(0, recv(first, &c, 1, MSG_DONTWAIT)) << "the removal closed the connection";
  EXPECT_EQ(COMERR_BADHANDLE, send_text(h, "late"));
  BYTE buf[8];
  WORD size = sizeof buf;
  EXPECT_EQ(COMERR_BADHANDLE, TCPIPReceiveBuffer(h, buf, &size, 500, FALSE));
  EXPECT_EQ(COMERR_NOTCONNECTED, TCPReceiveWait(h, 500));
  // A negative result means that nobody connected for 500 ms. The listener is still open, so an
  // attempt by one of the calls above would have shown up.
  EXPECT_LT(far.accept_within(500), 0) << "no connection was made for the removed handle";
  close(first);
}

// Nothing listens on the port, so each connect on loopback is refused at once. The call fills its
// 1,000 ms with further tries and a 200 ms pause after each, and reports the failure only at the
// end.
TEST_F(TcpipTest, ReceiveFromClosedPortTakesItsWholeTimeOutWithDelays) {
  const WORD port = free_port();
  const WORD h = client("127.0.0.1:" + std::to_string(port));
  debug_flag[3] = TRUE;
  debug_output_verbosity = 0x08;
  COMERR code = 0;
  long elapsed = 0;
  const std::string out = captured([&] {
    BYTE buf[8];
    WORD size = sizeof buf;
    const auto start = Clock::now();
    code = TCPIPReceiveBuffer(h, buf, &size, 1000, FALSE);
    elapsed = ms_since(start);
  });
  // Either code is accepted, as the last failure may be met at different points of the connect.
  EXPECT_TRUE(code == COMERR_SOCKET || code == COMERR_CONNFAILED) << code;
  EXPECT_GE(elapsed, 1000);
  EXPECT_LT(elapsed, 3000);
  const size_t delays = count_of(out, "TCP/IP ConnectDelay 200 mS");
  // 1,000 / 200 gives about 5 pauses. The range of 3 to 7 leaves room for a slow machine and for a
  // pause at either end.
  EXPECT_GE(delays, 3u) << out;
  EXPECT_LE(delays, 7u) << out;
  // The largest connect time-out used: the first pass's, which is what remains of the
  // call's 1,000 ms when it starts (a loaded machine may have spent a few ms by then).
  EXPECT_LE(TCPIPgetTimeout(h), 1000u);
  EXPECT_GE(TCPIPgetTimeout(h), 900u) << "the largest connect time-out used";
}

// Times are in milliseconds. An own_delay of 0 means that the handle has none and follows the
// global switch; any other value holds whether the switch is on or off. at_least is inclusive,
// below is not.
struct DelayCase {
  const char* name;
  BOOL global_on;
  WORD own_delay;
  long at_least;
  long below;
};

TEST_F(TcpipTest, ConnectDelayAfterAFailedTry) {
  const DelayCase cases[] = {
      {"global 200 ms", TRUE, 0, 200, 1500},
      {"own 250 ms", TRUE, 250, 250, 1500},
      {"own delay over a switched-off global", FALSE, 250, 250, 1500},
      {"switched off", FALSE, 0, 0, 150},
  };
  // The port has no listener, so the connect itself takes next to no time and what is measured is
  // the delay.
  const WORD port = free_port();
  for (const auto& c : cases) {
    TCPIP_connect_delay = c.global_on;
    // The own delay is given at the install, so each case needs a fresh handle, removed again at
    // the end of the round.
    const WORD h = client("127.0.0.1:" + std::to_string(port), c.own_delay);
    BYTE buf[8];
    WORD size = sizeof buf;
    const auto start = Clock::now();
    // A time-out of 0 still allows one try, and the delay after it is served inside the call. That
    // is why a call with no time-out can take 200 ms or more.
    const COMERR code = TCPIPReceiveBuffer(h, buf, &size, 0, FALSE);
    const long elapsed = ms_since(start);
    EXPECT_NE(COMERR_OK, code) << c.name;
    EXPECT_GE(elapsed, c.at_least) << c.name;
    EXPECT_LT(elapsed, c.below) << c.name;
    TCPIPUninstall(h);
  }
}

// A peer that does not answer: a listener whose queue is full drops new connections.
TEST_F(TcpipTest, UnansweredConnectIsWaitedOnAcrossCalls) {
  const int full = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(full, reinterpret_cast<sockaddr*>(&a), sizeof a));
  // The smallest queue is asked for, so that a few connections fill it. Linux then drops further
  // requests without refusing them, and the connecting side just waits.
  ASSERT_EQ(0, listen(full, 0));
  socklen_t len = sizeof a;
  getsockname(full, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> queued;
  for (int i = 0; i < 4; i++) {
    // Those that no longer fit in the queue would block for a long time in connect, so the sockets
    // are non-blocking. Their results do not matter, and they stay open to keep the queue full.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    queued.push_back(s);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const WORD h = client("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  BYTE buf[8];
  WORD size = sizeof buf;
  auto start = Clock::now();
  // Unlike a refused connect, an unanswered one is left pending: the call gives up, but the socket
  // stays and the handle remains in TCPIP_CONNECTING for the next call.
  EXPECT_EQ(COMERR_CONNTIMEOUT, TCPIPReceiveBuffer(h, buf, &size, 0, FALSE));
  EXPECT_EQ(TCPIP_CONNECTING, sock[h].state);
  const SOCKET first = sock[h].hSock;
  size = sizeof buf;
  EXPECT_EQ(COMERR_CONNTIMEOUT, TCPIPReceiveBuffer(h, buf, &size, 300, FALSE));
  const long elapsed = ms_since(start);
  // A new connect would need a new socket, so an unchanged hSock shows that the second call went
  // on with the first attempt.
  EXPECT_EQ(first, sock[h].hSock) << "the same connect is waited on";
  EXPECT_GE(elapsed, 200 + 300) << "a connect delay after the first wait, the whole time-out in the second";
  EXPECT_LT(elapsed, 2500);
  // Only this bit is tested, as the flags may hold others as well.
  EXPECT_TRUE(comtcpip_event_flag(h) & TCPEVT_CONNECTING);
  TCPIPUninstall(h);
  for (int s : queued) close(s);
  close(full);
}

TEST_F(TcpipTest, IdleConnectionTimesOutAtOnceWithZero) {
  RawListener far;
  const auto [h, peer] = connected_client(far);
  ASSERT_GE(peer, 0);
  BYTE buf[8];
  WORD size = sizeof buf;
  const auto start = Clock::now();
  EXPECT_EQ(COMERR_RCVTIMEOUT, TCPIPReceiveBuffer(h, buf, &size, 0, FALSE));
  // 150 ms is less than the global connect delay of 200 ms, so this also shows that an idle
  // connection is not treated as a failed connect.
  EXPECT_LT(ms_since(start), 150);
  EXPECT_EQ(TCPIP_CONNECTED, sock[h].state);
  close(peer);
}

// Regression: a receive into a full buffer was read as the peer's close and dropped
// a healthy connection.
TEST_F(TcpipTest, FullBufferIsRefusedAndTheConnectionKept) {
  RawListener far;
  const auto [h, peer] = connected_client(far);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(8, send(peer, "abcdefgh", 8, 0));
  BYTE buf[4];
  WORD size = 4;
  // Eight bytes were sent and four fit. "efgh" stays queued in the connection and must survive the
  // two refused calls below.
  ASSERT_EQ(COMERR_OK, TCPIPReceiveBuffer(h, buf, &size, 2000, FALSE));
  ASSERT_EQ(4, size);
  size = 0;
  // A null buffer means "go on with the last one", here buf with its 4 of 4 bytes used. recv with
  // no room returns 0, the same value as a close, so the call must be refused before it reaches
  // the socket.
  EXPECT_EQ(COMERR_BADHANDLE, TCPIPReceiveBuffer(h, nullptr, &size, 100, FALSE)) << "buffer of the last call is full";
  WORD zero = 0;
  EXPECT_EQ(COMERR_BADHANDLE, TCPIPReceiveBuffer(h, buf, &zero, 100, FALSE)) << "a buffer of no room";
  EXPECT_EQ(TCPIP_CONNECTED, sock[h].state);
  EXPECT_EQ((std::pair<COMERR, std::string>{COMERR_OK, "efgh"}), receive_text(h, 4));
  EXPECT_EQ(COMERR_OK, send_text(h, "still"));
  // "hi" was sent when the connection was set up; with "still" that makes the 7 bytes. Both
  // arriving on the same peer shows that the connection was never replaced.
  EXPECT_EQ("histill", raw_read(peer, 7));
  close(peer);
}

TEST_F(TcpipTest, ReceiveWithoutBufferGoesOnFillingThePreviousOne) {
  RawListener far;
  const auto [h, peer] = connected_client(far);
  ASSERT_GE(peer, 0);
  BYTE buf[8] = {};
  WORD size = sizeof buf;
  ASSERT_EQ(3, send(peer, "abc", 3, 0));
  ASSERT_EQ(COMERR_OK, TCPIPReceiveBuffer(h, buf, &size, 2000, FALSE));
  ASSERT_EQ(3, size);
  ASSERT_EQ(2, send(peer, "de", 2, 0));
  size = 0;
  // The handle remembers the buffer of the previous call and how far it is filled. buf must
  // therefore stay alive and in place until this call is done.
  ASSERT_EQ(COMERR_OK, TCPIPReceiveBuffer(h, nullptr, &size, 2000, FALSE));
  // The size is the total in the buffer, 3 + 2, not the 2 bytes this call added.
  EXPECT_EQ(5, size);
  EXPECT_EQ("abcde", std::string(reinterpret_cast<const char*>(buf), 5));
  close(peer);
}

TEST_F(TcpipTest, ReceiveWaitThenOneShotRead) {
  RawListener far;
  const WORD h = client(far.address());
  EXPECT_EQ(COMERR_RCVTIMEOUT, TCPReceiveWait(h, 0)) << "connects, nothing to read";
  const int peer = far.accept_within(2000);
  ASSERT_GE(peer, 0);
  BYTE buf[8];
  WORD size = sizeof buf;
  // The one-shot read takes "nothing there" as success with size 0, where TCPIPReceiveBuffer would
  // return COMERR_RCVTIMEOUT. Callers must look at size, not just at the code.
  EXPECT_EQ(COMERR_OK, TCPIPReadBuffer(h, buf, &size, 0, FALSE));
  EXPECT_EQ(0, size) << "nothing came";
  ASSERT_EQ(3, send(peer, "xyz", 3, 0));
  // The wait only tells that data is there and consumes none of it, so the read after it still
  // gets all three bytes.
  EXPECT_EQ(COMERR_OK, TCPReceiveWait(h, 2000));
  size = sizeof buf;
  EXPECT_EQ(COMERR_OK, TCPIPReadBuffer(h, buf, &size, 0, FALSE));
  EXPECT_EQ("xyz", std::string(reinterpret_cast<const char*>(buf), size));
  close(peer);
}

TEST_F(TcpipTest, TrafficBitsAndReports) {
  RawListener far;
  const WORD h = client(far.address());
  EXPECT_EQ(0u, comtcpip_event_flag(h));
  ASSERT_EQ(COMERR_OK, send_text(h, "a"));
  ASSERT_EQ(COMERR_OK, send_text(h, "b"));
  const int peer = far.accept_within(2000);
  ASSERT_GE(peer, 0);
  const UINT sent = comtcpip_event_flag(h);
  // The receive bit is in the mask to prove that it is not set. Bits outside the mask, left by the
  // connect, are ignored.
  EXPECT_EQ(TCPEVT_CONNECTED | TCPEVT_TX, sent & (TCPEVT_CONNECTED | TCPEVT_TX | TCPEVT_RX));
  EXPECT_EQ(0u, comtcpip_event_flag(h)) << "cleared by the read";
  ASSERT_EQ(1, send(peer, "r", 1, 0));
  EXPECT_EQ((std::pair<COMERR, std::string>{COMERR_OK, "r"}), receive_text(h, 1));
  // The read above cleared the connected bit too, and the receive brings it back together with its
  // own. Here the whole value is compared, so no transmit bit may be left over.
  EXPECT_EQ(TCPEVT_CONNECTED | TCPEVT_RX, comtcpip_event_flag(h));
  // One transmit and one receive report per second at most.
  const auto tx = zez_log.of(UIPDEVT_IPTX);
  // Two sends went out, but they fall within one second and share a single report.
  ASSERT_EQ(1u, tx.size());
  EXPECT_EQ((std::vector<DWORD>{0, h, 0}), tx[0].values);
  EXPECT_EQ(1u, zez_log.of(UIPDEVT_IPRX).size());
  TCPIPReset(h);
  EXPECT_EQ(TCPIP_NOSOCKET, sock[h].state) << "reset closes a connected client";
  EXPECT_EQ("ab", raw_read(peer, 3, 500)) << "what was sent, then the close";
  close(peer);
}

TEST_F(TcpipTest, SendWithoutDataAndSimulatedNetwork) {
  RawListener far;
  const WORD h = client(far.address());
  WORD size = 0;
  EXPECT_EQ(COMERR_BADHANDLE, TCPIPSendBuffer(h, nullptr, &size, 100, FALSE)) << "nothing to do";
  // With this flag on, a send reports success without touching the network, so COMERR_OK does not
  // prove that anything left the machine.
  debug_flag[47] = TRUE;
  size = 5;
  EXPECT_EQ(COMERR_OK, TCPIPSendBuffer2(h, reinterpret_cast<const BYTE*>("hello"), &size, 100));
  EXPECT_EQ(TCPIP_NOSOCKET, sock[h].state) << "nothing was sent, not even a connect";
  EXPECT_LT(far.accept_within(100), 0);
  debug_flag[47] = FALSE;
  size = 5;
  // The same handle now connects and sends, so the simulated call left nothing behind that gets in
  // the way.
  EXPECT_EQ(COMERR_OK, TCPIPSendBuffer2(h, reinterpret_cast<const BYTE*>("hello"), &size, 2000));
  const int peer = far.accept_within(2000);
  EXPECT_EQ("hello", raw_read(peer, 5));
  close(peer);
}

}  // namespace

}  // namespace QMX_UNITY_ID
