// libFuzzer target of the remote-device message receivers: arbitrary bodies into the
// "DO", "SR", "VC", "SG", "ON"/"IN" and "DQ"/"DC" receivers, on the real Router,
// signals and variables set up once per process. The first byte picks the receiver;
// the rest is the body, copied into a block of exactly its length so that a read past
// `length` is caught by the address sanitizer. Routers made by an input go after it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "memory/array.h"
#include "memory/memmap.h"
#include "net/rdevice.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/router.h"
#include "tally/signals.h"
#include "tally/variable.h"

namespace {
constexpr size_t kMaxInput = 400;

void drop_routers() {
  for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  router_init();
  variable_init();
  signal_init();
  std::atexit(drop_routers);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const auto length = static_cast<WORD>(size - 1);
  std::vector<char> body(data + 1, data + size);  // exactly `length` bytes
  const char* p = body.data();
  switch (data[0] % 7) {
    case 0: {
      const WORD back = routput_rx_process(p, length);
      if (back != length) abort();
      break;
    }
    case 1: rdevice_sdr_process(p, length); break;
    case 2: variable_rx_process(p, length); break;
    case 3: rdevice_signal_connect_process(p, length); break;
    case 4: {
      const WORD used = rdevice_io_name_update_process(data[0] & 8 ? TRUE : FALSE, p, length);
      if (used > length) abort();
      break;
    }
    case 5: routput_request_process(p, length); break;
    default: routput_request_reply_process(p, length); break;
  }
  drop_routers();
  return 0;
}
