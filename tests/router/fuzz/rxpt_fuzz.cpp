// libFuzzer target of the crosspoint reports that carry text: comma lists written
// through router_replace_name_list, resource texts and input names through
// router_expression_edit_step and get_router_status. The first byte picks the routes and the unit type, the rest is
// split at its first NUL into a resource text and a list (or input name). Router "F"
// and its output "OUT" live for the whole run; every other router, and every input
// and other output of F, made by an input goes after it. Checked after every input: each
// status text is terminated, no longer than its buffer allows and as long as its
// result says; the queue pool and the I/O arrays are back where they started.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exec/exec.h"
#include "exec/exec_standins.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "memory/nametbl.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queuebmx.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "support/child_process.h"
#include "support/unit_root.h"
#include "router_fuzz_start.h"

namespace {

constexpr size_t kMaxInput = 400;

void check(bool ok) {
  if (!ok) abort();
}

void check_status(const char* resource, WORD size, BOOL create, UNIT_TYPE unit) {
  char text[128];
  memset(text, 'x', sizeof text);
  const WORD len = get_router_status(resource, text, size, create, FALSE, unit, DEVIDX_NONE, TOOBJ_NULL);
  check(size == 0 || text[len] == '\0');
  check(size == 0 || len < size);
  check(size == 0 || strlen(text) == len);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  router_init();
  MEMIDX r = 0xFFFF;
  get_router_index("F", &r);
  find_router_output(r, "OUT", TRUE, FALSE);
  // Router F goes at exit, so the leak check finds its records given back.
  std::atexit([] {
    for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
  });
  return 0;
}

namespace {

// Back to router F with output OUT and nothing selected.
void reset(MEMIDX r, MEMIDX o) {
  for (WORD index = 0; array_scan2(atp_router, &index); ++index)
    if (index != r) router_destroy(index);
  for (WORD index = 0; array_scan2(atp_router_input, &index); ++index) router_input_destroy(r, index);
  for (WORD index = 0; array_scan2(atp_router_output, &index); ++index)
    if (index != o) router_output_destroy(r, index);
  router_xpt_clear(o, nullptr, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const uint8_t mode = data[0];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = body.find('\0');
  const std::string resource = body.substr(0, nul);
  const std::string list = nul == std::string::npos ? std::string() : body.substr(nul + 1).c_str();

  MEMIDX r = 0xFFFF;
  find_router_index("F", &r);
  const MEMIDX o = find_router_output(r, "OUT", FALSE, FALSE);
  check(r != 0xFFFF && o != 0xFFFF);
  const WORD queue_nodes = array_used(atp_queue);
  const UNIT_TYPE unit = (mode & 1) ? EXP_STATDEV : EXP_NULL;

  router_replace_name_list(r, o, list.c_str());
  check_status("F::OUT", static_cast<WORD>(mode >> 1), FALSE, unit);
  check_status(resource.c_str(), sizeof(char[128]), (mode & 2) ? TRUE : FALSE, unit);

  BYTE snapshot[512] = {};
  MEMIDX ri = r, oi = o;
  router_expression_edit_step(resource.c_str(), list.c_str(), (mode & 4) ? TRUE : FALSE, (mode & 8) ? TRUE : FALSE,
                              (mode & 16) ? TRUE : FALSE, (mode & 32) ? TRUE : FALSE, (mode & 64) ? TRUE : FALSE, &ri,
                              &oi, snapshot, (mode & 128) ? 100 : sizeof snapshot);
  check_status(resource.c_str(), sizeof(char[128]), FALSE, unit);

  reset(r, o);
  check(array_used(atp_router) == 1);
  check(array_used(atp_router_input) == 0);
  check(array_used(atp_router_output) == 1);
  check(array_used(atp_queue) == queue_nodes);
  return 0;
}
