// The NV9000 driver's receive road: an 8,000-byte message written by a plain socket on
// loopback, gathered by the transport from its TCP handle in 16-byte chunks, framed and
// delivered in host order (goal: under 2 ms a message).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/tcptx.h"
#include "drivers/layered/nv9000.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "router/fuzz/router_fuzz_start.h"
#include "support/loopback.h"
#include "tally/variable.h"

namespace {

constexpr WORD kDevice = 0;

void start() {
  static const bool started = [] {
    router_fuzz_start();
    object_init();
    variable_init();
    router_init();
    comtcpip_sock_init();
    tcptx_init();
    nv9000_init();
    return true;
  }();
  (void)started;
}

std::string message_bytes(DWORD length) {
  std::string m(length, '\0');
  const DWORD header[4] = {14, 1, length, 0x80003001};
  for (DWORD i = 0; i < length / 4; ++i) {
    const DWORD w = i < 4 ? header[i] : i;
    set_network_dword(w, reinterpret_cast<BYTE*>(&m[4 * i]));
  }
  return m;
}

void BM_MessageSocketToDelivery(benchmark::State& st) {
  start();
  const WORD port = qmxtest::free_port();
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0) {
    st.SkipWithError("no listener");
    return;
  }
  NV9000_HARDWARE_PORT& h = nv9000_device_handle[kDevice];
  TCPIPInstall(0, ("127.0.0.1:" + std::to_string(port)).c_str(), nullptr, 0, 0, &h.main, 0);
  h.backup = h.current = h.main;
  nv9000_transport_reset(kDevice);
  NV9000_RX_MSG_INFO m;
  nv9000_receive_message(kDevice, &m, 1);  // connects
  const int peer = accept(listener, nullptr, nullptr);
  setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const std::string bytes = message_bytes(8000);
  for (auto _ : st) {
    if (send(peer, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
      st.SkipWithError("send");
      break;
    }
    if (nv9000_receive_message(kDevice, &m, 2000) != 0 || m.rx_count != 8000) {
      st.SkipWithError("no message");
      break;
    }
    benchmark::DoNotOptimize(get_dword(m.data_ptr + 4));
    nv9000_release_message(kDevice, &m);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 8000);
  close(peer);
  close(listener);
  TCPIPUninstall2(h.main);
  h.main = h.backup = h.current = NV9000_HANDLE_NONE;
}
BENCHMARK(BM_MessageSocketToDelivery)->Unit(benchmark::kMicrosecond);

}  // namespace
