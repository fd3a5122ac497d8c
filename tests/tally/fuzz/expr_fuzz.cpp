// libFuzzer target of the tally expression evaluator: any text of up to 600 bytes is
// evaluated through the status-device and editor front ends with a stub unit. Checked
// after every input: the return value is at most 300 and matches a terminated result
// of at most 299 characters, the editor's source positions lie within the text
// consumed, and every work area and auto-variable namespace is free again.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "exec/rws.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "tally/exp.h"

namespace {

constexpr size_t kMaxInput = 600;

WORD stub_name(char* name, WORD size, SDVIDX) {
  if (size == 0) return 0;
  strncpy(name, "FUZZ", size);
  name[size - 1] = '\0';
  return static_cast<WORD>(strlen(name));
}

const UNIT_SDV fuzz_unit = {
    .type = EXP_STATDEV,
    .get_name = stub_name,
    .get_size = [](SDVIDX) -> WORD { return 16; },
    .get_id = [](SDVIDX) -> WORD { return 1; },
    .get_model = [](SDVIDX) -> int { return 1; },
    .get_pport = [](SDVIDX) -> WORD { return 0; },
    .get_port_idx = [](SDVIDX) -> WORD { return 0; },
    .get_variable_handle = [](SDVIDX) -> HASH_HDL { return WORD_NONE; },
    .clock_assignment_setup = [](SDVIDX) {},
    .clock_assignment_check = [](SDVIDX) {},
    .cmdvar_event = [](SDVIDX, WORD) {},
};

void check(bool ok) {
  if (!ok) abort();
}

void check_result(const char* result, int ret) {
  const size_t len = strnlen(result, EXP_TEXT_SIZE);
  check(len <= static_cast<size_t>(EXP_TEXT_MAX));
  check(ret >= 1 && ret <= EXP_TEXT_SIZE);
  check(static_cast<size_t>(ret) == len + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  error_fatal = FALSE;  // an overlong text is a FATAL report; the evaluation goes on
  debug_init();
  rws_module_init();
  object_init();
  hobject_init();
  ExpInit();
  // The budget seam: a lower bound keeps nested DO loops within the per-input time-out.
  exp_evaluation_budget = 20000;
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
  int ret = _GetResultTextSdv(result, text, 1, &fuzz_unit, &parsed, FALSE, TRUE, TOOBJ_UMD, __FILE__, __LINE__);
  check_result(result, ret);
  check(parsed <= text_len);

  WORD positions[EXP_TEXT_SIZE];
  char edit_result[EXP_TEXT_SIZE];
  WORD edit_parsed = 0xFFFF;
  ret = _GetResultTextEdit(edit_result, text, positions, 1, &fuzz_unit, &edit_parsed, FALSE, FALSE, TOOBJ_UMD,
                           __FILE__, __LINE__);
  check_result(edit_result, ret);
  check(strcmp(result, edit_result) == 0);
  check(edit_parsed == parsed);
  const int len = ret - 1;
  for (int i = 0; i < len; ++i) check(positions[i] <= parsed);
  check(positions[len] == parsed);

  check(expwksptop == EXP_WKSP_COUNT);
  check(expavhnulltop + expavhreadytop == EXP_AVH_COUNT);
  return 0;
}
