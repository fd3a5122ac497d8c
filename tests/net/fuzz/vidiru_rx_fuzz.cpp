// libFuzzer target of the unit network's receive side: arbitrary byte streams through
// the receive assembly and the dispatch of each message, on the real Router, signals
// and variables, with a configuration-message table whose every row records what it
// was given. The first byte picks the way in: even, the rest goes through the assembly
// in reads of (first byte / 2 + 1) bytes; odd, the rest is split at ETX and each
// message goes to the dispatch alone in a block of exactly its length, so that a read
// past a message is caught by the address sanitizer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comm/tcpip/comtcpip.h"
#include "config/cfg_msgtab.h"
#include "config/console/qmxcona.h"
#include "memory/array.h"
#include "net/vidiru.h"
#include "net/vidiru_conn.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/router.h"
#include "support/empty_message_table.h"
#include "system/watchdog.h"
#include "tally/signals.h"
#include "tally/variable.h"

namespace {

constexpr size_t kMaxInput = 5000;
constexpr DWORD kPeer = 0x0A000007;
WORD peer = VIDIRU_NO_NODE;
QMXM_STRING rows[CFG_MTYPE_COUNT];
size_t executed = 0;

// Every configuration message the dispatch executes lands here; its content must lie
// within the bytes it was given.
BOOL record(char* message, WORD*, WORD length, WORD, WORD) {
  volatile char sum = 0;
  for (WORD i = 0; i < length; ++i) sum = static_cast<char>(sum + message[i]);
  ++executed;
  return TRUE;
}

void drop_routers() {
  for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  router_init();
  variable_init();
  signal_init();
  VOD4000_exit_enabled = FALSE;  // "ZREBOOT" must not end the run
  const QMXM_STRING* empty = qmxtest::empty_message_table();
  for (WORD i = 0; i < CFG_MTYPE_COUNT; ++i) {
    rows[i] = empty[i];
    rows[i].fnc = record;
  }
  cfg_message_table_set(rows, CFG_MTYPE_COUNT);
  QMXcona_mnemonic_init();
  vidiru_init();
  _vidiru_node_assign(2, kPeer, 0, __FILE__, __LINE__);
  _vidiru_node_assign(3, kPeer + 2, 0, __FILE__, __LINE__);
  std::atexit(drop_routers);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const BOOL tcpip = TCPIP_installed;
  TCPIP_installed = TRUE;  // node lookups answer; nothing here sends
  peer = vidiru_node_find(kPeer);
  if (peer >= VIDIRU_NODES) {
    _vidiru_node_assign(2, kPeer, 0, __FILE__, __LINE__);
    peer = vidiru_node_find(kPeer);
  }
  if (data[0] % 2 == 0) {
    static VIDIRU_RX_ASSEMBLY rx;
    rx.put = 0;
    const size_t step = data[0] / 2 + 1;
    for (size_t at = 1; at < size; at += step) {
      const size_t n = size - at < step ? size - at : step;
      std::vector<BYTE> read(data + at, data + at + n);  // exactly this read's bytes
      vidiru_receive_bytes(peer, &rx, read.data(), static_cast<WORD>(n));
    }
  } else {
    size_t start = 1;
    for (size_t i = 1; i <= size; ++i) {
      if (i < size && data[i] != 0x03) continue;
      const size_t n = i - start;
      if (n > 0 && n < VIDIRU_RX_BUFFER_BYTES) {
        std::vector<char> message(data + start, data + i);  // exactly the message
        vidiru_receive_message(peer, message.data(), static_cast<WORD>(n));
      }
      start = i + 1;
    }
  }
  // What a message may have changed goes, so that inputs do not pile up state (the
  // wake-up posts need no draining: a mailbox holds at most three).
  for (VIDIRU_NODE& n : vidiru_node) {
    n.request_flag.clear(false);
    n.state = NDS_IDLE;
  }
  TCPIP_installed = tcpip;
  drop_routers();
  return 0;
}
