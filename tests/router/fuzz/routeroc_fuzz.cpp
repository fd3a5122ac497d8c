// libFuzzer target of the OC record: the handler gets random bodies with random
// content lengths (the first byte: how many bytes of the body count as content,
// possibly fewer than given), then every record is evaluated with an expression
// engine that gives each comma-separated item of the text back as its result (so the
// text's names become inputs). Checked after every input: the handler never claims a
// record longer than the content, and once the routers it made are destroyed the
// router, I/O, record and queue pools are back where they started.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "router/router.h"
#include "router/router_hooks.h"
#include "router/routeroc.h"
#include "router_fuzz_start.h"

namespace {

constexpr size_t kMaxInput = 300;

void check(bool ok) {
  if (!ok) abort();
}

// Each item of the source (up to its first comma) is its own result.
int echo_result(char* result, const char* source, MEMIDX, const UNIT_ROC*, WORD* parsed, BOOL, BOOL,
                TALLY_OBJECT_TYPE, const char*, int) {
  const char* comma = strchr(source, ',');
  size_t n = comma ? static_cast<size_t>(comma - source) : strlen(source);
  if (n > 299) n = 299;
  memcpy(result, source, n);
  result[n] = '\0';
  if (parsed) *parsed = static_cast<WORD>(n);
  return static_cast<int>(n) + 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  debug_flag[1] = TRUE;
  router_init();
  router_hooks._GetResultTextRoc = echo_result;
  router_control_takes_startup = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  const size_t body_size = size - 1;
  // The message buffer is exactly the body: ASan finds any read past it.
  std::vector<char> buffer(data + 1, data + size);
  const WORD content = static_cast<WORD>(data[0] % (body_size + 1));
  const WORD queue_nodes = array_used(atp_queue);
  WORD length = 0xFFFF;
  router_control(buffer.data(), &length, content, 3, 255);
  check(length <= content);
  router_control_update(TRUE);
  for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
  check(array_used(atp_router) == 0);
  check(array_used(atp_router_input) == 0);
  check(array_used(atp_router_output) == 0);
  check(array_used(atp_vrouter_info) == 0);
  check(array_used(atp_queue) == queue_nodes);
  return 0;
}
