// The NV9000 driver:
//  - the receive road: an 8,000-byte message written by a plain socket on loopback,
//    gathered by the transport from its TCP handle in 16-byte chunks, framed and
//    delivered in host order (goal: under 2 ms a message);
//  - a crosspoint change notice of 300 entries applied to the Router (outputs
//    001[1]-300[1], the source alternating between 001[1] and 002[1]), against "Direct":
//    the same 300 router_control_output_update calls made without the driver (goal:
//    within 1.5 times).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/tcptx.h"
#include "drivers/layered/nv9000.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "memory/array.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/routeroc.h"
#include "router/routerio.h"
#include "support/loopback.h"
#include "tally/variable.h"

namespace {

constexpr WORD kDevice = 0;
constexpr DWORD kEntries = 300;
MEMIDX router = 0xFFFF;

// The static's initializer runs the lambda once per process, so every benchmark can call this
// first and only the first call pays for the setup, outside any timing loop.
void start() {
  static const bool started = [] {
    router_fuzz_start();
    object_init();
    variable_init();
    router_init();
    comtcpip_sock_init();
    tcptx_init();
    nv9000_init();
    get_router_index("NV", &router);
    // The names run from "001[1]" to "300[1]". BM_NoticeDirect builds the same strings to look
    // these outputs up, so both formats must change together.
    for (DWORD o = 1; o <= kEntries; ++o) {
      char name[16];
      snprintf(name, sizeof name, "%03u[1]", static_cast<unsigned>(o));
      create_router_output(router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    }
    for (const char* name : {"001[1]", "002[1]"}) create_router_input(router, name, 1, CM_CREATE_NEW, 0xFFFF);
    std::atexit([] {
      for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
    });
    return true;
  }();
  (void)started;
}

// Builds one message in network byte order: four header words, the third holding the whole length
// with header, then words that carry their own index. For 8000 that is 2000 words, the last
// holding 1999. The length should be a multiple of 4, since a remainder would stay zero.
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
  // One handle serves all three roles, so the end of the benchmark uninstalls it once and then
  // clears all three fields.
  h.backup = h.current = h.main;
  nv9000_transport_reset(kDevice);
  NV9000_RX_MSG_INFO m;
  // The listener must already be listening here, and accept below blocks until this connection has
  // arrived.
  nv9000_receive_message(kDevice, &m, 1);  // connects
  const int peer = accept(listener, nullptr, nullptr);
  // Without this, Nagle's algorithm could hold back the tail of a message and add waiting time to
  // the measurement.
  setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const std::string bytes = message_bytes(8000);
  for (auto _ : st) {
    // Sender and receiver share this thread, so the whole message must fit in the socket buffers
    // before the receive call starts to drain them.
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

// A delivered change notice (body words in host order) with every entry from `source`.
struct Notice {
  // Four header words, the entry count and six words per entry: 4 + 1 + 1800 = 1805 words, or 7220
  // bytes in rx_count.
  DWORD words[4 + 1 + 6 * kEntries];
  NV9000_RX_MSG_INFO m;
  explicit Notice(DWORD source) {
    DWORD* body = words + 4;
    body[0] = kEntries;
    for (DWORD i = 0; i < kEntries; ++i) {
      // Entry i starts at body[1 + 6 * i], so the last, i = 299, fills body[1795] to body[1800],
      // the end of the array.
      DWORD* e = body + 1 + 6 * i;
      e[0] = 0;
      e[1] = 1;
      e[2] = i + 1;
      e[3] = source;
      e[4] = 0;
      e[5] = 0;
    }
    m = NV9000_RX_MSG_INFO{};
    m.protocol_id = 14;
    m.rx_count = sizeof words;
    m.cmd = 0x0000300C;
    // This points into the object's own array, past the header words, so a copied Notice would
    // still refer to the original's storage.
    m.data_ptr = reinterpret_cast<BYTE*>(body);
  }
};

void BM_NoticeApplied(benchmark::State& st) {
  start();
  nv9000_port_ctrl[kDevice].router_index = router;
  nv9000_logical_port[kDevice] = 0;
  nv9000_mc_outputs_scan(kDevice);
  static Notice notices[2] = {Notice(1), Notice(2)};
  // Even passes apply source 1 and odd passes source 2, so from one pass to the next each output
  // gets a different source.
  long n = 0;
  for (auto _ : st) {
    BOOL offline = FALSE;
    benchmark::DoNotOptimize(nv9000_message_process(kDevice, notices[n++ & 1].m, &offline));
  }
  nv9000_port_ctrl[kDevice].router_index = 0xFFFF;
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * kEntries);
}
BENCHMARK(BM_NoticeApplied)->Unit(benchmark::kMicrosecond);

void noop_take(COMTAKE_EVENT, WORD, MEMIDX, MEMIDX, WORD, MEMIDX*) {}

// Output indexes are resolved before timing, while the input still goes in by name on each call.
void BM_NoticeDirect(benchmark::State& st) {
  start();
  MEMIDX outputs[kEntries];
  for (DWORD o = 0; o < kEntries; ++o) {
    char name[16];
    snprintf(name, sizeof name, "%03u[1]", static_cast<unsigned>(o + 1));
    outputs[o] = get_router_output_index(router, name, 1);
  }
  const char* inputs[2] = {"001[1]", "002[1]"};
  long n = 0;
  for (auto _ : st) {
    const char* in = inputs[n++ & 1];
    for (MEMIDX o : outputs) benchmark::DoNotOptimize(router_control_output_update(0, router, o, 1, in, 0, 1000, noop_take));
  }
  // Items are entries here as in BM_NoticeApplied, so the two items/s figures compare directly.
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * kEntries);
}
BENCHMARK(BM_NoticeDirect)->Unit(benchmark::kMicrosecond);

}  // namespace
