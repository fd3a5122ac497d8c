// libFuzzer target of the router definition records: the DR and PRR handlers get
// random bodies with random content lengths (the first two bytes: which handler, and
// how many bytes of the body count as content, possibly fewer or more than given).
// The store and binding calls only count. Checked after every input: the handler
// never claims a record longer than the content, and once the routers it made are
// destroyed the router, I/O and queue pools are back where they started.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exec/exec.h"
#include "exec/exec_standins.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "memory/nametbl.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queuebmx.h"
#include "router/rdefine.h"
#include "router/router.h"
#include "support/child_process.h"
#include "support/unit_root.h"
#include "router_fuzz_start.h"

namespace {

constexpr size_t kMaxInput = 300;

void check(bool ok) {
  if (!ok) abort();
}

const ROUTER_DEFINE_CALLS counting_calls = {
    .store = [](WORD, const char*, WORD, WORD, const char*, int) -> BOOL { return TRUE; },
    .delete_by_index = [](WORD, const char*, WORD) -> BOOL { return TRUE; },
    .device_setup = [](WORD, WORD, DWORD, DWORD, WORD, WORD, const char*, DEVIDX, BOOL) -> BOOL { return TRUE; },
    .device_remove = [](SDVIDX, DEVIDX, WORD, WORD, const char*, int) -> BOOL { return TRUE; },
    .loading = []() -> BOOL { return FALSE; },
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  debug_flag[1] = TRUE;
  router_init();
  router_define_calls = counting_calls;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > kMaxInput) return 0;
  const bool prr = data[0] & 1;
  const size_t body_size = size - 2;
  // The message buffer is larger than the content, and its bytes past the content are
  // not the record's: ASan finds any read past the buffer; the check below any use of
  // bytes past the content.
  std::vector<char> buffer(data + 2, data + size);
  const WORD content = static_cast<WORD>(data[1] % (body_size + 1));
  const WORD queue_nodes = array_used(atp_queue);
  WORD length = 0xFFFF;
  if (prr)
    router_name_migrate(buffer.data(), &length, content, 3, 255);
  else
    router_create(buffer.data(), &length, content, 3, 255);
  check(length <= content);
  for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
  check(array_used(atp_router) == 0);
  check(array_used(atp_router_input) == 0);
  check(array_used(atp_router_output) == 0);
  check(array_used(atp_queue) == queue_nodes);
  return 0;
}
