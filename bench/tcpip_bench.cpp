// TCP handle layer and transmit batching on loopback, each against the bare way in
// the same run:
//  - round trip: a 64-byte request and its 64-byte answer through a client handle and
//    the handle its listener accepted, against the same through two plain sockets;
//  - batching: 10,000 messages of 100 bytes through tcptx (flushed at the end),
//    against one _TCPIPSendBuffer per message; a thread drains the far end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/tcptx.h"
#include "platform/dbgout.h"
#include "support/loopback.h"

namespace {

// Each handle benchmark owns a HandlePair, whose constructor does the connecting, so connection
// time stays outside the timed loop. The listener's callback passes the accepted handle to the
// waiting constructor through this atomic, where COMTCPIP_HANDLES means none has come yet. The
// round trips run both ends in one thread, while the message benchmarks send from the main thread
// and drain the far end in a second one.
std::atomic<WORD> accepted_handle{COMTCPIP_HANDLES};
void on_accept(WORD handle, WORD event) {
  if (event == 0) accepted_handle = handle;
}

void setup_once() {
  // Initialising the static runs the lambda once, however many pairs are built.
  static const bool done = [] {
    debug_init();
    comtcpip_sock_init();
    tcptx_init();
    return true;
  }();
  (void)done;
}

using qmxtest::free_port;

// A listening handle, a client handle and the accepted handle, connected.
struct HandlePair {
  WORD listener = COMTCPIP_HANDLES;
  WORD client = COMTCPIP_HANDLES;
  WORD server = COMTCPIP_HANDLES;
  bool ok = false;
  HandlePair() {
    setup_once();
    // Cleared before the listener exists; a handle left from an earlier pair would end the wait
    // below at once and be taken for this connection.
    accepted_handle = COMTCPIP_HANDLES;
    const std::string port = std::to_string(free_port());
    TCPIPInstall(0, ("0.0.0.0:" + port).c_str(), on_accept, 0, 1, &listener, 0);
    while (sock[listener].state != TCPIP_LISTENING) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    TCPIPInstall(0, ("127.0.0.1:" + port).c_str(), nullptr, 0, 0, &client, 0);
    BYTE b = 0;
    WORD size = 1;
    ok = TCPIPSendBuffer(client, &b, &size, 2000, TRUE) == 0;
    while (accepted_handle == COMTCPIP_HANDLES) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server = accepted_handle;
    // Takes the one-byte greeting off the stream, so the first benchmark read starts at benchmark
    // data.
    size = 1;
    ok = ok && TCPIPReceiveBuffer(server, &b, &size, 2000, TRUE) == 0;
    const int on = 1;
    // Without TCP_NODELAY, Nagle's algorithm may hold back small segments until earlier data is
    // acknowledged, and the timings would show that delay. It also applies to the message
    // benchmarks, which use the same pair.
    setsockopt(sock[client].hSock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(sock[server].hSock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~HandlePair() {
    TCPIPUninstall2(client);
    TCPIPUninstall2(server);
    TCPIPUninstall2(listener);
  }
};

// Reads exactly `n` bytes through a handle.
bool handle_read(WORD h, BYTE* buf, WORD n) {
  // TCP keeps no message boundaries, so one receive may bring only part. The size goes in as the
  // room left and comes back as the bytes received: after 40 of 64 bytes, the next call asks for
  // 24.
  WORD got = 0;
  while (got < n) {
    WORD size = static_cast<WORD>(n - got);
    if (TCPIPReceiveBuffer(h, buf + got, &size, 2000, TRUE) != 0) return false;
    got = static_cast<WORD>(got + size);
  }
  return true;
}

void BM_RoundTripHandles(benchmark::State& state) {
  HandlePair pair;
  BYTE request[64] = {1};
  BYTE answer[64];
  for (auto _ : state) {
    WORD size = 64;
    TCPIPSendBuffer(pair.client, request, &size, 2000, TRUE);
    handle_read(pair.server, answer, 64);
    // Set anew before each send, because the size is passed by address and may come back changed.
    size = 64;
    TCPIPSendBuffer(pair.server, answer, &size, 2000, TRUE);
    handle_read(pair.client, answer, 64);
  }
  if (!pair.ok) state.SkipWithError("no connection");
}
BENCHMARK(BM_RoundTripHandles)->UseRealTime();

bool fd_read(int fd, BYTE* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(fd, buf + got, n - got, 0);
    // Zero means the peer closed the connection and a negative result is an error; neither can
    // complete the read.
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

void BM_RoundTripBareSockets(benchmark::State& state) {
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing leaves the port at 0, so bind picks a free one and getsockname reads it back for
  // connect.
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(l, 4);
  socklen_t len = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  const int c = socket(AF_INET, SOCK_STREAM, 0);
  // One thread can do both ends: the kernel completes the handshake through the listen backlog, so
  // connect returns before accept is called.
  connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int s = accept(l, nullptr, nullptr);
  const int on = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  BYTE request[64] = {1};
  BYTE answer[64];
  for (auto _ : state) {
    send(c, request, 64, 0);
    fd_read(s, answer, 64);
    send(s, answer, 64, 0);
    fd_read(c, answer, 64);
  }
  close(c);
  close(s);
  close(l);
}
BENCHMARK(BM_RoundTripBareSockets)->UseRealTime();

// Drains a handle's far end until `total` bytes have come.
void drain(WORD h, size_t total) {
  // Static, so shared by all calls: only one drain may run at a time, which holds because every
  // iteration joins its reader.
  static BYTE buf[65536];
  size_t got = 0;
  while (got < total) {
    // 65,535 is the most a 16-bit WORD can hold; the full 65,536 would wrap to 0.
    WORD size = sizeof buf - 1;
    if (TCPIPReceiveBuffer(h, buf, &size, 2000, TRUE) != 0) return;
    got += size;
  }
}

constexpr int kMessages = 10000;
constexpr WORD kMessageLength = 100;

void BM_TenThousandMessagesBatched(benchmark::State& state) {
  HandlePair pair;
  const WORD user = tcptx_register(nullptr, "");
  BYTE message[kMessageLength] = {7};
  for (auto _ : state) {
    // The reader expects 10,000 x 100 = 1,000,000 bytes, so its total is a size_t.
    std::thread reader(drain, pair.server, static_cast<size_t>(kMessages) * kMessageLength);
    for (int i = 0; i < kMessages; i++) tcptx_send_message(user, pair.client, message, kMessageLength, 2000, FALSE);
    // The empty message flushes what is still batched; without it the reader could wait for a tail
    // that was never sent.
    tcptx_send_message(user, pair.client, nullptr, 0, 2000, FALSE);
    // Joining inside the loop makes the time cover arrival at the far end, not just the sending.
    reader.join();
  }
  tcptx_unregister(user);
  state.SetItemsProcessed(state.iterations() * kMessages);
}
// Wall time is used because part of the work runs in the reader thread, which the main thread's
// CPU time would not include.
BENCHMARK(BM_TenThousandMessagesBatched)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TenThousandMessagesOneSendEach(benchmark::State& state) {
  HandlePair pair;
  BYTE message[kMessageLength] = {7};
  for (auto _ : state) {
    std::thread reader(drain, pair.server, static_cast<size_t>(kMessages) * kMessageLength);
    for (int i = 0; i < kMessages; i++) {
      WORD size = kMessageLength;
      TCPIPSendBuffer(pair.client, message, &size, 2000, FALSE);
    }
    reader.join();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_TenThousandMessagesOneSendEach)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
