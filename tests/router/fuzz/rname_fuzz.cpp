// libFuzzer target of the name messages: the RI, RO, SN, DN, LSN, LDN, PRI and PRO
// handlers and the remove handlers get random bodies with random content lengths (the
// first two bytes: which handler, and how many bytes of the body count as content),
// and the device names they leave are split into number and level. The store only
// counts. Checked after every input: the handler never claims a body longer than the
// content, labels stay terminated, and once the routers are destroyed the router, I/O
// and queue pools are back where they started.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exec/exec.h"
#include "exec/exec_standins.h"
#include "memory/array.h"
#include "memory/arraysize.h"
#include "memory/memmap.h"
#include "memory/nametbl.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queuebmx.h"
#include "router/rdefine.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "support/child_process.h"
#include "support/unit_root.h"
#include "router_fuzz_start.h"

namespace {

constexpr size_t kMaxInput = 400;

void check(bool ok) {
  if (!ok) abort();
}

using Handler = BOOL (*)(char*, WORD*, WORD, WORD, WORD);
const Handler kHandlers[] = {router_input_create,       router_output_create,       router_input_name,
                             router_output_name,        router_input_local_name,    router_output_local_name,
                             router_input_name_migrate, router_output_name_migrate};

const ROUTER_DEFINE_CALLS counting_calls = {
    .store = [](WORD, const char*, WORD, WORD, const char*, int) -> BOOL { return TRUE; },
    .delete_by_index = [](WORD, const char*, WORD) -> BOOL { return TRUE; },
    .device_setup = [](WORD, WORD, DWORD, DWORD, WORD, WORD, const char*, DEVIDX, BOOL) -> BOOL { return TRUE; },
    .device_remove = [](SDVIDX, DEVIDX, WORD, WORD, const char*, int) -> BOOL { return TRUE; },
    .loading = []() -> BOOL { return FALSE; },
};

// Every live input: labels terminated, and its device name split without fault.
void check_inputs() {
  for (WORD i = 0; array_scan2(atp_router_input, &i); ++i) {
    MEMIDX router = 0xFFFF;
    {
      auto* p = static_cast<ROUTER_INPUT*>(array_lock_element(atp_router_input, i, __FILE__, __LINE__));
      if (!p) continue;
      check(memchr(p->short_name, 0, sizeof p->short_name) != nullptr);
      check(memchr(p->long_name, 0, sizeof p->long_name) != nullptr);
      router = p->router;
      array_unlock_element(atp_router_input, __FILE__, __LINE__);
    }
    WORD number = 0, level = 0;
    char name[21] = {}, level_text[5] = {};
    get_router_numeric_input_and_level(router, i, 1, &number, &level);
    get_router_input_name_and_level(router, i, name, sizeof name, level_text, sizeof level_text, 1);
    check(strlen(name) < sizeof name && strlen(level_text) < sizeof level_text);
    char best[40];
    check(get_router_best_input_name(i, best, sizeof best, nullptr) < sizeof best);
  }
}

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
  const size_t body_size = size - 2;
  std::vector<char> buffer(data + 2, data + size);
  const WORD content = static_cast<WORD>(data[1] % (body_size + 1));
  const WORD queue_nodes = array_used(atp_queue);
  const unsigned pick = data[0] % 10;
  if (pick < 8) {
    WORD length = 0xFFFF;
    kHandlers[pick](buffer.data(), &length, content, 3, 255);
    check(length == 0xFFFF || length <= content);
  } else {
    // The remove handlers take a key "router\0io\0": give it one.
    buffer.push_back('\0');
    buffer.push_back('\0');
    if (pick == 8)
      router_input_name_remove(buffer.data(), nullptr, 0);
    else
      router_output_name_remove(buffer.data(), nullptr, 0);
  }
  check_inputs();
  for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
  check(array_used(atp_router) == 0);
  check(array_used(atp_router_input) == 0);
  check(array_used(atp_router_output) == 0);
  check(array_used(atp_queue) == queue_nodes);
  return 0;
}
