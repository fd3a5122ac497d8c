// libFuzzer target of router sharing's receive side and of the network definition
// file, on the real Router and router ownership. The first byte picks the way in:
//  0: the rest goes through a client node's receive assembly in reads of (second byte
//     % 64 + 1) bytes, each whole message to the client receiver;
//  1: the same through a server node and the server receiver;
//  2, 3: the rest, split at ETX, goes to the client (2) or server (3) receiver one
//     message at a time in a block of exactly its length, so that a read past a
//     message is caught by the address sanitizer;
//  4: the rest is the text of "GNDF.TXT", read from memory with recording callbacks.
// Without TCP/IP nothing is sent; routers made by an input go after it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comm/tcpip/comtcpip.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "net/gblnet.h"
#include "net/gblnet_msg.h"
#include "net/ndfhdl.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/router.h"
#include "router/routerio.h"

namespace {

constexpr size_t kMaxInput = 6000;
unsigned defined_calls = 0;

void record(WORD, const char*, const char*, DWORD, DWORD, DWORD) { ++defined_calls; }

void drop_routers() {
  for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
}

// Every list a router or output was put on goes back, so inputs stay independent.
void clear_nodes() {
  for (WORD n = 0; n < 2; ++n) gblnet_node_clear(n);
  QUEUEBM_START& p = gblnet_pending_resource_list;
  while (p.start != 0xFFFF) __unqueueBM(&p, nullptr, p.start, &p.start, &p.end, __FILE__, __LINE__);
}

void each_message(const uint8_t* data, size_t size, GBLNET_RXFNC rxfnc) {
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0x03) continue;
    std::vector<char> message(data + start, data + i);  // exactly the message
    rxfnc(i % 2, message.data(), static_cast<WORD>(message.size()));
    start = i + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  router_init();
  gblnet_init();
  TCPIP_installed = FALSE;
  for (NDFHDL_INFO& row : ndfhdl_info) row = {{record, record, nullptr}};
  ndfhdl_router_sharing_fnc = record;
  std::atexit(drop_routers);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  // A router of each kind the receivers tell apart.
  MEMIDX local = 0xFFFF, implicit = 0xFFFF;
  get_router_index("VID", &local);
  get_router_index("RR", &implicit);
  gblnet_remote_resource_collect();
  gblnet_node[0].client_node = TRUE;
  gblnet_node[0].ip_address = 0x0A000007;
  gblnet_node[1].ip_address = 0x0A000007;
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  switch (data[0] % 5) {
    case 0:
    case 1: {
      const WORD node = data[0] % 5;
      const size_t step = body[0] % 64 + 1;
      for (size_t at = 1; at < length; at += step) {
        const size_t n = length - at < step ? length - at : step;
        gblnet_rx_feed(node, body + at, static_cast<WORD>(n), node == 0 ? gblnet_client_receiver : gblnet_server_receiver);
      }
      gblnet_rx_reset(node);
      break;
    }
    case 2: each_message(body, length, gblnet_client_receiver); break;
    case 3: each_message(body, length, gblnet_server_receiver); break;
    default: {
      std::vector<char> text(body, body + length);
      FILE* fp = fmemopen(text.data(), text.size(), "r");
      if (fp) {
        ndfhdl_read(fp);
        fclose(fp);
      }
      break;
    }
  }
  clear_nodes();
  drop_routers();
  return 0;
}
