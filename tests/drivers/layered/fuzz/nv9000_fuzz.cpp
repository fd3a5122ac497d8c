// libFuzzer target of the NV9000 transport and parameters. The first byte selects:
//   0: the bytes, cut into random chunks (sizes drawn from the input), go through the
//      receiver as the gatherer hands them over: a chunk stops at a length word that
//      cannot be framed (the receiver is then reset, as the connection is); completed
//      messages are delivered and released, sometimes not, so the ring fills;
//   1: the bytes as the text of the parameter variable;
//   2: the bytes as a level-merge list of one router;
//   3: a message of one of the six kinds the task reads (or another command), its
//      length word and body from the input, through the receiver and the task's
//      reading of it (on a device without a router: a reported crosspoint would create
//      a Router input for good, which the fuzzer counts as a leak).
// Checked: ring positions inside the ring, the fill count inside its buffer, every
// delivered message's length between 16 and 8,192 with its body inside the buffer;
// the parameters inside their ranges; the merge test only for levels 0-63; the entries
// handled never more than lie inside the message.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/layered/nv9000.h"
#include "router/fuzz/router_fuzz_start.h"
#include "tally/variable.h"

namespace {

constexpr size_t kMaxInput = 20000;
constexpr WORD kDevice = 0;

void check(bool ok) {
  if (!ok) abort();
}

void check_ring() {
  const NV9000_CHAN_INFO& c = nv9000_chan_info[kDevice];
  check(c.rx_msg_get < NV9000_RX_BUFFERS && c.rx_msg_put1 < NV9000_RX_BUFFERS && c.rx_msg_put2 < NV9000_RX_BUFFERS);
  check(c.rxcnt <= NV9000_RX_BUFFER_SIZE);
  check(c.rxstate <= NV_RX_MSG);
  if (c.rxstate != NV_RX_IDLE) check(c.rxcnt + c.count <= NV9000_RX_BUFFER_SIZE);
}

void deliver_all() {
  NV9000_RX_MSG_INFO m;
  while (nv9000_chan_info[kDevice].rx_msg_get != nv9000_chan_info[kDevice].rx_msg_put2) {
    check(nv9000_receive_message(kDevice, &m, 1) == 0);
    check(m.rx_count >= 16 && m.rx_count <= NV9000_RX_BUFFER_SIZE);
    check(m.data_ptr == nv9000_rx_msg_buf[kDevice][m.lock_handle].data + 16);
    nv9000_release_message(kDevice, &m);
  }
}

void start() {
  static bool ready = [] {
    router_fuzz_start();
    object_init();
    variable_init();
    nv9000_init();
    return true;
  }();
  (void)ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  start();
  const uint8_t selector = data[0] % 4;
  ++data;
  --size;
  if (selector == 0) {
    nv9000_transport_reset(kDevice);
    size_t at = 0;
    while (at < size) {
      const size_t chunk = 1 + data[at] % 16;
      const bool deliver = data[at] & 0x80;
      ++at;
      for (size_t i = 0; i < chunk && at < size; ++i, ++at) {
        NV9000ServiceReceiver(kDevice, data[at]);
        check_ring();
        if (nv9000_chan_info[kDevice].unframed) {
          nv9000_transport_reset(kDevice);
          break;
        }
      }
      if (deliver) deliver_all();
    }
    deliver_all();
  } else if (selector == 1) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    nv9000_variable_hdlr(SV_NV9000_PARM, text.c_str());
    check(nv9000_polltime >= 200);
    check(nv9000_connect_delay <= 1800);
  } else if (selector == 3) {
    if (size < 3) return 0;
    static const DWORD kinds[] = {0x0000300C, 0x80003007, 0x80003005, 0x80003001, 0x80003015, 0x80000000, 0x12345};
    const DWORD cmd = kinds[data[0] % 7];
    const size_t body = size - 2 > 2000 ? 2000 : size - 2;
    // The length word: the true length, or one drawn from the input (framed or not).
    const DWORD length = data[1] & 1 ? static_cast<DWORD>(16 + body) : static_cast<DWORD>(data[1]) * 32u;
    std::string m(16, '\0');
    const DWORD header[4] = {14, 1, length, cmd};
    for (int i = 0; i < 4; ++i) set_network_dword(header[i], reinterpret_cast<BYTE*>(&m[4 * static_cast<size_t>(i)]));
    m.append(reinterpret_cast<const char*>(data + 2), body);
    nv9000_transport_reset(kDevice);
    for (char c : m) {
      NV9000ServiceReceiver(kDevice, static_cast<BYTE>(c));
      if (nv9000_chan_info[kDevice].unframed) break;
    }
    NV9000_RX_MSG_INFO msg;
    if (nv9000_chan_info[kDevice].rx_msg_get != nv9000_chan_info[kDevice].rx_msg_put2 &&
        nv9000_receive_message(kDevice, &msg, 1) == 0) {
      BOOL offline = FALSE;
      const WORD handled = nv9000_message_process(kDevice, msg, &offline);
      const DWORD entry_bytes = cmd == 0x0000300C || cmd == 0x80003015 ? 24 : cmd == 0x80003007 ? 16 : 4;
      check(16u + handled * entry_bytes <= msg.rx_count);
      nv9000_release_message(kDevice, &msg);
    }
  } else {
    const std::string list(reinterpret_cast<const char*>(data), size);
    nv9000_level_merge_create("RTR", list.c_str());
    const OBJIDX e = nv9000_level_merge_install("RTR");
    check(e != 0xFFFF);
    for (WORD l = 0; l < 64; ++l) nv9000_level_merge(e, l);
  }
  return 0;
}
