// libFuzzer target of the tally expression evaluator: any text of up to 600 bytes is
// evaluated through the status-device and editor front ends with a stub unit, over the
// router table (with the virtual router "R"), the GPI layer's stand-in and the signal
// connection's stand-in, whose records are emptied after each input, and a clock that
// stands still. Each front end starts from an empty set of global variables, so that a
// text that reads back what it sets (SV(a,V(a)x)V(a)) gives both the same text. Checked
// after every input: the return value is at most 300 and matches a terminated result
// of at most 299 characters, the editor's source positions lie within the text
// consumed, and every work area and auto-variable namespace is free again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dbgout.h"
#include "platform/report.h"
#include "support/fuzz_flags.h"
#include "support/gpi_recording.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/sysport.h"
#include "router/router.h"
#include "tally/exp.h"
#include "tally/exp_internal.h"
#include "tally/tally_stub.h"
#include "tally/variable.h"

namespace {

constexpr size_t kMaxInput = 600;

void check(bool ok) {
  if (!ok) abort();
}

void check_result(const char* result, int ret) {
  const size_t len = strnlen(result, EXP_TEXT_SIZE);
  check(len <= static_cast<size_t>(EXP_TEXT_MAX));
  check(ret >= 1 && ret <= EXP_TEXT_SIZE);
  check(static_cast<size_t>(ret) == len + 1);
}

// Removes every global variable: the names are gathered by the scan first, then removed.
void clear_global_variables() {
  std::vector<std::string> names;
  HASHSCAN_WKSPC scan{};
  char name[VAR_NAME_MAX + 1];
  WORD index = 0;
  for (HASHSCAN_WKSPC* w = &scan; variable_global_dump(w, name, sizeof name, &index); w = nullptr)
    names.emplace_back(name);
  for (const std::string& n : names) destroy_variable(WORD_NONE, 2, n.c_str(), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qmxtest::fuzz_default_flags(argc, argv, __FILE__, "expr.dict", "seeds", kMaxInput);
  error_fatal = FALSE;  // an overlong text is a FATAL report; the evaluation goes on
  debug_init();
  tallystub::engine_ready();
  router_init();
  // TIME and DATE read a clock that stands still, so that both front ends give the
  // same text for the same input.
  sysport_clock.get = [](struct timeval* tv) {
    tv->tv_sec = 1767776703;
    tv->tv_usec = 270000;
    return 0;
  };
  MEMIDX router = WORD_NONE;
  get_router_index("R", &router);
  // The budget seam: a lower bound keeps nested DO and FN calls within the per-input
  // time-out and the whole run within its share of the CI minutes.
  exp_evaluation_budget = 5000;
  gpi_rec::install();  // the GPI layer's tables and the recording driver row
  gpi_hooks._tally_queue_object_insert = gpi_hooks_default._tally_queue_object_insert;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  char text[kMaxInput + 1];
  memcpy(text, data, size);
  text[size] = '\0';
  const size_t text_len = strlen(text);

  char result[EXP_TEXT_SIZE];
  WORD parsed = 0xFFFF;
  const UNIT_SDV* unit = &tallystub::stub_sdv_unit;
  clear_global_variables();
  int ret = _GetResultTextSdv(result, text, 1, unit, &parsed, FALSE, TRUE, TOOBJ_UMD, __FILE__, __LINE__);
  check_result(result, ret);
  check(parsed <= text_len);

  WORD positions[EXP_TEXT_SIZE];
  char edit_result[EXP_TEXT_SIZE];
  WORD edit_parsed = 0xFFFF;
  clear_global_variables();
  ret = _GetResultTextEdit(edit_result, text, positions, 1, unit, &edit_parsed, FALSE, FALSE, TOOBJ_UMD, __FILE__,
                           __LINE__);
  check_result(edit_result, ret);
  check(strcmp(result, edit_result) == 0);
  check(edit_parsed == parsed);
  const int len = ret - 1;
  for (int i = 0; i < len; ++i) check(positions[i] <= parsed);
  check(positions[len] == parsed);

  gpi_rec::install(false);  // only the inputs this input registered readers on
  // The GPI reads go through the layer (range checks, channel map, driver row) without
  // registering on the tally engine's queues: a range keyword would register and free
  // up to 10,240 inputs per input (the registration is the tally tests' subject).
  gpi_hooks._tally_queue_object_insert = gpi_hooks_default._tally_queue_object_insert;
  // Routers, inputs and outputs the keywords made (SRC, S, XPT ... create them) go
  // with the input; the router the seeds name is made again.
  for (WORD r = 0; array_scan2(atp_router, &r); ++r) router_destroy(r);
  MEMIDX router = WORD_NONE;
  get_router_index("R", &router);
  // A text the budget cut short is held for its object: the next input starts with none
  // held, as it starts with no variable or router of this one.
  exp_refusal_forget();
  check(expwksptop == EXP_WKSP_COUNT);
  check(expavhnulltop + expavhreadytop == EXP_AVH_COUNT);
  return 0;
}
